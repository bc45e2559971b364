#include "reference_host/app/setting_values.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "reference_host/scene/scene.h"

namespace {

long long wholeNumber(const std::string& text, long long low, long long high, const std::string& expected) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high) {
    throw std::invalid_argument("expected " + expected + ", got \"" + text + "\"");
  }
  return value;
}

}  // namespace

int sampleFromText(const std::string& text) {
  return static_cast<int>(wholeNumber(text, -1000000, 1000000, "a whole number from -1000000 to 1000000"));
}

double edgeLengthFromText(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) {
    throw std::invalid_argument("expected a number, got \"" + text + "\"");
  }
  return value;
}

int usePrefixFromText(const std::string& text) { return static_cast<int>(wholeNumber(text, 0, 1, "0 or 1")); }

std::string prefixFromText(const std::string& text) {
  if (text.size() > 16) throw std::invalid_argument("expected at most 16 characters, got \"" + text + "\"");
  return text;
}
