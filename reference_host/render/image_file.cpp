#include "reference_host/render/image_file.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfVersion.h>
#include <stb/stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "reference_host/render/colour_space.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"

namespace {

// An image file's name as messages show it.
std::string shownFile(const std::string& name) { return shownText(name, kShownPathBytes); }

[[noreturn]] void cannotRead(const std::string& name, const std::string& why) {
  throw std::runtime_error(shownFile(name) + ": cannot read the image (" +
                           (why.empty() ? "corrupt or cut short" : why) + ")");
}

// The image library's reason for its last failure, which may be missing or empty.
std::string libraryReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "";
}

// Whether a header's size (each side at least 1, each as large as its format's field allows) is more
// than `mostTexels`, without multiplying sides that would overflow.
bool tooManyTexels(long long width, long long height, long long mostTexels) {
  return width > mostTexels || height > mostTexels || width * height > mostTexels;
}

[[noreturn]] void tooLarge(const std::string& name, long long width, long long height, long long mostTexels) {
  throw std::runtime_error(shownFile(name) + ": the image has " + std::to_string(width) + " × " +
                           std::to_string(height) + " texels; the host reads at most " + std::to_string(mostTexels));
}

void checkSize(long long width, long long height, long long mostTexels, const std::string& name) {
  // A PNM or JPEG header, for one, may give a size of 0.
  if (width < 1 || height < 1) cannotRead(name, "it has no texels");
  if (tooManyTexels(width, height, mostTexels)) tooLarge(name, width, height, mostTexels);
}

// How a stored value becomes linear light: 8-bit and 16-bit values are sRGB-encoded unless the scene
// says they are linear; floats are linear unless the scene says they are sRGB-encoded.
struct Decode {
  bool srgb;
  double operator()(std::uint8_t value) const { return srgb ? linearFromSrgbByte(value) : value / 255.0; }
  double operator()(std::uint16_t value) const { return srgb ? linearFromSrgb(value / 65535.0) : value / 65535.0; }
  double operator()(float value) const { return srgb ? linearFromSrgb(value) : value; }
};

Decode integersDecoded(ImageColourSpace space) { return Decode{space != ImageColourSpace::kLinear}; }
Decode floatsDecoded(ImageColourSpace space) { return Decode{space == ImageColourSpace::kSrgb}; }

// The width × height texels of `channels` values each (grey, grey and alpha, RGB or RGBA) as RGB
// colours in linear light. stb's own conversion between channel counts is not used: in the packaged
// version it has read a 16-bit grey file past the end of its buffer.
template <typename Value>
std::vector<Vec3> rgbTexels(const Value* values, int width, int height, int channels, Decode decode,
                            const std::string& name) {
  if (channels < 1 || channels > 4) cannotRead(name, std::to_string(channels) + " channels");
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<Vec3> texels(count);
  const int green = channels >= 3 ? 1 : 0, blue = channels >= 3 ? 2 : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Value* texel = values + i * channels;
    texels[i] = Vec3{decode(texel[0]), decode(texel[green]), decode(texel[blue])};
  }
  return texels;
}

