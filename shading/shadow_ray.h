// One cell's shadow ray, plainly: where the cell of the n × n grid over the light's square is aimed,
// jittered by its two draws, and the ray from the sample toward that point. This is the sampler's
// definition; the grid (shadow_grid.cpp) works the same rays out a batch at a time, to the bit.
#pragma once

#include <cmath>

#include "module/host_interface.h"
#include "shading/shadow_random.h"
#include "shading/vector_ops.h"

// The square area light: its centre and two half-edge vectors, rows along `rowHalfEdge` and columns
// along `columnHalfEdge`.
struct LightSquare {
  Vec3 centre;
  Vec3 rowHalfEdge;
  Vec3 columnHalfEdge;
};

// A cell's two draws, the first offsetting its column, the second its row.
struct CellJitter {
  int column;
  int row;
};

inline CellJitter nextCellJitter(RandomBlock& draws) {
  const int column = draws.next();
  return CellJitter{column, draws.next()};
}

// The jittered point of the cell in `row` and `column` (0 ... n − 1) of the n × n grid over the
// square: x = ((column draw · k + column) · 2) / n − 1, y likewise from the row, and the point is
// (centre + y · rowHalfEdge) + x · columnHalfEdge.
inline Vec3 cellPoint(const LightSquare& square, int cellsPerEdge, int row, int column, CellJitter jitter) {
  const double n = cellsPerEdge;
  const double x = ((jitter.column * kDrawScale + column) * 2) / n - 1;
  const double y = ((jitter.row * kDrawScale + row) * 2) / n - 1;
  const Vec3& c = square.centre;
  const Vec3& u = square.rowHalfEdge;
  const Vec3& w = square.columnHalfEdge;
  return Vec3{(c.x + y * u.x) + x * w.x, (c.y + y * u.y) + x * w.y, (c.z + y * u.z) + x * w.z};
}

// A shadow ray from the sample: the unit direction toward a cell's point, and the distance to it.
// A distance of 0 means no ray is cast: the point is the sample itself, or lies beyond the range of
// doubles, and the host is handed only finite unit directions.
struct ShadowRay {
  Vec3 direction;
  double distance;
};

inline bool vecFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The ray along `offset`, a cell's point less the sample. Beyond about 1e154 the squares in the
// length overflow and the length comes out infinite; the direction is then taken from the offset
// scaled down by a power of two, which keeps the components' ratios exact.
inline ShadowRay shadowRayAlong(const Vec3& offset) {
  const double length = vecLength(offset);
  if (length > 0.0 && length < HUGE_VAL) return ShadowRay{vecDividedByLength(offset, length), length};
  if (length == 0.0 || !vecFinite(offset)) return ShadowRay{Vec3{}, 0.0};
  return ShadowRay{vecUnit(vecScaled(offset, 0x1p-600)), length};
}

// The ray of the cell in `row` and `column`, its two draws taken from `draws`.
inline ShadowRay cellShadowRay(const Vec3& sample, const LightSquare& square, int cellsPerEdge, int row, int column,
                               RandomBlock& draws) {
  const CellJitter jitter = nextCellJitter(draws);
  return shadowRayAlong(vecMinus(cellPoint(square, cellsPerEdge, row, column, jitter), sample));
}
