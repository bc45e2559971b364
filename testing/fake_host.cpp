/*
 * Implements the host's service routines as free functions with the host's own signatures; each
 * reaches the live host through FakeHost::current, logs one line when recording, then answers from
 * the scene fields. The constructor makes itself current and copies these functions into the
 * ServiceTables members it inherits. lookup() and services() hand those tables out, and
 * makeAccess() puts the three sample routines into a ShaderAccess. Light and image handles are
 * encoded indices, so any handle maps back to an element of lights or images without a table of
 * its own. activateShading() and the destructor bracket the module's shading server.
 */
#include "testing/fake_host.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "testing/module_call.h"

// Set by the constructor and cleared by the destructor; every routine below reaches the scene
// through host(), so they may only run while a FakeHost exists.
FakeHost* FakeHost::current = nullptr;
// Fixed non-null handles that this code only compares by value and never dereferences.
const ItemHandle FakeHost::kObject = reinterpret_cast<ItemHandle>(std::uintptr_t{0x0B1EC700});
const SurfaceHandle FakeHost::kSurface = reinterpret_cast<SurfaceHandle>(std::uintptr_t{0x5FACE000});
const SurfaceHandle FakeHost::kOtherSurface = reinterpret_cast<SurfaceHandle>(std::uintptr_t{0x07E4000});
const PanelHandle FakeHost::kPanel = reinterpret_cast<PanelHandle>(std::uintptr_t{0x9A4E1000});

