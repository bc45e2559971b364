#include "pe_loader/foreign_call.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// One call, as the trampoline reads and writes it. The two states are fxsave images: the x87 control
// and status words at 0 and 2, its abridged tag word (one bit per valid register) at 4, MXCSR at 24.
struct alignas(16) CallRecord {
  std::uint8_t stateBefore[512];
  std::uint8_t stateAfter[512];
  const void* routine;
  const std::uint32_t* words;
  std::uint32_t count;
  std::uint32_t misalignment;
  std::uint32_t calleePops;  // non-zero for stdcall
  std::uint32_t espAtCall;
  std::uint32_t registersAfter[4];  // EBX, ESI, EDI, EBP
  std::uint32_t flagsAfter;
};
static_assert(offsetof(CallRecord, routine) == 1024 && offsetof(CallRecord, espAtCall) == 1044 &&
              offsetof(CallRecord, registersAfter) == 1048 && offsetof(CallRecord, flagsAfter) == 1064);

// What the trampoline loads into EBX, ESI, EDI and EBP before the call, in that order.
#define KAVELMOR_SENTINEL_EBX 0xB0B1B2B3
#define KAVELMOR_SENTINEL_ESI 0x51525354
#define KAVELMOR_SENTINEL_EDI 0xD1D2D3D4
#define KAVELMOR_SENTINEL_EBP 0xE0E1E2E3
constexpr std::uint32_t kRegisterSentinels[4] = {KAVELMOR_SENTINEL_EBX, KAVELMOR_SENTINEL_ESI, KAVELMOR_SENTINEL_EDI,
                                                 KAVELMOR_SENTINEL_EBP};
constexpr const char* kRegisterNames[4] = {"EBX", "ESI", "EDI", "EBP"};

}  // namespace

// kavelmorForeignEnter(record), cdecl. Below its own frame it makes the argument area, ESP % 16 ==
// misalignment at the call, and above the arguments a block holding the record's address and the
// frame's: right above them for a stdcall routine (which pops them), 4 × kForeignCallMaxWords bytes
// above their start for a cdecl one. Whichever the routine, its return lands on ESP == the block, so
// the trampoline finds its way back without any register the routine was meant to preserve. It
// loads EBX, ESI, EDI and EBP with the sentinels, calls, and stores what the routine left in them,
// the flags and the floating-point state in the record; EDX:EAX and st(0) pass through untouched.
// The two names are one routine, declared with the two result types.
#if defined(__ELF__)
#define KAVELMOR_FUNCTION_SYMBOL(name) ".globl " name "\n.hidden " name "\n.type " name ", @function\n" name ":\n"
#else
#define KAVELMOR_FUNCTION_SYMBOL(name) ".globl " name "\n" name ":\n"
#endif
#define KAVELMOR_TEXT(x) #x
#define KAVELMOR_NUMBER(x) KAVELMOR_TEXT(x)
#define KAVELMOR_MAX_ARGUMENT_BYTES KAVELMOR_NUMBER(128)
static_assert(4 * kForeignCallMaxWords == 128);
__asm__(".text\n.p2align 4\n" KAVELMOR_FUNCTION_SYMBOL("kavelmorForeignEnterWords")
            KAVELMOR_FUNCTION_SYMBOL("kavelmorForeignEnterDouble") R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %ebx
    fxsave (%ebx)
    movl %esp, %edx
    subl $)" KAVELMOR_MAX_ARGUMENT_BYTES R"( + 32, %edx
    andl $-16, %edx
    addl 1036(%ebx), %edx
    movl %edx, 1044(%ebx)
    movl 1032(%ebx), %ecx
    leal (%edx,%ecx,4), %eax
    cmpl $0, 1040(%ebx)
    jne 1f
    leal )" KAVELMOR_MAX_ARGUMENT_BYTES R"((%edx), %eax
1:  movl %ebx, (%eax)
    movl %ebp, 4(%eax)
    movl %edx, %esp
    movl 1028(%ebx), %esi
    movl %edx, %edi
    cld
    rep movsl
    movl 1024(%ebx), %eax
    cmpl $0, 1040(%ebx)
    movl $)" KAVELMOR_NUMBER(KAVELMOR_SENTINEL_EBX) R"(, %ebx
    movl $)" KAVELMOR_NUMBER(KAVELMOR_SENTINEL_ESI) R"(, %esi
    movl $)" KAVELMOR_NUMBER(KAVELMOR_SENTINEL_EDI) R"(, %edi
    movl $)" KAVELMOR_NUMBER(KAVELMOR_SENTINEL_EBP) R"(, %ebp
    jne 3f
    call 2f
    addl $)" KAVELMOR_MAX_ARGUMENT_BYTES R"(, %esp
    jmp 4f
2:  jmp *%eax
3:  call 2b
4:  pushfl
    movl 4(%esp), %ecx
    movl %ebx, 1048(%ecx)
    movl %esi, 1052(%ecx)
    movl %edi, 1056(%ecx)
    movl %ebp, 1060(%ecx)
    popl 1064(%ecx)
    cld
    fxsave 512(%ecx)
    movl 4(%esp), %ebp
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" {
std::uint64_t kavelmorForeignEnterWords(CallRecord* record) __asm__("kavelmorForeignEnterWords");
double kavelmorForeignEnterDouble(CallRecord* record) __asm__("kavelmorForeignEnterDouble");
}

