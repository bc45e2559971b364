#include "shading/own_path_light.h"

#include <cmath>
#include <cstdint>

#include "shading/own_light_model.h"
#include "shading/shadow_grid.h"
#include "shading/shadow_random.h"
#include "shading/vector_ops.h"

namespace {

// The square of edge `edgeLength` through the light's centre, perpendicular to the unit `direction`
// and turned about it by a random vector R (three draws). R parallel to the direction leaves both
// half-edges zero: every cell then aims at the centre, a hard shadow.
LightSquare facingSquare(const HostServices& services, ItemHandle light, const Vec3& direction, double edgeLength,
                         RandomBlock& draws) {
  Vec3 centre;
  services.itemInfo->itemVector(light, kVectorWorldPosition, services.renderTime, &centre);
  int drawn[3];
  draws.nextInto(drawn, 3);
  const Vec3 randomAxis = vecUnit(Vec3{drawn[2] * kDrawScale, drawn[1] * kDrawScale, drawn[0] * kDrawScale});
  const Vec3 rowUnit = vecUnit(vecCross(direction, randomAxis));
  const Vec3 columnUnit = vecUnit(vecCross(direction, rowUnit));
  const double halfEdge = edgeLength * 0.5;
  return LightSquare{centre, vecScaled(rowUnit, halfEdge), vecScaled(columnUnit, halfEdge)};
}

// The square's edge as shading uses it. A stored edge length that is not a number, or infinite, has no
// square to sample: it is taken as 0, a hard shadow, while the instance keeps the value as stored.
double usableEdgeLength(double stored) { return std::isfinite(stored) ? stored : 0.0; }

// Takes one share of `colour` away for every blocked ray of the grid. The shares are taken one by
// one, as if after each ray.
void shadeSoftShadow(const HostServices& services, ItemHandle light, const ShaderAccess& access,
                     const ShaderInstance& instance, const Vec3& position, const Vec3& direction, Vec3& colour) {
  const int cellsPerEdge = instance.sample > 0 ? instance.sample : 0;
  const std::uint32_t edge = static_cast<std::uint32_t>(cellsPerEdge);
  RandomBlock draws = reserveRandomDraws(3u + 2u * edge * edge);  // unsigned: wraps, never overflows

  const double n = cellsPerEdge;
  const double cells = n * n;
  const Vec3 share{colour.x / cells, colour.y / cells, colour.z / cells};
  const LightSquare square = facingSquare(services, light, direction, usableEdgeLength(instance.l_size), draws);
  for (std::uint64_t blocked = blockedShadowRays(access, position, square, cellsPerEdge, draws); blocked > 0;
       --blocked) {
    colour = vecMinus(colour, share);
  }
}

}  // namespace

LightArrival ownPathLight(const HostServices& services, ItemHandle light, const ShaderAccess& access,
                          const ShaderInstance& instance, const Vec3& position) {
  const OwnIllumination illumination = illuminateOwn(services, light, position);
  LightArrival arrival{vecUnit(illumination.direction), illumination.colour};
  if (services.lightInfo->shadowKind(light) == kShadowRayTraced) {
    shadeSoftShadow(services, light, access, instance, position, arrival.direction, arrival.colour);
  } else if (access.lightAtPoint(light, &position, &arrival.direction, &arrival.colour) == 0) {
    arrival.colour = Vec3{};
  }
  return arrival;
}
