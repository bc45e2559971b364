// The renderer around the module, end to end through the module file: which way up a picture comes
// out, the host's answers the module relies on (refraction out of a solid, filtered image lookups),
// tiles, frames and a moving light, contact sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_host/plugin/host_answers.h"
#include "reference_host/render/image_file.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/render/picture_text.h"
#include "reference_host/render/pixel_samples.h"
#include "reference_host/render/tile_renderer.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/tests/host_test_support.h"

namespace {

const std::string kQuiet = " --threads 1 --no-progress";

// Where the pixels of one colour channel gather, in pixels from the top left corner.
struct Centroid {
  double x = 0.0, y = 0.0, weight = 0.0;
};
Centroid centroidOf(const DecodedImage& image, double Vec3::*channel) {
  Centroid c;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Vec3& pixel = image.texels[y * image.width + x];
      const double w = std::max(0.0, pixel.*channel - 0.5 * (pixel.x + pixel.y + pixel.z - pixel.*channel));
      c.x += w * x;
      c.y += w * y;
      c.weight += w;
    }
  }
  if (c.weight > 0.0) {
    c.x /= c.weight;
    c.y /= c.weight;
  }
  return c;
}

// Three glowing balls against black: red up on the left, green up on the right, blue down in the middle.
const char* kThreeBalls = R"({
  "render": {"width": 32, "height": 24},
  "camera": {"position": [0, 0, 10], "look_at": [0, 0, 0], "fov_degrees": 40},
  "ambient": [0, 0, 0],
  "backdrop": {"zenith": [0, 0, 0], "horizon": [0, 0, 0], "nadir": [0, 0, 0]},
  "surfaces": {
    "Red": {"color": [1, 0, 0], "diffuse": 0, "luminosity": 1, "shader": {}},
    "Green": {"color": [0, 1, 0], "diffuse": 0, "luminosity": 1, "shader": {}},
    "Blue": {"color": [0, 0, 1], "diffuse": 0, "luminosity": 1, "shader": {}}
  },
  "objects": [
    {"shape": "sphere", "center": [-2, 1.2, 0], "radius": 0.8, "surface": "Red"},
    {"shape": "sphere", "center": [2, 1.2, 0], "radius": 0.8, "surface": "Green"},
    {"shape": "sphere", "center": [0, -1.4, 0], "radius": 0.8, "surface": "Blue"}
  ]})";

TEST(RenderedPicture, ComesOutRightWayUpWithItsChannelsInOrder) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("balls.json", kThreeBalls);
  for (const char* name : {"balls.png", "balls.pfm", "balls.exr"}) {
    SCOPED_TRACE(name);
    const std::string picture = directory.path() + "/" + name;
    const ProgramResult result = runHostProgram(scene + " -o " + picture + " --pixel-samples 1" + kQuiet);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const DecodedImage image = readImageFile(picture, ImageColourSpace::kFromFile);
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 24);
    const Centroid red = centroidOf(image, &Vec3::x), green = centroidOf(image, &Vec3::y),
                   blue = centroidOf(image, &Vec3::z);
    ASSERT_GT(red.weight, 0.0);
    ASSERT_GT(green.weight, 0.0);
    ASSERT_GT(blue.weight, 0.0);
    EXPECT_LT(red.x, 12.0) << "red on the left";
    EXPECT_GT(green.x, 20.0) << "green on the right";
    EXPECT_NEAR(blue.x, 15.5, 1.0) << "blue in the middle";
    EXPECT_LT(red.y, 10.0) << "red up";
    EXPECT_LT(green.y, 10.0) << "green up";
    EXPECT_GT(blue.y, 14.0) << "blue down";
    // The glow itself: full red where the red ball faces the camera, in linear light.
    const Vec3& middleOfRed = image.texels[static_cast<int>(red.y + 0.5) * 32 + static_cast<int>(red.x + 0.5)];
    EXPECT_NEAR(middleOfRed.x, 1.0, 1e-6);
    EXPECT_NEAR(middleOfRed.y, 0.0, 1e-6);
  }
}

