// JPEG files, read with libjpeg-turbo's libjpeg interface one row at a time. Guards:
// - a progressive file may hold any number of scans, each of which costs a pass over the image's
//   blocks however few bytes it takes: a file of 1 MB could keep the decoder busy for minutes, so
//   files of more than kMostJpegScans scans are refused (encoders write about ten);
// - damaged data is refused, not filled in: the decoder's warnings that it met the end of the file
//   early, a bad Huffman or arithmetic code, a premature end of a data segment, a marker out of place
//   or an inconsistent progression (each of which it would cover with grey or guessed coefficients);
// - warnings about what does not change the decoded texels are let pass, as files in the wild need:
//   stray bytes before a marker, an unknown JFIF or Adobe version, a bad ICC profile marker.
// jpeglib.h needs <cstdio> before it, and jerror.h needs jpeglib.h.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>

#include "reference_host/render/image_formats.h"

namespace {

// The most scans a progressive file may hold. A full successive-approximation script over three
// components, as cjpeg or jpegtran -progressive write it, has ten.
constexpr int kMostJpegScans = 64;

bool isJpeg(const std::string& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// The decoder and what its callbacks share. libjpeg leaves a failed read by longjmp, which must not
// pass over anything with a destructor, so every function that calls libjpeg below holds plain values
// alone.
struct JpegRead {
  jpeg_decompress_struct decoder;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf failed;
  bool created;
  char reason[JMSG_LENGTH_MAX + 32];
};

JpegRead& readOf(j_common_ptr decoder) { return *static_cast<JpegRead*>(decoder->client_data); }

[[noreturn]] void fail(j_common_ptr decoder) {
  JpegRead& read = readOf(decoder);
  if (decoder->err->msg_code == JWRN_JPEG_EOF) {
    std::snprintf(read.reason, sizeof read.reason, "its data ends early");
  } else {
    (*decoder->err->format_message)(decoder, read.reason);
  }
  std::longjmp(read.failed, 1);
}

// Warnings come with level −1; the ones that mean guessed texels end the read.
void onMessage(j_common_ptr decoder, int level) {
  if (level >= 0) return;
  switch (decoder->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      fail(decoder);
    default:
      return;
  }
}

void onProgress(j_common_ptr decoder) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(decoder);
  if (decompress->input_scan_number <= kMostJpegScans) return;
  JpegRead& read = readOf(decoder);
  std::snprintf(read.reason, sizeof read.reason, "more than %d scans", kMostJpegScans);
  std::longjmp(read.failed, 1);
}

// Sets up the decoder on the bytes and reads the header; false, with the reason, when it refuses.
bool readJpegHeader(JpegRead& read, const std::string& bytes) {
  read.decoder.err = jpeg_std_error(&read.errors);
  read.errors.error_exit = fail;
  read.errors.emit_message = onMessage;
  read.decoder.client_data = &read;  // kept by the creation, which clears the rest
  if (setjmp(read.failed)) return false;
  jpeg_create_decompress(&read.decoder);
  read.created = true;
  read.progress.progress_monitor = onProgress;
  read.decoder.progress = &read.progress;
  jpeg_mem_src(&read.decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&read.decoder, TRUE);
  return true;
}

// Starts decompressing to grey or RGB samples; this reads every scan of a progressive file.
bool startJpegDecompress(JpegRead& read) {
  if (setjmp(read.failed)) return false;
  read.decoder.out_color_space = read.decoder.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&read.decoder);
  return true;
}

bool readJpegRow(JpegRead& read, unsigned char* row) {
  if (setjmp(read.failed)) return false;
  JSAMPROW rows[] = {row};
  return jpeg_read_scanlines(&read.decoder, rows, 1) == 1;
}

bool finishJpegDecompress(JpegRead& read) {
  if (setjmp(read.failed)) return false;
  jpeg_finish_decompress(&read.decoder);
  return true;
}

class JpegReadStructures {
 public:
  explicit JpegReadStructures(JpegRead& read) : read_(read) {}
  ~JpegReadStructures() {
    if (read_.created) jpeg_destroy_decompress(&read_.decoder);
  }
  JpegReadStructures(const JpegReadStructures&) = delete;
  JpegReadStructures& operator=(const JpegReadStructures&) = delete;

 private:
  JpegRead& read_;
};

ImageSize jpegSize(const std::string& bytes, const std::string& name) {
  JpegRead read{};
  const JpegReadStructures structures(read);
  if (!readJpegHeader(read, bytes)) cannotReadImage(name, read.reason);
  return ImageSize{read.decoder.image_width, read.decoder.image_height};
}

DecodedImage decodeJpeg(const std::string& bytes, const std::string& name, ImageSize size, SampleDecode integers,
                        SampleDecode) {
  JpegRead read{};
  const JpegReadStructures structures(read);
  if (!readJpegHeader(read, bytes) || !startJpegDecompress(read)) cannotReadImage(name, read.reason);
  DecodedImage image = blankImage(size);
  const int components = read.decoder.output_components;
  if (static_cast<long long>(read.decoder.output_width) != size.width ||
      static_cast<long long>(read.decoder.output_height) != size.height || (components != 1 && components != 3)) {
    cannotReadImage(name, "an unexpected row layout");
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * components);
  for (int y = 0; y < image.height; ++y) {
    if (!readJpegRow(read, row.data())) cannotReadImage(name, read.reason);
    Vec3* texels = &image.texels[static_cast<std::size_t>(y) * image.width];
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* sample = &row[static_cast<std::size_t>(x) * components];
      texels[x] = components == 1 ? Vec3{integers(sample[0]), integers(sample[0]), integers(sample[0])}
                                  : Vec3{integers(sample[0]), integers(sample[1]), integers(sample[2])};
    }
  }
  if (!finishJpegDecompress(read)) cannotReadImage(name, read.reason);
  return image;
}

}  // namespace

const ImageFormat kJpegFormat{"JPEG", isJpeg, jpegSize, decodeJpeg};
