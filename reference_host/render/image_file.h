// Image files decoded into RGB texels for the host's environment images: JPEG through libjpeg-turbo,
// PNG and Radiance HDR through stb, no other format (the three the scene format names; every further
// decoder is one more way for a hostile file in). 8-bit values give value / 255, 16-bit PNG values
// their high byte / 255, HDR files their own linear values; no gamma is undone. Grey is spread over
// red, green and blue; alpha is dropped.
#pragma once

#include <string>
#include <vector>

#include "module/host_interface.h"

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<Vec3> texels;  // row by row from the top, width × height of them
};

// The image in `bytes`; `name` starts every message. Throws std::runtime_error when the bytes are not
// an image of a known format, have no texels, or have more than `mostTexels`, which is checked from
// the header before anything is decoded: a small file may claim a picture of billions of texels.
DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels);
