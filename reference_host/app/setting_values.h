// The four shader settings as text, from the command line or a contact sheet's axis: each read and
// checked the same way wherever it comes from. Each throws std::invalid_argument saying what it
// expected.
#pragma once

#include <string>

// A whole number from `least` to `most`: an optional minus and digits, nothing else; `expected`
// says what was wanted when it is not one.
long long wholeNumberFromText(const std::string& text, long long least, long long most, const std::string& expected);
std::string wholeNumberRange(long long least, long long most);  // "a whole number from L to M"

inline constexpr int kLeastSample = -1000000, kMostSample = 1000000;
int sampleFromText(const std::string& text);          // a whole number from kLeastSample to kMostSample
double edgeLengthFromText(const std::string& text);   // a number (the session checks its range)
int usePrefixFromText(const std::string& text);       // 0 or 1
std::string prefixFromText(const std::string& text);  // at most 16 characters
