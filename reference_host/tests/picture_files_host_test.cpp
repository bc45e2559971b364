// Pictures and images as files: the sRGB curve both ways, each format's bytes read back, and writes
// that either complete or leave nothing behind.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "reference_host/render/colour_space.h"
#include "reference_host/render/image_file.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/tests/host_test_support.h"

namespace {

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A small picture in which every pixel differs and which reads differently upside down or mirrored.
Picture asymmetricPicture() {
  Picture picture(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) picture.at(x, y) = Vec3{0.1 * (x + 1), 0.25 * (y + 1), 0.5 + 0.125 * (x + 3 * y)};
  }
  picture.at(2, 1) = Vec3{2.5, -0.75, 1e-3};  // beyond [0, 1] either way, for the float formats
  return picture;
}

TEST(SrgbCurve, EncodesAndDecodesTheStandardValues) {
  struct Case {
    double linear;
    double encoded;
  } cases[] = {{0.0, 0.0},         {1.0, 1.0},          {0.0031308, 0.040449936},
               {0.5, 0.735356983}, {0.18, 0.461356129}, {0.001, 0.01292}};
  for (const Case& c : cases) {
    EXPECT_NEAR(srgbFromLinear(c.linear), c.encoded, 1e-9) << c.linear;
    EXPECT_NEAR(linearFromSrgb(c.encoded), c.linear, 1e-9) << c.encoded;
  }
  EXPECT_EQ(srgbByteFromLinear(0.5), 188);
  EXPECT_EQ(srgbByteFromLinear(0.18), 118);  // middle grey lands near the middle of the bytes
  EXPECT_EQ(srgbByteFromLinear(-1.0), 0);
  EXPECT_EQ(srgbByteFromLinear(7.0), 255);
  EXPECT_EQ(srgbByteFromLinear(std::nan("")), 0);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(srgbByteFromLinear(linearFromSrgbByte(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
}

TEST(PictureFiles, PngHoldsSrgbBytesAndSaysSo) {
  const Picture picture = asymmetricPicture();
  const std::vector<std::uint8_t> png = encodePng(picture);
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 3);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(width, 3);
  ASSERT_EQ(height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const Vec3& pixel = picture.at(x, y);
      const stbi_uc* bytes = decoded + 3 * (y * 3 + x);
      EXPECT_EQ(bytes[0], srgbByteFromLinear(pixel.x)) << x << "," << y;
      EXPECT_EQ(bytes[1], srgbByteFromLinear(pixel.y)) << x << "," << y;
      EXPECT_EQ(bytes[2], srgbByteFromLinear(pixel.z)) << x << "," << y;
    }
  }
  stbi_image_free(decoded);

  // The chunk right after the header: length 1, "sRGB", intent 0, and a CRC over type and data.
  ASSERT_GT(png.size(), 46u);
  const std::vector<std::uint8_t> chunk(png.begin() + 33, png.begin() + 46);
  const std::uint8_t typeAndData[] = {'s', 'R', 'G', 'B', 0};
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, typeAndData, 5));
  const std::vector<std::uint8_t> expected = {0,
                                              0,
                                              0,
                                              1,
                                              's',
                                              'R',
                                              'G',
                                              'B',
                                              0,
                                              static_cast<std::uint8_t>(crc >> 24),
                                              static_cast<std::uint8_t>(crc >> 16),
                                              static_cast<std::uint8_t>(crc >> 8),
                                              static_cast<std::uint8_t>(crc)};
  EXPECT_EQ(chunk, expected);
}

