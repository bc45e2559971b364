#include "reference_host/render/ray_caster.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "reference_host/render/embree_ray.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/mesh_shapes.h"

namespace {

// The largest coordinate in the scene: the self-intersection margin scales with it, because
// single-precision hits are that much less exact far from the origin, and a small scene needs a
// small margin, or occluders close to a surface would be passed through.
double sceneExtent(const Scene& scene, const std::vector<TriangleSoup>& soups) {
  double extent = 1e-12;  // a scene of nothing but points at the origin still gets a margin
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

// The size of an object as the margin sees it: the longest side of its bounding box.
double objectSize(const SceneObject& object, const TriangleSoup& soup) {
  if (object.shape == ShapeKind::kSphere) return 2.0 * object.radius;
  if (soup.vertices.empty()) return HUGE_VAL;
  Vec3 low = soup.vertices.front(), high = low;
  for (const Vec3& v : soup.vertices) {
    low = Vec3{std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
    high = Vec3{std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
  }
  return std::max({high.x - low.x, high.y - low.y, high.z - low.z});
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
  embreeMargin_ = static_cast<float>(margin_);
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const double size = objectSize(scene.objects[i], soups[i]);
    if (size < smallestObjectSize_) {
      smallestObjectSize_ = size;
      smallestObject_ = static_cast<int>(i);
    }
  }

  // One thread for building: scenes are small, and render threads are the host's own.
  const std::string config = "threads=1" + (scene.embreeIsa.empty() ? "" : ",isa=" + scene.embreeIsa);
  device_ = rtcNewDevice(config.c_str());
  if (device_ == nullptr) throw std::runtime_error("cannot start the ray caster (Embree, \"" + config + "\")");
  try {
    build(scene, soups);
  } catch (...) {
    release();
    throw;
  }
}

void RayCaster::build(const Scene& scene, std::vector<TriangleSoup>& soups) {
  shapes_.reserve(scene.objects.size());  // Embree keeps the spheres' addresses: never moved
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
  shapes_.push_back(std::move(shape));
  const Shape& added = shapes_.back();
  RTCGeometry geometry;
  if (added.sphere) {
    geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, 1);
    rtcSetGeometryUserData(geometry, const_cast<Shape*>(&added));
    rtcSetGeometryBoundsFunction(geometry, sphereBounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, sphereIntersect);
    rtcSetGeometryOccludedFunction(geometry, sphereOccluded);
  } else {
    geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), added.vertices.size()));
    for (std::size_t v = 0; v < added.vertices.size(); ++v) {
      vertices[3 * v] = static_cast<float>(added.vertices[v].x);
      vertices[3 * v + 1] = static_cast<float>(added.vertices[v].y);
      vertices[3 * v + 2] = static_cast<float>(added.vertices[v].z);
    }
    auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(unsigned), added.triangles.size()));
    for (std::size_t t = 0; t < added.triangles.size(); ++t) {
      std::copy(added.triangles[t].corner, added.triangles[t].corner + 3, indices + 3 * t);
    }
  }
  rtcCommitGeometry(geometry);
  rtcAttachGeometryByID(scene_, geometry, static_cast<unsigned>(shapes_.size() - 1));
  rtcReleaseGeometry(geometry);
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

// Where the line o + t d meets a sphere, solved in double: t = (−b ∓ root) / a, each root worked
// out only when asked for.
struct SphereCrossing {
  double a, b, root;
  double near() const { return (-b - root) / a; }
  double far() const { return (-b + root) / a; }
};

// The square root of a number that is not negative, as the instruction gives it (and std::sqrt
// would): std::sqrt also keeps a library call for a negative number, to set errno, and the stack
// frame that call needs would be paid by every sphere callback.
double rootOfNonNegative(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))); }

// |o + t d − c|² = r²; nothing when the line misses the sphere (or d is zero). Always inlined: met
// by every ray that reaches a sphere's bounds, and GCC would otherwise call it (1.7 % more
// instructions in a render, counted with callgrind).
[[gnu::always_inline]] inline std::optional<SphereCrossing> sphereCrossing(const Vec3& origin, const Vec3& direction,
                                                                           const Vec3& centre, double radius) {
  const Vec3 oc = origin - centre;
  const double a = dot(direction, direction);
  const double b = dot(oc, direction);
  const double c = dot(oc, oc) - radius * radius;
  const double discriminant = b * b - a * c;
  if (!(discriminant >= 0.0 && a > 0.0)) return std::nullopt;
  return SphereCrossing{a, b, rootOfNonNegative(discriminant)};
}

