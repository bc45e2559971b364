/*
 * Turns a scene file's JSON text into a Scene, and throws SceneError naming the file and the JSON
 * pointer, or the line and column, of the first fault. loadSceneFile reads the file within a size
 * limit. documentOf checks the text with checkSceneText, parses it, and rewrites parser exceptions
 * into messages. sceneOf then walks the document through Node, whose readers check each value's
 * kind, range and allowed keys. Order in sceneOf matters: images are indexed before the backdrop
 * and surfaces that name them, and lights and surfaces before the objects that name them. One
 * exclusion budget is shared by all objects.
 */
#include "reference_host/scene/scene_json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/input_file.h"
#include "reference_host/scene/message_text.h"
#include "reference_host/scene/scene_text_check.h"

using nlohmann::json;

namespace {

constexpr double kDegrees = 3.141592653589793 / 180.0;

// A value in the document together with its JSON pointer, so that errors can say where they are. The
// pointer shows each key as shownText does, and `source` is the file name as messages show it.
class Node {
 public:
  // Node keeps references to the value and to source, so the document and the source string must
  // outlive every Node made from them.
  Node(const json& value, std::string path, const std::string& source)
      : value_(value), path_(std::move(path)), source_(source) {}

  // At the root the path is empty and is shown as "/". A message reads, for example, "scene.json:
  // /lights/2/range: expected a number from ...".
  [[noreturn]] void fail(const std::string& message) const {
    throw SceneError(source_ + ": " + (path_.empty() ? "/" : path_) + ": " + message);
  }
  const json& value() const { return value_; }
  const std::string& path() const { return path_; }
  bool has(const char* key) const { return value_.contains(key); }
  // json::at throws for a missing key or index, so callers check has() or the array size first.
  Node operator[](const std::string& key) const { return Node(value_.at(key), path_ + "/" + shownText(key), source_); }
  Node operator[](std::size_t index) const {
    return Node(value_.at(index), path_ + "/" + std::to_string(index), source_);
  }

