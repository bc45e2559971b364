#include "reference_host/render/ray_caster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/mesh_shapes.h"

namespace {

// The largest coordinate in the scene: the self-intersection margin scales with it, because
// single-precision hits are that much less exact far from the origin.
double sceneExtent(const Scene& scene, const std::vector<TriangleSoup>& soups) {
  double extent = 1.0;
  auto include = [&](const Vec3& p) { extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); };
  for (const SceneObject& object : scene.objects) {
    if (object.shape != ShapeKind::kSphere) continue;
    const Vec3 reach{object.radius, object.radius, object.radius};
    include(object.centre + reach);
    include(object.centre - reach);
  }
  for (const TriangleSoup& soup : soups) {
    for (const Vec3& v : soup.vertices) include(v);
  }
  return extent;
}

}  // namespace

RayCaster::RayCaster(const Scene& scene) {
  // Files are read before Embree is started, so that a bad mesh file leaves nothing to release.
  std::vector<TriangleSoup> soups(scene.objects.size());
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& object = scene.objects[i];
    if (object.shape == ShapeKind::kPlane) soups[i] = planeTriangles(object);
    if (object.shape == ShapeKind::kBox) soups[i] = boxTriangles(object);
    if (object.shape == ShapeKind::kMesh) soups[i] = meshTriangles(object, scene.directory);
  }
  margin_ = 1e-5 * sceneExtent(scene, soups);

  // One thread for building: scenes are small, and render threads are the host's own.
  device_ = rtcNewDevice("threads=1");
  if (device_ == nullptr) throw std::runtime_error("cannot start the ray caster (Embree)");
  try {
    build(scene, soups);
  } catch (...) {
    release();
    throw;
  }
}

void RayCaster::build(const Scene& scene, std::vector<TriangleSoup>& soups) {
  scene_ = rtcNewScene(device_);
  rtcSetSceneFlags(scene_, RTC_SCENE_FLAG_ROBUST);

  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& object = scene.objects[i];
    Shape shape;
    if (object.shape == ShapeKind::kSphere) {
      shape.sphere = true;
      shape.centre = object.centre;
      shape.radius = object.radius;
    } else {
      shape.vertices = std::move(soups[i].vertices);
      shape.vertexNormals = std::move(soups[i].vertexNormals);
      for (std::size_t t = 0; t + 2 < soups[i].indices.size(); t += 3) {
        Triangle triangle{{soups[i].indices[t], soups[i].indices[t + 1], soups[i].indices[t + 2]}, Vec3{}};
        const Vec3& v0 = shape.vertices[triangle.corner[0]];
        triangle.flat = cross(shape.vertices[triangle.corner[1]] - v0, shape.vertices[triangle.corner[2]] - v0);
        shape.triangles.push_back(triangle);
      }
    }
    addShape(std::move(shape));
  }
  rtcCommitScene(scene_);
  if (rtcGetDeviceError(device_) != RTC_ERROR_NONE)
    throw std::runtime_error("the ray caster (Embree) rejected the scene");
}

RayCaster::~RayCaster() { release(); }

void RayCaster::release() {
  if (scene_ != nullptr) rtcReleaseScene(scene_);
  if (device_ != nullptr) rtcReleaseDevice(device_);
  scene_ = nullptr;
  device_ = nullptr;
}

void RayCaster::addShape(Shape shape) {
  RTCGeometry geometry;
  if (shape.sphere) {
    geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_SPHERE_POINT);
    auto* point = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float), 1));
    point[0] = static_cast<float>(shape.centre.x);
    point[1] = static_cast<float>(shape.centre.y);
    point[2] = static_cast<float>(shape.centre.z);
    point[3] = static_cast<float>(shape.radius);
  } else {
    geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), shape.vertices.size()));
    for (std::size_t v = 0; v < shape.vertices.size(); ++v) {
      vertices[3 * v] = static_cast<float>(shape.vertices[v].x);
      vertices[3 * v + 1] = static_cast<float>(shape.vertices[v].y);
      vertices[3 * v + 2] = static_cast<float>(shape.vertices[v].z);
    }
    auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(unsigned), shape.triangles.size()));
    for (std::size_t t = 0; t < shape.triangles.size(); ++t) {
      std::copy(shape.triangles[t].corner, shape.triangles[t].corner + 3, indices + 3 * t);
    }
  }
  rtcCommitGeometry(geometry);
  rtcAttachGeometryByID(scene_, geometry, static_cast<unsigned>(shapes_.size()));
  rtcReleaseGeometry(geometry);
  shapes_.push_back(std::move(shape));
}

namespace {

bool castable(const Vec3& origin, const Vec3& direction) {
  return isFinite(origin) && isFinite(direction) && length(direction) != 0.0;
}

// Whether a direction is of unit length but for rounding; any unit vector a caller worked out is.
bool nearlyUnit(const Vec3& direction) { return std::fabs(dot(direction, direction) - 1.0) <= 1e-12; }

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Occlusion is asked of Embree up to a little before the far distance, where its single-precision
// hits surely lie before it, then, only when nothing lies there, between that and a little beyond,
// where the nearest hit's exact distance decides.
constexpr double kBeforeFar = 1.0 - 0x1p-16;
constexpr double kBeyondFar = 1.0 + 0x1p-16;

}  // namespace

