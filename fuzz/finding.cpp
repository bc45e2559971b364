/*
 * Writes the finding to standard error, flushes it, then aborts.
 */
#include "fuzz/finding.h"

#include <cstdio>
#include <cstdlib>

void reportFinding(const std::string& what) {
  std::fprintf(stderr, "\n==== kavelmor fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
