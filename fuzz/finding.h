// How a fuzz target reports what it found: a line on standard error and an abort, which libFuzzer
// takes as a crash, keeping the input that caused it.
#pragma once

#include <string>

[[noreturn]] void reportFinding(const std::string& what);

// Reports a finding unless `holds`. The text is a constant, so that nothing is formatted while all
// is well; a check that reports a value formats it only once the check has failed.
inline void require(bool holds, const char* what) {
  if (!holds) reportFinding(what);
}
inline void require(bool holds, const char* what, double value) {
  if (!holds) reportFinding(std::string(what) + ": " + std::to_string(value));
}