  // Every key not in allowedKeys fails at its own path, so the message points at the unknown key
  // and not at its parent.
  void expectObject(std::initializer_list<const char*> allowedKeys) const {
    if (!value_.is_object()) fail("expected an object");
    for (const auto& item : value_.items()) {
      bool known = false;
      for (const char* key : allowedKeys) known = known || item.key() == key;
      if (!known) (*this)[item.key()].fail("unknown key \"" + shownText(item.key()) + "\"");
    }
  }
  double number(double low = -kLargestSceneNumber, double high = kLargestSceneNumber) const {
    // Whole numbers pass here as well. The default range is ±kLargestSceneNumber.
    if (!value_.is_number()) fail("expected a number");
    const double result = value_.get<double>();
    if (!std::isfinite(result)) fail("expected a finite number");
    if (result < low || result > high) {
      fail("expected a number from " + shownNumber(low) + " to " + shownNumber(high) + ", got " + shownNumber(result));
    }
    return result;
  }
  int integer(int low, int high) const {
    // A value the parser stored as floating point, such as 2.0, is not a whole number and fails.
    if (!value_.is_number_integer()) fail("expected a whole number");
    // Read as unsigned where the parser stored it so: 18446744073709551615 must not wrap round to −1.
    const std::int64_t result =
        value_.is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(value_.get<std::uint64_t>(), std::uint64_t{1} << 62))
            : value_.get<std::int64_t>();
    if (result < low || result > high) {
      fail("expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    // The range check above has already left a value that int holds.
    return static_cast<int>(result);
  }
  bool boolean() const {
    if (!value_.is_boolean()) fail("expected true or false");
    return value_.get<bool>();
  }
  std::string text() const {
    if (!value_.is_string()) fail("expected a text in double quotes");
    return value_.get<std::string>();
  }
  Vec3 vec3() const {
    if (!value_.is_array() || value_.size() != 3) fail("expected an array of three numbers");
    return Vec3{(*this)[0].number(), (*this)[1].number(), (*this)[2].number()};
  }
  // One of `names`, returned as its position in the list.
  int choice(std::initializer_list<const char*> names) const {
    const std::string given = text();
    int index = 0;
    std::string expected;
    for (const char* name : names) {
      // The returned position is used directly as a code or enum value by callers, so each list's
      // order must match the meaning it stands for.
      if (given == name) return index;
      expected += (index == 0 ? "" : ", ") + std::string(name);
      ++index;
    }
    // fail never returns, so no value is needed after the loop.
    fail("unknown value \"" + shownText(given) + "\" (expected one of: " + expected + ")");
  }

 private:
  const json& value_;
  std::string path_;
  const std::string& source_;
};

template <typename T, typename Read>
void readIf(const Node& node, const char* key, T& target, Read read) {
  // When the key is absent, target keeps the default it already holds.
  if (node.has(key)) target = read(node[key]);
}

void readNumber(const Node& node, const char* key, double& target, double low = -kLargestSceneNumber,
                double high = kLargestSceneNumber) {
  readIf(node, key, target, [&](const Node& n) { return n.number(low, high); });
}
void readVec3(const Node& node, const char* key, Vec3& target) {
  readIf(node, key, target, [](const Node& n) { return n.vec3(); });
}

// "keys": an array of keyframes in increasing time, each setting some of `allowed` (besides "time").
std::vector<Keyframe> readKeys(const Node& node, std::initializer_list<const char*> allowed) {
  // An empty keys array fails as well.
  if (!node.value().is_array() || node.value().empty()) node.fail("expected an array of keyframes");
  std::vector<Keyframe> keys;
  for (std::size_t i = 0; i < node.value().size(); ++i) {
    const Node entry = node[i];
    if (!entry.value().is_object()) entry.fail("expected a keyframe object");
    // Any key besides "time" and the allowed ones fails, and the message lists the allowed names.
    for (const auto& item : entry.value().items()) {
      bool known = item.key() == "time";
      for (const char* key : allowed) known = known || item.key() == key;
      if (!known)
        entry[item.key()].fail("a keyframe here sets \"time\" and only these: " + [&] {
          std::string names;
          for (const char* key : allowed) names += (names.empty() ? "" : ", ") + std::string(key);
          return names;
        }());
    }
    if (!entry.has("time")) entry.fail("a keyframe needs a \"time\"");
    Keyframe key;
    key.time = entry["time"].number();
    // Times must rise strictly: 0, 1, 1 fails at the third key.
    if (!keys.empty() && !(key.time > keys.back().time)) entry["time"].fail("keyframe times must increase");
    // Keys outside `allowed` have already failed, so only the allowed members can be set here.
    if (entry.has("position")) key.position = entry["position"].vec3();
    if (entry.has("target")) key.target = entry["target"].vec3();
    if (entry.has("direction")) key.direction = entry["direction"].vec3();
    if (entry.has("look_at")) key.lookAt = entry["look_at"].vec3();
    keys.push_back(key);
  }
  return keys;
}

Camera readCamera(const Node& node) {
  node.expectObject({"position", "look_at", "up", "fov_degrees", "keys"});
  Camera camera;
  readVec3(node, "position", camera.position);
  readVec3(node, "look_at", camera.lookAt);
  readVec3(node, "up", camera.up);
  readNumber(node, "fov_degrees", camera.fovDegrees, 1.0, 170.0);
  if (node.has("keys")) camera.keys = readKeys(node["keys"], {"position", "look_at"});
  // Each key checked as the camera stands at its time, in one pass over them.
  const std::vector<Vec3> positions = keyedValuesAtKeys(camera.keys, &Keyframe::position, camera.position);
  const std::vector<Vec3> lookAts = keyedValuesAtKeys(camera.keys, &Keyframe::lookAt, camera.lookAt);
  for (std::size_t i = 0; i < camera.keys.size(); ++i) {
    Camera atKey;  // without the keys, which a copy would repeat for every key
    atKey.up = camera.up;
    atKey.position = positions[i];
    atKey.lookAt = lookAts[i];
    // viewProblem gives null when the view is usable. The failure is reported at the camera node
    // without naming the key's time.
    if (const char* problem = viewProblem(atKey)) node.fail(problem);
  }
  // The still camera is checked too, since keyedValue falls back to it where no key sets a member.
  if (const char* problem = viewProblem(camera)) node.fail(problem);
  return camera;
}

// Where the names in /images, /surfaces and /lights lead, each filled once its list is read, so that
// a reference costs one lookup, not a pass over the list. Ordered maps: their lookups stay
// logarithmic whatever names a file holds, where a hash table's can be made to collide.
struct NameIndex {
  std::map<std::string, int, std::less<>> images;               // the first image of each name
  std::map<std::string, int, std::less<>> surfaces;             // the first surface of each name
  std::map<std::string, std::vector<int>, std::less<>> lights;  // every light of each name, in list order
};

template <typename Entry>
std::map<std::string, int, std::less<>> firstOfEachName(const std::vector<Entry>& entries) {
  std::map<std::string, int, std::less<>> index;
  // emplace does not replace an existing entry, so a repeated name keeps its first index.
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].name, static_cast<int>(i));
  return index;
}

