#include "pe_loader/win32_stand_ins.h"

#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "pe_loader/foreign_call.h"
#include "pe_loader/pe_module.h"
#include "pe_loader/thread_environment.h"

// The DLL calls these with a stack aligned to 4 bytes only; the library is built with
// -mincoming-stack-boundary=2, so every one that calls on realigns first.
#define WINAPI __attribute__((stdcall))

namespace {

using Dword = std::uint32_t;
using Bool = int;

constexpr Dword kErrorSuccess = 0;
constexpr Dword kErrorInvalidHandle = 6;
constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorModNotFound = 126;
constexpr Dword kErrorProcNotFound = 127;
constexpr Dword kErrorInvalidAddress = 487;
// TlsAlloc's failure value, returned instead of a slot number.
constexpr Dword kTlsOutOfIndexes = 0xFFFFFFFFu;

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "pe_loader: %s\n", what);
  // Flushed so the message is out before abort ends the process.
  std::fflush(stderr);
  std::abort();
}

// The StandInCalls record: off (one relaxed load per stand-in call) unless one is alive.
std::atomic<bool> recordingCalls{false};
std::mutex recordedCallsMutex;
std::vector<std::string> recordedCalls;  // guarded by recordedCallsMutex

void note(const char* standIn) {
  // The flag only gates; a call racing StandInCalls' constructor or destructor may or may not be
  // recorded.
  if (!recordingCalls.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(recordedCallsMutex);
  recordedCalls.emplace_back(standIn);
}

ThreadEnvironmentBlock& teb() { return ThreadEnvironment::current().block(); }
// The word at offset 0x34 of the block, the same one DLL code reading %fs:0x34 sees.
void setLastError(Dword error) { teb().lastErrorValue = error; }

// ---- KERNEL32: errors, threads, time

Dword WINAPI GetLastError() {
  note("GetLastError");
  return teb().lastErrorValue;
}
void WINAPI SetLastError(Dword error) {
  note("SetLastError");
  setLastError(error);
}
Dword WINAPI GetCurrentThreadId() {
  note("GetCurrentThreadId");
  return teb().threadId;
}
Dword WINAPI GetCurrentProcessId() {
  note("GetCurrentProcessId");
  return static_cast<Dword>(getpid());
}

void WINAPI Sleep(Dword milliseconds) {
  note("Sleep");
  // Sleep(0) only gives up the time slice; Sleep(250) sleeps 250000 microseconds.
  if (milliseconds == 0) {
    sched_yield();
  } else {
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
  }
}

// A CRITICAL_SECTION is 24 bytes of the caller's; its first word holds a recursive mutex of ours
// (a critical section may be entered again by the thread that owns it).
struct CriticalSection {
  // Four bytes here, since pointers are 32-bit, which the size check below relies on.
  std::recursive_mutex* mutex;
  std::uint32_t rest[5];
};
static_assert(sizeof(CriticalSection) == 24);

// A null section or one not yet initialised aborts instead of dereferencing a null mutex.
std::recursive_mutex& mutexOf(CriticalSection* section) {
  if (section == nullptr || section->mutex == nullptr)
    fatal("a critical section was used before InitializeCriticalSection");
  return *section->mutex;
}
void WINAPI InitializeCriticalSection(CriticalSection* section) {
  note("InitializeCriticalSection");
  // The other five words read 0 after initialisation.
  std::memset(section, 0, sizeof *section);
  section->mutex = new std::recursive_mutex;
}
void WINAPI DeleteCriticalSection(CriticalSection* section) {
  note("DeleteCriticalSection");
  // Zeroed after the mutex is deleted, so any later use of the section aborts in mutexOf; the
  // tests check the first word is 0.
  delete &mutexOf(section);
  std::memset(section, 0, sizeof *section);
}
void WINAPI EnterCriticalSection(CriticalSection* section) {
  note("EnterCriticalSection");
  mutexOf(section).lock();
}
void WINAPI LeaveCriticalSection(CriticalSection* section) {
  note("LeaveCriticalSection");
  mutexOf(section).unlock();
}

// ---- KERNEL32: thread-local slots (kept in each thread's environment block)

Dword WINAPI TlsAlloc() {
  note("TlsAlloc");
  const int slot = allocateTlsSlot();
  // allocateTlsSlot's -1 becomes 0xFFFFFFFF.
  return slot < 0 ? kTlsOutOfIndexes : static_cast<Dword>(slot);
}
Bool WINAPI TlsFree(Dword slot) {
  note("TlsFree");
  // The check and the release lock separately; a number not allocated sets error 87 and returns
  // FALSE.
  if (!tlsSlotAllocated(slot)) {
    setLastError(kErrorInvalidParameter);
    return 0;
  }
  releaseTlsSlot(static_cast<int>(slot));
  return 1;
}
void* WINAPI TlsGetValue(Dword slot) {
  note("TlsGetValue");
  if (!tlsSlotAllocated(slot)) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // Cleared on success, so a caller can tell a stored 0 from a failure by GetLastError.
  setLastError(kErrorSuccess);
  return reinterpret_cast<void*>(std::uintptr_t{teb().tlsSlots[slot]});
}
Bool WINAPI TlsSetValue(Dword slot, void* value) {
  note("TlsSetValue");
  if (!tlsSlotAllocated(slot)) {
    setLastError(kErrorInvalidParameter);
    return 0;
  }
  // Slots hold 32-bit words, the full width of a pointer here.
  teb().tlsSlots[slot] = static_cast<Dword>(reinterpret_cast<std::uintptr_t>(value));
  return 1;
}

// ---- KERNEL32: modules. The images this loader has loaded are the only modules there are; the
// system DLLs it stands in for have no handles.

PeModule* moduleOf(void* handle) {
  // Only the exact base is a module handle; any other address inside an image yields null.
  PeModule* module = PeModule::containing(handle);
  return module != nullptr && reinterpret_cast<std::uintptr_t>(handle) == module->base() ? module : nullptr;
}

void* WINAPI GetModuleHandleA(const char* name) {
  note("GetModuleHandleA");
  // Finds only images already loaded; a null name fails with 126 like an unknown one.
  PeModule* module = name != nullptr ? PeModule::named(name) : nullptr;
  if (module == nullptr) {
    setLastError(kErrorModNotFound);
    return nullptr;
  }
  return reinterpret_cast<void*>(module->base());
}
void* WINAPI LoadLibraryA(const char* name) {
  note("LoadLibraryA");
  PeModule* module = name != nullptr ? PeModule::named(name) : nullptr;
  if (module == nullptr) {
    setLastError(kErrorModNotFound);
    return nullptr;
  }
  // Loads nothing: it counts one more reference on an image already loaded, which FreeLibrary
  // drops.
  module->addLibraryReference();
  return reinterpret_cast<void*>(module->base());
}
Bool WINAPI FreeLibrary(void* handle) {
  note("FreeLibrary");
  PeModule* module = moduleOf(handle);
  // When no reference is left to drop, FreeLibrary fails with 6, as the tests check after one call
  // too many.
  if (module == nullptr || !module->dropLibraryReference()) {
    setLastError(kErrorInvalidHandle);
    return 0;
  }
  return 1;
}
void* WINAPI GetProcAddress(void* handle, const char* name) {
  note("GetProcAddress");
  PeModule* module = moduleOf(handle);
  if (module == nullptr) {
    setLastError(kErrorInvalidHandle);
    return nullptr;
  }
  void* address = nullptr;
  if (reinterpret_cast<std::uintptr_t>(name) >= 0x10000) {  // below: an ordinal, not served
    try {
      address = module->exportedAddress(name);
    } catch (const PeError&) {
      address = nullptr;  // a forwarded export
    }
  }
  // An ordinal, an unknown name and a forwarded export all end here with 127.
  if (address == nullptr) setLastError(kErrorProcNotFound);
  return address;
}

// ---- KERNEL32: the pages of loaded images

struct MemoryBasicInformation {
  // Seven 32-bit words in the order of Windows' MEMORY_BASIC_INFORMATION, 28 bytes in all.
  std::uint32_t baseAddress;
  std::uint32_t allocationBase;
  Dword allocationProtect;
  std::uint32_t regionSize;
  Dword state;
  Dword protect;
  Dword type;
};
static_assert(sizeof(MemoryBasicInformation) == 28);
constexpr Dword kMemCommit = 0x1000;
constexpr Dword kMemImage = 0x1000000;
constexpr Dword kPageExecuteWriteCopy = 0x80;

std::uint32_t WINAPI VirtualQuery(const void* address, MemoryBasicInformation* information, std::uint32_t length) {
  note("VirtualQuery");
  PeModule* module = PeModule::containing(address);
  // Without a module the error is 487 even if `information` is also bad; otherwise a null or short
  // buffer gives 87.
  if (module == nullptr || information == nullptr || length < sizeof *information) {
    setLastError(module == nullptr ? kErrorInvalidAddress : kErrorInvalidParameter);
    return 0;
  }
  const PeModule::Region region = module->regionAt(reinterpret_cast<std::uintptr_t>(address));
  *information = MemoryBasicInformation{static_cast<std::uint32_t>(region.start),
                                        static_cast<std::uint32_t>(module->base()),
                                        kPageExecuteWriteCopy,
                                        region.size,
                                        kMemCommit,
                                        region.protection,
                                        kMemImage};
  // The number of bytes written, 28; 0 means failure.
  return sizeof *information;
}

Bool WINAPI VirtualProtect(void* address, std::uint32_t size, Dword protection, Dword* previous) {
  note("VirtualProtect");
  PeModule* module = PeModule::containing(address);
  Dword former = 0;
  if (module == nullptr || previous == nullptr ||
      !module->protect(reinterpret_cast<std::uintptr_t>(address), size, protection, former)) {
    setLastError(module == nullptr ? kErrorInvalidAddress : kErrorInvalidParameter);
    return 0;
  }
  *previous = former;
  return 1;
}

// ---- msvcrt: start-up and termination

void msvcrtInitterm(void (**begin)(), void (**end)()) {
  note("_initterm");
  // Entries in [begin, end) in order, nulls skipped: {f, null, f} calls f twice, each through
  // callForeign with a fresh stack misalignment.
  for (void (**entry)() = begin; entry < end; ++entry) {
    if (*entry != nullptr) callForeign(nextForeignMisalignment(), *entry);
  }
}

[[noreturn]] void msvcrtAmsgExit(int code) {
  note("_amsg_exit");
  // Code 8 prints R6008.
  std::fprintf(stderr, "pe_loader: the DLL ended with C runtime error R60%02d\n", code);
  fatal("_amsg_exit");
}
[[noreturn]] void msvcrtAbort() {
  note("abort");
  fatal("the DLL called abort()");
}

std::atomic<void*> userMathErrorHandler{nullptr};  // kept; no stand-in raises a maths error
void msvcrtSetUserMathErr(void* handler) {
  note("__setusermatherr");
  // Only stored, never called.
  userMathErrorHandler = handler;
}

int* msvcrtErrno() {
  note("_errno");
  // errno is per thread, so each thread gets its own address.
  return &errno;
}

// Recursive, so a thread holding lock n may take it again; a number outside 0 to 63 aborts.
std::recursive_mutex runtimeLocks[64];  // msvcrt's numbered internal locks
std::recursive_mutex& runtimeLock(int number) {
  if (number < 0 || number >= 64) fatal("_lock with an unknown lock number");
  return runtimeLocks[number];
}
void msvcrtLock(int number) {
  note("_lock");
  runtimeLock(number).lock();
}
void msvcrtUnlock(int number) {
  note("_unlock");
  runtimeLock(number).unlock();
}

// ---- msvcrt: stdio. _iob is msvcrt's FILE array (32-byte records); entries 1 and 2, stdout and
// stderr, are written to this process's streams. Formats are passed to this C library's printf:
// msvcrt's own conversions (%I64d, %S, ...) are not translated.

struct MsvcrtFile {
  std::uint8_t bytes[32];
};
// The records are never read or written here; only their addresses matter to streamOf.
MsvcrtFile msvcrtIob[20];

std::FILE* streamOf(MsvcrtFile* file) {
  // Only stdout (entry 1) and stderr (entry 2) are served; any other record aborts.
  if (file == &msvcrtIob[1]) return stdout;
  if (file == &msvcrtIob[2]) return stderr;
  fatal("the DLL wrote to a FILE other than stdout and stderr");
}
int msvcrtVfprintf(MsvcrtFile* file, const char* format, va_list arguments) {
  note("vfprintf");
  return std::vfprintf(streamOf(file), format, arguments);
}
std::size_t msvcrtFwrite(const void* data, std::size_t size, std::size_t count, MsvcrtFile* file) {
  note("fwrite");
  return std::fwrite(data, size, count, streamOf(file));
}

// ---- msvcrt: memory, strings and the exact maths, the same meaning as this C library's

void* msvcrtMalloc(std::size_t size) {
  note("malloc");
  // These share this process's heap, so a block from the DLL's malloc may be freed by either
  // side's free.
  return std::malloc(size);
}
void* msvcrtCalloc(std::size_t count, std::size_t size) {
  note("calloc");
  return std::calloc(count, size);
}
void* msvcrtRealloc(void* block, std::size_t size) {
  note("realloc");
  return std::realloc(block, size);
}
void msvcrtFree(void* block) {
  note("free");
  std::free(block);
}
void* msvcrtMemcpy(void* to, const void* from, std::size_t size) {
  note("memcpy");
  return std::memcpy(to, from, size);
}
void* msvcrtMemmove(void* to, const void* from, std::size_t size) {
  note("memmove");
  return std::memmove(to, from, size);
}
void* msvcrtMemset(void* to, int value, std::size_t size) {
  note("memset");
  return std::memset(to, value, size);
}
int msvcrtMemcmp(const void* a, const void* b, std::size_t size) {
  note("memcmp");
  return std::memcmp(a, b, size);
}
std::size_t msvcrtStrlen(const char* text) {
  note("strlen");
  return std::strlen(text);
}
int msvcrtStrcmp(const char* a, const char* b) {
  note("strcmp");
  return std::strcmp(a, b);
}
int msvcrtStrncmp(const char* a, const char* b, std::size_t size) {
  note("strncmp");
  return std::strncmp(a, b, size);
}
const char* msvcrtStrchr(const char* text, int character) {
  note("strchr");
  return std::strchr(text, character);
}
// Exact (fmod) or correctly rounded (sqrt) on every C library, unlike cos, pow and the other
// elementary functions, which are deliberately not served. The loader is built with SSE2 doubles:
// the x87's square root, rounded first to its extended precision and then to a double, would be
// one unit off for some inputs.
double msvcrtSqrt(double value) {
  note("sqrt");
  return std::sqrt(value);
}
double msvcrtFmod(double x, double y) {
  note("fmod");
  // fmod keeps x's sign: fmod(7.5, 2.0) is 1.5 and fmod(-2^60, 1.5) is -1.0.
  return std::fmod(x, y);
}

struct StandIn {
  const char* dll;
  const char* name;
  // A function's entry point, or for _iob the data's address.
  const void* address;
};

template <typename Function>
const void* addressOf(Function* function) {
  // One cast for every function type, stdcall ones included.
  return reinterpret_cast<const void*>(function);
}

// Scanned linearly by findStandIn, so order does not matter; each dll and name pair appears once.
const StandIn kStandIns[] = {
    {"KERNEL32.dll", "DeleteCriticalSection", addressOf(DeleteCriticalSection)},
    {"KERNEL32.dll", "EnterCriticalSection", addressOf(EnterCriticalSection)},
    {"KERNEL32.dll", "FreeLibrary", addressOf(FreeLibrary)},
    {"KERNEL32.dll", "GetCurrentProcessId", addressOf(GetCurrentProcessId)},
    {"KERNEL32.dll", "GetCurrentThreadId", addressOf(GetCurrentThreadId)},
    {"KERNEL32.dll", "GetLastError", addressOf(GetLastError)},
    {"KERNEL32.dll", "GetModuleHandleA", addressOf(GetModuleHandleA)},
    {"KERNEL32.dll", "GetProcAddress", addressOf(GetProcAddress)},
    {"KERNEL32.dll", "InitializeCriticalSection", addressOf(InitializeCriticalSection)},
    {"KERNEL32.dll", "LeaveCriticalSection", addressOf(LeaveCriticalSection)},
    {"KERNEL32.dll", "LoadLibraryA", addressOf(LoadLibraryA)},
    {"KERNEL32.dll", "SetLastError", addressOf(SetLastError)},
    {"KERNEL32.dll", "Sleep", addressOf(Sleep)},
    {"KERNEL32.dll", "TlsAlloc", addressOf(TlsAlloc)},
    {"KERNEL32.dll", "TlsFree", addressOf(TlsFree)},
    {"KERNEL32.dll", "TlsGetValue", addressOf(TlsGetValue)},
    {"KERNEL32.dll", "TlsSetValue", addressOf(TlsSetValue)},
    {"KERNEL32.dll", "VirtualProtect", addressOf(VirtualProtect)},
    {"KERNEL32.dll", "VirtualQuery", addressOf(VirtualQuery)},
    {"msvcrt.dll", "__setusermatherr", addressOf(msvcrtSetUserMathErr)},
    {"msvcrt.dll", "_amsg_exit", addressOf(msvcrtAmsgExit)},
    {"msvcrt.dll", "_errno", addressOf(msvcrtErrno)},
    {"msvcrt.dll", "_initterm", addressOf(msvcrtInitterm)},
    {"msvcrt.dll", "_iob", msvcrtIob},  // data: the IAT slot holds the array's address
    {"msvcrt.dll", "_lock", addressOf(msvcrtLock)},
    {"msvcrt.dll", "_unlock", addressOf(msvcrtUnlock)},
    {"msvcrt.dll", "abort", addressOf(msvcrtAbort)},
    {"msvcrt.dll", "calloc", addressOf(msvcrtCalloc)},
    {"msvcrt.dll", "fmod", addressOf(msvcrtFmod)},
    {"msvcrt.dll", "free", addressOf(msvcrtFree)},
    {"msvcrt.dll", "fwrite", addressOf(msvcrtFwrite)},
    {"msvcrt.dll", "malloc", addressOf(msvcrtMalloc)},
    {"msvcrt.dll", "memcmp", addressOf(msvcrtMemcmp)},
    {"msvcrt.dll", "memcpy", addressOf(msvcrtMemcpy)},
    {"msvcrt.dll", "memmove", addressOf(msvcrtMemmove)},
    {"msvcrt.dll", "memset", addressOf(msvcrtMemset)},
    {"msvcrt.dll", "realloc", addressOf(msvcrtRealloc)},
    {"msvcrt.dll", "sqrt", addressOf(msvcrtSqrt)},
    {"msvcrt.dll", "strchr", addressOf(msvcrtStrchr)},
    {"msvcrt.dll", "strcmp", addressOf(msvcrtStrcmp)},
    {"msvcrt.dll", "strlen", addressOf(msvcrtStrlen)},
    {"msvcrt.dll", "strncmp", addressOf(msvcrtStrncmp)},
    {"msvcrt.dll", "vfprintf", addressOf(msvcrtVfprintf)},
};

}  // namespace

