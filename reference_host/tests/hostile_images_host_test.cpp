// Image files as an attacker would make them, each refused with a message that says why, and the
// images of a scene held in proportion: each distinct image decoded once, an unused one not read, all
// of them within one budget of texels.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_host/render/environment_image.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/tests/host_test_support.h"

namespace {

std::string bigEndian(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return bigEndian(static_cast<std::uint32_t>(data.size())) + typed + bigEndian(static_cast<std::uint32_t>(crc));
}

// An 8-bit grey PNG of width × height whose image data inflates to `rows` (filter bytes included).
std::string greyPng(std::uint32_t width, std::uint32_t height, const std::string& rows) {
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                      static_cast<uLong>(rows.size()), 9),
            Z_OK);
  return std::string("\x89PNG\r\n\x1a\n") +
         pngChunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\0\0\0\0", 5)) +
         pngChunk("IDAT", std::string(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize))) +
         pngChunk("IEND", "");
}

std::string decodeMessage(const std::string& bytes, const std::string& name) {
  return messageOf([&] { EnvironmentImage::decode(bytes, name, ImageColourSpace::kLinear); });
}

// PNG image data that inflates to more than the rows its header gives is refused before the decoder
// spends time on the rest: a file of 2 MB could inflate to 2 GB. Data just as long as the rows is
// read; a damaged checksum is refused.
TEST(HostileImages, PngDataIsInflatedNoFurtherThanItsHeaderNeeds) {
  const std::string rows = std::string("\0\x10\x20", 3) + std::string("\0\x30\x40", 3);  // 2 × 2, filter 0
  const EnvironmentImage image = EnvironmentImage::decode(greyPng(2, 2, rows), "ok.png", ImageColourSpace::kLinear);
  EXPECT_EQ(image.texel(1, 1).x, 0x40 / 255.0);
  EXPECT_EQ(decodeMessage(greyPng(2, 2, rows + std::string(100000, '\0')), "bomb.png"),
            "bomb.png: cannot read the image (its image data inflates past the size its header gives)");
  EXPECT_EQ(decodeMessage(greyPng(2, 2, rows.substr(0, 5)), "short.png"),
            "short.png: cannot read the image (Not enough image data)");
  std::string damaged = greyPng(2, 2, rows);
  damaged[damaged.size() - 13] ^= 1;  // the last byte of the data chunk's checksum
  EXPECT_EQ(decodeMessage(damaged, "damaged.png"), "damaged.png: cannot read the image (IDAT: CRC error)");
}

