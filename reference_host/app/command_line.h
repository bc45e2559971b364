// The command line of kavelmor-host, read with CLI11.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_host/scene/scene.h"

// The frames to render, from --frame N or --frames A-B[:STEP]: first, first + step, ... up to last.
struct FrameRange {
  int first = 0;
  int last = 0;
  int step = 1;
  bool many = false;  // given as --frames: each frame in a process of its own, then a summary line
};

struct HostOptions {
  std::string scenePath;  // empty: the built-in default scene
  std::string outputPath = "kavelmor.png";
  std::string modulePath;
  std::optional<int> width, height;
  int threads = 0;                  // 0: one per core
  std::optional<int> pixelSamples;  // default: the scene's
  std::optional<FrameRange> frames;
  bool skipExisting = false;       // frames whose picture is already there are not rendered again
  std::vector<std::string> sheet;  // two axes "SETTING=V1,V2,...": a contact sheet
  bool compare = false;
  bool sheetTimes = true;  // render times in a contact sheet's captions
  bool progress = false;
  bool printSettings = false;
  bool printScene = false;
  std::vector<std::string> surfaces;  // surfaces the overrides apply to; empty: every one with the shader
  ShaderSettings overrides;
  std::string embreeIsa;  // the instruction set Embree must use; empty: the best the processor has
};

// A mistake in the command line itself, found after it was read: the program ends with exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
inline constexpr int kUsageExitCode = 2;

// Reads argv into `options`. Returns an exit code when the program should stop at once (help was
// asked for: 0; a bad option: kUsageExitCode, after CLI11 has printed why), or nothing to go on.
std::optional<int> readCommandLine(int argc, char** argv, HostOptions& options);
