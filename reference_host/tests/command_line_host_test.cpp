// The kavelmor-host program as a user meets it: bad input ends in a message and a non-zero exit,
// good input in a picture; settings survive the module's save and load routines.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_host/tests/host_test_support.h"

namespace {

const std::string kTiny = " --width 16 --height 12 --no-progress";

TEST(CommandLine, BadInputGivesAMessageAndANonZeroExit) {
  const TemporaryDirectory directory;
  const std::string syntaxError =
      directory.write("syntax.json", "{\n  \"objects\": [\n    {\"shape\": \"sphere\",}\n  ]\n}\n");
  const std::string badKind =
      directory.write("kind.json", R"({"lights": [{"name": "L", "kind": "torch"}], "objects": []})");
  const std::string unknownSurface =
      directory.write("surface.json", R"({"objects": [{"shape": "sphere", "surface": "Nowhere"}]})");
  const std::string missingImage =
      directory.write("image.json", R"({"images": {"sky": {"file": "no-such.hdr"}}, "backdrop": {"image": "sky"},
                                        "objects": []})");
  const std::string missingMesh = directory.write(
      "mesh.json", R"({"surfaces": {"S": {}}, "objects": [{"shape": "mesh", "file": "gone.obj", "surface": "S"}]})");
  const std::string notAModule = directory.write("text.p", "this is not a module file\n");
  // The camera passes through the point it looks at half way between its keys, at frame 12.
  const std::string cameraThroughItsTarget = directory.write("camera.json", R"({
      "camera": {"look_at": [0, 0, 0], "keys": [{"time": 0, "position": [0, 0, -1]}, {"time": 1, "position": [0, 0, 1]}]},
      "surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S"}]})");
  const std::string noShader =
      directory.write("plain.json", R"({"surfaces": {"S": {}}, "objects": [{"shape": "sphere", "surface": "S"}]})");
  const std::string output = " -o " + directory.path() + "/out.png";

  // Meshes that name what they do not have, or that cannot be held.
  auto meshScene = [&](const std::string& name, const std::string& obj) {
    directory.write(name + ".obj", obj);
    return directory.write(name + ".json", R"({"surfaces": {"S": {}}, "objects": [{"shape": "mesh", "file": ")" + name +
                                               R"(.obj", "surface": "S"}]})");
  };
  const std::string vertexBeyond = meshScene("vertex-beyond", "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
  const std::string vertexBefore = meshScene("vertex-before", "v 0 0 0\nv 1 0 0\nf -1 -2 -9\n");
  const std::string normalBeyond =
      meshScene("normal-beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//5 3//1\n");
  const std::string vertexTooFar = meshScene("too-far", "v 1e20 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n");
  const std::string noFaces = meshScene("no-faces", "v 0 0 0\nv 1 0 0\nl 1 2\n");
  std::filesystem::create_directory(directory.path() + "/folder.obj");
  const std::string meshFolder = directory.write(
      "folder.json",
      R"({"surfaces": {"S": {}}, "objects": [{"shape": "mesh", "file": "folder.obj", "surface": "S"}]})");

  // Images that are empty, not images, folders, or whose header claims a picture too large to hold.
  auto imageScene = [&](const std::string& name) {
    return directory.write(
        name + ".json", R"({"images": {"i": {"file": ")" + name + R"("}}, "backdrop": {"image": "i"}, "objects": []})");
  };
  directory.write("empty.png", "");
  directory.write("words.png", "this is not a picture");
  std::filesystem::create_directory(directory.path() + "/folder.hdr");
  const std::string giantHeader("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x40\0\x08\x02\0\0\0\0\0\0\0", 33);
  directory.write("giant.png", giantHeader);

  // Module files: cut in half, empty, a folder, a shared object without the symbol.
  const std::string moduleBytes = fileText(moduleFile());
  const std::string halfModule = directory.write("half.p", moduleBytes.substr(0, moduleBytes.size() / 2));
  const std::string emptyModule = directory.write("empty.p", "");
  std::filesystem::create_directory(directory.path() + "/folder.p");

  const std::string huge = directory.write(
      "huge.json", R"({"render": {"width": 16384, "height": 16384}, "surfaces": {"S": {}}, "objects": []})");
  std::string elevenLights = R"({"surfaces": {"S": {"shader": {"sample": 100}}}, "objects": [], "lights": [)";
  for (int i = 0; i < 11; ++i) elevenLights += std::string(i == 0 ? "" : ", ") + R"({"name": "L", "kind": "spot"})";
  const std::string manyLights = directory.write("many-lights.json", elevenLights + "]}");
  const std::string largestSample =
      "ffffff7f"
      "000000000000f03f"
      "00000000"
      "00000000000000000000000000000000"
      "00";

  const std::string kFrames = "expected a range of frames A-B or A-B:STEP from 0 to 9999999";
  const std::string windowsModule = directory.write("windows.p", std::string("MZ\x90\0\x03\0\0\0", 8));

  // A mistake in the command line itself exits with 2, bad input with 1.
  constexpr int kUsage = 2;
  struct Case {
    std::string arguments;
    std::string message;  // a part of what the program must say
    int exitCode = 1;
    bool tiny = true;  // rendered at 16 × 12, or at the scene's own size
  };
  const Case cases[] = {
      {"--frobnicate", "frobnicate", kUsage},
      {"--threads 0", "threads", kUsage},
      {"--width -3", "width", kUsage},
      {directory.path() + "/no-such-scene.json", "no-such-scene.json", kUsage},
      {syntaxError + output, "line 3, column"},
      {badKind + output, "/lights/0/kind: unknown value \"torch\""},
      {unknownSurface + output, "/objects/0/surface: no surface named \"Nowhere\""},
      {missingImage + output, "no-such.hdr"},
      {missingMesh + output, "gone.obj"},
      {"--module " + directory.path() + "/missing.p" + output, "no such module file"},
      {"--module " + notAModule + output, "not a module file"},
      {"--module " BAD_DESCRIPTOR_MODULE_FILE + output, "bad module descriptor: word 0 is 0x12345678"},
      {"--surface Nowhere --sample 3" + output, "no surface named \"Nowhere\""},
      {"--settings-hex zz" + output, "not a hexadecimal byte"},
      {"--settings-hex 0600" + output, "33 bytes"},
      {"--prefix ABCDEFGHIJKLMNOPQ" + output, "16 characters", kUsage},
      {"--l-size nan" + output, "finite"},
      {"--l-size 1e300" + output, "from -1e12 to 1e12"},
      {vertexBeyond + output, "a face names vertex 7, the file has 2"},
      {vertexBefore + output, "a face names a vertex before the first, the file has 2"},
      {normalBeyond + output, "a face names normal 5, the file has 1"},
      {vertexTooFar + output, "lies beyond ±1e12"},
      {noFaces + output, "the OBJ file holds no faces"},
      {meshFolder + output, "folder.obj: not an OBJ file (not a regular file)"},
      {imageScene("empty.png") + output, "empty.png: cannot read the image"},
      {imageScene("words.png") + output, "words.png: cannot read the image"},
      {imageScene("folder.hdr") + output, "folder.hdr: cannot read the image (not a regular file)"},
      {imageScene("giant.png") + output, "the image has 16384 × 16384 texels; the host reads at most 67108864"},
      {"--module " + halfModule + output, "not a module file (truncated"},
      {"--module " + emptyModule + output, "not a module file (not an ELF file)"},
      {"--module " + directory.path() + "/folder.p" + output, "not a module file (not a regular file)"},
      {"--module " NO_DESCRIPTOR_MODULE_FILE + output, "it exports no _mod_descrip"},
      {"--sample 101" + output, "sample 101 asks for 10201 shadow rays per light"},
      {"--sample 1000000" + output, "the host allows at most 10000"},
      {"--settings-hex " + largestSample + output, "sample 2147483647 asks for"},
      {manyLights + output, "sample 100 with 11 point and spot lights asks for 110000 shadow rays"},
      {huge + output, "has 268435456 pixels; the host writes at most 67108864", 1, false},
      {"/dev/zero" + output, "/dev/zero: not a scene file (not a regular file)"},
      {"-o " + directory.path(), "cannot write the picture: it is a directory"},
      {"-o " + directory.path() + "/no-such-folder/out.png", "cannot write the picture: no directory"},
      // A folder whose name the system refuses to look at (once an uncaught exception, and an abort).
      {"-o " + directory.path() + "/" + std::string(300, 'a') + "/out.png", "cannot write the picture: no directory"},
      {"-o " + directory.path() + "/out.exe", "unknown picture format \".exe\"", kUsage},
      {"-o ''", "no file name given for the picture", kUsage},
      {"-m ''" + output, "--module: no module file named", kUsage},
      {"-m " + windowsModule + output,
       "--module: it is a Windows DLL; the reference host loads the module built for this machine as an ELF shared "
       "object (this build's is " KAVELMOR_MODULE_FILE ")",
       kUsage},
      {"-o /dev/full", "unknown picture format", kUsage},
      // Side by side, the picture written is twice as wide as each render, and captioned below.
      {"--compare --width 6000 --height 6000" + output, "a picture of 12004 × 6032", 1, false},
      {"--frames 3-1" + output, "the first not after the last", kUsage},
      {"--frame 1 --frames 1-2" + output, "excludes", kUsage},
      // Numbers past the range of int, which once wrapped round to frames 0 and 1.
      {"--frames 4294967296-4294967297" + output, kFrames, kUsage},
      {"--frames 0-4294967297" + output, kFrames, kUsage},
      {"--frames 1-2-3" + output, kFrames, kUsage},
      {"--frames 1-5:0" + output, kFrames, kUsage},
      {"--frames 1-5:x" + output, kFrames, kUsage},
      {"--skip-existing" + output, "--skip-existing: needs --frame or --frames", kUsage},
      {"--sheet size=1,2 sample=1,2" + output, "unknown setting \"size\"", kUsage},
      {"--sheet sample=1,2 sample=3,4" + output, "--sheet: give two different settings", kUsage},
      // Options that would otherwise be ignored without a word.
      {"--sheet sample=1,2 l_size=0,1 --frame 3" + output, "excludes", kUsage},
      {"--sheet sample=1,2 l_size=0,1 --compare" + output, "excludes", kUsage},
      {"--print-settings --frames 1-3", "excludes", kUsage},
      {"--print-settings" + output, "excludes", kUsage},
      {"--print-scene " + unknownSurface, "excludes", kUsage},
      {"--print-scene --sample 3", "excludes", kUsage},
      {cameraThroughItsTarget + " --frame 12" + output,
       "error: frame 12: at time 0.5 the camera has no view direction"},
      {noShader + " --sample 50" + output, "no surface of the scene carries the shader"},
      {noShader + " --settings-hex zz" + output, "no surface of the scene carries the shader"},
      {noShader + " --sheet sample=1,16 l_size=0,2" + output, "--sheet: no surface of the scene carries the shader"},
      {"--pixel-samples 0" + output, "--pixel-samples: expected a whole number from 1 to 256, got \"0\"", kUsage},
      // Numbers inside the range but not whole, once reported as "not in range".
      {"--sample 1.5" + output, "--sample: expected a whole number from -1000000 to 1000000, got \"1.5\"", kUsage},
      {"--width 1e3" + output, "--width: expected a whole number from 1 to 16384, got \"1e3\"", kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramResult result = runHostProgram(c.arguments + (c.tiny ? kTiny : " --no-progress"));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
  }
}

// An edge length that is not finite, or beyond ±1e12, is refused with one message and one exit code
// however it arrives: as --l-size, in a saved block on the command line, or in a scene's "saved".
TEST(CommandLine, AStoredEdgeLengthIsRefusedAsTheOptionIs) {
  struct Case {
    std::string option;    // the --l-size text
    std::string edgeBits;  // the same value as the block's eight little-endian bytes
    std::string shown;     // how the message shows it
  };
  const Case cases[] = {
      {"nan", "000000000000f87f", "nan"},        {"inf", "000000000000f07f", "inf"},
      {"-inf", "000000000000f0ff", "-inf"},      {"1e13", "000040e59c30a242", "1e+13"},
      {"-1e308", "a0c8eb85f3cce1ff", "-1e+308"},
  };
  const TemporaryDirectory directory;
  const std::string plain = directory.write("plain.json", R"({"surfaces": {"S": {"shader": {}}}, "objects": []})");
  const std::string output = " -o " + directory.path() + "/out.png" + kTiny;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string block = "06000000" + c.edgeBits + "00000000" + std::string(34, '0');
    const std::string saved = directory.write(
        "saved.json", R"({"surfaces": {"S": {"shader": {"saved": ")" + block + R"("}}}, "objects": []})");
    const ProgramResult option = runHostProgram(plain + " --l-size " + c.option + output);
    const ProgramResult hex = runHostProgram(plain + " --settings-hex " + block + output);
    const ProgramResult scene = runHostProgram(saved + output);
    EXPECT_EQ(option.exitCode, 1);
    EXPECT_EQ(option.output, "kavelmor-host: error: surface \"S\": l_size " + c.shown +
                                 ": expected a finite number from -1e12 to 1e12\n");
    EXPECT_EQ(hex.exitCode, option.exitCode);
    EXPECT_EQ(hex.output, option.output);
    EXPECT_EQ(scene.exitCode, option.exitCode);
    EXPECT_EQ(scene.output, option.output);
  }
  // The bound itself is allowed, in both forms.
  EXPECT_EQ(runHostProgram(plain + " --l-size 1e12" + output).exitCode, 0);
  EXPECT_EQ(runHostProgram(plain + " --settings-hex 06000000000000a2941a6d4200000000" + std::string(34, '0') + output)
                .exitCode,
            0);
}

