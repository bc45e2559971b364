// Image files decoded into linear-light RGB texels for the host's environment images: PNG (8 and 16
// bits, through libpng), JPEG (libjpeg-turbo), Radiance HDR (stb), OpenEXR (its library) and PFM (read
// here); no other format (every further decoder is one more way for a hostile file in). Each format
// lives in a file of its own behind the table in image_formats.h. 8-bit and 16-bit values are taken as
// sRGB-encoded and HDR, EXR and PFM values as linear, unless the scene names the colour space. Grey is
// spread over red, green and blue; alpha is dropped. Every texel given is finite: a file's NaN or
// infinity becomes black.
#pragma once

#include <optional>
#include <string>

#include "reference_host/render/image_formats.h"
#include "reference_host/scene/scene.h"

// The most texels the images of one scene hold together, decoded (8192 × 8192, or two of 8192 × 4096):
// each takes 48 bytes once read and summed for filtered lookups, so the images of a scene take at most
// 3 GiB. One image may have no more than this either.
inline constexpr long long kMostImageTexels = 1LL << 26;
// The largest image file read at all (1 GiB), enough for 2^26 texels uncompressed.
inline constexpr long long kLargestImageFile = 1LL << 30;

// The size an image file's header gives, read without decoding anything else; nothing when the bytes
// are not an image of a format the host reads, or their header cannot be read.
std::optional<ImageSize> imageSizeInHeader(const std::string& bytes);

// The image in `bytes`; `name` starts every message. Throws std::runtime_error when the bytes are not
// an image of a known format, have no texels, or have more than `mostTexels`, which is checked from
// the header before anything is decoded: a small file may claim a picture of billions of texels.
// Throws std::runtime_error naming `name` when an image of `size` has no texels or more than
// `mostTexels` (saying how many of kMostImageTexels were left when fewer).
void checkImageTexels(const ImageSize& size, long long mostTexels, const std::string& name);

DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels,
                             ImageColourSpace colourSpace);

// The bytes of the image file at `path`, read once as a regular file of at most kLargestImageFile
// bytes. Throws std::runtime_error naming the file.
std::string readImageFileBytes(const std::string& path);

// The image file at `path`, read as readImageFileBytes reads it, then decoded with at most
// kMostImageTexels texels. Throws std::runtime_error naming the file.
DecodedImage readImageFile(const std::string& path, ImageColourSpace colourSpace);
