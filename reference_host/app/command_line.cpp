#include "reference_host/app/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "kavelmor_version.h"
#include "reference_host/app/setting_values.h"
#include "reference_host/render/picture_files.h"

#ifndef KAVELMOR_DEFAULT_MODULE
#define KAVELMOR_DEFAULT_MODULE "QX_Kavelmor.p"
#endif

namespace {

// A CLI11 check from one of the setting readers: empty when the text reads, else what was expected.
template <typename Read>
CLI::Validator readableBy(Read read) {
  return CLI::Validator(
      [read](const std::string& text) {
        try {
          read(text);
          return std::string();
        } catch (const std::invalid_argument& error) {
          return std::string(error.what());
        }
      },
      "");
}

// A whole number from `least` to `most`, read as the settings are read. (CLI11's own range check says
// "not in range" of a number it cannot read as a whole one, such as 1.5 or 1e3.)
CLI::Validator wholeNumber(int least, int most) {
  return CLI::Validator(
      [least, most](const std::string& text) {
        try {
          wholeNumberFromText(text, least, most, wholeNumberRange(least, most));
          return std::string();
        } catch (const std::invalid_argument& error) {
          return std::string(error.what());
        }
      },
      "INT in [" + std::to_string(least) + " - " + std::to_string(most) + "]");
}

constexpr const char* kFramesExpected = "expected a range of frames A-B or A-B:STEP from 0 to 9999999, got \"";

// One number of the range `text`, from `least` to 9999999.
int frameNumber(const std::string& number, const std::string& text, int least = 0) {
  try {
    return static_cast<int>(wholeNumberFromText(number, least, 9999999, "a frame number"));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(kFramesExpected + text + "\"");
  }
}

// "A-B" or "A-B:STEP", with 0 ≤ A ≤ B ≤ 9999999 and STEP at least 1.
FrameRange framesFromText(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) throw std::invalid_argument(kFramesExpected + text + "\"");
  const std::size_t colon = text.find(':', dash);
  FrameRange range;
  range.first = frameNumber(text.substr(0, dash), text);
  range.last = frameNumber(text.substr(dash + 1, colon == std::string::npos ? colon : colon - dash - 1), text);
  if (colon != std::string::npos) range.step = frameNumber(text.substr(colon + 1), text, 1);
  range.many = true;
  if (range.first > range.last) throw std::invalid_argument("expected frames A-B with the first not after the last");
  return range;
}

// The module file the reference host loads is the ELF build for this machine; the Windows DLL (a PE
// file, "MZ" at its start) is for the real host. Said at once, with where this build's module is.
std::string notTheWindowsModule(const std::string& path) {
  char start[2] = {0, 0};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";  // a missing file gets its own message when it is loaded
  const bool windows = std::fread(start, 1, 2, file) == 2 && start[0] == 'M' && start[1] == 'Z';
  std::fclose(file);
  if (!windows) return "";
  return "it is a Windows DLL; the reference host loads the module built for this machine as an ELF shared object "
         "(this build's is " KAVELMOR_DEFAULT_MODULE ")";
}

}  // namespace