// Rays that double at every level of a deep limit end, once a camera ray has led to its share of
// nested rays, with a warning that says so, instead of running for ever.
TEST(CommandLine, BranchingRaysEndWithAWarning) {
  const TemporaryDirectory directory;
  const std::string scene = directory.write("branching.json", R"({
      "render": {"max_depth": 64}, "camera": {"position": [0, 0, 0], "look_at": [0, 0, -1]},
      "surfaces": {"G": {"mirror": 0.5, "transparency": 0.5, "refractive_index": 1.5,
                         "reflection": {"source": "ray_trace"}, "refraction": {"source": "ray_trace"},
                         "shader": {"sample": 1}}},
      "objects": [{"shape": "sphere", "radius": 2, "surface": "G"}, {"shape": "sphere", "radius": 4, "surface": "G"},
                  {"shape": "sphere", "radius": 8, "surface": "G"}]})");
  const ProgramResult result = runHostProgram(
      scene + " -o " + directory.path() + "/out.png --width 4 --height 3 --pixel-samples 1 --threads 1 --no-progress");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("warning: 12 camera rays led to more than 1000 nested rays"), std::string::npos)
      << result.output;
}

// One object far out makes the self-hit margin larger than the small objects near the origin; the
// render goes on, with a warning naming the smallest object. A scene of ordinary sizes gets none.
TEST(CommandLine, AMarginAsLargeAsTheSmallestObjectIsWarnedOf) {
  const TemporaryDirectory directory;
  auto sceneWithFarBall = [&](double far) {
    return directory.write("far.json", R"({"surfaces": {"S": {}}, "objects": [
        {"name": "Pea", "shape": "sphere", "radius": 0.4, "surface": "S"},
        {"shape": "sphere", "center": [)" + std::to_string(far) +
                                           R"(, 0, 0], "radius": 1, "surface": "S"}]})");
  };
  const std::string output = " -o " + directory.path() + "/out.png" + kTiny;
  const ProgramResult far = runHostProgram(sceneWithFarBall(1e8) + output);
  ASSERT_EQ(far.exitCode, 0) << far.output;
  EXPECT_NE(far.output.find("warning: rays ignore hits within 1000 of where they start"), std::string::npos)
      << far.output;
  EXPECT_NE(far.output.find("object \"Pea\" is only 0.8 across"), std::string::npos) << far.output;
  const ProgramResult near = runHostProgram(sceneWithFarBall(100) + output);
  ASSERT_EQ(near.exitCode, 0) << near.output;
  EXPECT_EQ(near.output.find("warning"), std::string::npos) << near.output;
}

TEST(CommandLine, RendersTheDefaultSceneAndSaysWhere) {
  const TemporaryDirectory directory;
  const std::string picture = directory.path() + "/default.png";
  const ProgramResult result = runHostProgram("-o " + picture + kTiny + " --threads 2");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output.find("warning"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(picture), std::string::npos) << result.output;
  int width = 0, height = 0, channels = 0;
  ASSERT_EQ(stbi_info(picture.c_str(), &width, &height, &channels), 1);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 12);

  const ProgramResult compared = runHostProgram("--compare -o " + picture + kTiny);
  ASSERT_EQ(compared.exitCode, 0) << compared.output;
  const std::vector<double> shaded = moduleSamplesReported(compared.output);
  ASSERT_EQ(shaded.size(), 1u) << compared.output;
  EXPECT_GT(shaded[0], 0.0) << "the left half is the module's";
  ASSERT_EQ(stbi_info(picture.c_str(), &width, &height, &channels), 1);
  EXPECT_GT(width, 32);  // both pictures side by side
}

