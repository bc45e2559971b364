// How many rays a render cast, by kind, and how many of the hits it shaded the module shaded. Each
// rendering thread counts in its own counters, with no shared write on the hot path; the renderer
// gathers them when a thread's work is done.
#pragma once

#include <cstdint>

struct RayCounts {
  std::uint64_t camera = 0;         // from the camera through the pixels
  std::uint64_t moduleShadow = 0;   // the module's shadow rays (castDistance)
  std::uint64_t hostShadow = 0;     // the host's own hard-shadow rays (lightAtPoint)
  std::uint64_t traced = 0;         // reflections and refractions the module traces (traceColor)
  std::uint64_t moduleSamples = 0;  // hits whose colour the module gave, wholly or in part (not rays)

  std::uint64_t total() const { return camera + moduleShadow + hostShadow + traced; }
  RayCounts& operator+=(const RayCounts& other) {
    camera += other.camera;
    moduleShadow += other.moduleShadow;
    hostShadow += other.hostShadow;
    traced += other.traced;
    moduleSamples += other.moduleSamples;
    return *this;
  }
};

inline thread_local RayCounts tRayCounts;

// The calling thread's counters.
inline RayCounts& threadRayCounts() { return tRayCounts; }

// The calling thread's counts so far, which start again from zero.
inline RayCounts takeThreadRayCounts() {
  const RayCounts counts = tRayCounts;
  tRayCounts = RayCounts{};
  return counts;
}
