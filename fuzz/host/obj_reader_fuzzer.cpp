// The reference host's OBJ reader, as the host calls it on a mesh file's text, placed at the origin and
// at the far corner of the scene's limits. The text is either refused with a std::runtime_error that
// names the file, or gives triangles the ray caster can hold: whole triangles, each index naming a
// vertex, every vertex within ±kLargestSceneNumber, and one finite normal per vertex (unit, or zero
// where the file wrote a zero normal) or none. Anything else is a finding.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/finding.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/mesh_shapes.h"

namespace {

void checkSoup(const TriangleSoup& soup) {
  require(!soup.indices.empty() && soup.indices.size() % 3 == 0, "not a whole number of triangles");
  for (unsigned index : soup.indices) require(index < soup.vertices.size(), "an index that names no vertex", index);
  for (const Vec3& v : soup.vertices) {
    require(std::fabs(v.x) <= kLargestSceneNumber && std::fabs(v.y) <= kLargestSceneNumber &&
                std::fabs(v.z) <= kLargestSceneNumber,
            "a vertex beyond the limit, or not a number");
  }
  require(soup.vertexNormals.empty() || soup.vertexNormals.size() == soup.vertices.size(),
          "normals for some vertices only");
  for (const Vec3& n : soup.vertexNormals) {
    const double l = length(n);
    require(isFinite(n) && (l == 0.0 || std::fabs(l - 1.0) <= 1e-12), "a normal neither unit nor zero", l);
  }
}

void read(const std::string& text, double scale, const Vec3& translate) {
  SceneObject mesh;
  mesh.shape = ShapeKind::kMesh;
  mesh.meshFile = "fuzz.obj";
  mesh.scale = scale;
  mesh.translate = translate;
  TriangleSoup soup;
  try {
    soup = meshTrianglesFromText(text, mesh, "fuzz.obj");
  } catch (const std::runtime_error& error) {
    require(std::string(error.what()).rfind("fuzz.obj: ", 0) == 0, "a refusal that does not name the file");
    return;
  } catch (const std::exception& error) {
    reportFinding(std::string("the OBJ reader threw something other than a runtime_error: ") + error.what());
  }
  checkSoup(soup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  read(text, 1.0, Vec3{});
  read(text, 1e12, Vec3{1e12, -1e12, 0.5});
  return 0;
}
