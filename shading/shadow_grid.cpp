#include "shading/shadow_grid.h"

#include <emmintrin.h>

#include <cmath>

#include "shading/vector_ops.h"

#ifndef __SSE2__
#error "the shadow grid pairs its arithmetic with SSE2: build for x86 with SSE2 doubles (-msse2 -mfpmath=sse)"
#endif

namespace {

bool isFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One cell's ray when its pair could not take the common path: a point at the sample, or beyond the
// range of doubles, casts no ray (distance 0). Beyond about 1e154 the squares in the length
// overflow and the length comes out infinite; the direction is then taken from the offset scaled
// down by a power of two, which keeps the components' ratios exact.
void finishRay(const Vec3& offset, double length, Vec3& direction, double& distance) {
  distance = 0.0;
  if (!isFinite(offset) || length == 0.0) return;
  direction = length < HUGE_VAL ? vecDividedByLength(offset, length) : vecUnit(vecScaled(offset, 0x1p-600));
  distance = length;
}

// Two cells' values, one per lane.
struct Pair {
  __m128d x, y, z;
};

Pair broadcast(const Vec3& v) { return Pair{_mm_set1_pd(v.x), _mm_set1_pd(v.y), _mm_set1_pd(v.z)}; }

// The generator's step taken two and four times, as affine maps.
constexpr std::uint32_t kTwoStepsMultiplier = kRandomMultiplier * kRandomMultiplier;
constexpr std::uint32_t kTwoStepsIncrement = kRandomIncrement * kRandomMultiplier + kRandomIncrement;
constexpr std::uint32_t kFourStepsMultiplier = kTwoStepsMultiplier * kTwoStepsMultiplier;
constexpr std::uint32_t kFourStepsIncrement = kTwoStepsIncrement * kTwoStepsMultiplier + kTwoStepsIncrement;

// A pair of cells' draws comes as four 32-bit lanes: the column draws of cells a and b, then their
// row draws.

// Draws made beforehand, two per cell in the grid's order.
class DrawnDraws {
 public:
  explicit DrawnDraws(const int* draws) : next_(draws) {}

  __m128i nextPair() {
    const __m128i inOrder = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_));  // column a, row a, ...
    next_ += 4;
    return _mm_shuffle_epi32(inOrder, _MM_SHUFFLE(3, 1, 2, 0));
  }

 private:
  const int* next_;
};

// The generator run for two cells at once, from the state before the first cell's draws: lane a
// steps through one cell's states and lane b through the next cell's, four draws on per pair (in the
// low half of each 64-bit lane, where pmuludq multiplies).
class PairedGenerator {
 public:
  explicit PairedGenerator(std::uint32_t state) {
    const std::uint32_t columnA = state * kRandomMultiplier + kRandomIncrement;
    const std::uint32_t columnB = columnA * kTwoStepsMultiplier + kTwoStepsIncrement;
    columnStates_ = _mm_set_epi32(0, static_cast<int>(columnB), 0, static_cast<int>(columnA));
  }

  __m128i nextPair() {
    rowStates_ = step(columnStates_, kRandomMultiplier, kRandomIncrement);
    const __m128i states = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(columnStates_), _mm_castsi128_ps(rowStates_), _MM_SHUFFLE(2, 0, 2, 0)));
    columnStates_ = step(columnStates_, kFourStepsMultiplier, kFourStepsIncrement);
    return _mm_and_si128(_mm_srli_epi32(states, 16), _mm_set1_epi32(0x7FFF));
  }

  // The state after the last pair's row draw of cell a (lane 0) or b (lane 1).
  std::uint32_t rowState(int lane) const {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(lane == 0 ? rowStates_ : _mm_srli_si128(rowStates_, 8)));
  }

 private:
  static __m128i step(__m128i states, std::uint32_t multiplier, std::uint32_t increment) {
    const __m128i product = _mm_mul_epu32(states, _mm_set1_epi32(static_cast<int>(multiplier)));
    return _mm_add_epi32(product, _mm_set1_epi32(static_cast<int>(increment)));
  }

  __m128i columnStates_;
  __m128i rowStates_ = _mm_setzero_si128();
};