// The block of sample 6, l_size 1.0, use_prefix 1 and prefix "Rim": loaded through the module's
// load routine, written back unchanged by its save routine, for every surface of the scene.
TEST(CommandLine, SavedSettingsBlockRoundTripsThroughTheModule) {
  const std::string rim =
      "06000000"
      "000000000000f03f"
      "01000000"
      "52696d00"
      "00000000000000000000000000";
  const TemporaryDirectory directory;
  const ProgramResult result = runShellCommand("cd " + directory.path() + " && " + KAVELMOR_HOST_PROGRAM +
                                               " --settings-hex " + rim + " --print-settings" + kTiny + " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(std::filesystem::is_empty(directory.path())) << "printing the settings renders nothing";
  for (const char* surface : {"Floor", "Crate", "Chrome", "Glass"}) {
    EXPECT_NE(result.output.find(std::string(surface) + ": " + rim), std::string::npos) << result.output;
  }
  EXPECT_NE(result.output.find("QX's Kavelmor version 0.12b"), std::string::npos);
}

// Settings edited through the panel, as a user would, come out of the save routine as their block.
TEST(CommandLine, PanelEditsShowInTheSavedBlock) {
  const TemporaryDirectory directory;
  const ProgramResult result = runHostProgram(
      "--surface Crate --sample 3 --l-size 2.5 --use-prefix 0 --prefix Key "
      "--print-settings" +
      kTiny);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // 3; 2.5 = 0x4004000000000000; 0; "Key" and zeros.
  EXPECT_NE(result.output.find("Crate: 03000000"
                               "0000000000000440"
                               "00000000"
                               "4b657900"
                               "00000000000000000000000000"),
            std::string::npos)
      << result.output;
}

// What the program writes to standard output is part of its result: when it cannot be written, the
// program fails, whatever it was asked to do.
TEST(CommandLine, AStandardOutputThatCannotBeWrittenIsAFailure) {
  const TemporaryDirectory directory;
  const std::string host = KAVELMOR_HOST_PROGRAM;
  for (const std::string& arguments :
       {std::string("--print-scene"), std::string("--help"), std::string("--print-settings" + kTiny),
        "-o " + directory.path() + "/out.png" + kTiny}) {
    SCOPED_TRACE(arguments);
    const ProgramResult result = runShellCommand(host + " " + arguments + " 2>&1 >/dev/full");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("cannot write to standard output"), std::string::npos) << result.output;
  }
}

