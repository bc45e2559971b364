// Every call the tests and tools make into the module's routines goes through callModule, so that
// a Windows module file is called as a foreign host calls it: in the 32-bit build, a routine inside
// a DLL loaded by the PE loader is entered with ESP % 16 at 0, 4, 8 and 12 in turn (code that
// assumes the 16 bytes this platform's ABI promises would fault at some of them); any other routine
// is entered as this platform's ABI says. Elsewhere it is a plain call.
#pragma once

#include <utility>

#if KAVELMOR_PE_LOADER
#include "pe_loader/foreign_call.h"
#include "pe_loader/pe_module.h"
#endif

template <typename R, typename... Params, typename... Args>
R callModule(R (*routine)(Params...), Args&&... args) {
#if KAVELMOR_PE_LOADER
  const bool foreign = PeModule::containing(reinterpret_cast<const void*>(routine)) != nullptr;
  return callForeign(foreign ? nextForeignMisalignment() : 0, routine, std::forward<Args>(args)...);
#else
  return routine(std::forward<Args>(args)...);
#endif
}
