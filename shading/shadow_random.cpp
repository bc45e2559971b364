#include "shading/shadow_random.h"

#include <atomic>

#include "shading/shadow_random_test_hooks.h"

namespace {

constexpr std::uint32_t kLoadState = 1;

// The only generator state shared between threads: the draws handed out in chunks (or blocks, to a
// thread without a place of its own) since load. Unsigned, so it wraps mod 2^32 like the sequence.
std::atomic<std::uint32_t> gDrawsHandedOut{0};

// Shading must never wait on a lock hidden inside the atomic, on any of the module's targets.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Each thread's place in the sequence: its next draw, the end of its chunk, and the generator state
// at its next draw. Consecutive lights of a surface reserve blocks of one size, so the jump over
// the last size is kept too. A thread of the Windows module file that can have no thread-local
// storage is handed a shared block of zeros instead, which it must not write: `own` tells.
struct ThreadDraws {
  std::uint32_t own = 1;
  std::uint32_t next = 0;
  std::uint32_t end = 0;
  std::uint32_t state = 0;
  std::uint32_t jumpDraws = 0;
  RandomJump jump{1, 0};
};

thread_local ThreadDraws tDraws;

// The largest count of draws that rounds up to whole chunks without passing 2^32.
constexpr std::uint32_t kMostRoundedUp = 0u - kRandomChunkDraws;

}  // namespace

std::uint32_t randomStateAfter(std::uint32_t draws) { return randomStateAdvanced(kLoadState, draws); }

namespace {

// Out of line, so that the thread's record is looked up once per reservation: the compiler would
// look a thread-local up again after every branch. (GCC is also kept from analysing across the call;
// clang, which builds the fuzz targets, knows only noinline.)
#if defined(__clang__)
#define KAVELMOR_OUT_OF_LINE [[gnu::noinline]]
#else
#define KAVELMOR_OUT_OF_LINE [[gnu::noipa]]
#endif
KAVELMOR_OUT_OF_LINE RandomBlock reserveFrom(ThreadDraws& draws, std::uint32_t count) {
  const std::uint32_t rest = draws.end - draws.next;
  // count <= rest for every count but 0, which takes the way below: so does every block of a thread
  // without a place of its own, whose shared record of zeros has no rest and must not be written.
  if (count - 1u < rest) {
    const RandomBlock block(draws.state, count, 0);
    if (count != draws.jumpDraws) {
      draws.jumpDraws = count;
      draws.jump = randomJumpOver(count);
    }
    draws.next += count;
    draws.state = draws.jump.from(draws.state);
    return block;
  }
  if (count == 0) return RandomBlock(draws.state, 0, 0);
  if (draws.own == 0) {
    // No place of its own: each block straight from the shared count, one addition per block.
    const std::uint32_t start = gDrawsHandedOut.fetch_add(count, std::memory_order_relaxed);
    return RandomBlock(randomStateAfter(start), count, 0);
  }
  // The block begins with the rest of this chunk and continues in new ones, as many whole chunks as
  // its other draws need, taken with one addition. Only the atomicity matters: chunks need no
  // ordering with any other memory.
  const std::uint32_t beyond = count - rest;
  const std::uint32_t chunkDraws =
      beyond <= kMostRoundedUp ? (beyond + (kRandomChunkDraws - 1)) / kRandomChunkDraws * kRandomChunkDraws : beyond;
  const std::uint32_t start = gDrawsHandedOut.fetch_add(chunkDraws, std::memory_order_relaxed);
  const std::uint32_t startState = randomStateAfter(start);
  const RandomBlock block(draws.state, rest, startState);
  draws.next = start + beyond;
  draws.end = start + chunkDraws;
  draws.state = randomStateAdvanced(startState, beyond);
  return block;
}

}  // namespace

RandomBlock reserveRandomDraws(std::uint32_t count) { return reserveFrom(tDraws, count); }

int nextRandom() { return reserveRandomDraws(1).next(); }

std::uint32_t nextRandomDrawIndex() {
  const ThreadDraws& draws = tDraws;
  return draws.next != draws.end ? draws.next : gDrawsHandedOut.load(std::memory_order_relaxed);
}

RandomChunkPosition randomChunkPosition() { return RandomChunkPosition{tDraws.next, tDraws.end}; }

std::uint32_t randomDrawsHandedOut() { return gDrawsHandedOut.load(std::memory_order_relaxed); }