// A ray inside a glass ball reaches its surface from within: the host hands the module the reciprocal
// index there, so steep rays are reflected back inside (black here) and shallow ones leave the glass.
TEST(HostAnswers, ARayInsideASolidIsRefractedOutWithTheReciprocalIndex) {
  const RenderSession session(moduleFile(), sceneFromText(R"({
    "ambient": [0, 0, 0],
    "backdrop": {"zenith": [1, 1, 1], "horizon": [1, 1, 1], "nadir": [1, 1, 1]},
    "surfaces": {"Glass": {"color": [1, 1, 1], "diffuse": 0, "transparency": 1, "refractive_index": 1.5,
                           "refraction": {"source": "ray_trace"}, "shader": {}}},
    "objects": [{"shape": "sphere", "center": [0, 0, 0], "radius": 1, "surface": "Glass"}]})"));
  // Along +x at height 0.8 the ray meets the surface 53° off its normal, beyond the critical angle
  // of 41.8°; at height 0.3, 17.5° off it, well inside.
  const Vec3 steep = traceFrom(session, Vec3{0, 0.8, 0}, Vec3{1, 0, 0});
  const Vec3 shallow = traceFrom(session, Vec3{0, 0.3, 0}, Vec3{1, 0, 0});
  EXPECT_EQ(steep.x, 0.0) << "totally reflected inside: nothing comes through";
  EXPECT_NEAR(shallow.x, 1.0, 1e-9) << "out into the white backdrop";
}

// The module asks at render start for filtered lookups in the images its surfaces sample; the host
// then averages each lookup over its spot. Looking at the border between a black and a white texel,
// one texel wide, gives exactly half of each.
TEST(HostAnswers, ImagesTheModuleAskedForAreFilteredOverTheSpot) {
  const TemporaryDirectory directory;
  Picture stripes(8, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) stripes.at(x, y) = x % 2 == 0 ? Vec3{0, 0, 0} : Vec3{1, 1, 1};
  }
  writePicture(directory.path() + "/stripes.pfm", stripes);
  const RenderSession session(moduleFile(), sceneFromText(R"({
    "ambient": [0, 0, 0],
    "images": {"stripes": {"file": "stripes.pfm"}},
    "surfaces": {"Mirror": {"color": [1, 1, 1], "diffuse": 0, "mirror": 1,
                            "reflection": {"source": "image", "image": "stripes"}, "shader": {}}},
    "objects": [{"shape": "sphere", "center": [0, 0, 0], "radius": 1, "surface": "Mirror"}]})",
                                                          directory.path()));
  // Seen along −x, the ball reflects the view back along +x: heading −90°, u = 0.25, the border
  // between texels 1 (white) and 2 (black).
  const Vec3 seen = traceFrom(session, Vec3{4, 0, 0}, Vec3{-1, 0, 0});
  EXPECT_NEAR(seen.x, 0.5, 1e-12);
  EXPECT_NEAR(seen.z, 0.5, 1e-12);
}

// Finite scene values can make the host's own shading overflow: two facing mirrors that reflect 1e12
// times what reaches them, ray after ray. Such samples are shown black and reported; the picture
// written holds only finite values.
TEST(HostShading, SamplesThatOverflowAreShownBlackAndReported) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("mirrors.json", R"({
    "render": {"width": 16, "height": 12, "pixel_samples": 1, "max_depth": 64},
    "camera": {"position": [0, 0.5, 3], "look_at": [0, 0.5, 0]},
    "surfaces": {
      "Mirror": {"color": [1, 1, 1], "diffuse": 0, "mirror": 1e12, "reflection": {"source": "ray_trace"}},
      "Ball": {"color": [1, 0, 1], "diffuse": 0, "mirror": 1, "reflection": {"source": "ray_trace"}}
    },
    "objects": [
      {"shape": "plane", "center": [0, 0, 0], "normal": [0, 1, 0], "size": [100, 100], "surface": "Mirror"},
      {"shape": "plane", "center": [0, 1, 0], "normal": [0, -1, 0], "size": [100, 100], "surface": "Mirror"},
      {"shape": "sphere", "center": [0, 0.5, 0], "radius": 0.4, "surface": "Ball"}
    ]})");
  const std::string output = directory.path() + "/mirrors.pfm";
  const ProgramResult result = runHostProgram(scene + " -o " + output + kQuiet);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("samples of the host's own shading overflowed"), std::string::npos) << result.output;
  const std::string pfm = fileText(output);
  const std::size_t header = std::string("PF\n16 12\n-1.0\n").size();
  ASSERT_EQ(pfm.size(), header + 16 * 12 * 3 * sizeof(float));
  for (std::size_t at = header; at < pfm.size(); at += sizeof(float)) {
    float value = 0.0f;
    std::memcpy(&value, pfm.data() + at, sizeof value);
    ASSERT_TRUE(std::isfinite(value)) << "float " << (at - header) / sizeof(float) << " is " << value;
  }
}

