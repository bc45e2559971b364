// Random lights and vectors for the fingerprint sections that shade through the fake host.
#pragma once

#include "testing/fake_host.h"
#include "tools/fingerprint/bit_hash.h"

inline Vec3 uniformVec(InputStream& inputs, double low, double high) {
  const double x = inputs.uniform(low, high);
  const double y = inputs.uniform(low, high);
  const double z = inputs.uniform(low, high);
  return Vec3{x, y, z};
}

// Kind distant, point, spot, or kind 3 (lit as a point by the own model); mostly ray-traced shadows;
// every falloff code and one unknown; a cone with an edge inside it.
inline void drawLight(InputStream& inputs, FakeLight& light) {
  light.kind = static_cast<int>(inputs.nextBits() % 4);
  light.shadow = (inputs.nextBits() % 8 == 0) ? 0 : kShadowRayTraced;
  light.colour = uniformVec(inputs, 0.0, 2.0);
  light.position = uniformVec(inputs, -10.0, 10.0);
  light.forward = uniformVec(inputs, -1.0, 1.0);
  light.range = inputs.uniform(0.0, 20.0);
  light.falloff = static_cast<int>(inputs.nextBits() % 5);
  light.cone = inputs.uniform(0.0, 1.6);
  light.edge = inputs.uniform(0.0, light.cone);
}

inline void addVec(BitHash& hash, const Vec3& v) {
  hash.add(v.x);
  hash.add(v.y);
  hash.add(v.z);
}
