/*
 * Fills a ShaderAccess for one hit by copying the hit object's surface values, and flips the
 * normal and the refractive index when the ray is leaving the shape.
 */
#include "reference_host/render/surface_sample.h"

#include "reference_host/render/host_world.h"
#include "reference_host/scene/host_vec.h"

ShaderAccess makeShaderAccess(const HostWorld& world, const RayHit& hit, const Vec3& origin, const Vec3& direction) {
  const SceneObject& object = world.scene().objects[hit.object];
  const SceneSurface& surface = world.scene().surfaces[object.surface];
  // hit.normal faces out of the shape, so a positive dot means the ray is leaving it; a grazing
  // ray (dot exactly 0) counts as arriving from outside.
  const bool fromOutside = dot(direction, hit.normal) <= 0.0;

  ShaderAccess access{};
  access.position = hit.position;
  access.rayOrigin = origin;
  access.objectId = world.objectHandle(hit.object);
  access.normal = fromOutside ? hit.normal : -hit.normal;
  access.baseColor = surface.colour;
  access.luminosity = surface.luminosity;
  access.diffuse = surface.diffuse;
  access.specular = surface.specular;
  access.mirror = surface.mirror;
  access.transparency = surface.transparency;
  // Leaving the shape, an index of 1.5 becomes 1/1.5 ≈ 0.667.
  access.refractiveIndex = fromOutside ? surface.refractiveIndex : 1.0 / surface.refractiveIndex;
  access.highlightRoughness = surface.roughness;
  access.highlightTint = surface.highlightTint;
  access.filterTint = surface.filterTint;
  return access;
}