bool isJpeg(const std::string& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// libjpeg-turbo rather than stb's JPEG decoder, which in the packaged version writes past its Huffman
// table for a file whose table lists more than 256 codes.
DecodedImage decodeJpeg(const std::string& bytes, const std::string& name, long long mostTexels, Decode decode) {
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
  image.texels = rgbTexels(rgb.data(), image.width, image.height, 3, decode, name);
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

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool isPng(const std::string& bytes) { return bytes.compare(0, kPngSignature.size(), kPngSignature) == 0; }

// The big-endian 32-bit word at `at`, as PNG files store their numbers.
std::uint32_t bigEndianWord(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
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
  constexpr std::size_t kChunkFrame = 12;  // length, type, CRC
  if (!isPng(bytes)) return std::nullopt;
  std::string kept = bytes.substr(0, kPngSignature.size());
  bool dropped = false;
  std::size_t at = kPngSignature.size();
  while (at + 8 <= bytes.size()) {  // a chunk's length and type
    const std::size_t length = bigEndianWord(bytes, at);
    if (bytes.compare(at + 4, 4, "IEND") == 0) break;
    const std::size_t left = bytes.size() - at;
    if (left < kChunkFrame || length > left - kChunkFrame) cannotRead(name, "a chunk runs past the end of the file");
    const bool emptyData = length == 0 && bytes.compare(at + 4, 4, "IDAT") == 0;
    if (!emptyData) kept.append(bytes, at, kChunkFrame + length);
    dropped = dropped || emptyData;
    at += kChunkFrame + length;
  }
  if (at < bytes.size() && at + 8 > bytes.size()) cannotRead(name, "a chunk runs past the end of the file");
  if (!dropped) return std::nullopt;
  kept.append(bytes, at, std::string::npos);
  return kept;
}

struct StbFree {
  void operator()(void* texels) const { stbi_image_free(texels); }
};

// The size a PNG file's header claims, read here because stb refuses to say for pictures too large
// for it; false when it is not a PNG file.
bool pngHeaderSize(const std::string& bytes, long long& width, long long& height) {
  if (bytes.size() < 24 || !isPng(bytes)) return false;
  width = bigEndianWord(bytes, 16);
  height = bigEndianWord(bytes, 20);
  return true;
}

DecodedImage decodeWithStb(const std::string& file, const std::string& name, long long mostTexels,
                           ImageColourSpace space) {
  const std::optional<std::string> cleaned = checkedPngChunks(file, name);
  const std::string& bytes = cleaned ? *cleaned : file;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) cannotRead(name, "too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  DecodedImage image;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &image.width, &image.height, &channels) == 0) {
    // stb gives no size for a header it finds too large: the size message comes from the header here.
    long long claimedWidth = 0, claimedHeight = 0;
    if (pngHeaderSize(bytes, claimedWidth, claimedHeight) && claimedWidth >= 1 && claimedHeight >= 1 &&
        tooManyTexels(claimedWidth, claimedHeight, mostTexels)) {
      tooLarge(name, claimedWidth, claimedHeight, mostTexels);
    }
    cannotRead(name, libraryReason());
  }
  checkSize(image.width, image.height, mostTexels, name);
  // Read with the file's own channels, made RGB by rgbTexels.
  if (stbi_is_hdr_from_memory(data, length)) {
    if (hdrDataEndsInsideARun(bytes, image.width, image.height)) cannotRead(name, "its data ends early");
    const std::unique_ptr<float, StbFree> texels(
        stbi_loadf_from_memory(data, length, &image.width, &image.height, &channels, 0));
    if (!texels) cannotRead(name, libraryReason());
    image.texels = rgbTexels(texels.get(), image.width, image.height, channels, floatsDecoded(space), name);
  } else if (stbi_is_16_bit_from_memory(data, length)) {
    const std::unique_ptr<stbi_us, StbFree> texels(
        stbi_load_16_from_memory(data, length, &image.width, &image.height, &channels, 0));
    if (!texels) cannotRead(name, libraryReason());
    image.texels = rgbTexels(texels.get(), image.width, image.height, channels, integersDecoded(space), name);
  } else {
    const std::unique_ptr<stbi_uc, StbFree> texels(
        stbi_load_from_memory(data, length, &image.width, &image.height, &channels, 0));
    if (!texels) cannotRead(name, libraryReason());
    image.texels = rgbTexels(texels.get(), image.width, image.height, channels, integersDecoded(space), name);
  }
  return image;
}

// Portable FloatMap: "PF" (colour) or "Pf" (grey), the size, a scale whose sign gives the byte order,
// then 32-bit floats, rows from the bottom up.
bool isPfm(const std::string& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f');
}

struct PfmHeader {
  int channels;
  long long width, height;
  bool littleEndian;
  std::size_t dataStart;
};

std::optional<PfmHeader> pfmHeader(const std::string& bytes) {
  const std::string header = bytes.substr(0, 256);
  char kind = 0;
  long long width = 0, height = 0;
  double scale = 0.0;
  int headerLength = 0;
  if (std::sscanf(header.c_str(), "P%c %lld %lld %lf%n", &kind, &width, &height, &scale, &headerLength) != 4 ||
      (kind != 'F' && kind != 'f') || headerLength >= static_cast<int>(header.size()) ||
      !std::isspace(static_cast<unsigned char>(header[headerLength])) || !(scale != 0.0)) {
    return std::nullopt;
  }
  return PfmHeader{kind == 'F' ? 3 : 1, width, height, scale < 0.0, static_cast<std::size_t>(headerLength) + 1};
}

DecodedImage decodePfm(const std::string& bytes, const std::string& name, long long mostTexels, Decode decode) {
  const std::optional<PfmHeader> header = pfmHeader(bytes);
  if (!header) cannotRead(name, "not a PFM header");
  const long long width = header->width, height = header->height;
  checkSize(width, height, mostTexels, name);
  const int channels = header->channels;
  const std::size_t start = header->dataStart;
  const std::size_t floats = static_cast<std::size_t>(width * height) * channels;
  if (bytes.size() - start < floats * 4) cannotRead(name, "its data ends early");
  const bool littleEndian = header->littleEndian;
  std::vector<float> values(floats);
  for (std::size_t i = 0; i < floats; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + start + 4 * i);
    const std::uint32_t bits =
        littleEndian ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0])
                     : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
    std::memcpy(&values[i], &bits, sizeof(float));
  }
  // The file's rows run from the bottom up.
  const std::size_t rowValues = static_cast<std::size_t>(width) * channels;
  for (long long row = 0; row < height / 2; ++row) {
    std::swap_ranges(values.begin() + row * rowValues, values.begin() + (row + 1) * rowValues,
                     values.begin() + (height - 1 - row) * rowValues);
  }
  DecodedImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.texels = rgbTexels(values.data(), image.width, image.height, channels, decode, name);
  return image;
}

