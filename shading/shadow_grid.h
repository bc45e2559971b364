// The soft-shadow grid's rays: one jittered ray from the sample into each cell of an n × n grid over
// the light's square, row by row, each ray cast once by the host.
//
// The rays are worked out a batch of cells at a time before any of them is cast, so that their
// divisions and square roots do not wait on the casts and the casts do not wait on them. Two cells
// share each SSE2 operation; every lane does the very operations, in the very order, that one cell
// alone would, and divpd and sqrtpd round each lane exactly as divsd and sqrtsd do, so every ray
// is the same to the bit, and the host is asked the same questions in the same order.
#pragma once

#include <cstdint>

#include "module/host_interface.h"
#include "shading/shadow_random.h"

// The square area light: its centre and two half-edge vectors, rows along `rowHalfEdge` and columns
// along `columnHalfEdge`.
struct LightSquare {
  Vec3 centre;
  Vec3 rowHalfEdge;
  Vec3 columnHalfEdge;
};

// How many of the grid's rays from `sample` are blocked: the host's castDistance finds something
// strictly before the cell's point. Each cell takes two draws from `draws`, the first offsetting its
// column, the second its row. A cell whose point is the sample itself, or lies beyond the range of
// doubles, casts no ray and is not blocked: the host is handed only finite unit directions.
std::uint64_t blockedShadowRays(const ShaderAccess& access, const Vec3& sample, const LightSquare& square,
                                int cellsPerEdge, RandomBlock& draws);
