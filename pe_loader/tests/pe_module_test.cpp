// Loading the Windows module file: at its image base and relocated, with its imports bound to the
// stand-ins, its pages protected, a thread environment in %fs and its entry point run; and refusing
// a copy whose imports nobody serves.
#include "pe_loader/pe_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pe_loader/tests/altered_module_file.h"
#include "pe_loader/tests/mapped_pages.h"
#include "pe_loader/thread_environment.h"
#include "pe_loader/win32_stand_ins.h"
#include "testing/busy_sample.h"
#include "testing/fake_host.h"
#include "testing/module_call.h"
#include "testing/transfer_stream.h"

namespace {

constexpr char kModuleFile[] = KAVELMOR_WINDOWS_MODULE_FILE;

const ModuleDescriptor& descriptorOf(const PeModule& module) {
  const void* descriptor = module.exportedAddress("_mod_descrip");
  if (descriptor == nullptr) throw PeError("no _mod_descrip");
  return *static_cast<const ModuleDescriptor*>(descriptor);
}

// One busy sample shaded by the module through `descriptor`, with the instance's default settings
// (soft shadows). The replaceColor bits.
Vec3 shadeOneSample(const ModuleDescriptor& descriptor) {
  FakeHost host(FakeHost::Mode::kQuiet);
  setUpBusyScene(host);
  EXPECT_EQ(host.activateShading(descriptor), 0);
  const ShadingServerTables& tables = host.shadingServer();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  ShaderAccess access = busySample(host);
  callModule(tables.handler.evaluate, instance, &access);
  callModule(tables.instance.destroy, instance);
  return access.replaceColor;
}

bool sameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::uint32_t fsWord(std::uint32_t offset) {
  std::uint32_t value;
  __asm__ volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}

// A copy of the module file with one text replaced by another of the same length.
std::string patchedCopy(const std::string& from, const std::string& to) {
  std::vector<std::uint8_t> bytes = PeImage::read(kModuleFile).bytes();
  const std::string needle = from + '\0';
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  if (at == bytes.end()) throw std::runtime_error("no " + from + " in the module file");
  std::copy(to.begin(), to.end(), at);
  return writtenCopy(bytes, to);
}

// Loading `path` fails with a message holding `message`; the file is removed afterwards.
void expectRefused(const std::string& path, const std::string& message) {
  try {
    PeModule::load(path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const PeError& error) {
    EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
  }
  std::remove(path.c_str());
}

TEST(PeModule, LoadsAtTheImageBaseWithEveryImportServed) {
  auto module = PeModule::load(kModuleFile);
  EXPECT_FALSE(module->relocated());
  EXPECT_EQ(module->fileName(), "QX_Kavelmor.p");
  const std::vector<std::string> served = servedImports();
  ASSERT_FALSE(module->imports().empty());
  for (const std::string& import : module->imports()) {
    EXPECT_NE(std::find(served.begin(), served.end(), import), served.end()) << import;
  }
  const ModuleDescriptor& descriptor = descriptorOf(*module);
  EXPECT_EQ(descriptor.magic, kDescriptorMagic);
  EXPECT_EQ(PeModule::containing(&descriptor), module.get());
  EXPECT_EQ(PeModule::containing(reinterpret_cast<const void*>(descriptor.startup)), module.get());
  EXPECT_EQ(module->exportedAddress("moduleStartup"), nullptr) << "only the descriptor is exported";
}

// The same bits from an image moved by its base relocations, loaded beside the first.
TEST(PeModule, ARelocatedImageShadesTheSameBits) {
  auto atBase = PeModule::load(kModuleFile);
  auto moved = PeModule::load(kModuleFile, PeLoadOptions{false});
  ASSERT_TRUE(moved->relocated());
  ASSERT_FALSE(atBase->relocated());
  const ModuleDescriptor& descriptor = descriptorOf(*moved);
  EXPECT_EQ(PeModule::containing(&descriptor), moved.get());
  EXPECT_EQ(PeModule::containing(descriptor.servers[0].serverName), moved.get()) << "pointers relocated";
  EXPECT_EQ(PeModule::containing(reinterpret_cast<const void*>(descriptor.servers[0].activate)), moved.get());
  EXPECT_STREQ(descriptor.servers[0].serverName, "QX_Kavelmor");
  const Vec3 there = shadeOneSample(descriptor);
  EXPECT_TRUE(sameBits(there, shadeOneSample(descriptorOf(*atBase))));
  EXPECT_TRUE(std::isfinite(there.x) && there.x > 0.0);
}

// "r-", "rw" and the like for a section's flags, as its pages should be mapped.
std::string accessFor(std::uint32_t characteristics) {
  return std::string((characteristics & pe::kSectionRead) != 0 ? "r" : "-") +
         ((characteristics & pe::kSectionWrite) != 0 ? "w" : "-");
}

// Every page as the kernel maps it, against what the file's section table asks for: the headers
// read-only, each section's pages as its flags say, the pages between sections inaccessible.
TEST(PeModule, EveryPageIsMappedWithItsSectionsProtection) {
  const PeImage image = PeImage::read(kModuleFile);
  auto module = PeModule::load(kModuleFile);
  std::vector<std::string> expected(module->size() / 4096, "--");
  for (std::uint32_t offset = 0; offset < image.optionalHeader().sizeOfHeaders; offset += 4096)
    expected[offset / 4096] = "r-";
  for (const pe::SectionHeader& section : image.sections()) {
    for (std::uint32_t offset = 0; offset < PeImage::mappedSize(section); offset += 4096)
      expected[(section.virtualAddress + offset) / 4096] = accessFor(section.characteristics);
  }
  EXPECT_EQ(expected[sectionNamed(image, ".text").virtualAddress / 4096], "r-");
  EXPECT_EQ(expected[sectionNamed(image, ".data").virtualAddress / 4096], "rw");
  for (std::uint32_t page = 0; page < expected.size(); ++page)
    EXPECT_EQ(pageAccess(module->base() + page * 4096), expected[page]) << "page at RVA " << page * 4096;
}

// Code runs from the code section and nowhere else; the code and the read-only data cannot be
// written. Each fault is shown in a child process.
TEST(PeModule, CodeRunsOnlyFromCodePagesAndReadOnlyPagesCannotBeWritten) {
  const PeImage image = PeImage::read(kModuleFile);
  auto module = PeModule::load(kModuleFile);
  const ModuleDescriptor& descriptor = descriptorOf(*module);
  EXPECT_EQ(callModule(descriptor.startup), 4);
  // A return instruction at the end of the writable data page, called.
  auto* dataPageEnd =
      reinterpret_cast<std::uint8_t*>(module->base() + sectionNamed(image, ".data").virtualAddress + 4096 - 1);
  EXPECT_EXIT(
      {
        *dataPageEnd = 0xC3;
        callForeign(0, reinterpret_cast<void (*)()>(dataPageEnd));
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  for (const char* name : {".text", ".rdata"}) {
    auto* first = reinterpret_cast<volatile std::uint8_t*>(module->base() + sectionNamed(image, name).virtualAddress);
    EXPECT_EXIT(
        {
          *first = 0;
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "")
        << name;
  }
}

TEST(PeModule, SectionsGetTheirPageProtections) {
  auto module = PeModule::load(kModuleFile);
  const ModuleDescriptor& descriptor = descriptorOf(*module);
  const auto code = module->regionAt(reinterpret_cast<std::uintptr_t>(descriptor.startup));
  EXPECT_EQ(code.protection, 0x20u) << "PAGE_EXECUTE_READ";
  EXPECT_EQ(module->regionAt(reinterpret_cast<std::uintptr_t>(&descriptor)).protection, 0x04u) << "PAGE_READWRITE";
  EXPECT_EQ(module->regionAt(module->base()).protection, 0x02u) << "headers: PAGE_READONLY";
  EXPECT_LE(code.start, reinterpret_cast<std::uintptr_t>(descriptor.startup));
  EXPECT_GT(code.start + code.size, reinterpret_cast<std::uintptr_t>(descriptor.startup));
}

// The word the image's TLS directory names for its index, as the image holds it now.
std::uint32_t tlsIndexWord(const PeModule& module, const PeImage& image) {
  const std::size_t directory = fileOffsetOf(image, image.directory(pe::kTlsDirectory).virtualAddress);
  const auto address = peek<std::uint32_t>(image.bytes(), directory + offsetof(pe::TlsDirectory32, addressOfIndex));
  const std::uintptr_t mapped = module.base() + (address - image.optionalHeader().imageBase);
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(mapped), sizeof word);
  return word;
}

// Each image gets an index of its own, written where its TLS directory says (the DLL's code reads
// its thread's block at %fs:0x2C[index]).
TEST(PeModule, EachImageGetsItsTlsIndexWritten) {
  const PeImage image = PeImage::read(kModuleFile);
  auto first = PeModule::load(kModuleFile);
  auto second = PeModule::load(kModuleFile, PeLoadOptions{false});
  ASSERT_GE(first->tlsIndex(), 0);
  ASSERT_GE(second->tlsIndex(), 0);
  EXPECT_NE(first->tlsIndex(), second->tlsIndex());
  EXPECT_EQ(tlsIndexWord(*first, image), static_cast<std::uint32_t>(first->tlsIndex()));
  EXPECT_EQ(tlsIndexWord(*second, image), static_cast<std::uint32_t>(second->tlsIndex()));
}

// An index word across two pages of different protections: written, and each page keeps its own.
// Here the last page of .bss (writable; the word starts in its unused end) and the export directory
// that follows (read-only; its first field, unused, takes the index's high half, zero).
TEST(PeModule, ATlsIndexAcrossTwoPagesLeavesEachItsProtection) {
  const PeImage image = PeImage::read(kModuleFile);
  const pe::SectionHeader& after = sectionNamed(image, ".edata");
  ASSERT_EQ(PeImage::sectionName((&after)[-1]), ".bss");
  ASSERT_EQ(image.directory(pe::kExportDirectory).virtualAddress, after.virtualAddress);
  const std::uint32_t word = after.virtualAddress - 2;
  std::vector<std::uint8_t> bytes = image.bytes();
  const std::size_t directory = fileOffsetOf(image, image.directory(pe::kTlsDirectory).virtualAddress);
  poke(bytes, directory + offsetof(pe::TlsDirectory32, addressOfIndex), image.optionalHeader().imageBase + word);
  const std::string path = writtenCopy(bytes, "index-across-pages");
  auto module = PeModule::load(path);
  std::remove(path.c_str());
  EXPECT_EQ(pageAccess(module->base() + word), "rw");
  EXPECT_EQ(pageAccess(module->base() + after.virtualAddress), "r-");
  std::uint32_t index;
  std::memcpy(&index, reinterpret_cast<const void*>(module->base() + word), sizeof index);
  EXPECT_EQ(index, static_cast<std::uint32_t>(module->tlsIndex()));
  EXPECT_NE(module->exportedAddress("_mod_descrip"), nullptr);
  EXPECT_EQ(callModule(descriptorOf(*module).startup), 4);
}

TEST(PeModule, TheLoadingThreadHasAThreadEnvironmentInFs) {
  auto module = PeModule::load(kModuleFile);
  ThreadEnvironmentBlock& teb = ThreadEnvironment::current().block();
  EXPECT_EQ(fsWord(0x18), reinterpret_cast<std::uintptr_t>(&teb));
  EXPECT_EQ(fsWord(0x00), 0xFFFFFFFFu);
  int onThisStack = 0;
  const auto local = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&onThisStack));
  EXPECT_LE(teb.stackLimit, local);
  EXPECT_LT(local, teb.stackBase);
  EXPECT_EQ(fsWord(0x24), static_cast<std::uint32_t>(gettid()));
}

using Log = std::vector<std::string>;

// Whether `wanted` occurs in `log` in this order, other entries between them allowed.
bool holdsInOrder(const Log& log, const Log& wanted) {
  auto next = log.begin();
  for (const std::string& name : wanted) {
    next = std::find(next, log.end(), name);
    if (next == log.end()) return false;
    ++next;
  }
  return true;
}

std::string joined(const Log& log) {
  std::string text;
  for (const std::string& name : log) text += name + " ";
  return text;
}

// What the C runtime's start-up and shut-down code ask of the system, seen at the stand-ins: its TLS
// callback makes the lock over the per-thread destructors at the process attach, takes it to run
// them at a thread's detach and at the process detach, and then deletes it; the entry point runs
// the static initialisers (two _initterm tables).
TEST(PeModule, TheDllsStartUpAndShutDownCodeRuns) {
  StandInCalls calls;
  auto module = PeModule::load(kModuleFile);
  const Log atLoad = calls.take();
  Log atThreadAttach, atThreadDetach;
  std::thread([&] {
    module->attachThread();
    atThreadAttach = calls.take();
    module->detachThread();
    atThreadDetach = calls.take();
  }).join();
  module.reset();
  const Log atUnload = calls.take();
  EXPECT_TRUE(holdsInOrder(atLoad, {"InitializeCriticalSection", "_initterm", "_initterm"})) << joined(atLoad);
  EXPECT_FALSE(holdsInOrder(atLoad, {"DeleteCriticalSection"})) << joined(atLoad);
  EXPECT_EQ(atThreadAttach, Log{}) << "the runtime asks nothing at a thread's attach";
  EXPECT_EQ(atThreadDetach, (Log{"EnterCriticalSection", "LeaveCriticalSection"}));
  EXPECT_TRUE(holdsInOrder(atUnload, {"EnterCriticalSection", "LeaveCriticalSection", "DeleteCriticalSection"}))
      << joined(atUnload);
  EXPECT_FALSE(holdsInOrder(atUnload, {"InitializeCriticalSection"})) << joined(atUnload);
}

// Another thread: its own environment in %fs, the thread attach and detach sent, the same shading.
// Each thread takes its own chunks of the random sequence, so the two samples come from two fresh
// loads, each starting at the sequence's first draw: one on this thread, one on the attached thread.
TEST(PeModule, AnotherThreadAttachesAndShadesTheSameBits) {
  auto module = PeModule::load(kModuleFile);
  const Vec3 here = shadeOneSample(descriptorOf(*PeModule::load(kModuleFile)));
  Vec3 there{};
  std::uint32_t threadTeb = 0, threadFs = 0;
  std::thread worker([&] {
    module->attachThread();
    threadTeb = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ThreadEnvironment::current().block()));
    threadFs = fsWord(0x18);
    there = shadeOneSample(descriptorOf(*module));
    module->detachThread();
  });
  worker.join();
  EXPECT_EQ(threadFs, threadTeb);
  EXPECT_NE(threadTeb, fsWord(0x18)) << "a block of its own";
  EXPECT_TRUE(sameBits(here, there));
}

