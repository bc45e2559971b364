// The host's ray casting: hits land on the shapes' own equations in double precision, and normals
// face out of every shape.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "reference_host/plugin/host_answers.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/ray_caster.h"
#include "reference_host/render/shading_context.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/tests/host_test_support.h"

namespace {

constexpr const char* kSurfaces = R"("surfaces": {"S": {}})";

TEST(RayCaster, SphereHitsAreExactOnBothSides) {
  const Scene scene =
      sceneFromText(std::string("{") + kSurfaces +
                    R"(, "objects": [{"shape": "sphere", "center": [1, 2, 3], "radius": 0.7, "surface": "S"}]})");
  const RayCaster caster(scene);
  const auto outside = caster.intersect(Vec3{1, 2, 10}, Vec3{0, 0, -1});
  ASSERT_TRUE(outside);
  EXPECT_NEAR(outside->distance, 10 - 3 - 0.7, 1e-13);
  EXPECT_NEAR(outside->normal.z, 1.0, 1e-13);
  // From the centre outwards the ray meets the far side, whose normal still faces out.
  const auto inside = caster.intersect(Vec3{1, 2, 3}, unit(Vec3{1, 1, 0}));
  ASSERT_TRUE(inside);
  EXPECT_NEAR(inside->distance, 0.7, 1e-13);
  EXPECT_GT(dot(inside->normal, Vec3{1, 1, 0}), 0.99);
  EXPECT_FALSE(caster.intersect(Vec3{1, 2, 10}, Vec3{0, 0, 1}));
  // Just inside the rim and just outside it, and a sphere behind the ray's start.
  EXPECT_TRUE(caster.intersect(Vec3{1 + 0.7 * (1 - 1e-6), 2, 10}, Vec3{0, 0, -1}));
  EXPECT_FALSE(caster.intersect(Vec3{1 + 0.7 * (1 + 1e-6), 2, 10}, Vec3{0, 0, -1}));
  EXPECT_FALSE(caster.intersect(Vec3{1, 2, 3.71}, Vec3{0, 0, 1}));
}

TEST(RayCaster, BoxFacesAreHitWithOutwardNormals) {
  const Scene scene =
      sceneFromText(std::string("{") + kSurfaces +
                    R"(, "objects": [{"shape": "box", "min": [-1, -2, -3], "max": [1, 2, 3], "surface": "S"}]})");
  const RayCaster caster(scene);
  struct Face {
    Vec3 outward;
    double halfSize;
  };
  for (const Face& face : {Face{{1, 0, 0}, 1}, Face{{-1, 0, 0}, 1}, Face{{0, 1, 0}, 2}, Face{{0, -1, 0}, 2},
                           Face{{0, 0, 1}, 3}, Face{{0, 0, -1}, 3}}) {
    // Slightly off the face's centre, so the ray does not run along the diagonal between its triangles.
    const Vec3 offset = Vec3{0.1, 0.2, 0.3} - dot(Vec3{0.1, 0.2, 0.3}, face.outward) * face.outward;
    const auto hit = caster.intersect(10.0 * face.outward + offset, -face.outward);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 10.0 - face.halfSize, 1e-12);
    EXPECT_NEAR(dot(hit->normal, face.outward), 1.0, 1e-12);
  }
}

