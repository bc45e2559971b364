// PNG files, read with libpng row by row. libpng checks every critical chunk's CRC and the data's
// Adler-32, and reads a chunk's data in pieces rather than allocating its claimed length first; but
// once it has the rows the header gives, it inflates whatever image data follows before it warns that
// there was too much: a file of 64 MiB may inflate to 64 GiB and take minutes. So the image data is
// inflated once beforehand, stopping as soon as it passes the bytes the header's rows need, and a file
// whose data goes past them is refused. Ancillary chunks with a bad CRC are skipped, as libpng does by default: files
// in the wild carry them, and the host reads none. Grey, palette and low-bit-depth files are expanded, alpha is
// dropped, 16-bit samples keep all their bits; a gamma chunk is not applied (8-bit and 16-bit samples
// are sRGB-encoded unless the scene says otherwise).
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "reference_host/render/image_formats.h"

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

bool isPng(const std::string& bytes) { return bytes.compare(0, kSignature.size(), kSignature) == 0; }

std::uint32_t bigEndianWord(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The header chunk comes first: its length (13), its type, the width, the height and five bytes more.
ImageSize pngSize(const std::string& bytes, const std::string& name) {
  if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) cannotReadImage(name, "no PNG header chunk");
  return ImageSize{bigEndianWord(bytes, 16), bigEndianWord(bytes, 20)};
}

// The bytes of filtered rows the header's image needs: each row a filter byte and its samples, for
// the whole image or, interlaced, for each of the seven passes that holds any texels.
std::uint64_t imageDataBytes(const std::string& bytes) {
  const std::uint64_t width = bigEndianWord(bytes, 16), height = bigEndianWord(bytes, 20);
  const unsigned depth = static_cast<unsigned char>(bytes[24]), colourType = static_cast<unsigned char>(bytes[25]);
  const unsigned samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  auto rows = [&](std::uint64_t columns, std::uint64_t count) {
    return columns == 0 || count == 0 ? 0 : count * (1 + (columns * samples * depth + 7) / 8);
  };
  if (bytes[28] == 0) return rows(width, height);
  // Adam7: each pass's first column and row, and the steps between them.
  const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  std::uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const auto along = [](std::uint64_t size, int first, int stride) {
      return size > static_cast<std::uint64_t>(first) ? (size - first + stride - 1) / stride : 0;
    };
    total += rows(along(width, start[pass][0], step[pass][0]), along(height, start[pass][1], step[pass][1]));
  }
  return total;
}

// The chunks up to the end chunk, each as its frame (length, type, CRC) and data: a chunk that runs
// past the end of the file is refused here, with a plainer message than libpng's.
template <typename Visit>
void forEachChunk(const std::string& bytes, const std::string& name, Visit visit) {
  constexpr std::size_t kFrame = 12;
  for (std::size_t at = kSignature.size(); at < bytes.size();) {
    if (bytes.size() - at < kFrame) cannotReadImage(name, "a chunk runs past the end of the file");
    const std::size_t length = bigEndianWord(bytes, at);
    if (length > bytes.size() - at - kFrame) cannotReadImage(name, "a chunk runs past the end of the file");
    if (bytes.compare(at + 4, 4, "IEND") == 0) return;
    if (!visit(std::string_view(bytes).substr(at + 4, 4), std::string_view(bytes).substr(at + 8, length))) return;
    at += kFrame + length;
  }
}

// Inflates the image data chunks in turn, keeping nothing, and refuses the file when they hold more
// than `most` bytes. What else can be wrong with them (a bad checksum, too little data) is left to
// libpng.
void checkImageDataSize(const std::string& bytes, const std::string& name, std::uint64_t most) {
  forEachChunk(bytes, name, [](std::string_view, std::string_view) { return true; });
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) cannotReadImage(name, "no inflater");
  unsigned char scratch[1 << 16];
  std::uint64_t inflated = 0;
  int status = Z_OK;
  forEachChunk(bytes, name, [&](std::string_view type, std::string_view data) {
    if (type != "IDAT") return true;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    while (status == Z_OK && stream.avail_in > 0 && inflated <= most) {
      stream.next_out = scratch;
      stream.avail_out = sizeof scratch;
      status = inflate(&stream, Z_NO_FLUSH);
      inflated += sizeof scratch - stream.avail_out;
      if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible until more input
    }
    return status == Z_OK && inflated <= most;
  });
  inflateEnd(&stream);
  if (inflated > most) cannotReadImage(name, "its image data inflates past the size its header gives");
}

