// The module through its tables, as a host with hostile stored data would drive it. One input:
//
//   byte 0        L, the length of the stored settings the load reads (the module reads 33 bytes;
//                 a shorter stream leaves the rest of the settings as they were)
//   bytes 1..L    the stream
//   then up to four panel edits, each a selector byte and its value:
//     selector % 8: 0 sample (4 bytes), 1 l_size (8 bytes), 2 use_prefix (4 bytes),
//                   3 prefix (a length byte, then that many bytes; the host ends the text with a NUL),
//                   4 control 0x8000, 5 control 0x8005, 6 control 0, 7 a control id of 4 bytes;
//                   unknown controls get 8 value bytes. Bytes missing at the end read as 0.
//
// The module's shading server is activated, an instance created and loaded, the panel server
// activated and the edits set through the panel's callback, as the host does. The saved block and
// the panel's fields must then be what the rules of the settings block and the panel make of the input
// (the settings model). After render-init and new-time, each of the fixed samples below is shaded
// against the checking host, which fails on any non-finite argument, any call out of order and any
// write outside the two result fields.
//
// Work per input is bounded: a sample is shaded only when the shadow rays it costs, sample² for every
// light that takes the own path with ray-traced shadows, come to at most kMostRaysPerSample. With the
// prefix filter keeping those lights on the host's path, any sample count at all is shaded.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/module/checking_host.h"
#include "module/plugin_shell.h"

