// Frames rendered each in a process of its own, and the signals that end a render. A frame process
// ends with its parent (it is sent SIGTERM when the parent dies, however the parent dies), and the
// parent passes SIGINT, SIGTERM and SIGHUP on to the frame process it waits for, then starts no more.
// A process that a signal ends removes the temporary file of a picture it was writing.
#pragma once

#include <functional>
#include <string>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP: in a frame process or a single render, remove
// the unfinished picture and end by the signal; in a parent of frame processes, pass the signal on
// and note it (interruptingSignal).
void handleEndingSignals();

// Marks this process as the parent of frame processes (true) or not (false): what the handlers do.
void becomeParentOfFrames(bool parent);

// The signal that interrupted the frames, or 0.
int interruptingSignal();

// Ends the program by `signal`, as it would have ended without a handler.
[[noreturn]] void endBySignal(int signal);

// How a frame process ended.
struct FrameEnd {
  bool started = false;    // false: the frames were interrupted before it could start
  bool succeeded = false;  // exit code 0
  bool saidWhy = false;    // it ended with an exit code, after saying itself why it failed
  std::string failure;     // otherwise: "exit code N", or "ended by signal SIGKILL (Killed)"
};

// Runs `render` in a process of its own, whose exit code is what it returns, and waits for it.
FrameEnd runFrameProcess(const std::function<int()>& render);

// "SIGTERM (Terminated)".
std::string signalName(int signal);
