/*
 * Runs kavelmor-host from the command line to the written picture. runSteps loads the scene with
 * the command line's settings applied to the target surfaces, then takes one path, in this order:
 * print the saved settings, render a contact sheet, render frames, or render a single picture.
 * Every render goes through renderScene, which opens a RenderSession and calls renderPicture,
 * timing the setup and the shading separately. An exception from any step reaches runSteps, which
 * prints it on standard error and returns 1, or 2 for a UsageError. runHost installs the signal
 * handlers before anything else and turns a success whose standard output was lost into exit code
 * 1.
 */
#include "reference_host/app/host_program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "reference_host/app/command_line.h"
#include "reference_host/app/contact_sheet.h"
#include "reference_host/app/frame_processes.h"
#include "reference_host/app/output_guard.h"
#include "reference_host/plugin/render_session.h"
#include "reference_host/plugin/settings_block.h"
#include "reference_host/render/host_world.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/render/picture_text.h"
#include "reference_host/render/ray_caster.h"
#include "reference_host/render/ray_shading.h"
#include "reference_host/render/tile_renderer.h"
#include "reference_host/scene/default_scene.h"
#include "reference_host/scene/host_vec.h"
#include "reference_host/scene/message_text.h"
#include "reference_host/scene/scene_json.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The most pixels a picture may have (8192 × 8192): each takes 24 bytes while rendering.
constexpr long long kMostPixels = 1LL << 26;

// The product is taken in long long, so 16384 × 16384, which the options allow, is refused rather
// than overflowing. 8192 × 8192 is exactly the limit and passes.
void checkPictureSize(long long width, long long height, const char* what) {
  if (width * height > kMostPixels) {
    throw std::runtime_error(std::string(what) + " of " + std::to_string(width) + " × " + std::to_string(height) +
                             " has " + std::to_string(width * height) + " pixels; the host writes at most " +
                             std::to_string(kMostPixels) + " (8192 × 8192)");
  }
}

// The surfaces the command line's settings go to: those it names, or every one with the shader.
std::vector<SceneSurface*> targetSurfaces(const HostOptions& options, Scene& scene) {
  // Every name is checked against the scene first, so a misspelt --surface is reported even when
  // the other names match.
  for (const std::string& name : options.surfaces) {
    const bool found = std::any_of(scene.surfaces.begin(), scene.surfaces.end(),
                                   [&](const SceneSurface& surface) { return surface.name == name; });
    if (!found) throw std::runtime_error("--surface: the scene has no surface named \"" + shownText(name) + "\"");
  }
  std::vector<SceneSurface*> targets;
  for (SceneSurface& surface : scene.surfaces) {
    const bool named =
        std::find(options.surfaces.begin(), options.surfaces.end(), surface.name) != options.surfaces.end();
    // With no names given, surfaces without the shader are passed over without a word; a named
    // surface that lacks the shader is an error.
    if (!(options.surfaces.empty() ? surface.carriesShader : named)) continue;
    if (!surface.carriesShader)
      throw std::runtime_error("--surface: \"" + shownText(surface.name) + "\" does not carry the shader");
    targets.push_back(&surface);
  }
  return targets;
}

bool anySetting(const ShaderSettings& settings) {
  return settings.sample || settings.lSize || settings.usePrefix || settings.prefix || settings.savedBlockHex;
}

// Settings for the module when no surface has it would change nothing in the picture.
void checkSomethingToSet(const std::vector<SceneSurface*>& targets, const char* what) {
  if (targets.empty()) {
    throw std::runtime_error(std::string(what) + ": no surface of the scene carries the shader, so the module's " +
                             "settings would change nothing");
  }
}

// For example, --settings-hex with --sample 4 clears all four fields, keeps the block, and then
// sets sample to 4 on top of it.
void applySettings(const ShaderSettings& wanted, ShaderSettings& settings) {
  if (wanted.savedBlockHex) {
    // A saved block replaces all four settings; fields named alongside it still apply after it.
    settings = ShaderSettings{};
    settings.savedBlockHex = wanted.savedBlockHex;
  }
  if (wanted.sample) settings.sample = wanted.sample;
  if (wanted.lSize) settings.lSize = wanted.lSize;
  if (wanted.usePrefix) settings.usePrefix = wanted.usePrefix;
  if (wanted.prefix) settings.prefix = wanted.prefix;
}

