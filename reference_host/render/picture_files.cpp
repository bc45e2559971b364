#include "reference_host/render/picture_files.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "reference_host/render/colour_space.h"
#include "reference_host/scene/message_text.h"

namespace {

namespace fs = std::filesystem;

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw PictureFileError(shownText(path, kShownPathBytes) + ": cannot write the picture: " + why);
}

std::string systemError() { return std::strerror(errno); }

void appendBytes(void* context, void* data, int size) {
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(context);
  const auto* from = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
}

void appendWord(std::vector<std::uint8_t>& bytes, std::uint32_t word) {  // big-endian, as PNG has it
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
}

// The sRGB chunk, saying the samples carry the sRGB curve (rendering intent 0, perceptual). PNG puts it
// before the image data; right after the header chunk is the customary place.
std::vector<std::uint8_t> srgbChunk() {
  std::vector<std::uint8_t> chunk;
  appendWord(chunk, 1);
  const std::uint8_t typeAndData[] = {'s', 'R', 'G', 'B', 0};
  chunk.insert(chunk.end(), typeAndData, typeAndData + sizeof typeAndData);
  appendWord(chunk, static_cast<std::uint32_t>(crc32(0, typeAndData, sizeof typeAndData)));
  return chunk;
}

// OpenEXR writes through a stream; this one keeps the bytes in memory.
class MemoryStream : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("memory") {}
  void write(const char data[], int count) override {
    if (position_ + count > bytes.size()) bytes.resize(position_ + count);
    std::memcpy(bytes.data() + position_, data, count);
    position_ += count;
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t position) override { position_ = position; }

  std::vector<std::uint8_t> bytes;

 private:
  std::uint64_t position_ = 0;
};

// A value beyond the range of floats is written as the largest float of its sign, not as an
// infinity, and one that is not a number as 0: the picture holds a very bright pixel, not one that
// poisons whatever reads it. (Shading shows samples that are not finite black; a pixel's samples
// may still add up past the range of doubles.)
float floatChannel(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  return std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, -kLargest, kLargest));
}

std::vector<float> floatChannels(const Picture& picture) {
  std::vector<float> values;
  values.reserve(picture.pixels.size() * 3);
  for (const Vec3& pixel : picture.pixels) {
    values.push_back(floatChannel(pixel.x));
    values.push_back(floatChannel(pixel.y));
    values.push_back(floatChannel(pixel.z));
  }
  return values;
}

// The temporary file being written, for removeUnfinishedPicture: its name is complete before the
// flag says so.
char gUnfinished[4097];
volatile std::sig_atomic_t gUnfinishedNamed = 0;

void noteUnfinished(const std::string& temporary) {
  if (temporary.size() >= sizeof gUnfinished) return;
  std::memcpy(gUnfinished, temporary.c_str(), temporary.size() + 1);
  std::atomic_signal_fence(std::memory_order_release);  // the name before the flag, for a signal handler
  gUnfinishedNamed = 1;
}

// Syncs the folder that holds a renamed file, so that the new name survives a power cut. A file
// system that cannot sync folders says EINVAL: there is nothing more to do there.
int syncDirectory(const fs::path& directory) {
  const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  const int synced = fileOperations().fsync(descriptor) == 0 || errno == EINVAL ? 0 : -1;
  const int error = errno;
  close(descriptor);
  errno = error;
  return synced;
}

// The permissions a new file gets here: those of the file it replaces, or the usual ones.
mode_t modeFor(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return status.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

PictureFormat pictureFormatOf(const std::string& path) {
  if (path.empty()) throw PictureFileError("no file name given for the picture");
  const std::string extension = lowerCase(fs::path(path).extension().string());
  if (extension == ".png") return PictureFormat::kPng;
  if (extension == ".exr") return PictureFormat::kExr;
  if (extension == ".pfm") return PictureFormat::kPfm;
  fail(path, "unknown picture format \"" + shownText(extension) + "\" (the host writes .png, .exr and .pfm)");
}

void checkPictureDestination(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) fail(path, "it is a directory");
  pictureFormatOf(path);
  if (fs::exists(status) && !fs::is_regular_file(status)) fail(path, "it is not a regular file");
  const fs::path parent = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  if (!fs::is_directory(parent, error)) fail(path, "no directory " + parent.string());
  if (access(parent.c_str(), W_OK) != 0) fail(path, "not allowed to write in " + parent.string());
  if (fs::exists(status) && access(path.c_str(), W_OK) != 0) fail(path, "not allowed to replace it");
}

