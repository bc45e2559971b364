// The stand-ins for the Windows entries, called as the DLL calls them: through the foreign-call
// trampoline at each stack misalignment, stdcall for KERNEL32 and cdecl for msvcrt.
#include "pe_loader/win32_stand_ins.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "pe_loader/foreign_call.h"
#include "pe_loader/pe_module.h"
#include "pe_loader/tests/mapped_pages.h"

namespace {

// Calls dll!name with these argument words, as the DLL would (KERNEL32's entries are stdcall,
// msvcrt's cdecl); the result is EAX.
std::uint32_t callStandIn(const char* dll, const char* name, std::initializer_list<std::uint32_t> arguments) {
  const void* routine = findStandIn(dll, name);
  if (routine == nullptr) throw std::runtime_error(std::string("no stand-in for ") + name);
  const std::vector<std::uint32_t> words(arguments);
  const ForeignConvention convention =
      std::string(dll) == "KERNEL32.dll" ? ForeignConvention::kStdcall : ForeignConvention::kCdecl;
  return static_cast<std::uint32_t>(foreignCallWords(routine, words.data(), static_cast<std::uint32_t>(words.size()),
                                                     nextForeignMisalignment(), convention));
}
std::uint32_t kernel32(const char* name, std::initializer_list<std::uint32_t> arguments = {}) {
  return callStandIn("KERNEL32.dll", name, arguments);
}
std::uint32_t word(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;

TEST(Win32StandIns, AreFoundByNameWithTheDllNameInAnyCase) {
  EXPECT_NE(findStandIn("kernel32.DLL", "Sleep"), nullptr);
  EXPECT_NE(findStandIn("MSVCRT.dll", "malloc"), nullptr);
  EXPECT_EQ(findStandIn("msvcrt.dll", "Malloc"), nullptr) << "entry names are exact";
  // The elementary functions differ in their last bits between C libraries: never served.
  for (const char* name : {"cos", "sin", "pow", "atan2", "exp", "log"})
    EXPECT_EQ(findStandIn("msvcrt.dll", name), nullptr);
  EXPECT_EQ(findStandIn("USER32.dll", "MessageBoxA"), nullptr);
}

TEST(Win32StandIns, LastErrorAndThreadSlotsBelongToTheCallingThread) {
  kernel32("SetLastError", {1234});
  EXPECT_EQ(kernel32("GetLastError"), 1234u);
  const std::uint32_t slot = kernel32("TlsAlloc");
  ASSERT_LT(slot, 64u);
  EXPECT_EQ(kernel32("TlsGetValue", {slot}), 0u);
  EXPECT_EQ(kernel32("GetLastError"), 0u);
  EXPECT_EQ(kernel32("TlsSetValue", {slot, 0xC0FFEEu}), 1u);
  EXPECT_EQ(kernel32("TlsGetValue", {slot}), 0xC0FFEEu);
  EXPECT_EQ(kernel32("TlsFree", {slot}), 1u);
  EXPECT_EQ(kernel32("TlsGetValue", {slot}), 0u);
  EXPECT_EQ(kernel32("GetLastError"), kErrorInvalidParameter);
  EXPECT_EQ(kernel32("TlsFree", {slot}), 0u);
}

// TlsAlloc hands out a slot that reads 0 in every thread, whatever a thread left there under an
// earlier owner of the number.
TEST(Win32StandIns, ANewThreadSlotReadsZeroInEveryThread) {
  const std::uint32_t slot = kernel32("TlsAlloc");
  ASSERT_LT(slot, 64u);
  kernel32("TlsSetValue", {slot, 0xAAu});
  std::promise<void> valueSet, slotRenewed;
  std::uint32_t seenByWorker = 0xFFFFFFFFu;
  std::thread worker([&] {
    kernel32("TlsSetValue", {slot, 0xBBu});
    valueSet.set_value();
    slotRenewed.get_future().wait();
    seenByWorker = kernel32("TlsGetValue", {slot});
  });
  valueSet.get_future().wait();
  EXPECT_EQ(kernel32("TlsFree", {slot}), 1u);
  const std::uint32_t again = kernel32("TlsAlloc");
  slotRenewed.set_value();
  worker.join();
  ASSERT_EQ(again, slot) << "the lowest free slot again";
  EXPECT_EQ(kernel32("TlsGetValue", {again}), 0u);
  EXPECT_EQ(seenByWorker, 0u);
  kernel32("TlsFree", {again});
}

// The images' implicit-TLS indexes are not TlsAlloc's slots: TlsFree cannot take one away from an
// image, and the next image gets another.
TEST(Win32StandIns, TlsFreeCannotReleaseAnImagesTlsIndex) {
  auto first = PeModule::load(KAVELMOR_WINDOWS_MODULE_FILE);
  const auto index = static_cast<std::uint32_t>(first->tlsIndex());
  EXPECT_EQ(kernel32("TlsFree", {index}), 0u);
  EXPECT_EQ(kernel32("GetLastError"), kErrorInvalidParameter);
  auto second = PeModule::load(KAVELMOR_WINDOWS_MODULE_FILE, PeLoadOptions{false});
  EXPECT_NE(second->tlsIndex(), first->tlsIndex());
}

TEST(Win32StandIns, ACriticalSectionMayBeEnteredAgainByItsOwner) {
  std::uint32_t section[6] = {};
  kernel32("InitializeCriticalSection", {word(section)});
  kernel32("EnterCriticalSection", {word(section)});
  kernel32("EnterCriticalSection", {word(section)});
  kernel32("LeaveCriticalSection", {word(section)});
  kernel32("LeaveCriticalSection", {word(section)});
  kernel32("DeleteCriticalSection", {word(section)});
  EXPECT_EQ(section[0], 0u);
}

// The images the loader has loaded are the process's only modules.
TEST(Win32StandIns, ModulesAreTheLoadedImages) {
  auto module = PeModule::load(KAVELMOR_WINDOWS_MODULE_FILE);
  const auto base = static_cast<std::uint32_t>(module->base());
  EXPECT_EQ(kernel32("GetModuleHandleA", {word("QX_Kavelmor.p")}), base);
  EXPECT_EQ(kernel32("GetModuleHandleA", {word("qx_kavelmor.P")}), base);
  EXPECT_EQ(kernel32("GetModuleHandleA", {word("libgcc_s_dw2-1.dll")}), 0u);
  EXPECT_EQ(kernel32("GetLastError"), kErrorModNotFound);
  EXPECT_EQ(kernel32("GetProcAddress", {base, word("_mod_descrip")}), word(module->exportedAddress("_mod_descrip")));
  EXPECT_EQ(kernel32("GetProcAddress", {base, word("activateShader")}), 0u);
  EXPECT_EQ(kernel32("GetLastError"), kErrorProcNotFound);
  EXPECT_EQ(kernel32("LoadLibraryA", {word("QX_Kavelmor.p")}), base);
  EXPECT_EQ(kernel32("FreeLibrary", {base}), 1u);
  EXPECT_EQ(kernel32("FreeLibrary", {base}), 0u) << "one more than were loaded";
}

TEST(Win32StandIns, VirtualQueryAndVirtualProtectSeeTheImagesPages) {
  auto module = PeModule::load(KAVELMOR_WINDOWS_MODULE_FILE);
  const void* descriptor = module->exportedAddress("_mod_descrip");
  std::uint32_t information[7] = {};
  ASSERT_EQ(kernel32("VirtualQuery", {word(descriptor), word(information), sizeof information}), 28u);
  EXPECT_LE(information[0], word(descriptor));
  EXPECT_GT(information[0] + information[3], word(descriptor));
  EXPECT_EQ(information[1], module->base());
  EXPECT_EQ(information[4], 0x1000u) << "MEM_COMMIT";
  EXPECT_EQ(information[5], 0x04u) << "PAGE_READWRITE";
  EXPECT_EQ(information[6], 0x1000000u) << "MEM_IMAGE";

  std::uint32_t previous = 0;
  const auto page = reinterpret_cast<std::uintptr_t>(descriptor);
  EXPECT_EQ(pageAccess(page), "rw");
  EXPECT_EQ(kernel32("VirtualProtect", {word(descriptor), 4, 0x02, word(&previous)}), 1u);
  EXPECT_EQ(previous, 0x04u);
  EXPECT_EQ(module->regionAt(page).protection, 0x02u);
  EXPECT_EQ(pageAccess(page), "r-") << "PAGE_READONLY";
  EXPECT_EQ(kernel32("VirtualProtect", {word(descriptor), 4, 0x40, word(&previous)}), 1u);
  EXPECT_EQ(pageAccess(page), "rw") << "PAGE_EXECUTE_READWRITE";
  EXPECT_EQ(kernel32("VirtualProtect", {word(descriptor), 4, 0x04, word(&previous)}), 1u);
  EXPECT_EQ(previous, 0x40u);
  EXPECT_EQ(pageAccess(page), "rw");
  EXPECT_EQ(*static_cast<const std::uint32_t*>(descriptor), 0x04121994u);

  int outside = 0;
  EXPECT_EQ(kernel32("VirtualQuery", {word(&outside), word(information), sizeof information}), 0u);
  EXPECT_EQ(kernel32("VirtualProtect", {word(&outside), 4, 0x04, word(&previous)}), 0u);
}

// The stand-ins serve every thread at once: page protections changed while exports are looked up
// over the same pages, references to the image taken and dropped from two threads. (The test
// pe_loader_threads_under_drd runs this under a race detector.)
TEST(Win32StandInsConcurrently, ProtectionsAndReferencesChangeWhileOtherThreadsReadThem) {
  auto module = PeModule::load(KAVELMOR_WINDOWS_MODULE_FILE);
  const auto base = static_cast<std::uint32_t>(module->base());
  const std::uint32_t descriptor = word(module->exportedAddress("_mod_descrip"));
  const std::uint32_t exports =
      PeImage::read(KAVELMOR_WINDOWS_MODULE_FILE).directory(pe::kExportDirectory).virtualAddress;
  constexpr int kRounds = 100;
  auto protecting = [&] {
    std::uint32_t previous = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The export directory's page, which GetProcAddress reads: read-only it stays.
      EXPECT_EQ(kernel32("VirtualProtect", {base + exports, 4, 0x02, word(&previous)}), 1u);
      EXPECT_EQ(kernel32("LoadLibraryA", {word("QX_Kavelmor.p")}), base);
      EXPECT_EQ(kernel32("FreeLibrary", {base}), 1u);
    }
  };
  auto lookingUp = [&] {
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(kernel32("GetProcAddress", {base, word("_mod_descrip")}), descriptor);
      EXPECT_EQ(kernel32("LoadLibraryA", {word("QX_Kavelmor.p")}), base);
      EXPECT_EQ(kernel32("FreeLibrary", {base}), 1u);
    }
  };
  std::thread first(protecting), second(lookingUp);
  first.join();
  second.join();
  EXPECT_EQ(kernel32("FreeLibrary", {base}), 0u) << "every reference dropped";
}