// A black grey-scale PNG of `side` × `side` pixels: a few kilobytes that decode to many texels.
std::string blackPng(std::uint32_t side) {
  auto bigEndian = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return bigEndian(static_cast<std::uint32_t>(data.size())) + typed + bigEndian(static_cast<std::uint32_t>(crc));
  };
  const std::vector<Bytef> rows(static_cast<std::size_t>(side + 1) * side, 0);  // filter byte 0, then the row
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9), Z_OK);
  const std::string header = bigEndian(side) + bigEndian(side) + std::string("\x08\0\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) +
         chunk("IDAT", std::string(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize))) +
         chunk("IEND", "");
}

// An image the host is allowed to read but has not the memory to hold is an error naming the file,
// not a bare "std::bad_alloc".
TEST(CommandLine, AnImageThatDoesNotFitInMemoryIsAnErrorNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit this test sets";
#endif
  const TemporaryDirectory directory;
  const std::string image = directory.write("big.png", blackPng(4096));  // 16.8 M texels, about 400 MB each copy
  const std::string scene = directory.write(
      "big.json", R"({"images": {"i": {"file": "big.png"}}, "backdrop": {"image": "i"}, "objects": []})");
  const ProgramResult result = runShellCommand("ulimit -v 400000 && " + std::string(KAVELMOR_HOST_PROGRAM) + " " +
                                               scene + " -o " + directory.path() + "/out.png" + kTiny + " 2>&1");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find(image + ": not enough memory to hold the image"), std::string::npos) << result.output;
}

