// The program under signals and slips, with real processes: a --frames run passes SIGINT and SIGTERM
// on to the frame it waits for, a frame process ends with its parent, a frame ended by a signal is
// reported by the signal's name, an interrupted write leaves no temporary file, and an output that is
// one of the inputs is refused before anything is rendered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_host/app/frame_processes.h"
#include "reference_host/render/picture_files.h"
#include "reference_host/tests/host_test_support.h"

extern char** environ;

namespace {

const std::string kTiny = " --width 16 --height 12 --no-progress";

// kavelmor-host started with `arguments`; its standard output and error go into one pipe, whose read
// end `output` is.
struct RunningHost {
  pid_t pid = -1;
  int output = -1;
};

RunningHost startHost(const std::vector<std::string>& arguments) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  std::vector<std::string> words{KAVELMOR_HOST_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunningHost host;
  EXPECT_EQ(posix_spawn(&host.pid, KAVELMOR_HOST_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  host.output = ends[0];
  return host;
}

// Reads `from` up to and including the first `last` character, or to its end.
std::string readThrough(int from, char last) {
  std::string text;
  char c = 0;
  while (read(from, &c, 1) == 1) {
    text += c;
    if (c == last) break;
  }
  return text;
}

// The rest of what the host wrote, once every process that holds the pipe has ended; closes it.
std::string restOfOutput(RunningHost& host) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = read(host.output, block, sizeof block)) > 0;)
    text.append(block, static_cast<std::size_t>(got));
  close(host.output);
  host.output = -1;
  return text;
}

// The parent of a process, or 0 when it is gone.
pid_t parentOf(pid_t pid) {
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 4 > stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + end + 4));
}

// The frame process `host` is rendering, or -1: it is there once the first progress figure ("0%")
// comes through the pipe, since only a frame process renders.
pid_t renderingFrame(const RunningHost& host) {
  const std::string said = readThrough(host.output, '%');
  if (said.empty() || said.back() != '%') {
    ADD_FAILURE() << "no frame began to render: " << said;
    return -1;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos && parentOf(std::stoi(name)) == host.pid) {
      return std::stoi(name);
    }
  }
  ADD_FAILURE() << "the frame process that renders is not the host's child";
  return -1;
}

// Waits for a process that need not be this one's child to end (exit or become a zombie). A process
// that never ends holds the test until CTest's time limit for it fails it.
void waitUntilEnded(pid_t pid) {
  const int handle = pidfd_open(pid, 0);
  if (handle < 0) {
    EXPECT_EQ(errno, ESRCH) << "cannot watch process " << pid;  // ESRCH: already gone
    return;
  }
  pollfd ended{handle, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  close(handle);
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Frames that take minutes each, so that a signal always finds one rendering; their progress shows
// when rendering has begun.
const std::vector<std::string> kSlowFrames = {"--pixel-samples", "256", "--threads", "1", "--progress", "--frames"};

TEST(FrameSignals, AnInterruptedParentPassesTheSignalOnAndSaysWhereItStopped) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalName(signal));
    const TemporaryDirectory pictures;
    std::vector<std::string> arguments = kSlowFrames;
    arguments.insert(arguments.end(), {"0-3", "-o", pictures.path() + "/f.png"});
    RunningHost host = startHost(arguments);
    const pid_t frame = renderingFrame(host);
    ASSERT_GT(frame, 0);
    kill(host.pid, signal);
    waitUntilEnded(frame);  // the parent passed the signal on
    const int status = waitForExit(host.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;  // ends as the signal would end it
    const std::string log = restOfOutput(host);
    EXPECT_NE(log.find("frame 0: ended by signal " + signalName(signal)), std::string::npos) << log;
    EXPECT_NE(log.find("Frames 0-3: 0 written, 1 failed, 0 skipped (already there), in "), std::string::npos) << log;
    EXPECT_NE(log.find("; interrupted by " + signalName(signal)), std::string::npos) << log;
    EXPECT_TRUE(filesIn(pictures.path()).empty());
  }
}

TEST(FrameSignals, AFrameProcessEndsWithItsParent) {
  const TemporaryDirectory pictures;
  std::vector<std::string> arguments = kSlowFrames;
  arguments.insert(arguments.end(), {"0-3", "-o", pictures.path() + "/f.png"});
  RunningHost host = startHost(arguments);
  const pid_t frame = renderingFrame(host);
  ASSERT_GT(frame, 0);
  kill(host.pid, SIGKILL);  // no handler runs: the frame process must notice by itself
  waitForExit(host.pid);
  waitUntilEnded(frame);
  restOfOutput(host);  // its end: no process holds the pipe any more
  EXPECT_TRUE(filesIn(pictures.path()).empty());
}