std::optional<RayHit> RayCaster::intersect(const Vec3& origin, const Vec3& direction) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kNearestHit, origin, direction, HUGE_VAL});
  return nearestHit(origin, direction);
}

double RayCaster::distance(const Vec3& origin, const Vec3& given) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kDistance, origin, given, HUGE_VAL});
  const bool unitGiven = nearlyUnit(given) && isFinite(origin);
  if (!unitGiven && !castable(origin, given)) return -1.0;
  const Vec3 direction = unitGiven ? given : unit(given);
  const RTCRayHit query = nearestQuery(origin, direction, static_cast<float>(margin_), kInfinity);
  if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return -1.0;
  return exactDistance(shapes_[query.hit.geomID], query.hit.primID, query.ray.tfar, origin, direction);
}

bool RayCaster::occluded(const Vec3& origin, const Vec3& direction, double far) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kOccluded, origin, direction, far});
  if (!castable(origin, direction) || !(far > margin_)) return false;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray = embreeRay(origin, direction, static_cast<float>(far * kBeforeFar));
  rtcOccluded1(scene_, &context, &ray);
  if (ray.tfar < 0.0f) return true;
  if (far == HUGE_VAL) return false;
  const RTCRayHit query =
      nearestQuery(origin, direction, static_cast<float>(far * kBeforeFar), static_cast<float>(far * kBeyondFar));
  return query.hit.geomID != RTC_INVALID_GEOMETRY_ID &&
         exactDistance(shapes_[query.hit.geomID], query.hit.primID, query.ray.tfar, origin, direction) < far;
}

RTCRay RayCaster::embreeRay(const Vec3& origin, const Vec3& direction, float far) const {
  RTCRay ray;
  ray.org_x = static_cast<float>(origin.x);
  ray.org_y = static_cast<float>(origin.y);
  ray.org_z = static_cast<float>(origin.z);
  ray.tnear = static_cast<float>(margin_);
  ray.dir_x = static_cast<float>(direction.x);
  ray.dir_y = static_cast<float>(direction.y);
  ray.dir_z = static_cast<float>(direction.z);
  ray.time = 0.0f;
  ray.tfar = far;
  ray.mask = 0xFFFFFFFFu;
  ray.id = 0;
  ray.flags = 0;
  return ray;
}

RTCRayHit RayCaster::nearestQuery(const Vec3& origin, const Vec3& direction, float near, float far) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit query;
  query.ray = embreeRay(origin, direction, far);
  query.ray.tnear = near;
  query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene_, &context, &query);
  return query;
}

std::optional<RayHit> RayCaster::nearestHit(const Vec3& origin, const Vec3& direction) const {
  if (!castable(origin, direction)) return std::nullopt;
  const RTCRayHit query = nearestQuery(origin, direction, static_cast<float>(margin_), kInfinity);
  if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
  RayHit hit =
      refine(shapes_[query.hit.geomID], query.hit.primID, query.hit.u, query.hit.v, query.ray.tfar, origin, direction);
  hit.object = static_cast<int>(query.hit.geomID);
  return hit;
}

double RayCaster::exactDistance(const Shape& shape, unsigned primitive, float t, const Vec3& origin,
                                const Vec3& direction) const {
  if (shape.sphere) {
    // |o + t d − c|² = r², solved in double; of the two roots, the one Embree found.
    const Vec3 oc = origin - shape.centre;
    const double a = dot(direction, direction);
    const double b = dot(oc, direction);
    const double c = dot(oc, oc) - shape.radius * shape.radius;
    const double discriminant = b * b - a * c;
    if (!(discriminant >= 0.0)) return t;
    const double root = std::sqrt(discriminant);
    const double near = (-b - root) / a, far = (-b + root) / a;
    return std::fabs(near - t) <= std::fabs(far - t) ? near : far;
  }
  // The plane through the triangle, in double.
  const Triangle& triangle = shape.triangles[primitive];
  const double along = dot(direction, triangle.flat);
  if (along == 0.0) return t;
  return dot(shape.vertices[triangle.corner[0]] - origin, triangle.flat) / along;
}

RayHit RayCaster::refine(const Shape& shape, unsigned primitive, float u, float v, float t, const Vec3& origin,
                         const Vec3& direction) const {
  RayHit hit;
  hit.distance = exactDistance(shape, primitive, t, origin, direction);
  hit.position = origin + hit.distance * direction;
  if (shape.sphere) {
    hit.normal = unit(hit.position - shape.centre);
    return hit;
  }
  const Triangle& triangle = shape.triangles[primitive];
  if (shape.vertexNormals.empty()) {
    hit.normal = unit(triangle.flat);
  } else {
    const double w = 1.0 - u - v;
    hit.normal = unit(w * shape.vertexNormals[triangle.corner[0]] +
                      static_cast<double>(u) * shape.vertexNormals[triangle.corner[1]] +
                      static_cast<double>(v) * shape.vertexNormals[triangle.corner[2]]);
  }
  return hit;
}
