#include "tools/fingerprint/own_path_sections.h"

#include "shading/own_light_model.h"
#include "shading/own_path_light.h"
#include "testing/fake_host.h"
#include "tools/fingerprint/scene_inputs.h"

namespace {

// The one light the sections' host knows, drawn afresh before every call. Its host path answers
// (0, -1, 0) and grey.
FakeLight& hostLight(FakeHost& host) {
  if (host.lights.empty()) {
    host.lights.push_back(FakeLight{});
    host.lights[0].hostDirection = Vec3{0.0, -1.0, 0.0};
    host.lights[0].hostColour = Vec3{0.5, 0.5, 0.5};
  }
  return host.lights[0];
}

constexpr int kModelSamples = 300000;
constexpr int kSamplerCalls = 30000;

}  // namespace

void fingerprintOwnLight(BitHash& hash) {
  FakeHost host(FakeHost::Mode::kQuiet);
  FakeLight& light = hostLight(host);
  InputStream inputs(11);
  for (int i = 0; i < kModelSamples; ++i) {
    drawLight(inputs, light);
    const Vec3 position = uniformVec(inputs, -10.0, 10.0);
    const OwnIllumination result = illuminateOwn(host.services(), FakeHost::lightHandle(0), position);
    hash.add(result.distance);
    addVec(hash, result.direction);
    addVec(hash, result.colour);
  }
}

// The draws depend on every draw before them, so this section is only comparable between runs that
// made the same draws first: the program draws nowhere else.
void fingerprintOwnPathLight(BitHash& hash) {
  FakeHost host(FakeHost::Mode::kQuiet);
  FakeLight& light = hostLight(host);
  // Something hangs over the light's +y side: rays that climb steeply hit it at a distance set by
  // the slope, nearer or farther than the light. Every shadow ray's direction goes into the hash.
  host.castDistance = [&hash](const Vec3&, const Vec3& direction) {
    hash.add(direction.x);
    hash.add(direction.y);
    hash.add(direction.z);
    return direction.y > 0.25 ? 2.0 / direction.y : -1.0;
  };
  const ShaderAccess access = host.makeAccess();
  ShaderInstance instance = FakeHost::makeInstance();
  InputStream inputs(12);
  for (int i = 0; i < kSamplerCalls; ++i) {
    drawLight(inputs, light);
    if (light.kind == kLightDistant) light.kind = kLightPoint;
    instance.sample = 1 + static_cast<int>(inputs.nextBits() % 6);
    instance.l_size = inputs.uniform(-1.0, 4.0);
    const Vec3 position = uniformVec(inputs, -10.0, 10.0);
    const LightArrival arrival = ownPathLight(host.services(), FakeHost::lightHandle(0), access, instance, position);
    addVec(hash, arrival.direction);
    addVec(hash, arrival.colour);
  }
}