TEST(PictureFiles, ExrAndPfmKeepLinearFloatsAndTheirOrientation) {
  const Picture picture = asymmetricPicture();
  const TemporaryDirectory directory;
  for (const char* name : {"round.exr", "round.pfm", "ROUND.PFM"}) {
    const std::string path = directory.path() + "/" + name;
    writePicture(path, picture);
    const DecodedImage read = readImageFile(path, ImageColourSpace::kFromFile);
    ASSERT_EQ(read.width, 3) << name;
    ASSERT_EQ(read.height, 2) << name;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const Vec3& want = picture.at(x, y);
        const Vec3& got = read.texels[y * 3 + x];
        EXPECT_EQ(got.x, static_cast<float>(want.x)) << name << " " << x << "," << y;
        EXPECT_EQ(got.y, static_cast<float>(want.y)) << name << " " << x << "," << y;
        EXPECT_EQ(got.z, static_cast<float>(want.z)) << name << " " << x << "," << y;
      }
    }
  }
  // PFM stores its rows from the bottom up: the file's first float is the bottom left pixel's red.
  const std::vector<std::uint8_t> pfm = encodePfm(picture);
  const std::string header = "PF\n3 2\n-1.0\n";
  ASSERT_EQ(std::string(pfm.begin(), pfm.begin() + header.size()), header);
  float first = 0.0f;
  std::memcpy(&first, pfm.data() + header.size(), sizeof first);
  EXPECT_EQ(first, static_cast<float>(picture.at(0, 1).x));
}

// Doubles beyond the range of floats are written as the largest float of their sign, not as
// infinities, and a value that is not a number as 0.
TEST(PictureFiles, FloatFormatsHoldOnlyFiniteValues) {
  Picture picture(2, 1);
  picture.at(0, 0) = Vec3{1e300, -1e39, HUGE_VAL};
  picture.at(1, 0) = Vec3{std::nan(""), 3e38, 0.25};
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float expected[] = {kLargest, -kLargest, kLargest, 0.0f, 3e38f, 0.25f};

  const std::vector<std::uint8_t> pfm = encodePfm(picture);
  const std::size_t header = std::string("PF\n2 1\n-1.0\n").size();
  ASSERT_EQ(pfm.size(), header + sizeof expected);
  float written[6];
  std::memcpy(written, pfm.data() + header, sizeof written);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(written[i], expected[i]) << "PFM value " << i;

  const TemporaryDirectory directory;
  const std::string path = directory.path() + "/large.exr";
  writePicture(path, picture);
  const DecodedImage read = readImageFile(path, ImageColourSpace::kFromFile);  // would show infinities black
  ASSERT_EQ(read.texels.size(), 2u);
  for (int i = 0; i < 6; ++i) {
    const Vec3& texel = read.texels[i / 3];
    EXPECT_EQ(i % 3 == 0 ? texel.x : i % 3 == 1 ? texel.y : texel.z, expected[i]) << "EXR value " << i;
  }
}

TEST(PictureFiles, UnknownFormatsAndImpossiblePlacesAreRefusedBeforeRendering) {
  const TemporaryDirectory directory;
  std::filesystem::create_directory(directory.path() + "/folder.png");
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {"", "no file name given"},
      {directory.path() + "/picture.jpg", "unknown picture format \".jpg\""},
      {directory.path() + "/picture", "unknown picture format \"\""},
      {directory.path() + "/folder.png", "it is a directory"},
      {directory.path() + "/missing/picture.png", "no directory"},
      {"/dev/null", "unknown picture format"},
  };
  for (const Case& c : cases) {
    const std::string message = messageOf<PictureFileError>([&] { checkPictureDestination(c.path); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
  }
  EXPECT_NO_THROW(checkPictureDestination(directory.path() + "/picture.Png"));
}

// A write that fails part-way (here the file-size limit, as a full disk would) is an error, leaves
// the picture that was there untouched, and leaves no partial file behind.
TEST(PictureFiles, AFailedWriteKeepsThePreviousPictureAndLeavesNothingBehind) {
  const TemporaryDirectory directory;
  const std::string target = directory.write("out.png", "the previous picture");
  const ProgramResult result =
      runHostProgramLimitedTo(1, "-o " + target + " --width 64 --height 48 --threads 1 --no-progress");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("out.png: cannot write the picture"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Wrote"), std::string::npos) << result.output;
  const std::vector<std::uint8_t> kept = readBytes(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous picture");
  EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"out.png"});

  // Without the limit, the same command replaces it whole.
  const ProgramResult written = runHostProgram("-o " + target + " --width 64 --height 48 --threads 1 --no-progress");
  ASSERT_EQ(written.exitCode, 0) << written.output;
  int width = 0, height = 0, channels = 0;
  EXPECT_EQ(stbi_info(target.c_str(), &width, &height, &channels), 1);
  EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"out.png"});
}