int imageIndex(const Node& node, const NameIndex& names) {
  const std::string name = node.text();
  const auto found = names.images.find(name);
  // Names are looked up in names.images, which sceneOf fills only after every image has been read.
  if (found == names.images.end()) node.fail("no image named \"" + shownText(name) + "\" in /images");
  return found->second;
}

SurroundingsSource readSurroundings(const Node& node, const NameIndex& names) {
  node.expectObject({"source", "image", "seam_degrees"});
  SurroundingsSource source;
  if (node.has("source")) {
    const Node codeNode = node["source"];
    // A number passes in -1000..1000 as a raw code. A name maps to 0..3 by its position in the
    // list, matching the codes on SurroundingsSource.
    source.options = codeNode.value().is_number()
                         ? codeNode.integer(-1000, 1000)  // raw channel codes, unknown ones included
                         : codeNode.choice({"backdrop", "ray_trace", "image", "ray_trace_then_image"});
  }
  if (node.has("image")) source.image = imageIndex(node["image"], names);
  // The seam is converted from degrees to radians and has no range of its own beyond
  // ±kLargestSceneNumber.
  if (node.has("seam_degrees")) source.seamRadians = node["seam_degrees"].number() * kDegrees;
  return source;
}

ShaderSettings readShaderSettings(const Node& node) {
  node.expectObject({"sample", "l_size", "use_prefix", "prefix", "saved"});
  ShaderSettings settings;
  readIf(node, "sample", settings.sample, [](const Node& n) { return n.integer(-1000000, 1000000); });
  readIf(node, "l_size", settings.lSize, [](const Node& n) { return n.number(); });
  // The flag is kept as 1 or 0, not as a bool.
  readIf(node, "use_prefix", settings.usePrefix, [](const Node& n) { return n.boolean() ? 1 : 0; });
  readIf(node, "prefix", settings.prefix, [](const Node& n) {
    const std::string prefix = n.text();
    // The limit counts bytes of the string, not characters.
    if (prefix.size() > static_cast<std::size_t>(16)) n.fail("a prefix has at most 16 characters");
    if (prefix.find('\0') != std::string::npos) n.fail("a prefix cannot hold a NUL character");
    return prefix;
  });
  // The saved block's text is kept as given, without any check here.
  readIf(node, "saved", settings.savedBlockHex, [](const Node& n) { return n.text(); });
  return settings;
}

SceneSurface readSurface(const Node& node, const std::string& name, const NameIndex& names) {
  node.expectObject({"color", "luminosity", "diffuse", "specular", "roughness", "mirror", "transparency",
                     "refractive_index", "highlight_tint", "filter_tint", "reflection", "refraction", "shader"});
  SceneSurface surface;
  surface.name = name;
  readVec3(node, "color", surface.colour);
  readNumber(node, "luminosity", surface.luminosity);
  readNumber(node, "diffuse", surface.diffuse);
  readNumber(node, "specular", surface.specular);
  // The bounds keep the highlight exponent, 1 / roughness, from 1e-6 to 1e6.
  readNumber(node, "roughness", surface.roughness, 1e-6, 1e6);
  readNumber(node, "mirror", surface.mirror);
  readNumber(node, "transparency", surface.transparency);
  readNumber(node, "refractive_index", surface.refractiveIndex, 1e-3, 1e3);
  readNumber(node, "highlight_tint", surface.highlightTint);
  readNumber(node, "filter_tint", surface.filterTint);
  if (node.has("reflection")) surface.reflection = readSurroundings(node["reflection"], names);
  if (node.has("refraction")) surface.refraction = readSurroundings(node["refraction"], names);
  if (node.has("shader")) {
    // A "shader" key marks the surface as carrying the shader even when its object is empty.
    surface.carriesShader = true;
    surface.shader = readShaderSettings(node["shader"]);
  }
  return surface;
}