constexpr int kCellsPerBatch = 64;

// The rays of one batch of cells, in the grid's order. Every ray is written before it is read, so
// the directions are not zeroed first (a Vec3 made without values would be).
struct RayBatch {
  RayBatch() {}
  union {
    Vec3 direction[kCellsPerBatch];  // unit, from the sample toward the cell's point
  };
  double distance[kCellsPerBatch];  // to the cell's point; 0: no ray is cast
};

// What every cell's arithmetic uses, each value in both lanes, and the grid places of the next two
// cells.
struct Grid {
  Grid(const LightSquare& square, const Vec3& from, int n)
      : cellsPerEdge(_mm_set1_pd(n)),
        centre(broadcast(square.centre)),
        rowEdge(broadcast(square.rowHalfEdge)),
        columnEdge(broadcast(square.columnHalfEdge)),
        sample(broadcast(from)),
        // The first cell, and the one after it: the next column, or the next row when there is one.
        column(_mm_set_pd(n == 1 ? 0.0 : 1.0, 0.0)),
        row(_mm_set_pd(n == 1 ? 1.0 : 0.0, 0.0)) {}

  __m128d cellsPerEdge;
  Pair centre, rowEdge, columnEdge, sample;
  __m128d column, row;
};

// Works out the rays of the next `count` cells of the grid into `batch`; returns whether every one
// of them is cast.
template <typename Draws>
bool computeRays(Grid& grid, Draws& draws, int count, RayBatch& batch) {
  const __m128d scale = _mm_set1_pd(kDrawScale);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d one = _mm_set1_pd(1.0);
  bool everyRayCast = true;
  for (int cell = 0; cell < count; cell += 2) {
    const __m128i drawn = draws.nextPair();
    const __m128d columnDraw = _mm_cvtepi32_pd(drawn);
    const __m128d rowDraw = _mm_cvtepi32_pd(_mm_unpackhi_epi64(drawn, drawn));
    // x = ((draw · k + column) · 2) / n − 1, and y likewise from the row.
    const __m128d x = _mm_sub_pd(
        _mm_div_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(columnDraw, scale), grid.column), two), grid.cellsPerEdge), one);
    const __m128d y = _mm_sub_pd(
        _mm_div_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(rowDraw, scale), grid.row), two), grid.cellsPerEdge), one);
    // The cell's point (centre + y · U) + x · W, less the sample.
    const Pair& centre = grid.centre;
    const Pair& rowEdge = grid.rowEdge;
    const Pair& columnEdge = grid.columnEdge;
    const Pair offset{
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre.x, _mm_mul_pd(y, rowEdge.x)), _mm_mul_pd(x, columnEdge.x)),
                   grid.sample.x),
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre.y, _mm_mul_pd(y, rowEdge.y)), _mm_mul_pd(x, columnEdge.y)),
                   grid.sample.y),
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre.z, _mm_mul_pd(y, rowEdge.z)), _mm_mul_pd(x, columnEdge.z)),
                   grid.sample.z)};
    const __m128d length = _mm_sqrt_pd(_mm_add_pd(
        _mm_add_pd(_mm_mul_pd(offset.x, offset.x), _mm_mul_pd(offset.y, offset.y)), _mm_mul_pd(offset.z, offset.z)));

    // Both cells two on: two columns on, into the next row past the last column (one wrap is all a
    // grid of two or more columns needs, and a grid of one has no second pair).
    grid.column = _mm_add_pd(grid.column, two);
    const __m128d wrapped = _mm_cmple_pd(grid.cellsPerEdge, grid.column);
    grid.column = _mm_sub_pd(grid.column, _mm_and_pd(wrapped, grid.cellsPerEdge));
    grid.row = _mm_add_pd(grid.row, _mm_and_pd(wrapped, one));

    const int lanes = cell + 1 < count ? 3 : 1;
    const __m128d usual =
        _mm_and_pd(_mm_cmpgt_pd(length, _mm_setzero_pd()), _mm_cmplt_pd(length, _mm_set1_pd(HUGE_VAL)));
    if ((_mm_movemask_pd(usual) & lanes) == lanes) {
      const __m128d unitX = _mm_div_pd(offset.x, length);
      const __m128d unitY = _mm_div_pd(offset.y, length);
      const __m128d unitZ = _mm_div_pd(offset.z, length);
      _mm_storeu_pd(&batch.direction[cell].x, _mm_unpacklo_pd(unitX, unitY));
      _mm_store_sd(&batch.direction[cell].z, unitZ);
      if (lanes == 3) {
        _mm_storeu_pd(&batch.direction[cell + 1].x, _mm_unpackhi_pd(unitX, unitY));
        _mm_storeh_pd(&batch.direction[cell + 1].z, unitZ);
        _mm_storeu_pd(&batch.distance[cell], length);
      } else {
        _mm_store_sd(&batch.distance[cell], length);
      }
      continue;
    }
    double offsetX[2], offsetY[2], offsetZ[2], lengths[2];
    _mm_storeu_pd(offsetX, offset.x);
    _mm_storeu_pd(offsetY, offset.y);
    _mm_storeu_pd(offsetZ, offset.z);
    _mm_storeu_pd(lengths, length);
    for (int lane = 0; lane < (lanes == 3 ? 2 : 1); ++lane) {
      finishRay(Vec3{offsetX[lane], offsetY[lane], offsetZ[lane]}, lengths[lane], batch.direction[cell + lane],
                batch.distance[cell + lane]);
      everyRayCast = everyRayCast && batch.distance[cell + lane] > 0.0;
    }
  }
  return everyRayCast;
}

