// Ray casting against the scene's shapes with Embree. Embree finds the nearest primitive in single
// precision; the hit is then recomputed in double precision on that primitive (the sphere's or the
// triangle's own equation), so positions and normals are as exact as the scene's numbers allow.
// Spheres are Embree user geometry, met by the sphere's own equation (faster than Embree's point
// spheres, whose discs and curves machinery a plain sphere does not need).
#pragma once

#include <embree3/rtcore.h>

#include <cmath>
#include <optional>
#include <vector>

#include "reference_host/render/embree_ray.h"
#include "reference_host/scene/scene.h"

struct TriangleSoup;

struct RayHit {
  double distance = 0.0;
  Vec3 position;
  Vec3 normal;  // unit, facing out of the shape (not necessarily towards the ray)
  int object = -1;
};

// What a cast asks: the nearest hit itself, only its distance, or whether anything lies before a
// given distance.
enum class CastQuestion { kNearestHit, kDistance, kOccluded };

// One cast as it was asked, for replaying a render's rays (see RayCaster::recordCasts).
struct CastRecord {
  CastQuestion question;
  Vec3 origin;
  Vec3 direction;
  double far;  // kOccluded: the distance within which a hit occludes; otherwise infinity
};

class RayCaster {
 public:
  // Builds the geometry of every object; throws std::runtime_error when a mesh file cannot be read.
  explicit RayCaster(const Scene& scene);
  ~RayCaster();
  RayCaster(const RayCaster&) = delete;
  RayCaster& operator=(const RayCaster&) = delete;

  // The nearest hit along a unit direction, ignoring hits closer than margin() (the surface the ray
  // starts from). Safe to call from many threads at once, like the other casts.
  std::optional<RayHit> intersect(const Vec3& origin, const Vec3& direction) const;
  // The distance to the nearest hit along a unit direction, or −1 when nothing is hit. Exactly the
  // distance intersect() finds, worked out without the hit's position and normal. A direction that
  // is not of unit length (within rounding) is made so first.
  double distance(const Vec3& origin, const Vec3& direction) const;
  // Whether something lies along the unit direction nearer than `far`: whether intersect() finds a
  // hit nearer than `far`, asked of Embree as an occlusion query.
  bool occluded(const Vec3& origin, const Vec3& direction, double far) const;
  double margin() const { return margin_; }
  // The object whose bounding box has the shortest longest side, and that side (-1 and infinity for
  // a scene without objects). The margin follows the largest coordinate in the scene, so one far
  // object can make it as large as the smallest ones, which rays then miss.
  int smallestObject() const { return smallestObject_; }
  double smallestObjectSize() const { return smallestObjectSize_; }

  // Benchmarks: from now on every cast is appended to `log` (null: no longer). Only for a render on
  // one thread; the log is not guarded.
  void recordCasts(std::vector<CastRecord>* log) const { log_ = log; }
  // The Embree scene, for replaying recorded casts through Embree alone.
  RTCScene embreeScene() const { return scene_; }

 private:
  struct Triangle {
    unsigned corner[3];
    Vec3 flat;  // (corner 1 − corner 0) × (corner 2 − corner 0), the plane's normal a distance needs
  };
  // One Embree geometry per scene object, kept in double precision for the refinement.
  struct Shape {
    bool sphere = false;
    Vec3 centre;
    double radius = 0.0;
    std::vector<Vec3> vertices;
    std::vector<Vec3> vertexNormals;  // empty: flat normals
    std::vector<Triangle> triangles;
  };

  void build(const Scene& scene, std::vector<TriangleSoup>& soups);
  void release();
  void addShape(Shape shape);
  // Embree's calls for a sphere: its bounds, and its nearer hit within the ray's extent.
  static void sphereBounds(const RTCBoundsFunctionArguments* arguments);
  static void sphereIntersect(const RTCIntersectFunctionNArguments* arguments);
  static void sphereOccluded(const RTCOccludedFunctionNArguments* arguments);
  [[gnu::noinline]] static void sphereIntersectMany(const RTCIntersectFunctionNArguments& arguments);
  [[gnu::noinline]] static void sphereOccludedMany(const RTCOccludedFunctionNArguments& arguments);
  // Embree's nearest hit (geomID RTC_INVALID_GEOMETRY_ID: none) from an origin and the distance it
  // starts at (embreeOrigin) along a finite, non-zero direction (embreeDirection), nearer than `far`.
  RTCRayHit nearestQuery(EmbreeFloats originAndNear, EmbreeFloats directionAndTime, float far) const;
  std::optional<RayHit> nearestHit(const Vec3& origin, const Vec3& direction) const;
  // distance() for a direction of any length, from an origin that may not be finite: out of line,
  // since the module's rays never need it.
  [[gnu::noinline]] double distanceAlongAny(const Vec3& origin, const Vec3& given) const;
  // distance() along a unit direction from a finite origin, both also given as Embree's groups.
  double distanceAlong(EmbreeFloats originAndNear, EmbreeFloats directionAndTime, const Vec3& origin,
                       const Vec3& direction) const;
  // The exact distance along `direction` to the primitive Embree hit at `t`.
  double exactDistance(const Shape& shape, unsigned primitive, float t, const Vec3& origin,
                       const Vec3& direction) const;
  RayHit refine(const Shape& shape, unsigned primitive, float u, float v, float t, const Vec3& origin,
                const Vec3& direction) const;

  RTCDevice device_ = nullptr;
  RTCScene scene_ = nullptr;
  std::vector<Shape> shapes_;  // indexed by Embree geometry id = object index; spheres' user data
  double margin_ = 1e-4;
  float embreeMargin_ = 1e-4f;  // the margin as Embree's rays start at it
  int smallestObject_ = -1;
  double smallestObjectSize_ = HUGE_VAL;
  mutable std::vector<CastRecord>* log_ = nullptr;
};