TEST(RayCaster, MeshesAreScaledThenMoved) {
  const TemporaryDirectory directory;
  directory.write("quad.obj", "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nf 1 2 3 4\n");
  const Scene scene = sceneFromText(
      std::string("{") + kSurfaces +
          R"(, "objects": [{"shape": "mesh", "file": "quad.obj", "scale": 2, "translate": [5, 1, 0], "surface": "S"}]})",
      directory.path());
  const RayCaster caster(scene);
  EXPECT_TRUE(caster.intersect(Vec3{6.9, 5, 1.9}, Vec3{0, -1, 0}));  // inside the 4 × 4 square around (5, 1, 0)
  EXPECT_FALSE(caster.intersect(Vec3{7.1, 5, 0}, Vec3{0, -1, 0}));   // just beyond it
  const auto hit = caster.intersect(Vec3{5.5, 5, 0.5}, Vec3{0, -1, 0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 4.0, 1e-12);
}

// A mesh's normals as the file gives them, made unit; where they come to nothing, the triangle's own.
TEST(RayCaster, MeshNormalsThatComeToNothingGiveWayToTheTrianglesOwn) {
  const TemporaryDirectory directory;
  directory.write("normals.obj",
                  "v 0 0 0\nv 1 0 0\nv 0 0 -1\nv 5 0 0\nv 6 0 0\nv 5 0 -1\n"
                  "vn 0 0 0\nvn 0 2 0\n"
                  "f 1//1 2//1 3//1\n"    // zero normals
                  "f 4//2 5//2 6//2\n");  // given, not of unit length
  const Scene scene = sceneFromText(
      std::string("{") + kSurfaces + R"(, "objects": [{"shape": "mesh", "file": "normals.obj", "surface": "S"}]})",
      directory.path());
  const RayCaster caster(scene);
  for (const double x : {0.25, 5.25}) {
    const auto hit = caster.intersect(Vec3{x, 1, -0.25}, Vec3{0, -1, 0});
    ASSERT_TRUE(hit) << x;
    EXPECT_EQ(hit->normal.x, 0.0) << x;
    EXPECT_EQ(hit->normal.y, 1.0) << x;
    EXPECT_EQ(hit->normal.z, 0.0) << x;
  }
}

// Embree finds the nearest triangle in single precision; the distance the host reports is worked out
// again on the triangle's own plane in double precision. A plane at a height a float cannot hold
// (0.1), met by a slanted ray, shows the difference: a float distance is off by about 1e-7.
TEST(RayCaster, TriangleHitsAreExactWhereAFloatIsNot) {
  const Scene scene = sceneFromText(std::string("{") + kSurfaces +
                                    R"(, "objects": [{"shape": "plane", "center": [0, 0.1, 0], "size": [20, 20],
                                                      "surface": "S"},
                                                     {"shape": "box", "min": [3, 0.3, -1], "max": [4.7, 1.3, 1],
                                                      "surface": "S"}]})");
  const RayCaster caster(scene);
  const struct {
    Vec3 origin;
    Vec3 towards;
    double expected;  // the exact distance, in double
  } rays[] = {
      {{0.3, 7.7, 0.2}, {0.3, -1, 0.2}, (7.7 - 0.1) * length(Vec3{0.3, -1, 0.2})},
      {{-1.3, 2.9, 0.7}, {-0.01, -1, 0.03}, (2.9 - 0.1) * length(Vec3{-0.01, -1, 0.03})},
      {{0.1, 0.9, 0.05}, {1, 0.01, 0.02}, (3.0 - 0.1) * length(Vec3{1, 0.01, 0.02})},  // the box's side at x = 3
  };
  for (const auto& ray : rays) {
    const Vec3 direction = unit(ray.towards);
    const auto hit = caster.intersect(ray.origin, direction);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, ray.expected, 1e-12);
    EXPECT_NEAR(caster.distance(ray.origin, direction), ray.expected, 1e-12);
    EXPECT_NE(static_cast<double>(static_cast<float>(ray.expected)), ray.expected) << "a float would hold it";
  }
}

TEST(RayCaster, RaysLeavingASurfaceDoNotHitItAgain) {
  const Scene scene = sceneFromText(std::string("{") + kSurfaces +
                                    R"(, "objects": [{"shape": "plane", "size": [20, 20], "surface": "S"},
                                                     {"shape": "sphere", "center": [0, 3, 0], "radius": 1, "surface": "S"}]})");
  const RayCaster caster(scene);
  const auto floor = caster.intersect(Vec3{0.3, 5, 0.2}, unit(Vec3{0.1, -1, 0.05}));
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->object, 1);  // the sphere stands in the way
  const auto leaving = caster.intersect(Vec3{4, 0, 4}, Vec3{0, 1, 0});
  EXPECT_FALSE(leaving);  // straight up from the floor, clear of the sphere
  const auto grazing = caster.intersect(Vec3{4, 0, 4}, unit(Vec3{1, 1e-3, 0}));
  EXPECT_FALSE(grazing);
}