// The calling thread's implicit-TLS block for the image with this index, as the image's code finds
// it: %fs:0x2C holds the array of blocks.
std::uint32_t implicitTlsBlock(int index) {
  const std::uint32_t blocks = fsWord(0x2C);
  return reinterpret_cast<const std::uint32_t*>(std::uintptr_t{blocks})[index];
}

// Each attached thread has its own block, filled from the image's template; unloading the image
// drops it in every thread, so that an image loaded later under the same index starts clean.
TEST(PeModule, UnloadingDropsTheImagesTlsBlockInEveryThread) {
  auto module = PeModule::load(kModuleFile);
  const int index = module->tlsIndex();
  const std::uint32_t mine = implicitTlsBlock(index);
  EXPECT_NE(mine, 0u);
  std::promise<void> attached, unloaded;
  std::uint32_t workersBefore = 0, workersAfter = 0xFFFFFFFFu;
  std::thread worker([&] {
    module->attachThread();
    workersBefore = implicitTlsBlock(index);
    attached.set_value();
    unloaded.get_future().wait();
    workersAfter = implicitTlsBlock(index);
  });
  attached.get_future().wait();
  module.reset();
  unloaded.set_value();
  worker.join();
  EXPECT_NE(workersBefore, 0u);
  EXPECT_NE(workersBefore, mine);
  EXPECT_EQ(workersAfter, 0u);
  EXPECT_EQ(implicitTlsBlock(index), 0u);
}

