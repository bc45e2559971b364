// C++ thread_local for the Windows module file, without a lock.
//
// GCC for this target has no native thread-local storage: it emulates each thread_local variable
// through __emutls_get_address. libgcc's version guards a variable's first use with a mutex built on
// Win32 semaphores. This one takes none: each thread_local variable gets one Win32 TLS slot, claimed
// by the first thread to need it with a single compare-and-swap (a thread that loses the race gives
// its slot back), and each thread's copy of the variable is made on the thread's first use and freed
// by the C runtime's thread-exit callback. The module's one thread_local is the random sequence's
// place in the calling thread's chunk (shading/shadow_random.cpp).
//
// It never ends the host's process. A thread that can have no copy of its own (the process has no
// TLS slot left, memory runs out, or a variable asks for more alignment than calloc gives) gets the
// shared stand-in instead: zeros in read-only memory, the same for every such thread. The module's
// thread_local records begin with a word that their initial value sets to non-zero, so a zero there
// tells the code it has no place of its own and must keep to shared state (shadow_random.cpp then
// reserves each block of draws with one atomic addition). Without a slot, the variable keeps the
// stand-in for good; without memory for its copy, the thread keeps it until it ends; without memory
// to note the slot's destructor, the next use tries again.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// The C runtime's registration of a destructor for a TLS slot's value, run when a thread ends (0 on
// success), and its removal.
extern "C" int __mingwthr_key_dtor(DWORD key, void (*destructor)(void*));
extern "C" int __mingwthr_remove_key_dtor(DWORD key);

namespace {

// How GCC describes one emulated thread_local variable (libgcc's __emutls_object).
struct EmulatedThreadLocal {
  std::uintptr_t size;
  std::uintptr_t align;
  std::atomic<std::uintptr_t> slot;  // the Win32 TLS index + 1; 0 until the variable is first used
  const void* initialValue;          // null: all zeros
};
static_assert(sizeof(std::atomic<std::uintptr_t>) == sizeof(std::uintptr_t));

// The stand-in for a thread without a copy of its own; larger than any thread_local of the module.
alignas(16) const unsigned char kNoPlace[64] = {};
void* noPlace() { return const_cast<unsigned char*>(kNoPlace); }

constexpr std::uintptr_t kNoSlot = std::numeric_limits<std::uintptr_t>::max();

void freeCopy(void* copy) {
  if (copy != noPlace()) std::free(copy);
}

// The variable's slot (the Win32 TLS index + 1), or kNoSlot when the process has none left; 0 when
// there was no memory to note the slot's destructor (tried again on the next use).
std::uintptr_t claimSlot(EmulatedThreadLocal& variable) {
  const DWORD index = TlsAlloc();
  std::uintptr_t slot = kNoSlot;
  if (index != TLS_OUT_OF_INDEXES) {
    if (__mingwthr_key_dtor(index, freeCopy) != 0) {
      TlsFree(index);
      return 0;
    }
    slot = index + 1u;
  }
  std::uintptr_t claimed = 0;
  if (variable.slot.compare_exchange_strong(claimed, slot, std::memory_order_acq_rel)) return slot;
  if (slot != kNoSlot) {  // another thread claimed one first
    __mingwthr_remove_key_dtor(index);
    TlsFree(index);
  }
  return claimed;
}

// A fresh copy of the variable for the calling thread, or the stand-in.
void* makeCopy(const EmulatedThreadLocal& variable) {
  if (variable.align > alignof(std::max_align_t) || variable.size > sizeof kNoPlace) return noPlace();
  void* copy = std::calloc(1, variable.size != 0 ? variable.size : 1);
  if (copy == nullptr) return noPlace();
  if (variable.initialValue != nullptr) std::memcpy(copy, variable.initialValue, variable.size);
  return copy;
}

}  // namespace

extern "C" void* __emutls_get_address(EmulatedThreadLocal* variable) {
  std::uintptr_t slot = variable->slot.load(std::memory_order_acquire);
  if (slot == 0) slot = claimSlot(*variable);
  if (slot == 0 || slot == kNoSlot) return noPlace();
  const DWORD index = static_cast<DWORD>(slot - 1u);
  void* copy = TlsGetValue(index);
  if (copy == nullptr) {
    copy = makeCopy(*variable);
    TlsSetValue(index, copy);
  }
  return copy;
}
