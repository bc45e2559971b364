// What a host's process may do to the Windows module file it loaded, for the tests that show the
// module survives it: take every TLS slot the process has, or leave the DLL no memory. Both work the
// same through the PE loader (32-bit Linux build) and under Wine (Windows build).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "testing/module_file.h"

// Takes every TLS slot the process has left (TlsAlloc until it fails) and gives them back when it goes.
class AllTlsSlotsTaken {
 public:
  AllTlsSlotsTaken();
  ~AllTlsSlotsTaken();
  AllTlsSlotsTaken(const AllTlsSlotsTaken&) = delete;
  AllTlsSlotsTaken& operator=(const AllTlsSlotsTaken&) = delete;
  std::size_t count() const { return slots_.size(); }

 private:
  std::vector<unsigned> slots_;
};

// While it lives, the DLL's malloc, calloc and realloc from msvcrt.dll answer null, as when memory has
// run out: their entries in its import address table point to a routine that fails.
class FailingAllocator {
 public:
  explicit FailingAllocator(const ModuleFile& dll);
  ~FailingAllocator();
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;
  // How many of the three the DLL imports (and now fail).
  std::size_t count() const { return replaced_.size(); }

 private:
  std::vector<std::pair<void**, void*>> replaced_;
};