const void* findStandIn(const std::string& dll, const std::string& name) {
  for (const StandIn& entry : kStandIns) {
    // The DLL name compares in any case ("kernel32.DLL" finds KERNEL32.dll), the entry name
    // exactly ("Malloc" finds nothing).
    if (strcasecmp(entry.dll, dll.c_str()) == 0 && name == entry.name) return entry.address;
  }
  return nullptr;
}

std::vector<std::string> servedImports() {
  std::vector<std::string> names;
  // Each as "dll!name", such as "KERNEL32.dll!Sleep", in table order.
  for (const StandIn& entry : kStandIns) names.push_back(std::string(entry.dll) + "!" + entry.name);
  return names;
}

StandInCalls::StandInCalls() {
  // exchange returns the previous flag, so a second recorder alive at the same time aborts.
  if (recordingCalls.exchange(true)) fatal("only one StandInCalls may record at a time");
}

StandInCalls::~StandInCalls() {
  // Recording stops first, then take discards what is left, so the next recorder starts with an
  // empty list.
  recordingCalls = false;
  take();
}

std::vector<std::string> StandInCalls::take() {
  std::lock_guard<std::mutex> lock(recordedCallsMutex);
  // Swaps the list for an empty one under the lock, returning everything recorded since the last
  // take.
  return std::exchange(recordedCalls, {});
}