SceneLight readLight(const Node& node) {
  node.expectObject({"name", "kind", "color", "intensity", "position", "direction", "target", "falloff", "range",
                     "cone_degrees", "edge_degrees", "affects_diffuse", "affects_specular", "shadow", "keys"});
  SceneLight light;
  // A light must be named, unlike an object, because exclusion lists find lights by name.
  if (!node.has("name")) node.fail("a light needs a \"name\"");
  light.name = node["name"].text();
  // The light's kind is stored as its position in this list.
  if (node.has("kind")) light.kind = node["kind"].choice({"distant", "point", "spot", "area", "linear"});
  readVec3(node, "color", light.colour);
  double intensity = 1.0;
  readNumber(node, "intensity", intensity);
  // Intensity is folded into the colour: colour [1, 0.5, 0] at intensity 2 becomes [2, 1, 0].
  light.colour = intensity * light.colour;
  readVec3(node, "position", light.position);
  // A light is aimed either by a direction or by a target, never both.
  if (node.has("direction") && node.has("target")) node.fail("give either \"direction\" or \"target\", not both");
  if (node.has("direction")) light.forward = node["direction"].vec3();
  if (node.has("target")) {
    light.target = node["target"].vec3();
    // The forward axis runs from the position to the target. For example, position [0, 5, 0] and
    // target [0, 0, 0] give [0, -5, 0], which becomes [0, -1, 0] below.
    light.forward = *light.target - light.position;
  }
  // A zero vector has no direction to make unit length, so it fails before unit is called.
  if (length(light.forward) == 0.0) node.fail("the light's direction has no length");
  light.forward = unit(light.forward);
  if (node.has("keys")) {
    // The keys may set the position and whichever of "target" or "direction" the still light was
    // aimed by.
    light.keys = readKeys(node["keys"], {"position", light.target ? "target" : "direction"});
    // Each key checked as the light stands at its time, in one pass over them.
    const std::vector<Vec3> positions = keyedValuesAtKeys(light.keys, &Keyframe::position, light.position);
    const std::vector<Vec3> aims = light.target ? keyedValuesAtKeys(light.keys, &Keyframe::target, *light.target)
                                                : keyedValuesAtKeys(light.keys, &Keyframe::direction, light.forward);
    for (std::size_t i = 0; i < light.keys.size(); ++i) {
      // In target mode, each key's axis is its target minus its position at that time.
      const Vec3 forward = light.target ? aims[i] - positions[i] : aims[i];
      if (length(forward) == 0.0)
        node["keys"].fail("the light's direction has no length at time " + shownNumber(light.keys[i].time));
    }
  }
  if (node.has("falloff")) light.falloff = node["falloff"].choice({"none", "linear", "inverse", "inverse_square"});
  // The range must be above zero.
  readNumber(node, "range", light.range, 1e-9, kLargestSceneNumber);
  double cone = 30.0, edge = 5.0;
  readNumber(node, "cone_degrees", cone, 0.0, 180.0);
  readNumber(node, "edge_degrees", edge, 0.0, 180.0);
  // The defaults are a 30-degree cone with a 5-degree edge. The edge may equal the cone but not
  // exceed it.
  if (edge > cone) node.fail("\"edge_degrees\" is wider than \"cone_degrees\"");
  light.coneRadians = cone * kDegrees;
  light.edgeRadians = edge * kDegrees;
  // A flag is set only when the key is present and false. If the key is true or absent, the light
  // affects diffuse and specular as usual.
  if (node.has("affects_diffuse") && !node["affects_diffuse"].boolean()) light.flags |= kLightNoDiffuse;
  if (node.has("affects_specular") && !node["affects_specular"].boolean()) light.flags |= kLightNoSpecular;
  // The shadow kind is stored as its position in this list.
  if (node.has("shadow")) light.shadow = node["shadow"].choice({"none", "ray_traced"});
  return light;
}

