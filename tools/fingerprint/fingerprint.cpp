// Prints a 64-bit hash of the bit patterns of many computed results, one line per section, and one
// over each group of sections. Two builds that print the same lines computed the same bits; the test
// command compares the 64-bit build's print with the 32-bit build's, and the module-file sections
// with the Windows DLL's.
//
//   kavelmor-fingerprint                     every section; the module-file ones through this build's
//                                            own module file
//   kavelmor-fingerprint --module-file FILE  only the module-file sections, through FILE (a Windows
//                                            DLL in the 32-bit Linux and the Windows builds)
//     ... --stack-misalignment M             every call into a Windows DLL with ESP % 16 == M (0, 4,
//                                            8 or 12) at the call, rather than each in turn
//
// To add a section: write a `void fingerprintSomething(BitHash&)` that feeds the hash with results from
// a fixed input set (an InputStream with its own seed), and list it in kSections; a section that
// shades through the module file takes the descriptor too and goes in kModuleFileSections.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "testing/module_call.h"
#include "testing/module_file.h"
#include "tools/fingerprint/bit_hash.h"
#include "tools/fingerprint/det_math_sections.h"
#include "tools/fingerprint/module_file_sections.h"
#include "tools/fingerprint/own_path_sections.h"
#include "tools/fingerprint/surroundings_sections.h"

namespace {

struct Section {
  const char* name;
  void (*fill)(BitHash&);
};

constexpr Section kSections[] = {
    {"detCos", fingerprintCos},        {"detAtan2", fingerprintAtan2},
    {"detPow", fingerprintPow},        {"sphericalMap", fingerprintSphericalMap},
    {"ownLight", fingerprintOwnLight}, {"ownPathLight", fingerprintOwnPathLight},
};

struct ModuleFileSection {
  const char* name;
  void (*fill)(BitHash&, const ModuleDescriptor&);
};

constexpr ModuleFileSection kModuleFileSections[] = {
    {"moduleOwnPath", fingerprintModuleOwnPath},
    {"moduleShading", fingerprintModuleShading},
};

void printLine(const char* name, const BitHash& hash) { std::printf("%-24s %016" PRIx64 "\n", name, hash.value()); }

// Each section opens the file afresh, so it starts from the state a load leaves (the module's random
// sequence at its first draw), whatever ran before it.
void printModuleFileSections(const std::string& path) {
  BitHash all;
  for (const ModuleFileSection& section : kModuleFileSections) {
    const std::unique_ptr<ModuleFile> module = ModuleFile::open(path);
    BitHash hash;
    section.fill(hash, module->descriptor());
    printLine(section.name, hash);
    all.addBits(hash.value());
  }
  printLine("module file all", all);
}

// For a Windows DLL, on the error stream (the hashes must match the other builds' line for line):
// how many calls entered it at each stack misalignment, and every call that broke a rule of the
// calling convention. False when one did.
bool reportForeignCalls() {
#if KAVELMOR_FOREIGN_CALLS
  const std::array<unsigned long, 4> calls = foreignCallsByMisalignment();
  if (calls[0] != 0) {
    std::fprintf(stderr, "calls into the Windows DLL by ESP %% 16 at the call: 0: %lu, 4: %lu, 8: %lu, 12: %lu\n",
                 calls[0], calls[1], calls[2], calls[3]);
  }
  const std::vector<std::string> faults = takeForeignCallFaults();
  for (const std::string& fault : faults)
    std::fprintf(stderr, "kavelmor-fingerprint: a call broke a rule: %s\n", fault.c_str());
  return faults.empty();
#else
  return true;
#endif
}

int usage() {
  std::fprintf(stderr, "usage: kavelmor-fingerprint [--module-file FILE [--stack-misalignment 0|4|8|12]]\n");
  return 2;
}

// Holds the misalignment named on the command line; false for anything but 0, 4, 8 or 12, and in a
// build that calls no Windows DLL.
bool holdStackMisalignment(const char* text) {
  for (const char* choice : {"0", "4", "8", "12"}) {
    if (std::strcmp(text, choice) != 0) continue;
#if KAVELMOR_FOREIGN_CALLS
    holdForeignMisalignment(static_cast<std::uint32_t>(std::atoi(text)));
    return true;
#else
    std::fprintf(stderr, "kavelmor-fingerprint: only the 32-bit x86 and Windows builds call a Windows DLL\n");
    return false;
#endif
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bool misaligned = argc == 5 && std::strcmp(argv[3], "--stack-misalignment") == 0;
    if ((argc == 3 || misaligned) && std::strcmp(argv[1], "--module-file") == 0) {
      if (misaligned && !holdStackMisalignment(argv[4])) return usage();
      printModuleFileSections(argv[2]);
      return reportForeignCalls() ? 0 : 1;
    }
    if (argc != 1) return usage();
    BitHash all;
    for (const Section& section : kSections) {
      BitHash hash;
      section.fill(hash);
      printLine(section.name, hash);
      all.addBits(hash.value());
    }
    printLine("all", all);
    printModuleFileSections(KAVELMOR_MODULE_FILE);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavelmor-fingerprint: %s\n", error.what());
    return 1;
  }
  return 0;
}