// The single ray of an rtcIntersect1 or rtcOccluded1, as Embree hands it to a callback (N = 1).
struct SingleRay {
  RTCRay& ray;
  RTCHit* hit;  // null for an occlusion query

  Vec3 origin() const { return Vec3{ray.org_x, ray.org_y, ray.org_z}; }
  Vec3 direction() const { return Vec3{ray.dir_x, ray.dir_y, ray.dir_z}; }
  float tnear() const { return ray.tnear; }
  float& tfar() const { return ray.tfar; }
  RTCHit& hitRecord() const { return *hit; }
};

// Ray i of a callback's N rays, through Embree's strided accessors.
struct RayOfMany {
  RTCRayN* ray;
  RTCHitN* hit;  // null for an occlusion query
  unsigned count;
  unsigned i;

  Vec3 origin() const {
    return Vec3{RTCRayN_org_x(ray, count, i), RTCRayN_org_y(ray, count, i), RTCRayN_org_z(ray, count, i)};
  }
  Vec3 direction() const {
    return Vec3{RTCRayN_dir_x(ray, count, i), RTCRayN_dir_y(ray, count, i), RTCRayN_dir_z(ray, count, i)};
  }
  float tnear() const { return RTCRayN_tnear(ray, count, i); }
  float& tfar() const { return RTCRayN_tfar(ray, count, i); }
  // Writes the hit of ray i; RTCHitN's fields lie apart by `count` words, so this copies one by one.
  void setHit(const RTCHit& single) const {
    RTCHitN_Ng_x(hit, count, i) = single.Ng_x;
    RTCHitN_Ng_y(hit, count, i) = single.Ng_y;
    RTCHitN_Ng_z(hit, count, i) = single.Ng_z;
    RTCHitN_u(hit, count, i) = single.u;
    RTCHitN_v(hit, count, i) = single.v;
    RTCHitN_primID(hit, count, i) = single.primID;
    RTCHitN_geomID(hit, count, i) = single.geomID;
    RTCHitN_instID(hit, count, i, 0) = single.instID[0];
  }
};

void setHit(const SingleRay& ray, const RTCHit& hit) { ray.hitRecord() = hit; }
void setHit(const RayOfMany& ray, const RTCHit& hit) { ray.setHit(hit); }

// Of the sphere's crossings along Embree's single-precision ray, the nearer one within the ray's
// extent (tnear, tfar); 0 when there is none. Always inlined, as sphereCrossing is: GCC would
// otherwise call it, and its caller would keep its values across the call on the stack.
template <typename Ray>
[[gnu::always_inline]] inline double sphereRoot(const Vec3& centre, double radius, const Ray& ray, const Vec3& origin,
                                                const Vec3& direction) {
  const double tnear = ray.tnear();
  const double tfar = ray.tfar();
  const std::optional<SphereCrossing> crossing = sphereCrossing(origin, direction, centre, radius);
  if (!crossing) return 0.0;
  const double near = crossing->near();
  if (near > tnear && near < tfar) return near;
  const double far = crossing->far();
  return far > tnear && far < tfar ? far : 0.0;
}

// The sphere's answer to a nearest-hit query along one ray: its nearer crossing within the ray's
// extent becomes the ray's hit. The hit's geometric normal is left at zero: nothing reads it, since the
// host works out a hit's position and normal from the sphere itself, in double precision (refine).
template <typename Ray>
void intersectSphere(const Vec3& centre, double radius, const Ray& ray, const RTCIntersectFunctionNArguments& call) {
  const double t = sphereRoot(centre, radius, ray, ray.origin(), ray.direction());
  if (t == 0.0) return;
  ray.tfar() = static_cast<float>(t);
  RTCHit hit{};
  hit.primID = call.primID;
  hit.geomID = call.geomID;
  hit.instID[0] = call.context->instID[0];
  setHit(ray, hit);
}

// The sphere's answer to an occlusion query along one ray: a crossing within its extent occludes it.
template <typename Ray>
void occludeBySphere(const Vec3& centre, double radius, const Ray& ray) {
  if (sphereRoot(centre, radius, ray, ray.origin(), ray.direction()) != 0.0) ray.tfar() = -kInfinity;
}

}  // namespace

