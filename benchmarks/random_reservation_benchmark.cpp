// Many threads reserving blocks of the shared random sequence at once, as many shading threads do;
// each reservation is one own-path light's 3 + 2·6² draws. "reservations" is the rate over all
// threads. Beside the module's reservation, the scheme of one shared atomic
// addition per block, for comparison: what every reservation cost when each light added its block to
// the shared count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "shading/shadow_random.h"
#include "shading/shadow_random_test_hooks.h"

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

// How many shared additions one thread makes for its draws: the shared count of handed-out draws
// advances by one chunk per addition (a block of 75 never needs two). A fixed number of
// reservations keeps the count, which wraps at 2^32, from wrapping in between.
void sharedAdditionsPerThousandDraws(benchmark::State& state) {
  const std::uint32_t handedOutAtStart = randomDrawsHandedOut();
  for (auto _ : state) {
    RandomBlock block = reserveRandomDraws(kDrawsPerLight);
    benchmark::DoNotOptimize(block.next());
  }
  const double additions = (randomDrawsHandedOut() - handedOutAtStart) / kRandomChunkDraws;
  state.counters["additions_per_1000_draws"] =
      1000.0 * additions / (static_cast<double>(state.iterations()) * kDrawsPerLight);
}
BENCHMARK(sharedAdditionsPerThousandDraws)->Iterations(1 << 24);

std::atomic<std::uint32_t> gSharedCount{0};

void oneSharedAdditionPerBlock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gSharedCount.fetch_add(kDrawsPerLight, std::memory_order_relaxed));
  countReservations(state);
}
BENCHMARK(oneSharedAdditionPerBlock)->ThreadRange(1, 32)->UseRealTime();

}  // namespace