// What the DLL calls back: the fake host's lookup, services and sample routines and the tests'
// transfer routine, entered the way a foreign DLL may enter them, at every stack misalignment.
TEST(PeModule, TheHostsRoutinesAnswerAtEveryStackMisalignment) {
  FakeHost host;
  FakeLight key;
  key.name = "Key";
  key.colour = {0.5, 0.25, 2};
  host.lights.push_back(key);
  host.castDistance = [](const Vec3&, const Vec3& direction) { return direction.y * 3; };
  const ShaderAccess access = host.makeAccess();
  const ItemHandle light = FakeHost::lightHandle(0);
  const Vec3 up{0, 1, 0};
  for (std::uint32_t misalignment : {0u, 4u, 8u, 12u}) {
    host.clearLog();
    EXPECT_EQ(callForeign(misalignment, FakeHost::lookup, "LW Light Info 3", 0), &host.lightInfo);
    EXPECT_STREQ(callForeign(misalignment, host.itemInfo.nameOfItem, light), "Key");
    Vec3 colour;
    callForeign(misalignment, host.lightInfo.emittedColor, light, 0.5, &colour);
    EXPECT_TRUE(sameBits(colour, key.colour));
    EXPECT_EQ(callForeign(misalignment, access.castDistance, &access.position, &up), 3.0);
    TransferStream saved;
    std::uint32_t word = 0xC0FFEE;
    callForeign(misalignment, TransferStream::save, &saved, &word, 4);
    EXPECT_EQ(saved.bytes.size(), 4u);
    EXPECT_EQ(host.log, (std::vector<std::string>{"lookup(LW Light Info 3,0)", "nameOfItem(Key)",
                                                  "emittedColor(Key,0.5)", "castDistance((0 0 0),(0 1 0))"}));
  }
}