Scene loadScene(const HostOptions& options) {
  Scene scene = options.scenePath.empty() ? parseScene(defaultSceneText(), "built-in scene", ".")
                                          : loadSceneFile(options.scenePath);
  const std::vector<SceneSurface*> targets = targetSurfaces(options, scene);
  // An empty target list is an error only when some override was given; a scene without the shader
  // still renders when none was.
  if (anySetting(options.overrides))
    checkSomethingToSet(targets, "--sample, --l-size, --use-prefix, --prefix, --settings-hex");
  // The overrides go into the loaded scene itself, so the frames, the sheet and the settings print
  // all start from them.
  for (SceneSurface* surface : targets) applySettings(options.overrides, surface->shader);
  scene.embreeIsa = options.embreeIsa;
  return scene;
}

// The scene as it stands at `time`, checked where moving things can go wrong.
Scene sceneAtTime(const Scene& scene, double time) {
  // Moving the scene to another time can leave the camera with no direction to look in, so that
  // case is refused here with the time named.
  Scene moved = sceneAt(scene, time);
  if (viewProblem(moved.camera) != nullptr)
    throw std::runtime_error("at time " + shownNumber(time) + " the camera has no view direction");
  return moved;
}

int threadCount(const HostOptions& options) {
  // hardware_concurrency may report 0, which becomes 1. This count is used only for the report
  // line; the render gets options.threads as given.
  return options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

RenderOptions renderOptionsFor(const HostOptions& options, const Scene& scene, int frame) {
  RenderOptions render;
  render.width = options.width.value_or(scene.width);
  render.height = options.height.value_or(scene.height);
  render.threads = options.threads;
  render.progress = options.progress;
  render.pixelSamples = options.pixelSamples.value_or(scene.pixelSamples);
  // The seed is the frame number, so a frame's picture depends only on its own number. Sheets and
  // single pictures use 0.
  render.seed = static_cast<std::uint64_t>(frame);
  return render;
}

// One render and what it took.
struct Rendered {
  Picture picture;
  RenderCost cost;
  double setupSeconds = 0.0;   // loading the module, building the world, the instances
  double renderSeconds = 0.0;  // shading the pixels
};

// Hits closer than the margin to a ray's start are ignored, and the margin grows with the largest
// coordinate in the scene: an object far out can make it as large as the smallest objects, which
// rays then pass through. Said once per process.
void warnOfObjectsWithinTheMargin(const Scene& scene, const RayCaster& caster) {
  static bool warned = false;
  // A negative index means there is no object to measure. The warning comes only when the smallest
  // object is less than ten margins across.
  if (warned || caster.smallestObject() < 0 || caster.smallestObjectSize() >= 10.0 * caster.margin()) return;
  warned = true;
  const SceneObject& object = scene.objects[static_cast<std::size_t>(caster.smallestObject())];
  // An unnamed object is shown by its 1-based position in the scene's object list.
  const std::string name =
      object.name.empty() ? "#" + std::to_string(caster.smallestObject() + 1) : "\"" + shownText(object.name) + "\"";
  std::fprintf(stderr,
               "kavelmor-host: warning: rays ignore hits within %g of where they start (a margin that grows "
               "with the scene's largest coordinate); object %s is only %g across and may be missed or shaded "
               "wrongly\n",
               caster.margin(), name.c_str(), caster.smallestObjectSize());
}

// The module's shading of `scene` as `render` asks (beside the host's own with --compare).
Rendered renderScene(const HostOptions& options, const Scene& scene, int frame, const RenderOptions& render) {
  Rendered result;
  const auto setup = Clock::now();
  const RenderSession session(options.modulePath, scene, frame);
  result.setupSeconds = secondsSince(setup);
  warnOfObjectsWithinTheMargin(scene, session.world().caster());
  const auto start = Clock::now();
  // With --compare, the host's own render adds into the same cost, so the reported ray counts and
  // renderSeconds cover both renders.
  result.picture = renderPicture(session.world(), &session.shader(), render, &result.cost);
  if (options.compare) {
    // The second caption starts at the left edge of the right picture, one picture width plus the
    // gap in.
    result.picture = withCaptionStrip(
        sideBySide(result.picture, renderPicture(session.world(), nullptr, render, &result.cost)),
        {Caption{0, "module: QX_Kavelmor"}, Caption{render.width + kSideBySideGap, "host's own shading"}});
  }
  result.renderSeconds = secondsSince(start);
  return result;
}

std::string millions(std::uint64_t count) {
  char text[32];
  // For example, 1234567 gives "1.2M" and 999999 gives "999999".
  std::snprintf(text, sizeof text, count >= 1000000 ? "%.1fM" : "%.0f", count >= 1000000 ? count / 1e6 : 1.0 * count);
  return text;
}

void reportStatistics(const Rendered& rendered, double writeSeconds) {
  const RayCounts& rays = rendered.cost.rays;
  std::fprintf(stderr, "kavelmor-host: rays: %s camera, %s module shadow, %s host shadow, %s traced; %s in all, %s/s\n",
               millions(rays.camera).c_str(), millions(rays.moduleShadow).c_str(), millions(rays.hostShadow).c_str(),
               millions(rays.traced).c_str(), millions(rays.total()).c_str(),
               millions(static_cast<std::uint64_t>(rays.total() / std::max(1e-9, rendered.renderSeconds))).c_str());
  std::fprintf(stderr, "kavelmor-host: samples shaded by the module: %s\n", millions(rays.moduleSamples).c_str());
  std::fprintf(stderr, "kavelmor-host: time: %.2f s setting up, %.2f s rendering, %.2f s writing\n",
               rendered.setupSeconds, rendered.renderSeconds, writeSeconds);
  if (nonFiniteSamples() > 0) {
    std::fprintf(stderr, "kavelmor-host: warning: %ld samples came back from the module not finite (shown black)\n",
                 nonFiniteSamples());
  }
  if (nonFiniteHostSamples() > 0) {
    std::fprintf(stderr,
                 "kavelmor-host: warning: %ld samples of the host's own shading overflowed, not finite (shown "
                 "black)\n",
                 nonFiniteHostSamples());
  }
  if (cameraRaysOutOfNestedRays() > 0) {
    std::fprintf(stderr,
                 "kavelmor-host: warning: %ld camera rays led to more than %ld nested rays; the rays beyond "
                 "those saw the backdrop\n",
                 cameraRaysOutOfNestedRays(), kMostNestedRaysPerCameraRay);
  }
}

std::string absolutePath(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

// Flushes standard output; false, after saying why on standard error, when anything written to it
// was lost (a full disk, a closed pipe), so that the program does not end as if it had succeeded.
bool standardOutputWritten() {
  std::cout.flush();
  // errno is cleared first so that a value found after the flush comes from this flush; a failure
  // that leaves errno at 0 prints no reason.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  // The error flag and the stream state are checked as well, because an earlier failed write
  // leaves them set even when this flush succeeds.
  if (flushed && !std::ferror(stdout) && std::cout.good()) return true;
  std::fprintf(stderr, "kavelmor-host: error: cannot write to standard output%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return false;
}

// Renders the scene at `time` to `outputPath`.
int renderPictureFile(const HostOptions& options, const Scene& still, double time, int frame,
                      const std::string& outputPath) {
  const Scene scene = sceneAtTime(still, time);
  const RenderOptions render = renderOptionsFor(options, scene, frame);
  // With --compare the picture holds both renders side by side, with the gap between them and a
  // caption strip added below.
  const int comparedWidth = 2 * render.width + kSideBySideGap;
  checkPictureSize(options.compare ? comparedWidth : render.width,
                   render.height + (options.compare ? captionStripHeight(comparedWidth) : 0), "a picture");
  // The destination and the inputs are checked before rendering, so a bad output path fails before
  // the render time is spent.
  checkPictureDestination(outputPath);
  checkOutputIsNoInput(outputPath, inputsOf(still, options.scenePath, options.modulePath));

  const Rendered rendered = renderScene(options, scene, frame, render);
  const auto writing = Clock::now();
  writePicture(outputPath, rendered.picture);
  const double writeSeconds = secondsSince(writing);
  const int threads = threadCount(options);
  std::printf("Wrote %s (%dx%d%s, %d sample%s a pixel) in %.2f s on %d thread%s\n", absolutePath(outputPath).c_str(),
              rendered.picture.width, rendered.picture.height,
              options.compare ? ", left: the module's shading, right: the host's own" : "", render.pixelSamples,
              render.pixelSamples == 1 ? "" : "s", rendered.renderSeconds, threads, threads == 1 ? "" : "s");
  // Standard output is flushed before the statistics go to standard error, so the "Wrote" line
  // comes first when both reach one terminal.
  std::fflush(stdout);
  reportStatistics(rendered, writeSeconds);
  return 0;
}

// "out.png" and 12 give "out.0012.png".
std::string numberedPath(const std::string& path, int frame) {
  char number[16];
  // Padded to at least four digits: frame 12 gives ".0012"; frame 123456 gives ".123456".
  std::snprintf(number, sizeof number, ".%04d", frame);
  const std::filesystem::path file(path);
  // Only the last extension is split off: "a.b.png" and 12 give "a.b.0012.png", and "out" gives
  // "out.0012".
  return (file.parent_path() / (file.stem().string() + number + file.extension().string())).string();
}

// For example, frame 12 at 24 frames per second is at 0.5 s.
double frameTime(const Scene& scene, int frame) { return frame / scene.framesPerSecond; }

// Renders one frame in this process: the picture file, or an error message; its exit code.
int renderFrame(const HostOptions& options, const Scene& scene, int frame) {
  // The status starts at 1, so a frame whose render throws ends with exit code 1 after its
  // message.
  int status = 1;
  try {
    status = renderPictureFile(options, scene, frameTime(scene, frame), frame, numberedPath(options.outputPath, frame));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavelmor-host: error: frame %d: %s\n", frame, error.what());
  }
  // A frame whose report on standard output was lost counts as failed even when its picture was
  // written.
  return standardOutputWritten() ? status : 1;
}

std::string rangeText(const FrameRange& range) {
  return std::to_string(range.first) + "-" + std::to_string(range.last) +
         (range.step == 1 ? "" : ":" + std::to_string(range.step));
}

// --frame N renders in this process. --frames renders each frame in a process of its own, exactly as
// `--frame N` renders it alone: the module's one random sequence starts afresh for every frame, so a
// frame's picture does not depend on which frames came before it, and a farm may hand frames to
// different machines. A frame that fails does not stop the others; a signal does (it is passed on to
// the frame being rendered). One summary line ends the run.
int renderFrames(const HostOptions& options, const Scene& scene) {
  const FrameRange range = *options.frames;
  auto alreadyThere = [&](int frame) {
    std::error_code error;
    return options.skipExisting && std::filesystem::exists(numberedPath(options.outputPath, frame), error);
  };
  // A single --frame renders in this process, with no child process and no summary line.
  if (!range.many) {
    if (!alreadyThere(range.first)) return renderFrame(options, scene, range.first);
    std::printf("Left %s as it is: it is already there\n", numberedPath(options.outputPath, range.first).c_str());
    return 0;
  }
  const auto start = Clock::now();
  int written = 0, failed = 0, skipped = 0;
  // This is set before any fork, so the handlers pass a signal on to the frame process; each child
  // clears the mark for itself.
  becomeParentOfFrames(true);
  // The frame is counted in long long and stops after the last frame or at a signal. For example,
  // 0-10:4 renders 0, 4 and 8.
  for (long long frame = range.first; frame <= range.last && interruptingSignal() == 0; frame += range.step) {
    const int number = static_cast<int>(frame);
    if (alreadyThere(number)) {
      ++skipped;
      continue;
    }
    // This lambda runs in the child, which leaves by _exit; that skips the stdio flush, so
    // buffered output is flushed here first.
    const FrameEnd end = runFrameProcess([&] {
      const int status = renderFrame(options, scene, number);
      std::fflush(nullptr);
      return status;
    });
    // A frame not started and without a failure text was stopped by a signal. A failed fork has
    // its text and counts as a failed frame.
    if (!end.started && end.failure.empty()) break;  // interrupted before it started
    if (end.succeeded) {
      ++written;
      continue;
    }
    ++failed;
    // A frame that ended with an exit code has already printed its own error; a signal or a lost
    // process is reported by the parent.
    if (!end.saidWhy) {
      std::fprintf(stderr, "kavelmor-host: error: frame %d: %s\n", number, end.failure.c_str());
    }
  }
  becomeParentOfFrames(false);
  const int signal = interruptingSignal();
  std::printf("Frames %s: %d written, %d failed, %d skipped (already there), in %.2f s%s\n", rangeText(range).c_str(),
              written, failed, skipped, secondsSince(start),
              signal != 0 ? ("; interrupted by " + signalName(signal)).c_str() : "");
  // The summary is printed first, then the parent ends by the same signal, so whatever started it
  // sees the interruption.
  if (signal != 0) endBySignal(signal);
  return failed > 0 ? 1 : 0;
}

// One axis of --sheet; what is wrong with it is said of the option.
SheetAxis sheetAxis(const std::string& text) {
  try {
    return sheetAxisFromText(text);
  } catch (const std::exception& error) {
    // Wrapped as a UsageError, so the message names the option and the program ends with exit code
    // 2 and the help hint.
    throw UsageError("--sheet " + text + ": " + error.what());
  }
}

int renderSheet(const HostOptions& options, const Scene& still) {
  const SheetAxis across = sheetAxis(options.sheet.at(0));
  const SheetAxis down = sheetAxis(options.sheet.at(1));
  // Two axes over one setting would set one field twice per cell, so that is refused.
  if (across.setting == down.setting) throw UsageError("--sheet: give two different settings");
  // A sheet is one picture at the scene's own time, rendered with seed 0.
  Scene scene = sceneAtTime(still, still.time);
  // This call only checks that some surface carries the shader; the surfaces are looked up again
  // per cell because the pointers must point into that cell's copy of the scene.
  checkSomethingToSet(targetSurfaces(options, scene), "--sheet");
  const RenderOptions render = renderOptionsFor(options, scene, 0);
  int width = 0, height = 0;
  // The across axis gives the columns and the down axis gives the rows, matching how layOutSheet
  // fills its rows.
  sheetSize(render.width, render.height, static_cast<int>(across.values.size()), static_cast<int>(down.values.size()),
            width, height);
  checkPictureSize(width, height, "a contact sheet");
  checkPictureDestination(options.outputPath);
  checkOutputIsNoInput(options.outputPath, inputsOf(still, options.scenePath, options.modulePath));

  std::vector<SheetCell> cells;
  for (std::size_t row = 0; row < down.values.size(); ++row) {
    for (std::size_t column = 0; column < across.values.size(); ++column) {
      // Each cell works on its own copy of the scene, so one cell's values never carry over into
      // the next.
      Scene cellScene = scene;
      for (SceneSurface* surface : targetSurfaces(options, cellScene)) {
        applySheetValue(across, column, surface->shader);
        applySheetValue(down, row, surface->shader);
      }
      const Rendered rendered = renderScene(options, cellScene, 0, render);  // never --compare: refused
      char time[32] = "";
      // Without times the caption holds only the settings and the shadow-ray count, so a sheet
      // rendered on one thread comes out the same every time.
      if (options.sheetTimes) std::snprintf(time, sizeof time, "%.2f s, ", rendered.renderSeconds);
      char caption[160];
      // snprintf cuts the caption at 159 characters when the values are long.
      std::snprintf(caption, sizeof caption, "%s=%s  %s=%s\n%s%s shadow rays", across.setting.c_str(),
                    across.values[column].c_str(), down.setting.c_str(), down.values[row].c_str(), time,
                    millions(rendered.cost.rays.moduleShadow).c_str());
      cells.push_back(SheetCell{rendered.picture, caption});
      std::string line = caption;
      // Each caption is echoed as one line on standard error as the sheet's progress.
      std::replace(line.begin(), line.end(), '\n', ' ');
      std::fprintf(stderr, "kavelmor-host: %s\n", line.c_str());
    }
  }
  const Picture sheet = layOutSheet(cells, static_cast<int>(across.values.size()));
  writePicture(options.outputPath, sheet);
  std::printf("Wrote %s (%dx%d, a contact sheet of %zu × %zu renders)\n", absolutePath(options.outputPath).c_str(),
              sheet.width, sheet.height, across.values.size(), down.values.size());
  return 0;
}

int printSettings(const HostOptions& options, const Scene& scene) {
  const RenderSession session(options.modulePath, sceneAtTime(scene, scene.time));
  for (std::size_t i = 0; i < scene.surfaces.size(); ++i) {
    // Surfaces with no instance in the session are skipped, so only the shader's surfaces are
    // printed.
    if (session.instance(static_cast<int>(i)) == nullptr) continue;
    std::printf("%s: %s  (%s)\n", scene.surfaces[i].name.c_str(),
                toHex(session.savedSettings(static_cast<int>(i))).c_str(),
                session.description(static_cast<int>(i)).c_str());
  }
  return 0;
}

int runSteps(int argc, char** argv) {
  HostOptions options;
  if (const auto exitCode = readCommandLine(argc, argv, options)) return *exitCode;
  // The command line allows --print-scene only with options that load nothing, so it is answered
  // before the scene is read.
  if (options.printScene) {
    std::fputs(defaultSceneText(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  try {
    // Only the first matching path runs: --print-settings, then --sheet, then --frames, then a
    // single picture.
    const Scene scene = loadScene(options);
    if (options.printSettings) return printSettings(options, scene);
    if (!options.sheet.empty()) return renderSheet(options, scene);
    if (options.frames) return renderFrames(options, scene);
    return renderPictureFile(options, scene, scene.time, 0, options.outputPath);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kavelmor-host: error: %s\nRun with --help for more information.\n", error.what());
    return kUsageExitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavelmor-host: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int runHost(int argc, char** argv) {
  handleEndingSignals();
  const int status = runSteps(argc, argv);
  // A nonzero status stands as it is; a zero turns into 1 when standard output could not be
  // written.
  return standardOutputWritten() || status != 0 ? status : 1;
}