// Works out the next `count` cells' rays, from draws the block has in one stretch when it can.
bool computeRays(Grid& grid, RandomBlock& draws, int count, RayBatch& batch) {
  const std::uint32_t drawCount = 2u * static_cast<std::uint32_t>(count);
  if (draws.hasStretch(drawCount)) {
    PairedGenerator generator(draws.state());
    const bool everyRayCast = computeRays(grid, generator, count, batch);
    draws.tookStretch(drawCount, generator.rowState((count - 1) % 2));
    return everyRayCast;
  }
  // The block moves on to its next chunk within the batch. An odd count leaves the last pair's
  // second lane with nothing to do; it is given zeros and never stored.
  int drawn[2 * kCellsPerBatch + 2];
  draws.nextInto(drawn, drawCount);
  drawn[drawCount] = 0;
  drawn[drawCount + 1] = 0;
  DrawnDraws drawnDraws(drawn);
  return computeRays(grid, drawnDraws, count, batch);
}

}  // namespace

std::uint64_t blockedShadowRays(const ShaderAccess& access, const Vec3& sample, const LightSquare& square,
                                int cellsPerEdge, RandomBlock& draws) {
  if (cellsPerEdge <= 0) return 0;
  const auto castDistance = access.castDistance;
  Grid grid(square, sample, cellsPerEdge);
  RayBatch batch;
  std::uint64_t blocked = 0;
  for (std::uint64_t cellsLeft = static_cast<std::uint64_t>(cellsPerEdge) * static_cast<std::uint64_t>(cellsPerEdge);
       cellsLeft > 0;) {
    const int count = cellsLeft < kCellsPerBatch ? static_cast<int>(cellsLeft) : kCellsPerBatch;
    cellsLeft -= static_cast<std::uint64_t>(count);
    // Two loops, so that the usual batch, every ray cast, tests nothing per ray (one loop with the
    // test costs 2 more instructions a ray, counted with callgrind).
    if (computeRays(grid, draws, count, batch)) {
      for (int cell = 0; cell < count; ++cell) {
        const double hit = castDistance(&sample, &batch.direction[cell]);
        blocked += hit < batch.distance[cell] && hit >= 0.0;
      }
      continue;
    }
    for (int cell = 0; cell < count; ++cell) {
      if (!(batch.distance[cell] > 0.0)) continue;
      const double hit = castDistance(&sample, &batch.direction[cell]);
      blocked += hit < batch.distance[cell] && hit >= 0.0;
    }
  }
  return blocked;
}
