// Radiance HDR files, read with stb_image. Guard: stb's decoder (the packaged version) reads the
// bytes missing at the end of a file as zeros, filling the texels with guesses, and in a run-length
// coded scanline a zero run length never ends its loop. So the data is walked first, and a file whose
// data ends before the texels its header gives is refused.
#include <stb/stb_image.h>

#include <climits>
#include <memory>

#include "reference_host/render/image_formats.h"

namespace {

bool isHdr(const std::string& bytes) { return bytes.rfind("#?RADIANCE\n", 0) == 0 || bytes.rfind("#?RGBE\n", 0) == 0; }

const stbi_uc* dataOf(const std::string& bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

ImageSize hdrSize(const std::string& bytes, const std::string& name) {
  int width = 0, height = 0, channels = 0;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) cannotReadImage(name, "too large");
  if (stbi_info_from_memory(dataOf(bytes), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
    const char* reason = stbi_failure_reason();
    cannotReadImage(name, reason != nullptr ? reason : "");
  }
  return ImageSize{width, height};
}

// Whether the pixel data of a file of `width` × `height` texels ends before they are all read. The
// walk follows the format as stb's decoder reads it: the header, the size line, then scanlines that
// start with 2, 2 and the width (coded), each holding four components of runs (a byte above 128: that
// many less 128 of the next byte) and literal stretches (a byte up to 128: that many bytes). At the
// first scanline not coded so (and for every file whose width is outside 8 to 32767), the decoder
// starts again and reads the whole image plainly, four bytes a texel, from there.
bool hdrDataEndsEarly(const std::string& bytes, long long width, long long height) {
  // Lines as the decoder reads them: the first, then header lines up to one that is empty or starts
  // with a NUL (or the end), then the size line.
  auto afterLine = [&](std::size_t from) {
    const std::size_t end = bytes.find('\n', from);
    return end == std::string::npos ? bytes.size() : end + 1;
  };
  std::size_t at = afterLine(0);
  while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\0') at = afterLine(at);
  at = afterLine(afterLine(at));
  auto plainDataEndsEarly = [&] {
    return at > bytes.size() || (bytes.size() - at) / 4 < static_cast<std::size_t>(width * height);
  };
  if (width < 8 || width >= 32768) return plainDataEndsEarly();
  auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
  for (long long row = 0; row < height; ++row) {
    if (byte(at) != 2 || byte(at + 1) != 2 || (byte(at + 2) & 0x80) != 0) return plainDataEndsEarly();
    if ((byte(at + 2) << 8 | byte(at + 3)) != width) return false;  // refused by the decoder
    at += 4;
    for (int component = 0; component < 4; ++component) {
      for (long long done = 0; done < width;) {
        if (at >= bytes.size()) return true;
        int count = byte(at++);
        const bool run = count > 128;
        if (run) count -= 128;
        if (count > width - done) return false;  // refused by the decoder
        at += run ? 1 : count;
        if (at > bytes.size()) return true;
        done += count;
      }
    }
  }
  return false;
}

struct StbFree {
  void operator()(void* texels) const { stbi_image_free(texels); }
};

DecodedImage decodeHdr(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode,
                       SampleDecode floats) {
  if (hdrDataEndsEarly(bytes, size.width, size.height)) cannotReadImage(name, "its data ends early");
  int width = 0, height = 0, channels = 0;
  const std::unique_ptr<float, StbFree> values(
      stbi_loadf_from_memory(dataOf(bytes), static_cast<int>(bytes.size()), &width, &height, &channels, 3));
  if (!values) {
    const char* reason = stbi_failure_reason();
    cannotReadImage(name, reason != nullptr ? reason : "");
  }
  if (width != size.width || height != size.height) cannotReadImage(name, "an unexpected size");
  DecodedImage image = blankImage(size);
  for (std::size_t i = 0; i < image.texels.size(); ++i) {
    const float* texel = values.get() + 3 * i;
    image.texels[i] = Vec3{floats(texel[0]), floats(texel[1]), floats(texel[2])};
  }
  return image;
}

}  // namespace

const ImageFormat kHdrFormat{"Radiance HDR", isHdr, hdrSize, decodeHdr};