void RayCaster::sphereBounds(const RTCBoundsFunctionArguments* arguments) {
  const Shape& sphere = *static_cast<const Shape*>(arguments->geometryUserPtr);
  RTCBounds& bounds = *arguments->bounds_o;
  // Widened by a float step each way, so that rounding never cuts into the sphere.
  const auto below = [](double v) { return std::nextafter(static_cast<float>(v), -kInfinity); };
  const auto above = [](double v) { return std::nextafter(static_cast<float>(v), kInfinity); };
  bounds.lower_x = below(sphere.centre.x - sphere.radius);
  bounds.lower_y = below(sphere.centre.y - sphere.radius);
  bounds.lower_z = below(sphere.centre.z - sphere.radius);
  bounds.upper_x = above(sphere.centre.x + sphere.radius);
  bounds.upper_y = above(sphere.centre.y + sphere.radius);
  bounds.upper_z = above(sphere.centre.z + sphere.radius);
}

// Every cast of ours is a single ray (rtcIntersect1, rtcOccluded1), which Embree hands over as one
// RTCRayHit or RTCRay, read and written directly; other counts go through the strided accessors, out
// of line, so that the single ray's path keeps its registers.
void RayCaster::sphereIntersect(const RTCIntersectFunctionNArguments* arguments) {
  if (arguments->N != 1) return sphereIntersectMany(*arguments);
  if (arguments->valid[0] == 0) return;
  const Shape& sphere = *static_cast<const Shape*>(arguments->geometryUserPtr);
  RTCRayHit& query = *reinterpret_cast<RTCRayHit*>(arguments->rayhit);
  intersectSphere(sphere.centre, sphere.radius, SingleRay{query.ray, &query.hit}, *arguments);
}

void RayCaster::sphereOccluded(const RTCOccludedFunctionNArguments* arguments) {
  if (arguments->N != 1) return sphereOccludedMany(*arguments);
  if (arguments->valid[0] == 0) return;
  const Shape& sphere = *static_cast<const Shape*>(arguments->geometryUserPtr);
  occludeBySphere(sphere.centre, sphere.radius, SingleRay{*reinterpret_cast<RTCRay*>(arguments->ray), nullptr});
}

void RayCaster::sphereIntersectMany(const RTCIntersectFunctionNArguments& arguments) {
  const Shape& sphere = *static_cast<const Shape*>(arguments.geometryUserPtr);
  RTCRayN* rays = RTCRayHitN_RayN(arguments.rayhit, arguments.N);
  RTCHitN* hits = RTCRayHitN_HitN(arguments.rayhit, arguments.N);
  for (unsigned i = 0; i < arguments.N; ++i) {
    if (arguments.valid[i] != 0) {
      intersectSphere(sphere.centre, sphere.radius, RayOfMany{rays, hits, arguments.N, i}, arguments);
    }
  }
}

void RayCaster::sphereOccludedMany(const RTCOccludedFunctionNArguments& arguments) {
  const Shape& sphere = *static_cast<const Shape*>(arguments.geometryUserPtr);
  for (unsigned i = 0; i < arguments.N; ++i) {
    if (arguments.valid[i] != 0) {
      occludeBySphere(sphere.centre, sphere.radius, RayOfMany{arguments.ray, nullptr, arguments.N, i});
    }
  }
}

std::optional<RayHit> RayCaster::intersect(const Vec3& origin, const Vec3& direction) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kNearestHit, origin, direction, HUGE_VAL});
  return nearestHit(origin, direction);
}

namespace {

// The last finite origin the calling thread cast a distance ray from, with the distance its rays
// start at, and the first group of Embree's ray made of them. The module casts a whole shadow grid
// from one point, whose check and conversion are then made once. The group follows from the origin's
// bits and the start alone, so the same pair gives the same group whichever caster asks.
struct CastOrigin {
  Vec3 origin;
  float near = -1.0f;    // no start a caster uses: the first cast fills it in
  EmbreeFloats group{};  // embreeOrigin(origin, near)
};

thread_local CastOrigin tLastCastOrigin;

template <typename Number>
auto bitsOf(Number value) {
  std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t> bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The first group of Embree's ray from `origin`, or null when the origin is not finite. The origin
// is compared bit for bit (an origin of -0 is another origin for Embree than one of +0), in one test.
const EmbreeFloats* castOrigin(const Vec3& origin, float near) {
  CastOrigin& last = tLastCastOrigin;
  if (((bitsOf(last.origin.x) ^ bitsOf(origin.x)) | (bitsOf(last.origin.y) ^ bitsOf(origin.y)) |
       (bitsOf(last.origin.z) ^ bitsOf(origin.z)) | (bitsOf(last.near) ^ bitsOf(near))) == 0) {
    return &last.group;
  }
  if (!isFinite(origin)) return nullptr;
  last = CastOrigin{origin, near, embreeOrigin(origin, near)};
  return &last.group;
}

}  // namespace

// The module's rays come from a finite origin, mostly that of the ray before, along a unit direction:
// the path here. Any other ray takes the one out of line.
double RayCaster::distance(const Vec3& origin, const Vec3& given) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kDistance, origin, given, HUGE_VAL});
  const EmbreeFloats direction = embreeDirection(given);
  const EmbreeFloats* const from = castOrigin(origin, embreeMargin_);
  if (from == nullptr || !nearlyUnit(given)) return distanceAlongAny(origin, given);
  return distanceAlong(*from, direction, origin, given);
}

