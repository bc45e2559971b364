/*
 * Applies the sRGB curve in both directions and converts to and from 8-bit channels; decoding a
 * byte reads a 256-entry table that is built on first use.
 */
#include "reference_host/render/colour_space.h"

#include <array>
#include <cmath>

namespace {

// The curve's linear toe, below which it is a straight line of slope 12.92.
constexpr double kLinearToe = 0.0031308;
// The same toe on the encoded side: 12.92 × 0.0031308 ≈ 0.04045.
constexpr double kEncodedToe = 0.04045;

}  // namespace

double srgbFromLinear(double linear) {
  if (linear < 0.0) return -srgbFromLinear(-linear);
  if (linear <= kLinearToe) return 12.92 * linear;
  return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double linearFromSrgb(double encoded) {
  if (encoded < 0.0) return -linearFromSrgb(-encoded);
  if (encoded <= kEncodedToe) return encoded / 12.92;
  return std::pow((encoded + 0.055) / 1.055, 2.4);
}

std::uint8_t srgbByteFromLinear(double linear) {
  if (!(linear > 0.0)) return 0;
  if (linear >= 1.0) return 255;
  // Linear 0.5 encodes to about 0.7354, and 0.7354 × 255 ≈ 187.5 rounds to 188.
  return static_cast<std::uint8_t>(std::lround(srgbFromLinear(linear) * 255.0));
}

double linearFromSrgbByte(std::uint8_t byte) {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> values{};
    for (int i = 0; i < 256; ++i) values[i] = linearFromSrgb(i / 255.0);
    return values;
  }();
  return table[byte];
}