namespace {

constexpr std::uint32_t kNoneHeld = 0xFFFFFFFFu;
std::atomic<std::uint32_t> heldMisalignment{kNoneHeld};
std::atomic<unsigned long> callsAt[4];

std::mutex faultsMutex;
std::vector<std::string> faults;  // guarded by faultsMutex

void checkMisalignment(std::uint32_t misalignment) {
  if (misalignment % 4 != 0 || misalignment >= 16) {
    std::fprintf(stderr, "foreign call: the stack misalignment must be 0, 4, 8 or 12, not %u\n", misalignment);
    std::abort();
  }
}

void countCallAt(std::uint32_t espAtCall) { callsAt[espAtCall % 16 / 4].fetch_add(1, std::memory_order_relaxed); }

template <typename T>
T stateField(const std::uint8_t* state, std::size_t offset) {
  T value;
  std::memcpy(&value, state + offset, sizeof value);
  return value;
}
std::uint16_t controlWord(const std::uint8_t* state) { return stateField<std::uint16_t>(state, 0); }
unsigned stackTop(const std::uint8_t* state) { return stateField<std::uint16_t>(state, 2) >> 11 & 7u; }
unsigned validRegisters(const std::uint8_t* state) { return state[4]; }
std::uint32_t mxcsr(const std::uint8_t* state) { return stateField<std::uint32_t>(state, 24); }
// MXCSR's control bits: exception masks, rounding, flush-to-zero, denormals-are-zero. Its low six
// bits are exception flags, which any arithmetic may set.
constexpr std::uint32_t kMxcsrControlBits = ~0x3Fu;
constexpr std::uint32_t kDirectionFlag = 1u << 10;

// The rules `record` shows broken, each as one line.
std::vector<std::string> brokenRules(const CallRecord& record, ForeignResult result) {
  std::vector<std::string> broken;
  char line[160];
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    broken.emplace_back(line);
  };
  for (int i = 0; i < 4; ++i) {
    if (record.registersAfter[i] != kRegisterSentinels[i])
      add("%s not preserved (0x%08X before, 0x%08X after)", kRegisterNames[i], kRegisterSentinels[i],
          record.registersAfter[i]);
  }
  if ((record.flagsAfter & kDirectionFlag) != 0) add("the direction flag left set");
  const unsigned valid = validRegisters(record.stateAfter);
  if (result == ForeignResult::kWords && valid != 0)
    add("the x87 stack left holding values (tag bits 0x%02X) by a routine that returns no double", valid);
  if (result == ForeignResult::kDouble && valid != 1u << stackTop(record.stateAfter))
    add("the x87 stack not holding exactly the returned double (tag bits 0x%02X, top %u)", valid,
        stackTop(record.stateAfter));
  if (controlWord(record.stateAfter) != controlWord(record.stateBefore))
    add("the x87 control word changed (0x%04X before, 0x%04X after)", controlWord(record.stateBefore),
        controlWord(record.stateAfter));
  if ((mxcsr(record.stateAfter) & kMxcsrControlBits) != (mxcsr(record.stateBefore) & kMxcsrControlBits))
    add("MXCSR's control bits changed (0x%04X before, 0x%04X after)", mxcsr(record.stateBefore),
        mxcsr(record.stateAfter));
  return broken;
}

// Gives the caller back the floating-point state it had (the x87 stack emptied, its control word
// and MXCSR as before the call).
void restoreFloatingPointState(const CallRecord& record) {
  const std::uint16_t control = controlWord(record.stateBefore);
  const std::uint32_t csr = mxcsr(record.stateBefore);
  __asm__ volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(control), "m"(csr));
}

// Checks the misalignment, calls `routine` through `enter` (one of the trampoline's two names),
// counts the call by the stack the trampoline made and records the rules it broke.
template <typename Result>
Result foreignCall(Result (*enter)(CallRecord*), ForeignResult kind, const void* routine, const std::uint32_t* words,
                   std::uint32_t count, std::uint32_t misalignment, ForeignConvention convention) {
  checkMisalignment(misalignment);
  if (count > kForeignCallMaxWords) {
    std::fprintf(stderr, "foreign call: at most %u argument words, not %u\n", kForeignCallMaxWords, count);
    std::abort();
  }
  CallRecord record{};
  record.routine = routine;
  record.words = words;
  record.count = count;
  record.misalignment = misalignment;
  record.calleePops = convention == ForeignConvention::kStdcall ? 1 : 0;
  const Result result = enter(&record);
  countCallAt(record.espAtCall);
  std::vector<std::string> broken = brokenRules(record, kind);
  if (!broken.empty()) {
    restoreFloatingPointState(record);
    char where[48];
    std::snprintf(where, sizeof where, " by the routine at 0x%08X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(routine)));
    std::lock_guard<std::mutex> lock(faultsMutex);
    for (std::string& rule : broken) faults.push_back(rule + where);
  }
  return result;
}

}  // namespace

std::uint64_t foreignCallWords(const void* routine, const std::uint32_t* words, std::uint32_t count,
                               std::uint32_t misalignment, ForeignConvention convention) {
  return foreignCall(kavelmorForeignEnterWords, ForeignResult::kWords, routine, words, count, misalignment, convention);
}

double foreignCallDouble(const void* routine, const std::uint32_t* words, std::uint32_t count,
                         std::uint32_t misalignment, ForeignConvention convention) {
  return foreignCall(kavelmorForeignEnterDouble, ForeignResult::kDouble, routine, words, count, misalignment,
                     convention);
}

std::vector<std::string> takeForeignCallFaults() {
  std::lock_guard<std::mutex> lock(faultsMutex);
  std::vector<std::string> taken;
  taken.swap(faults);
  return taken;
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
