#include "pe_loader/foreign_call.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// kavelmorForeignEnter(routine, words, count, misalignment, espAtCall), cdecl:
//   8(%ebp) routine, 12(%ebp) words, 16(%ebp) count, 20(%ebp) misalignment, 24(%ebp) where to
//   store ESP as the call instruction finds it.
// The argument area lies below the caller's frame: ((ESP - 4 × count - 16) & -16) + misalignment, so
// it never reaches the saved registers. ESP is restored from EBP afterwards, so a stdcall routine
// that pops its own arguments is fine too, and st(0) / EDX:EAX pass through untouched. The two names
// are one routine, declared with the two result types.
__asm__(R"(
    .text
    .p2align 4
    .globl kavelmorForeignEnterWords
    .hidden kavelmorForeignEnterWords
    .type kavelmorForeignEnterWords, @function
    .globl kavelmorForeignEnterDouble
    .hidden kavelmorForeignEnterDouble
    .type kavelmorForeignEnterDouble, @function
kavelmorForeignEnterWords:
kavelmorForeignEnterDouble:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    subl $16, %edx
    andl $-16, %edx
    addl 20(%ebp), %edx
    movl %edx, %esp
    movl 24(%ebp), %eax
    movl %esp, (%eax)
    movl 12(%ebp), %esi
    movl %esp, %edi
    cld
    rep movsl
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
    .size kavelmorForeignEnterWords, . - kavelmorForeignEnterWords
    .size kavelmorForeignEnterDouble, . - kavelmorForeignEnterDouble
)");

extern "C" {
std::uint64_t kavelmorForeignEnterWords(const void* routine, const std::uint32_t* words, std::uint32_t count,
                                        std::uint32_t misalignment, std::uint32_t* espAtCall);
double kavelmorForeignEnterDouble(const void* routine, const std::uint32_t* words, std::uint32_t count,
                                  std::uint32_t misalignment, std::uint32_t* espAtCall);
}

namespace {

constexpr std::uint32_t kNoneHeld = 0xFFFFFFFFu;
std::atomic<std::uint32_t> heldMisalignment{kNoneHeld};
std::atomic<unsigned long> callsAt[4];

void checkMisalignment(std::uint32_t misalignment) {
  if (misalignment % 4 != 0 || misalignment >= 16) {
    std::fprintf(stderr, "pe_loader: a foreign call's stack misalignment must be 0, 4, 8 or 12, not %u\n",
                 misalignment);
    std::abort();
  }
}

void countCallAt(std::uint32_t espAtCall) { callsAt[espAtCall % 16 / 4].fetch_add(1, std::memory_order_relaxed); }

// Checks the misalignment, calls `routine` through `enter` (one of the trampoline's two names) and
// counts the call by the stack the trampoline made.
template <typename Result>
Result foreignCall(Result (*enter)(const void*, const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint32_t*),
                   const void* routine, const std::uint32_t* words, std::uint32_t count, std::uint32_t misalignment) {
  checkMisalignment(misalignment);
  std::uint32_t espAtCall = 0;
  const Result result = enter(routine, words, count, misalignment, &espAtCall);
  countCallAt(espAtCall);
  return result;
}

}  // namespace

std::uint64_t foreignCallWords(const void* routine, const std::uint32_t* words, std::uint32_t count,
                               std::uint32_t misalignment) {
  return foreignCall(kavelmorForeignEnterWords, routine, words, count, misalignment);
}

double foreignCallDouble(const void* routine, const std::uint32_t* words, std::uint32_t count,
                         std::uint32_t misalignment) {
  return foreignCall(kavelmorForeignEnterDouble, routine, words, count, misalignment);
}

std::uint32_t nextForeignMisalignment() {
  const std::uint32_t held = heldMisalignment.load(std::memory_order_relaxed);
  if (held != kNoneHeld) return held;
  thread_local std::uint32_t turn = 0;
  return turn++ % 4 * 4;
}

void holdForeignMisalignment(std::optional<std::uint32_t> misalignment) {
  if (misalignment) checkMisalignment(*misalignment);
  heldMisalignment.store(misalignment.value_or(kNoneHeld), std::memory_order_relaxed);
}

std::array<unsigned long, 4> foreignCallsByMisalignment() {
  return {callsAt[0].load(), callsAt[1].load(), callsAt[2].load(), callsAt[3].load()};
}
