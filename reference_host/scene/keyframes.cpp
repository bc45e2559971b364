/*
 * Animates a scene by keyframes: each key may set some vector members, and a member's value at any
 * time is interpolated linearly between the nearest keys that set it. Before the first such key
 * the first key's value holds, and after the last the last's. sceneAt builds a copy of the whole
 * scene at one time through lightAt, cameraAt and objectAt, all of which rely on keyedValue. Keys
 * must already be sorted by increasing time, because lookups halve the list.
 */
#include <algorithm>
#include <cmath>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/scene.h"

namespace {

// The value between the last key before (or at) a time and the first after (or at) it that set the
// member; either may be missing.
Vec3 valueBetween(const Keyframe* before, const Keyframe* after, std::optional<Vec3> Keyframe::*member, double time,
                  const Vec3& still) {
  // No key sets the member, so the unanimated value is used.
  if (before == nullptr && after == nullptr) return still;
  // Before the first key that sets the member, that key's value holds.
  if (before == nullptr) return *(after->*member);
  // After the last setting key, or when a key falls exactly on the time, that value is returned
  // without dividing by a zero span.
  if (after == nullptr || after == before || after->time == before->time) return *(before->*member);
  // Keys at 0 and 4 with time 3 give t = 0.75.
  const double t = (time - before->time) / (after->time - before->time);
  return lerp(*(before->*member), *(after->*member), t);
}

}  // namespace

Vec3 keyedValue(const std::vector<Keyframe>& keys, std::optional<Vec3> Keyframe::*member, double time,
                const Vec3& still) {
  // With a NaN time every comparison is false, so the still value is returned before any search
  // could pick an arbitrary key.
  if (std::isnan(time)) return still;
  // Keys run in increasing time: the first at or after `time` is found by halving, and from there
  // the nearest keys that set the member on either side.
  const auto firstAtOrAfter =
      std::lower_bound(keys.begin(), keys.end(), time, [](const Keyframe& key, double t) { return key.time < t; });
  const Keyframe* after = nullptr;
  for (auto key = firstAtOrAfter; key != keys.end() && after == nullptr; ++key) {
    if (*key.*member) after = &*key;
  }
  const Keyframe* before = after != nullptr && after->time == time ? after : nullptr;
  // Example: keys at 0 (position), 2 (target only) and 4 (position) at time 3 give after = key 4;
  // this scan skips key 2 and finds before = key 0.
  for (auto key = firstAtOrAfter; key != keys.begin() && before == nullptr;) {
    --key;
    if (*key.*member) before = &*key;
  }
  return valueBetween(before, after, member, time, still);
}

std::vector<Vec3> keyedValuesAtKeys(const std::vector<Keyframe>& keys, std::optional<Vec3> Keyframe::*member,
                                    const Vec3& still) {
  // The nearest key setting the member at or after each key, from the back; then at or before it.
  std::vector<const Keyframe*> after(keys.size(), nullptr);
  // Built from the back so that each entry reuses the next one's, keeping the whole pass linear in
  // the number of keys.
  for (std::size_t i = keys.size(); i-- > 0;)
    after[i] = keys[i].*member ? &keys[i] : i + 1 < keys.size() ? after[i + 1] : nullptr;
  std::vector<Vec3> values;
  values.reserve(keys.size());
  const Keyframe* before = nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A key that sets the member becomes both before and after, so valueBetween returns its own
    // value.
    if (keys[i].*member) before = &keys[i];
    values.push_back(valueBetween(before, after[i], member, keys[i].time, still));
  }
  return values;
}

Vec3 lightPositionAt(const SceneLight& light, double time) {
  return light.keys.empty() ? light.position : keyedValue(light.keys, &Keyframe::position, time, light.position);
}

Vec3 lightForwardAt(const SceneLight& light, double time) {
  if (light.keys.empty()) return light.forward;
  // With a target, the direction is recomputed from the target and position at the same time.
  const Vec3 forward =
      light.target ? keyedValue(light.keys, &Keyframe::target, time, *light.target) - lightPositionAt(light, time)
                   : keyedValue(light.keys, &Keyframe::direction, time, light.forward);
  // A direction of zero length cannot be made unit, so the unanimated forward is kept.
  return length(forward) > 0.0 ? unit(forward) : light.forward;
}

SceneLight lightAt(const SceneLight& light, double time) {
  if (light.keys.empty()) return light;
  SceneLight moved = light;
  moved.position = lightPositionAt(light, time);
  moved.forward = lightForwardAt(light, time);
  if (light.target) moved.target = keyedValue(light.keys, &Keyframe::target, time, *light.target);
  return moved;
}

Camera cameraAt(const Camera& camera, double time) {
  if (camera.keys.empty()) return camera;
  Camera moved = camera;
  moved.position = keyedValue(camera.keys, &Keyframe::position, time, camera.position);
  moved.lookAt = keyedValue(camera.keys, &Keyframe::lookAt, time, camera.lookAt);
  return moved;
}

const char* viewProblem(const Camera& camera) {
  if (length(camera.lookAt - camera.position) == 0.0) return "the camera looks at its own position";
  if (length(cross(camera.lookAt - camera.position, camera.up)) == 0.0) return "\"up\" runs along the view";
  return nullptr;
}

// The point that keyed positions place; the object moves by the key's offset from it.
Vec3 referencePoint(const SceneObject& object) {
  switch (object.shape) {
    case ShapeKind::kSphere:
    case ShapeKind::kPlane:
      return object.centre;
    case ShapeKind::kBox:
      return 0.5 * (object.boxMin + object.boxMax);
    case ShapeKind::kMesh:
      return object.translate;
  }
  // Reached only for a value outside the enum.
  return Vec3{};
}

SceneObject objectAt(const SceneObject& object, double time) {
  if (object.keys.empty()) return object;
  SceneObject moved = object;
  // Box (0,0,0)–(2,2,2) has reference (1,1,1); a key at (3,1,1) gives shift (2,0,0). Every
  // positional field moves by it, whatever the shape.
  const Vec3 shift =
      keyedValue(object.keys, &Keyframe::position, time, referencePoint(object)) - referencePoint(object);
  moved.centre = object.centre + shift;
  moved.boxMin = object.boxMin + shift;
  moved.boxMax = object.boxMax + shift;
  moved.translate = object.translate + shift;
  return moved;
}

Scene sceneAt(const Scene& scene, double time) {
  Scene moved = scene;
  moved.time = time;
  moved.camera = cameraAt(scene.camera, time);
  for (SceneLight& light : moved.lights) light = lightAt(light, time);
  for (SceneObject& object : moved.objects) object = objectAt(object, time);
  return moved;
}