namespace {

FakeHost& host() { return *FakeHost::current; }

// %.17g prints enough significant digits to read back the same double, so logged values compare
// exactly: 0.1 prints as 0.10000000000000001, and 2 as 2.
std::string num(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Every routine logs through this; in quiet mode the line is not even formatted.
#define RECORD(line)                                    \
  do {                                                  \
    if (host().recording()) host().log.push_back(line); \
  } while (false)

// Maps a handle back to its light; at() throws std::out_of_range for a handle outside lights,
// including the null handle, whose index wraps around to the largest size_t.
FakeLight& lightOf(ItemHandle handle) { return host().lights.at(FakeHost::lightIndex(handle)); }

// ---- "LW Item Info 3"
ItemHandle firstItemOfKind(int kind, ItemHandle) {
  // Only lights are enumerated: any other kind, or a scene with no lights, answers null, and the
  // second argument is ignored.
  RECORD("firstItemOfKind(" + std::to_string(kind) + ")");
  return kind == kItemKindLight && !host().lights.empty() ? FakeHost::lightHandle(0) : nullptr;
}
// Walks lights by index, so with two lights the handle 0x10 leads to 0x20 and 0x20 leads to null.
ItemHandle nextItemOf(ItemHandle item) {
  RECORD("nextItemOf(" + host().lightLabel(item) + ")");
  const std::size_t next = FakeHost::lightIndex(item) + 1;
  return next < host().lights.size() ? FakeHost::lightHandle(next) : nullptr;
}
// The pointer is into the stored name and stays valid only while that light's name and the lights
// vector are left unchanged; nullName makes the answer null instead.
const char* nameOfItem(ItemHandle item) {
  RECORD("nameOfItem(" + host().lightLabel(item) + ")");
  const FakeLight& light = lightOf(item);
  return light.nullName ? nullptr : light.name.c_str();
}
// Only the world position and the forward axis are filled; any other code leaves *vector as the
// caller had it.
void itemVector(ItemHandle item, int code, double time, Vec3* vector) {
  RECORD("itemVector(" + host().lightLabel(item) + "," + std::to_string(code) + "," + num(time) + ")");
  const FakeLight& light = lightOf(item);
  if (code == kVectorWorldPosition) *vector = light.position;
  if (code == kVectorForwardAxis) *vector = light.forward;
}

// ---- "LW Light Info 3"
void ambientColor(double time, Vec3* colour) {
  RECORD("ambientColor(" + num(time) + ")");
  *colour = host().ambient;
}
int kindOfLight(ItemHandle light) {
  RECORD("kindOfLight(" + host().lightLabel(light) + ")");
  return lightOf(light).kind;
}
void emittedColor(ItemHandle light, double time, Vec3* colour) {
  RECORD("emittedColor(" + host().lightLabel(light) + "," + num(time) + ")");
  *colour = lightOf(light).colour;
}
int shadowKind(ItemHandle light) {
  RECORD("shadowKind(" + host().lightLabel(light) + ")");
  return lightOf(light).shadow;
}
// Both outputs come from the same light; the time is only logged, as in every routine here that
// takes one, because the scene does not change over time.
void spotCone(ItemHandle light, double time, double* cone, double* edge) {
  RECORD("spotCone(" + host().lightLabel(light) + "," + num(time) + ")");
  *cone = lightOf(light).cone;
  *edge = lightOf(light).edge;
}
unsigned lightFlagBits(ItemHandle light) {
  RECORD("lightFlagBits(" + host().lightLabel(light) + ")");
  return lightOf(light).flags;
}
double rangeOfLight(ItemHandle light, double time) {
  RECORD("rangeOfLight(" + host().lightLabel(light) + "," + num(time) + ")");
  return lightOf(light).range;
}
int falloffKind(ItemHandle light) {
  RECORD("falloffKind(" + host().lightLabel(light) + ")");
  return lightOf(light).falloff;
}

// ---- "LW Object Info 4"
int excludesLight(ItemHandle object, ItemHandle light) {
  // The two pseudo-lights are tested before lightOf because their handles are not encoded indices;
  // the object argument only changes the log label.
  RECORD("excludesLight(" + std::string(object == FakeHost::kObject ? "obj" : "?") + "," + host().lightLabel(light) +
         ")");
  if (light == kIndirectLight) return host().indirectExcluded;
  if (light == kCausticsLight) return host().causticsExcluded;
  return lightOf(light).excluded;
}

// ---- "LW Image List 3"
int requestSpotFiltering(ImageHandle image) {
  // Always answers 0 without touching any image.
  RECORD("requestSpotFiltering(img" + std::to_string(FakeHost::imageIndex(image)) + ")");
  return 0;
}
void imageDimensions(ImageHandle image, int* width, int* height) {
  RECORD("imageDimensions(img" + std::to_string(FakeHost::imageIndex(image)) + ")");
  *width = host().images.at(FakeHost::imageIndex(image)).width;
  *height = host().images.at(FakeHost::imageIndex(image)).height;
}
// When colourAt is set it receives the same u, v and spot size the module passed; blend is only
// logged.
void spotColor(ImageHandle image, double x, double y, double spotSize, int blend, Vec3* colour) {
  RECORD("spotColor(img" + std::to_string(FakeHost::imageIndex(image)) + "," + num(x) + "," + num(y) + "," +
         num(spotSize) + "," + std::to_string(blend) + ")");
  const FakeImage& fake = host().images.at(FakeHost::imageIndex(image));
  *colour = fake.colourAt ? fake.colourAt(x, y, spotSize) : fake.colour;
}

// ---- "Surface Functions 2"
std::string surfaceLabel(SurfaceHandle surface) {
  // The main surface adds nothing to the log, so its calls read "channelInt(Name)"; kOtherSurface
  // reads "channelInt(other,Name)" and any other handle "channelInt(?,Name)".
  if (surface == FakeHost::kSurface) return "";
  return surface == FakeHost::kOtherSurface ? "other," : "?,";
}
int channelInt(SurfaceHandle surface, const char* channel) {
  RECORD(std::string("channelInt(") + surfaceLabel(surface) + channel + ")");
  // The answer depends only on the channel name: the surface handle changes the log line and
  // nothing else.
  return host().channelIntOf(channel);
}
const double* channelFloat(SurfaceHandle surface, const char* channel) {
  RECORD(std::string("channelFloat(") + surfaceLabel(surface) + channel + ")");
  const auto found = host().channelFloats.find(channel);
  // The address of the map's value; std::map keeps node addresses until the entry is erased, so
  // the module may keep reading through it while the entry stays.
  return found == host().channelFloats.end() ? nullptr : &found->second;
}
ImageHandle channelImage(SurfaceHandle surface, const char* channel) {
  RECORD(std::string("channelImage(") + surfaceLabel(surface) + channel + ")");
  return host().imageOf(channel);
}

// ---- "LW Backdrop Info 2"
void backdropColor(double time, const Vec3* direction, Vec3* colour) {
  // The backdrop is one colour whatever the direction; the direction is read only to log it.
  RECORD("backdropColor(" + num(time) + "," + formatVec(*direction) + ")");
  *colour = host().backdrop;
}

// ---- ShaderAccess routines
int lightAtPoint(ItemHandle light, const Vec3* position, Vec3* direction, Vec3* colour) {
  RECORD("lightAtPoint(" + host().lightLabel(light) + "," + formatVec(*position) + ")");
  // Indirect and caustics return their given flag and write the colour only when given; the
  // direction is never written for them.
  if (light == kIndirectLight) {
    if (host().indirectGiven) *colour = host().indirect;
    return host().indirectGiven;
  }
  if (light == kCausticsLight) {
    if (host().causticsGiven) *colour = host().caustics;
    return host().causticsGiven;
  }
  const FakeLight& fake = lightOf(light);
  // A light that does not reach returns 0 with both outputs left as the caller had them.
  if (!fake.reaches) return 0;
  *direction = fake.hostDirection;
  *colour = fake.hostColour;
  return 1;
}
double traceColor(const Vec3* origin, const Vec3* direction, Vec3* colour) {
  RECORD("traceColor(" + formatVec(*origin) + "," + formatVec(*direction) + ")");
  // With no traceColor set the answer is -1 and colour is left untouched.
  return host().traceColor ? host().traceColor(*origin, *direction, *colour) : -1.0;
}
double castDistance(const Vec3* origin, const Vec3* direction) {
  RECORD("castDistance(" + formatVec(*origin) + "," + formatVec(*direction) + ")");
  // Likewise -1 when castDistance is unset, so nothing is ever hit.
  return host().castDistance ? host().castDistance(*origin, *direction) : -1.0;
}

// ---- "LWXPanel"
std::string panelLabel(PanelHandle panel) { return panel == FakeHost::kPanel ? "panel" : "?"; }
// The control array is kept by address, not copied; a test may set panelToMake to another handle
// and newPanel then answers that instead of kPanel.
PanelHandle newPanel(int kind, const PanelControl* controls) {
  RECORD("newPanel(" + std::to_string(kind) + ")");
  host().panelSeen.controls = controls;
  return host().panelToMake;
}
// The description and both callbacks are kept as given, so a test can call get and set itself.
void describeData(PanelHandle panel, const PanelDataDescription* data, PanelGet get, PanelSet set) {
  RECORD("describeData(" + panelLabel(panel) + ")");
  host().panelSeen.data = data;
  host().panelSeen.get = get;
  host().panelSeen.set = set;
}
void addHints(PanelHandle panel, std::uint32_t id, const PanelHint* hints) {
  RECORD("addHints(" + panelLabel(panel) + "," + std::to_string(id) + ")");
  host().panelSeen.hints = hints;
}
void setPanelData(PanelHandle panel, std::uint32_t id, void* data) {
  RECORD("setPanelData(" + panelLabel(panel) + "," + std::to_string(id) + ")");
  host().panelSeen.panelData = data;
}
void attachInstance(PanelHandle panel, void* instance) {
  RECORD("attachInstance(" + panelLabel(panel) + ")");
  host().panelSeen.attachedInstance = instance;
}

}  // namespace

// Each component goes through num, separated by spaces: (0, 1, 0) logs as "(0 1 0)".
std::string formatVec(const Vec3& v) { return "(" + num(v.x) + " " + num(v.y) + " " + num(v.z) + ")"; }

ServerActivate findServer(const ModuleDescriptor& module, const char* serverClass) {
  // Stops on a null list, on an entry with no class name, or at the first match, so an earlier
  // entry of the same class wins over later ones.
  for (const ServerEntry* entry = module.servers; entry != nullptr && entry->serverClass != nullptr; ++entry) {
    if (std::strcmp(entry->serverClass, serverClass) == 0) return entry->activate;
  }
  return nullptr;
}

void* ServiceTables::find(const std::string& serviceName) {
  // The addresses are of this object's members, so an answer stays valid as long as the object
  // does.
  const std::pair<const char*, void*> tables[] = {
      {"LW Item Info 3", &itemInfo},
      {"LW Light Info 3", &lightInfo},
      {"LW Object Info 4", &objectInfo},
      {"LW Image List 3", &imageList},
      {"Surface Functions 2", &surfaceFunctions},
      {"LW Backdrop Info 2", &backdropInfo},
      {"LWXPanel", &panelService},
  };
  // Exact, case-sensitive match: "LW Item Info 2" or "lw item info 3" answers null.
  for (const auto& [name, table] : tables) {
    if (serviceName == name) return table;
  }
  return nullptr;
}

FakeHost::FakeHost(Mode mode) : mode_(mode) {
  // Making itself current means the most recently constructed host answers all routines, and
  // destroying any host clears it.
  current = this;
  itemInfo.firstItemOfKind = firstItemOfKind;
  itemInfo.nextItemOf = nextItemOf;
  itemInfo.nameOfItem = nameOfItem;
  itemInfo.itemVector = itemVector;
  // Aggregate assignment fills LightInfoService's members in declaration order, so this list must
  // follow that order.
  lightInfo = {ambientColor, kindOfLight, emittedColor, shadowKind, spotCone, lightFlagBits, rangeOfLight, falloffKind};
  objectInfo.excludesLight = excludesLight;
  imageList.requestSpotFiltering = requestSpotFiltering;
  imageList.imageDimensions = imageDimensions;
  imageList.spotColor = spotColor;
  surfaceFunctions.channelInt = channelInt;
  surfaceFunctions.channelFloat = channelFloat;
  surfaceFunctions.channelImage = channelImage;
  backdropInfo.backdropColor = backdropColor;
  panelService.newPanel = newPanel;
  panelService.describeData = describeData;
  panelService.addHints = addHints;
  panelService.setPanelData = setPanelData;
  panelService.attachInstance = attachInstance;
}

FakeHost::~FakeHost() {
  // Activates the server once more with no lookup, into scratch tables so shading_ is not
  // overwritten while the host is going away.
  if (shadingActivation_ != nullptr) {
    ShadingServerTables scratch;
    scratch.handler = HandlerRecord{&scratch.instance, &scratch.item, &scratch.render, nullptr, nullptr};
    callModule(shadingActivation_, kServerVersion, nullptr, &scratch.handler);
    // newTime is called with time 0 only when that second activation supplied one.
    if (scratch.render.newTime != nullptr) callModule(scratch.render.newTime, nullptr, 0, 0.0);
  }
  // Cleared last, after the module calls above, which may still reach the routines.
  current = nullptr;
}

HostServices FakeHost::services(double renderTime) const {
  // Pointers into this host's members, usable only while the host lives; renderTime is passed
  // along, not stored.
  return HostServices{&itemInfo, &lightInfo, &objectInfo, &imageList, &surfaceFunctions, &backdropInfo, renderTime};
}

int FakeHost::activateShading(const ModuleDescriptor& module, GlobalLookup serviceLookup) {
  // Without a ShaderHandler entry, -1 is returned and the module is never called.
  shadingActivation_ = findServer(module, "ShaderHandler");
  if (shadingActivation_ == nullptr) return -1;
  // Cleared before each activation so no routine from an earlier activation survives one that
  // fills fewer.
  shading_ = ShadingServerTables{};
  // The handler points into shading_ itself; copying is deleted and no move is declared, so those
  // addresses stay fixed for the host's life.
  shading_.handler = HandlerRecord{&shading_.instance, &shading_.item, &shading_.render, nullptr, nullptr};
  return callModule(shadingActivation_, kServerVersion, serviceLookup, &shading_.handler);
}

void* FakeHost::lookup(const char* serviceName, int use) {
  // A null name is logged and looked up as "(null)", which matches no table and so answers null.
  const std::string name = serviceName != nullptr ? serviceName : "(null)";
  RECORD("lookup(" + name + "," + std::to_string(use) + ")");
  FakeHost& fake = host();
  // Checked before the tables so a test can withhold any service, even a known one.
  for (const std::string& missing : fake.missingServices) {
    if (name == missing) return nullptr;
  }
  return fake.find(name);
}

int FakeHost::channelIntOf(const std::string& channel) const {
  const auto found = channelInts.find(channel);
  return found == channelInts.end() ? 0 : found->second;
}

ImageHandle FakeHost::imageOf(const std::string& channel) const {
  const auto found = channelImages.find(channel);
  return found == channelImages.end() ? nullptr : imageHandle(found->second);
}

std::vector<std::string> FakeHost::callsNamed(const std::string& routine) const {
  std::vector<std::string> calls;
  for (const std::string& line : log) {
    // Matches the name followed by "(", so a routine whose name is a prefix of another's collects
    // only its own lines, in log order.
    if (line.compare(0, routine.size() + 1, routine + "(") == 0) calls.push_back(line);
  }
  return calls;
}

ShaderAccess FakeHost::makeAccess() const {
  ShaderAccess access{};
  // The eye at (0, 1, 1) looks at the sample from 45 degrees off its +y normal.
  access.position = Vec3{0.0, 0.0, 0.0};
  access.rayOrigin = Vec3{0.0, 1.0, 1.0};
  access.objectId = kObject;
  access.normal = Vec3{0.0, 1.0, 0.0};
  access.baseColor = Vec3{0.5, 0.25, 1.0};
  access.diffuse = 1.0;
  access.highlightRoughness = 0.5;
  access.refractiveIndex = 1.0;
  // The global scope qualifier is needed: inside a FakeHost member, traceColor and castDistance
  // name the std::function members, not these routines.
  access.lightAtPoint = ::lightAtPoint;
  access.traceColor = ::traceColor;
  access.castDistance = ::castDistance;
  return access;
}

ShaderInstance FakeHost::makeInstance() {
  ShaderInstance instance{};
  // Set field by field rather than by the module, so these values have to be kept in step with the
  // module's defaults by hand.
  instance.sample = 6;
  instance.l_size = 1.0;
  instance.use_prefix = 0;
  instance.surface = kSurface;
  return instance;
}

// Index 0 gives 0x10, so no light handle is null; lightIndex inverts it, and 0x20 gives 1.
ItemHandle FakeHost::lightHandle(std::size_t index) { return reinterpret_cast<ItemHandle>((index + 1) * 0x10); }
std::size_t FakeHost::lightIndex(ItemHandle handle) { return reinterpret_cast<std::uintptr_t>(handle) / 0x10 - 1; }
int FakeHost::imageIndex(ImageHandle image) {
  // Images start at 0x1000000 and are 0x100 apart: imageHandle(2) gives 0x1000200, and this maps
  // it back to 2.
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(image) - 0x1000000) / 0x100);
}
ImageHandle FakeHost::imageHandle(int index) {
  return reinterpret_cast<ImageHandle>(std::uintptr_t{0x1000000} + static_cast<std::uintptr_t>(index) * 0x100);
}

std::string FakeHost::lightLabel(ItemHandle handle) const {
  // The pseudo-lights are named before decoding, and an index outside lights logs as "?" rather
  // than throwing as lightOf does.
  if (handle == kIndirectLight) return "indirect";
  if (handle == kCausticsLight) return "caustics";
  const std::size_t index = lightIndex(handle);
  return index < lights.size() ? lights[index].name : "?";
}
