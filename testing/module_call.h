// Every call the tests and tools make into the module's routines goes through callModule, so that
// a Windows module file is called as a foreign host calls it: in the 32-bit Linux build and the
// Windows build, a routine inside a loaded DLL is entered with ESP % 16 at 0, 4, 8 and 12 in turn
// (code that assumes the 16 bytes the Linux ABI promises would fault at some of them), any other
// routine at ESP % 16 == 0, and the trampoline checks that every call keeps the calling
// convention's rules (takeForeignCallFaults). Elsewhere it is a plain call.
#pragma once

#include <utility>

#if KAVELMOR_FOREIGN_CALLS
#include "pe_loader/foreign_call.h"
#include "testing/module_file.h"
#endif

template <typename R, typename... Params, typename... Args>
R callModule(R (*routine)(Params...), Args&&... args) {
#if KAVELMOR_FOREIGN_CALLS
  const bool foreign = insideWindowsDll(reinterpret_cast<const void*>(routine));
  return callForeign(foreign ? nextForeignMisalignment() : 0, routine, std::forward<Args>(args)...);
#else
  return routine(std::forward<Args>(args)...);
#endif
}
