/*
 * Holds a spherical environment as linear-light texels plus a summed-area table built once in the
 * constructor, so a spot average of any size costs four table reads per rectangle. Every image,
 * whether from a file, from bytes or from the procedural sky, goes through that constructor.
 * Lookups turn unit coordinates into pixel units, wrap u across the seam and clamp v. The free
 * functions give the direction-to-coordinates mapping that the sky and the surface shading share.
 */
#include "reference_host/render/environment_image.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "reference_host/render/image_file.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/message_text.h"

namespace {
constexpr double kPi = 3.141592653589793;

double wrapped(double x) { return x - std::floor(x); }
}  // namespace

EnvironmentImage::EnvironmentImage(int width, int height, std::vector<Vec3> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  if (width_ < 1 || height_ < 1 || pixels_.size() != static_cast<std::size_t>(width_) * height_) {
    throw std::invalid_argument("an image needs width × height pixels");
  }
  // The table has one extra row and column of zeros, so entry (y + 1, x + 1) holds the sum of all
  // texels with row ≤ y and column ≤ x. For a 2 × 1 image of a and b, its second row is 0, a, a +
  // b.
  const std::size_t stride = static_cast<std::size_t>(width_) + 1;
  integral_.assign(stride * (height_ + 1), Vec3{});
  for (int y = 0; y < height_; ++y) {
    Vec3 row;
    for (int x = 0; x < width_; ++x) {
      row += texel(x, y);
      integral_[(y + 1) * stride + x + 1] = integral_[y * stride + x + 1] + row;
    }
  }
}

EnvironmentImage EnvironmentImage::load(const std::string& path, ImageColourSpace colourSpace, long long mostTexels) {
  try {
    DecodedImage image = decodeImageFile(readImageFileBytes(path), path, mostTexels, colourSpace);
    return EnvironmentImage(image.width, image.height, std::move(image.texels));
  } catch (const std::bad_alloc&) {
    // An image within the budget takes about 50 bytes a texel here, decoded and summed.
    throw std::runtime_error(shownText(path, kShownPathBytes) + ": not enough memory to hold the image");
  }
}

EnvironmentImage EnvironmentImage::decode(const std::string& bytes, const std::string& name,
                                          ImageColourSpace colourSpace) {
  DecodedImage image = decodeImageFile(bytes, name, kMostImageTexels, colourSpace);
  return EnvironmentImage(image.width, image.height, std::move(image.texels));
}

EnvironmentImage EnvironmentImage::proceduralSky(int width, int height) {
  // In linear light: a pale horizon under a deep blue zenith, a small bright sun, and a checkered
  // ground that fades into haze at the horizon.
  const Vec3 sun = unit(Vec3{-0.5, 0.45, -0.6});
  std::vector<Vec3> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Vec3 d = directionAtUnitCoordinates((x + 0.5) / width, (y + 0.5) / height);
      Vec3 colour;
      if (d.y >= 0.0) {
        const double up = std::pow(d.y, 0.5);
        colour = lerp(Vec3{0.62, 0.68, 0.78}, Vec3{0.06, 0.16, 0.55}, up);
        const double towardSun = std::max(0.0, dot(d, sun));
        colour += std::pow(towardSun, 400.0) * Vec3{30.0, 27.0, 20.0} + std::pow(towardSun, 8.0) * Vec3{0.25, 0.2, 0.1};
      } else {
        // A checkered ground, so that reflections show where they look.
        const double heading = std::atan2(-d.x, d.z);
        const double pitch = std::asin(std::max(-1.0, d.y));
        // Heading splits the full turn into 16 sectors, and pitch splits the lower half into 6
        // bands. An odd negative sum gives −1 under %, which is still not 0, so the checkers
        // alternate on both sides of zero.
        const bool light =
            (static_cast<int>(std::floor(heading * 8.0 / kPi)) + static_cast<int>(std::floor(pitch * 12.0 / kPi))) %
                2 ==
            0;
        colour = light ? Vec3{0.16, 0.12, 0.08} : Vec3{0.05, 0.04, 0.03};
        // The ground is fully checkered only below asin(1/6) ≈ 9.6° under the horizon; nearer the
        // horizon it fades into the haze colour.
        colour = lerp(Vec3{0.45, 0.47, 0.5}, colour, std::min(1.0, -d.y * 6.0));
      }
      pixels[static_cast<std::size_t>(y) * width + x] = colour;
    }
  }
  return EnvironmentImage(width, height, std::move(pixels));
}

