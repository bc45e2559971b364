// The Windows system entries this loader serves to the DLLs it loads: KERNEL32 routines (stdcall)
// and msvcrt routines and data (cdecl), each written here with the meaning Windows documents for it,
// over this process's C library and the loader's own thread environments and loaded images. An
// entry not listed is not served: loading a DLL that imports it fails.
#pragma once

#include <string>
#include <vector>

// The address bound for `dll`!`name` (the DLL name compared without regard to case), or null.
const void* findStandIn(const std::string& dll, const std::string& name);

// Every served entry as "DLL!name", for reports.
std::vector<std::string> servedImports();

// While one of these lives, the name of every stand-in entered (on any thread) is recorded in order:
// what a DLL's start-up and shut-down code ask of the system. One at a time.
class StandInCalls {
 public:
  StandInCalls();
  ~StandInCalls();
  StandInCalls(const StandInCalls&) = delete;
  StandInCalls& operator=(const StandInCalls&) = delete;
  // The names ("InitializeCriticalSection", "_initterm", ...) recorded since the last take, oldest
  // first; forgets them.
  std::vector<std::string> take();
};
