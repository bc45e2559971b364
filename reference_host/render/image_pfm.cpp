// Portable FloatMap files, read here: "PF" (colour) or "Pf" (grey), white space, the width, white
// space, the height, white space, a scale whose sign gives the byte order (negative: little-endian),
// one white-space character, then 32-bit floats, rows from the bottom up. Each number must read as a
// whole (the width and height as decimal digits, the scale as a finite number other than 0), and the
// data must hold every texel.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reference_host/render/image_formats.h"

namespace {

bool isPfm(const std::string& bytes) {
  return bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f') &&
         std::isspace(static_cast<unsigned char>(bytes[2]));
}

struct PfmHeader {
  int channels;
  ImageSize size;
  bool littleEndian;
  std::size_t dataStart;
};

PfmHeader pfmHeader(const std::string& bytes, const std::string& name) {
  std::size_t at = 2;
  auto skipSpace = [&] {
    const std::size_t start = at;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at == start || at >= bytes.size()) cannotReadImage(name, "not a PFM header");
  };
  auto number = [&](auto& value) {
    const char* first = bytes.data() + at;
    const char* last = bytes.data() + std::min(bytes.size(), at + 32);
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec != std::errc() || read.ptr == last || !std::isspace(static_cast<unsigned char>(*read.ptr))) {
      cannotReadImage(name, "a number in its header does not read as one");
    }
    at += static_cast<std::size_t>(read.ptr - first);
  };
  PfmHeader header{bytes[1] == 'F' ? 3 : 1, {}, false, 0};
  skipSpace();
  number(header.size.width);
  skipSpace();
  number(header.size.height);
  skipSpace();
  double scale = 0.0;
  number(scale);
  if (!std::isfinite(scale) || scale == 0.0) cannotReadImage(name, "its scale is not a finite number other than 0");
  header.littleEndian = scale < 0.0;
  header.dataStart = at + 1;  // one white-space character ends the header
  return header;
}

ImageSize pfmSize(const std::string& bytes, const std::string& name) { return pfmHeader(bytes, name).size; }

DecodedImage decodePfm(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode,
                       SampleDecode floats) {
  const PfmHeader header = pfmHeader(bytes, name);
  const std::size_t texels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  if ((bytes.size() - header.dataStart) / 4 / header.channels < texels) cannotReadImage(name, "its data ends early");
  auto value = [&](std::size_t index) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + header.dataStart + 4 * index);
    const std::uint32_t bits =
        header.littleEndian ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0])
                            : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return floats(result);
  };
  DecodedImage image = blankImage(size);
  for (int y = 0; y < image.height; ++y) {
    // The file's rows run from the bottom up.
    const std::size_t fileRow = static_cast<std::size_t>(image.height - 1 - y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      const std::size_t first = (fileRow + x) * header.channels;
      image.texels[static_cast<std::size_t>(y) * image.width + x] =
          header.channels == 1 ? Vec3{value(first), value(first), value(first)}
                               : Vec3{value(first), value(first + 1), value(first + 2)};
    }
  }
  return image;
}

}  // namespace

const ImageFormat kPfmFormat{"PFM", isPfm, pfmSize, decodePfm};
