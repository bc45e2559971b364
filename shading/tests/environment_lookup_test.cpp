/*
 * Checks through the fake host's call log that environmentLookup first asks for the image's size.
 * It then samples one spot whose filter width is one pixel of the longer side, or returns black
 * without sampling when a side is zero or negative.
 */
#include "shading/environment_lookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/fake_host.h"
#include "testing/vec_matchers.h"

namespace {

// The line the fake host logs for a spotColor call; %.17g keeps every double exact.
std::string spotColorCall(int image, double u, double v, double spotSize) {
  // Each %.17g value takes at most about 24 characters, so four of them fit well within 160.
  char text[160];
  std::snprintf(text, sizeof text, "spotColor(img%d,%.17g,%.17g,%.17g,1)", image, u, v, spotSize);
  return text;
}

TEST(EnvironmentLookup, FiltersOverOnePixelOfTheLongerSide) {
  struct Case {
    int width, height;
    double spotSize;
  };
  // The spot size is one over the longer side: 640 × 480 gives 1/640 and 100 × 200 gives 1/200.
  const Case cases[] = {{640, 480, 1.0 / 640}, {100, 200, 1.0 / 200}, {300, 300, 1.0 / 300}, {1, 1, 1.0}};
  for (const Case& c : cases) {
    FakeHost host;
    host.images.push_back({c.width, c.height, {0.25, 0.5, 0.75}, nullptr});
    const Vec3 colour = environmentLookup(host.imageList, FakeHost::imageHandle(0), 0.125, 0.75);
    EXPECT_TRUE(vecExact(colour, {0.25, 0.5, 0.75}));
    const std::vector<std::string> expected = {"imageDimensions(img0)", spotColorCall(0, 0.125, 0.75, c.spotSize)};
    EXPECT_EQ(host.log, expected) << c.width << " x " << c.height;
  }
}

TEST(EnvironmentLookup, AnImageWithoutPixelsIsBlackAndNotSampled) {
  // Zero and negative widths and heights count as having no pixels.
  const int sizes[][2] = {{0, 480}, {640, 0}, {0, 0}, {-4, 2}, {4, -2}};
  for (const auto& size : sizes) {
    FakeHost host;
    host.images.push_back({size[0], size[1], {0.25, 0.5, 0.75}, nullptr});
    const Vec3 colour = environmentLookup(host.imageList, FakeHost::imageHandle(0), 0.5, 0.5);
    EXPECT_TRUE(vecExact(colour, {0, 0, 0})) << size[0] << " x " << size[1];
    // The log holds only the size query, so spotColor was never called.
    EXPECT_EQ(host.log, std::vector<std::string>{"imageDimensions(img0)"}) << size[0] << " x " << size[1];
  }
}

}  // namespace