Vec3 EnvironmentImage::nearest(double u, double v) const {
  if (!std::isfinite(u) || !std::isfinite(v)) return Vec3{};
  // wrapped(u) is below 1, but times width it can round up to width, hence the min. A v outside
  // [0, 1] lands on the top or bottom row.
  const int x = std::min(width_ - 1, static_cast<int>(wrapped(u) * width_));
  const int y = std::clamp(static_cast<int>(std::floor(v * height_)), 0, height_ - 1);
  return texel(x, y);
}

Vec3 EnvironmentImage::integralAt(double x, double y) const {
  // The integral of a piecewise-constant image is bilinear inside each texel, so interpolating the
  // summed-area table between texel corners is exact.
  const int x0 = std::min(static_cast<int>(x), width_ - 1);
  const int y0 = std::min(static_cast<int>(y), height_ - 1);
  const double fx = x - x0, fy = y - y0;
  const std::size_t stride = static_cast<std::size_t>(width_) + 1;
  const Vec3& a = integral_[y0 * stride + x0];
  const Vec3& b = integral_[y0 * stride + x0 + 1];
  const Vec3& c = integral_[(y0 + 1) * stride + x0];
  const Vec3& d = integral_[(y0 + 1) * stride + x0 + 1];
  return lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
}

Vec3 EnvironmentImage::boxSum(double x0, double x1, double y0, double y1) const {
  return integralAt(x1, y1) - integralAt(x0, y1) - integralAt(x1, y0) + integralAt(x0, y0);
}

Vec3 EnvironmentImage::spotAverage(double u, double v, double spotSize) const {
  if (!std::isfinite(u) || !std::isfinite(v)) return Vec3{};
  // The negated test also sends a negative or NaN spot size to the nearest texel.
  if (!(spotSize * width_ >= 1e-6) || !std::isfinite(spotSize)) return nearest(u, v);
  // The half-width is capped at half the image width, so the spot can cross the seam at most once.
  const double halfWidth = std::min(0.5, spotSize * 0.5) * width_;
  const double centreX = wrapped(u) * width_;
  double y0 = v * height_ - spotSize * 0.5 * height_;
  double y1 = v * height_ + spotSize * 0.5 * height_;
  y0 = std::clamp(y0, 0.0, static_cast<double>(height_));
  y1 = std::clamp(y1, 0.0, static_cast<double>(height_));
  if (y1 - y0 < 1e-6) return nearest(u, v);  // the spot lies beyond the top or bottom edge

  // Horizontally the spot may run over the seam: add up the pieces on each side of it.
  double x0 = centreX - halfWidth, x1 = centreX + halfWidth;
  Vec3 sum;
  // Example: width 100, u = 0.99 and spotSize 0.04 give x0 = 97 and x1 = 101, so columns 97 to 100
  // and 0 to 1 are summed, and the sum is divided by a width of 4.
  if (x0 < 0.0) {
    sum = boxSum(x0 + width_, width_, y0, y1) + boxSum(0.0, x1, y0, y1);
  } else if (x1 > width_) {
    sum = boxSum(x0, width_, y0, y1) + boxSum(0.0, x1 - width_, y0, y1);
  } else {
    sum = boxSum(x0, x1, y0, y1);
  }
  // The divisor uses the clamped vertical extent, so a spot cut off by the top or bottom edge
  // averages only the part it covers.
  return (1.0 / ((x1 - x0) * (y1 - y0))) * sum;
}

Vec3 directionAtUnitCoordinates(double u, double v) {
  // u = 0.5 gives heading π and the direction (0, sin pitch, −cos pitch); v = 0 gives pitch π/2,
  // straight up.
  const double heading = (1.0 - u) * 2.0 * kPi;
  const double pitch = (0.5 - v) * kPi;
  return Vec3{-std::sin(heading) * std::cos(pitch), std::sin(pitch), std::cos(heading) * std::cos(pitch)};
}

void unitCoordinatesOf(const Vec3& direction, double seamRadians, double& u, double& v) {
  const double heading = std::atan2(-direction.x, direction.z);
  // Taking pitch from atan2 over the horizontal length keeps it defined at the poles, and v is
  // clamped in case rounding puts it just outside [0, 1]. seamRadians turns where u = 0 falls.
  const double pitch = std::atan2(direction.y, std::hypot(direction.x, direction.z));
  u = wrapped(1.0 - (heading + seamRadians) / (2.0 * kPi));
  v = std::clamp(0.5 - pitch / kPi, 0.0, 1.0);
}