// Names from a scene file reach messages escaped, so that a terminal never takes them as commands;
// the number the message is about is shown as it reads back.
TEST(CommandLine, NamesFromTheSceneAreShownEscaped) {
  const TemporaryDirectory directory;
  const std::string output = " -o " + directory.path() + "/out.png" + kTiny;
  const std::string painted = directory.write("painted.json", R"({"surfaces": {"Red\u001b[31m": {"shader": {}}},
                          "objects": [{"shape": "sphere", "surface": "Red\u001b[31m"}]})");
  const std::string sky = directory.write(
      "sky.json", R"({"images": {"i": {"file": "sky\u001b.png"}}, "backdrop": {"image": "i"}, "objects": []})");
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {painted + " --l-size 1.0000001e12" + output,
       "surface \"Red\\x1b[31m\": l_size 1000000100000: expected a finite number"},
      {sky + output, "sky\\x1b.png: cannot read the image (no such file)"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = runHostProgram(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "a raw escape character";
  }
}

// A module file named without a slash is the file of that name here, never one found on the library
// search path.
TEST(CommandLine, AModuleNamedWithoutASlashIsTheFileInTheCurrentDirectory) {
  const TemporaryDirectory directory;
  const std::string here = "cd " + directory.path() + " && ";
  const std::string run = std::string(KAVELMOR_HOST_PROGRAM) + " -m QX_Kavelmor.p -o out.png" + kTiny + " 2>&1";
  const ProgramResult missing = runShellCommand(here + run);
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find("QX_Kavelmor.p: no such module file"), std::string::npos) << missing.output;
  std::filesystem::copy_file(moduleFile(), directory.path() + "/QX_Kavelmor.p");
  const ProgramResult found = runShellCommand(here + run);
  EXPECT_EQ(found.exitCode, 0) << found.output;
}

}  // namespace
