// The cost of the own path: one evaluation with one own-path light against a host whose shadow rays
// cost nothing. "per_shadow_ray" is the whole evaluation's time divided by its sample × sample rays.
#include <benchmark/benchmark.h>

#include "shading/evaluate_sample.h"
#include "testing/fake_host.h"
#include "testing/light_above_sample.h"

namespace {

// Nearly free, but not foldable: rays that climb are blocked halfway to the light.
double blockClimbingRays(const Vec3*, const Vec3* direction) { return direction->y > 0.0 ? 5.0 : -1.0; }

void evaluateWithOneOwnPathLight(benchmark::State& state) {
  FakeHost host(FakeHost::Mode::kQuiet);
  addLightAboveTheSample(host);
  const HostServices services = host.services();
  ShaderAccess access = sampleBelowTheLight(host);
  access.castDistance = blockClimbingRays;
  ShaderInstance instance = FakeHost::makeInstance();
  const int sample = static_cast<int>(state.range(0));
  instance.sample = sample;
  for (auto _ : state) {
    evaluateSample(services, instance, access);
    benchmark::DoNotOptimize(access.replaceColor);
  }
  const double raysPerEvaluation = static_cast<double>(sample) * sample;
  state.counters["per_shadow_ray"] = benchmark::Counter(static_cast<double>(state.iterations()) * raysPerEvaluation,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(evaluateWithOneOwnPathLight)->Arg(1)->Arg(6)->Arg(16);

}  // namespace
