// A scene and a sample that take many roads through the evaluation at once: a point light the module
// lights itself (its shadow rays blocked toward +x), a traced reflection, a traced refraction into
// glass of index 1.5, and a highlight. For tests that need one colour depending on much of the
// module's arithmetic rather than on particular values.
#pragma once

#include "testing/fake_host.h"

inline void setUpBusyScene(FakeHost& host) {
  FakeLight key;
  key.position = {1, 4, 2};
  host.lights.push_back(key);
  host.castDistance = [](const Vec3&, const Vec3& direction) { return direction.x > 0.2 ? 0.5 : -1.0; };
  host.traceColor = [](const Vec3&, const Vec3& direction, Vec3& colour) {
    colour = {direction.x * direction.x, 0.5, direction.z};
    return 2.0;
  };
  host.channelInts["RefractionOptions"] = 1;
  host.channelInts["ReflectionOptions"] = 1;
}

inline ShaderAccess busySample(const FakeHost& host) {
  ShaderAccess access = host.makeAccess();
  access.rayOrigin = {0.3, 1.7, 0.9};
  access.refractiveIndex = 1.5;
  access.transparency = 0.5;
  access.mirror = 0.25;
  access.specular = 0.75;
  return access;
}
