// Filtered spot lookups on environment images: area-weighted averages that wrap around the seam.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "reference_host/render/environment_image.h"
#include "reference_host/tests/host_test_support.h"

namespace {

// 4 × 2 texels whose red channel is their number 0..7, row by row.
EnvironmentImage numbered() {
  std::vector<Vec3> pixels;
  for (int i = 0; i < 8; ++i) pixels.push_back(Vec3{static_cast<double>(i), 1.0, 0.0});
  return EnvironmentImage(4, 2, std::move(pixels));
}

TEST(SpotAverage, WeighsEachTexelByTheAreaItCovers) {
  const EnvironmentImage image = numbered();
  struct Case {
    double u, v, spot;
    double red;
  };
  const Case cases[] = {
      {0.125, 0.25, 0.25, 0.0},                   // exactly texel 0
      {0.25, 0.25, 0.25, 0.5},                    // half texel 0, half texel 1
      {0.25, 0.5, 0.25, 0.25 * (0 + 1 + 4 + 5)},  // a quarter of each of four texels
      {0.0, 0.25, 0.25, 0.5 * (3 + 0)},           // across the seam: half texel 3, half texel 0
      {1.0, 0.25, 0.25, 0.5 * (3 + 0)},           // u = 1 is the same place as u = 0
      {0.125, 0.0, 0.25, 0.0},                    // the part beyond the top row is left out
      {0.5, 0.5, 1.0, 3.5},                       // the whole image
  };
  for (const Case& c : cases) {
    const Vec3 average = image.spotAverage(c.u, c.v, c.spot);
    EXPECT_NEAR(average.x, c.red, 1e-12) << "u " << c.u << " v " << c.v << " spot " << c.spot;
    EXPECT_NEAR(average.y, 1.0, 1e-12);
  }
}

TEST(SpotAverage, DegenerateSpotsAndCoordinatesStayFinite) {
  const EnvironmentImage image = numbered();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(image.spotAverage(0.6, 0.7, 0.0).x, 6.0);  // no spot: the texel under the point
  EXPECT_EQ(image.spotAverage(0.6, 0.7, -1.0).x, 6.0);
  EXPECT_EQ(image.spotAverage(0.6, 0.7, nan).x, 6.0);
  EXPECT_EQ(image.spotAverage(nan, 0.5, 0.1).x, 0.0);  // no place: black
  EXPECT_EQ(image.spotAverage(0.5, inf, 0.1).x, 0.0);
  EXPECT_TRUE(std::isfinite(image.spotAverage(0.5, 0.5, inf).x));
  EXPECT_TRUE(std::isfinite(image.spotAverage(-7.25, 3.0, 0.5).x));
}

// The bytes of a text, its NULs included.
template <std::size_t N>
std::string bytesOf(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// PNG files of one to four channels, 8 or 16 bits: grey is spread over red, green and blue, alpha is
// dropped, 16-bit values keep all their bits. The image library's own conversion to RGB once read a
// 16-bit grey file past the end of its buffer. (Read as linear here, so the stored values show.)
TEST(ImageFiles, PngTexelsComeOutAsRgb) {
  struct Case {
    const char* what;
    std::string bytes;
    double red, green, blue;  // of the second texel, in steps of the file's bits
    double steps;             // 255 or 65535
  };
  const Case cases[] = {
      {"grey, 16 bits",
       bytesOf("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x10"
               "\x00\x00\x00\x00\x81\xd9\xfc\x15\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\x60\x64\x64\x66\x01\x00"
               "\x00\x16\x00\x0a\x5d\x6e\x38\x88\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"),
       0x0304, 0x0304, 0x0304, 65535},
      {"grey and alpha",
       bytesOf("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
               "\x04\x00\x00\x00\x5e\x2b\xb7\x01\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\x10\xf8\xaf\xd0\x00\x00"
               "\x04\x02\x01\xb0\x8e\x51\x09\x4c\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"),
       0x20, 0x20, 0x20, 255},
      {"RGB",
       bytesOf("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
               "\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x64\x62\x66\x61\x65"
               "\x03\x00\x00\x3f\x00\x16\x21\xba\xd4\x54\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"),
       4, 5, 6, 255},
      // An empty data chunk first once made the image library hand memcpy a null address.
      {"RGB after an empty data chunk",
       bytesOf("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
               "\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x00\x49\x44\x41\x54\x35\xaf\x06\x1e\x00\x00\x00\x0f\x49"
               "\x44\x41\x54\x78\x9c\x63\x60\x64\x62\x66\x61\x65\x03\x00\x00\x3f\x00\x16\x21\xba\xd4\x54\x00\x00\x00"
               "\x00\x49\x45\x4e\x44\xae\x42\x60\x82"),
       4, 5, 6, 255},
      {"RGBA, 16 bits",
       bytesOf("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x10"
               "\x06\x00\x00\x00\xa4\xb2\xa3\xc9\x00\x00\x00\x13\x49\x44\x41\x54\x78\x9c\x63\x60\x80\x02\x16\x4e\x56"
               "\x4e\x36\x4e\x06\x06\x00\x00\xee\x00\x2b\xd7\x93\x46\xa8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
               "\x82"),
       0x0409, 0x0509, 0x0609, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvironmentImage image = EnvironmentImage::decode(c.bytes, "image.png", ImageColourSpace::kLinear);
    ASSERT_EQ(image.width(), 2);
    ASSERT_EQ(image.height(), 1);
    EXPECT_EQ(image.texel(1, 0).x, c.red / c.steps);
    EXPECT_EQ(image.texel(1, 0).y, c.green / c.steps);
    EXPECT_EQ(image.texel(1, 0).z, c.blue / c.steps);
  }
}

// A PNG file cut short is refused with a message that says so, wherever the cut falls: inside a
// chunk's length and type (once the library's reason was the three letters "IDA"), or before the end
// chunk (once an empty reason).
TEST(ImageFiles, PngFilesCutShortSaySo) {
  const std::string whole = bytesOf(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
      "\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x64\x62\x66\x61\x65"
      "\x03\x00\x00\x3f\x00\x16\x21\xba\xd4\x54\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82");
  const std::size_t dataChunk = 33, endChunk = dataChunk + 12 + 15;
  for (const std::size_t cut : {dataChunk + 7, endChunk, endChunk + 6}) {
    SCOPED_TRACE(cut);
    const std::string message =
        messageOf([&] { EnvironmentImage::decode(whole.substr(0, cut), "cut.png", ImageColourSpace::kLinear); });
    EXPECT_EQ(message.rfind("cut.png: cannot read the image (", 0), 0u) << message;
    EXPECT_EQ(message.find("()"), std::string::npos) << message;
    EXPECT_EQ(message.find("(IDA)"), std::string::npos) << message;
  }
  EXPECT_EQ(EnvironmentImage::decode(whole, "whole.png", ImageColourSpace::kLinear).width(), 2);
}

// JPEG files are read by libjpeg-turbo: a plain colour comes back within the format's loss (read as
// linear here, so the stored values show).
TEST(ImageFiles, JpegTexelsComeOutAsRgb) {
  const int width = 8, height = 8;
  std::vector<unsigned char> rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {200, 100, 50});
  const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
  ASSERT_TRUE(encoder);
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(encoder.get(), rgb.data(), width, 0, height, TJPF_RGB, &encoded, &size, TJSAMP_444, 95, 0), 0);
  const std::string jpeg(reinterpret_cast<const char*>(encoded), size);
  tjFree(encoded);
  const EnvironmentImage image = EnvironmentImage::decode(jpeg, "image.jpg", ImageColourSpace::kLinear);
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      EXPECT_NEAR(image.texel(x, y).x, 200 / 255.0, 3 / 255.0);
      EXPECT_NEAR(image.texel(x, y).y, 100 / 255.0, 3 / 255.0);
      EXPECT_NEAR(image.texel(x, y).z, 50 / 255.0, 3 / 255.0);
    }
  }
}

TEST(SphericalMapping, DirectionsAndUnitCoordinatesAgree) {
  for (double u : {0.0625, 0.3, 0.55, 0.9}) {
    for (double v : {0.1, 0.5, 0.8}) {
      double u2 = 0.0, v2 = 0.0;
      unitCoordinatesOf(directionAtUnitCoordinates(u, v), 0.0, u2, v2);
      EXPECT_NEAR(u2, u, 1e-12);
      EXPECT_NEAR(v2, v, 1e-12);
    }
  }
}

}  // namespace