int surfaceIndex(const Node& node, const NameIndex& names) {
  const std::string name = node.text();
  const auto found = names.surfaces.find(name);
  if (found == names.surfaces.end()) node.fail("no surface named \"" + shownText(name) + "\" in /surfaces");
  return found->second;
}

// Every light named in the list, each once: in the order of the names' first appearance, and for
// each name in the order of /lights. A name given again adds nothing, and lights of different names
// are different lights, so no index repeats.
// Exclusion lists are per object, so a few light names that each stand for many lights, listed by
// many objects, could fill memory from a small file; the lists of a scene hold at most this many
// lights in all.
constexpr std::size_t kMostExcludedLights = std::size_t{1} << 22;

// `room` is how many more lights the scene's exclusion lists may hold.
void readExclusions(const Node& node, const NameIndex& names, SceneObject& object, std::size_t& room) {
  // The list may also hold "indirect" and "caustics", which set the object's flags instead of
  // adding lights.
  if (!node.value().is_array()) node.fail("expected an array of light names");
  // The views point at keys inside names.lights, which outlives this call. A name given twice in
  // one list adds its lights only once.
  std::set<std::string_view> namesAdded;
  for (std::size_t i = 0; i < node.value().size(); ++i) {
    const std::string name = node[i].text();
    if (name == "indirect") {
      object.excludesIndirect = true;
      continue;
    }
    if (name == "caustics") {
      object.excludesCaustics = true;
      continue;
    }
    const auto found = names.lights.find(name);
    if (found == names.lights.end()) {
      node[i].fail("no light named \"" + shownText(name) + "\" (nor \"indirect\" or \"caustics\")");
    }
    if (namesAdded.insert(found->first).second) {
      // The room is checked before it is subtracted, so it never wraps. For example, with room 3,
      // a name that stands for 5 lights fails.
      if (found->second.size() > room) {
        node[i].fail("the scene's exclusion lists name more than " + std::to_string(kMostExcludedLights) +
                     " lights in all");
      }
      room -= found->second.size();
      // Every light of the name is appended, in /lights order.
      object.excludedLights.insert(object.excludedLights.end(), found->second.begin(), found->second.end());
    }
  }
}

SceneObject readObject(const Node& node, const NameIndex& names, std::size_t& exclusionRoom) {
  if (!node.value().is_object()) node.fail("expected an object");
  if (!node.has("shape")) node.fail("an object needs a \"shape\"");
  SceneObject object;
  // The shape is read first because it decides which keys the object may have.
  object.shape = static_cast<ShapeKind>(node["shape"].choice({"sphere", "plane", "box", "mesh"}));
  switch (object.shape) {
    case ShapeKind::kSphere:
      node.expectObject({"name", "shape", "surface", "exclude", "center", "radius", "keys"});
      readVec3(node, "center", object.centre);
      readNumber(node, "radius", object.radius, 1e-9, kLargestSceneNumber);
      break;
    case ShapeKind::kPlane:
      node.expectObject({"name", "shape", "surface", "exclude", "center", "normal", "size", "keys"});
      readVec3(node, "center", object.centre);
      readVec3(node, "normal", object.normal);
      // A zero normal fails before unit is called.
      if (length(object.normal) == 0.0) node["normal"].fail("the normal has no length");
      object.normal = unit(object.normal);
      if (node.has("size")) {
        const Node size = node["size"];
        if (!size.value().is_array() || size.value().size() != 2) size.fail("expected [width, depth]");
        // Both extents must be above zero.
        object.width = size[0].number(1e-9, kLargestSceneNumber);
        object.depth = size[1].number(1e-9, kLargestSceneNumber);
      }
      break;
    case ShapeKind::kBox:
      node.expectObject({"name", "shape", "surface", "exclude", "min", "max", "keys"});
      readVec3(node, "min", object.boxMin);
      readVec3(node, "max", object.boxMax);
      // The test is strict on each axis, so a box that is flat on any axis fails.
      if (!(object.boxMin.x < object.boxMax.x && object.boxMin.y < object.boxMax.y &&
            object.boxMin.z < object.boxMax.z)) {
        node.fail("\"min\" must be below \"max\" on every axis");
      }
      break;
    case ShapeKind::kMesh:
      node.expectObject({"name", "shape", "surface", "exclude", "file", "translate", "scale", "keys"});
      if (!node.has("file")) node.fail("a mesh needs a \"file\" (an OBJ file)");
      object.meshFile = node["file"].text();
      readVec3(node, "translate", object.translate);
      readNumber(node, "scale", object.scale, 1e-12, 1e12);
      break;
  }
  if (node.has("name")) object.name = node["name"].text();
  // Object keys may move only the reference point.
  if (node.has("keys")) object.keys = readKeys(node["keys"], {"position"});
  if (!node.has("surface")) node.fail("an object needs a \"surface\"");
  // The surface is found through names.surfaces, which sceneOf fills before reading objects.
  object.surface = surfaceIndex(node["surface"], names);
  if (node.has("exclude")) readExclusions(node["exclude"], names, object, exclusionRoom);
  return object;
}

