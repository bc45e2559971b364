// The calling thread's CPU time, for measuring work apart from the time other threads and other
// programs take on a shared machine.
#pragma once

#include <time.h>

inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
