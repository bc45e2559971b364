#include "reference_host/scene/mesh_shapes.h"

#include <cmath>

#include "reference_host/scene/host_vec.h"

TriangleSoup planeTriangles(const SceneObject& plane) {
  // Two in-plane axes: any vector not along the normal, made perpendicular.
  const Vec3 n = plane.normal;
  const Vec3 helper = std::fabs(n.y) < 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{0.0, 0.0, 1.0};
  const Vec3 across = unit(cross(helper, n));
  const Vec3 along = cross(n, across);
  const Vec3 a = 0.5 * plane.width * across, b = 0.5 * plane.depth * along;
  TriangleSoup soup;
  soup.vertices = {plane.centre - a - b, plane.centre + a - b, plane.centre + a + b, plane.centre - a + b};
  // Wound so that the flat normal, cross(v1 − v0, v2 − v0), is the plane's normal.
  if (dot(cross(soup.vertices[1] - soup.vertices[0], soup.vertices[2] - soup.vertices[0]), n) > 0.0) {
    soup.indices = {0, 1, 2, 0, 2, 3};
  } else {
    soup.indices = {0, 2, 1, 0, 3, 2};
  }
  return soup;
}

TriangleSoup boxTriangles(const SceneObject& box) {
  const Vec3 lo = box.boxMin, hi = box.boxMax;
  TriangleSoup soup;
  for (int corner = 0; corner < 8; ++corner) {
    soup.vertices.push_back(Vec3{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z});
  }
  // Each face as two triangles wound outwards.
  soup.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return soup;
}
