/*
 * Tests the reflection and refraction colour operations against a logging fake host. Each source
 * code must yield its colour and ask the host for exactly the listed calls, in order. The
 * parameterised Surroundings fixture runs every test once per operation. An Operation record picks
 * the function, the access field holding the amount, and the channel names. Its trace stub answers
 * kTraced and returns the fixture's traceLength. TracedDirection instead records the direction
 * handed to the trace, to check the mirrored and bent rays.
 */
#include "shading/surroundings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fake_host.h"
#include "testing/vec_matchers.h"

namespace {

using Log = std::vector<std::string>;
using ColourOperation = Vec3 (*)(const HostServices&, const ShaderAccess&, const ShaderInstance&, const Vec3&,
                                 const Vec3&);

constexpr double kHalfPi = 1.5707963267948966;

// One of the two colour operations, with the inputs that make its direction exactly (0, 0, 1).
struct Operation {
  const char* name;
  ColourOperation colourOf;
  double ShaderAccess::*amount;  // mirror or transparency
  const char* optionsChannel;
  const char* imageChannel;
  const char* seamChannel;
  Vec3 incoming;  // deliberately not of unit length
  Vec3 normal;
};

// Reflecting (0, 0, −4) about the normal (0, 0, 0.5) gives (0, 0, 1) once normalised, so the
// expected host calls can spell the direction exactly.
const Operation kReflection{"reflection",        reflectionColor,   &ShaderAccess::mirror,
                            "ReflectionOptions", "ReflectionImage", "ReflectionSeamAngle",
                            {0, 0, -4},          {0, 0, 0.5}};
// At refractive index 1, which the fixture sets, (0, 0, 2) goes straight through the normal (0, 0,
// −3) and also traces along (0, 0, 1).
const Operation kRefraction{"refraction",        refractionColor,   &ShaderAccess::transparency,
                            "RefractionOptions", "RefractionImage", "RefractionSeamAngle",
                            {0, 0, 2},           {0, 0, -3}};

const Vec3 kPosition{1, 2, 3};
const Vec3 kBackdrop{0.125, 0.25, 0.375};
const Vec3 kTraced{0.5, 0.625, 0.75};
const Vec3 kImageColour{0.875, 0.75, 0.5};

// gtest uses this overload to print the parameter, so a failing case shows the operation's name.
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

// %.17g prints enough digits to tell any two doubles apart, so comparing against the logged text
// is an exact comparison of u, v and the spot size.
std::string spotColorCall(double u, double v, double spotSize) {
  char text[160];
  std::snprintf(text, sizeof text, "spotColor(img0,%.17g,%.17g,%.17g,1)", u, v, spotSize);
  return text;
}

class Surroundings : public ::testing::TestWithParam<Operation> {
 protected:
  Surroundings() {
    access.position = kPosition;
    access.refractiveIndex = 1.0;
    // A positive amount lets the operation run. NoAmountMeansBlackWithoutAskingTheHost shows that
    // zero, negative or NaN stops it before any host call.
    access.*GetParam().amount = 0.5;
    host.backdrop = kBackdrop;
    // A 64-wide image of one colour. Its width gives the spot size 1/64 expected in the spotColor
    // call.
    host.images.push_back({64, 32, kImageColour, nullptr});
    // Every trace hits kTraced and returns traceLength, which the cases change. A negative length
    // is what the cases call "nothing hit".
    host.traceColor = [this](const Vec3&, const Vec3&, Vec3& colour) {
      colour = kTraced;
      return traceLength;
    };
  }

  Vec3 colour() {
    // Clearing first leaves only this evaluation's calls in host.log.
    host.clearLog();
    return GetParam().colourOf(services, access, instance, GetParam().incoming, GetParam().normal);
  }

  void setSource(int code) { host.channelInts[GetParam().optionsChannel] = code; }

  // Host calls by their short names, spelled out for this operation.
  std::string call(const std::string& what) const {
    const Operation& op = GetParam();
    if (what == "options") return std::string("channelInt(") + op.optionsChannel + ")";
    // The backdrop is asked with the 2.5 given to host.services and the direction (0, 0, 1). The
    // trace starts at the sample's position.
    if (what == "backdrop") return "backdropColor(2.5,(0 0 1))";
    if (what == "trace") return "traceColor(" + formatVec(kPosition) + ",(0 0 1))";
    if (what == "image") return std::string("channelImage(") + op.imageChannel + ")";
    if (what == "seam") return std::string("channelFloat(") + op.seamChannel + ")";
    if (what == "dimensions") return "imageDimensions(img0)";
    if (what == "spot") return spotColorCall(0.75, 0.5, 1.0 / 64);  // seam π/2 turns u from 0 to 0.75
    if (what == "spot-without-seam") return spotColorCall(0, 0.5, 1.0 / 64);
    // An unknown short name gives a line no call matches, so a mistyped case fails rather than
    // passing.
    return "?" + what;
  }

