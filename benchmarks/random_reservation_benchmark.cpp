// Many threads reserving blocks of the shared random sequence at once, as many shading threads do;
// each reservation is one own-path light's 3 + 2·6² draws. "reservations" is the rate over all
// threads. Beside the module's reservation, the scheme of one shared atomic addition per block, for
// comparison: what every reservation cost when each light added its block to the shared count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "shading/shadow_random.h"

namespace {

constexpr std::uint32_t kDrawsPerLight = 3 + 2 * 6 * 6;

void countReservations(benchmark::State& state) {
  state.counters["reservations"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void reserveBlocks(benchmark::State& state) {
  for (auto _ : state) {
    RandomBlock block = reserveRandomDraws(kDrawsPerLight);
    benchmark::DoNotOptimize(block.next());
  }
  countReservations(state);
}
BENCHMARK(reserveBlocks)->ThreadRange(1, 32)->UseRealTime();

std::atomic<std::uint32_t> gSharedCount{0};

void oneSharedAdditionPerBlock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gSharedCount.fetch_add(kDrawsPerLight, std::memory_order_relaxed));
  countReservations(state);
}
BENCHMARK(oneSharedAdditionPerBlock)->ThreadRange(1, 32)->UseRealTime();

}  // namespace
