// A module file opened as the host opens it, reduced to what the host reads from it: the descriptor
// `_mod_descrip`. A Windows DLL is loaded by the project's PE loader in the 32-bit Linux build and by
// LoadLibraryA in the Windows build; any other file by dlopen. The tests and tools hold one of these while they call
// the module through callModule (testing/module_call.h), and closing it unloads the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/host_interface.h"

class ModuleFile {
 public:
  // Opens the file and finds its descriptor; throws std::runtime_error with a message that names
  // the file and the fault.
  static std::unique_ptr<ModuleFile> open(const std::string& path);
  virtual ~ModuleFile() = default;

  const ModuleDescriptor& descriptor() const { return *descriptor_; }
  // "PE32 DLL" or "ELF shared object", for messages.
  virtual const char* kind() const = 0;
  // Where a Windows DLL's image lies in memory (its headers first); 0 for any other file.
  virtual std::uintptr_t imageBase() const { return 0; }
  // A thread other than the opening one calls these before its first call into the module and after
  // its last, as Windows tells a DLL of threads that start and end (the PE loader needs telling).
  virtual void attachThread() {}
  virtual void detachThread() {}

 protected:
  const ModuleDescriptor* descriptor_ = nullptr;
};

// Whether `address` lies in a Windows DLL this process loaded (through the PE loader, or LoadLibraryA
// on Windows), rather than in the program itself.
bool insideWindowsDll(const void* address);