  FakeHost host;
  HostServices services = host.services(2.5);
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
  double traceLength = 1.0;
};

TEST_P(Surroundings, NoAmountMeansBlackWithoutAskingTheHost) {
  setSource(1);
  for (double amount : {0.0, -0.5, std::nan("")}) {
    access.*GetParam().amount = amount;
    // Each of these amounts gives black with an empty log, so not even the options channel is
    // read.
    EXPECT_TRUE(vecExact(colour(), {0, 0, 0})) << amount;
    EXPECT_TRUE(host.log.empty()) << amount;
  }
}

TEST_P(Surroundings, EachSourceCodeAsksTheHostInOrder) {
  enum Result { kBlack, kBackdropSeen, kTracedSeen, kImageSeen };
  struct Case {
    const char* label;
    int code;
    double traceLength;
    bool imageSet;
    bool seamSet;
    const char* calls;  // short names, separated by spaces
    Result result;
  };
  // Codes 0 to 3 pick backdrop, trace, image, and trace falling back to the image. A trace length
  // of 0 still counts as a hit; only a negative one falls back, and with no image set the traced
  // colour stays. The seam is read even when no image is set, but dimensions and spotColor only
  // follow a set image. Any other code reads the options and gives black.
  const Case cases[] = {
      {"backdrop", 0, 1, true, true, "options backdrop", kBackdropSeen},
      {"traced, hit", 1, 3, true, true, "options trace", kTracedSeen},
      {"traced, nothing hit", 1, -1, true, true, "options trace", kTracedSeen},
      {"image", 2, 1, true, true, "options image seam dimensions spot", kImageSeen},
      {"image, no seam angle", 2, 1, true, false, "options image seam dimensions spot-without-seam", kImageSeen},
      {"image not set", 2, 1, false, true, "options image seam", kBlack},
      {"traced then image, hit", 3, 3, true, true, "options trace", kTracedSeen},
      {"traced then image, hit at 0", 3, 0, true, true, "options trace", kTracedSeen},
      {"traced then image, nothing hit", 3, -1, true, true, "options trace image seam dimensions spot", kImageSeen},
      {"traced then image, nothing hit, no image", 3, -1, false, true, "options trace image seam", kTracedSeen},
      {"unknown code 4", 4, 1, true, true, "options", kBlack},
      {"unknown code 5", 5, 1, true, true, "options", kBlack},
      {"unknown code -1", -1, 1, true, true, "options", kBlack},
  };
  // Indexed by Result, so kBlack picks the zero colour.
  const Vec3 results[] = {{0, 0, 0}, kBackdrop, kTraced, kImageColour};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setSource(c.code);
    traceLength = c.traceLength;
    // Both maps are cleared each time so an image or seam from an earlier case cannot carry over.
    host.channelImages.clear();
    host.channelFloats.clear();
    if (c.imageSet) host.channelImages[GetParam().imageChannel] = 0;
    if (c.seamSet) host.channelFloats[GetParam().seamChannel] = kHalfPi;

    EXPECT_TRUE(vecExact(colour(), results[c.result]));
    Log expected;
    std::istringstream names(c.calls);
    // Expands the case's short names into the full log lines expected from call().
    for (std::string what; names >> what;) expected.push_back(call(what));
    EXPECT_EQ(host.log, expected);
  }
}

TEST_P(Surroundings, WithoutSurfaceFunctionsEverySourceIsBlackAndUnasked) {
  host.channelImages[GetParam().imageChannel] = 0;
  traceLength = -1;
  services.surfaceFunctions = nullptr;
  // Without surface functions even the options read is skipped, whatever the code.
  for (int code : {0, 1, 2, 3}) {
    setSource(code);
    EXPECT_TRUE(vecExact(colour(), {0, 0, 0})) << code;
    EXPECT_TRUE(host.log.empty()) << code;
  }
}

TEST_P(Surroundings, WithoutBackdropServiceTheBackdropIsBlack) {
  services.backdropInfo = nullptr;
  setSource(0);
  EXPECT_TRUE(vecExact(colour(), {0, 0, 0}));
  // The options are still read; the missing backdrop service then gives black without a further
  // call.
  EXPECT_EQ(host.log, Log{call("options")});
}