// Each pixel's camera rays look through one jittered position in each cell of its grid, and the
// jitter is the pixel's own: neighbouring pixels, and the same pixel in another frame, look through
// other positions (a jitter shared by every pixel would print its pattern over the picture).
TEST(PixelSamples, JitterStaysInsideEachCellAndDiffersBetweenPixels) {
  for (const int samples : {2, 4, 6, 9, 16}) {
    int rows = 0, columns = 0;
    stratifiedGrid(samples, rows, columns);
    ASSERT_EQ(rows * columns, samples);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE(std::to_string(samples) + " samples, pixel " + std::to_string(x) + "," + std::to_string(y));
        std::vector<PixelOffset> here, right, below, nextFrame;
        pixelSamplePositions(samples, 7, x, y, here);
        pixelSamplePositions(samples, 7, x + 1, y, right);
        pixelSamplePositions(samples, 7, x, y + 1, below);
        pixelSamplePositions(samples, 8, x, y, nextFrame);
        ASSERT_EQ(here.size(), static_cast<std::size_t>(samples));
        for (int i = 0; i < samples; ++i) {
          const int row = i / columns, column = i % columns;
          EXPECT_GE(here[i].x, static_cast<double>(column) / columns);
          EXPECT_LT(here[i].x, static_cast<double>(column + 1) / columns);
          EXPECT_GE(here[i].y, static_cast<double>(row) / rows);
          EXPECT_LT(here[i].y, static_cast<double>(row + 1) / rows);
          for (const auto* other : {&right, &below, &nextFrame}) {
            EXPECT_TRUE((*other)[i].x != here[i].x && (*other)[i].y != here[i].y) << "sample " << i;
          }
        }
      }
    }
  }
  std::vector<PixelOffset> one;
  pixelSamplePositions(1, 7, 3, 2, one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 0.5);
  EXPECT_EQ(one[0].y, 0.5);
}

// However the picture is cut into tiles, every pixel is shaded once, at its own place: with the
// host's shading (which draws no random numbers) the pictures are the same to the bit.
TEST(Tiles, EveryCutOfThePictureGivesTheSamePicture) {
  const RenderSession session(moduleFile(), sceneFromText(kThreeBalls));
  const auto render = [&](int tileSize, int pixelSamples) {
    RenderOptions options;
    options.width = 37;
    options.height = 23;
    options.threads = 3;
    options.tileSize = tileSize;
    options.pixelSamples = pixelSamples;
    return renderPicture(session.world(), nullptr, options);
  };
  for (const int samples : {1, 4}) {
    const Picture whole = render(64, samples);
    for (const int tileSize : {1, 5, 8, 36}) {
      const Picture tiled = render(tileSize, samples);
      int differing = 0;
      for (std::size_t i = 0; i < whole.pixels.size(); ++i) {
        differing += whole.pixels[i].x != tiled.pixels[i].x || whole.pixels[i].y != tiled.pixels[i].y ||
                     whole.pixels[i].z != tiled.pixels[i].z;
      }
      EXPECT_EQ(differing, 0) << "tiles of " << tileSize << ", " << samples << " samples a pixel";
    }
  }
}

// A light above a ball moves from left to right over one second. Its soft shadow (the module's, on
// the left of each --compare picture) and its hard shadow (the host's, on the right) move with it,
// the same way and as far.
const char* kMovingLight = R"({
  "render": {"width": 48, "height": 24, "fps": 1},
  "camera": {"position": [0, 12, 0], "look_at": [0, 0, 0], "up": [0, 0, -1], "fov_degrees": 50},
  "ambient": [0, 0, 0],
  "lights": [{"name": "Key", "kind": "point", "position": [-3, 6, 0], "shadow": "ray_traced",
              "keys": [{"time": 0, "position": [-3, 6, 0]}, {"time": 1, "position": [3, 6, 0]}]}],
  "surfaces": {"Ground": {"color": [1, 1, 1], "diffuse": 1, "shader": {"sample": 4, "l_size": 0.5}},
               "Ball": {"color": [1, 1, 1], "diffuse": 0, "luminosity": 1}},
  "objects": [{"shape": "plane", "center": [0, 0, 0], "size": [40, 40], "surface": "Ground"},
              {"shape": "sphere", "center": [0, 2, 0], "radius": 1, "surface": "Ball"}]})";