ImageSource readImage(const Node& node, const std::string& name) {
  node.expectObject({"file", "builtin", "color_space"});
  ImageSource image;
  image.name = name;
  // has() compared with has() is true both when both keys are given and when neither is, so either
  // case fails.
  if (node.has("file") == node.has("builtin")) node.fail("give exactly one of \"file\" and \"builtin\"");
  if (node.has("file")) image.file = node["file"].text();
  // "sky" is the only choice, so a successful read always stores "sky".
  if (node.has("builtin")) image.builtin = node["builtin"].choice({"sky"}) == 0 ? "sky" : "";
  if (node.has("color_space")) {
    // A built-in image keeps the kFromFile colour space.
    if (!node.has("file")) node["color_space"].fail("only an image file has a colour space");
    image.colourSpace =
        node["color_space"].choice({"linear", "srgb"}) == 0 ? ImageColourSpace::kLinear : ImageColourSpace::kSrgb;
  }
  return image;
}

Backdrop readBackdrop(const Node& node, const NameIndex& names) {
  node.expectObject({"zenith", "horizon", "nadir", "image", "seam_degrees"});
  Backdrop backdrop;
  readVec3(node, "zenith", backdrop.zenith);
  readVec3(node, "horizon", backdrop.horizon);
  readVec3(node, "nadir", backdrop.nadir);
  if (node.has("image")) backdrop.image = imageIndex(node["image"], names);
  if (node.has("seam_degrees")) backdrop.seamRadians = node["seam_degrees"].number() * kDegrees;
  return backdrop;
}

IndirectLight readIndirect(const Node& node) {
  node.expectObject({"kind", "color", "sky", "ground"});
  IndirectLight indirect;
  if (!node.has("kind")) node.fail("\"indirect\" needs a \"kind\": none, constant or hemisphere");
  // The names map by position onto IndirectKind's order: none, constant, hemisphere.
  indirect.kind = static_cast<IndirectKind>(node["kind"].choice({"none", "constant", "hemisphere"}));
  if (indirect.kind == IndirectKind::kConstant) {
    // For a constant, "color" is read into sky and copied to ground, and "sky" and "ground" are
    // ignored.
    readVec3(node, "color", indirect.sky);
    indirect.ground = indirect.sky;
  } else {
    readVec3(node, "sky", indirect.sky);
    readVec3(node, "ground", indirect.ground);
  }
  return indirect;
}

void readRender(const Node& node, Scene& scene) {
  node.expectObject({"width", "height", "max_depth", "pixel_samples", "time", "fps"});
  // An absent key keeps the Scene default, for example 640 × 480 pixels.
  readIf(node, "width", scene.width, [](const Node& n) { return n.integer(1, 16384); });
  readIf(node, "height", scene.height, [](const Node& n) { return n.integer(1, 16384); });
  readIf(node, "max_depth", scene.maxDepth, [](const Node& n) { return n.integer(0, 64); });
  readIf(node, "pixel_samples", scene.pixelSamples, [](const Node& n) { return n.integer(1, kMostPixelSamples); });
  readNumber(node, "time", scene.time);
  readNumber(node, "fps", scene.framesPerSecond, 1e-3, 1e6);
}