TEST(FrameSignals, AFrameEndedByASignalIsReportedByItsName) {
  const TemporaryDirectory pictures;
  std::vector<std::string> arguments = kSlowFrames;
  arguments.insert(arguments.end(), {"5-5", "-o", pictures.path() + "/f.png"});
  RunningHost host = startHost(arguments);
  const pid_t frame = renderingFrame(host);
  ASSERT_GT(frame, 0);
  kill(frame, SIGKILL);
  const int status = waitForExit(host.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string log = restOfOutput(host);
  EXPECT_NE(log.find("kavelmor-host: error: frame 5: ended by signal SIGKILL (Killed)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Frames 5-5: 0 written, 1 failed, 0 skipped (already there), in "), std::string::npos) << log;
}

// A signal in the middle of writing a picture (here raised as the file is synced) ends the program
// as the signal does, without leaving the temporary file; the picture that was there is kept.
TEST(FrameSignals, AnInterruptedWriteLeavesNoTemporaryFile) {
  const TemporaryDirectory directory;
  const std::string target = directory.write("out.png", "the previous picture");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    handleEndingSignals();
    fileOperations().fsync = [](int descriptor) {
      raise(SIGTERM);
      return fsync(descriptor);
    };
    try {
      writePicture(target, Picture(8, 8));
    } catch (...) {
    }
    _exit(3);  // the signal should have ended it
  }
  const int status = waitForExit(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(filesIn(directory.path()), std::vector<std::string>{"out.png"});
  EXPECT_EQ(fileText(target), "the previous picture");
}

TEST(Frames, AStepRangeSkipsFramesAlreadyThereAndEndsWithASummary) {
  const TemporaryDirectory directory;
  const std::string output = " -o " + directory.path() + "/f.png";
  directory.write("f.0002.png", "already rendered");
  const ProgramResult result = runHostProgram("--frames 0-6:2 --skip-existing" + output + kTiny);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(filesIn(directory.path()),
            (std::vector<std::string>{"f.0000.png", "f.0002.png", "f.0004.png", "f.0006.png"}));
  EXPECT_EQ(fileText(directory.path() + "/f.0002.png"), "already rendered");
  EXPECT_NE(result.output.find("Frames 0-6:2: 3 written, 0 failed, 1 skipped (already there), in "), std::string::npos)
      << result.output;
  // A frame that fails (here one whose picture would replace the scene file) does not stop the others.
  const std::string sceneFile = directory.write("scene.f.0010.png", R"({"surfaces": {"S": {}}, "objects": []})");
  const ProgramResult failing =
      runHostProgram(sceneFile + " --frames 8-12:2 -o " + directory.path() + "/scene.f.png" + kTiny);
  EXPECT_EQ(failing.exitCode, 1) << failing.output;
  EXPECT_NE(failing.output.find("frame 10: " + sceneFile + ": the picture would replace the scene file"),
            std::string::npos)
      << failing.output;
  EXPECT_NE(failing.output.find("Frames 8-12:2: 2 written, 1 failed, 0 skipped (already there), in "),
            std::string::npos)
      << failing.output;
}

// A slip that names an input as the output is refused before rendering, and the input is kept: the
// scene file, a mesh, an image (also under another name for the same file), the module file.
TEST(Outputs, AnOutputThatIsAnInputIsRefused) {
  const TemporaryDirectory directory;
  const std::string d = directory.path();
  ASSERT_EQ(runHostProgram("-o " + d + "/texture.png" + kTiny).exitCode, 0);
  const std::string texture = fileText(d + "/texture.png");
  directory.write("mesh.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string scene = directory.write("scene.pfm", R"({"images": {"t": {"file": "texture.png"}},
      "surfaces": {"S": {"shader": {}}}, "objects": [{"shape": "mesh", "file": "mesh.obj", "surface": "S"}]})");
  std::filesystem::create_symlink(d + "/mesh.obj", d + "/mesh-link.png");
  std::filesystem::copy_file(moduleFile(), d + "/module.exr");
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {scene + " -o " + scene, "the picture would replace the scene file"},
      {scene + " -o " + d + "/mesh-link.png", "the picture would replace the mesh of object #1"},
      {scene + " -o " + d + "/texture.png", "the picture would replace the file of image \"t\""},
      {scene + " -o " + d + "/../" + std::filesystem::path(d).filename().string() + "/./texture.png",
       "the picture would replace the file of image \"t\""},
      {scene + " -m " + d + "/module.exr -o " + d + "/module.exr", "the picture would replace the module file"},
  };
  const std::vector<std::string> before = filesIn(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramResult result = runHostProgram(c.arguments + kTiny);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Wrote"), std::string::npos) << result.output;
  }
  EXPECT_EQ(filesIn(d), before);
  EXPECT_EQ(fileText(d + "/texture.png"), texture);
  EXPECT_EQ(fileText(d + "/mesh.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
}

}  // namespace
