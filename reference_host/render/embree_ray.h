// Writing Embree's single rays. Embree reads a ray's origin with its near distance, and its direction
// with its time, as one 16-byte load each. Written as smaller stores (a float at a time), those loads
// could not be forwarded from the stores still on their way to the cache, and would wait for them:
// so every ray is written here as whole 16-byte groups, each put together in a register first.
#pragma once

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/host_interface.h"

// Four floats, or four words, that go to one 16-byte group of a ray.
using EmbreeFloats = float __attribute__((vector_size(16)));
using EmbreeWords = std::uint32_t __attribute__((vector_size(16)));

// The ray's first group: the origin in single precision and the distance it starts at.
inline EmbreeFloats embreeOrigin(const Vec3& origin, float near) {
  return EmbreeFloats{static_cast<float>(origin.x), static_cast<float>(origin.y), static_cast<float>(origin.z), near};
}

// The second: the direction in single precision, at time 0.
inline EmbreeFloats embreeDirection(const Vec3& direction) {
  return EmbreeFloats{static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z),
                      0.0f};
}

// The whole ray from its first two groups: up to `far`, every mask bit set, id and flags 0.
inline void writeEmbreeRay(RTCRay& ray, EmbreeFloats originAndNear, EmbreeFloats directionAndTime, float far) {
  static_assert(offsetof(RTCRay, dir_x) == 16 && offsetof(RTCRay, tfar) == 32 && sizeof(RTCRay) == 48);
  std::uint32_t farBits;
  std::memcpy(&farBits, &far, sizeof far);
  const EmbreeWords farAndMask{farBits, 0xFFFFFFFFu, 0, 0};
  char* const groups = reinterpret_cast<char*>(&ray);
  std::memcpy(groups, &originAndNear, 16);
  std::memcpy(groups + 16, &directionAndTime, 16);
  std::memcpy(groups + 32, &farAndMask, 16);
}
