// C++ thread_local for the Windows module file, without a lock.
//
// GCC for this target has no native thread-local storage: it emulates each thread_local variable
// through __emutls_get_address. libgcc's version guards a variable's first use with a mutex built on
// Win32 semaphores. This one takes none: each thread_local variable gets one Win32 TLS slot, claimed
// by the first thread to need it with a single compare-and-swap (a thread that loses the race gives
// its slot back), and each thread's copy of the variable is made on the thread's first use and freed
// by the C runtime's thread-exit callback. The module's one thread_local is the random sequence's
// place in the calling thread's chunk (shading/shadow_random.cpp).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The C runtime's registration of a destructor for a TLS slot's value, run when a thread ends.
extern "C" int __mingwthr_key_dtor(DWORD key, void (*destructor)(void*));

namespace {

// How GCC describes one emulated thread_local variable (libgcc's __emutls_object).
struct EmulatedThreadLocal {
  std::uintptr_t size;
  std::uintptr_t align;
  std::atomic<std::uintptr_t> slot;  // the Win32 TLS index + 1; 0 until the variable is first used
  const void* initialValue;          // null: all zeros
};
static_assert(sizeof(std::atomic<std::uintptr_t>) == sizeof(std::uintptr_t));

std::uintptr_t claimSlot(EmulatedThreadLocal& variable) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) std::abort();
  std::uintptr_t claimed = 0;
  if (!variable.slot.compare_exchange_strong(claimed, index + 1u, std::memory_order_acq_rel)) {
    TlsFree(index);  // another thread claimed one first
    return claimed;
  }
  __mingwthr_key_dtor(index, std::free);
  return index + 1u;
}

void* makeCopy(const EmulatedThreadLocal& variable) {
  if (variable.align > alignof(std::max_align_t)) std::abort();  // calloc aligns no further
  void* copy = std::calloc(1, variable.size != 0 ? variable.size : 1);
  if (copy == nullptr) std::abort();
  if (variable.initialValue != nullptr) std::memcpy(copy, variable.initialValue, variable.size);
  return copy;
}

}  // namespace

extern "C" void* __emutls_get_address(EmulatedThreadLocal* variable) {
  std::uintptr_t slot = variable->slot.load(std::memory_order_acquire);
  if (slot == 0) slot = claimSlot(*variable);
  const DWORD index = static_cast<DWORD>(slot - 1u);
  void* copy = TlsGetValue(index);
  if (copy == nullptr) {
    copy = makeCopy(*variable);
    TlsSetValue(index, copy);
  }
  return copy;
}
