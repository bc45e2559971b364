/*
 * Answers the module's service lookups and per-sample callbacks from one world, held in a
 * file-level pointer. serveWorld sets that pointer, and lookupService returns null until it is
 * set; after that it matches the requested name against a fixed list of service tables. Most
 * routines in those tables resolve a handle with lightOf, objectOf, imageOf or surfaceOf, and
 * answer zero, null or black when the handle is not of that kind. The answer* callbacks instead
 * read the calling thread's shading context or ray caster, and the trace and cast callbacks count
 * their rays in per-thread counters. answerSamples installs all three callbacks into a
 * ShaderBinding.
 */
#include "reference_host/plugin/host_answers.h"

#include <cstring>

#include "reference_host/plugin/panel_service.h"
#include "reference_host/render/host_lighting.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/ray_counts.h"
#include "reference_host/render/ray_shading.h"
#include "reference_host/render/shading_context.h"
#include "reference_host/scene/host_vec.h"

namespace {

// The world every service routine reads. It is null until serveWorld is called, and null again
// after it is cleared. world() dereferences it without a check, so the routines below must run
// only while a world is served.
const HostWorld* gWorld = nullptr;

const HostWorld& world() { return *gWorld; }

// ---- "LW Item Info 3": lights in scene order.
ItemHandle firstItemOfKind(int kind, ItemHandle) {
  // Only lights are enumerated. Any other kind, or a scene with no lights, gives null, and the
  // second argument is ignored.
  return kind == kItemKindLight && !world().scene().lights.empty() ? world().lightHandle(0) : nullptr;
}
ItemHandle nextItemOf(ItemHandle item) {
  const SceneLight* light = world().lightOf(item);
  if (light == nullptr) return nullptr;
  // The handle's index is the light's position in scene.lights. For example, with 3 lights, index
  // 2 gives next 3, which is not below 3, so the walk ends with null.
  const int next = item->index + 1;
  return next < static_cast<int>(world().scene().lights.size()) ? world().lightHandle(next) : nullptr;
}
const char* nameOfItem(ItemHandle item) {
  // Lights are tried before objects, and a handle of neither kind gives null.
  if (const SceneLight* light = world().lightOf(item)) return light->name.c_str();
  if (const SceneObject* object = world().objectOf(item)) return object->name.c_str();
  return nullptr;
}
// At the time the module asks for: a light with keyframes is where its keys put it then.
void itemVector(ItemHandle item, int code, double time, Vec3* vector) {
  // Only lights answer, and only for the world-position and forward-axis codes. For anything else,
  // *vector is left as the caller passed it.
  if (const SceneLight* light = world().lightOf(item)) {
    if (code == kVectorWorldPosition) *vector = lightPositionAt(*light, time);
    if (code == kVectorForwardAxis) *vector = lightForwardAt(*light, time);
  }
}

// ---- "LW Light Info 3"
void ambientColor(double, Vec3* colour) { *colour = world().scene().ambient; }
int kindOfLight(ItemHandle light) {
  const SceneLight* l = world().lightOf(light);
  // A handle that is not a light is reported as a point light; the other light queries below
  // answer zero or black for it.
  return l ? l->kind : kLightPoint;
}
void emittedColor(ItemHandle light, double, Vec3* colour) {
  const SceneLight* l = world().lightOf(light);
  *colour = l ? l->colour : Vec3{};
}
int shadowKind(ItemHandle light) {
  const SceneLight* l = world().lightOf(light);
  return l ? l->shadow : 0;
}
// Both angles are in radians and both are zero for a non-light handle. The time argument is not
// used here, unlike for the light's position.
void spotCone(ItemHandle light, double, double* cone, double* edge) {
  const SceneLight* l = world().lightOf(light);
  *cone = l ? l->coneRadians : 0.0;
  *edge = l ? l->edgeRadians : 0.0;
}
unsigned lightFlagBits(ItemHandle light) {
  const SceneLight* l = world().lightOf(light);
  return l ? l->flags : 0u;
}
double rangeOfLight(ItemHandle light, double) {
  const SceneLight* l = world().lightOf(light);
  return l ? l->range : 0.0;
}
int falloffKind(ItemHandle light) {
  const SceneLight* l = world().lightOf(light);
  return l ? l->falloff : 0;
}

// ---- "LW Object Info 4": per-object exclusion, pseudo-lights included.
int excludesLight(ItemHandle objectHandle, ItemHandle light) {
  const SceneObject* object = world().objectOf(objectHandle);
  if (object == nullptr) return 0;
  // The indirect and caustics pseudo-lights are matched by handle before the real-light check,
  // because they are not lights of the scene. Each has its own flag on the object.
  if (light == kIndirectLight) return object->excludesIndirect ? 1 : 0;
  if (light == kCausticsLight) return object->excludesCaustics ? 1 : 0;
  if (world().lightOf(light) == nullptr) return 0;
  // Real lights are listed by scene index and compared against the handle's index.
  for (int excluded : object->excludedLights) {
    if (excluded == light->index) return 1;
  }
  return 0;
}

// ---- "LW Image List 3"
int requestSpotFiltering(ImageHandle image) {
  if (world().imageOf(image) == nullptr) return 0;
  // The flag lives on the image record itself, where spotColor reads it; nothing here clears it.
  image->filtered = true;
  return 1;
}
void imageDimensions(ImageHandle image, int* width, int* height) {
  const EnvironmentImage* picture = world().imageOf(image);
  *width = picture ? picture->width() : 0;
  *height = picture ? picture->height() : 0;
}
// Filtered when the module asked for it at render start; the nearest texel otherwise, as an image
// nobody prepared would give.
void spotColor(ImageHandle image, double x, double y, double spotSize, int, Vec3* colour) {
  const EnvironmentImage* picture = world().imageOf(image);
  if (picture == nullptr) {
    *colour = Vec3{};
    return;
  }
  *colour = image->filtered ? picture->spotAverage(x, y, spotSize) : picture->nearest(x, y);
}

// ---- "Surface Functions 2"
const SurroundingsSource* surroundingsOf(SurfaceHandle surface, const char* channel, const char* reflection,
                                         const char* refraction) {
  // Shared lookup for the three channel queries. Each passes the reflection and refraction channel
  // names for its own value type, so a name of the wrong type (for example "ReflectionImage" sent
  // to channelInt) matches neither and gives null.
  const SceneSurface* s = world().surfaceOf(surface);
  if (s == nullptr || channel == nullptr) return nullptr;
  if (std::strcmp(channel, reflection) == 0) return &s->reflection;
  if (std::strcmp(channel, refraction) == 0) return &s->refraction;
  return nullptr;
}
int channelInt(SurfaceHandle surface, const char* channel) {
  const SurroundingsSource* source = surroundingsOf(surface, channel, "ReflectionOptions", "RefractionOptions");
  return source ? source->options : 0;
}
const double* channelFloat(SurfaceHandle surface, const char* channel) {
  const SurroundingsSource* source = surroundingsOf(surface, channel, "ReflectionSeamAngle", "RefractionSeamAngle");
  // The seam angle is optional: a source without one gives null. Otherwise the pointer points into
  // the scene's surface record.
  return source && source->seamRadians ? &*source->seamRadians : nullptr;
}
ImageHandle channelImage(SurfaceHandle surface, const char* channel) {
  const SurroundingsSource* source = surroundingsOf(surface, channel, "ReflectionImage", "RefractionImage");
  // The world turns the source's image into the handle the module passes back to the image list
  // service.
  return source ? world().imageHandle(source->image) : nullptr;
}

// ---- "LW Backdrop Info 2"
void backdropColor(double, const Vec3* direction, Vec3* colour) { *colour = world().backdropColour(*direction); }

// Built once during static initialisation; fields left unassigned stay null from the
// value-initialised table.
const ItemInfoService kItemInfo = [] {
  ItemInfoService table{};
  table.firstItemOfKind = firstItemOfKind;
  table.nextItemOf = nextItemOf;
  table.nameOfItem = nameOfItem;
  table.itemVector = itemVector;
  return table;
}();
// The routines are placed by position, so their order must match the field order of
// LightInfoService.
const LightInfoService kLightInfo{ambientColor, kindOfLight,   emittedColor, shadowKind,
                                  spotCone,     lightFlagBits, rangeOfLight, falloffKind};
const ObjectInfoService kObjectInfo = [] {
  ObjectInfoService table{};
  table.excludesLight = excludesLight;
  return table;
}();
const ImageListService kImageList = [] {
  ImageListService table{};
  table.requestSpotFiltering = requestSpotFiltering;
  table.imageDimensions = imageDimensions;
  table.spotColor = spotColor;
  return table;
}();
const SurfaceFunctionsService kSurfaceFunctions = [] {
  SurfaceFunctionsService table{};
  table.channelInt = channelInt;
  table.channelFloat = channelFloat;
  table.channelImage = channelImage;
  return table;
}();
const BackdropInfoService kBackdropInfo{backdropColor};

}  // namespace

