// What a render of the built-in scene costs against its ray casts alone.
//
//   kavelmor-render-benchmark MODULE_FILE [ROUNDS]
//
// Renders the built-in scene once on one thread while recording every cast it makes, then, for
// ROUNDS rounds taken in turn (so that a busy machine slows all of them alike):
//   - renders it again on one thread, and replays the recorded casts through Embree alone on the
//     same scene (thread CPU time; the nearest hit for camera, traced and distance casts, an
//     occlusion query for occlusion casts);
//   - replays the distance casts through the host's cast path (the castDistance routine the module
//     calls) and through Embree alone, a slice of 65536 rays of each in turn;
//   - renders on one thread and on two (wall time, and the CPU time of the two threads together).
// The best round of each is kept. Prints one "name value" line per figure.
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

#include "reference_host/plugin/render_session.h"
#include "reference_host/render/ray_shading.h"
#include "reference_host/render/thread_cpu_time.h"
#include "reference_host/render/tile_renderer.h"
#include "reference_host/scene/default_scene.h"
#include "reference_host/scene/scene_json.h"

namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The least Embree can do for a recorded cast: the nearest hit, or for an occlusion cast whether
// anything lies before its far distance. Returns 1 for a hit, so that nothing is optimised away.
int castBare(RTCScene scene, float margin, const CastRecord& cast) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit query;
  query.ray.org_x = static_cast<float>(cast.origin.x);
  query.ray.org_y = static_cast<float>(cast.origin.y);
  query.ray.org_z = static_cast<float>(cast.origin.z);
  query.ray.dir_x = static_cast<float>(cast.direction.x);
  query.ray.dir_y = static_cast<float>(cast.direction.y);
  query.ray.dir_z = static_cast<float>(cast.direction.z);
  query.ray.tnear = margin;
  query.ray.time = 0.0f;
  query.ray.mask = 0xFFFFFFFFu;
  query.ray.id = 0;
  query.ray.flags = 0;
  if (cast.question == CastQuestion::kOccluded) {
    query.ray.tfar = static_cast<float>(cast.far);
    rtcOccluded1(scene, &context, &query.ray);
    return query.ray.tfar < 0.0f ? 1 : 0;
  }
  query.ray.tfar = std::numeric_limits<float>::infinity();
  query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &query);
  return query.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
}

// Thread CPU seconds to replay casts [first, last) through Embree alone.
double replayBare(const RayCaster& caster, const CastRecord* first, const CastRecord* last, long& hits) {
  const RTCScene scene = caster.embreeScene();
  const float margin = static_cast<float>(caster.margin());
  const double start = threadCpuSeconds();
  for (const CastRecord* cast = first; cast != last; ++cast) hits += castBare(scene, margin, *cast);
  return threadCpuSeconds() - start;
}

// Thread CPU seconds to replay distance casts [first, last) through the routine the module calls.
double replayHostCastPath(const CastRecord* first, const CastRecord* last, long& hits) {
  double (*const castDistance)(const Vec3*, const Vec3*) = accessCastDistance;
  const double start = threadCpuSeconds();
  for (const CastRecord* cast = first; cast != last; ++cast) {
    hits += castDistance(&cast->origin, &cast->direction) >= 0.0 ? 1 : 0;
  }
  return threadCpuSeconds() - start;
}

struct CastPathTimes {
  double hostPath = 0.0;
  double bare = 0.0;
};

// The distance casts through the host's cast path and through Embree alone, a slice of each in turn,
// so that whatever else the machine runs slows both alike.
CastPathTimes compareCastPaths(const RenderSession& session, const std::vector<CastRecord>& casts, long& hits) {
  constexpr std::size_t kSlice = 1 << 16;
  const ShadingScope scope(ShadingContext{&session.world(), &session.shader(), 0});
  CastPathTimes times;
  for (std::size_t begin = 0; begin < casts.size(); begin += kSlice) {
    const CastRecord* first = casts.data() + begin;
    const CastRecord* last = casts.data() + std::min(casts.size(), begin + kSlice);
    times.hostPath += replayHostCastPath(first, last, hits);
    times.bare += replayBare(session.world().caster(), first, last, hits);
  }
  return times;
}

