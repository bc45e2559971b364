/*
 * Gives each thread that calls into a loaded image a Windows-style environment block reached
 * through %fs. ThreadEnvironment::current() builds one per thread as a thread_local: it fills the
 * block from the thread's pthread stack and ids, takes a free LDT entry and points a segment over
 * the block; the destructor empties that entry and returns it. One process-wide ProcessTables,
 * under its mutex, records the taken LDT entries, TlsAlloc slots and image TLS indexes, and lists
 * every live environment, so that taking a slot or releasing an image index can reach into every
 * thread's block.
 */
#include "pe_loader/thread_environment.h"

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr int kLdtEntries = 8192;
constexpr int kModifyLdtWrite = 0x11;  // modify_ldt function: write an entry, new format

// Process-wide bookkeeping, made once and never destroyed, so that threads ending during exit can
// still release their entries.
struct ProcessTables {
  std::mutex mutex;
  std::bitset<kLdtEntries> ldtUsed;
  std::bitset<kTlsSlotCount> tlsUsed;
  std::bitset<kImplicitTlsCount> implicitTlsUsed;
  std::vector<ThreadEnvironment*> environments;    // every live thread's
  ThreadEnvironmentBlock* processBlock = nullptr;  // stands for the PEB: zeroed, never written
};
ProcessTables& tables() {
  // A heap object that is never deleted, not a static object, so no exit-time destructor runs
  // before a late thread_local ThreadEnvironment destructor locks the mutex.
  static ProcessTables* const instance = new ProcessTables;
  return *instance;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "pe_loader: %s\n", what);
  std::abort();
}

ThreadEnvironmentBlock* newZeroedBlock() {
  // One page, page-aligned, since sizeof is 0x1000; zeroed because every field not set afterwards
  // must read 0.
  void* memory = std::aligned_alloc(4096, sizeof(ThreadEnvironmentBlock));
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, sizeof(ThreadEnvironmentBlock));
  return static_cast<ThreadEnvironmentBlock*>(memory);
}

// Pointers fit in 32 bits here; these words are the addresses DLL code reads from the block.
std::uint32_t linear(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

// Writes LDT entry `entry` as a 32-bit data segment over `block` (or an empty, not-present one for
// null) and, for a block, loads its selector into %fs.
void installSegment(int entry, const ThreadEnvironmentBlock* block) {
  // For null the entry is not present and read-only with base and limit 0, so nothing can use it;
  // for a block the byte-granular limit 0xFFF covers offsets 0 to 0xFFF.
  user_desc descriptor{};
  descriptor.entry_number = static_cast<unsigned>(entry);
  descriptor.base_addr = block != nullptr ? linear(block) : 0;
  descriptor.limit = block != nullptr ? sizeof(ThreadEnvironmentBlock) - 1 : 0;
  descriptor.seg_32bit = 1;
  descriptor.seg_not_present = block != nullptr ? 0 : 1;
  descriptor.read_exec_only = block != nullptr ? 0 : 1;
  descriptor.useable = 1;
  // Without this segment no DLL code can reach its block, so a failure aborts rather than
  // returning.
  if (syscall(SYS_modify_ldt, kModifyLdtWrite, &descriptor, sizeof descriptor) != 0) {
    fatal("modify_ldt cannot install the thread environment segment");
  }
  // Selector: the entry, table indicator 1 (LDT), privilege level 3.
  const std::uint16_t selector = block != nullptr ? static_cast<std::uint16_t>((entry << 3) | 7) : 0;
  // Entry 5 gives (5 << 3) | 7 = 0x2F. For null, %fs gets the null selector, so a later %fs access
  // faults instead of reaching a freed block. The LDT write above has to come first.
  __asm__ volatile("movw %0, %%fs" : : "r"(selector));
}

}  // namespace

// The block came from aligned_alloc, so it goes back through free, not delete.
void ThreadEnvironment::BlockDeleter::operator()(ThreadEnvironmentBlock* block) const { std::free(block); }

