// The module's pseudo-random generator, used only to jitter shadow rays: one sequence for the whole
// process, the linear congruential generator x -> 214013·x + 2531011 (mod 2^32) started from the
// state 1 at load, each draw being bits 16 to 30 of the new state (0 ... 32767).
//
// Many threads shade at once, so the generator's state word is not shared itself. What is shared is
// the count of draws handed out since load, and it is touched once per chunk of kRandomChunkDraws:
// a thread takes a chunk with one atomic addition and hands out the blocks its lights reserve from
// it, keeping the generator's state at its next draw; a block that does not fit the rest of the
// chunk continues in the next chunk the thread takes. A single thread therefore draws the one
// sequence in order (41, 18467, 6334, 26500, 19169, ...), many threads take disjoint draws of it,
// and drawing touches no shared memory. A thread that can have no thread-local place (the Windows
// module file, when the process has no TLS slot or memory left for it) takes each block straight
// from the shared count instead, with one addition per block: still disjoint, only slower.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kRandomMax = 32767;                     // the largest draw
inline constexpr double kDrawScale = 3.051850947599719e-05;  // scales a draw into [0, 1]
static_assert(kDrawScale == 1.0 / kRandomMax);
inline constexpr std::uint32_t kRandomMultiplier = 214013u;
inline constexpr std::uint32_t kRandomIncrement = 2531011u;
// The draws one shared atomic addition hands to a thread (more when one block needs more).
inline constexpr std::uint32_t kRandomChunkDraws = 4096;

// The generator's step as an affine map x -> multiplier·x + increment (mod 2^32). Steps compose into
// jumps, which move the state on by many draws at once.
struct RandomJump {
  std::uint32_t multiplier;
  std::uint32_t increment;

  constexpr std::uint32_t from(std::uint32_t state) const { return multiplier * state + increment; }
  // This jump, then `next`.
  constexpr RandomJump then(RandomJump next) const {
    return RandomJump{next.multiplier * multiplier, next.multiplier * increment + next.increment};
  }
};

inline constexpr RandomJump kRandomStep{kRandomMultiplier, kRandomIncrement};

// The step's jumps over 1, 2, 4, ... 2^31 draws, each the one before taken twice.
inline constexpr std::array<RandomJump, 32> kRandomPowerJumps = [] {
  std::array<RandomJump, 32> jumps{};
  jumps[0] = kRandomStep;
  for (std::size_t k = 1; k < jumps.size(); ++k) jumps[k] = jumps[k - 1].then(jumps[k - 1]);
  return jumps;
}();

// The jump over `draws` draws (the sequence repeats after 2^32 draws, so the count is taken mod 2^32):
// the power jumps of the count's bits, composed.
constexpr RandomJump randomJumpOver(std::uint32_t draws) {
  RandomJump jump{1, 0};
  for (std::size_t k = 0; draws != 0; ++k, draws >>= 1) {
    if ((draws & 1u) != 0) jump = jump.then(kRandomPowerJumps[k]);
  }
  return jump;
}

// The generator's state after `draws` more steps from `state`.
constexpr std::uint32_t randomStateAdvanced(std::uint32_t state, std::uint32_t draws) {
  return randomJumpOver(draws).from(state);
}

// The state after `draws` steps from the load state, as if every draw since load had been made one
// by one.
std::uint32_t randomStateAfter(std::uint32_t draws);

// A run of draws reserved for one caller; drawing touches only this object. It is one stretch of
// the sequence, or two when the block continues in a new chunk.
class RandomBlock {
 public:
  // Draws from `state` on; after `drawsBeforeContinuation` of them, from `continuation` on.
  RandomBlock(std::uint32_t state, std::uint32_t drawsBeforeContinuation, std::uint32_t continuation)
      : state_(state), untilContinuation_(drawsBeforeContinuation), continuation_(continuation) {}

  // The next draw of the block, 0 ... 32767.
  int next() {
    if (untilContinuation_-- == 0) state_ = continuation_;
    return step();
  }

  // The next `count` draws, in order, into `draws`.
  void nextInto(int* draws, std::uint32_t count) {
    if (!hasStretch(count)) {
      for (std::uint32_t i = 0; i < count; ++i) draws[i] = next();
      return;
    }
    untilContinuation_ -= count;
    for (std::uint32_t i = 0; i < count; ++i) draws[i] = step();
  }

  // Whether the next `count` draws are one stretch of the sequence, which a caller may then draw
  // itself from state() on, and take with tookStretch().
  bool hasStretch(std::uint32_t count) const { return count <= untilContinuation_; }
  std::uint32_t state() const { return state_; }
  // Moves past the next `count` draws, a stretch drawn elsewhere; `stateAfter` is the state after them.
  void tookStretch(std::uint32_t count, std::uint32_t stateAfter) {
    untilContinuation_ -= count;
    state_ = stateAfter;
  }

 private:
  int step() {
    state_ = kRandomStep.from(state_);
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  std::uint32_t state_;
  std::uint32_t untilContinuation_;  // draws left before the state moves to continuation_
  std::uint32_t continuation_;
};

// Reserves the next `count` draws of the calling thread's part of the sequence (mod 2^32).
RandomBlock reserveRandomDraws(std::uint32_t count);
