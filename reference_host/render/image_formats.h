// The image file formats the host reads, each in a file of its own (image_png.cpp, image_jpeg.cpp,
// image_hdr.cpp, image_exr.cpp, image_pfm.cpp) behind one table: how the format is recognised from
// its first bytes, the size its header gives, and how it decodes. The guards against each decoder's
// faults live beside the format they guard. Every decoder reads no more of the file than the size in
// its header needs, and fills exactly that many texels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/host_interface.h"
#include "reference_host/render/colour_space.h"
#include "reference_host/scene/scene.h"

struct ImageSize {
  long long width = 0;
  long long height = 0;
};

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<Vec3> texels;  // row by row from the top, width × height of them, linear light
};

// How a stored value becomes linear light: 8-bit and 16-bit values are sRGB-encoded unless the scene
// says they are linear; floats are linear unless the scene says they are sRGB-encoded.
struct SampleDecode {
  bool srgb;
  double operator()(std::uint8_t value) const { return srgb ? linearFromSrgbByte(value) : value / 255.0; }
  double operator()(std::uint16_t value) const { return srgb ? linearFromSrgb(value / 65535.0) : value / 65535.0; }
  double operator()(float value) const { return srgb ? linearFromSrgb(value) : value; }
};

struct ImageFormat {
  const char* name;
  // Whether the bytes start as a file of this format does.
  bool (*recognises)(const std::string& bytes);
  // The size the header gives. Throws std::runtime_error (through cannotReadImage) when the header
  // cannot be read.
  ImageSize (*sizeInHeader)(const std::string& bytes, const std::string& name);
  // The texels of an image whose header gave `size`, checked against the host's limits before the
  // call. Integer samples are read as `integers` say, floats as `floats` say.
  DecodedImage (*decode)(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode integers,
                         SampleDecode floats);
};

extern const ImageFormat kPngFormat;
extern const ImageFormat kJpegFormat;
extern const ImageFormat kHdrFormat;
extern const ImageFormat kExrFormat;
extern const ImageFormat kPfmFormat;

// The format whose start the bytes have, or null.
const ImageFormat* imageFormatOf(const std::string& bytes);
// The formats' names as a list for a message: "PNG, JPEG, ... or PFM".
std::string imageFormatNames();

// Throws std::runtime_error "NAME: cannot read the image (WHY)"; an empty reason reads "corrupt or cut
// short".
[[noreturn]] void cannotReadImage(const std::string& name, const std::string& why);

// An image of `size` with every texel black, for a decoder to fill.
DecodedImage blankImage(ImageSize size);
