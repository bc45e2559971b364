#include "reference_host/scene/message_text.h"

#include <charconv>

std::string shownNumber(double value) {
  char text[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}