TEST(PeModule, AnImportNobodyServesIsAClearError) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"malloc", "mallod", "imports that this loader does not serve: msvcrt.dll!mallod"},
      {"msvcrt.dll", "msvcrx.dll", "msvcrx.dll!"},
  };
  for (const Case& c : cases) expectRefused(patchedCopy(c.from, c.to), c.message);
}

// The loader calls every TLS callback: one pointing at data is refused before anything runs.
TEST(PeModule, ATlsCallbackOutsideTheCodeIsAClearError) {
  const PeImage image = PeImage::read(kModuleFile);
  std::vector<std::uint8_t> bytes = image.bytes();
  const std::uint32_t imageBase = image.optionalHeader().imageBase;
  const std::size_t directory = fileOffsetOf(image, image.directory(pe::kTlsDirectory).virtualAddress);
  const auto callbacks = peek<std::uint32_t>(bytes, directory + offsetof(pe::TlsDirectory32, addressOfCallBacks));
  ASSERT_NE(peek<std::uint32_t>(bytes, fileOffsetOf(image, callbacks - imageBase)), 0u) << "the file has callbacks";
  const std::uint32_t data = imageBase + sectionNamed(image, ".data").virtualAddress;
  poke(bytes, fileOffsetOf(image, callbacks - imageBase), data);
  char message[64];
  std::snprintf(message, sizeof message, "the TLS callback 0x%X is not in an executable section", data);
  expectRefused(writtenCopy(bytes, "data-callback"), message);
}

TEST(PeModule, AFileThatIsNoDllIsAClearError) {
  const std::string path = ::testing::TempDir() + "not-a-dll-" + std::to_string(getpid()) + ".p";
  std::ofstream(path) << "MZ but nothing more";
  EXPECT_THROW(PeModule::load(path), PeError);
  std::remove(path.c_str());
}

}  // namespace
