// Shading from several threads at once: every evaluation must draw one whole block of the single
// random sequence, no draw taken twice, and light its sample from exactly the rays of that block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "shading/evaluate_sample.h"
#include "shading/shadow_random.h"
#include "shading/shadow_random_test_hooks.h"
#include "testing/fake_host.h"
#include "testing/shadow_reference.h"

namespace {

using RayList = std::vector<std::array<double, 3>>;

thread_local RayList tCastDirections;  // the shadow rays of this thread's current evaluation

// Blocks every ray that climbs (+y), at half the way to the light; records each ray.
double recordAndBlockClimbingRays(const Vec3&, const Vec3& direction) {
  tCastDirections.push_back({direction.x, direction.y, direction.z});
  return direction.y > 0.0 ? 5.0 : -1.0;
}

struct Evaluation {
  RayList rays;
  Vec3 colour;
  std::vector<std::uint32_t> draws;  // the indices in the sequence of the draws it took, in order
};

// The draws a block of `count` took, from where the thread stood in its chunk before and after it:
// the rest of the chunk it stood in, then, if that was too short, the start of the chunk it took next.
std::vector<std::uint32_t> drawsTaken(RandomChunkPosition before, RandomChunkPosition after, std::uint32_t count) {
  std::vector<std::uint32_t> indices;
  const std::uint32_t rest = before.end - before.next;
  const std::uint32_t fromFirst = count <= rest ? count : rest;
  for (std::uint32_t i = 0; i < fromFirst; ++i) indices.push_back(before.next + i);
  for (std::uint32_t i = after.next - (count - fromFirst); i != after.next; ++i) indices.push_back(i);
  return indices;
}

// The rays single-threaded shading casts from draws `indices` of `sequence`, for a sample at the
// origin under a light straight above it, l_size 2.
RayList expectedRays(const std::vector<int>& sequence, const std::vector<std::uint32_t>& indices, int cellsPerEdge,
                     const Vec3& lightPosition) {
  std::vector<int> draws;
  for (std::uint32_t index : indices) draws.push_back(sequence[index]);
  RayList rays;
  for (const ReferenceRay& ray :
       referenceRays(draws, 0, cellsPerEdge, 2.0, Vec3{0, 0, 0}, lightPosition, Vec3{0, 0, -1})) {
    rays.push_back({ray.direction.x, ray.direction.y, ray.direction.z});
  }
  return rays;
}

TEST(OwnPathThreads, ConcurrentEvaluationsDrawDisjointBlocksOfTheOneSequence) {
  constexpr int kThreads = 4;
  constexpr int kEvaluationsPerThread = 150;
  constexpr int kCellsPerEdge = 9;  // 165 draws: blocks often cross into a new chunk
  constexpr std::uint32_t kDrawsPerEvaluation = 3 + 2 * kCellsPerEdge * kCellsPerEdge;

  // A white point light straight above a white, purely diffuse sample at the origin.
  const Vec3 lightPosition{0, 0, 10};
  FakeHost host(FakeHost::Mode::kQuiet);
  host.lights.push_back(FakeLight{});
  host.lights[0].position = lightPosition;
  host.ambient = {};
  host.castDistance = recordAndBlockClimbingRays;
  const HostServices services = host.services();
  ShaderAccess sampleAbove = host.makeAccess();
  sampleAbove.rayOrigin = {0, 0, 1};
  sampleAbove.normal = {0, 0, 1};
  sampleAbove.baseColor = {1, 1, 1};
  ShaderInstance instance = FakeHost::makeInstance();
  instance.sample = kCellsPerEdge;
  instance.l_size = 2.0;

  std::vector<std::vector<Evaluation>> results(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ShaderAccess access = sampleAbove;
      while (!go.load()) std::this_thread::yield();
      for (int e = 0; e < kEvaluationsPerThread; ++e) {
        tCastDirections.clear();
        const RandomChunkPosition before = randomChunkPosition();
        evaluateSample(services, instance, access);
        results[t].push_back(
            {tCastDirections, access.replaceColor, drawsTaken(before, randomChunkPosition(), kDrawsPerEvaluation)});
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();

  // No draw was taken twice, and every evaluation took a whole block.
  std::vector<std::uint32_t> taken;
  for (const std::vector<Evaluation>& threadResults : results) {
    for (const Evaluation& evaluation : threadResults) {
      ASSERT_EQ(evaluation.draws.size(), kDrawsPerEvaluation);
      taken.insert(taken.end(), evaluation.draws.begin(), evaluation.draws.end());
    }
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end()) << "a draw was taken twice";
  // Many evaluations took a share of one atomic addition: the threads handed out whole chunks.
  EXPECT_EQ(randomDrawsHandedOut() % kRandomChunkDraws, 0u);
  EXPECT_LE(taken.back() + 1, randomDrawsHandedOut());

  // Each evaluation cast exactly the rays of its draws, as single-threaded shading computes them.
  const std::vector<int> sequence = referenceDraws(taken.back() + 1);
  for (const std::vector<Evaluation>& threadResults : results) {
    for (const Evaluation& evaluation : threadResults) {
      EXPECT_TRUE(evaluation.rays == expectedRays(sequence, evaluation.draws, kCellsPerEdge, lightPosition))
          << "the rays of draw " << evaluation.draws[0] << " on";
      // A white light straight above a white diffuse sample: one share less per blocked ray.
      double lit = 1.0;
      for (const std::array<double, 3>& ray : evaluation.rays) {
        if (ray[1] > 0.0) lit -= 1.0 / (kCellsPerEdge * kCellsPerEdge);
      }
      EXPECT_EQ(evaluation.colour.x, lit);
      EXPECT_EQ(evaluation.colour.y, lit);
      EXPECT_EQ(evaluation.colour.z, lit);
    }
  }
}

// One thread's block that does not fit the rest of its chunk continues in the next chunk it takes,
// past the chunks other threads took meanwhile; the rays are those of exactly the draws it took, in
// whichever batch of cells and at whichever draw of a cell the block moves on.
TEST(OwnPathThreads, AnEvaluationContinuesInItsThreadsNextChunk) {
  constexpr int kCellsPerEdge = 9;
  constexpr std::uint32_t kDrawsPerEvaluation = 3 + 2 * kCellsPerEdge * kCellsPerEdge;
  const Vec3 lightPosition{0, 0, 10};
  FakeHost host(FakeHost::Mode::kQuiet);
  host.lights.push_back(FakeLight{});
  host.lights[0].position = lightPosition;
  host.castDistance = recordAndBlockClimbingRays;
  const HostServices services = host.services();
  ShaderAccess access = host.makeAccess();
  access.rayOrigin = {0, 0, 1};
  access.normal = {0, 0, 1};
  ShaderInstance instance = FakeHost::makeInstance();
  instance.sample = kCellsPerEdge;
  instance.l_size = 2.0;

  for (std::uint32_t leftInChunk : {2u, 4u, 131u, 132u}) {
    Evaluation evaluation;
    std::thread([&] {
      reserveRandomDraws(kRandomChunkDraws - leftInChunk);  // the thread's first chunk, all but a few draws
      const RandomChunkPosition before = randomChunkPosition();
      ASSERT_EQ(before.end - before.next, leftInChunk);
      std::thread([] { reserveRandomDraws(1); }).join();  // another thread's chunk comes between
      tCastDirections.clear();
      evaluateSample(services, instance, access);
      evaluation.rays = tCastDirections;
      evaluation.draws = drawsTaken(before, randomChunkPosition(), kDrawsPerEvaluation);
      ASSERT_EQ(evaluation.draws[leftInChunk], before.end + kRandomChunkDraws) << "past the other thread's chunk";
    }).join();
    ASSERT_EQ(evaluation.draws.size(), kDrawsPerEvaluation);
    const std::vector<int> sequence = referenceDraws(evaluation.draws.back() + 1);
    EXPECT_TRUE(evaluation.rays == expectedRays(sequence, evaluation.draws, kCellsPerEdge, lightPosition))
        << leftInChunk << " draws left in the first chunk";
  }
}

}  // namespace
