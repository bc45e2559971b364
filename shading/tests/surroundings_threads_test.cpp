// Many threads shading mirror and transparent samples at once: each must get exactly the colour it
// gets alone. The services here keep no state (every answer is a function of the arguments), so
// any difference, or any report from ThreadSanitizer, is the module's.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shading/evaluate_sample.h"
#include "testing/fake_host.h"
#include "testing/vec_matchers.h"

namespace {

class SurroundingsOnManyThreads : public ::testing::Test {
 protected:
  SurroundingsOnManyThreads() {
    host.ambient = {0.125, 0.125, 0.125};
    // Reflections trace with the image behind them; refraction sees the image alone.
    host.channelInts = {{"ReflectionOptions", 3}, {"RefractionOptions", 2}};
    host.channelImages = {{"ReflectionImage", 0}, {"RefractionImage", 0}};
    host.channelFloats = {{"ReflectionSeamAngle", 0.5}, {"RefractionSeamAngle", 0.5}};
    // The colour tells where the image was sampled.
    FakeImage image;
    image.width = 640;
    image.height = 480;
    image.colourAt = [](double u, double v, double spotSize) { return Vec3{u, v, spotSize}; };
    host.images.push_back(image);
    // Rays heading towards +x hit something coloured by their direction; the others hit nothing.
    host.traceColor = [](const Vec3&, const Vec3& direction, Vec3& colour) {
      colour = {direction.z, direction.x, direction.y};
      return direction.x > 0.0 ? 1.0 : -1.0;
    };
  }

  // Sample `index`: seen from a different place and with a different normal each time.
  ShaderAccess sample(int index) const {
    ShaderAccess access = host.makeAccess();
    access.rayOrigin = {index % 7 - 3.0, 1.0 + index % 5, index % 11 - 5.0};
    access.normal = {index % 3 - 1.0, 2.0, index % 4 - 1.5};
    access.baseColor = {0.5, 0.75, 1.0};
    access.diffuse = 0.5;
    access.mirror = 0.5;
    access.transparency = 0.25;
    access.refractiveIndex = 1.25;
    access.highlightRoughness = 0.5;
    access.filterTint = 0.5;
    access.highlightTint = 0.25;
    return access;
  }

  Vec3 shade(int index) const {
    ShaderAccess access = sample(index);
    evaluateSample(host.services(), instance, access);
    return access.replaceColor;
  }

  FakeHost host{FakeHost::Mode::kQuiet};
  ShaderInstance instance = FakeHost::makeInstance();
};

TEST_F(SurroundingsOnManyThreads, EveryThreadGetsTheColoursOfAShadingAlone) {
  constexpr int kSamples = 2000;
  constexpr int kThreads = 4;

  std::vector<Vec3> alone(kSamples);
  for (int i = 0; i < kSamples; ++i) alone[i] = shade(i);

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different sample, so different work overlaps.
      for (int n = 0; n < kSamples; ++n) {
        const int i = (n + t * kSamples / kThreads) % kSamples;
        if (!vecExact(shade(i), alone[i])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