// Each system call of a write replaced, for one test, by one that fails with EIO the `failing`-th time
// it is called (counting from 1), as a failing device would; restored afterwards.
class FailingFileOperation {
 public:
  enum Which { kFsync, kClose };
  FailingFileOperation(Which which, int failing) : saved_(fileOperations()) {
    calls_ = 0;
    failing_ = failing;
    if (which == kFsync) fileOperations().fsync = [](int descriptor) { return failNow() ? -1 : fsync(descriptor); };
    if (which == kClose)
      fileOperations().close = [](int descriptor) {
        const int closed = close(descriptor);  // the descriptor is gone either way, as close leaves it
        return failNow() ? -1 : closed;
      };
  }
  ~FailingFileOperation() { fileOperations() = saved_; }

 private:
  static bool failNow() {
    if (++calls_ != failing_) return false;
    errno = EIO;
    return true;
  }
  static inline int calls_ = 0;
  static inline int failing_ = 0;
  FileOperations saved_;
};

// A sync or a close that fails (where a full disk or a failing device shows) is an error with the
// system's reason; the picture that was there is kept and no temporary file is left. A folder that
// cannot be synced after the rename is an error too: the new picture is in place, but its name might
// not survive a power cut.
TEST(PictureFiles, AFailingSyncOrCloseKeepsThePreviousPicture) {
  struct Case {
    const char* what;
    FailingFileOperation::Which which;
    int failing;
    std::string message;
    bool replaced;
  } cases[] = {
      {"the file's sync", FailingFileOperation::kFsync, 1, "out.png: cannot write the picture: Input/output error",
       false},
      {"the close", FailingFileOperation::kClose, 1, "out.png: cannot write the picture: Input/output error", false},
      {"the folder's sync", FailingFileOperation::kFsync, 2,
       "out.png: cannot write the picture: it is in place, but its folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TemporaryDirectory directory;
    const std::string target = directory.write("out.png", "the previous picture");
    std::string message;
    {
      const FailingFileOperation failing(c.which, c.failing);
      message = messageOf<PictureFileError>([&] { writePicture(target, asymmetricPicture()); });
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"out.png"});
    const std::vector<std::uint8_t> kept = readBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()) == "the previous picture", !c.replaced);
  }
}

TEST(ImageFiles, AHeaderTooLargeGetsTheSizeMessageForEveryFormat) {
  const TemporaryDirectory directory;
  // PNG: signature, then an IHDR of 100000 × 100000.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0", 29);
  png += std::string(4, '\0');
  // JPEG: start of image, a baseline frame header of 60000 × 60000 with three components, and the
  // start of the scan.
  const std::string jpeg(
      "\xFF\xD8\xFF\xC0\0\x11\x08\xEA\x60\xEA\x60\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01"
      "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00",
      35);
  // PNG again, with the largest sides its header can give: their product does not fit 64 bits.
  std::string widest = png;
  widest.replace(16, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xE4", 8);
  const std::string pfm = "PF\n100000 100000\n-1.0\n";
  {
    // OpenEXR: a header of 9000 × 9000 and no pixels written.
    Imf::Header header(9000, 9000);
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file((directory.path() + "/huge.exr").c_str(), header);
  }
  for (const auto& [name, contents] :
       {std::pair<std::string, std::string>{"huge.png", png}, {"huge.jpg", jpeg}, {"huge.pfm", pfm}}) {
    const std::string path = directory.write(name, contents);
    const std::string message = messageOf([&] { readImageFile(path, ImageColourSpace::kFromFile); });
    EXPECT_NE(message.find("texels; the host reads at most 67108864"), std::string::npos) << name << ": " << message;
  }
}

}  // namespace