// Named entries ("images", "surfaces") come as an object of objects.
template <typename Read>
void forEachNamed(const Node& node, Read read) {
  if (!node.value().is_object()) node.fail("expected an object of named entries");
  // nlohmann::json keeps object keys sorted by default, so named entries are read, and get their
  // indexes, in key order rather than file order.
  for (const auto& item : node.value().items()) read(node[item.key()], item.key());
}

template <typename Read>
void forEachListed(const Node& node, Read read) {
  if (!node.value().is_array()) node.fail("expected an array");
  for (std::size_t i = 0; i < node.value().size(); ++i) read(node[i]);
}

// The place of a number the parser could not hold (such as 1e400), found by its text in the message.
std::string placeOfQuotedText(const std::string& text, const std::string& message) {
  // The quoted text is taken from the first to the last single quote. When there is no quote, or
  // nothing between the quotes, no place is given.
  const std::size_t open = message.find('\''), close = message.rfind('\'');
  if (open == std::string::npos || close <= open + 1) return "";
  // The place is the quoted text's first occurrence in the file.
  const std::size_t at = text.find(message.substr(open + 1, close - open - 1));
  return at == std::string::npos ? "" : lineAndColumn(text, at) + ": ";
}

// nlohmann::json's messages quote the text they stopped at ("last read: '...'", "parsing '...'"),
// which may be long and hold any bytes, so that part is shown as shownText shows it. What follows
// its closing quote is nothing, or "; expected " and a token's name: short, printable text.
std::string withQuotedTextShown(const std::string& reason, const std::string& opening) {
  const std::size_t at = reason.find(opening);
  // When the opening is absent, the whole reason is shown as shownText shows it.
  if (at == std::string::npos) return shownText(reason, reason.size());
  const std::size_t start = at + opening.size();
  std::size_t end = reason.size();
  const std::size_t expected = reason.rfind("'; expected ");
  // The tail is kept verbatim only if it starts at or after the quoted text, is at most 48 bytes
  // and is all printable ASCII. Otherwise only the final quote is held back.
  if (expected != std::string::npos && expected >= start && reason.size() - expected <= 48 &&
      std::all_of(reason.begin() + static_cast<std::ptrdiff_t>(expected), reason.end(),
                  [](char c) { return c >= ' ' && c <= '~'; })) {
    end = expected;
  } else if (end > start && reason[end - 1] == '\'') {
    // Traced on "parsing '1e400'": end moves back before the last quote, "1e400" is shown, and the
    // "'" is added back after it.
    --end;
  }
  return reason.substr(0, start) + shownText(std::string_view(reason).substr(start, end - start)) + reason.substr(end);
}

// The document of a scene file's text, once the text is checked. `source` is the file name as messages
// show it.
json documentOf(const std::string& text, const std::string& source) {
  try {
    // The check first, then the document: a parser callback would do both in one pass, but
    // nlohmann::json's callback parser looks through every element of an object's parent each time
    // the object ends, which takes time in the square of an array's length.
    checkSceneText(text, source);
    return json::parse(text);
  } catch (const json::parse_error& error) {
    std::string reason = error.what();
    const std::size_t cut = reason.find("syntax error");
    // Everything before "syntax error" is dropped, because the message gains its own file and
    // place below.
    if (cut != std::string::npos) reason = reason.substr(cut);
    // error.byte counts bytes from 1, with 0 when there is no position, so the byte before it
    // becomes a 0-based offset.
    throw SceneError(source + ": " + lineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1) + ": " +
                     withQuotedTextShown(reason, "last read: '"));
  } catch (const json::exception& error) {
    // Not a syntax error, but a value the parser cannot hold: "[json.exception.out_of_range.406] number
    // overflow parsing '1e400'" loses its bracketed tag and gains the file and the place.
    std::string reason = error.what();
    const std::size_t tag = reason.find("] ");
    // The bracketed tag and the space after it are dropped.
    if (tag != std::string::npos) reason = reason.substr(tag + 2);
    throw SceneError(source + ": " + placeOfQuotedText(text, reason) + withQuotedTextShown(reason, "parsing '"));
  }
}