// The distance-only cast and the occlusion query give exactly what the nearest hit does, whatever
// the shape, from outside and inside, and on a miss.
TEST(RayCaster, DistanceAndOcclusionAgreeWithTheNearestHit) {
  const Scene scene = sceneFromText(std::string("{") + kSurfaces +
                                    R"(, "objects": [{"shape": "plane", "size": [20, 20], "surface": "S"},
                                                     {"shape": "sphere", "center": [0, 3, 0], "radius": 1, "surface": "S"},
                                                     {"shape": "box", "min": [2, 0, -1], "max": [3, 1.5, 1], "surface": "S"}]})");
  const RayCaster caster(scene);
  const struct {
    Vec3 origin;
    Vec3 towards;
  } rays[] = {
      {{0.3, 5, 0.2}, {0.1, -1, 0.05}},  // onto the sphere from above
      {{0, 3, 0}, {1, 0.25, -0.5}},      // out of the sphere from its centre
      {{-4, 0.5, 0.1}, {1, 0, 0}},       // along the floor into the box
      {{2.5, 0.75, 0}, {0, 1, 0}},       // out of the box through its top
      {{5, 4, 5}, {-1, -1.3, -0.9}},     // down onto the floor
      {{4, 0, 4}, {0, 1, 0}},            // up from the floor into nothing
      {{0, 1.5, 0}, {0.01, 1, 0}},       // up from under the sphere through it
      {{-0.999, 3, -5}, {0, 0, 1}},      // all but grazing the sphere's side
  };
  for (const auto& ray : rays) {
    const Vec3 direction = unit(ray.towards);
    const std::optional<RayHit> hit = caster.intersect(ray.origin, direction);
    const double distance = caster.distance(ray.origin, direction);
    EXPECT_EQ(distance, hit ? hit->distance : -1.0) << ray.origin.x << " " << ray.origin.y << " " << ray.origin.z;
    const std::optional<RayHit> longer = caster.intersect(ray.origin, unit(3.0 * direction));
    EXPECT_EQ(caster.distance(ray.origin, 3.0 * direction), longer ? longer->distance : -1.0)
        << "a longer direction is made unit first";
    if (!hit) {
      EXPECT_FALSE(caster.occluded(ray.origin, direction, HUGE_VAL));
      continue;
    }
    for (double far : {HUGE_VAL, 2.0 * hit->distance, std::nextafter(hit->distance, HUGE_VAL)}) {
      EXPECT_TRUE(caster.occluded(ray.origin, direction, far)) << far;
    }
    for (double far : {hit->distance, std::nextafter(hit->distance, 0.0), 0.5 * hit->distance}) {
      EXPECT_FALSE(caster.occluded(ray.origin, direction, far)) << far;
    }
  }
}

TEST(RayCaster, RaysThatCannotBeCastHitNothing) {
  const Scene scene = sceneFromText(std::string("{") + kSurfaces +
                                    R"(, "objects": [{"shape": "plane", "size": [20, 20], "surface": "S"}]})");
  const RayCaster caster(scene);
  const double nan = std::nan("");
  for (const Vec3& direction : {Vec3{0, 0, 0}, Vec3{0, -1, nan}, Vec3{0, -HUGE_VAL, 0}}) {
    EXPECT_FALSE(caster.intersect(Vec3{0, 1, 0}, direction));
    EXPECT_EQ(caster.distance(Vec3{0, 1, 0}, direction), -1.0);
    EXPECT_FALSE(caster.occluded(Vec3{0, 1, 0}, direction, HUGE_VAL));
  }
  EXPECT_EQ(caster.distance(Vec3{0, nan, 0}, Vec3{0, -1, 0}), -1.0);
  EXPECT_FALSE(caster.occluded(Vec3{0, 1, 0}, Vec3{0, -1, 0}, nan));
}