// OpenEXR reads through a stream; this one reads the file's bytes already in memory.
class MemoryInputStream : public Imf::IStream {
 public:
  explicit MemoryInputStream(const std::string& bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char data[], int count) override {
    if (count < 0 || position_ + static_cast<std::uint64_t>(count) > bytes_.size()) {
      throw std::runtime_error("its data ends early");
    }
    std::memcpy(data, bytes_.data() + position_, count);
    position_ += count;
    return position_ < bytes_.size();
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t position) override { position_ = position; }

 private:
  const std::string& bytes_;
  std::uint64_t position_ = 0;
};

bool isExr(const std::string& bytes) { return bytes.size() >= 4 && Imf::isImfMagic(bytes.data()); }

// The size of the data window an OpenEXR header gives, read without the library setting up anything
// for the pixels. Throws what the library throws for a header it cannot read.
ImageSize exrHeaderSize(const std::string& bytes) {
  // The header's attributes follow the magic number and the version word (little-endian).
  if (bytes.size() < 8) throw std::runtime_error("its data ends early");
  MemoryInputStream headerStream(bytes);
  headerStream.seekg(8);
  int version = static_cast<int>(static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                                 static_cast<unsigned char>(bytes[6]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[7])) << 24);
  Imf::Header header;
  header.readFrom(headerStream, version);
  const Imath::Box2i window = header.dataWindow();
  return ImageSize{static_cast<long long>(window.max.x) - window.min.x + 1,
                   static_cast<long long>(window.max.y) - window.min.y + 1};
}