std::vector<std::uint8_t> encodePng(const Picture& picture) {
  std::vector<std::uint8_t> samples;
  samples.reserve(picture.pixels.size() * 3);
  for (const Vec3& pixel : picture.pixels) {
    samples.push_back(srgbByteFromLinear(pixel.x));
    samples.push_back(srgbByteFromLinear(pixel.y));
    samples.push_back(srgbByteFromLinear(pixel.z));
  }
  std::vector<std::uint8_t> bytes;
  if (stbi_write_png_to_func(appendBytes, &bytes, picture.width, picture.height, 3, samples.data(),
                             picture.width * 3) == 0) {
    throw PictureFileError("cannot encode the picture as PNG");
  }
  // The signature (8 bytes) and the header chunk (4 + 4 + 13 + 4) come first.
  constexpr std::size_t kAfterHeaderChunk = 8 + 25;
  const std::vector<std::uint8_t> chunk = srgbChunk();
  bytes.insert(bytes.begin() + kAfterHeaderChunk, chunk.begin(), chunk.end());
  return bytes;
}

std::vector<std::uint8_t> encodeExr(const Picture& picture) {
  std::vector<float> values = floatChannels(picture);
  MemoryStream stream;
  {
    Imf::Header header(picture.width, picture.height);
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::FrameBuffer frame;
    const std::size_t pixelStride = 3 * sizeof(float);
    const std::size_t rowStride = pixelStride * picture.width;
    char* base = reinterpret_cast<char*>(values.data());
    frame.insert("R", Imf::Slice(Imf::FLOAT, base, pixelStride, rowStride));
    frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), pixelStride, rowStride));
    frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), pixelStride, rowStride));
    Imf::OutputFile file(stream, header);
    file.setFrameBuffer(frame);
    file.writePixels(picture.height);
  }  // the file is complete once OpenEXR has written its offset table, on closing
  return stream.bytes;
}

std::vector<std::uint8_t> encodePfm(const Picture& picture) {
  // A negative scale says the floats are little-endian; rows run from the bottom up.
  const std::string header = "PF\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n-1.0\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  const std::vector<float> values = floatChannels(picture);
  const std::size_t rowFloats = static_cast<std::size_t>(picture.width) * 3;
  for (int row = picture.height - 1; row >= 0; --row) {
    for (std::size_t i = 0; i < rowFloats; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &values[row * rowFloats + i], sizeof bits);
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
  }
  return bytes;
}

void writePicture(const std::string& path, const Picture& picture) {
  std::vector<std::uint8_t> bytes;
  try {
    switch (pictureFormatOf(path)) {
      case PictureFormat::kPng:
        bytes = encodePng(picture);
        break;
      case PictureFormat::kExr:
        bytes = encodeExr(picture);
        break;
      case PictureFormat::kPfm:
        bytes = encodePfm(picture);
        break;
    }
  } catch (const PictureFileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    fail(path, "not enough memory to encode it");
  } catch (const std::exception& error) {
    fail(path, error.what());
  }
  writeFileAtomically(path, bytes);
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const FileOperations& files = fileOperations();
  const fs::path target(path);
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) fail(path, "cannot create a file in " + directory.string() + ": " + systemError());
  noteUnfinished(temporary);

  auto removeTemporary = [&] {
    unlink(temporary.c_str());
    gUnfinishedNamed = 0;
  };
  auto abandon = [&](const std::string& why) {
    files.close(descriptor);
    removeTemporary();
    fail(path, why);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = files.write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) abandon(systemError());
    written += static_cast<std::size_t>(count);
  }
  // A full disk may only show when the data reaches it, at the sync or the close.
  if (fchmod(descriptor, modeFor(path)) != 0 || files.fsync(descriptor) != 0) abandon(systemError());
  if (files.close(descriptor) != 0) {
    const std::string why = systemError();
    removeTemporary();
    fail(path, why);
  }
  if (files.rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = systemError();
    removeTemporary();
    fail(path, why);
  }
  gUnfinishedNamed = 0;
  if (syncDirectory(directory) != 0) {
    fail(path, "it is in place, but its folder " + directory.string() + " could not be synced: " + systemError());
  }
}

void removeUnfinishedPicture() noexcept {
  if (gUnfinishedNamed == 0) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  unlink(gUnfinished);
}

FileOperations& fileOperations() {
  static FileOperations operations{::write, ::fsync, ::close, ::rename};
  return operations;
}
