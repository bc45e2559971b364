// The sRGB transfer curve. The host renders in linear light; 8-bit pictures and textures are
// stored with this curve, so that their 256 steps are spread evenly for the eye.
#pragma once

#include <cstdint>

// Linear light to the sRGB-encoded value, for 0 ≤ linear ≤ 1 (the curve is extended by symmetry
// below 0 and by its own formula above 1).
double srgbFromLinear(double linear);
// The sRGB-encoded value back to linear light; the inverse of srgbFromLinear.
double linearFromSrgb(double encoded);

// An 8-bit sRGB channel of a picture: clamped to [0, 1] first; NaN gives 0.
std::uint8_t srgbByteFromLinear(double linear);
// An 8-bit sRGB channel of a texture in linear light (a table of the 256 values).
double linearFromSrgbByte(std::uint8_t byte);