int initialised = 0;
void countInitialiser() { ++initialised; }

TEST(Win32StandIns, TheCRuntimeEntriesKeepTheirMeaning) {
  void (*table[])() = {countInitialiser, nullptr, countInitialiser};
  callStandIn("msvcrt.dll", "_initterm", {word(table), word(table + 3)});
  EXPECT_EQ(initialised, 2);
  EXPECT_EQ(callStandIn("msvcrt.dll", "_errno", {}), word(&errno));
  EXPECT_EQ(callStandIn("msvcrt.dll", "strlen", {word("Kavelmor")}), 8u);
  EXPECT_EQ(static_cast<std::int32_t>(callStandIn("msvcrt.dll", "strncmp", {word("abc"), word("abd"), 2})), 0);
  const std::uint32_t block = callStandIn("msvcrt.dll", "calloc", {4, 8});
  ASSERT_NE(block, 0u);
  EXPECT_EQ(reinterpret_cast<const std::uint64_t*>(std::uintptr_t{block})[3], 0u);
  callStandIn("msvcrt.dll", "free", {block});
}

// sqrt must be correctly rounded, as msvcrt's is: an x87 square root rounded again to a double is
// one unit off for some inputs (the first case). fmod is exact.
TEST(Win32StandIns, SqrtAndFmodGiveTheExactDouble) {
  using Binary = double (*)(double, double);
  using Unary = double (*)(double);
  const auto sqrtStandIn = reinterpret_cast<Unary>(findStandIn("msvcrt.dll", "sqrt"));
  const auto fmodStandIn = reinterpret_cast<Binary>(findStandIn("msvcrt.dll", "fmod"));
  const struct {
    double x, root;
  } roots[] = {
      {0x1.119826714c7c7p+0, 0x1.08a6a7bbcd1b1p+0},
      {2.0, 0x1.6a09e667f3bcdp+0},
      {0x1p-1074, 0x1p-537},
      {6.25, 2.5},
  };
  for (std::uint32_t misalignment : {0u, 4u, 8u, 12u}) {
    for (const auto& c : roots) {
      const double root = callForeign(misalignment, sqrtStandIn, c.x);
      EXPECT_EQ(root, c.root) << std::hexfloat << "sqrt(" << c.x << ") gave " << root;
    }
    EXPECT_EQ(callForeign(misalignment, fmodStandIn, 7.5, 2.0), 1.5);
    EXPECT_EQ(callForeign(misalignment, fmodStandIn, -0x1p+60, 0x1.8p+0), -1.0);
  }
}

}  // namespace
