/*
 * Turns setting text into checked values, each failure an std::invalid_argument quoting the text
 * and what was expected.
 */
#include "reference_host/app/setting_values.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "reference_host/scene/scene.h"

long long wholeNumberFromText(const std::string& text, long long least, long long most, const std::string& expected) {
  long long value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  // from_chars takes a leading minus but no plus or spaces, and end != last rejects trailing text
  // such as "12x". A sample of "1000001" parses but fails the range test.
  if (text.empty() || end != last || error != std::errc() || value < least || value > most) {
    throw std::invalid_argument("expected " + expected + ", got \"" + text + "\"");
  }
  return value;
}

std::string wholeNumberRange(long long least, long long most) {
  return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

int sampleFromText(const std::string& text) {
  return static_cast<int>(
      wholeNumberFromText(text, kLeastSample, kMostSample, wholeNumberRange(kLeastSample, kMostSample)));
}

double edgeLengthFromText(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod skips leading whitespace, so " 2" passes; only trailing text is refused here, and the
  // range is left to the caller.
  if (text.empty() || end != text.c_str() + text.size()) {
    throw std::invalid_argument("expected a number, got \"" + text + "\"");
  }
  return value;
}

int usePrefixFromText(const std::string& text) { return static_cast<int>(wholeNumberFromText(text, 0, 1, "0 or 1")); }

std::string prefixFromText(const std::string& text) {
  if (text.size() > 16) throw std::invalid_argument("expected at most 16 characters, got \"" + text + "\"");
  return text;
}
