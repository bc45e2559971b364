// The reference host's scene reader, JSON text to a checked scene, as the host calls it on a scene
// file's text. A text is either refused with a SceneError that names the file, or gives a scene that
// keeps what the rest of the host builds on: every number finite and within the scene's limits,
// every name resolved to an entry that exists, unit axes and normals, and flat shapes whose
// triangles are finite. Any other outcome (another exception, a sanitizer report) is a finding.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/finding.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/mesh_shapes.h"
#include "reference_host/scene/scene_json.h"

namespace {

// Both bounds are inclusive, and a NaN fails both comparisons, so every range check below also
// refuses NaN.
bool within(double value, double low, double high) { return value >= low && value <= high; }
// Infinities and NaN fall outside, so this doubles as the finiteness check for plain numbers.
bool withinLimit(double value) { return within(value, -kLargestSceneNumber, kLargestSceneNumber); }
bool withinLimit(const Vec3& v) { return withinLimit(v.x) && withinLimit(v.y) && withinLimit(v.z); }
// A NaN or infinite component makes the length fail the comparison, so such a vector is never
// taken as unit.
bool unitLength(const Vec3& v) { return std::fabs(length(v) - 1.0) <= 1e-12; }
// With three entries, 0 to 2 pass and 3 fails; -1 passes only where "none" is allowed, and -2
// never passes.
template <typename T>
bool indexInto(int index, const std::vector<T>& entries, bool noneAllowed) {
  return (noneAllowed && index == -1) || (index >= 0 && static_cast<std::size_t>(index) < entries.size());
}

// The image index may be -1 for no image, and the seam angle, when present, must be finite.
void checkSurroundings(const SurroundingsSource& source, const Scene& scene) {
  require(within(source.options, -1000, 1000), "a surroundings code beyond ±1000");
  require(indexInto(source.image, scene.images, true), "a surroundings image that is not in the scene");
  require(!source.seamRadians || std::isfinite(*source.seamRadians), "a seam angle that is not finite");
}

// Colour and amounts must be finite, and the two material ranges are bounded well inside the scene
// limit.
void checkSurface(const SceneSurface& surface, const Scene& scene) {
  require(isFinite(surface.colour), "a surface colour that is not finite");
  for (double amount : {surface.luminosity, surface.diffuse, surface.specular, surface.mirror, surface.transparency,
                        surface.highlightTint, surface.filterTint}) {
    require(withinLimit(amount), "a surface amount beyond the limit", amount);
  }
  require(within(surface.roughness, 1e-6, 1e6), "a roughness beyond its range", surface.roughness);
  require(within(surface.refractiveIndex, 1e-3, 1e3), "a refractive index beyond its range", surface.refractiveIndex);
  checkSurroundings(surface.reflection, scene);
  checkSurroundings(surface.refraction, scene);
  const ShaderSettings& shader = surface.shader;
  // A surface that does not carry the shader may have none of the shader's settings set.
  require(surface.carriesShader ||
              (!shader.sample && !shader.lSize && !shader.usePrefix && !shader.prefix && !shader.savedBlockHex),
          "shader settings on a surface without the shader");
  require(!shader.sample || within(*shader.sample, -1000000, 1000000), "a sample beyond ±1000000");
  require(!shader.lSize || withinLimit(*shader.lSize), "an edge length beyond the limit");
  require(!shader.usePrefix || *shader.usePrefix == 0 || *shader.usePrefix == 1, "a use-prefix other than 0 or 1");
  // A std::string can hold an embedded NUL, so the prefix is checked for one as well as for its
  // length.
  require(!shader.prefix || (shader.prefix->size() <= 16 && shader.prefix->find('\0') == std::string::npos),
          "a prefix of more than 16 characters, or with a NUL");
}

// The kind, falloff and shadow are small codes, and the axis must be unit for the light's
// direction to mean anything.
void checkLight(const SceneLight& light) {
  require(within(light.kind, 0, 4), "a light kind beyond 0 to 4");
  require(isFinite(light.colour), "a light colour that is not finite");
  require(withinLimit(light.position), "a light position beyond the limit");
  require(unitLength(light.forward), "a light axis not of unit length");
  require(within(light.falloff, 0, 3), "a falloff beyond 0 to 3");
  require(within(light.range, 1e-9, kLargestSceneNumber), "a range beyond its limits", light.range);
  // The edge lies between zero and the cone, and the bound on the cone admits the double nearest
  // pi.
  require(within(light.edgeRadians, 0.0, light.coneRadians) && light.coneRadians <= 3.1415926535897936,
          "spot angles out of order or beyond 180 degrees");
  // No flag bits other than the two named ones may be set.
  require((light.flags & ~(kLightNoDiffuse | kLightNoSpecular)) == 0, "light flags beyond the two");
  require(light.shadow == 0 || light.shadow == kShadowRayTraced, "a shadow kind other than 0 or 1");
}

// An object must name a surface (-1 is not allowed here), and each excluded light must exist.
void checkObject(const SceneObject& object, const Scene& scene) {
  require(indexInto(object.surface, scene.surfaces, false), "an object's surface that is not in the scene");
  for (int light : object.excludedLights) {
    require(indexInto(light, scene.lights, false), "an excluded light that is not in the scene");
  }
  switch (object.shape) {
    case ShapeKind::kSphere:
      require(withinLimit(object.centre) && within(object.radius, 1e-9, kLargestSceneNumber),
              "a sphere beyond the limits");
      break;
    // Beyond the plane's own fields, the triangles that planeTriangles builds from them must have
    // finite corners.
    case ShapeKind::kPlane: {
      require(withinLimit(object.centre) && unitLength(object.normal) && within(object.width, 1e-9, 1e12) &&
                  within(object.depth, 1e-9, 1e12),
              "a plane beyond the limits");
      const TriangleSoup soup = planeTriangles(object);
      for (const Vec3& vertex : soup.vertices) require(isFinite(vertex), "a plane's corner is not finite");
      break;
    }
    case ShapeKind::kBox: {
      // The comparisons are strict, so a box that is flat on any axis is refused along with an
      // inside-out one.
      require(withinLimit(object.boxMin) && withinLimit(object.boxMax) && object.boxMin.x < object.boxMax.x &&
                  object.boxMin.y < object.boxMax.y && object.boxMin.z < object.boxMax.z,
              "a box beyond the limits or inside out");
      // The box's triangles from boxTriangles are checked for finite corners, as the plane's are.
      const TriangleSoup soup = boxTriangles(object);
      for (const Vec3& vertex : soup.vertices) require(isFinite(vertex), "a box's corner is not finite");
      break;
    }
    // For a mesh, only the placement is checked; its triangles come from the file, which
    // checkObject does not read.
    case ShapeKind::kMesh:
      require(withinLimit(object.translate) && within(object.scale, 1e-12, 1e12), "a mesh placed beyond the limits");
      break;
    // Any shape value outside the four handled kinds is itself a finding.
    default:
      reportFinding("an object of no known shape");
  }
}

// Checks run on the parsed scene from the top down, so each index is tested against the lists it
// names.
void checkScene(const Scene& scene) {
  require(within(scene.width, 1, 16384) && within(scene.height, 1, 16384), "a picture size beyond 1 to 16384");
  require(within(scene.maxDepth, 0, 64), "a depth beyond 0 to 64");
  require(withinLimit(scene.time), "a time beyond the limit");
  const Camera& camera = scene.camera;
  require(withinLimit(camera.position) && withinLimit(camera.lookAt) && withinLimit(camera.up),
          "a camera beyond the limits");
  require(within(camera.fovDegrees, 1.0, 170.0), "a field of view beyond 1 to 170 degrees");
  // The view direction must be nonzero and not parallel to up; a camera at the origin looking at
  // (0,0,1) with up (0,0,2) gives a zero cross product and is a finding.
  require(
      length(camera.lookAt - camera.position) > 0.0 && length(cross(camera.lookAt - camera.position, camera.up)) > 0.0,
      "a camera that looks nowhere");
  require(isFinite(scene.ambient) && isFinite(scene.indirect.sky) && isFinite(scene.indirect.ground),
          "an ambient or indirect colour that is not finite");
  // Caustics are optional; when present, the colour must be finite.
  require(!scene.caustics || isFinite(*scene.caustics), "a caustics colour that is not finite");
  const Backdrop& backdrop = scene.backdrop;
  require(isFinite(backdrop.zenith) && isFinite(backdrop.horizon) && isFinite(backdrop.nadir) &&
              std::isfinite(backdrop.seamRadians),
          "a backdrop that is not finite");
  require(indexInto(backdrop.image, scene.images, true), "a backdrop image that is not in the scene");
  for (const ImageSource& image : scene.images) {
    // Exactly one of the file and the builtin is set: two empty strings, or two non-empty ones,
    // both fail.
    require(image.file.empty() != image.builtin.empty(), "an image with both or neither of a file and a builtin");
    require(image.builtin.empty() || image.builtin == "sky", "an unknown built-in image");
  }
  // Lights come first, then surfaces and objects, whose checks take the scene for their index
  // lookups.
  for (const SceneLight& light : scene.lights) checkLight(light);
  for (const SceneSurface& surface : scene.surfaces) checkSurface(surface, scene);
  for (const SceneObject& object : scene.objects) checkObject(object, scene);
}

}  // namespace

// The bytes become the scene text, parsed under the file name "fuzz.json" with the third argument
// as given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Scene scene;
  try {
    scene = parseScene(text, "fuzz.json", "/nonexistent");
  } catch (const SceneError& error) {
    // rfind with position 0 is a prefix test, so the message must begin with "fuzz.json: ".
    require(std::string(error.what()).rfind("fuzz.json: ", 0) == 0, "a refusal that does not name the file");
    return 0;
  } catch (const std::exception& error) {
    // reportFinding never returns, so control cannot fall through to checkScene with a
    // default-built scene.
    reportFinding(std::string("the scene reader threw something other than a SceneError: ") + error.what());
  }
  // Only a scene the reader accepted reaches the checks.
  checkScene(scene);
  return 0;
}
