#include <algorithm>

#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/scene.h"

Vec3 keyedValue(const std::vector<Keyframe>& keys, std::optional<Vec3> Keyframe::*member, double time,
                const Vec3& still) {
  const Keyframe* before = nullptr;
  const Keyframe* after = nullptr;
  for (const Keyframe& key : keys) {
    if (!(key.*member)) continue;
    if (key.time <= time) before = &key;
    if (key.time >= time && after == nullptr) after = &key;
  }
  if (before == nullptr && after == nullptr) return still;
  if (before == nullptr) return *(after->*member);
  if (after == nullptr || after == before || after->time == before->time) return *(before->*member);
  const double t = (time - before->time) / (after->time - before->time);
  return lerp(*(before->*member), *(after->*member), t);
}

Vec3 lightPositionAt(const SceneLight& light, double time) {
  return light.keys.empty() ? light.position : keyedValue(light.keys, &Keyframe::position, time, light.position);
}

Vec3 lightForwardAt(const SceneLight& light, double time) {
  if (light.keys.empty()) return light.forward;
  const Vec3 forward =
      light.target ? keyedValue(light.keys, &Keyframe::target, time, *light.target) - lightPositionAt(light, time)
                   : keyedValue(light.keys, &Keyframe::direction, time, light.forward);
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
  return Vec3{};
}

SceneObject objectAt(const SceneObject& object, double time) {
  if (object.keys.empty()) return object;
  SceneObject moved = object;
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
