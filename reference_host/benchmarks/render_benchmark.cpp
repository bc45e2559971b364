// What a render of the built-in scene costs against its ray casts alone.
//
//   kavelmor-render-benchmark MODULE_FILE [ROUNDS]
//
// Renders the built-in scene once on one thread while recording every cast it makes, then, for
// ROUNDS rounds taken in turn (so that a busy machine slows all of them alike):
//   - renders it again on one thread (the render thread's CPU time), and replays the recorded casts
//     through Embree alone on the same scene: the nearest hit for camera, traced and distance casts,
//     an occlusion query for occlusion casts, each ray as Embree receives it at its cheapest (its
//     single-precision groups made before the timing starts, written whole). As a check that this
//     floor holds no cost of ours, the same rays are replayed from RTCRay records written long
//     before, which Embree reads as they lie; a slice of 65536 rays of each in turn;
//   - replays the distance casts through the host's cast path (the castDistance routine the module
//     calls) and through Embree alone, likewise in turn;
//   - renders on one thread and on two (wall time, and the CPU time of the two threads together).
// The best round of each is kept. Also measured once: what setting up costs (loading the module and
// building the world, the procedural sky among it) and what encoding the picture as PNG costs.
// Prints one "name value" line per figure.
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

#include "reference_host/plugin/host_answers.h"
#include "reference_host/plugin/render_session.h"
#include "reference_host/render/embree_ray.h"
#include "reference_host/render/environment_image.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/render/shading_context.h"
#include "reference_host/render/thread_cpu_time.h"
#include "reference_host/render/tile_renderer.h"
#include "reference_host/scene/default_scene.h"
#include "reference_host/scene/scene_json.h"

namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::size_t kSlice = 1 << 16;

// A recorded cast as Embree receives it at its cheapest: its ray's groups ready to be written whole.
struct BareCast {
  EmbreeFloats originAndNear;
  EmbreeFloats directionAndTime;
  float far;
  bool occlusion;
};

void prepareBareCasts(const CastRecord* first, const CastRecord* last, float margin, std::vector<BareCast>& bare) {
  bare.clear();
  for (const CastRecord* cast = first; cast != last; ++cast) {
    const bool occlusion = cast->question == CastQuestion::kOccluded;
    bare.push_back(BareCast{embreeOrigin(cast->origin, margin), embreeDirection(cast->direction),
                            occlusion ? static_cast<float>(cast->far) : std::numeric_limits<float>::infinity(),
                            occlusion});
  }
}

// The least Embree can do for a cast: the nearest hit, or for an occlusion cast whether anything
// lies before its far distance. Returns 1 for a hit, so that nothing is optimised away.
int castBare(RTCScene scene, const BareCast& cast) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit query;
  writeEmbreeRay(query.ray, cast.originAndNear, cast.directionAndTime, cast.far);
  if (cast.occlusion) {
    rtcOccluded1(scene, &context, &query.ray);
    return query.ray.tfar < 0.0f ? 1 : 0;
  }
  query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &query);
  return query.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
}

// Thread CPU seconds to replay `bare` through Embree alone.
double replayBare(RTCScene scene, const std::vector<BareCast>& bare, long& hits) {
  const double start = threadCpuSeconds();
  for (const BareCast& cast : bare) hits += castBare(scene, cast);
  return threadCpuSeconds() - start;
}

// Thread CPU seconds to replay `bare` from RTCRay records written beforehand, which Embree reads and
// answers in place.
double replayRecords(RTCScene scene, const std::vector<BareCast>& bare, std::vector<RTCRayHit>& records, long& hits) {
  records.resize(bare.size());
  for (std::size_t i = 0; i < bare.size(); ++i) {
    writeEmbreeRay(records[i].ray, bare[i].originAndNear, bare[i].directionAndTime, bare[i].far);
    records[i].hit.geomID = RTC_INVALID_GEOMETRY_ID;
  }
  const double start = threadCpuSeconds();
  for (std::size_t i = 0; i < bare.size(); ++i) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    if (bare[i].occlusion) {
      rtcOccluded1(scene, &context, &records[i].ray);
      hits += records[i].ray.tfar < 0.0f ? 1 : 0;
    } else {
      rtcIntersect1(scene, &context, &records[i]);
      hits += records[i].hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
  }
  return threadCpuSeconds() - start;
}

struct EmbreeReplayTimes {
  double bare = 0.0;
  double records = 0.0;
};

// Casts [first, last) replayed through Embree alone, from prepared rays written whole and from
// records, a slice of each in turn.
EmbreeReplayTimes replayInEmbree(const RayCaster& caster, const CastRecord* first, const CastRecord* last, long& hits) {
  const RTCScene scene = caster.embreeScene();
  std::vector<BareCast> bare;
  std::vector<RTCRayHit> records;
  EmbreeReplayTimes times;
  for (const CastRecord* begin = first; begin != last;) {
    const CastRecord* end = last - begin > static_cast<std::ptrdiff_t>(kSlice) ? begin + kSlice : last;
    prepareBareCasts(begin, end, static_cast<float>(caster.margin()), bare);
    times.bare += replayBare(scene, bare, hits);
    times.records += replayRecords(scene, bare, records, hits);
    begin = end;
  }
  return times;
}

