#include "reference_host/app/frame_processes.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "reference_host/render/picture_files.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gParentOfFrames = 0;
volatile std::sig_atomic_t gFrameProcess = 0;  // the frame process being waited for, or 0
volatile std::sig_atomic_t gInterruptingSignal = 0;

void onEndingSignal(int signal) {
  if (gParentOfFrames != 0) {
    gInterruptingSignal = signal;
    const pid_t frame = static_cast<pid_t>(gFrameProcess);
    if (frame > 0) kill(frame, signal);
    return;
  }
  removeUnfinishedPicture();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void handleEndingSignals() {
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for a frame process returns to look at what happened
  for (int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

void becomeParentOfFrames(bool parent) { gParentOfFrames = parent ? 1 : 0; }

int interruptingSignal() { return gInterruptingSignal; }

void endBySignal(int signal) {
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  const sigset_t set = endingSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal whose default is not to end the program
}

FrameEnd runFrameProcess(const std::function<int()>& render) {
  // The ending signals wait while the process starts, so that one arriving now reaches the frame
  // process once it is there to be told (or stops the frames before it starts).
  const sigset_t ending = endingSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ending, &previous);
  FrameEnd end;
  if (gInterruptingSignal != 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return end;
  }
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t frame = fork();
  if (frame == 0) {
    gParentOfFrames = 0;
    // Sent when the parent dies; if it died before the request, no signal would come, so look.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(1);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    _exit(render());
  }
  if (frame > 0) gFrameProcess = frame;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (frame < 0) {
    end.failure = std::string("cannot start its process: ") + std::strerror(errno);
    return end;
  }
  end.started = true;
  int status = 0;
  while (waitpid(frame, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  gFrameProcess = 0;
  end.succeeded = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (status == -1) {
    end.failure = "its process was lost";
  } else if (WIFSIGNALED(status)) {
    end.failure = "ended by signal " + signalName(WTERMSIG(status));
  } else if (!end.succeeded) {
    end.saidWhy = true;
    end.failure = "exit code " + std::to_string(WEXITSTATUS(status));
  }
  return end;
}

std::string signalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = strsignal(signal);
  std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
  if (description != nullptr) name += std::string(" (") + description + ")";
  return name;
}
