// The grid's rays two cells at a time, with SSE2: a faster way to work out exactly what cellShadowRay
// (shadow_ray.h) gives, cell by cell. Every lane does the very operations, in the very order, that
// one cell alone would, and divpd and sqrtpd round each lane exactly as divsd and sqrtsd do, so
// every ray is the same to the bit. Used by shadow_grid.cpp where SSE2 is there.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "module/host_interface.h"
#include "shading/shadow_random.h"
#include "shading/shadow_ray.h"

namespace paired_shadow_rays {

// Two cells' values, one per lane.
struct Pair {
  __m128d x, y, z;
};

inline Pair broadcast(const Vec3& v) { return Pair{_mm_set1_pd(v.x), _mm_set1_pd(v.y), _mm_set1_pd(v.z)}; }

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
// low half of each 64-bit lane, where pmuludq multiplies). Each lane's draw is taken from its state
// as RandomBlock takes it.
class PairedGenerator {
 public:
  explicit PairedGenerator(std::uint32_t state) {
    const std::uint32_t columnA = kRandomStep.from(state);
    const std::uint32_t columnB = kTwoSteps.from(columnA);
    columnStates_ = _mm_set_epi32(0, static_cast<int>(columnB), 0, static_cast<int>(columnA));
  }

  __m128i nextPair() {
    rowStates_ = step(columnStates_, kRandomStep);
    const __m128i states = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(columnStates_), _mm_castsi128_ps(rowStates_), _MM_SHUFFLE(2, 0, 2, 0)));
    columnStates_ = step(columnStates_, kFourSteps);
    return _mm_and_si128(_mm_srli_epi32(states, 16), _mm_set1_epi32(0x7FFF));
  }

  // The state after the last pair's row draw of cell a (lane 0) or b (lane 1).
  std::uint32_t rowState(int lane) const {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(lane == 0 ? rowStates_ : _mm_srli_si128(rowStates_, 8)));
  }

 private:
  static constexpr RandomJump kTwoSteps = randomJumpOver(2);
  static constexpr RandomJump kFourSteps = randomJumpOver(4);

  static __m128i step(__m128i states, RandomJump jump) {
    const __m128i product = _mm_mul_epu32(states, _mm_set1_epi32(static_cast<int>(jump.multiplier)));
    return _mm_add_epi32(product, _mm_set1_epi32(static_cast<int>(jump.increment)));
  }

  __m128i columnStates_;
  __m128i rowStates_ = _mm_setzero_si128();
};

}  // namespace paired_shadow_rays

// The rays of an n × n grid's cells in order, a batch at a time.
class PairedShadowRays {
 public:
  static constexpr int kMostCells = 64;  // in one batch

  PairedShadowRays(const Vec3& sample, const LightSquare& square, int cellsPerEdge)
      : cellsPerEdge_(_mm_set1_pd(cellsPerEdge)),
        centre_(paired_shadow_rays::broadcast(square.centre)),
        rowEdge_(paired_shadow_rays::broadcast(square.rowHalfEdge)),
        columnEdge_(paired_shadow_rays::broadcast(square.columnHalfEdge)),
        sample_(paired_shadow_rays::broadcast(sample)),
        // The first cell, and the one after it: the next column, or the next row when there is one.
        column_(_mm_set_pd(cellsPerEdge == 1 ? 0.0 : 1.0, 0.0)),
        row_(_mm_set_pd(cellsPerEdge == 1 ? 1.0 : 0.0, 0.0)) {}

  // The rays of the next `count` cells (1 ... kMostCells), each cell's two draws taken from `draws`:
  // the rays that are cast, in order, into `rays`. Returns how many there are.
  [[gnu::always_inline]] int next(RandomBlock& draws, int count, ShadowRay* rays) {
    const std::uint32_t drawCount = 2u * static_cast<std::uint32_t>(count);
    if (draws.hasStretch(drawCount)) {
      paired_shadow_rays::PairedGenerator generator(draws.state());
      const int cast = compute(generator, count, rays);
      draws.tookStretch(drawCount, generator.rowState((count - 1) % 2));
      return cast;
    }
    // The block moves on to its next chunk within the batch. An odd count leaves the last pair's
    // second lane with nothing to do; it is given zeros and never stored.
    int drawn[2 * kMostCells + 2];
    draws.nextInto(drawn, drawCount);
    drawn[drawCount] = 0;
    drawn[drawCount + 1] = 0;
    paired_shadow_rays::DrawnDraws drawnDraws(drawn);
    return compute(drawnDraws, count, rays);
  }

 private:
  using Pair = paired_shadow_rays::Pair;

