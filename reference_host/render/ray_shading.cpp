#include "reference_host/render/ray_shading.h"

#include <atomic>
#include <cmath>

#include "reference_host/render/host_surface_shading.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/ray_counts.h"
#include "reference_host/render/shading_context.h"
#include "reference_host/render/surface_sample.h"
#include "reference_host/scene/host_vec.h"

namespace {

std::atomic<long> gNonFiniteSamples{0};
std::atomic<long> gNonFiniteHostSamples{0};
std::atomic<long> gCameraRaysOutOfNestedRays{0};
// Nested rays the calling thread's current camera ray has led to; a ray at depth 0 starts afresh.
thread_local long tNestedRays = 0;

// A colour that is not finite is shown black and counted, so that it neither reaches the picture
// nor spreads through the rays that see it.
Vec3 finiteOrBlack(const Vec3& colour, std::atomic<long>& count) {
  if (isFinite(colour)) return colour;
  count.fetch_add(1, std::memory_order_relaxed);
  return Vec3{};
}

}  // namespace

Vec3 shadeHit(const ShadingContext& context, const RayHit& hit, const Vec3& origin, const Vec3& direction) {
  const HostWorld& world = *context.world;
  ShaderAccess access = makeShaderAccess(world, hit, origin, direction);
  const SceneSurface& surface = world.scene().surfaces[world.scene().objects[hit.object].surface];
  ShaderInstance* instance =
      context.shader ? context.shader->instanceFor(world.scene().objects[hit.object].surface) : nullptr;
  // Finite scene values can still overflow: a surface reflecting more than it receives, ray after ray.
  if (instance == nullptr) return finiteOrBlack(hostShadeSample(world, access, surface), gNonFiniteHostSamples);

  access.lightAtPoint = context.shader->lightAtPoint;
  access.traceColor = context.shader->traceColor;
  access.castDistance = context.shader->castDistance;
  access.replaceFraction = 0.0;
  context.shader->evaluate(instance, &access);
  const double replaced = access.replaceFraction;
  if (replaced != 0.0) ++threadRayCounts().moduleSamples;
  if (replaced == 1.0) return finiteOrBlack(access.replaceColor, gNonFiniteSamples);
  // A partial replacement blends the module's colour over the host's own.
  return finiteOrBlack((1.0 - replaced) * hostShadeSample(world, access, surface) + replaced * access.replaceColor,
                       gNonFiniteSamples);
}

double traceAndShade(const Vec3& origin, const Vec3& direction, Vec3& colour) {
  const ShadingContext* context = currentShadingContext();
  if (context == nullptr) {
    colour = Vec3{};
    return -1.0;
  }
  const HostWorld& world = *context->world;
  bool allowed = context->depth <= world.scene().maxDepth;
  if (context->depth == 0) {
    tNestedRays = 0;
  } else if (allowed && ++tNestedRays > kMostNestedRaysPerCameraRay) {
    if (tNestedRays == kMostNestedRaysPerCameraRay + 1) gCameraRaysOutOfNestedRays.fetch_add(1);
    allowed = false;
  }
  const auto hit = allowed ? world.caster().intersect(origin, direction) : std::nullopt;
  if (!hit) {
    colour = world.backdropColour(direction);
    return -1.0;
  }
  ShadingContext nested = *context;
  ++nested.depth;
  const ShadingScope scope(nested);
  colour = shadeHit(*context, *hit, origin, direction);
  return hit->distance;
}

long nonFiniteSamples() { return gNonFiniteSamples.load(); }

long nonFiniteHostSamples() { return gNonFiniteHostSamples.load(); }

long cameraRaysOutOfNestedRays() { return gCameraRaysOutOfNestedRays.load(); }