// A distance cast reuses the last origin's conversion for Embree while the origin and the distance
// rays start at are those of the cast before: casts that alternate between two casters whose margins
// differ, or between origins that differ in one coordinate, each get their own answer, the one a
// nearest-hit query (which converts afresh) finds.
TEST(RayCaster, DistanceCastsFromAnOriginSeenBeforeGetTheirOwnAnswer) {
  // Floors 0.02 and 20 across: margins 1e-7 and 1e-4. An origin 1e-6 below both is beyond the first's
  // margin (its floor is hit) and within the second's (its floor is taken for the surface left).
  const auto floorOf = [](const char* size) {
    return RayCaster(sceneFromText(std::string("{") + kSurfaces + R"(, "objects": [{"shape": "plane", "size": [)" +
                                   size + ", " + size + R"(], "surface": "S"}]})"));
  };
  const RayCaster small = floorOf("0.02"), large = floorOf("20");
  const Vec3 below{0.001, -1e-6, 0.002};
  const double nan = std::nan("");
  const struct {
    const RayCaster& caster;
    Vec3 origin;
    double expected;  // -1: a miss; otherwise about 1e-6
  } casts[] = {
      {small, below, 1e-6},
      {large, below, -1.0},                     // the same origin, another margin
      {small, below, 1e-6},                     // and back
      {small, {0.001, -1e-6, 5.0}, -1.0},       // beyond the small floor in z alone
      {small, below, 1e-6},                     //
      {small, {5.0, -1e-6, 0.002}, -1.0},       // in x alone
      {small, {0.001, -0.5, 0.002}, 0.5},       // in y alone
      {small, {0.001, nan, 0.002}, -1.0},       // an origin that cannot be cast from
      {small, below, 1e-6},                     //
      {small, {0.001, -1e-6, HUGE_VAL}, -1.0},  //
      {small, below, 1e-6},
  };
  for (const auto& cast : casts) {
    SCOPED_TRACE(std::to_string(&cast - casts));
    const std::optional<RayHit> hit = cast.caster.intersect(cast.origin, Vec3{0, 1, 0});
    const double distance = cast.caster.distance(cast.origin, Vec3{0, 1, 0});
    EXPECT_EQ(distance, hit ? hit->distance : -1.0);
    if (cast.expected < 0.0) {
      EXPECT_EQ(distance, -1.0);
    } else {
      EXPECT_NEAR(distance, cast.expected, 1e-6 * cast.expected);
    }
  }
}

// The module's distance casts are answered from the world of the calling thread's innermost shading
// context (whose ray caster the context keeps at hand), and once that context ends, from the one it
// was nested in; outside every context, and for a null vector, nothing is hit.
TEST(RayCaster, TheModulesCastsAnswerFromTheInnermostShadingContext) {
  const auto worldWithFloorAt = [](const char* height) {
    return HostWorld(sceneFromText(std::string("{") + kSurfaces +
                                   R"(, "objects": [{"shape": "plane", "size": [20, 20], "center": [0, )" + height +
                                   R"(, 0], "surface": "S"}]})"));
  };
  const HostWorld outer = worldWithFloorAt("0"), inner = worldWithFloorAt("-5");
  const Vec3 origin{1, 1, 1}, down{0, -1, 0};
  EXPECT_EQ(answerCastDistance(&origin, &down), -1.0);
  {
    const ShadingScope outerScope(ShadingContext{&outer, nullptr, 0});
    EXPECT_EQ(answerCastDistance(&origin, &down), 1.0);
    {
      const ShadingScope innerScope(ShadingContext{&inner, nullptr, 1});
      EXPECT_EQ(answerCastDistance(&origin, &down), 6.0);
      EXPECT_EQ(answerCastDistance(nullptr, &down), -1.0);
      EXPECT_EQ(answerCastDistance(&origin, nullptr), -1.0);
    }
    EXPECT_EQ(answerCastDistance(&origin, &down), 1.0);
  }
  EXPECT_EQ(answerCastDistance(&origin, &down), -1.0);
}

// Hits nearer than 1e-5 of the scene's largest coordinate are taken for the surface a ray leaves: a
// fixed margin would be too small for a scene a million units across (single precision is that much
// coarser there) or too large for one a thousandth of a unit across.
TEST(RayCaster, TheSelfHitMarginScalesWithTheScene) {
  for (const double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const double size = 20.0 * scale;  // the floor reaches out to 10 × scale: the largest coordinate
    const Scene scene = sceneFromText(std::string("{") + kSurfaces + R"(, "objects": [{"shape": "plane", "size": [)" +
                                      std::to_string(size) + ", " + std::to_string(size) + R"(], "surface": "S"}]})");
    const RayCaster caster(scene);
    const double margin = 1e-5 * 10.0 * scale;
    for (const double below : {0.5 * margin, 4.0 * margin}) {
      const auto hit = caster.intersect(Vec3{scale, -below, 2.0 * scale}, Vec3{0, 1, 0});
      if (below < margin) {
        EXPECT_FALSE(hit) << below << " below the floor: within the margin";
      } else {
        ASSERT_TRUE(hit) << below << " below the floor: beyond the margin";
        EXPECT_NEAR(hit->distance, below, 1e-6 * below);
      }
    }
  }
}

}  // namespace
