// Image files decoded into linear-light RGB texels for the host's environment images: PNG (8 and 16
// bits) and Radiance HDR through stb, JPEG through libjpeg-turbo, OpenEXR through its library, and
// PFM read here; no other format (every further decoder is one more way for a hostile file in).
// 8-bit and 16-bit values are taken as sRGB-encoded and HDR, EXR and PFM values as linear, unless the
// scene names the colour space. Grey is spread over red, green and blue; alpha is dropped. Every
// texel given is finite: a file's NaN or infinity becomes black.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "module/host_interface.h"
#include "reference_host/scene/scene.h"

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<Vec3> texels;  // row by row from the top, width × height of them, linear light
};

// The most texels an image file may have (8192 × 8192); each takes 48 bytes once read.
inline constexpr long long kMostImageTexels = 1LL << 26;
// The largest image file read at all (1 GiB), enough for 2^26 texels uncompressed.
inline constexpr long long kLargestImageFile = 1LL << 30;

struct ImageSize {
  long long width = 0;
  long long height = 0;
};

// The size an image file's header gives, read without decoding anything else; nothing when the bytes
// are not an image of a format the host reads, or their header gives no size.
std::optional<ImageSize> imageSizeInHeader(const std::string& bytes);

// The image in `bytes`; `name` starts every message. Throws std::runtime_error when the bytes are not
// an image of a known format, have no texels, or have more than `mostTexels`, which is checked from
// the header before anything is decoded: a small file may claim a picture of billions of texels.
DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels,
                             ImageColourSpace colourSpace);

// The image file at `path`, read once as a regular file of at most kLargestImageFile bytes, then
// decoded with at most kMostImageTexels texels. Throws std::runtime_error naming the file.
DecodedImage readImageFile(const std::string& path, ImageColourSpace colourSpace);
