// Reflection and refraction as the evaluation composes them into the sample's colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shading/evaluate_sample.h"
#include "testing/fake_host.h"
#include "testing/surroundings_cases.h"
#include "testing/vec_matchers.h"

namespace {

using Log = std::vector<std::string>;

class SurroundingsInEvaluation : public ::testing::Test {
 protected:
  SurroundingsInEvaluation() {
    host.ambient = {0, 0, 0};
    // Straight down onto an upward surface: the mirror looks straight up, the refracted ray
    // (index 1) goes straight on down.
    access.position = {0, 0, 0};
    access.rayOrigin = {0, 2, 0};
    access.normal = {0, 1, 0};
    access.refractiveIndex = 1;
  }

  void shade() { evaluateSample(host.services(), instance, access); }

  FakeHost host;
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
};

// The hand-worked cases of testing/surroundings_cases.h.
TEST_F(SurroundingsInEvaluation, BlendsFilteredTransmissionAndAddsTintedMirror) {
  for (const SurroundingsCase& c : kSurroundingsCases) {
    setUpSurroundingsCase(host, access, c);
    host.clearLog();
    shade();
    EXPECT_TRUE(vecExact(access.replaceColor, c.expected)) << c.what;
    EXPECT_EQ(host.callsNamed("channelInt"), (Log{"channelInt(RefractionOptions)", "channelInt(ReflectionOptions)"}))
        << c.what;
  }
  // The first case traced the refraction straight down and saw the backdrop straight up.
  host.channelInts = {{"RefractionOptions", 1}, {"ReflectionOptions", 0}};
  host.clearLog();
  shade();
  EXPECT_EQ(host.callsNamed("traceColor"), Log{"traceColor((0 0 0),(0 -1 0))"});
  EXPECT_EQ(host.callsNamed("backdropColor"), Log{"backdropColor(0,(0 1 0))"});
}

TEST_F(SurroundingsInEvaluation, WithoutSurfaceFunctionsTheSampleIsStillShadedWithBlackSurroundings) {
  host.channelInts["RefractionOptions"] = 0;
  host.channelInts["ReflectionOptions"] = 0;
  host.backdrop = {0.25, 0.5, 0.75};
  HostServices services = host.services();
  services.surfaceFunctions = nullptr;
  access.baseColor = {0.5, 0.25, 1};
  access.diffuse = 0;
  access.luminosity = 1;
  access.transparency = 0.5;
  access.mirror = 0.5;

  evaluateSample(services, instance, access);
  EXPECT_EQ(access.replaceFraction, 1.0);
  EXPECT_TRUE(vecExact(access.replaceColor, {0.25, 0.125, 0.5})) << "only the own colour, halved";
  EXPECT_TRUE(host.callsNamed("backdropColor").empty());
}

// A traced ray reaching another shaded surface: the host evaluates that surface (which itself
// traces once more) while the outer evaluation waits inside its traceColor call.
TEST_F(SurroundingsInEvaluation, ANestedEvaluationInsideTheTraceDisturbsNothing) {
  FakeLight light;
  light.kind = kLightDistant;
  light.hostDirection = {0, -1, 0};
  light.hostColour = {0.5, 1, 2};
  host.lights.push_back(light);
  host.ambient = {0.125, 0.125, 0.125};
  host.channelInts["RefractionOptions"] = 1;
  host.channelInts["ReflectionOptions"] = 1;
  access.baseColor = {0.5, 0.25, 1};
  access.specular = 0.5;
  access.mirror = 0.5;
  access.transparency = 0.25;
  access.highlightTint = 0.25;
  access.filterTint = 0.75;

  ShaderInstance innerInstance = FakeHost::makeInstance();
  ShaderAccess inner = host.makeAccess();
  inner.position = {5, -3, 1};
  inner.rayOrigin = {0, 0, 0};
  inner.normal = {-1, 2, 0.5};
  inner.baseColor = {1, 0.5, 0.25};
  inner.mirror = 0.75;
  inner.transparency = 0.5;
  inner.luminosity = 0.25;

  int depth = 0;
  int nestedEvaluations = 0;
  std::vector<Vec3> innerColours;
  host.traceColor = [&](const Vec3&, const Vec3&, Vec3& colour) {
    if (depth > 0) {
      colour = {0.0625, 0.125, 0.25};
      return -1.0;
    }
    ++depth;
    inner.replaceFraction = 0;
    evaluateSample(host.services(), innerInstance, inner);
    --depth;
    ++nestedEvaluations;
    colour = inner.replaceColor;
    innerColours.push_back(colour);
    return 7.0;
  };
  const ShaderAccess outerBefore = access;
  shade();
  const Vec3 nested = access.replaceColor;
  ASSERT_EQ(nestedEvaluations, 2) << "refraction and reflection each trace into the inner surface";
  EXPECT_EQ(inner.replaceFraction, 1.0);

  // The same outer sample, with the trace handing back the same colours without nesting.
  std::size_t next = 0;
  host.traceColor = [&](const Vec3&, const Vec3&, Vec3& colour) {
    colour = innerColours.at(next++);
    return 7.0;
  };
  access = outerBefore;
  shade();
  EXPECT_EQ(next, 2u);
  EXPECT_TRUE(vecExact(nested, access.replaceColor));
}

}  // namespace
