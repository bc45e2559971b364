// The grid's batches against the definition of one cell's ray: for every cell in order, the ray
// cellShadowRay gives (or none, where it gives none), to the bit, from the same draws. The same
// source is built twice: against the module's grid (two cells to an SSE2 operation on x86) and with
// the grid's one-by-one batches.
#include "shading/shadow_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shading/shadow_random.h"
#include "shading/shadow_ray.h"
#include "testing/vec_matchers.h"

namespace {

struct Cast {
  Vec3 origin;
  Vec3 direction;
};

std::vector<Cast> gCasts;
const std::vector<ShadowRay>* gExpectedRays = nullptr;

// Records the cast and answers a hit at the expected ray's own distance: just short of it for the
// even casts, which block a ray whose distance is that one or longer, and at it for the odd casts,
// which block a ray whose distance is longer. So every ray's distance is checked from one side.
double recordCast(const Vec3* origin, const Vec3* direction) {
  const std::size_t i = gCasts.size();
  gCasts.push_back(Cast{*origin, *direction});
  if (i >= gExpectedRays->size()) return -1.0;
  const double distance = (*gExpectedRays)[i].distance;
  return i % 2 == 0 ? std::nextafter(distance, 0.0) : distance;
}

struct Grid {
  const char* what;
  Vec3 sample;
  LightSquare square;
};

// The rays cellShadowRay gives, row by row, and how many of them recordCast's answers block.
struct Expected {
  std::vector<ShadowRay> rays;
  std::uint64_t blocked = 0;
};

Expected expectedRays(const Grid& grid, int n, RandomBlock draws) {
  Expected expected;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      const ShadowRay ray = cellShadowRay(grid.sample, grid.square, n, row, column, draws);
      if (!(ray.distance > 0.0)) continue;
      if (expected.rays.size() % 2 == 0) ++expected.blocked;
      expected.rays.push_back(ray);
    }
  }
  return expected;
}

TEST(ShadowGrid, CastsExactlyTheRaysOfItsCellsInOrder) {
  const Grid grids[] = {
      {"askew", {-2, 0.5, 4.25}, {{1, 2, 3}, {0.3, -0.7, 0.2}, {-0.6, -0.1, 0.55}}},
      {"every point at the sample", {1, 2, 3}, {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}},
      // Cells through the sample's own point: the middle cell of an odd grid lies on it for some draws.
      {"the sample in the square", {0, 0, 0}, {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}}},
      {"lengths beyond the range of doubles", {0, 0, 0}, {{0, 0, 10}, {1e308, 0, 0}, {0, 1e308, 0}}},
      {"points beyond the range of doubles", {0, 0, 0}, {{0, 0, 10}, {1.7e308, 1e308, 0}, {0, 1.7e308, 0}}},
      {"far apart", {1e300, 1, 0}, {{-1e300, 0, 0}, {0, 1e300, 0}, {0, 0, -1e300}}},
  };
  // Where the block's first stretch ends: in no batch, at either draw of a cell, in the middle of a
  // pair of cells and at a batch's edge.
  const std::uint32_t stretches[] = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 5, 127, 128, 129, 130, 131};
  for (const Grid& grid : grids) {
    for (int n : {1, 2, 3, 7, 8, 9, 11, 16}) {
      for (std::uint32_t stretch : stretches) {
        const std::string label =
            std::string(grid.what) + ", n " + std::to_string(n) + ", stretch " + std::to_string(stretch);
        const RandomBlock draws(0x2468ACE1u, stretch, 0x13579BDFu);
        const Expected expected = expectedRays(grid, n, draws);

        RandomBlock taken = draws;
        ShaderAccess access{};
        access.castDistance = recordCast;
        gCasts.clear();
        gExpectedRays = &expected.rays;
        const std::uint64_t blocked = blockedShadowRays(access, grid.sample, grid.square, n, taken);

        ASSERT_EQ(gCasts.size(), expected.rays.size()) << label;
        for (std::size_t i = 0; i < gCasts.size(); ++i) {
          ASSERT_TRUE(vecExact(gCasts[i].origin, grid.sample)) << label << ", ray " << i;
          ASSERT_TRUE(vecExact(gCasts[i].direction, expected.rays[i].direction))
              << label << ", ray " << i << ": " << formatVec(gCasts[i].direction) << " against "
              << formatVec(expected.rays[i].direction);
        }
        EXPECT_EQ(blocked, expected.blocked) << label;
        RandomBlock after = draws;
        for (std::uint32_t i = 0; i < 2u * static_cast<std::uint32_t>(n * n); ++i) after.next();
        EXPECT_EQ(taken.next(), after.next()) << label << ": the block is left after the grid's draws";
      }
    }
  }
}

// The definition's point, worked out by hand: cells of 2 / n across [-1, 1] on both axes, the first
// draw moving the point across its column (along the column half-edge), the second across its row.
TEST(ShadowGrid, ACellPointIsItsJitteredSpotOnTheSquare) {
  const LightSquare square{{1, 2, 3}, {2, 0, 0}, {0, 4, 0}};
  struct Case {
    int row, column;
    CellJitter jitter;
    Vec3 point;
  } cases[] = {
      {3, 1, {0, 0}, {2, 0, 3}},                                         // x = -0.5, y = 0.5: the cell's near corner
      {0, 0, {kRandomMax, 0}, {-1, 0, 3}},                               // x = -0.5, y = -1: across the first column
      {0, 0, {0, kRandomMax}, {0, -2, 3}},                               // x = -1, y = -0.5: across the first row
      {3, 3, {kRandomMax, kRandomMax}, {3, 6, 3}},                       // x = y = 1: the square's far corner
      {1, 2, {kRandomMax / 2, 0}, {0, 2 + 2 * (16383.0 / 32767.0), 3}},  // x = 16383 / 65534, y = -0.5
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(vecNear(cellPoint(square, 4, c.row, c.column, c.jitter), c.point, 1e-15))
        << "row " << c.row << ", column " << c.column;
  }
}

// The definition itself, at the cases that cast no ray or scale the offset down.
TEST(ShadowGrid, ACellRayIsAFiniteUnitDirectionOrNone) {
  struct Case {
    Vec3 offset;
    bool cast;
  } cases[] = {
      {{0, 0, 0}, false},
      {{std::nan(""), 0, 1}, false},
      {{HUGE_VAL, 0, 0}, false},
      {{0, -HUGE_VAL, 0}, false},
      {{3, 4, 12}, true},
      {{1e-300, 0, 0}, false},  // its length underflows to 0, as the sample's own point's is
      {{1e-150, 0, 0}, true},
      {{1e300, 1e300, -1e300}, true},
      {{1.7976931348623157e308, 0, 0}, true},
  };
  for (const Case& c : cases) {
    const ShadowRay ray = shadowRayAlong(c.offset);
    if (!c.cast) {
      EXPECT_EQ(ray.distance, 0.0) << formatVec(c.offset);
      continue;
    }
    const Vec3& d = ray.direction;
    EXPECT_TRUE(vecFinite(d)) << formatVec(c.offset);
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-15) << formatVec(c.offset);
    EXPECT_GT(ray.distance, 0.0) << formatVec(c.offset);
  }
  const ShadowRay ray = shadowRayAlong(Vec3{3, 4, 12});
  EXPECT_TRUE(vecExact(ray.direction, {3.0 / 13, 4.0 / 13, 12.0 / 13}));
  EXPECT_EQ(ray.distance, 13.0);
  EXPECT_EQ(shadowRayAlong(Vec3{1e300, 1e300, -1e300}).distance, HUGE_VAL);
}

}  // namespace
