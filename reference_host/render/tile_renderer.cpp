/*
 * Renders a picture as square tiles that worker threads claim from a shared atomic counter, so
 * each tile, and thus each pixel, is written by one thread. Each worker shades under its own
 * depth-0 ShadingScope and averages traceAndShade over each pixel's sample positions. When it runs
 * out of tiles, it adds its ray counts and CPU time into the optional cost. Meanwhile the calling
 * thread may draw progress, then joins the workers.
 */
#include "reference_host/render/tile_renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "reference_host/render/camera_rays.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/pixel_samples.h"
#include "reference_host/render/ray_shading.h"
#include "reference_host/render/thread_cpu_time.h"
#include "reference_host/scene/host_vec.h"

namespace {

struct Tile {
  int x0, y0, x1, y1;
};

// Edge tiles are clipped: width 100 with size 32 gives x spans 0–32, 32–64, 64–96 and 96–100.
std::vector<Tile> cutIntoTiles(int width, int height, int size) {
  std::vector<Tile> tiles;
  for (int y = 0; y < height; y += size) {
    for (int x = 0; x < width; x += size)
      tiles.push_back(Tile{x, y, std::min(width, x + size), std::min(height, y + size)});
  }
  return tiles;
}

void drawProgress(std::size_t done, std::size_t total) {
  constexpr int kBarWidth = 40;
  // Integer arithmetic: 5 of 12 tiles gives 40*5/12 = 16 marks and 41%.
  const int filled = static_cast<int>(kBarWidth * done / total);
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", kBarWidth - filled, "",
               static_cast<int>(100 * done / total));
  std::fflush(stderr);
}

}  // namespace

Picture renderPicture(const HostWorld& world, const ShaderBinding* shader, const RenderOptions& options,
                      RenderCost* cost) {
  Picture picture(options.width, options.height);
  const CameraRays camera(world.scene().camera, options.width, options.height);
  const std::vector<Tile> tiles = cutIntoTiles(options.width, options.height, std::max(1, options.tileSize));
  std::atomic<std::size_t> nextTile{0};
  std::atomic<std::size_t> tilesDone{0};

  const int samples = std::max(1, options.pixelSamples);
  std::mutex costGathered;
  auto work = [&] {
    const double cpuAtStart = threadCpuSeconds();
    // The context is thread_local, so each worker needs its own scope; depth 0 makes each camera
    // ray start a fresh count of nested rays.
    const ShadingScope scope(ShadingContext{&world, shader, 0});
    // Clears this thread's counters so only this render's rays are gathered.
    takeThreadRayCounts();
    std::vector<PixelOffset> positions;
    for (std::size_t t = nextTile++; t < tiles.size(); t = nextTile++) {
      const Tile& tile = tiles[t];
      for (int y = tile.y0; y < tile.y1; ++y) {
        for (int x = tile.x0; x < tile.x1; ++x) {
          pixelSamplePositions(samples, options.seed, x, y, positions);
          Vec3 sum;
          threadRayCounts().camera += positions.size();
          for (const PixelOffset& offset : positions) {
            Vec3 colour;
            traceAndShade(camera.origin(), camera.direction(x + offset.x, y + offset.y), colour);
            sum += colour;
          }
          // samples == 1 skips the multiply; otherwise the sum is divided by the requested sample
          // count.
          picture.at(x, y) = samples == 1 ? sum : (1.0 / samples) * sum;
        }
      }
      ++tilesDone;
    }
    const RayCounts counted = takeThreadRayCounts();
    const double cpuSeconds = threadCpuSeconds() - cpuAtStart;
    if (cost != nullptr) {
      // Several workers can finish at once and add to the same cost.
      const std::lock_guard<std::mutex> lock(costGathered);
      cost->rays += counted;
      cost->threadCpuSeconds += cpuSeconds;
    }
  };

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A thread count of zero or less means one per core, and never more threads than tiles: 16 cores
  // and 6 tiles give 6 threads.
  const int threads = std::max(1, std::min<int>(options.threads > 0 ? options.threads : static_cast<int>(cores),
                                                static_cast<int>(tiles.size())));
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(work);
  if (options.progress) {
    // Polls every 100 ms while the workers run; joining comes after, so progress is drawn during
    // the render.
    while (tilesDone.load() < tiles.size()) {
      drawProgress(tilesDone.load(), tiles.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    drawProgress(tiles.size(), tiles.size());
    std::fputc('\n', stderr);
  }
  for (std::thread& worker : workers) worker.join();
  return picture;
}
