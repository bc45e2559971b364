// The foreign-call trampoline, checked from the callee's side: routines that report the stack they
// were entered with and the arguments they found on it.
#include "pe_loader/foreign_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

// Probes, entered through the trampoline:
//   kavelmorProbeEntryEsp()      cdecl, returns ESP at its entry (its return address on top)
//   kavelmorProbeStdcallEsp(a, b, c)  the same, stdcall: pops its three argument words on return
//   kavelmorProbeWord(i, ...)    cdecl, returns its argument word number i (i itself is number 0)
//   kavelmorProbeDouble(x)       cdecl, returns its double argument in st(0)
__asm__(R"(
    .text
    .p2align 4
kavelmorProbeEntryEsp:
    movl %esp, %eax
    ret
kavelmorProbeStdcallEsp:
    movl %esp, %eax
    ret $12
kavelmorProbeWord:
    movl 4(%esp), %ecx
    movl 4(%esp,%ecx,4), %eax
    ret
kavelmorProbeDouble:
    fldl 4(%esp)
    ret
)");

extern "C" {
std::uint32_t kavelmorProbeEntryEsp();
std::uint32_t kavelmorProbeStdcallEsp(std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t kavelmorProbeWord(std::uint32_t, ...);
double kavelmorProbeDouble(double);
}

namespace {

constexpr std::uint32_t kMisalignments[] = {0, 4, 8, 12};

// ESP % 16 at the call instruction: the callee finds the return address pushed on top of it.
std::uint32_t misalignmentAtCall(std::uint32_t espAtEntry) { return (espAtEntry + 4) % 16; }

TEST(ForeignCall, EntersTheRoutineAtTheChosenMisalignmentWhateverTheArguments) {
  const auto probe = reinterpret_cast<const void*>(kavelmorProbeEntryEsp);
  const std::vector<std::uint32_t> words = {1, 2, 3, 4, 5, 6, 7};
  for (std::uint32_t count = 0; count <= words.size(); ++count) {
    for (std::uint32_t misalignment : kMisalignments) {
      const auto esp = static_cast<std::uint32_t>(foreignCallWords(probe, words.data(), count, misalignment));
      EXPECT_EQ(misalignmentAtCall(esp), misalignment) << count << " argument words";
    }
  }
  for (std::uint32_t misalignment : kMisalignments) {
    EXPECT_EQ(misalignmentAtCall(callForeign(misalignment, kavelmorProbeStdcallEsp, 1, 2, 3)), misalignment);
  }
}

TEST(ForeignCall, LaysTheArgumentsOnTheStackInOrder) {
  const auto probe = reinterpret_cast<const void*>(kavelmorProbeWord);
  for (std::uint32_t misalignment : kMisalignments) {
    for (std::uint32_t index = 1; index < 5; ++index) {
      const std::uint32_t words[] = {index, 0xA1, 0xB2, 0xC3, 0xD4};
      EXPECT_EQ(foreignCallWords(probe, words, 5, misalignment) & 0xFFFFFFFFu, words[index]);
    }
    const double value = 0x1.23456789abcdep-3;
    EXPECT_EQ(callForeign(misalignment, kavelmorProbeDouble, value), value);
  }
}

// A stdcall routine pops its arguments; the trampoline's caller must not notice.
TEST(ForeignCall, TheCallersFrameSurvivesEitherConvention) {
  volatile std::uint32_t sentinel = 0x5EA1ED;
  for (std::uint32_t misalignment : kMisalignments) {
    callForeign(misalignment, kavelmorProbeStdcallEsp, 1, 2, 3);
    callForeign(misalignment, kavelmorProbeEntryEsp);
  }
  EXPECT_EQ(sentinel, 0x5EA1EDu);
}

TEST(ForeignCall, CountsTheCallsByTheStackTheTrampolineMade) {
  const auto before = foreignCallsByMisalignment();
  for (std::uint32_t misalignment : kMisalignments) {
    for (std::uint32_t call = 0; call <= misalignment / 4; ++call) callForeign(misalignment, kavelmorProbeEntryEsp);
  }
  const auto after = foreignCallsByMisalignment();
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(after[index] - before[index], index + 1) << index;
}

TEST(ForeignCall, MisalignmentsTakeTurnsUnlessOneIsHeld) {
  std::set<std::uint32_t> turns;
  std::uint32_t previous = nextForeignMisalignment();
  for (int call = 0; call < 4; ++call) {
    const std::uint32_t next = nextForeignMisalignment();
    EXPECT_EQ(next, (previous + 4) % 16);
    turns.insert(next);
    previous = next;
  }
  EXPECT_EQ(turns, (std::set<std::uint32_t>{0, 4, 8, 12}));

  holdForeignMisalignment(8);
  for (int call = 0; call < 5; ++call) EXPECT_EQ(nextForeignMisalignment(), 8u);
  holdForeignMisalignment(std::nullopt);
  EXPECT_NE(nextForeignMisalignment(), nextForeignMisalignment());
}

}  // namespace
