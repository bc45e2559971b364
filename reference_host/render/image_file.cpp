#include "reference_host/render/image_file.h"

#include <stb/stb_image.h>
#include <turbojpeg.h>

#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

[[noreturn]] void cannotRead(const std::string& name, const std::string& why) {
  throw std::runtime_error(name + ": cannot read the image (" + why + ")");
}

void checkSize(int width, int height, long long mostTexels, const std::string& name) {
  // A PNM or JPEG header, for one, may give a size of 0.
  if (width < 1 || height < 1) cannotRead(name, "it has no texels");
  if (static_cast<long long>(width) * height > mostTexels) {
    throw std::runtime_error(name + ": the image has " + std::to_string(width) + " × " + std::to_string(height) +
                             " texels; the host reads at most " + std::to_string(mostTexels));
  }
}

// The width × height texels of `channels` values each (grey, grey and alpha, RGB or RGBA) as RGB
// colours, each value times `scale`. stb's own conversion between channel counts is not used: in the
// packaged version it has read a 16-bit grey file past the end of its buffer.
template <typename Value>
std::vector<Vec3> rgbTexels(const Value* values, int width, int height, int channels, double scale,
                            const std::string& name) {
  if (channels < 1 || channels > 4) cannotRead(name, std::to_string(channels) + " channels");
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<Vec3> texels(count);
  const int green = channels >= 3 ? 1 : 0, blue = channels >= 3 ? 2 : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Value* texel = values + i * channels;
    texels[i] = Vec3{texel[0] * scale, texel[green] * scale, texel[blue] * scale};
  }
  return texels;
}

