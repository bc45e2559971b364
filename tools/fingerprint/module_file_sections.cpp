/*
 * Hashes whole evaluations of a module file through a quiet FakeHost. Each section installs host
 * callbacks that put every cast or traced ray, and every image lookup, into the hash and answer it
 * from fixed geometry. It then draws lights, settings and samples from a seeded InputStream and
 * hashes what each evaluation writes back. ModuleSession keeps the calling order: activation, then
 * instance creation, then per-sample settings loads (with startRender once per scene in the
 * shading section) and evaluations, and destruction last. The hash depends on the order of both
 * draws and calls, so changing either changes the printed line.
 */
#include "tools/fingerprint/module_file_sections.h"

#include <cstdio>
#include <cstdlib>

#include "testing/fake_host.h"
#include "testing/module_call.h"
#include "testing/transfer_stream.h"
#include "tools/fingerprint/scene_inputs.h"

namespace {

// These counts fix how many inputs feed each hash; builds are comparable only when they run the
// same counts.
constexpr int kOwnPathSamples = 80000;
constexpr int kScenes = 8000;
constexpr int kSamplesPerScene = 8;

// The module's shading server activated with the fake host's services, and one instance.
class ModuleSession {
 public:
  // A refused activation ends the process with status 1, the same status main returns on other
  // failures.
  ModuleSession(FakeHost& host, const ModuleDescriptor& module) : host_(host) {
    if (host.activateShading(module) != 0) {
      std::fprintf(stderr, "the module refused the shading server's activation\n");
      std::exit(1);
    }
    // The instance pointer is kept for every later call and destroyed by the destructor, which
    // calls through the host's tables, so the host must outlive the session.
    instance_ = callModule(tables().instance.create, nullptr, FakeHost::kSurface);
  }
  ~ModuleSession() { callModule(tables().instance.destroy, instance_); }

  void loadSettings(const std::vector<unsigned char>& block) {
    // The stream lives only for this call. The load state points at it, and a block shorter than
    // the module reads makes the load routine report -1.
    TransferStream stored;
    stored.bytes = block;
    const TransferState loading = stored.state(TransferStream::load);
    callModule(tables().instance.load, instance_, &loading);
  }
  void startRender() { callModule(tables().render.init, instance_); }
  void shade(BitHash& hash, ShaderAccess& access) {
    callModule(tables().handler.evaluate, instance_, &access);
    // The replace fraction goes in before the colour; swapping the two changes the hash.
    hash.add(access.replaceFraction);
    addVec(hash, access.replaceColor);
  }

 private:
  const ShadingServerTables& tables() const { return host_.shadingServer(); }
  FakeHost& host_;
  ShaderInstance* instance_ = nullptr;
};

void addRay(BitHash& hash, const Vec3& origin, const Vec3& direction) {
  addVec(hash, origin);
  addVec(hash, direction);
}

// A sample somewhere in the scene, seen from somewhere, with a random surface.
ShaderAccess drawSample(InputStream& inputs, const FakeHost& host) {
  // Fields not drawn here keep makeAccess's values. The draws are made in this order, so
  // reordering them shifts every later input.
  ShaderAccess access = host.makeAccess();
  access.position = uniformVec(inputs, -5.0, 5.0);
  access.normal = uniformVec(inputs, -1.0, 1.0);
  access.rayOrigin = uniformVec(inputs, -10.0, 10.0);
  access.baseColor = uniformVec(inputs, 0.0, 1.0);
  access.diffuse = inputs.uniform(0.0, 1.0);
  access.specular = inputs.uniform(0.0, 1.0);
  access.highlightRoughness = inputs.uniform(0.0, 1.0);
  return access;
}

}  // namespace

void fingerprintModuleOwnPath(BitHash& hash, const ModuleDescriptor& module) {
  FakeHost host(FakeHost::Mode::kQuiet);
  host.lights.push_back(FakeLight{});
  FakeLight& light = host.lights[0];
  light.hostDirection = Vec3{0.0, -1.0, 0.0};  // kind 3 and unshadowed lights go through the host
  light.hostColour = Vec3{0.5, 0.5, 0.5};
  host.ambient = Vec3{};
  // Something hangs over the light's +y side: rays that climb steeply hit it at a distance set by the
  // slope, nearer or farther than the light.
  host.castDistance = [&hash](const Vec3& origin, const Vec3& direction) {
    addRay(hash, origin, direction);
    // For example, y = 0.5 hits at 2 / 0.5 = 4. Rays with y ≤ 0.25 get −1 and meet nothing.
    return direction.y > 0.25 ? 2.0 / direction.y : -1.0;
  };
  ModuleSession session(host, module);
  InputStream inputs(21);
  for (int i = 0; i < kOwnPathSamples; ++i) {
    drawLight(inputs, light);
    // This keeps the section to the point, spot and kind-3 lights its header names.
    if (light.kind == kLightDistant) light.kind = kLightPoint;
    // nextBits() % 6 == 5 gives a grid of 6. The edge length of −1 to 4 includes negative values.
    const auto sample = static_cast<std::int32_t>(1 + inputs.nextBits() % 6);
    session.loadSettings(settingsBlock(sample, inputs.uniform(-1.0, 4.0)));
    ShaderAccess access = drawSample(inputs, host);
    session.shade(hash, access);
  }
}

