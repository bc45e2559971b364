// Calls into foreign code the way a host built by another compiler does, and checks that the code
// kept the rules of the 32-bit x86 calling conventions.
//
// The arguments are laid on a stack whose ESP % 16 at the call instruction is chosen (0, 4, 8 or
// 12), not the 16-byte alignment the Linux ABI promises. Code compiled for 32-bit Windows may assume
// only 4 bytes, so calling it at every misalignment in turn shows whether it copes.
//
// Every call is validated: EBX, ESI, EDI and EBP must hold after it what they held before (the
// trampoline loads them with values of its own first), the direction flag must be clear, the x87
// stack must be empty after a routine that returns no double and hold exactly that double after one
// that does, and the x87 control word and MXCSR's control bits must be as the caller left them. A
// broken rule is recorded (takeForeignCallFaults) and the caller's state is put right, so the
// caller goes on unharmed.
//
// Only cdecl and stdcall routines whose arguments are 4-byte words or doubles (at most
// kForeignCallMaxWords words), returning nothing, a word or a double (in st(0)), are supported.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

inline constexpr std::uint32_t kForeignCallMaxWords = 32;

// How the routine treats its arguments and what it returns.
enum class ForeignConvention { kCdecl, kStdcall };  // stdcall pops its argument words
enum class ForeignResult { kWords, kDouble };       // nothing or EDX:EAX, or a double in st(0)

// Copies `count` words to a fresh stack area with ESP % 16 == misalignment (0, 4, 8 or 12) at the
// call instruction, calls `routine` and validates the call. The first reads the result from
// EDX:EAX, the second from st(0).
std::uint64_t foreignCallWords(const void* routine, const std::uint32_t* words, std::uint32_t count,
                               std::uint32_t misalignment, ForeignConvention convention = ForeignConvention::kCdecl);
double foreignCallDouble(const void* routine, const std::uint32_t* words, std::uint32_t count,
                         std::uint32_t misalignment, ForeignConvention convention = ForeignConvention::kCdecl);

// The rules broken by the calls made since the last take, oldest first, one line each ("EBX not
// preserved by the routine at 0x...", ...); forgets them. Shared by every thread.
std::vector<std::string> takeForeignCallFaults();

// The misalignment for this thread's next call: 0, 4, 8, 12, 0, ... in turn, or the one held.
std::uint32_t nextForeignMisalignment();
// From now on every thread's next misalignment is this one (0, 4, 8 or 12), or again each in turn
// for none: to show what code that relies on one particular alignment does at each.
void holdForeignMisalignment(std::optional<std::uint32_t> misalignment);
// How many foreign calls this process made with ESP % 16 == 4 × index at the call instruction, as
// the trampoline found the stack it made.
std::array<unsigned long, 4> foreignCallsByMisalignment();

namespace foreign_call_detail {
template <typename T>
constexpr std::size_t wordsOf() {
  static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8),
                "a foreign call's arguments are 4-byte words or doubles");
  return sizeof(T) / 4;
}
template <typename T, std::size_t N>
void put(std::array<std::uint32_t, N>& words, std::size_t& at, T value) {
  std::memcpy(words.data() + at, &value, sizeof value);
  at += wordsOf<T>();
}

template <typename R, typename... Params, typename... Args>
R call(ForeignConvention convention, std::uint32_t misalignment, const void* routine, Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one value for each parameter");
  std::array<std::uint32_t, (std::size_t{0} + ... + wordsOf<Params>())> words{};
  static_assert(words.size() <= kForeignCallMaxWords, "too many argument words for the trampoline");
  [[maybe_unused]] std::size_t at = 0;
  (put<Params>(words, at, static_cast<Params>(args)), ...);
  const auto count = static_cast<std::uint32_t>(words.size());
  if constexpr (std::is_same_v<R, double>) {
    return foreignCallDouble(routine, words.data(), count, misalignment, convention);
  } else {
    const std::uint64_t result = foreignCallWords(routine, words.data(), count, misalignment, convention);
    if constexpr (!std::is_void_v<R>) {
      static_assert(std::is_trivially_copyable_v<R> && sizeof(R) <= 8, "a foreign call returns a word or a double");
      R value;
      std::memcpy(&value, &result, sizeof value);
      return value;
    }
  }
}
}  // namespace foreign_call_detail

// The calling convention is part of the routine's type, so the two overloads tell them apart.
template <typename R, typename... Params, typename... Args>
R callForeign(std::uint32_t misalignment, R (*routine)(Params...), Args... args) {
  return foreign_call_detail::call<R, Params...>(ForeignConvention::kCdecl, misalignment,
                                                 reinterpret_cast<const void*>(routine), args...);
}
template <typename R, typename... Params, typename... Args>
R callForeign(std::uint32_t misalignment, R(__attribute__((stdcall)) * routine)(Params...), Args... args) {
  return foreign_call_detail::call<R, Params...>(ForeignConvention::kStdcall, misalignment,
                                                 reinterpret_cast<const void*>(routine), args...);
}