bool isJpeg(const std::string& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// libjpeg-turbo rather than stb's JPEG decoder, which in the packaged version writes past its Huffman
// table for a file whose table lists more than 256 codes.
DecodedImage decodeJpeg(const std::string& bytes, const std::string& name, long long mostTexels) {
  const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
  if (!decoder) cannotRead(name, "no JPEG decoder");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  DecodedImage image;
  int subsampling = 0, colourSpace = 0;
  if (tjDecompressHeader3(decoder.get(), data, size, &image.width, &image.height, &subsampling, &colourSpace) != 0) {
    cannotRead(name, tjGetErrorStr2(decoder.get()));
  }
  checkSize(image.width, image.height, mostTexels, name);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  // A warning (data cut short, say) still gives a picture, as the other formats' readers do.
  if (tjDecompress2(decoder.get(), data, size, rgb.data(), image.width, 0, image.height, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(decoder.get()) != TJERR_WARNING) {
    cannotRead(name, tjGetErrorStr2(decoder.get()));
  }
  image.texels = rgbTexels(rgb.data(), image.width, image.height, 3, 1.0 / 255.0, name);
  return image;
}

// Whether the pixel data of a Radiance HDR file of `width` texels per scanline ends inside one of its
// run-length coded scanlines. stb's decoder, in the packaged version, reads the missing bytes as zeros,
// and a zero run length there never ends its loop. The walk follows the format as that decoder reads
// it: the header, the size line, then scanlines that start with 2, 2 and the width (coded), each
// holding four components of runs (a byte above 128: that many less 128 of the next byte) and literal
// stretches (a byte up to 128: that many bytes), until a scanline that is not coded so (the rest is
// then read plainly, which always ends).
bool hdrDataEndsInsideARun(const std::string& bytes, int width, int height) {
  if (width < 8 || width >= 32768) return false;  // never run-length coded
  // Lines as the decoder reads them: the first, then header lines up to one that is empty or starts
  // with a NUL (or the end), then the size line.
  auto afterLine = [&](std::size_t from) {
    const std::size_t end = bytes.find('\n', from);
    return end == std::string::npos ? bytes.size() : end + 1;
  };
  std::size_t at = afterLine(0);
  while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\0') at = afterLine(at);
  at = afterLine(afterLine(at));
  // Bytes past the end read as 0, as the decoder reads them.
  auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
  for (int row = 0; row < height; ++row) {
    if (byte(at) != 2 || byte(at + 1) != 2 || (byte(at + 2) & 0x80) != 0) return false;
    if ((byte(at + 2) << 8 | byte(at + 3)) != width) return false;  // refused by the decoder
    at += 4;
    for (int component = 0; component < 4; ++component) {
      for (int done = 0; done < width;) {
        if (at >= bytes.size()) return true;
        int count = byte(at++);
        const bool run = count > 128;
        if (run) count -= 128;
        if (count > width - done) return false;  // refused by the decoder
        at += run ? 1 : count;
        done += count;
      }
    }
  }
  return false;
}

// A PNG file walked chunk by chunk, up to its end chunk, before stb's reader (the packaged version)
// sees it:
// - a chunk whose length runs past the end of the file is refused: for a data chunk the reader would
//   first allocate room for all of it, up to 2 GiB for a file of a few dozen bytes;
// - empty data (IDAT) chunks are left out: for an empty first one the reader hands memcpy a null
//   address, undefined behaviour that lets the compiler drop the reader's later test for a file
//   without data. An empty data chunk adds nothing to the image, so leaving it out changes no texel.
// Gives the file without those chunks, or nothing when it has none (or is not a PNG file).
std::optional<std::string> checkedPngChunks(const std::string& bytes, const std::string& name) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  constexpr std::size_t kSignatureBytes = sizeof kSignature - 1, kChunkFrame = 12;  // length, type, CRC
  if (bytes.compare(0, kSignatureBytes, kSignature) != 0) return std::nullopt;
  std::string kept = bytes.substr(0, kSignatureBytes);
  bool dropped = false;
  std::size_t at = kSignatureBytes;
  while (at + 8 <= bytes.size()) {  // a chunk's length and type
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (bytes.compare(at + 4, 4, "IEND") == 0) break;
    const std::size_t left = bytes.size() - at;
    if (left < kChunkFrame || length > left - kChunkFrame) cannotRead(name, "a chunk runs past the end of the file");
    const bool emptyData = length == 0 && bytes.compare(at + 4, 4, "IDAT") == 0;
    if (!emptyData) kept.append(bytes, at, kChunkFrame + length);
    dropped = dropped || emptyData;
    at += kChunkFrame + length;
  }
  if (!dropped) return std::nullopt;
  kept.append(bytes, at, std::string::npos);
  return kept;
}

struct StbFree {
  void operator()(void* texels) const { stbi_image_free(texels); }
};

DecodedImage decodeWithStb(const std::string& file, const std::string& name, long long mostTexels) {
  const std::optional<std::string> cleaned = checkedPngChunks(file, name);
  const std::string& bytes = cleaned ? *cleaned : file;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) cannotRead(name, "too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  DecodedImage image;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &image.width, &image.height, &channels) == 0) {
    cannotRead(name, stbi_failure_reason());
  }
  checkSize(image.width, image.height, mostTexels, name);
  // Read with the file's own channels, made RGB by rgbTexels.
  if (stbi_is_hdr_from_memory(data, length)) {
    if (hdrDataEndsInsideARun(bytes, image.width, image.height)) cannotRead(name, "its data ends early");
    const std::unique_ptr<float, StbFree> texels(
        stbi_loadf_from_memory(data, length, &image.width, &image.height, &channels, 0));
    if (!texels) cannotRead(name, stbi_failure_reason());
    image.texels = rgbTexels(texels.get(), image.width, image.height, channels, 1.0, name);
  } else {
    const std::unique_ptr<stbi_uc, StbFree> texels(
        stbi_load_from_memory(data, length, &image.width, &image.height, &channels, 0));
    if (!texels) cannotRead(name, stbi_failure_reason());
    image.texels = rgbTexels(texels.get(), image.width, image.height, channels, 1.0 / 255.0, name);
  }
  return image;
}

}  // namespace

DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels) {
  return isJpeg(bytes) ? decodeJpeg(bytes, name, mostTexels) : decodeWithStb(bytes, name, mostTexels);
}
