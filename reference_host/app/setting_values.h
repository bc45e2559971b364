// The four shader settings as text, from the command line or a contact sheet's axis: each read and
// checked the same way wherever it comes from. Each throws std::invalid_argument saying what it
// expected.
#pragma once

#include <string>

int sampleFromText(const std::string& text);          // a whole number from -1000000 to 1000000
double edgeLengthFromText(const std::string& text);   // a number (the session checks its range)
int usePrefixFromText(const std::string& text);       // 0 or 1
std::string prefixFromText(const std::string& text);  // at most 16 characters