std::optional<int> readCommandLine(int argc, char** argv, HostOptions& options) {
  CLI::App app{
      "kavelmor-host: loads the module file QX_Kavelmor.p as its host does and renders a scene through it.\n"
      "Without a scene file it renders the built-in default scene."};
  options.modulePath = KAVELMOR_DEFAULT_MODULE;
  options.progress = isatty(STDERR_FILENO) != 0;
  app.set_version_flag("--version", "kavelmor-host " KAVELMOR_VERSION, "Print the version and stop");

  app.add_option("scene", options.scenePath, "Scene file (JSON); default: the built-in scene")
      ->check(CLI::ExistingFile);
  CLI::Option* outputOption =
      app.add_option("-o,--output", options.outputPath,
                     "Picture to write: .png (8-bit sRGB), .exr (OpenEXR, float, linear) or .pfm (float, linear)")
          ->capture_default_str()
          ->check([](const std::string& text) {
            try {
              std::error_code unknown;  // a path that cannot be looked at is judged by its name alone
              if (std::filesystem::is_directory(text, unknown))
                return std::string();  // said when it is checked as a place
              pictureFormatOf(text);
              return std::string();
            } catch (const PictureFileError& error) {
              return std::string(error.what());
            }
          });
  app.add_option("-m,--module", options.modulePath, "The module file to load")
      ->capture_default_str()
      ->check(
          [](const std::string& text) { return text.empty() ? "no module file named" : notTheWindowsModule(text); });
  app.add_option("--width", options.width, "Picture width in pixels (default: the scene's)")
      ->check(wholeNumber(1, 16384));
  app.add_option("--height", options.height, "Picture height in pixels (default: the scene's)")
      ->check(wholeNumber(1, 16384));
  app.add_option("-t,--threads", options.threads, "Render threads (default: one per core)")
      ->check(wholeNumber(1, 1024));
  app.add_option("--pixel-samples", options.pixelSamples,
                 "Camera rays per pixel, stratified and jittered (default: the scene's, 4); 1: the pixel centres")
      ->check(wholeNumber(1, kMostPixelSamples));
  std::optional<int> frame;
  std::string frames;
  CLI::Option* frameOption =
      app.add_option("--frame", frame, "Render frame N at time N / fps, to OUTPUT with the number before the extension")
          ->check(wholeNumber(0, 9999999));
  CLI::Option* framesOption =
      app.add_option("--frames", frames,
                     "Render frames A to B (A-B), or every STEP-th (A-B:STEP), each as its own process: out.0001.png, "
                     "...; ends with a summary line")
          ->check(readableBy(framesFromText))
          ->excludes(frameOption);
  app.add_flag("--skip-existing", options.skipExisting,
               "With --frame or --frames: leave out frames whose picture is already there (to restart a farm job)");
  CLI::Option* sheetOption =
      app.add_option("--sheet", options.sheet,
                     "A contact sheet over two settings, e.g. --sheet sample=1,4,16 l_size=0,0.5,2: one render per "
                     "combination, laid out in a labelled grid")
          ->expected(2);
  CLI::Option* compareOption =
      app.add_flag("--compare", options.compare, "Render the host's own shading to the right of the module's");
  CLI::Option* sheetTimesOption =
      app.add_flag("--sheet-times,!--no-sheet-times", options.sheetTimes,
                   "Render times in a contact sheet's captions (default); without them a sheet rendered on one thread "
                   "is the same file every time");
  app.add_option("--embree-isa", options.embreeIsa,
                 "Hold Embree to one instruction set, so that its rounding, and the picture, is the same on every "
                 "processor that has it (default: the best this one has)")
      ->check(CLI::IsMember({"sse2", "sse4.2", "avx", "avx2", "avx512"}));
  app.add_flag("--progress,!--no-progress", options.progress,
               "Progress bar on standard error (default: when it is a terminal)");
  CLI::Option* printSettingsOption =
      app.add_flag("--print-settings", options.printSettings,
                   "Print each shader surface's saved settings block (hex, from the module's save routine)");
  CLI::Option* printSceneOption =
      app.add_flag("--print-scene", options.printScene, "Print the scene file text of the built-in scene and stop");

  app.add_option("--surface", options.surfaces,
                 "Surface the settings below apply to (repeatable; default: every surface with the shader)");
  app.add_option("--sample", options.overrides.sample, "Shadow rays per edge of the grid")
      ->check(wholeNumber(kLeastSample, kMostSample));
  // Any number is taken here; the value the module then holds is checked with every other way an edge
  // length arrives (a scene, a saved block) before rendering.
  app.add_option("--l-size", options.overrides.lSize, "Edge length of the square area light (world units)");
  app.add_option("--use-prefix", options.overrides.usePrefix, "Light-name prefix filter: 1 on, 0 off")
      ->check(wholeNumber(0, 1));
  app.add_option("--prefix", options.overrides.prefix, "Light-name prefix (up to 16 characters)")
      ->check([](const std::string& text) { return text.size() <= 16 ? std::string() : "at most 16 characters"; });
  app.add_option("--settings-hex", options.overrides.savedBlockHex,
                 "Saved settings block (33 bytes as 66 hex digits), loaded through the module's load routine");

  // What would otherwise be ignored without a word. A contact sheet is one picture of the scene's
  // time; printing the settings renders nothing.
  sheetOption->excludes(frameOption)->excludes(framesOption)->excludes(compareOption);
  sheetTimesOption->needs(sheetOption);
  printSettingsOption->excludes(outputOption)
      ->excludes(frameOption)
      ->excludes(framesOption)
      ->excludes(sheetOption)
      ->excludes(compareOption);
  // Printing the built-in scene takes no scene, renders nothing and loads no module.
  for (CLI::Option* option : app.get_options()) {
    const bool unrelated = option == printSceneOption || option->check_name("--help") ||
                           option->check_name("--version") || option->check_name("--progress") ||
                           option->check_name("--no-progress");
    if (!unrelated) printSceneOption->excludes(option);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageExitCode;
  }
  if (frame) options.frames = FrameRange{*frame, *frame, 1, false};
  if (!frames.empty()) options.frames = framesFromText(frames);
  if (options.skipExisting && !options.frames) {
    std::fprintf(stderr, "--skip-existing: needs --frame or --frames\nRun with --help for more information.\n");
    return kUsageExitCode;
  }
  return std::nullopt;
}
