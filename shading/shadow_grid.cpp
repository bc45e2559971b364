#include "shading/shadow_grid.h"

#include "shading/shadow_ray.h"

// Two cells to an operation where the processor has SSE2 (every x86 build of the module), one by one
// elsewhere (and in a test program that checks the same bits come out); either gives every cell the
// ray cellShadowRay gives it, to the bit.
#if defined(__SSE2__) && !defined(KAVELMOR_SHADOW_RAYS_ONE_BY_ONE)
#include "shading/paired_shadow_rays.h"

namespace {
using ShadowRayBatches = PairedShadowRays;
}  // namespace
#else
namespace {

// The rays of an n × n grid's cells in order, straight from their definition.
class OneByOneShadowRays {
 public:
  static constexpr int kMostCells = 64;  // in one batch

  OneByOneShadowRays(const Vec3& sample, const LightSquare& square, int cellsPerEdge)
      : sample_(sample), square_(square), cellsPerEdge_(cellsPerEdge) {}

  // The rays of the next `count` cells, each cell's two draws taken from `draws`: the rays that are
  // cast, in order, into `rays`. Returns how many there are.
  int next(RandomBlock& draws, int count, ShadowRay* rays) {
    int cast = 0;
    for (int cell = 0; cell < count; ++cell) {
      const ShadowRay ray = cellShadowRay(sample_, square_, cellsPerEdge_, row_, column_, draws);
      if (ray.distance > 0.0) rays[cast++] = ray;
      if (++column_ == cellsPerEdge_) {
        column_ = 0;
        ++row_;
      }
    }
    return cast;
  }

 private:
  Vec3 sample_;
  LightSquare square_;
  int cellsPerEdge_;
  int row_ = 0;
  int column_ = 0;
};

using ShadowRayBatches = OneByOneShadowRays;

}  // namespace
#endif

namespace {

// One batch's rays. Every ray is written before it is read, so they are not zeroed first (a Vec3
// made without values would be).
struct RayBatch {
  RayBatch() {}
  union {
    ShadowRay rays[ShadowRayBatches::kMostCells];
  };
};

}  // namespace

std::uint64_t blockedShadowRays(const ShaderAccess& access, const Vec3& sample, const LightSquare& square,
                                int cellsPerEdge, RandomBlock& draws) {
  if (cellsPerEdge <= 0) return 0;
  const auto castDistance = access.castDistance;
  // The rays are worked out a batch of cells at a time before any of them is cast, so that their
  // divisions and square roots do not wait on the casts and the casts do not wait on them.
  ShadowRayBatches batches(sample, square, cellsPerEdge);
  RayBatch batch;
  std::uint64_t blocked = 0;
  for (std::uint64_t cellsLeft = static_cast<std::uint64_t>(cellsPerEdge) * static_cast<std::uint64_t>(cellsPerEdge);
       cellsLeft > 0;) {
    const int count =
        cellsLeft < ShadowRayBatches::kMostCells ? static_cast<int>(cellsLeft) : ShadowRayBatches::kMostCells;
    cellsLeft -= static_cast<std::uint64_t>(count);
    const ShadowRay* const end = batch.rays + batches.next(draws, count, batch.rays);
    for (const ShadowRay* ray = batch.rays; ray != end; ++ray) {
      const double hit = castDistance(&sample, &ray->direction);
      blocked += hit < ray->distance && hit >= 0.0;
    }
  }
  return blocked;
}
