// Reflection and refraction as the evaluation composes them, worked out by hand. The sample is shaded
// straight down onto an upward surface, so the mirror looks straight up and the refracted ray (index
// 1) goes straight on down; there is no diffuse or ambient light:
//   R = (1 − transparency) × own colour + transparency × T ⊙ filter + mirror × Rf ⊙ tint,
// where filter and tint are (1 − t) + t × base for the filter and highlight tints.
#pragma once

#include "testing/fake_host.h"

struct SurroundingsCase {
  const char* what;
  int refraction, reflection;  // source codes: 0 backdrop, 1 traced
  double luminosity, transparency, filterTint, mirror, highlightTint;
  Vec3 expected;
};

inline const SurroundingsCase kSurroundingsCases[] = {
    // Own colour: luminosity × base (0.5, 0.25, 1), halved: (0.25, 0.125, 0.5). Filter and tint
    // (0.75, 0.625, 1). Transmitted: 0.5 × traced (1, 0.5, 0.25) ⊙ filter = (0.375, 0.15625, 0.125).
    // Mirror: 0.25 × backdrop (0.25, 0.5, 0.75) ⊙ tint = (0.046875, 0.078125, 0.1875).
    {"both half tinted", 1, 0, 1, 0.5, 0.5, 0.25, 0.5, {0.671875, 0.359375, 0.8125}},
    // 0.5 × backdrop ⊙ base, fully filtered: (0.0625, 0.0625, 0.375); + 0.5 × traced (1, 0.5, 0.25)
    // untinted.
    {"filter on transmission, tint off", 0, 1, 0, 0.5, 1, 0.5, 0, {0.5625, 0.3125, 0.5}},
    // 1 × backdrop + 0.5 × backdrop, neither tinted nor filtered.
    {"untinted and unfiltered", 0, 0, 0, 1, 0, 0.5, 0, {0.375, 0.75, 1.125}},
};

// The host and the sample for one case: traced rays see (1, 0.5, 0.25), the backdrop is
// (0.25, 0.5, 0.75), the surface's base colour (0.5, 0.25, 1).
inline void setUpSurroundingsCase(FakeHost& host, ShaderAccess& access, const SurroundingsCase& c) {
  host.ambient = {0, 0, 0};
  host.traceColor = [](const Vec3&, const Vec3&, Vec3& colour) {
    colour = {1, 0.5, 0.25};
    return 4.0;
  };
  host.backdrop = {0.25, 0.5, 0.75};
  host.channelInts["RefractionOptions"] = c.refraction;
  host.channelInts["ReflectionOptions"] = c.reflection;
  access.position = {0, 0, 0};
  access.rayOrigin = {0, 2, 0};
  access.normal = {0, 1, 0};
  access.refractiveIndex = 1;
  access.baseColor = {0.5, 0.25, 1};
  access.diffuse = 0;
  access.luminosity = c.luminosity;
  access.transparency = c.transparency;
  access.filterTint = c.filterTint;
  access.mirror = c.mirror;
  access.highlightTint = c.highlightTint;
}
