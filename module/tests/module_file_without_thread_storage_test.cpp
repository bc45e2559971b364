// The Windows module file in a process that cannot give its shading threads thread-local storage:
// every TLS slot taken before the DLL is loaded, or the DLL's allocator failing once it has made its
// instance. Such a host must not lose its process: the module shades on, each thread reserving every
// light's draws with one shared atomic addition, so the threads' blocks are disjoint and together
// are the sequence from its start, block after block, with no gap.
//
// Built for the DLL in the 32-bit Linux build (through the PE loader) and in the Windows build (run
// under Wine). Each test runs in a process of its own (ctest runs them one by one), since taking
// every TLS slot is for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shading/shadow_random.h"
#include "testing/fake_host.h"
#include "testing/module_call.h"
#include "testing/module_file.h"
#include "testing/shadow_reference.h"
#include "testing/transfer_stream.h"
#include "testing/vec_matchers.h"
#include "testing/windows_process.h"

namespace {

constexpr int kThreads = 4;
constexpr int kSamplesPerThread = 6;
constexpr int kGrid = 2;  // shadow rays per edge
constexpr double kEdge = 2.0;
constexpr std::size_t kDrawsPerLight = 3 + 2 * kGrid * kGrid;

// The module loaded afresh, its shading server activated and one instance with a small grid, lit by
// one own-path light straight above the sample whose shadow rays all go free.
class ModuleFileWithoutThreadStorage : public ::testing::Test {
 protected:
  void load() {
    module = ModuleFile::open(KAVELMOR_MODULE_FILE);
    ASSERT_EQ(host->activateShading(module->descriptor()), 0);
    const ShadingServerTables& tables = host->shadingServer();
    instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
    ASSERT_NE(instance, nullptr);
    TransferStream stored;
    stored.bytes = settingsBlock(kGrid, kEdge);
    const TransferState loading = stored.state(TransferStream::load);
    ASSERT_EQ(callModule(tables.instance.load, instance, &loading), 0);
    host->lights.push_back(FakeLight{});
    host->lights[0].position = {0, 5, 0};
    host->lights[0].colour = {1, 0.5, 0.25};
    host->ambient = {0, 0, 0};
    host->castDistance = [this](const Vec3&, const Vec3& direction) {
      std::lock_guard<std::mutex> lock(raysMutex);
      raysOf[std::this_thread::get_id()].push_back(direction);
      return -1.0;
    };
  }
  void TearDown() override {
    if (instance != nullptr) callModule(host->shadingServer().instance.destroy, instance);
    host.reset();
    module.reset();
#if KAVELMOR_FOREIGN_CALLS
    EXPECT_EQ(takeForeignCallFaults(), std::vector<std::string>{}) << "calls into the DLL that broke a rule";
#endif
  }

  struct Shaded {
    std::vector<Vec3> rays;
    ShaderAccess access;
  };

  // kSamplesPerThread samples on each of kThreads threads at once.
  std::vector<Shaded> shadeOnThreads() {
    std::vector<Shaded> shaded(kThreads * kSamplesPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t, &shaded] {
        module->attachThread();
        for (int s = 0; s < kSamplesPerThread; ++s) {
          Shaded& sample = shaded[t * kSamplesPerThread + s];
          sample.access = host->makeAccess();
          callModule(host->shadingServer().handler.evaluate, instance, &sample.access);
          std::lock_guard<std::mutex> lock(raysMutex);
          sample.rays.swap(raysOf[std::this_thread::get_id()]);
        }
        module->detachThread();
      });
    }
    for (std::thread& thread : threads) thread.join();
    return shaded;
  }

  // Every sample shaded in full, and the blocks of draws its light took: block k being draws
  // firstDraw + k × kDrawsPerLight onwards. Each block must be taken once, all of them from the first on.
  void expectDisjointBlocksFrom(std::size_t firstDraw, const std::vector<Shaded>& shaded) {
    const std::vector<int> draws = referenceDraws(firstDraw + shaded.size() * kDrawsPerLight);
    std::vector<std::vector<ReferenceRay>> blocks;
    for (std::size_t k = 0; k < shaded.size(); ++k) {
      blocks.push_back(
          referenceRays(draws, firstDraw + k * kDrawsPerLight, kGrid, kEdge, {0, 0, 0}, {0, 5, 0}, {0, -1, 0}));
    }
    std::multiset<std::size_t> taken;
    for (const Shaded& sample : shaded) {
      // Nothing blocks the light: straight above, its whole colour times the base colour.
      EXPECT_EQ(sample.access.replaceFraction, 1.0);
      EXPECT_TRUE(vecExact(sample.access.replaceColor, {0.5, 0.125, 0.25}));
      ASSERT_EQ(sample.rays.size(), std::size_t{kGrid * kGrid});
      std::size_t block = 0;
      while (block < blocks.size() && !std::equal(sample.rays.begin(), sample.rays.end(), blocks[block].begin(),
                                                  [](const Vec3& ray, const ReferenceRay& reference) {
                                                    return vecExact(ray, reference.direction);
                                                  }))
        ++block;
      taken.insert(block);
    }
    std::multiset<std::size_t> expected;
    for (std::size_t k = 0; k < shaded.size(); ++k) expected.insert(k);
    EXPECT_EQ(taken, expected) << "(" << blocks.size() << " stands for rays that are no block's)";
  }

  std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>(FakeHost::Mode::kQuiet);
  std::unique_ptr<ModuleFile> module;
  ShaderInstance* instance = nullptr;
  std::mutex raysMutex;
  std::map<std::thread::id, std::vector<Vec3>> raysOf;
};

TEST_F(ModuleFileWithoutThreadStorage, EveryTlsSlotTakenBeforeLoadingTheModuleStillShadesWithDisjointDraws) {
  nextForeignMisalignment();  // this program's own thread-local storage, set up before the slots go
  const AllTlsSlotsTaken slots;
  ASSERT_GT(slots.count(), 0u);
  load();
  expectDisjointBlocksFrom(0, shadeOnThreads());
}

TEST_F(ModuleFileWithoutThreadStorage, TheModulesAllocatorFailingStillShadesWithDisjointDraws) {
  load();
  const FailingAllocator failing(*module);
  ASSERT_EQ(failing.count(), 3u) << "the DLL's malloc, calloc and realloc";
  expectDisjointBlocksFrom(0, shadeOnThreads());
}

// Here the module's thread-local variable already has its slot (the main thread shaded first, and
// took the sequence's first chunk), so the threads' own copies are what the failing allocator refuses.
TEST_F(ModuleFileWithoutThreadStorage, AThreadsCopyRefusedByTheAllocatorStillShadesWithDisjointDraws) {
  load();
  ShaderAccess first = host->makeAccess();
  callModule(host->shadingServer().handler.evaluate, instance, &first);
  EXPECT_EQ(first.replaceFraction, 1.0);
  const FailingAllocator failing(*module);
  ASSERT_EQ(failing.count(), 3u) << "the DLL's malloc, calloc and realloc";
  expectDisjointBlocksFrom(kRandomChunkDraws, shadeOnThreads());
}

}  // namespace