  // Two rays of a pair stored whole: the direction's x and y, then its z and the distance.
  static_assert(offsetof(ShadowRay, distance) == 3 * sizeof(double));
  static void store(__m128d xy, __m128d zDistance, ShadowRay& ray) {
    _mm_storeu_pd(&ray.direction.x, xy);
    _mm_storeu_pd(&ray.direction.z, zDistance);
  }

  // The rays of `count` cells, pair by pair, and of the last one alone when the count is odd.
  template <typename Draws>
  [[gnu::always_inline]] int compute(Draws& draws, int count, ShadowRay* rays) {
    ShadowRay* out = rays;
    for (int cell = 0; cell + 1 < count; cell += 2) out = nextCells<2>(draws.nextPair(), out);
    if (count % 2 != 0) out = nextCells<1>(draws.nextPair(), out);
    return static_cast<int>(out - rays);
  }

  // The rays of the next `kCells` cells (two, or the first of a pair) from their draws: the cast ones
  // into `out` on. Returns the place after them.
  template <int kCells>
  [[gnu::always_inline]] ShadowRay* nextCells(__m128i drawn, ShadowRay* out) {
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d scale = _mm_set1_pd(kDrawScale);
    const __m128d columnDraw = _mm_cvtepi32_pd(drawn);
    const __m128d rowDraw = _mm_cvtepi32_pd(_mm_unpackhi_epi64(drawn, drawn));
    // cellPoint's x and y, and its point less the sample.
    const __m128d x =
        _mm_sub_pd(_mm_div_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(columnDraw, scale), column_), two), cellsPerEdge_), one);
    const __m128d y =
        _mm_sub_pd(_mm_div_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(rowDraw, scale), row_), two), cellsPerEdge_), one);
    const Pair offset{
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre_.x, _mm_mul_pd(y, rowEdge_.x)), _mm_mul_pd(x, columnEdge_.x)),
                   sample_.x),
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre_.y, _mm_mul_pd(y, rowEdge_.y)), _mm_mul_pd(x, columnEdge_.y)),
                   sample_.y),
        _mm_sub_pd(_mm_add_pd(_mm_add_pd(centre_.z, _mm_mul_pd(y, rowEdge_.z)), _mm_mul_pd(x, columnEdge_.z)),
                   sample_.z)};
    const __m128d length = _mm_sqrt_pd(_mm_add_pd(
        _mm_add_pd(_mm_mul_pd(offset.x, offset.x), _mm_mul_pd(offset.y, offset.y)), _mm_mul_pd(offset.z, offset.z)));

    // Both cells two on: two columns on, into the next row past the last column (one wrap is all a
    // grid of two or more columns needs, and a grid of one has no second pair).
    column_ = _mm_add_pd(column_, two);
    const __m128d wrapped = _mm_cmple_pd(cellsPerEdge_, column_);
    column_ = _mm_sub_pd(column_, _mm_and_pd(wrapped, cellsPerEdge_));
    row_ = _mm_add_pd(row_, _mm_and_pd(wrapped, one));

    constexpr int kLanes = kCells == 2 ? 3 : 1;
    const __m128d usual =
        _mm_and_pd(_mm_cmpgt_pd(length, _mm_setzero_pd()), _mm_cmplt_pd(length, _mm_set1_pd(HUGE_VAL)));
    if ((_mm_movemask_pd(usual) & kLanes) == kLanes) {
      const __m128d unitX = _mm_div_pd(offset.x, length);
      const __m128d unitY = _mm_div_pd(offset.y, length);
      const __m128d unitZ = _mm_div_pd(offset.z, length);
      store(_mm_unpacklo_pd(unitX, unitY), _mm_unpacklo_pd(unitZ, length), out[0]);
      if (kCells == 2) store(_mm_unpackhi_pd(unitX, unitY), _mm_unpackhi_pd(unitZ, length), out[1]);
      return out + kCells;
    }
    // A point at the sample, or beyond the range of doubles: the plain definition decides each lane.
    double offsetX[2], offsetY[2], offsetZ[2];
    _mm_storeu_pd(offsetX, offset.x);
    _mm_storeu_pd(offsetY, offset.y);
    _mm_storeu_pd(offsetZ, offset.z);
    for (int lane = 0; lane < kCells; ++lane) {
      const ShadowRay ray = shadowRayAlong(Vec3{offsetX[lane], offsetY[lane], offsetZ[lane]});
      if (ray.distance > 0.0) *out++ = ray;
    }
    return out;
  }

  __m128d cellsPerEdge_;
  Pair centre_, rowEdge_, columnEdge_, sample_;
  __m128d column_, row_;  // the grid places of the next two cells
};