// Where the shadow lies across the picture: the darkness-weighted column of the floor's pixels.
double shadowColumn(const DecodedImage& image, int firstColumn, int columns) {
  constexpr int kRenderRows = 24;  // the scene's height; --compare captions the halves below
  double weight = 0.0, sum = 0.0;
  for (int y = 0; y < kRenderRows; ++y) {
    for (int x = firstColumn; x < firstColumn + columns; ++x) {
      const double darkness = std::max(0.0, 1.0 - image.texels[y * image.width + x].x / 0.2);
      sum += darkness * (x - firstColumn);
      weight += darkness;
    }
  }
  return weight > 0.0 ? sum / weight : -1.0;
}

TEST(Frames, AMovingLightMovesTheModulesSoftShadowAsItMovesTheHostsHardOne) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("moving.json", kMovingLight);
  const std::string output = directory.path() + "/moving.pfm";
  const ProgramResult result =
      runHostProgram(scene + " -o " + output + " --frames 0-1 --compare --pixel-samples 1" + kQuiet);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const DecodedImage first = readImageFile(directory.path() + "/moving.0000.pfm", ImageColourSpace::kFromFile);
  const DecodedImage last = readImageFile(directory.path() + "/moving.0001.pfm", ImageColourSpace::kFromFile);
  const int half = 48, gap = 4;
  const double moduleShift = shadowColumn(last, 0, half) - shadowColumn(first, 0, half);
  const double hostShift = shadowColumn(last, half + gap, half) - shadowColumn(first, half + gap, half);
  // The light moves right, so the shadow moves left, by several pixels.
  EXPECT_LT(hostShift, -3.0);
  EXPECT_NEAR(moduleShift, hostShift, 1.0);
  // The left half is the module's own: it shaded samples in each frame, and its soft shadow is not
  // the host's hard one.
  const std::vector<double> shaded = moduleSamplesReported(result.output);
  ASSERT_EQ(shaded.size(), 2u) << result.output;
  for (double count : shaded) EXPECT_GT(count, 0.0) << result.output;
  int differing = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < half; ++x) {
      differing += first.texels[y * first.width + x].x != first.texels[y * first.width + x + half + gap].x;
    }
  }
  EXPECT_GT(differing, 10);
}

