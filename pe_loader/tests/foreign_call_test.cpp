// The foreign-call trampoline, checked from the callee's side: routines that report the stack they
// were entered with and the arguments they found on it.
#include "pe_loader/foreign_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Probes, entered through the trampoline:
//   kavelmorProbeEntryEsp()      cdecl, returns ESP at its entry (its return address on top)
//   kavelmorProbeStdcallEsp(a, b, c)  the same, stdcall: pops its three argument words on return
//   kavelmorProbeWord(i, ...)    cdecl, returns its argument word number i (i itself is number 0)
//   kavelmorProbeDouble(x)       cdecl, returns its double argument in st(0)
//   kavelmorProbeKeepsRules()    uses EBX, ESI, EDI, EBP, the x87 stack and MXCSR's exception flags
//                                as the rules allow: saved and restored, emptied, flags only
// and one probe for each rule of the calling conventions it breaks.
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
kavelmorProbeKeepsRules:
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    xorl %ebx, %ebx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %ebp, %ebp
    fld1
    fstp %st(0)
    subl $4, %esp
    stmxcsr (%esp)
    orl $0x3F, (%esp)
    ldmxcsr (%esp)
    addl $4, %esp
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    ret
kavelmorProbeClobbersEbx:
    movl $7, %ebx
    ret
kavelmorProbeClobbersEsi:
    movl $7, %esi
    ret
kavelmorProbeClobbersEdi:
    movl $7, %edi
    ret
kavelmorProbeClobbersEbp:
    movl $7, %ebp
    ret
kavelmorProbeSetsDirectionFlag:
    std
    ret
kavelmorProbeLeavesAnX87Value:
    fld1
    ret
kavelmorProbeReturnsNoDouble:
    ret
kavelmorProbeReturnsTwoDoubles:
    fld1
    fldz
    ret
kavelmorProbeRoundsX87TowardZero:
    subl $4, %esp
    fnstcw (%esp)
    orw $0x0C00, (%esp)
    fldcw (%esp)
    addl $4, %esp
    ret
kavelmorProbeFlushesToZero:
    subl $4, %esp
    stmxcsr (%esp)
    orl $0x8040, (%esp)
    ldmxcsr (%esp)
    addl $4, %esp
    ret
)");

#define KAVELMOR_PROBE(result, name, ...) extern "C" result name(__VA_ARGS__) __asm__(#name)
KAVELMOR_PROBE(std::uint32_t, kavelmorProbeEntryEsp);
KAVELMOR_PROBE(std::uint32_t __attribute__((stdcall)), kavelmorProbeStdcallEsp, std::uint32_t, std::uint32_t,
               std::uint32_t);
KAVELMOR_PROBE(std::uint32_t, kavelmorProbeWord, std::uint32_t, ...);
KAVELMOR_PROBE(double, kavelmorProbeDouble, double);
KAVELMOR_PROBE(void, kavelmorProbeKeepsRules);
KAVELMOR_PROBE(void, kavelmorProbeClobbersEbx);
KAVELMOR_PROBE(void, kavelmorProbeClobbersEsi);
KAVELMOR_PROBE(void, kavelmorProbeClobbersEdi);
KAVELMOR_PROBE(void, kavelmorProbeClobbersEbp);
KAVELMOR_PROBE(void, kavelmorProbeSetsDirectionFlag);
KAVELMOR_PROBE(void, kavelmorProbeLeavesAnX87Value);
KAVELMOR_PROBE(double, kavelmorProbeReturnsNoDouble);
KAVELMOR_PROBE(double, kavelmorProbeReturnsTwoDoubles);
KAVELMOR_PROBE(void, kavelmorProbeRoundsX87TowardZero);
KAVELMOR_PROBE(void, kavelmorProbeFlushesToZero);

namespace {

constexpr std::uint32_t kMisalignments[] = {0, 4, 8, 12};

// ESP % 16 at the call instruction: the callee finds the return address pushed on top of it.
std::uint32_t misalignmentAtCall(std::uint32_t espAtEntry) { return (espAtEntry + 4) % 16; }

// Every test's calls keep the rules unless the test says otherwise.
class ForeignCall : public ::testing::Test {
 protected:
  void SetUp() override { takeForeignCallFaults(); }
  void TearDown() override { EXPECT_EQ(takeForeignCallFaults(), std::vector<std::string>{}); }
};

struct FloatingPointControl {
  std::uint16_t x87;
  std::uint32_t mxcsr;
  bool operator==(const FloatingPointControl& other) const { return x87 == other.x87 && mxcsr == other.mxcsr; }
};
FloatingPointControl floatingPointControl() {
  FloatingPointControl control{};
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(control.x87), "=m"(control.mxcsr));
  control.mxcsr &= ~0x3Fu;  // the exception flags are not the caller's to keep
  return control;
}
bool directionFlagSet() {
  std::uint32_t flags = 0;
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & (1u << 10)) != 0;
}

