// Drives the module file's evaluation for counting its instructions with callgrind: the module is
// loaded with dlopen, as the host loads it, so that callgrind tells its instructions apart from the
// fake host's by the object they run in.
//
//   own_path_instructions MODULE_FILE SAMPLE EVALUATIONS [point|spot]
//
// Each evaluation shades one sample lit by one own-path light with ray-traced shadows, straight
// above it, through a host whose shadow rays cost next to nothing (rays that climb are blocked).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/fake_host.h"
#include "testing/light_above_sample.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: own_path_instructions MODULE_FILE SAMPLE EVALUATIONS [point|spot]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage();
  const int sample = std::atoi(argv[2]);
  const long evaluations = std::atol(argv[3]);
  const bool spot = argc == 5 && std::strcmp(argv[4], "spot") == 0;
  if (sample < 1 || evaluations < 0 || (argc == 5 && !spot && std::strcmp(argv[4], "point") != 0)) return usage();

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "own_path_instructions: %s\n", dlerror());
    return 1;
  }
  const auto* descriptor = static_cast<const ModuleDescriptor*>(dlsym(library, "_mod_descrip"));
  FakeHost host(FakeHost::Mode::kQuiet);
  if (descriptor == nullptr || host.activateShading(*descriptor) != 0) {
    std::fprintf(stderr, "own_path_instructions: %s is not a module file that can shade\n", argv[1]);
    return 1;
  }

  FakeLight& light = addLightAboveTheSample(host);
  light.forward = {0.0, 0.0, -1.0};
  if (spot) light.kind = kLightSpot;
  host.castDistance = [](const Vec3&, const Vec3& direction) { return direction.y > 0.0 ? 5.0 : -1.0; };
  ShaderAccess access = sampleBelowTheLight(host);
  ShaderInstance instance = FakeHost::makeInstance();
  instance.sample = sample;

  const EvaluateRoutine evaluate = host.shadingServer().handler.evaluate;
  double sum = 0.0;
  for (long i = 0; i < evaluations; ++i) {
    evaluate(&instance, &access);
    sum += access.replaceColor.x;
  }
  std::printf("%ld evaluations at sample %d, mean red %.6f\n", evaluations, sample,
              evaluations > 0 ? sum / static_cast<double>(evaluations) : 0.0);
  return 0;
}