Scene sceneOf(const json& document, const std::string& source, const std::string& directory) {
  const Node root(document, "", source);
  root.expectObject(
      {"render", "camera", "ambient", "indirect", "caustics", "backdrop", "images", "lights", "surfaces", "objects"});
  Scene scene;
  scene.source = source;
  scene.directory = directory;
  // Render settings, the camera, ambient, indirect and caustics name no other entries, so they may
  // be read first.
  if (root.has("render")) readRender(root["render"], scene);
  if (root.has("camera")) scene.camera = readCamera(root["camera"]);
  readVec3(root, "ambient", scene.ambient);
  if (root.has("indirect")) scene.indirect = readIndirect(root["indirect"]);
  if (root.has("caustics")) scene.caustics = root["caustics"].vec3();
  NameIndex names;
  if (root.has("images")) {
    forEachNamed(root["images"],
                 [&](const Node& n, const std::string& name) { scene.images.push_back(readImage(n, name)); });
  }
  // The image index is built only after all images are read, so it is complete before the backdrop
  // and surfaces look names up in it.
  names.images = firstOfEachName(scene.images);
  if (root.has("backdrop")) scene.backdrop = readBackdrop(root["backdrop"], names);
  if (root.has("lights")) forEachListed(root["lights"], [&](const Node& n) { scene.lights.push_back(readLight(n)); });
  // A light name can stand for several lights. Each name collects all of its indexes in list
  // order.
  for (std::size_t l = 0; l < scene.lights.size(); ++l)
    names.lights[scene.lights[l].name].push_back(static_cast<int>(l));
  if (root.has("surfaces")) {
    forEachNamed(root["surfaces"], [&](const Node& n, const std::string& name) {
      scene.surfaces.push_back(readSurface(n, name, names));
    });
  }
  names.surfaces = firstOfEachName(scene.surfaces);
  if (!root.has("objects")) root.fail("a scene needs \"objects\"");
  // A single budget spans every object's exclusion list in the scene.
  std::size_t exclusionRoom = kMostExcludedLights;
  forEachListed(root["objects"], [&](const Node& n) { scene.objects.push_back(readObject(n, names, exclusionRoom)); });
  return scene;
}

}  // namespace

Scene parseScene(const std::string& text, const std::string& sourceName, const std::string& directory) {
  // The name is shortened to at most kShownPathBytes before it appears in messages.
  const std::string source = shownText(sourceName, kShownPathBytes);
  return sceneOf(documentOf(text, source), source, directory);
}

Scene loadSceneFile(const std::string& path) {
  // 64 << 20 is 67108864 bytes, the 64 MiB that the message below states.
  constexpr long long kLargestSceneFile = 64LL << 20;
  InputFile file = readInputFile(path, kLargestSceneFile);
  const std::string shownPath = shownText(path, kShownPathBytes);
  switch (file.problem) {
    case InputFileProblem::kNone:
      break;
    case InputFileProblem::kNotRegular:
      throw SceneError(shownPath + ": not a scene file (not a regular file)");
    case InputFileProblem::kTooLarge:
      throw SceneError(shownPath + ": a scene file has at most 64 MiB, this one has " + std::to_string(file.size) +
                       " bytes");
    case InputFileProblem::kMissing:
    case InputFileProblem::kUnreadable:
      throw SceneError(shownPath + ": cannot open the scene file");
  }
  const json document = documentOf(file.bytes, shownPath);
  file.bytes = std::string();  // the text's memory goes back before the scene takes its own
  // Relative mesh files start from the part of the path before its last '/': "scenes/a.json" gives
  // "scenes", and a bare file name gives ".".
  const std::size_t slash = path.find_last_of('/');
  return sceneOf(document, shownPath, slash == std::string::npos ? "." : path.substr(0, slash));
}
