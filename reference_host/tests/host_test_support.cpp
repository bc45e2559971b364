/*
 * Backs the end-to-end test helpers: shading one hit point or one traced ray inside a ShadingScope
 * and checking that the thread's module sample count moved, a temporary directory removed with its
 * contents when destroyed, file reading and listing, and running the host program through a shell
 * with its error output merged. Both shading helpers read threadRayCounts before and after the
 * work, so the check counts only samples taken on the calling thread within the scope. Both
 * program runners go through runShellCommand, which reads the pipe to its end before pclose
 * collects the status.
 */
#include "reference_host/tests/host_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reference_host/render/ray_counts.h"
#include "reference_host/render/ray_shading.h"
#include "reference_host/scene/host_vec.h"

Scene sceneFromText(const std::string& text, const std::string& directory) {
  return parseScene(text, "test scene", directory);
}

Vec3 shadePoint(const RenderSession& session, int object, const Vec3& position, const Vec3& normal,
                const Vec3& viewOrigin, bool useModule) {
  const ShadingContext context{&session.world(), useModule ? &session.shader() : nullptr, 0};
  const ShadingScope scope(context);
  RayHit hit;
  // The hit is built as if seen along unit(position - viewOrigin), so its distance is measured
  // from viewOrigin too.
  hit.distance = length(position - viewOrigin);
  hit.position = position;
  hit.normal = normal;
  hit.object = object;
  // The count is per thread, so the difference counts only this call; a point the module shades
  // adds exactly one sample.
  const std::uint64_t before = threadRayCounts().moduleSamples;
  const Vec3 colour = shadeHit(context, hit, viewOrigin, unit(position - viewOrigin));
  // The host shades a point the module leaves alone much as the module would: a module that did
  // nothing must not pass for one that shaded.
  if (useModule) {
    EXPECT_EQ(threadRayCounts().moduleSamples, before + 1) << "the module did not shade the point";
  }
  return colour;
}

Vec3 traceFrom(const RenderSession& session, const Vec3& origin, const Vec3& direction) {
  const ShadingScope scope(ShadingContext{&session.world(), &session.shader(), 0});
  const std::uint64_t before = threadRayCounts().moduleSamples;
  Vec3 colour;
  traceAndShade(origin, direction, colour);
  EXPECT_GT(threadRayCounts().moduleSamples, before) << "the module shaded nothing the ray met";
  return colour;
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the six X's in place, which is why the pattern is edited through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelmor-host-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& contents) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when its path is returned; a failed open is not reported.
  std::ofstream(file, std::ios::binary) << contents;
  return file;
}

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ProgramResult runShellCommand(const std::string& command) {
  ProgramResult result;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed popen leaves exitCode at -1 and the output empty.
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProgramResult runHostProgram(const std::string& arguments) {
  return runShellCommand(std::string(KAVELMOR_HOST_PROGRAM) + " " + arguments + " 2>&1");
}

ProgramResult runHostProgramLimitedTo(int blocks, const std::string& arguments) {
  // exec puts the host in the shell's place, so the file size limit and the exit status are the
  // host's own.
  return runShellCommand("ulimit -f " + std::to_string(blocks) + "; exec " + KAVELMOR_HOST_PROGRAM + " " + arguments +
                         " 2>&1");
}

std::vector<double> moduleSamplesReported(const std::string& output) {
  static const std::string kLabel = "samples shaded by the module: ";
  std::vector<double> counts;
  for (std::size_t at = output.find(kLabel); at != std::string::npos; at = output.find(kLabel, at + 1)) {
    // The count runs from after the label to the end of its line, or to the end of the output when
    // no newline follows; "…module: 1.5M" gives 1.5e6.
    const std::string count = output.substr(at + kLabel.size(), output.find('\n', at) - at - kLabel.size());
    const double scale = !count.empty() && count.back() == 'M' ? 1e6 : 1.0;
    counts.push_back(std::strtod(count.c_str(), nullptr) * scale);
  }
  return counts;
}