TEST_P(Surroundings, WithoutImageServiceTheImageCountsAsNotSet) {
  host.channelImages[GetParam().imageChannel] = 0;
  services.imageList = nullptr;

  setSource(2);
  EXPECT_TRUE(vecExact(colour(), {0, 0, 0}));
  // With no image list, code 2 stops after the options, before channelImage is asked.
  EXPECT_EQ(host.log, Log{call("options")});

  setSource(3);
  traceLength = -1;
  EXPECT_TRUE(vecExact(colour(), kTraced)) << "the traced colour stays";
  EXPECT_EQ(host.log, (Log{call("options"), call("trace")}));
}

TEST_P(Surroundings, AnImageWithoutPixelsShowsBlack) {
  host.channelImages[GetParam().imageChannel] = 0;
  // A zero width leaves the image without pixels, so black comes back before any spotColor call.
  host.images[0].width = 0;
  setSource(2);
  EXPECT_TRUE(vecExact(colour(), {0, 0, 0}));
  EXPECT_TRUE(host.callsNamed("spotColor").empty());
}

// Names each instantiation after Operation::name, so test names end in reflection or refraction.
INSTANTIATE_TEST_SUITE_P(BothColours, Surroundings, ::testing::Values(kReflection, kRefraction),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// The direction the host is asked to trace along.
class TracedDirection : public ::testing::Test {
 protected:
  // Both operations trace (code 1) with full amounts. The stub only records the direction and
  // reports a hit.
  TracedDirection() {
    host.channelInts["ReflectionOptions"] = 1;
    host.channelInts["RefractionOptions"] = 1;
    host.traceColor = [this](const Vec3&, const Vec3& direction, Vec3&) {
      traced.push_back(direction);
      return 1.0;
    };
    access.mirror = 1;
    access.transparency = 1;
  }

  FakeHost host;
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
  std::vector<Vec3> traced;
};

// The one direction each source traces: a reflection mirrors the incoming direction about the
// normal (even a zero one); a refraction bends it by the reciprocal of the index (Snell), straight
// through at index 1.
TEST_F(TracedDirection, ReflectionMirrorsAndRefractionBends) {
  // sinOut is sin 45° / 1.5, the sine of the bent ray by Snell's law. length is |(2, −1, 0.5)| =
  // √5.25, for the ray that goes straight through.
  const double half = std::sqrt(0.5), sinOut = std::sqrt(0.5) / 1.5, length = std::sqrt(5.25);
  struct Case {
    const char* what;
    bool refraction;
    double index;
    Vec3 incoming, normal, expected;
  } cases[] = {
      {"reflection about the normal", false, 1.0, {3, -3, 0}, {0, 2, 0}, {half, half, 0}},
      {"reflection of a zero direction", false, 1.0, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
      {"refraction at 45°, index 1.5", true, 1.5, {1, -1, 0}, {0, 1, 0}, {sinOut, -std::sqrt(1 - sinOut * sinOut), 0}},
      {"refraction at index 1", true, 1.0, {2, -1, 0.5}, {0, 1, 0}, {2 / length, -1 / length, 0.5 / length}},
  };
  for (const Case& c : cases) {
    traced.clear();
    access.refractiveIndex = c.index;
    if (c.refraction) {
      refractionColor(host.services(), access, instance, c.incoming, c.normal);
    } else {
      reflectionColor(host.services(), access, instance, c.incoming, c.normal);
    }
    ASSERT_EQ(traced.size(), 1u) << c.what;
    // 1e-15 allows only rounding differences from the hand-derived directions.
    EXPECT_TRUE(vecNear(traced[0], c.expected, 1e-15)) << c.what << ": " << formatVec(traced[0]);
  }
}

TEST_F(TracedDirection, NoRefractionWhereNoDirectionLeavesTheSurface) {
  struct Case {
    const char* label;
    double index;
    Vec3 incoming;
  };
  // At index 0.5 the ray is bent by eta = 2. With d = −sin 45°, k = 1 − 4·(1 − 0.5) = −1, so no
  // ray leaves. Indices 0 and −0 must also give black with no host call.
  const Case cases[] = {
      {"total internal reflection: index 0.5 at 45°", 0.5, {1, -1, 0}},
      {"index 0, oblique", 0.0, {1, -1, 0}},
      {"index 0, straight on", 0.0, {0, -1, 0}},
      {"index -0, straight on", -0.0, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    access.refractiveIndex = c.index;
    host.clearLog();
    EXPECT_TRUE(vecExact(refractionColor(host.services(), access, instance, c.incoming, {0, 1, 0}), {0, 0, 0}))
        << c.label;
    EXPECT_TRUE(host.log.empty()) << c.label;
  }
  // No case reached the trace stub.
  EXPECT_TRUE(traced.empty());
}

}  // namespace
