// The renderer: the picture cut into square tiles, which worker threads take one at a time. Each
// pixel averages `pixelSamples` camera rays through stratified, jittered positions inside it (one
// ray: through its centre), each shaded in the worker's own ShadingContext.
#pragma once

#include <cstdint>
#include <vector>

#include "module/host_interface.h"
#include "reference_host/render/picture.h"
#include "reference_host/render/ray_counts.h"
#include "reference_host/render/shading_context.h"

class HostWorld;

struct RenderOptions {
  int width = 640;
  int height = 480;
  int threads = 0;        // 0: one per core
  bool progress = false;  // draw a progress bar on standard error
  int tileSize = 32;
  int pixelSamples = 1;    // camera rays per pixel
  std::uint64_t seed = 0;  // the host's own jitter; the same seed gives the same positions
};

// What a render cost: the rays it cast, by kind, and the CPU time of its threads, summed.
struct RenderCost {
  RayCounts rays;
  double threadCpuSeconds = 0.0;
};

// `shader` null: the host shades every surface itself. `cost`, when given, receives what it cost.
Picture renderPicture(const HostWorld& world, const ShaderBinding* shader, const RenderOptions& options,
                      RenderCost* cost = nullptr);