void fingerprintModuleShading(BitHash& hash, const ModuleDescriptor& module) {
  FakeHost host(FakeHost::Mode::kQuiet);
  host.castDistance = [&hash](const Vec3& origin, const Vec3& direction) {
    addRay(hash, origin, direction);
    // For example, straight up (y = 1) hits at 1.5.
    return direction.y > 0.5 ? 1.5 / direction.y : -1.0;
  };
  host.traceColor = [&hash](const Vec3& origin, const Vec3& direction, Vec3& colour) {
    addRay(hash, origin, direction);
    colour = Vec3{direction.x * direction.x, 0.5 + 0.5 * direction.y, direction.z * direction.z};
    // Straight up, (0, 1, 0), gives colour (0, 1, 0) at distance 2. Rays with y ≤ −0.3 are misses.
    return direction.y > -0.3 ? 2.0 + direction.x : -1.0;
  };
  for (int index = 0; index < 2; ++index) {
    FakeImage image;
    // Image 0 is 64 × 32 and image 1 is 128 × 64.
    image.width = 64 << index;
    image.height = 32 << index;
    image.colourAt = [&hash, index](double u, double v, double spotSize) {
      hash.add(u);
      hash.add(v);
      hash.add(spotSize);
      // Blue tells the images apart: 0.25 for image 0 and 0.5 for image 1.
      return Vec3{u, v, 0.25 * (index + 1)};
    };
    host.images.push_back(image);
  }
  const char* const names[] = {"Key", "Fill", "Rim", "KeyLow"};
  const char* const prefixes[] = {"Key", "", "Ri", "Fill", "K"};
  const int sourceCodes[] = {0, 1, 2, 3, 7};
  ModuleSession session(host, module);
  InputStream inputs(22);
  for (int scene = 0; scene < kScenes; ++scene) {
    // assign resets every light, so nothing carries over from the previous scene.
    host.lights.assign(1 + inputs.nextBits() % 4, FakeLight{});
    for (FakeLight& light : host.lights) {
      drawLight(inputs, light);
      // The kind drawn here, 0 to 4, replaces the one drawLight set.
      light.kind = static_cast<int>(inputs.nextBits() % 5);
      light.name = names[inputs.nextBits() % 4];
      light.flags = static_cast<unsigned>(inputs.nextBits() % 8);
      light.excluded = inputs.nextBits() % 8 == 0;
      light.reaches = inputs.nextBits() % 6 != 0;
      light.hostDirection = uniformVec(inputs, -1.0, 1.0);
      light.hostColour = uniformVec(inputs, 0.0, 1.5);
    }
    host.ambient = uniformVec(inputs, 0.0, 0.3);
    host.indirectGiven = inputs.nextBits() % 2 == 0;
    host.indirectExcluded = inputs.nextBits() % 4 == 0;
    host.indirect = uniformVec(inputs, 0.0, 0.5);
    host.causticsGiven = inputs.nextBits() % 2 == 0;
    host.causticsExcluded = inputs.nextBits() % 4 == 0;
    host.caustics = uniformVec(inputs, 0.0, 0.2);
    host.backdrop = uniformVec(inputs, 0.0, 1.0);
    host.channelInts["ReflectionOptions"] = sourceCodes[inputs.nextBits() % 5];
    host.channelInts["RefractionOptions"] = sourceCodes[inputs.nextBits() % 5];
    // The maps are cleared so a channel not drawn this scene is absent rather than left over from
    // an earlier scene.
    host.channelImages.clear();
    // The value indexes host.images, which holds two images.
    if (inputs.nextBits() % 4 != 0) host.channelImages["ReflectionImage"] = static_cast<int>(inputs.nextBits() % 2);
    if (inputs.nextBits() % 4 != 0) host.channelImages["RefractionImage"] = static_cast<int>(inputs.nextBits() % 2);
    host.channelFloats.clear();
    if (inputs.nextBits() % 2 == 0) host.channelFloats["ReflectionSeamAngle"] = inputs.uniform(-4.0, 4.0);
    if (inputs.nextBits() % 2 == 0) host.channelFloats["RefractionSeamAngle"] = inputs.uniform(-4.0, 4.0);

    const auto sample = static_cast<std::int32_t>(inputs.nextBits() % 5);  // 0: every light to the host
    const double lSize = inputs.uniform(0.0, 3.0);
    const auto usePrefix = static_cast<std::int32_t>(inputs.nextBits() % 2);
    session.loadSettings(settingsBlock(sample, lSize, usePrefix, prefixes[inputs.nextBits() % 5]));
    // Called once per scene, after the settings load and before that scene's eight samples.
    session.startRender();
    for (int i = 0; i < kSamplesPerScene; ++i) {
      ShaderAccess access = drawSample(inputs, host);
      access.luminosity = inputs.uniform(0.0, 0.5);
      // One sample in three gets exactly 0, so the zero case is always exercised.
      access.mirror = inputs.nextBits() % 3 == 0 ? 0.0 : inputs.uniform(0.0, 1.0);
      access.transparency = inputs.nextBits() % 3 == 0 ? 0.0 : inputs.uniform(0.0, 1.0);
      access.refractiveIndex = inputs.uniform(0.3, 2.5);
      access.highlightTint = inputs.uniform(0.0, 1.0);
      access.filterTint = inputs.uniform(0.0, 1.0);
      session.shade(hash, access);
    }
  }
}