// What libpng's callbacks share. Plain data only: libpng leaves a failed read by longjmp, which must
// not pass over anything with a destructor, so every function that calls libpng below holds plain
// values alone.
struct PngRead {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char reason[160];
  png_structp png;
  png_infop info;
  // After the header: the rows as the transforms below deliver them.
  png_uint_32 rowBytes;
  int channels;  // 1 (grey) or 3 (RGB)
  int bitDepth;  // 8 or 16
  int passes;    // 1, or 7 for an interlaced file
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (count > read->size - read->at) png_error(png, "its data ends early");
  std::memcpy(out, read->data + read->at, count);
  read->at += count;
}

void onError(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->reason, sizeof read->reason, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the header and chooses the transforms; false, with the reason, when libpng refuses.
bool startPngRead(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_read_fn(read.png, &read, readFromMemory);
  png_read_info(read.png, read.info);
  const png_byte colourType = png_get_color_type(read.png, read.info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(read.png);
  if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(read.png, read.info) < 8) {
    png_set_expand_gray_1_2_4_to_8(read.png);
  }
  png_set_strip_alpha(read.png);  // an alpha channel, or the one a palette's transparency would add
  read.passes = png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  read.rowBytes = static_cast<png_uint_32>(png_get_rowbytes(read.png, read.info));
  read.channels = png_get_channels(read.png, read.info);
  read.bitDepth = png_get_bit_depth(read.png, read.info);
  return true;
}

// Reads `count` rows into `rows` (rowBytes apart) in `passes` passes over them, then, after the last
// row, the end of the file: what follows the image data up to the end chunk. False, with the reason,
// when libpng refuses.
bool readPngRows(PngRead& read, unsigned char* rows, int count, int passes, bool last) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (int row = 0; row < count; ++row)
      png_read_row(read.png, rows + static_cast<std::size_t>(row) * read.rowBytes, nullptr);
  }
  if (last) png_read_end(read.png, nullptr);
  return true;
}

// Destroys libpng's structures however the read ends.
class PngReadStructures {
 public:
  explicit PngReadStructures(PngRead& read) : read_(read) {
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, onError, onWarning);
    read.info = read.png != nullptr ? png_create_info_struct(read.png) : nullptr;
  }
  ~PngReadStructures() { png_destroy_read_struct(&read_.png, &read_.info, nullptr); }
  PngReadStructures(const PngReadStructures&) = delete;
  PngReadStructures& operator=(const PngReadStructures&) = delete;

 private:
  PngRead& read_;
};

// One row of samples, grey or RGB, 8 or 16 bits (big-endian), as linear texels.
void rowTexels(const unsigned char* row, int width, const PngRead& read, SampleDecode decode, Vec3* texels) {
  const int bytes = read.bitDepth / 8;
  auto sample = [&](int index) {
    const unsigned char* at = row + static_cast<std::size_t>(index) * bytes;
    return bytes == 2 ? decode(static_cast<std::uint16_t>(at[0] << 8 | at[1])) : decode(at[0]);
  };
  for (int x = 0; x < width; ++x) {
    if (read.channels == 1) {
      const double grey = sample(x);
      texels[x] = Vec3{grey, grey, grey};
    } else {
      texels[x] = Vec3{sample(3 * x), sample(3 * x + 1), sample(3 * x + 2)};
    }
  }
}

DecodedImage decodePng(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode integers,
                       SampleDecode) {
  checkImageDataSize(bytes, name, imageDataBytes(bytes));
  PngRead read{};
  read.data = reinterpret_cast<const unsigned char*>(bytes.data());
  read.size = bytes.size();
  const PngReadStructures structures(read);
  if (read.info == nullptr) cannotReadImage(name, "no PNG decoder");
  if (!startPngRead(read)) cannotReadImage(name, read.reason);
  DecodedImage image = blankImage(size);
  if ((read.channels != 1 && read.channels != 3) || (read.bitDepth != 8 && read.bitDepth != 16) ||
      read.rowBytes != static_cast<std::size_t>(image.width) * read.channels * (read.bitDepth / 8)) {
    cannotReadImage(name, "an unexpected row layout");
  }
  // An interlaced file gives its rows in seven passes over the whole image; any other, one at a time.
  const bool interlaced = read.passes > 1;
  std::vector<unsigned char> rows(static_cast<std::size_t>(read.rowBytes) * (interlaced ? image.height : 1));
  if (interlaced) {
    if (!readPngRows(read, rows.data(), image.height, read.passes, true)) cannotReadImage(name, read.reason);
  }
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = rows.data();
    if (interlaced) {
      row += static_cast<std::size_t>(y) * read.rowBytes;
    } else if (!readPngRows(read, rows.data(), 1, 1, y + 1 == image.height)) {
      cannotReadImage(name, read.reason);
    }
    rowTexels(row, image.width, read, integers, &image.texels[static_cast<std::size_t>(y) * image.width]);
  }
  return image;
}

}  // namespace

const ImageFormat kPngFormat{"PNG", isPng, pngSize, decodePng};
