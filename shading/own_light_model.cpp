#include "shading/own_light_model.h"

#include <cmath>

#include "detmath/det_math.h"
#include "shading/vector_ops.h"

namespace {

constexpr int kFalloffLinear = 1;
constexpr int kFalloffInverse = 2;
constexpr int kFalloffInverseSquare = 3;

double falloffFactor(int code, double range, double distance) {
  switch (code) {
    case kFalloffLinear:
      return distance > range ? 0.0 : 1.0 - distance / range;
    case kFalloffInverse:
      return range / distance;
    case kFalloffInverseSquare:
      return (range * range) / (distance * distance);
    default:
      return 1.0;
  }
}

// 1 within cone − edge of the axis, 0 beyond the cone, a smoothstep across the edge between. An edge
// of 0 makes both bounds one cosine, so the smoothstep (and its division by their difference) is
// never reached.
double spotFactor(double cosine, double cone, double edge) {
  const double inner = detCos(cone - edge);
  if (cosine >= inner) return 1.0;  // the outer cosine is not needed
  const double outer = detCos(cone);
  if (!(cosine > outer)) return 0.0;
  const double t = cosine - outer;
  const double w = inner - outer;
  return ((3.0 * t / w) * t) / w - ((((2.0 * t / w) * t) / w) * t) / w;
}

}  // namespace

OwnIllumination illuminateOwn(const HostServices& services, ItemHandle light, const Vec3& position) {
  const LightInfoService& lights = *services.lightInfo;
  const ItemInfoService& items = *services.itemInfo;
  const double time = services.renderTime;
  const int kind = lights.kindOfLight(light);
  Vec3 emitted;
  lights.emittedColor(light, time, &emitted);
  Vec3 lightPosition;
  items.itemVector(light, kVectorWorldPosition, time, &lightPosition);
  Vec3 axis;
  items.itemVector(light, kVectorForwardAxis, time, &axis);

  if (kind == kLightDistant) return OwnIllumination{vecUnit(axis), emitted, -1.0};

  const Vec3 offset = vecMinus(position, lightPosition);
  const double distance = vecLength(offset);
  // vecUnit(offset), reusing the distance. Written out: a helper taking the length inlined 5 instructions
  // longer per light (callgrind).
  const Vec3 direction = distance == 0.0 ? Vec3{} : vecDividedByLength(offset, distance);
  const double range = lights.rangeOfLight(light, time);
  const int falloff = lights.falloffKind(light);
  double factor = falloffFactor(falloff, range, distance);
  if (kind == kLightSpot) {
    double cone = 0.0;
    double edge = 0.0;
    lights.spotCone(light, time, &cone, &edge);
    factor *= spotFactor(vecDot(direction, axis), cone, edge);
  }
  if (distance == 0.0 || !std::isfinite(factor)) factor = 0.0;
  return OwnIllumination{direction, vecScaled(emitted, factor), distance};
}