void serveWorld(const HostWorld* world) { gWorld = world; }
const HostWorld* servedWorld() { return gWorld; }

void* lookupService(const char* serviceName, int) {
  struct Entry {
    const char* name;
    const void* table;
  };
  // Rebuilt on every call. Every entry points at a table with static storage (panelService()
  // returns a static table too), so each returned address outlives the call.
  const Entry services[] = {
      {"LW Item Info 3", &kItemInfo},
      {"LW Light Info 3", &kLightInfo},
      {"LW Object Info 4", &kObjectInfo},
      {"LW Image List 3", &kImageList},
      {"Surface Functions 2", &kSurfaceFunctions},
      {"LW Backdrop Info 2", &kBackdropInfo},
      {"LWXPanel", &panelService()},
  };
  // No table is given while no world is served, which covers "LWXPanel" as well; the second
  // argument is ignored.
  if (serviceName == nullptr || gWorld == nullptr) return nullptr;
  for (const Entry& entry : services) {
    // The module only reads the tables; the lookup's signature hands them out as plain addresses.
    if (std::strcmp(serviceName, entry.name) == 0) return const_cast<void*>(entry.table);
  }
  return nullptr;
}

// ---- The ShaderAccess callbacks

int answerLightAtPoint(ItemHandle light, const Vec3* position, Vec3* direction, Vec3* colour) {
  // Reads the per-thread context set during the host's shading. A call from outside shading, or
  // with any null pointer, reports that the light does not reach.
  const ShadingContext* context = currentShadingContext();
  if (context == nullptr || position == nullptr || direction == nullptr || colour == nullptr) return 0;
  return illuminate(*context->world, light, *position, *direction, *colour);
}

double answerTraceColor(const Vec3* origin, const Vec3* direction, Vec3* colour) {
  if (origin == nullptr || direction == nullptr || colour == nullptr) return -1.0;
  // The ray is counted on the calling thread before it is shaded. The direction is made unit
  // first, so the module need not normalise it.
  ++threadRayCounts().traced;
  return traceAndShade(*origin, unit(*direction), *colour);
}

double answerCastDistance(const Vec3* origin, const Vec3* direction) {
  const RayCaster* caster = currentRayCaster();
  if (caster == nullptr || origin == nullptr || direction == nullptr) return -1.0;
  ++threadRayCounts().moduleShadow;
  // Unlike traceColor, the direction is passed on as given, and the ray counts as a module shadow
  // ray rather than a traced one.
  return caster->distance(*origin, *direction);
}

// Only the three callbacks are written here; the session fills the binding's evaluate routine and
// instance list itself.
void answerSamples(ShaderBinding& binding) {
  binding.lightAtPoint = answerLightAtPoint;
  binding.traceColor = answerTraceColor;
  binding.castDistance = answerCastDistance;
}
