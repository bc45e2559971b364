// OpenEXR files, read with the OpenEXR library from memory, a band of rows at a time. Guards:
// - the library allocates an attribute's claimed size before reading it, so a header of a few dozen
//   bytes could claim gigabytes: the header's attributes are walked first, and one that runs past the
//   end of the file is refused. The library reads some types by their contents rather than by the
//   size given (a channel list to its empty name, a number or a box by its type), so an attribute
//   whose contents take other bytes than its size says is refused too: the walk and the library
//   then meet the same attributes;
// - the library allocates the table of chunk offsets for every chunk the header's size implies before
//   reading it: a file too short to hold that table is refused.
// Grey files (a "Y" channel and no "R") are spread over red, green and blue; channels the file lacks
// read as 0.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "reference_host/render/image_formats.h"
#include "reference_host/scene/message_text.h"

namespace {

bool isExr(const std::string& bytes) { return bytes.size() >= 4 && Imf::isImfMagic(bytes.data()); }

// OpenEXR reads through a stream; this one reads the file's bytes already in memory.
class MemoryInputStream : public Imf::IStream {
 public:
  explicit MemoryInputStream(const std::string& bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char data[], int count) override {
    // A table of chunks may send the library to any position: the sum could wrap round.
    if (count < 0 || position_ > bytes_.size() || static_cast<std::uint64_t>(count) > bytes_.size() - position_) {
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

// The bytes an attribute of a fixed-size type holds, as the library reads it whatever size is given;
// 0 for a type the library reads by the size given or by its contents.
std::size_t fixedValueBytes(std::string_view type) {
  static constexpr std::pair<std::string_view, std::size_t> kFixed[] = {
      {"box2f", 16},
      {"box2i", 16},
      {"chromaticities", 32},
      {"compression", 1},
      {"deepImageState", 1},
      {"double", 8},
      {"envmap", 1},
      {"float", 4},
      {"int", 4},
      {"keycode", 28},
      {"lineOrder", 1},
      {"m33d", 72},
      {"m33f", 36},
      {"m44d", 128},
      {"m44f", 64},
      {"rational", 8},
      {"tiledesc", 9},
      {"timecode", 8},
      {"v2d", 16},
      {"v2f", 8},
      {"v2i", 8},
      {"v3d", 24},
      {"v3f", 12},
      {"v3i", 12},
  };
  for (const auto& [name, bytes] : kFixed) {
    if (name == type) return bytes;
  }
  return 0;
}

std::uint32_t littleEndianWord(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Whether the library, reading an attribute of `type` whose value is `value`, takes exactly its bytes.
bool valueTakesItsSize(std::string_view type, std::string_view value) {
  if (const std::size_t fixed = fixedValueBytes(type)) return value.size() == fixed;
  if (type == "chlist") {  // channels, each a name, a NUL and 16 bytes, up to an empty name
    std::size_t at = 0;
    for (;;) {
      const std::size_t nameEnd = value.find('\0', at);
      if (nameEnd == std::string_view::npos) return false;
      if (nameEnd == at) return at + 1 == value.size();
      if (value.size() - nameEnd - 1 < 16) return false;
      at = nameEnd + 1 + 16;
    }
  }
  if (type == "stringvector") {  // texts, each its length and its bytes, up to the size given
    for (std::size_t at = 0; at < value.size();) {
      if (value.size() - at < 4) return false;
      const std::uint32_t length = littleEndianWord(value, at);
      if (length > value.size() - at - 4) return false;  // also a negative length, read as large
      at += 4 + length;
    }
    return true;
  }
  if (type == "preview") {  // its width and height, then 4 bytes a pixel
    if (value.size() < 8) return false;
    const std::uint64_t width = littleEndianWord(value, 0), height = littleEndianWord(value, 4);
    const std::uint64_t pixelBytes = value.size() - 8;
    return pixelBytes % 4 == 0 &&
           (width == 0 ? pixelBytes == 0 : pixelBytes / 4 % width == 0 && pixelBytes / 4 / width == height);
  }
  if (type == "floatvector") return value.size() % 4 == 0;
  if (type == "idmanifest") return value.size() >= 8;  // its uncompressed size, then the data
  return true;                                         // a text, or a type the library keeps as the bytes given
}

// The end of the header (or, in a file of several parts, of the headers): each attribute is a name and
// a type, each ending at a NUL, a size and that many bytes; a header ends at an empty name, the list
// of a multi-part file's headers at an empty header.
std::size_t endOfHeaders(const std::string& bytes, const std::string& name) {
  const bool multiPart = (littleEndianWord(bytes, 4) & Imf::MULTI_PART_FILE_FLAG) != 0;
  std::size_t at = 8;
  for (;;) {
    for (;;) {
      if (at >= bytes.size()) cannotReadImage(name, "its header ends early");
      if (bytes[at] == '\0') break;
      const std::size_t nameStart = at;
      const std::size_t nameEnd = bytes.find('\0', at);
      const std::size_t typeEnd = nameEnd == std::string::npos ? nameEnd : bytes.find('\0', nameEnd + 1);
      if (typeEnd == std::string::npos || bytes.size() - typeEnd - 1 < 4)
        cannotReadImage(name, "its header ends early");
      const std::uint32_t size = littleEndianWord(bytes, typeEnd + 1);
      at = typeEnd + 5;
      const auto attribute = [&] {
        return "the attribute \"" + shownText(bytes.substr(nameStart, nameEnd - nameStart)) + "\"";
      };
      if (size > bytes.size() - at) cannotReadImage(name, attribute() + " runs past the end of the file");
      const std::string_view type(bytes.data() + nameEnd + 1, typeEnd - nameEnd - 1);
      if (!valueTakesItsSize(type, std::string_view(bytes.data() + at, size))) {
        cannotReadImage(name, attribute() + " holds other bytes than its size says");
      }
      at += size;
    }
    ++at;  // the header's closing NUL
    if (!multiPart || (at < bytes.size() && bytes[at] == '\0')) return at + (multiPart ? 1 : 0);
  }
}

// How many scan lines one chunk of a scan-line file holds, by its compression.
int linesPerChunk(Imf::Compression compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// The fewest chunks a file of this header holds: its scan-line chunks, or its tiles at full size.
long long fewestChunks(const Imf::Header& header, const ImageSize& size) {
  if (header.hasTileDescription()) {
    const Imf::TileDescription& tiles = header.tileDescription();
    if (tiles.xSize < 1 || tiles.ySize < 1) return 0;  // the library refuses such a header
    return ((size.width + tiles.xSize - 1) / tiles.xSize) * ((size.height + tiles.ySize - 1) / tiles.ySize);
  }
  const int lines = linesPerChunk(header.compression());
  return (size.height + lines - 1) / lines;
}

ImageSize sizeOf(const Imath::Box2i& window) {
  return ImageSize{static_cast<long long>(window.max.x) - window.min.x + 1,
                   static_cast<long long>(window.max.y) - window.min.y + 1};
}

// The size of the first header's data window, the header read by the library once its attributes
// are known to lie in the file, and the file long enough for the chunks that size needs.
ImageSize exrSize(const std::string& bytes, const std::string& name) {
  if (bytes.size() < 8) cannotReadImage(name, "its header ends early");
  const std::size_t headersEnd = endOfHeaders(bytes, name);
  Imf::Header header;
  try {
    MemoryInputStream stream(bytes);
    stream.seekg(8);
    int version = static_cast<int>(littleEndianWord(bytes, 4));
    header.readFrom(stream, version);
  } catch (const std::exception& error) {
    cannotReadImage(name, error.what());
  }
  const ImageSize size = sizeOf(header.dataWindow());
  if (size.width >= 1 && size.height >= 1 &&
      fewestChunks(header, size) > static_cast<long long>((bytes.size() - headersEnd) / 8)) {
    cannotReadImage(name, "too short for the chunks its header gives");
  }
  return size;
}

// Rows are read in bands of this many (a multiple of every compression's chunk height), so that the
// floats between the library and the texels take little room.
constexpr int kBandRows = 256;

DecodedImage decodeExr(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode,
                       SampleDecode floats) {
  DecodedImage image = blankImage(size);
  try {
    MemoryInputStream stream(bytes);
    Imf::InputFile file(stream);
    const Imath::Box2i window = file.header().dataWindow();
    const ImageSize read = sizeOf(window);
    if (read.width != size.width || read.height != size.height) cannotReadImage(name, "an unexpected size");
    const Imf::ChannelList& channels = file.header().channels();
    const bool grey = channels.findChannel("R") == nullptr && channels.findChannel("Y") != nullptr;
    const char* names[] = {grey ? "Y" : "R", grey ? "Y" : "G", grey ? "Y" : "B"};
    // A tiled file's bands hold whole rows of tiles, each read once.
    const int tileRows =
        file.header().hasTileDescription() ? static_cast<int>(file.header().tileDescription().ySize) : 1;
    const int band = tileRows >= kBandRows ? tileRows : kBandRows / tileRows * tileRows;
    const std::size_t pixelStride = 3 * sizeof(float);
    const std::size_t rowStride = pixelStride * image.width;
    std::vector<float> values(static_cast<std::size_t>(image.width) * 3 * std::min(band, image.height));
    for (int first = window.min.y; first <= window.max.y; first += band) {
      const int last = static_cast<int>(std::min<long long>(window.max.y, static_cast<long long>(first) + band - 1));
      std::fill(values.begin(), values.end(), 0.0f);
      // The slices address the data window's own origin, which need not be (0, 0) and may lie far outside
      // the band: worked out as an address, since a pointer may not be moved outside its array.
      char* origin = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(values.data()) -
                                             static_cast<std::uintptr_t>(window.min.x) * pixelStride -
                                             static_cast<std::uintptr_t>(first) * rowStride);
      Imf::FrameBuffer frame;
      for (int channel = 0; channel < 3; ++channel) {
        frame.insert(names[channel],
                     Imf::Slice(Imf::FLOAT, origin + channel * sizeof(float), pixelStride, rowStride, 1, 1, 0.0));
      }
      file.setFrameBuffer(frame);
      file.readPixels(first, last);
      Vec3* texels = &image.texels[static_cast<std::size_t>(first - window.min.y) * image.width];
      for (std::size_t i = 0; i < static_cast<std::size_t>(last - first + 1) * image.width; ++i) {
        texels[i] = Vec3{floats(values[3 * i]), floats(values[3 * i + 1]), floats(values[3 * i + 2])};
      }
    }
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    if (what.rfind(shownText(name, kShownPathBytes) + ":", 0) == 0) throw;  // already says which file and why
    cannotReadImage(name, what);
  } catch (const std::exception& error) {
    cannotReadImage(name, error.what());
  }
  return image;
}

}  // namespace

const ImageFormat kExrFormat{"OpenEXR", isExr, exrSize, decodeExr};