TEST_F(ForeignCall, EntersTheRoutineAtTheChosenMisalignmentWhateverTheArguments) {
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

TEST_F(ForeignCall, LaysTheArgumentsOnTheStackInOrder) {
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
TEST_F(ForeignCall, TheCallersFrameSurvivesEitherConvention) {
  volatile std::uint32_t sentinel = 0x5EA1ED;
  for (std::uint32_t misalignment : kMisalignments) {
    callForeign(misalignment, kavelmorProbeStdcallEsp, 1, 2, 3);
    callForeign(misalignment, kavelmorProbeEntryEsp);
  }
  EXPECT_EQ(sentinel, 0x5EA1EDu);
}

TEST_F(ForeignCall, CountsTheCallsByTheStackTheTrampolineMade) {
  const auto before = foreignCallsByMisalignment();
  for (std::uint32_t misalignment : kMisalignments) {
    for (std::uint32_t call = 0; call <= misalignment / 4; ++call) callForeign(misalignment, kavelmorProbeEntryEsp);
  }
  const auto after = foreignCallsByMisalignment();
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(after[index] - before[index], index + 1) << index;
}

TEST_F(ForeignCall, MisalignmentsTakeTurnsUnlessOneIsHeld) {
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

// Each probe breaks one rule: the call records exactly that rule, and the caller finds its own
// registers, direction flag and floating-point state as they were.
TEST_F(ForeignCall, EachBrokenRuleIsRecordedAndTheCallerIsPutRight) {
  struct Case {
    const char* rule;
    void (*call)(std::uint32_t misalignment);
  };
  const Case cases[] = {
      {"EBX not preserved (0xB0B1B2B3 before, 0x00000007 after)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeClobbersEbx); }},
      {"ESI not preserved (0x51525354 before, 0x00000007 after)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeClobbersEsi); }},
      {"EDI not preserved (0xD1D2D3D4 before, 0x00000007 after)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeClobbersEdi); }},
      {"EBP not preserved (0xE0E1E2E3 before, 0x00000007 after)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeClobbersEbp); }},
      {"the direction flag left set", [](std::uint32_t m) { callForeign(m, kavelmorProbeSetsDirectionFlag); }},
      {"the x87 stack left holding values (tag bits 0x80) by a routine that returns no double",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeLeavesAnX87Value); }},
      {"the x87 stack not holding exactly the returned double (tag bits 0x00, top 0)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeReturnsNoDouble); }},
      {"the x87 stack not holding exactly the returned double (tag bits 0xC0, top 6)",
       [](std::uint32_t m) { callForeign(m, kavelmorProbeReturnsTwoDoubles); }},
  };
  for (const Case& c : cases) {
    for (std::uint32_t misalignment : kMisalignments) {
      const FloatingPointControl before = floatingPointControl();
      c.call(misalignment);
      const std::vector<std::string> faults = takeForeignCallFaults();
      ASSERT_EQ(faults.size(), 1u) << c.rule;
      EXPECT_EQ(faults[0].rfind(c.rule, 0), 0u) << faults[0];
      EXPECT_NE(faults[0].find(" by the routine at 0x"), std::string::npos) << faults[0];
      EXPECT_FALSE(directionFlagSet()) << c.rule;
      EXPECT_TRUE(floatingPointControl() == before) << c.rule;
    }
  }
}

// The control words are the caller's: a routine that changes the x87 rounding or MXCSR's
// flush-to-zero and denormals-are-zero is caught, and the caller gets its own modes back.
TEST_F(ForeignCall, ChangedFloatingPointModesAreRecordedAndUndone) {
  const FloatingPointControl before = floatingPointControl();
  callForeign(4, kavelmorProbeRoundsX87TowardZero);
  std::vector<std::string> faults = takeForeignCallFaults();
  ASSERT_EQ(faults.size(), 1u);
  char expected[80];
  std::snprintf(expected, sizeof expected, "the x87 control word changed (0x%04X before, 0x%04X after)", before.x87,
                before.x87 | 0x0C00u);
  EXPECT_EQ(faults[0].rfind(expected, 0), 0u) << faults[0];
  EXPECT_TRUE(floatingPointControl() == before);

  callForeign(8, kavelmorProbeFlushesToZero);
  faults = takeForeignCallFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].rfind("MXCSR's control bits changed", 0), 0u) << faults[0];
  EXPECT_TRUE(floatingPointControl() == before);
}

// Saving and restoring the callee-saved registers, popping the x87 stack and raising MXCSR's
// exception flags break no rule.
TEST_F(ForeignCall, ARoutineThatKeepsTheRulesPassesAtEveryMisalignment) {
  for (std::uint32_t misalignment : kMisalignments) {
    callForeign(misalignment, kavelmorProbeKeepsRules);
    EXPECT_EQ(callForeign(misalignment, kavelmorProbeDouble, 0.5), 0.5);
  }
}

}  // namespace
