// What loader_probe.dll records, laid out alike on both sides of the DLL boundary: the DLL (built by
// mingw-w64) fills a Record, and the loader's tests (built for 32-bit Linux) read it. Plain structs
// of fixed-width words, so both compilers lay them out the same.
#pragma once

#include <cstdint>

namespace loader_probe {

struct Event {
  std::uint32_t what;  // the receiver ('T' the TLS callback, 'M' DllMain) << 8 | the reason
  std::uint32_t threadEnvironment;
};
struct Record {
  std::uint32_t count;
  Event events[30];
};

}  // namespace loader_probe
