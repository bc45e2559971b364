// The own path's benchmark scene: a white point light 10 units straight above a white, purely
// diffuse sample at the origin, with no ambient light, so that an evaluation's cost is that light's.
#pragma once

#include "testing/fake_host.h"

inline FakeLight& addLightAboveTheSample(FakeHost& host) {
  host.lights.push_back(FakeLight{});
  host.lights.back().position = {0.0, 0.0, 10.0};
  host.ambient = {};
  return host.lights.back();
}

// The sample the light shines on, seen from straight above.
inline ShaderAccess sampleBelowTheLight(const FakeHost& host) {
  ShaderAccess access = host.makeAccess();
  access.rayOrigin = {0.0, 0.0, 1.0};
  access.normal = {0.0, 0.0, 1.0};
  return access;
}
