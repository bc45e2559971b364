#include "reference_host/scene/message_text.h"

#include <charconv>

namespace {

// The length of the well-formed UTF-8 character that starts at `at`, or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a cut sequence).
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte; later ones are 80 to BF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void appendEscaped(std::string& shown, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  shown += "\\x";
  shown += kDigits[byte >> 4];
  shown += kDigits[byte & 15];
}

}  // namespace

std::string shownNumber(double value) {
  char text[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string shownText(std::string_view text, std::size_t mostBytes) {
  const bool cut = text.size() > mostBytes;
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = characterLength(text, at);
    const std::size_t step = length == 0 ? 1 : length;
    if (cut && at + step > mostBytes) break;
    const auto first = static_cast<unsigned char>(text[at]);
    const bool control = length == 1 ? first < 0x20 || first == 0x7F
                                     : length == 2 && first == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0 || control) {
      for (std::size_t i = at; i < at + step; ++i) appendEscaped(shown, static_cast<unsigned char>(text[i]));
    } else {
      shown.append(text.substr(at, step));
    }
    at += step;
  }
  if (cut) shown += "…";
  return shown;
}
