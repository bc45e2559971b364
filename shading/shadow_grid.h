// The soft-shadow grid: one jittered ray from the sample into each cell of an n × n grid over the
// light's square, row by row, each ray cast once by the host.
#pragma once

#include <cstdint>

#include "module/host_interface.h"
#include "shading/shadow_random.h"
#include "shading/shadow_ray.h"

// How many of the grid's rays from `sample` are blocked: the host's castDistance finds something
// strictly before the cell's point. Each cell takes two draws from `draws` (see cellShadowRay, which
// gives every cell's ray); a cell whose ray is not cast is not blocked.
std::uint64_t blockedShadowRays(const ShaderAccess& access, const Vec3& sample, const LightSquare& square,
                                int cellsPerEdge, RandomBlock& draws);
