/*
 * Maps a direction to (u, v) coordinates on a spherical environment image. headingPitchOf turns x,
 * y, z into a heading about the y axis and a pitch above the x–z plane. sphericalImageCoordinates
 * shifts the heading by the seam angle and scales both angles into the unit range.
 */
#include "shading/spherical_map.h"

#include <cmath>

#include "detmath/det_math.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kInverseTwoPi = 0.15915494309189535;
constexpr double kInversePi = 0.3183098861837907;
constexpr double kClosenessTolerance = 0.00001;

}  // namespace

// The quadrant is dropped, so callers pick the half-plane themselves; for example detAtan2(1, −1)
// = 3π/4 folds to −π/4.
double foldedAtan2(double a, double b) {
  const double angle = detAtan2(a, b);
  if (angle < -kHalfPi) return angle + kPi;
  if (angle > kHalfPi) return angle - kPi;
  return angle;
}

// The tolerance is relative to `a`, so with `a` = 0 it is zero and only an exact match passes.
// With `b` = 0 it holds only when `a` is exactly 0, and a NaN never passes.
bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= std::fabs(a * kClosenessTolerance); }

// Wraps into 0 … 1: 1.25 gives 0.25 and −0.25 gives 1 − 0.25 = 0.75.
double wrapUnit(double x) {
  const double fraction = std::fmod(std::fabs(x), 1.0);
  if (!(fraction >= 0.0)) return 0.0;  // NaN from a NaN or infinite x
  return x >= 0.0 ? fraction : 1.0 - fraction;
}

void headingPitchOf(double x, double y, double z, double& heading, double& pitch) {
  // Straight up or down has no heading of its own, so it takes 0.
  if (nearlyEqual(x, 0.0) && nearlyEqual(z, 0.0)) {
    heading = 0.0;
    pitch = y > 0.0 ? kHalfPi : y < 0.0 ? -kHalfPi : 0.0;
    return;
  }

  if (nearlyEqual(z, 0.0)) {
    heading = x < 0.0 ? kHalfPi : -kHalfPi;
  } else if (z > 0.0) {
    heading = -foldedAtan2(x, z);
  } else {
    // The folded angle covers only the front half, so the back half adds π; for x = 0, z = −1 the
    // fold gives 0 and the heading comes out π.
    heading = kPi - foldedAtan2(x, z);
  }

  // x·x + z·z can underflow to 0 for a tiny horizontal part: the direction is then vertical.
  const double horizontal = std::sqrt(x * x + z * z);
  if (nearlyEqual(horizontal, 0.0)) {
    pitch = y >= 0.0 ? kHalfPi : -kHalfPi;
  } else {
    pitch = foldedAtan2(y, horizontal);
  }
}

void sphericalImageCoordinates(double x, double y, double z, double seamAngle, double& u, double& v) {
  double heading = 0.0;
  double pitch = 0.0;
  headingPitchOf(x, y, z, heading, pitch);
  // u runs against the heading, so heading 0 with seam 0 gives wrapUnit(1) = 0; pitch 0 gives v =
  // 0.5.
  u = wrapUnit(1.0 - (heading + seamAngle) * kInverseTwoPi);
  v = wrapUnit(0.5 - pitch * kInversePi);
}