int run(const char* modulePath, int rounds) {
  const RenderSession session(modulePath, parseScene(defaultSceneText(), "built-in scene", "."));
  const Scene& scene = session.world().scene();
  RenderOptions options;
  options.width = scene.width;
  options.height = scene.height;
  options.threads = 1;

  std::vector<CastRecord> casts;
  session.world().caster().recordCasts(&casts);
  renderPicture(session.world(), &session.shader(), options);
  session.world().caster().recordCasts(nullptr);
  std::vector<CastRecord> distanceCasts;
  long counts[3] = {0, 0, 0};
  for (const CastRecord& cast : casts) {
    ++counts[static_cast<int>(cast.question)];
    if (cast.question == CastQuestion::kDistance) distanceCasts.push_back(cast);
  }

  const double inf = std::numeric_limits<double>::infinity();
  double render = inf, bare = inf, hostPath = inf, bareDistance = inf, oneThread = inf, twoThreads = inf;
  double twoThreadsCpu = inf;
  long hits = 0;
  for (int round = 0; round < rounds; ++round) {
    RenderCost cost;
    renderPicture(session.world(), &session.shader(), options, &cost);
    render = std::min(render, cost.threadCpuSeconds);
    bare = std::min(bare, replayBare(session.world().caster(), casts.data(), casts.data() + casts.size(), hits));
    const CastPathTimes castPaths = compareCastPaths(session, distanceCasts, hits);
    hostPath = std::min(hostPath, castPaths.hostPath);
    bareDistance = std::min(bareDistance, castPaths.bare);
    for (int threads : {1, 2}) {
      options.threads = threads;
      const double start = wallSeconds();
      RenderCost threaded;
      renderPicture(session.world(), &session.shader(), options, &threaded);
      double& best = threads == 1 ? oneThread : twoThreads;
      best = std::min(best, wallSeconds() - start);
      if (threads == 2) twoThreadsCpu = std::min(twoThreadsCpu, threaded.threadCpuSeconds);
    }
    options.threads = 1;
  }

  std::printf("rounds %d\n", rounds);
  std::printf("casts %zu\n", casts.size());
  std::printf("nearest_hit_casts %ld\n", counts[static_cast<int>(CastQuestion::kNearestHit)]);
  std::printf("distance_casts %ld\n", counts[static_cast<int>(CastQuestion::kDistance)]);
  std::printf("occlusion_casts %ld\n", counts[static_cast<int>(CastQuestion::kOccluded)]);
  std::printf("render_cpu_seconds %.4f\n", render);
  std::printf("bare_cpu_seconds %.4f\n", bare);
  std::printf("render_over_bare %.4f\n", render / bare);
  std::printf("host_cast_path_cpu_seconds %.4f\n", hostPath);
  std::printf("bare_distance_cpu_seconds %.4f\n", bareDistance);
  std::printf("host_cast_path_share_of_bare %.4f\n", bareDistance / hostPath);
  std::printf("one_thread_wall_seconds %.4f\n", oneThread);
  std::printf("two_threads_wall_seconds %.4f\n", twoThreads);
  std::printf("two_threads_speedup %.4f\n", oneThread / twoThreads);
  std::printf("two_threads_cpu_seconds %.4f\n", twoThreadsCpu);
  // What two threads would gain with a core each: one thread's CPU time over each of two threads'.
  std::printf("two_threads_cpu_speedup %.4f\n", 2.0 * render / twoThreadsCpu);
  std::printf("checksum %ld\n", hits);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kavelmor-render-benchmark MODULE_FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;
  if (rounds < 1) {
    std::fprintf(stderr, "kavelmor-render-benchmark: ROUNDS must be at least 1\n");
    return 2;
  }
  try {
    return run(argv[1], rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavelmor-render-benchmark: %s\n", error.what());
    return 1;
  }
}