// A grey progressive JPEG of 16 × 16 whose blocks are all zero: one DC scan, then `bands` AC scans of
// one coefficient each, and when `refine`, one more scan refining the first band.
std::string progressiveJpeg(int bands, bool refine) {
  auto marker = [](int code, const std::string& payload) {
    return std::string{'\xFF', static_cast<char>(code), static_cast<char>((payload.size() + 2) >> 8),
                       static_cast<char>((payload.size() + 2) & 0xFF)} +
           payload;
  };
  const std::string oneCode = std::string("\x01", 1) + std::string(15, '\0');  // one code of length 1
  std::string jpeg = "\xFF\xD8";
  jpeg += marker(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  jpeg += marker(0xC2, std::string("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
  jpeg += marker(0xC4, std::string(1, '\0') + oneCode + std::string(1, '\0') + "\x10" + oneCode + std::string(1, '\0'));
  const std::string fourZeroCodes(1, '\x0F');  // four one-bit codes "0", padded with ones
  jpeg += marker(0xDA, std::string("\x01\x01\0\0\0\0", 6)) + fourZeroCodes;
  for (int band = 1; band <= bands; ++band) {
    const char low = band == 1 && refine ? 1 : 0;
    jpeg += marker(0xDA, std::string{1, 1, 0, static_cast<char>(band), static_cast<char>(band), low}) + fourZeroCodes;
  }
  if (refine) jpeg += marker(0xDA, std::string{1, 1, 0, 1, 1, 0x10}) + fourZeroCodes;
  return jpeg + "\xFF\xD9";
}

// Each scan of a progressive JPEG costs a pass over every block however few bytes it takes, so a
// file may have at most 64. Damaged data is refused, not filled in with grey.
TEST(HostileImages, JpegScansAreCountedAndDamagedDataRefused) {
  const EnvironmentImage whole = EnvironmentImage::decode(progressiveJpeg(63, false), "64.jpg");
  EXPECT_EQ(whole.width(), 16);
  EXPECT_EQ(decodeMessage(progressiveJpeg(63, true), "65.jpg"), "65.jpg: cannot read the image (more than 64 scans)");
  const std::string cut = progressiveJpeg(10, false);
  EXPECT_EQ(decodeMessage(cut.substr(0, cut.size() - 30), "cut.jpg"),
            "cut.jpg: cannot read the image (its data ends early)");
}

// An OpenEXR attribute or chunk table that the file is too short to hold, or an attribute the library
// would read as other bytes than its size, is refused before the library allocates room for it.
TEST(HostileImages, ExrAttributesAndChunksMustLieInTheFile) {
  std::string attribute("\x76\x2f\x31\x01\x02\0\0\0comments\0string\0\xff\xff\xff\x7f", 28);
  EXPECT_EQ(decodeMessage(attribute + "abc", "long.exr"),
            "long.exr: cannot read the image (the attribute \"comments\" runs past the end of the file)");
  // The library reads some types by their contents, not by the size given: an attribute whose contents
  // take other bytes than its size says would send the library to attributes the walk never saw (here
  // a text claiming 2 GiB inside the channel list's bytes).
  const std::string start("\x76\x2f\x31\x01\x02\0\0\0", 8);
  const std::string hidden("comments\0string\0\xff\xff\xff\x7f", 20);
  const auto withSize = [](std::uint32_t size) { return std::string(reinterpret_cast<const char*>(&size), 4); };
  struct Case {
    std::string header, attribute;
  } cases[] = {
      {"channels" + std::string("\0chlist\0", 8) + withSize(21) + std::string(1, '\0') + hidden, "channels"},
      {"dataWindow" + std::string("\0box2i\0", 7) + withSize(4) + "abcd", "dataWindow"},
      {"notes" + std::string("\0stringvector\0", 14) + withSize(8) + withSize(5) + "abcd", "notes"},
      {"thumb" + std::string("\0preview\0", 9) + withSize(12) + withSize(2) + withSize(2) + "abcd", "thumb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeMessage(start + c.header + std::string(1, '\0'), "short.exr"),
              "short.exr: cannot read the image (the attribute \"" + c.attribute +
                  "\" holds other bytes than its size says)");
  }
  const TemporaryDirectory directory;
  const std::string path = directory.path() + "/lines.exr";
  {
    Imf::Header header(64, 64);  // no compression: 64 chunks of one line, their offsets after the header
    header.compression() = Imf::NO_COMPRESSION;
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
  }
  const std::string written = fileText(path);
  EXPECT_EQ(decodeMessage(written.substr(0, written.size() - 64 * 8), "header.exr"),
            "header.exr: cannot read the image (too short for the chunks its header gives)");
}

// A data window away from (0, 0), on either side of it, is read texel for texel, row 0 at its top.
TEST(HostileImages, ExrDataWindowAwayFromTheOriginReadsItsTexels) {
  const TemporaryDirectory directory;
  for (const Imath::V2i& corner : {Imath::V2i(5, 7), Imath::V2i(-300, -2000)}) {
    const int width = 3, height = 2;
    const Imath::Box2i window(corner, corner + Imath::V2i(width - 1, height - 1));
    std::vector<float> red(width * height);
    for (int i = 0; i < width * height; ++i) red[i] = 0.25f * static_cast<float>(i + 1);
    const std::string path = directory.path() + "/window.exr";
    {
      Imf::Header header(window, window);
      header.channels().insert("R", Imf::Channel(Imf::FLOAT));
      Imf::FrameBuffer frame;
      char* origin = reinterpret_cast<char*>(red.data()) -
                     (static_cast<std::ptrdiff_t>(corner.x) + static_cast<std::ptrdiff_t>(corner.y) * width) *
                         static_cast<std::ptrdiff_t>(sizeof(float));
      frame.insert("R", Imf::Slice(Imf::FLOAT, origin, sizeof(float), sizeof(float) * width));
      Imf::OutputFile file(path.c_str(), header);
      file.setFrameBuffer(frame);
      file.writePixels(height);
    }
    const EnvironmentImage image = EnvironmentImage::load(path);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) EXPECT_EQ(image.texel(x, y).x, red[y * width + x]) << x << ", " << y;
    }
  }
}

// A PFM header's numbers must read whole, its scale be finite and not 0; data must hold every texel.
// Radiance HDR data that ends early is refused too.
TEST(HostileImages, PfmAndHdrFilesMustHoldWhatTheirHeadersSay) {
  const std::string texels(24, '\0');  // 2 × 1 RGB floats
  EXPECT_EQ(EnvironmentImage::decode("PF\n2 1\n-1.0\n" + texels, "ok.pfm").width(), 2);
  struct Case {
    std::string bytes;
    std::string why;
  } cases[] = {
      {"PF\n2x 1\n-1.0\n" + texels, "a number in its header does not read as one"},
      {"PF\n2 1\n-1.0z\n" + texels, "a number in its header does not read as one"},
      {"PF\n2 1\nnan\n" + texels, "its scale is not a finite number other than 0"},
      {"PF\n2 1\n0\n" + texels, "its scale is not a finite number other than 0"},
      {"PF\n2 1\n-1.0\n" + texels.substr(1), "its data ends early"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n\x80\x80\x80\x81\x80\x80\x80", "its data ends early"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeMessage(c.bytes, "f"), "f: cannot read the image (" + c.why + ")") << c.bytes;
  }
  EXPECT_EQ(
      EnvironmentImage::decode("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n\x80\x80\x80\x81\x80\x80\x80\x81", "f")
          .width(),
      2);
}

// The same image named by several entries (the built-in sky twice, one file under two names) is
// decoded once and shared; a different colour space is a different image. An entry nothing uses is
// never read, so a file that is not even there costs nothing.
TEST(SceneImages, EachDistinctImageIsDecodedOnceAndUnusedOnesNotAtAll) {
  const TemporaryDirectory directory;
  writePicture(directory.path() + "/t.pfm", Picture(4, 2, Vec3{0.25, 0.5, 0.75}));
  const Scene scene = sceneFromText(R"({
      "images": {"sky": {"builtin": "sky"}, "sky again": {"builtin": "sky"}, "t": {"file": "t.pfm"},
                 "t again": {"file": "./t.pfm"}, "t in sRGB": {"file": "t.pfm", "color_space": "srgb"},
                 "unused": {"file": "not-there.png"}},
      "backdrop": {"image": "sky"},
      "surfaces": {"A": {"reflection": {"source": "image", "image": "sky again"}, "refraction": {"image": "t"}},
                   "B": {"reflection": {"image": "t again"}, "refraction": {"image": "t in sRGB"}}},
      "objects": [{"shape": "sphere", "surface": "A"}, {"shape": "sphere", "surface": "B"}]})",
                                    directory.path());
  const HostWorld world(scene);
  EXPECT_EQ(&world.image(0), &world.image(1));
  EXPECT_EQ(&world.image(2), &world.image(3));
  EXPECT_NE(&world.image(2), &world.image(4));
  EXPECT_EQ(world.image(2).texel(3, 1).z, 0.75);
  EXPECT_EQ(world.imageOf(world.imageHandle(5)), nullptr);
  EXPECT_EQ(world.imageOf(world.imageHandle(2)), &world.image(2));
}

// The texels of all a scene's images are counted against one budget, checked from each header before
// anything is decoded; the image that would pass it is refused with its place in the scene.
TEST(SceneImages, AllImagesTogetherStayWithinOneBudget) {
  const TemporaryDirectory directory;
  // A header alone: the budget is checked before the data is looked at. 8192 × 8192 is as much as one
  // image may have, but the sky (an image named before it) already took 512 × 256 of the budget.
  directory.write("big.png", "\x89PNG\r\n\x1a\n" +
                                 pngChunk("IHDR", bigEndian(8192) + bigEndian(8192) + std::string("\x08\0\0\0\0", 5)));
  const Scene scene = parseScene(R"({"images": {"a sky": {"builtin": "sky"}, "big": {"file": "big.png"}},
      "backdrop": {"image": "a sky"}, "surfaces": {"S": {"reflection": {"image": "big"}}},
      "objects": [{"shape": "sphere", "surface": "S"}]})",
                                 "budget.json", directory.path());
  EXPECT_EQ(messageOf([&] { HostWorld world(scene); }),
            "budget.json: /images/big: " + directory.path() +
                "/big.png: the image has 8192 × 8192 texels, more than the 66977792 left of the 67108864 the host "
                "decodes for one scene's images");
}

}  // namespace