// Thread CPU seconds to replay distance casts [first, last) through the routine the module calls.
double replayHostCastPath(const CastRecord* first, const CastRecord* last, long& hits) {
  double (*const castDistance)(const Vec3*, const Vec3*) = answerCastDistance;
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
  const ShadingScope scope(ShadingContext{&session.world(), &session.shader(), 0});
  const RayCaster& caster = session.world().caster();
  std::vector<CastRecord> slice;
  std::vector<BareCast> bare;
  CastPathTimes times;
  for (std::size_t begin = 0; begin < casts.size(); begin += kSlice) {
    // Each replay reads its rays from a slice made before its timing, as Embree alone does.
    slice.assign(casts.begin() + static_cast<std::ptrdiff_t>(begin),
                 casts.begin() + static_cast<std::ptrdiff_t>(std::min(casts.size(), begin + kSlice)));
    times.hostPath += replayHostCastPath(slice.data(), slice.data() + slice.size(), hits);
    prepareBareCasts(slice.data(), slice.data() + slice.size(), static_cast<float>(caster.margin()), bare);
    times.bare += replayBare(caster.embreeScene(), bare, hits);
  }
  return times;
}

int run(const char* modulePath, int rounds) {
  const double setUpStart = threadCpuSeconds();
  const RenderSession session(modulePath, parseScene(defaultSceneText(), "built-in scene", "."));
  const double setUp = threadCpuSeconds() - setUpStart;
  // The procedural sky among it, made again at the world's size.
  int skyWidth = 0, skyHeight = 0;
  for (std::size_t i = 0; i < session.world().scene().images.size(); ++i) {
    if (session.world().scene().images[i].builtin.empty()) continue;
    skyWidth = session.world().image(static_cast<int>(i)).width();
    skyHeight = session.world().image(static_cast<int>(i)).height();
  }
  const double skyStart = threadCpuSeconds();
  const EnvironmentImage sky = EnvironmentImage::proceduralSky(skyWidth, skyHeight);
  const double skyCost = threadCpuSeconds() - skyStart;
  const Scene& scene = session.world().scene();
  RenderOptions options;
  options.width = scene.width;
  options.height = scene.height;
  options.threads = 1;

  std::vector<CastRecord> casts;
  session.world().caster().recordCasts(&casts);
  const Picture picture = renderPicture(session.world(), &session.shader(), options);
  session.world().caster().recordCasts(nullptr);
  const double encodingStart = threadCpuSeconds();
  const std::size_t pngBytes = encodePng(picture).size();
  const double encoding = threadCpuSeconds() - encodingStart;
  std::vector<CastRecord> distanceCasts;
  long counts[3] = {0, 0, 0};
  for (const CastRecord& cast : casts) {
    ++counts[static_cast<int>(cast.question)];
    if (cast.question == CastQuestion::kDistance) distanceCasts.push_back(cast);
  }

  const double inf = std::numeric_limits<double>::infinity();
  double render = inf, bare = inf, records = inf, hostPath = inf, bareDistance = inf, oneThread = inf;
  double twoThreads = inf;
  double twoThreadsCpu = inf;
  long hits = 0;
  for (int round = 0; round < rounds; ++round) {
    RenderCost cost;
    renderPicture(session.world(), &session.shader(), options, &cost);
    render = std::min(render, cost.threadCpuSeconds);
    const EmbreeReplayTimes replays =
        replayInEmbree(session.world().caster(), casts.data(), casts.data() + casts.size(), hits);
    bare = std::min(bare, replays.bare);
    records = std::min(records, replays.records);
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
  std::printf("records_cpu_seconds %.4f\n", records);
  std::printf("bare_over_records %.4f\n", bare / records);
  std::printf("set_up_cpu_seconds %.4f\n", setUp);
  std::printf("sky_cpu_seconds %.4f\n", skyCost);
  std::printf("png_encoding_cpu_seconds %.4f\n", encoding);
  std::printf("host_cast_path_cpu_seconds %.4f\n", hostPath);
  std::printf("bare_distance_cpu_seconds %.4f\n", bareDistance);
  std::printf("host_cast_path_share_of_bare %.4f\n", bareDistance / hostPath);
  std::printf("one_thread_wall_seconds %.4f\n", oneThread);
  std::printf("two_threads_wall_seconds %.4f\n", twoThreads);
  std::printf("two_threads_speedup %.4f\n", oneThread / twoThreads);
  std::printf("two_threads_cpu_seconds %.4f\n", twoThreadsCpu);
  // What two threads would gain with a core each: one thread's CPU time over each of two threads'.
  std::printf("two_threads_cpu_speedup %.4f\n", 2.0 * render / twoThreadsCpu);
  std::printf("checksum %ld\n", hits + static_cast<long>(pngBytes) + sky.width());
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