// Runs on the thread it describes, through current(): pthread_self, gettid and the %fs load all
// refer to the calling thread.
ThreadEnvironment::ThreadEnvironment() : block_(newZeroedBlock()) {
  ThreadEnvironmentBlock& teb = *block_;
  teb.exceptionList = 0xFFFFFFFFu;
  pthread_attr_t attributes;
  void* stackLow = nullptr;
  std::size_t stackSize = 0;
  // If the attributes cannot be read, stackLow and stackSize stay 0 and both stack fields read 0.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &stackLow, &stackSize);
    pthread_attr_destroy(&attributes);
  }
  teb.stackLimit = linear(stackLow);
  // The stack's high end: low 0xB7000000 with size 0x800000 gives 0xB7800000.
  teb.stackBase = linear(static_cast<char*>(stackLow) + stackSize);
  teb.self = linear(&teb);
  teb.processId = static_cast<std::uint32_t>(getpid());
  teb.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  // The array belongs to this object, which stays put for the thread's life, so the address stays
  // valid.
  teb.threadLocalStoragePointer = linear(implicitTls_);
  // Sized before the environment is listed, so releaseImplicitTlsIndex may index any listed
  // environment.
  implicitTlsData_.resize(kImplicitTlsCount);
  {
    // Listing, the shared process block (made by the first thread) and the LDT entry are taken
    // under one lock, so two starting threads never take the same entry.
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().environments.push_back(this);
    if (tables().processBlock == nullptr) tables().processBlock = newZeroedBlock();
    teb.processEnvironmentBlock = linear(tables().processBlock);
    for (int entry = 0; entry < kLdtEntries; ++entry) {
      if (!tables().ldtUsed[entry]) {
        tables().ldtUsed[entry] = true;
        ldtEntry_ = entry;
        break;
      }
    }
  }
  // ldtEntry_ stays -1 only when all 8192 entries are taken.
  if (ldtEntry_ < 0) fatal("no free LDT entry for another thread environment");
  installSegment(ldtEntry_, &teb);
}

ThreadEnvironment::~ThreadEnvironment() {
  // The entry is emptied before it is marked free; freed first, another thread could write it and
  // this line would then overwrite that thread's segment.
  installSegment(ldtEntry_, nullptr);
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().ldtUsed[ldtEntry_] = false;
  auto& environments = tables().environments;
  // Unlisted, so allocateTlsSlot and releaseImplicitTlsIndex no longer touch a block about to be
  // freed.
  environments.erase(std::remove(environments.begin(), environments.end(), this), environments.end());
}

ThreadEnvironment& ThreadEnvironment::current() {
  // Built on each thread's first call and destroyed when that thread ends; threads that never call
  // this get no %fs segment.
  thread_local ThreadEnvironment environment;
  return environment;
}

// Locked because releaseImplicitTlsIndex, from any thread, clears the same two arrays.
void ThreadEnvironment::setImplicitTls(std::uint32_t index, std::unique_ptr<std::uint8_t[]> data) {
  if (index >= kImplicitTlsCount) fatal("implicit TLS index out of range");
  std::lock_guard<std::mutex> lock(tables().mutex);
  // The address is read before the move empties `data`; assigning below frees any block the index
  // held.
  implicitTls_[index] = linear(data.get());
  implicitTlsData_[index] = std::move(data);
}

namespace {

// The first free entry of `used`, now taken; -1 when all are taken. Under the tables' lock.
template <std::size_t N>
int takeFirstFree(std::bitset<N>& used) {
  // Lowest number first, so a number just released is handed out again next, as the tests expect
  // of TlsAlloc.
  for (std::size_t entry = 0; entry < N; ++entry) {
    if (!used[entry]) {
      used[entry] = true;
      return static_cast<int>(entry);
    }
  }
  return -1;
}

}  // namespace

// Clears the slot in every listed thread, so a value left by an earlier owner of the number never
// shows; threads that start later get a zeroed block anyway.
int allocateTlsSlot() {
  std::lock_guard<std::mutex> lock(tables().mutex);
  const int slot = takeFirstFree(tables().tlsUsed);
  if (slot >= 0) {
    for (ThreadEnvironment* environment : tables().environments) environment->block().tlsSlots[slot] = 0;
  }
  return slot;
}

// Out-of-range numbers are ignored; the values threads stored stay until the number is next
// allocated.
void releaseTlsSlot(int slot) {
  if (slot < 0 || slot >= kTlsSlotCount) return;
  std::lock_guard<std::mutex> lock(tables().mutex);
  tables().tlsUsed[slot] = false;
}

// Unsigned, so a -1 passed by a DLL arrives as 0xFFFFFFFF and fails the range check.
bool tlsSlotAllocated(std::uint32_t slot) {
  if (slot >= kTlsSlotCount) return false;
  std::lock_guard<std::mutex> lock(tables().mutex);
  return tables().tlsUsed[slot];
}

// A bitset apart from tlsUsed, so TlsFree, which checks only tlsUsed, rejects these numbers.
int allocateImplicitTlsIndex() {
  std::lock_guard<std::mutex> lock(tables().mutex);
  return takeFirstFree(tables().implicitTlsUsed);
}

// Each thread's block for the index is dropped before the index is marked free, so an image given
// the number next never sees the previous image's data.
void releaseImplicitTlsIndex(int index) {
  if (index < 0 || index >= kImplicitTlsCount) return;
  std::lock_guard<std::mutex> lock(tables().mutex);
  for (ThreadEnvironment* environment : tables().environments) {
    environment->implicitTls_[index] = 0;
    environment->implicitTlsData_[index].reset();
  }
  tables().implicitTlsUsed[index] = false;
}