DecodedImage decodeExr(const std::string& bytes, const std::string& name, long long mostTexels, Decode decode) {
  try {
    // The header alone first: its size is checked before the library sets up anything for the pixels.
    const ImageSize size = exrHeaderSize(bytes);
    checkSize(size.width, size.height, mostTexels, name);

    MemoryInputStream stream(bytes);
    Imf::InputFile file(stream);
    const Imath::Box2i data = file.header().dataWindow();
    DecodedImage image;
    image.width = data.max.x - data.min.x + 1;
    image.height = data.max.y - data.min.y + 1;
    std::vector<float> values(static_cast<std::size_t>(image.width) * image.height * 3, 0.0f);
    const std::size_t pixelStride = 3 * sizeof(float);
    const std::size_t rowStride = pixelStride * image.width;
    // The slices address the data window's own origin, which need not be (0, 0).
    char* origin = reinterpret_cast<char*>(values.data()) - data.min.x * static_cast<std::ptrdiff_t>(pixelStride) -
                   data.min.y * static_cast<std::ptrdiff_t>(rowStride);
    const Imf::ChannelList& channels = file.header().channels();
    const bool grey = channels.findChannel("R") == nullptr && channels.findChannel("Y") != nullptr;
    const char* names[] = {grey ? "Y" : "R", grey ? "Y" : "G", grey ? "Y" : "B"};
    Imf::FrameBuffer frame;
    for (int channel = 0; channel < 3; ++channel) {
      frame.insert(names[channel],
                   Imf::Slice(Imf::FLOAT, origin + channel * sizeof(float), pixelStride, rowStride, 1, 1, 0.0));
    }
    file.setFrameBuffer(frame);
    file.readPixels(data.min.y, data.max.y);
    image.texels = rgbTexels(values.data(), image.width, image.height, 3, decode, name);
    return image;
  } catch (const std::exception& error) {
    const std::string what = error.what();
    if (what.rfind(shownFile(name) + ":", 0) == 0) throw;  // already says which file and why
    cannotRead(name, what);
  }
}

}  // namespace

std::optional<ImageSize> imageSizeInHeader(const std::string& bytes) {
  if (isJpeg(bytes)) {
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (!decoder || tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                                        &colourSpace) != 0) {
      return std::nullopt;
    }
    return ImageSize{width, height};
  }
  if (isExr(bytes)) {
    try {
      return exrHeaderSize(bytes);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (isPfm(bytes)) {
    const std::optional<PfmHeader> header = pfmHeader(bytes);
    return header ? std::optional<ImageSize>(ImageSize{header->width, header->height}) : std::nullopt;
  }
  int width = 0, height = 0, channels = 0;
  if (bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
      stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                            &height, &channels) != 0) {
    return ImageSize{width, height};
  }
  ImageSize claimed;
  if (pngHeaderSize(bytes, claimed.width, claimed.height)) return claimed;
  return std::nullopt;
}

DecodedImage decodeImageFile(const std::string& bytes, const std::string& name, long long mostTexels,
                             ImageColourSpace colourSpace) {
  DecodedImage image;
  if (isJpeg(bytes)) {
    image = decodeJpeg(bytes, name, mostTexels, integersDecoded(colourSpace));
  } else if (isExr(bytes)) {
    image = decodeExr(bytes, name, mostTexels, floatsDecoded(colourSpace));
  } else if (isPfm(bytes)) {
    image = decodePfm(bytes, name, mostTexels, floatsDecoded(colourSpace));
  } else {
    image = decodeWithStb(bytes, name, mostTexels, colourSpace);
  }
  for (Vec3& texel : image.texels) {
    // A file may hold infinities or NaN; the renderer never passes them on.
    if (!isFinite(texel)) texel = Vec3{};
  }
  return image;
}

DecodedImage readImageFile(const std::string& path, ImageColourSpace colourSpace) {
  const InputFile file = readInputFile(path, kLargestImageFile);
  switch (file.problem) {
    case InputFileProblem::kNone:
      break;
    case InputFileProblem::kNotRegular:
      cannotRead(path, "not a regular file");
    case InputFileProblem::kTooLarge:
      throw std::runtime_error(shownFile(path) + ": an image file has at most 1 GiB, this one has " +
                               std::to_string(file.size) + " bytes");
    case InputFileProblem::kMissing:
      cannotRead(path, "no such file");
    case InputFileProblem::kUnreadable:
      cannotRead(path, "cannot open it");
  }
  return decodeImageFile(file.bytes, path, kMostImageTexels, colourSpace);
}
