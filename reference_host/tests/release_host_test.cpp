// What the release and the user's guide rely on of kavelmor-host: it names the version in the file
// VERSION, and a contact sheet rendered as the guide's pictures are is the same file every time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "reference_host/tests/host_test_support.h"

namespace {

// One light with ray-traced shadows over a floor with the shader, a ball between them.
const char* kShadowScene = R"({
  "render": {"width": 40, "height": 30, "pixel_samples": 1},
  "camera": {"position": [0, 3, 5], "look_at": [0, 0.5, 0]},
  "lights": [{"name": "Soft Key", "kind": "point", "position": [-2, 4, 1], "shadow": "ray_traced"}],
  "surfaces": {"Floor": {"shader": {"sample": 3, "l_size": 1}}},
  "objects": [{"shape": "plane", "center": [0, 0, 0], "size": [20, 20], "surface": "Floor"},
              {"shape": "sphere", "center": [0, 1, 0], "radius": 0.5, "surface": "Floor"}]
})";

// Runs the host program as a separate process and checks what it promises about releases. The
// version printed by --version and inside the --print-settings banner must match the first line of
// the version file. A contact sheet rendered twice with --no-sheet-times, one thread and a fixed
// Embree ISA must give byte-identical PNGs with four untimed captions, while without that option
// every caption carries a time. Options that cannot take effect must exit with code 2 and a
// message, and must write no image.
TEST(Release, TheVersionIsTheOneInTheVersionFile) {
  std::ifstream file(KAVELMOR_VERSION_FILE);
  std::string version;
  // A missing or empty version file stops the test here, so the later comparisons never run
  // against an empty version string.
  ASSERT_TRUE(std::getline(file, version)) << KAVELMOR_VERSION_FILE;
  ASSERT_FALSE(version.empty());

  const ProgramResult printed = runHostProgram("--version");
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_EQ(printed.output, "kavelmor-host " + version + "\n");

  const TemporaryDirectory directory;
  const ProgramResult settings =
      runHostProgram(directory.write("scene.json", kShadowScene) + " --print-settings --no-progress");
  ASSERT_EQ(settings.exitCode, 0) << settings.output;
  EXPECT_NE(settings.output.find("(QX's Kavelmor version " + version + ")\n"), std::string::npos) << settings.output;
}

// The captions a contact sheet reports, one line each: "sample=1  l_size=0 0.01 s, 1200 shadow rays".
TEST(Release, AContactSheetWithoutTimesIsTheSameFileEveryTime) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("scene.json", kShadowScene);
  // sample takes 1 and 3, l_size takes 0 and 1: 2 × 2 = 4 renders, hence four captions in each
  // run.
  const std::string sheet = scene + " --sheet sample=1,3 l_size=0,1 --threads 1 --embree-isa sse2 --no-progress";
  // The two patterns never match the same line: in "l_size=0 0.01 s, 1200 shadow rays" the untimed
  // pattern would need "shadow rays" right after "0.01".
  const std::regex timed(R"(kavelmor-host: sample=\d+  l_size=\d+ \d+\.\d\d s, \d+ shadow rays\n)");
  const std::regex untimed(R"(kavelmor-host: sample=\d+  l_size=\d+ \d+ shadow rays\n)");
  // Counts the non-overlapping matches of a caption pattern in the whole output.
  auto count = [](const std::string& output, const std::regex& caption) {
    return std::distance(std::sregex_iterator(output.begin(), output.end(), caption), std::sregex_iterator());
  };

  const ProgramResult first = runHostProgram(sheet + " --no-sheet-times -o " + directory.path() + "/first.png");
  const ProgramResult second = runHostProgram(sheet + " --no-sheet-times -o " + directory.path() + "/second.png");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(count(first.output, untimed), 4) << first.output;
  EXPECT_EQ(count(first.output, timed), 0) << first.output;
  const std::string bytes = fileText(directory.path() + "/first.png");
  // Without a size floor, two empty or truncated files would also compare equal.
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_TRUE(bytes == fileText(directory.path() + "/second.png")) << "two renders of one sheet differ";

  const ProgramResult withTimes = runHostProgram(sheet + " -o " + directory.path() + "/timed.png");
  ASSERT_EQ(withTimes.exitCode, 0) << withTimes.output;
  EXPECT_EQ(count(withTimes.output, timed), 4) << withTimes.output;
}

TEST(Release, ReproducibilityOptionsThatCannotTakeEffectAreRefused) {
  const TemporaryDirectory directory;
  const std::string output = " -o " + directory.path() + "/out.png --no-progress";
  struct Case {
    std::string arguments, message;
  };
  for (const Case& c : {Case{"--embree-isa sse3" + output, "--embree-isa: sse3 not in {sse2,sse4.2,avx,avx2,avx512}"},
                        Case{"--embree-isa SSE2" + output, "--embree-isa: SSE2 not in"},
                        Case{"--no-sheet-times" + output, "--sheet-times requires --sheet"}}) {
    const ProgramResult result = runHostProgram(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;  // a mistake in the command line
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
    // A refused command line must leave no output image behind.
    EXPECT_FALSE(std::ifstream(directory.path() + "/out.png").good()) << c.arguments;
  }
}

}  // namespace
