/*
 * Tests ownPathLight, which lights a sample from one host light. For ray-traced shadows it takes
 * three draws for a random axis and two jitter draws for each cell of an n-by-n grid on a square
 * around the light. It then casts one shadow ray per cell from the sample and takes one share of
 * the light's colour off for each blocked ray. Other shadow kinds are left to the host. The
 * fixture's FakeHost records every cast and replies through `answer`. Because draws come from one
 * running sequence, each test rebuilds its expected rays from the draw index before calling run().
 */
#include "shading/own_path_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shading/shadow_random.h"
#include "shading/shadow_random_test_hooks.h"
#include "testing/fake_host.h"
#include "testing/shadow_reference.h"
#include "testing/vec_matchers.h"

namespace {

using Log = std::vector<std::string>;

// Draws one call consumes: three for the random axis, then two per cell. For n 3 that is 3 + 18 =
// 21, and for n 0 it is just the 3.
std::uint32_t drawsPerCall(int n) { return 3u + 2u * static_cast<std::uint32_t>(n * n); }

class OwnPathLight : public ::testing::Test {
 protected:
  // hostDirection and hostColour are what the fake reports for shadow kinds that are not
  // ray-traced, so those tests can tell the host's answer from ownPathLight's own.
  OwnPathLight() {
    FakeLight light;
    light.name = "Key";
    light.colour = {1, 2, 4};
    light.position = {0, 0, 10};
    light.shadow = kShadowRayTraced;
    light.hostDirection = {0, -2, 0};
    light.hostColour = {0.5, 0.25, 0.125};
    host.lights.push_back(light);
    // Each cast is recorded before the reply, so casts.size() - 1 is its index. With no `answer`
    // set the reply is -1, which the tests treat as no hit.
    host.castDistance = [this](const Vec3& origin, const Vec3& direction) {
      casts.push_back({origin, direction});
      return answer ? answer(casts.size() - 1) : -1.0;
    };
  }

  FakeLight& light() { return host.lights[0]; }

