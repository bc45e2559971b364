/*
 * Builds an orthonormal camera frame once, then sends each picture position through an image plane
 * that lies 1 unit along forward.
 */
#include "reference_host/render/camera_rays.h"

#include <cmath>

#include "reference_host/scene/host_vec.h"

CameraRays::CameraRays(const Camera& camera, int width, int height)
    : origin_(camera.position), width_(width), height_(height) {
  forward_ = unit(camera.lookAt - camera.position);
  right_ = unit(cross(forward_, camera.up));
  up_ = cross(right_, forward_);
  halfHeight_ = std::tan(0.5 * camera.fovDegrees * 3.141592653589793 / 180.0);
  // With a 90° field of view, halfHeight is tan 45° = 1, so a 200 × 100 picture gives halfWidth 2.
  // Then direction(0, 0) leans −2 along right and +1 along up.
  halfWidth_ = halfHeight_ * width / height;
}

Vec3 CameraRays::direction(double x, double y) const {
  const double across = (2.0 * x / width_ - 1.0) * halfWidth_;
  const double upward = (1.0 - 2.0 * y / height_) * halfHeight_;
  return unit(forward_ + across * right_ + upward * up_);
}