// Each frame of a range is rendered as `--frame N` renders it alone, so a farm may spread the frames
// over machines: on one thread the pictures are the same to the byte.
TEST(Frames, ARangeWritesNumberedPicturesEachAsItsOwnJobWouldRenderIt) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("moving.json", kMovingLight);
  ASSERT_EQ(runHostProgram(scene + " -o " + directory.path() + "/all.png --frames 2-4" + kQuiet).exitCode, 0);
  ASSERT_EQ(runHostProgram(scene + " -o " + directory.path() + "/one.png --frame 3" + kQuiet).exitCode, 0);
  for (const char* name : {"all.0002.png", "all.0003.png", "all.0004.png", "one.0003.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(directory.path() + "/" + name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() + "/all.png"));
  EXPECT_EQ(fileText(directory.path() + "/all.0003.png"), fileText(directory.path() + "/one.0003.png"));
  EXPECT_NE(fileText(directory.path() + "/all.0002.png"), fileText(directory.path() + "/all.0004.png"));
}

// The host answers the module's queries for the time it passes, not only for the frame being rendered.
TEST(Frames, TheItemServiceAnswersForTheTimeTheModuleAsks) {
  const RenderSession session(moduleFile(), sceneFromText(kMovingLight));
  const auto* items = static_cast<const ItemInfoService*>(lookupService("LW Item Info 3", 0));
  ASSERT_NE(items, nullptr);
  const ItemHandle light = items->firstItemOfKind(kItemKindLight, nullptr);
  struct Case {
    double time;
    double x;  // the keys run from -3 at time 0 to 3 at time 1, and hold outside
  } cases[] = {{-1, -3}, {0, -3}, {0.25, -1.5}, {0.5, 0}, {1, 3}, {7, 3}};
  for (const Case& c : cases) {
    Vec3 position;
    items->itemVector(light, kVectorWorldPosition, c.time, &position);
    EXPECT_EQ(position.x, c.x) << "time " << c.time;
    EXPECT_EQ(position.y, 6.0) << "time " << c.time;
  }
}

// A session's world stands at its scene's time, where the host's own lighting sees a moving light
// where the module does.
TEST(Frames, ASessionsWorldStandsAtItsScenesTime) {
  Scene later = sceneFromText(kMovingLight);
  later.time = 0.25;
  const RenderSession session(moduleFile(), later);
  EXPECT_EQ(session.world().scene().lights[0].position.x, -1.5);
}

TEST(ContactSheet, LaysOutOneCaptionedRenderPerCombination) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("moving.json", kMovingLight);
  const std::string sheet = directory.path() + "/sheet.pfm";
  const ProgramResult result = runHostProgram(scene + " -o " + sheet +
                                              " --sheet sample=1,2,3 l_size=0,2 --pixel-samples 1 --width 40 "
                                              "--height 30" +
                                              kQuiet);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const char* caption : {"sample=1  l_size=0", "sample=3  l_size=0", "sample=2  l_size=2", "sample=3  l_size=2"}) {
    EXPECT_NE(result.output.find(caption), std::string::npos) << caption << "\n" << result.output;
  }
  // Each cell's settings took effect: its shadow rays grow with the square of `sample`, whatever the
  // edge length.
  auto shadowRays = [&](const std::string& caption) {
    const std::size_t at = result.output.find(caption + " ");
    if (at == std::string::npos) return -1.0;
    const std::size_t comma = result.output.find(", ", at);
    return std::strtod(result.output.c_str() + comma + 2, nullptr);
  };
  for (const char* edge : {"0", "2"}) {
    const double one = shadowRays(std::string("sample=1  l_size=") + edge);
    EXPECT_GT(one, 0.0) << result.output;
    EXPECT_EQ(shadowRays(std::string("sample=2  l_size=") + edge), 4 * one) << result.output;
    EXPECT_EQ(shadowRays(std::string("sample=3  l_size=") + edge), 9 * one) << result.output;
  }
  const DecodedImage image = readImageFile(sheet, ImageColourSpace::kFromFile);
  // Three columns and two rows of 40 × 30 pictures, each with a caption below, 8 pixels apart.
  EXPECT_EQ(image.width, 8 + 3 * (40 + 8));
  EXPECT_GT(image.height, 8 + 2 * (30 + 8));
  // Down the last column the edge length goes from 0 to 2: hard shadows, then soft ones.
  const int rowPitch = (image.height - 8) / 2, column = 8 + 2 * (40 + 8);
  int differing = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = column; x < column + 40; ++x) {
      differing += image.texels[(8 + y) * image.width + x].x != image.texels[(8 + rowPitch + y) * image.width + x].x;
    }
  }
  EXPECT_GT(differing, 10);
}

// A caption may hold any bytes a setting was given (a prefix is bytes); those the font has no
// glyph for are drawn as '?', never looked up outside the font's table.
TEST(ContactSheet, CaptionBytesWithoutAGlyphAreDrawnAsQuestionMarks) {
  const std::string odd = "prefix=\xC3\xA9\t\x7F\x01";  // é in UTF-8, a tab, DEL, a control byte
  const std::string plain = "prefix=?????";
  EXPECT_EQ(textWidth(odd, 1), textWidth(plain, 1));
  Picture drawn(80, 12), expected(80, 12);
  drawText(drawn, 1, 1, odd, Vec3{1, 1, 1}, 1);
  drawText(expected, 1, 1, plain, Vec3{1, 1, 1}, 1);
  int lit = 0, differing = 0;
  for (std::size_t i = 0; i < drawn.pixels.size(); ++i) {
    lit += drawn.pixels[i].x != 0.0;
    differing += drawn.pixels[i].x != expected.pixels[i].x;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lit, 0);
}

TEST(ContactSheet, BadAxesAreRefusedWithAMessage) {
  const TemporaryDirectory directory;
  const std::string output = " -o " + directory.path() + "/sheet.png" + kQuiet;
  struct Case {
    std::string arguments;
    const char* message;
  } cases[] = {
      {"--sheet sample=1,2 sample=3", "two different settings"},
      {"--sheet colour=1 l_size=0", "unknown setting \"colour\""},
      {"--sheet l_size=nan sample=1", "expected a finite number"},
      {"--sheet sample=1,,2 l_size=0", "--sheet sample=1,,2: expected a whole number"},
      {"--sheet sample=+4,2 l_size=0", "expected a whole number from -1000000 to 1000000, got \"+4\""},  // as --sample
      {"--sheet sample l_size=0", "expected SETTING=V1,V2"},
      {"--sheet prefix=abcdefghijklmnopq use_prefix=1", "at most 16 characters"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = runHostProgram(c.arguments + output);
    EXPECT_NE(result.exitCode, 0) << c.arguments;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
  }
}

}  // namespace
