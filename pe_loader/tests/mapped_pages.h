// What the kernel (or qemu-i386, which emulates the file for the programs it runs) says about this
// process's pages, read from /proc/self/maps: the protections mprotect really set, not the loader's
// own record of them. qemu-i386 shows the pages as its host maps them, so whether a page may be
// executed shows only natively; reading and writing show under both.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// "r-", "rw", "--": whether the page holding `address` may be read and written; "unmapped" when no
// mapping holds it.
inline std::string pageAccess(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &end, permissions) != 3) continue;
    if (address >= start && address < end) return std::string(permissions, 2);
  }
  return "unmapped";
}