namespace {

constexpr double kMostRaysPerSample = 256;
constexpr double kRenderTime = 0.25;

// The input, read from the front; reads beyond its end give zeros.
class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> taken(count, 0);
    for (std::uint8_t& b : taken) b = byte();
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The scene every sample is shaded in: lights of every kind and path, a named and an unnamed one, an
// excluded one, one at a sample's own position.
void buildScene(FakeHost& scene) {
  auto light = [&](const char* name, int kind, int shadow, Vec3 position) -> FakeLight& {
    FakeLight l;
    l.name = name;
    l.kind = kind;
    l.shadow = shadow;
    l.position = position;
    scene.lights.push_back(l);
    return scene.lights.back();
  };
  FakeLight& key = light("Key", kLightPoint, kShadowRayTraced, {0, 4, 0});
  key.falloff = 3;
  key.range = 4;
  FakeLight& spot = light("Key Spot", kLightSpot, kShadowRayTraced, {3, 3, 0});
  spot.forward = {-0.7071067811865476, -0.7071067811865476, 0};
  spot.cone = 0.6;
  spot.edge = 0.2;
  spot.falloff = 1;
  spot.range = 10;
  spot.colour = {0.5, 1, 2};
  light("Soft Bulb", kLightPoint, 0, {-2, 2, 2}).hostColour = {0.3, 0.2, 0.1};
  light(" Fill", kLightDistant, kShadowRayTraced, {0, 10, 0}).forward = {0, -1, 0};
  light("Area", kLightArea, kShadowRayTraced, {0, 5, 5}).reaches = false;
  FakeLight& odd = light("KeyOdd", 7, kShadowRayTraced, {0, 0.5, 2});
  odd.falloff = 2;
  odd.range = 2;
  light("Key Hidden", kLightPoint, kShadowRayTraced, {0, 1, 0}).excluded = true;
  light("", kLightPoint, kShadowRayTraced, {1, 3, -1}).nullName = true;

  scene.indirectGiven = true;
  scene.causticsGiven = true;
  scene.images.push_back(FakeImage{});
  scene.channelImages = {{"ReflectionImage", 0}};
  scene.channelFloats = {{"ReflectionSeamAngle", 0.5}};
  // Some shadow rays are blocked, some not, by direction alone.
  scene.castDistance = [](const Vec3&, const Vec3& direction) { return direction.x + direction.z > 0.0 ? 0.5 : -1.0; };
  scene.traceColor = [](const Vec3&, const Vec3& direction, Vec3& colour) {
    colour = Vec3{0.2, 0.3, 0.4};
    return direction.y > 0.0 ? -1.0 : 3.0;
  };
}

// The samples, each shaded in that scene, with whether it refracts worked out by hand from its geometry.
struct FixedSample {
  const char* what;
  Vec3 position;
  Vec3 rayOrigin;
  Vec3 normal;
  double highlightRoughness;
  double mirror;
  double transparency;
  double refractiveIndex;
  int reflectionCode;  // the options channels' answers
  int refractionCode;
  bool refracts;  // transparency > 0 and no total internal reflection
};
// clang-format off
const FixedSample kSamples[] = {
    {"a dull floor under the key light", {0, 0, 0}, {0, 1, 1}, {0, 1, 0}, 0.3, 0.0, 0.0, 1.0, 0, 0, false},
    {"glass seen head-on: traced then imaged reflection, traced refraction",
     {0, 1, 0}, {0, 1, 5}, {0, 0, 1}, 0.3, 0.4, 0.6, 1.5, 3, 1, true},
    {"45 degrees from inside a denser medium (eta 2): total internal reflection, imaged reflection",
     {1, 0, 0}, {2, 1, 0}, {0, 1, 0}, 0.3, 0.7, 0.5, 0.5, 2, 1, false},
    {"far away, a zero normal and a zero roughness; the backdrop mirrored",
     {1e6, 0, -1e6}, {1e6, 10, -1e6}, {0, 0, 0}, 0.0, 1.0, 0.0, 1.0, 0, 0, false},
    {"at the odd light's own position, a normal not of unit length; unknown reflection code, missing image",
     {0, 0.5, 2}, {0, 0.5, 3}, {1, 1, 1}, 0.3, 0.2, 0.3, 1.0, 5, 2, true},
};
// clang-format on

SampleRecord recordOf(const FixedSample& sample) {
  SampleRecord record;
  record.position = sample.position;
  record.rayOrigin = sample.rayOrigin;
  record.normal = sample.normal;
  record.baseColor = Vec3{0.8, 0.6, 0.4};
  record.diffuse = 1.0;
  record.specular = 0.5;
  record.highlightRoughness = sample.highlightRoughness;
  record.mirror = sample.mirror;
  record.transparency = sample.transparency;
  record.refractiveIndex = sample.refractiveIndex;
  record.highlightTint = 0.3;
  record.filterTint = 0.7;
  return record;
}

struct Module {
  CheckingHost host;
  Module() {
    buildScene(host.scene);
    require(_mod_descrip.startup() == kStartupAnswer, "the start-up routine did not answer 4");
  }
};

// One panel edit: the control and its value, as the host hands them to the set callback.
struct PanelEdit {
  std::uint32_t id;
  std::vector<std::uint8_t> value;
};

PanelEdit readEdit(InputBytes& input) {
  constexpr std::uint32_t kUnknownIds[] = {0x8000, 0x8005, 0};
  const int selector = input.byte() % 8;
  switch (selector) {
    case 0:
      return {SettingsModel::kSampleControl, input.bytes(4)};
    case 1:
      return {SettingsModel::kEdgeLengthControl, input.bytes(8)};
    case 2:
      return {SettingsModel::kUsePrefixControl, input.bytes(4)};
    case 3: {
      std::vector<std::uint8_t> text = input.bytes(input.byte());
      text.push_back(0);
      return {SettingsModel::kPrefixControl, text};
    }
    case 7: {
      std::uint32_t id = 0;
      const std::vector<std::uint8_t> bytes = input.bytes(4);
      std::memcpy(&id, bytes.data(), sizeof id);
      // A known id here would take a value of another size than 8; those have their own selectors.
      if (id >= SettingsModel::kSampleControl && id <= SettingsModel::kPrefixControl) id = 0x8000;
      return {id, input.bytes(8)};
    }
    default:
      return {kUnknownIds[selector - 4], input.bytes(8)};
  }
}

// The panel's fields, reached through its get callback, must hold what the settings model says.
void checkPanelFields(const FakeHost::PanelSeen& panel, const SettingsModel& settings) {
  auto* instance = static_cast<ShaderInstance*>(panel.panelData);
  const void* sample = panel.get(instance, SettingsModel::kSampleControl);
  const void* edgeLength = panel.get(instance, SettingsModel::kEdgeLengthControl);
  const void* usePrefix = panel.get(instance, SettingsModel::kUsePrefixControl);
  const void* prefix = panel.get(instance, SettingsModel::kPrefixControl);
  require(sample && edgeLength && usePrefix && prefix, "the panel's get callback gave no field for a control");
  const SettingsModel::Block& block = settings.block();
  require(std::memcmp(sample, &block[SettingsModel::kSampleAt], 4) == 0,
          "the sample field differs from the saved block");
  require(std::memcmp(edgeLength, &block[SettingsModel::kEdgeLengthAt], 8) == 0,
          "the l_size field differs from the saved block");
  require(std::memcmp(usePrefix, &block[SettingsModel::kUsePrefixAt], 4) == 0,
          "the use_prefix field differs from the saved block");
  require(std::memcmp(prefix, &block[SettingsModel::kPrefixAt], SettingsModel::kPrefixBytes) == 0,
          "the prefix field differs from the saved block");
  for (std::uint32_t unknown : {0x8000u, 0x8005u, 0u}) {
    require(panel.get(instance, unknown) == nullptr, "the get callback gave a field for an unknown control");
  }
}

bool savedAsModelled(const std::vector<std::uint8_t>& saved, const SettingsModel& settings) {
  return saved.size() == SettingsModel::kBlockBytes &&
         std::memcmp(saved.data(), settings.block().data(), saved.size()) == 0;
}

// sample² for every light that casts them; a double, since sample² × lights need not fit a word.
double shadowRaysPerSample(const CheckingHost& host) {
  int lights = 0;
  for (std::size_t i = 0; i < host.scene.lights.size(); ++i) lights += host.order.castsOwnShadowRays(i);
  const double sample = host.settings.sample();
  return lights == 0 ? 0.0 : sample * sample * lights;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Module module;
  CheckingHost& host = module.host;
  InputBytes input(data, size);

  // Activation of the shading server.
  host.order.beginActivation();
  require(host.scene.activateShading(_mod_descrip, CheckingHost::lookup) == 0, "the shading server refused version 4");
  host.order.endPhase();
  const ShadingServerTables& tables = host.scene.shadingServer();
  const InstanceRoutines& routines = tables.instance;

  // A new instance, loaded from the stored settings.
  host.settings = SettingsModel{};
  ShaderInstance* instance = routines.create(nullptr, FakeHost::kSurface);
  require(instance != nullptr, "the module made no instance");
  const std::vector<std::uint8_t> stored = input.bytes(input.byte());
  host.load(routines, instance, stored);
  host.settings.load(stored);

  // The panel and a few edits through it.
  InterfaceRecord record{instance, nullptr, &record, &record};
  host.scene.panelSeen = FakeHost::PanelSeen{};
  host.order.beginPanelActivation();
  require(findServer(_mod_descrip, "ShaderInterface")(kServerVersion, CheckingHost::lookup, &record) == 0,
          "the panel server refused version 4");
  host.order.endPhase();
  const FakeHost::PanelSeen& panel = host.scene.panelSeen;
  require(record.panel == FakeHost::kPanel && record.hostRoutine2 == nullptr && record.hostRoutine3 == nullptr,
          "the panel server's record was not filled as it must be");
  require(panel.panelData == instance && panel.attachedInstance == instance, "the panel edits another instance");
  for (int edit = 0; edit < 4 && !input.done(); ++edit) {
    const PanelEdit e = readEdit(input);
    const int expected = host.settings.panelSet(e.id, e.value.data());
    require(panel.set(instance, e.id, e.value.data()) == expected,
            "the set callback answered otherwise than it must for control", e.id);
  }
  const std::vector<std::uint8_t> saved = host.save(routines, instance);
  require(savedAsModelled(saved, host.settings), "the saved block is not what the load and the edits make");
  checkPanelFields(panel, host.settings);

  // Render-init (with a reflection option that samples an image, a refraction option whose image is
  // missing), new-time, then each fixed sample the work bound allows.
  host.scene.channelInts = {{"ReflectionOptions", 3}, {"RefractionOptions", 2}};
  host.order.beginRenderInit();
  require(tables.render.init(instance) == 0, "render-init did not answer 0");
  host.order.endPhase();
  host.renderTime = kRenderTime;
  require(tables.render.newTime(instance, 3, kRenderTime) == 0, "new-time did not answer 0");
  host.order.endPhase();
  if (shadowRaysPerSample(host) <= kMostRaysPerSample) {
    for (const FixedSample& sample : kSamples) {
      host.scene.channelInts = {{"ReflectionOptions", sample.reflectionCode},
                                {"RefractionOptions", sample.refractionCode}};
      host.evaluate(tables.handler.evaluate, instance, recordOf(sample),
                    SampleFacts{sample.mirror > 0.0, sample.refracts});
    }
    require(savedAsModelled(host.save(routines, instance), host.settings), "shading changed the settings");
  }
  routines.destroy(instance);
  return 0;
}