double RayCaster::distanceAlongAny(const Vec3& origin, const Vec3& given) const {
  if (!castable(origin, given)) return -1.0;
  const Vec3 direction = unit(given);
  return distanceAlong(embreeOrigin(origin, embreeMargin_), embreeDirection(direction), origin, direction);
}

[[gnu::always_inline]] inline double RayCaster::distanceAlong(EmbreeFloats originAndNear, EmbreeFloats directionAndTime,
                                                              const Vec3& origin, const Vec3& direction) const {
  const RTCRayHit query = nearestQuery(originAndNear, directionAndTime, kInfinity);
  if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return -1.0;
  return exactDistance(shapes_[query.hit.geomID], query.hit.primID, query.ray.tfar, origin, direction);
}

bool RayCaster::occluded(const Vec3& origin, const Vec3& direction, double far) const {
  if (log_ != nullptr) log_->push_back(CastRecord{CastQuestion::kOccluded, origin, direction, far});
  if (!castable(origin, direction) || !(far > margin_)) return false;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray;
  const float beforeFar = static_cast<float>(far * kBeforeFar);
  writeEmbreeRay(ray, embreeOrigin(origin, embreeMargin_), embreeDirection(direction), beforeFar);
  rtcOccluded1(scene_, &context, &ray);
  if (ray.tfar < 0.0f) return true;
  if (far == HUGE_VAL) return false;
  const RTCRayHit query =
      nearestQuery(embreeOrigin(origin, beforeFar), embreeDirection(direction), static_cast<float>(far * kBeyondFar));
  return query.hit.geomID != RTC_INVALID_GEOMETRY_ID &&
         exactDistance(shapes_[query.hit.geomID], query.hit.primID, query.ray.tfar, origin, direction) < far;
}

RTCRayHit RayCaster::nearestQuery(EmbreeFloats originAndNear, EmbreeFloats directionAndTime, float far) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit query;
  writeEmbreeRay(query.ray, originAndNear, directionAndTime, far);
  query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene_, &context, &query);
  return query;
}

std::optional<RayHit> RayCaster::nearestHit(const Vec3& origin, const Vec3& direction) const {
  if (!castable(origin, direction)) return std::nullopt;
  const RTCRayHit query = nearestQuery(embreeOrigin(origin, embreeMargin_), embreeDirection(direction), kInfinity);
  if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
  RayHit hit =
      refine(shapes_[query.hit.geomID], query.hit.primID, query.hit.u, query.hit.v, query.ray.tfar, origin, direction);
  hit.object = static_cast<int>(query.hit.geomID);
  return hit;
}

// Always inlined: every distance ray of the module ends here.
[[gnu::always_inline]] inline double RayCaster::exactDistance(const Shape& shape, unsigned primitive, float t,
                                                              const Vec3& origin, const Vec3& direction) const {
  if (shape.sphere) {
    // Of the two crossings along the double-precision ray, the one Embree found.
    const std::optional<SphereCrossing> crossing = sphereCrossing(origin, direction, shape.centre, shape.radius);
    if (!crossing) return t;
    const double near = crossing->near(), far = crossing->far();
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
    const Vec3 smooth = unit(w * shape.vertexNormals[triangle.corner[0]] +
                             static_cast<double>(u) * shape.vertexNormals[triangle.corner[1]] +
                             static_cast<double>(v) * shape.vertexNormals[triangle.corner[2]]);
    // A file may give zero normals: the triangle's own normal then.
    hit.normal = length(smooth) > 0.0 ? smooth : unit(triangle.flat);
  }
  return hit;
}