  // Whether the last run cast exactly `rays`, in order, from the sample.
  ::testing::AssertionResult castExactly(const std::vector<ReferenceRay>& rays) const {
    if (casts.size() != rays.size()) return ::testing::AssertionFailure() << casts.size() << " casts";
    for (std::size_t i = 0; i < rays.size(); ++i) {
      // Compared bit for bit, since the reference helpers are expected to reproduce the shading
      // arithmetic exactly.
      if (!vecExact(casts[i].origin, sample) || !vecExact(casts[i].direction, rays[i].direction)) {
        return ::testing::AssertionFailure() << "ray " << i << " is " << formatVec(casts[i].direction);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The light's colour (1, 2, 4) less `blocked` shares of `cells`, taken one by one.
  static Vec3 lessShares(int blocked, double cells) {
    Vec3 colour{1, 2, 4};
    // Subtracted one share at a time rather than as blocked / cells at once, so rounding follows
    // the same order as the shading code. For 16 of 16, every step (1/16, 2/16, 4/16) is exact and
    // the result is exactly black.
    for (int i = 0; i < blocked; ++i) colour = {colour.x - 1 / cells, colour.y - 2 / cells, colour.z - 4 / cells};
    return colour;
  }

  void run() {
    // The random sequence is not reset here, so each run continues from where the previous one
    // stopped.
    casts.clear();
    const LightArrival arrival =
        ownPathLight(host.services(renderTime), FakeHost::lightHandle(0), access, instance, sample);
    direction = arrival.direction;
    colour = arrival.colour;
  }

  struct Cast {
    Vec3 origin;
    Vec3 direction;
  };

  FakeHost host;
  double renderTime = 0.0;
  // ownPathLight reads n from instance.sample and the square's edge length from instance.l_size.
  ShaderInstance instance = FakeHost::makeInstance();
  ShaderAccess access = host.makeAccess();
  Vec3 sample{0, 0, 0};
  std::function<double(std::size_t castIndex)> answer;  // castDistance's reply; none: nothing is hit
  std::vector<Cast> casts;
  Vec3 direction;
  Vec3 colour;
};

// How the fake host answers a shadow ray, and whether that answer must count as blocked.
enum class Occluder { kNone, kAtTheSample, kUpperHalf, kBeyondTheLight, kExactlyAtTheLight, kNotANumber };

// The light's position and the shaded point, with `what` labelling the pair in failure messages.
struct Geometry {
  const char* what;
  Vec3 lightPosition;
  Vec3 sample;
};

TEST_F(OwnPathLight, CastsOneJitteredRayPerCellAndTakesAShareForEachBlockedOne) {
  const Geometry geometries[] = {{"light straight above", {0, 0, 10}, {0, 0, 0}},
                                 {"light askew", {1, 2, 3}, {-2, 0.5, 4.25}}};
  const Occluder occluders[] = {Occluder::kNone,           Occluder::kAtTheSample,       Occluder::kUpperHalf,
                                Occluder::kBeyondTheLight, Occluder::kExactlyAtTheLight, Occluder::kNotANumber};
  for (const Geometry& geometry : geometries) {
    for (int n : {1, 2, 3, 5, 9, 16}) {
      for (double edgeLength : {2.0, 0.5, 0.0, -2.0}) {
        for (Occluder occluder : occluders) {
          light().position = geometry.lightPosition;
          sample = geometry.sample;
          instance.sample = n;
          instance.l_size = edgeLength;
          const std::string label = std::string(geometry.what) + ", n " + std::to_string(n) + ", l_size " +
                                    std::to_string(edgeLength) + ", occluder " +
                                    std::to_string(static_cast<int>(occluder));

          // Read before run(), because this call will take the block from first to first +
          // drawsPerCall(n), and the reference rays must come from exactly that block.
          const std::uint32_t first = nextRandomDrawIndex();
          const std::vector<int> draws = referenceDraws(first + drawsPerCall(n));
          const Vec3 toSample{sample.x - light().position.x, sample.y - light().position.y,
                              sample.z - light().position.z};
          // Normalised twice so that it equals, bit for bit, the direction ownPathLight returns.
          const Vec3 lightDirection = referenceUnit(referenceUnit(toSample));
          const std::vector<ReferenceRay> rays =
              referenceRays(draws, first, n, edgeLength, sample, light().position, lightDirection);
          // A hit blocks only when it is shorter than the ray's distance. Distance 0 and half the
          // way block. Twice the way, exactly the way, NaN and -1 do not.
          auto blocks = [&](const ReferenceRay& ray) {
            return occluder == Occluder::kAtTheSample || (occluder == Occluder::kUpperHalf && ray.direction.y > 0);
          };
          answer = [&](std::size_t index) {
            const ReferenceRay& ray = rays.at(index);
            switch (occluder) {
              case Occluder::kAtTheSample:
                return 0.0;
              case Occluder::kUpperHalf:
                return ray.direction.y > 0 ? ray.distance * 0.5 : -1.0;
              case Occluder::kBeyondTheLight:
                return ray.distance * 2;
              case Occluder::kExactlyAtTheLight:
                return ray.distance;
              case Occluder::kNotANumber:
                return std::nan("");
              default:
                return -1.0;
            }
          };

          run();

          // The whole block is consumed even where the jitter cannot change the result, as with
          // edge length 0.
          EXPECT_EQ(nextRandomDrawIndex() - first, drawsPerCall(n)) << label;
          ASSERT_EQ(casts.size(), rays.size()) << label;
          Vec3 expected{1, 2, 4};
          const double cells = n * n;
          for (std::size_t i = 0; i < rays.size(); ++i) {
            EXPECT_TRUE(vecExact(casts[i].origin, sample)) << label << ", ray " << i;
            EXPECT_TRUE(vecExact(casts[i].direction, rays[i].direction)) << label << ", ray " << i;
            // With edge 0 the square is a single point, so the jitter moves nothing and every ray
            // equals the first.
            if (edgeLength == 0.0) {
              EXPECT_TRUE(vecExact(casts[i].direction, rays[0].direction)) << label << ": every ray aims at the centre";
            }
            if (blocks(rays[i])) {
              // Shares come off in cast order, matching lessShares.
              expected = {expected.x - 1 / cells, expected.y - 2 / cells, expected.z - 4 / cells};
            }
          }
          EXPECT_TRUE(vecExact(colour, expected)) << label;
          EXPECT_TRUE(vecExact(direction, lightDirection)) << label << ": the light model's direction is kept";
          if (occluder == Occluder::kAtTheSample) {
            // For n above 1, the n² subtractions of 1/n², 2/n² and 4/n² may round, so only
            // near-black is required. With n 1, a single subtraction of the whole colour gives
            // exactly 0.
            EXPECT_TRUE(vecNear(colour, {0, 0, 0}, 1e-14)) << label << ": every ray blocked";
            if (n == 1) {
              EXPECT_TRUE(vecExact(colour, {0, 0, 0})) << label << ": one ray takes all";
            }
          }
        }
      }
    }
  }
}

// The draws of one call may cross into the thread's next chunk of the sequence, in any batch of
// cells and at either draw of a cell; the rays stay those of the sequence's draws in order.
TEST_F(OwnPathLight, DrawsCrossingIntoANewChunkGiveTheSameRays) {
  light().position = {1, 2, 3};
  sample = {-2, 0.5, 4.25};
  instance.sample = 9;
  instance.l_size = 1.5;
  // A hit at 0.5 is shorter than every ray here, since the sample is about 3.6 from the light's
  // centre. Casts 0, 3, …, 78 therefore block: 27 of 81, hence lessShares(27, 81).
  answer = [](std::size_t index) { return index % 3 == 0 ? 0.5 : -1.0; };
  const Vec3 lightDirection = referenceUnit(referenceUnit(Vec3{-3, -1.5, 1.25}));
  // The chunk ends after leftInChunk draws. Values 1 to 3 cross within the axis draws. Values 4
  // and 50 cross at a cell's second draw. 131 crosses at a cell's first draw, since its 128 cell
  // draws are 64 whole cells. 132 crosses at a second draw.
  for (std::uint32_t leftInChunk : {1u, 2u, 3u, 4u, 50u, 131u, 132u}) {
    const RandomChunkPosition position = randomChunkPosition();
    // Reserves just enough draws that leftInChunk remain. With 100 left and leftInChunk 4, it
    // reserves (100 + K - 4) % K = 96, where K is kRandomChunkDraws. The modulo gives 0 when
    // leftInChunk are already left.
    reserveRandomDraws((position.end - position.next + kRandomChunkDraws - leftInChunk) % kRandomChunkDraws);
    ASSERT_EQ(randomChunkPosition().end - randomChunkPosition().next, leftInChunk);
    const std::uint32_t first = nextRandomDrawIndex();
    const std::vector<ReferenceRay> rays =
        referenceRays(referenceDraws(first + drawsPerCall(9)), first, 9, 1.5, sample, light().position, lightDirection);
    run();
    EXPECT_TRUE(castExactly(rays)) << leftInChunk << " draws left in the chunk";
    EXPECT_TRUE(vecExact(colour, lessShares(27, 81))) << leftInChunk;
  }
}

TEST_F(OwnPathLight, AsksTheHostInOrder) {
  instance.sample = 2;
  renderTime = 1.5;
  run();
  // After shadowKind, a further itemVector precedes the casts, and the casts come last, one per
  // cell: four for n 2.
  Log expected = {"kindOfLight(Key)",      "emittedColor(Key,1.5)", "itemVector(Key,8,1.5)", "itemVector(Key,4,1.5)",
                  "rangeOfLight(Key,1.5)", "falloffKind(Key)",      "shadowKind(Key)",       "itemVector(Key,8,1.5)"};
  for (const Cast& cast : casts) {
    expected.push_back("castDistance(" + formatVec(cast.origin) + "," + formatVec(cast.direction) + ")");
  }
  EXPECT_EQ(casts.size(), 4u);
  EXPECT_EQ(host.log, expected);

  host.clearLog();
  // A spot light with shadow kind 0 adds spotCone before shadowKind. It ends with lightAtPoint at
  // the sample instead of the further itemVector and the casts.
  light().kind = kLightSpot;
  light().shadow = 0;
  run();
  expected = {"kindOfLight(Key)",      "emittedColor(Key,1.5)", "itemVector(Key,8,1.5)",
              "itemVector(Key,4,1.5)", "rangeOfLight(Key,1.5)", "falloffKind(Key)",
              "spotCone(Key,1.5)",     "shadowKind(Key)",       "lightAtPoint(Key,(0 0 0))"};
  EXPECT_EQ(host.log, expected);
}

TEST_F(OwnPathLight, OtherShadowKindsAreLitByTheHostWithoutDrawing) {
  // None of these kinds is the ray-traced one, so each should be handed to the host whether or not
  // its light reaches the sample.
  for (int shadow : {0, 2, 3, -1}) {
    for (bool reaches : {true, false}) {
      light().shadow = shadow;
      light().reaches = reaches;
      const std::uint32_t before = nextRandomDrawIndex();
      run();
      EXPECT_EQ(nextRandomDrawIndex(), before) << "shadow kind " << shadow;
      EXPECT_TRUE(casts.empty()) << "shadow kind " << shadow;
      if (reaches) {
        // The host's direction has length 2, so any normalisation would show as (0, -1, 0).
        EXPECT_TRUE(vecExact(direction, {0, -2, 0})) << "the host's direction, not normalised again";
        EXPECT_TRUE(vecExact(colour, {0.5, 0.25, 0.125})) << "shadow kind " << shadow;
      } else {
        EXPECT_TRUE(vecExact(colour, {0, 0, 0})) << "shadow kind " << shadow << ": does not reach";
      }
    }
  }
}

// Every cell's point is then the sample itself: no ray can be blocked, so none is cast (a zero
// direction is never handed to the host), and the light, having no direction there, is black.
TEST_F(OwnPathLight, ASampleAtTheLightStaysBlackAndCastsNothing) {
  sample = light().position;
  instance.sample = 3;
  // Replaces the fixture's recorder with one that would block every ray, so casts are checked
  // through the host's log instead.
  host.castDistance = [](const Vec3&, const Vec3&) { return 0.0; };
  const std::uint32_t before = nextRandomDrawIndex();
  run();
  EXPECT_TRUE(host.callsNamed("castDistance").empty());
  EXPECT_TRUE(vecExact(colour, {0, 0, 0}));
  EXPECT_TRUE(vecExact(direction, {0, 0, 0}));
  EXPECT_EQ(nextRandomDrawIndex() - before, drawsPerCall(3)) << "the draws are made all the same";
}

TEST_F(OwnPathLight, ARandomAxisAlongTheDirectionGivesAHardShadow) {
  // Light at the origin, sample at R itself: the direction is then R exactly, whenever normalising
  // R twice more leaves it unchanged. Skip draws until the coming call's R is such a vector.
  light().position = {0, 0, 0};
  instance.sample = 3;
  bool found = false;
  // Each retry shifts the sequence by one draw, which changes the coming call's three axis draws.
  // Up to 100 tries are allowed to find an axis that two normalisations leave unchanged.
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    const std::uint32_t first = nextRandomDrawIndex();
    const Vec3 r = referenceRandomAxis(referenceDraws(first + 3), first);
    const Vec3 direction = referenceUnit(referenceUnit(r));
    if (direction.x == r.x && direction.y == r.y && direction.z == r.z) {
      found = true;
      // With the light at the origin, the direction to this sample is the random axis itself. The
      // test then expects all nine rays to aim at the light's centre.
      sample = r;
    } else {
      nextRandom();
    }
  }
  ASSERT_TRUE(found);
  // Nothing is hit, so the colour must stay the full (1, 2, 4).
  answer = [](std::size_t) { return -1.0; };
  run();
  ASSERT_EQ(casts.size(), 9u);
  const Vec3 towardCentre = referenceUnit(Vec3{-sample.x, -sample.y, -sample.z});
  for (const Cast& cast : casts) EXPECT_TRUE(vecExact(cast.direction, towardCentre));
  EXPECT_TRUE(vecExact(colour, {1, 2, 4}));
}

// A stored edge length that is not finite has no square to sample: it shades exactly as an edge of
// 0, every ray aimed at the light's centre.
TEST_F(OwnPathLight, ANonFiniteEdgeLengthShadesAsAHardShadow) {
  light().position = {1, 2, 3};
  sample = {-2, 0.5, 4.25};
  instance.sample = 3;
  // Casts 0, 2, 4, 6 and 8 are hit at 0.5, short of every ray: five of nine, hence lessShares(5,
  // 9).
  answer = [](std::size_t index) { return index % 2 == 0 ? 0.5 : -1.0; };  // every other ray blocked
  const Vec3 lightDirection = referenceUnit(referenceUnit(Vec3{-3, -1.5, 1.25}));
  for (double edgeLength : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    instance.l_size = edgeLength;
    const std::uint32_t first = nextRandomDrawIndex();
    const std::vector<ReferenceRay> rays =
        referenceRays(referenceDraws(first + drawsPerCall(3)), first, 3, 0.0, sample, light().position, lightDirection);
    run();
    EXPECT_TRUE(castExactly(rays)) << edgeLength;
    EXPECT_TRUE(vecExact(colour, lessShares(5, 9))) << edgeLength;
    // Checked with isnan because NaN never compares equal to itself. ownPathLight must leave
    // instance.l_size as stored.
    EXPECT_TRUE(std::isnan(instance.l_size) || instance.l_size == edgeLength) << "the stored value stays";
  }
}

// A huge square, or a sample and light far apart, still casts every ray of the grid, each along a
// finite unit direction; every one is blocked here (the host answers a hit at distance 1).
TEST_F(OwnPathLight, HugeSquaresAndDistancesCastOnlyFiniteUnitDirections) {
  // Edges up to the largest double, and points about 2e300 apart, whose squared lengths pass the
  // range of doubles.
  struct Case {
    double edgeLength;
    Vec3 lightPosition;
    Vec3 sample;
  } cases[] = {
      {1e308, {0, 0, 10}, {0, 0, 0}},
      {-1e308, {0, 0, 10}, {0, 0, 0}},
      {1.7976931348623157e308, {0, 0, 10}, {1, 2, 3}},
      {1e200, {5, 5, 5}, {0, 0, 0}},
      {1.0, {-1e300, 0, 0}, {1e300, 1, 0}},
      {1e300, {-1e300, 0, 0}, {1e300, 1e300, -1e300}},
  };
  // A hit at 1 is shorter than every ray in these cases, so all 16 block and lessShares(16, 16) is
  // exactly black.
  answer = [](std::size_t) { return 1.0; };
  for (const Case& c : cases) {
    const std::string label =
        "l_size " + std::to_string(c.edgeLength) + ", light x " + std::to_string(c.lightPosition.x);
    light().position = c.lightPosition;
    sample = c.sample;
    instance.sample = 4;
    instance.l_size = c.edgeLength;
    run();
    EXPECT_EQ(casts.size(), 16u) << label;
    for (const Cast& cast : casts) {
      const Vec3& d = cast.direction;
      ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << label;
      EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-15) << label;
    }
    EXPECT_TRUE(vecExact(colour, lessShares(16, 16))) << label << ": " << formatVec(colour);
  }
}

// The evaluation never sends such an instance here; called directly, there are no cells.
TEST_F(OwnPathLight, NoSamplesMeansNoRays) {
  // Zero or negative n gives no cells, so there are no casts and the colour is full. The three
  // axis draws are still taken.
  for (int n : {0, -4}) {
    instance.sample = n;
    const std::uint32_t before = nextRandomDrawIndex();
    run();
    EXPECT_TRUE(casts.empty());
    EXPECT_TRUE(vecExact(colour, {1, 2, 4}));
    EXPECT_EQ(nextRandomDrawIndex() - before, 3u) << "only the random axis";
  }
}

}  // namespace
