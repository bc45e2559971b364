// Helpers for the reference host's end-to-end tests: scenes from JSON text, shading one surface
// point through the module file, running the kavelmor-host program.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_host/plugin/render_session.h"
#include "reference_host/scene/scene_json.h"

// The module file of this build.
inline const char* moduleFile() { return KAVELMOR_MODULE_FILE; }

// A scene from JSON text; relative file names start at `directory`.
Scene sceneFromText(const std::string& text, const std::string& directory = ".");

// The colour of `position` on `object`, seen from `viewOrigin`, with the given outward `normal`:
// shaded by the module (useModule; a test failure when the module leaves it to the host) or by the
// host's own shading.
Vec3 shadePoint(const RenderSession& session, int object, const Vec3& position, const Vec3& normal,
                const Vec3& viewOrigin, bool useModule = true);

// The colour traced from `origin` along a unit direction, as a camera ray would see it; a test
// failure when the module shades nothing along the way.
Vec3 traceFrom(const RenderSession& session, const Vec3& origin, const Vec3& direction);

// What `read` throws, as its message; "(accepted)" when it throws nothing. Errors of other types
// than `Error` pass through, to fail the test.
template <typename Error = std::runtime_error>
std::string messageOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& error) {
    return error.what();
  }
  return "(accepted)";
}

// The message with which the scene reader refuses `text` read as `name`; "(accepted)" when it reads.
inline std::string sceneMessage(const std::string& text, const std::string& name = "scene.json") {
  return messageOf<SceneError>([&] { parseScene(text, name, "."); });
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& contents) const;  // returns the full path

 private:
  std::string path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string fileText(const std::string& path);
// The names of the entries of `directory`, sorted.
std::vector<std::string> filesIn(const std::string& directory);

struct ProgramResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};
// Runs a shell command line, standard error with standard output.
ProgramResult runShellCommand(const std::string& command);
// Runs kavelmor-host with `arguments` (already quoted for the shell).
ProgramResult runHostProgram(const std::string& arguments);
// The same, with the size of any file it writes limited to `blocks` of the shell's ulimit, so that
// writing fails part-way as on a full disk.
ProgramResult runHostProgramLimitedTo(int blocks, const std::string& arguments);
// The counts of samples shaded by the module that a program's output reports, one per render.
std::vector<double> moduleSamplesReported(const std::string& output);
