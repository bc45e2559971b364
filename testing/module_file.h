// A module file opened as the host opens it, reduced to what the host reads from it: the descriptor
// `_mod_descrip`. A Windows DLL is loaded by the project's PE loader (32-bit builds only); any other
// file by dlopen. The tests and tools hold one of these while they call the module through
// callModule (testing/module_call.h), and closing it unloads the file.
#pragma once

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

 protected:
  const ModuleDescriptor* descriptor_ = nullptr;
};
