// Calls into foreign code the way a host built by another compiler does: the arguments are laid on a
// stack whose ESP % 16 at the call instruction is chosen (0, 4, 8 or 12), not the 16-byte alignment
// this platform's ABI promises. Code compiled for 32-bit Windows may assume only 4 bytes, so calling
// it at every misalignment in turn shows whether it copes.
//
// Only cdecl and stdcall routines whose arguments are 4-byte words or doubles, returning nothing, a
// word or a double (in st(0)), are supported; the trampoline restores ESP itself, so it serves both
// conventions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

// Copies `count` words to a fresh stack area with ESP % 16 == misalignment (0, 4, 8 or 12) at the
// call instruction and calls `routine`. The first reads the result from EDX:EAX, the second from
// st(0).
std::uint64_t foreignCallWords(const void* routine, const std::uint32_t* words, std::uint32_t count,
                               std::uint32_t misalignment);
double foreignCallDouble(const void* routine, const std::uint32_t* words, std::uint32_t count,
                         std::uint32_t misalignment);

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
}  // namespace foreign_call_detail

template <typename R, typename... Params, typename... Args>
R callForeign(std::uint32_t misalignment, R (*routine)(Params...), Args... args) {
  using namespace foreign_call_detail;
  static_assert(sizeof...(Params) == sizeof...(Args), "one value for each parameter");
  std::array<std::uint32_t, (std::size_t{0} + ... + wordsOf<Params>())> words{};
  [[maybe_unused]] std::size_t at = 0;
  (put<Params>(words, at, static_cast<Params>(args)), ...);
  const void* address = reinterpret_cast<const void*>(routine);
  const auto count = static_cast<std::uint32_t>(words.size());
  if constexpr (std::is_same_v<R, double>) {
    return foreignCallDouble(address, words.data(), count, misalignment);
  } else {
    const std::uint64_t result = foreignCallWords(address, words.data(), count, misalignment);
    if constexpr (!std::is_void_v<R>) {
      static_assert(std::is_trivially_copyable_v<R> && sizeof(R) <= 8, "a foreign call returns a word or a double");
      R value;
      std::memcpy(&value, &result, sizeof value);
      return value;
    }
  }
}
