// The Win32 thread environment block (TEB) a DLL reaches through %fs, one per thread that calls into
// a loaded image. The fields a DLL's start-up code or compiler-generated code read are filled in;
// everything else in the block is zero. The block is installed as an LDT segment (modify_ldt) and
// loaded into %fs, which 32-bit Linux leaves unused (its own thread pointer is %gs).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int kTlsSlotCount = 64;      // TlsAlloc slots per process
inline constexpr int kImplicitTlsCount = 64;  // loaded images with implicit TLS per process

struct ThreadEnvironmentBlock {
  std::uint32_t exceptionList;  // 0x00: end of the SEH chain, 0xFFFFFFFF
  std::uint32_t stackBase;      // 0x04: the thread's stack, highest address
  std::uint32_t stackLimit;     // 0x08: its lowest address
  std::uint32_t reserved0C[3];
  std::uint32_t self;  // 0x18: the block's own linear address
  std::uint32_t environmentPointer;
  std::uint32_t processId;  // 0x20
  std::uint32_t threadId;   // 0x24
  std::uint32_t activeRpcHandle;
  std::uint32_t threadLocalStoragePointer;  // 0x2C: array of implicit-TLS blocks, by image TLS index
  std::uint32_t processEnvironmentBlock;    // 0x30: a zeroed block; nothing in it is emulated
  std::uint32_t lastErrorValue;             // 0x34: GetLastError
  std::uint8_t reserved38[0xE10 - 0x38];
  std::uint32_t tlsSlots[kTlsSlotCount];  // 0xE10: TlsGetValue / TlsSetValue
  std::uint8_t reservedF10[0x1000 - 0xF10];
};
static_assert(sizeof(ThreadEnvironmentBlock) == 0x1000);

class ThreadEnvironment {
 public:
  // The calling thread's environment, made and loaded into %fs on first use. Lives until the thread
  // ends.
  static ThreadEnvironment& current();

  ThreadEnvironmentBlock& block() { return *block_; }
  // The implicit-TLS block of the image with TLS index `index`, owned here; null for none.
  void setImplicitTls(std::uint32_t index, std::unique_ptr<std::uint8_t[]> data);

  ThreadEnvironment(const ThreadEnvironment&) = delete;
  ThreadEnvironment& operator=(const ThreadEnvironment&) = delete;
  ~ThreadEnvironment();

 private:
  ThreadEnvironment();

  struct BlockDeleter {
    void operator()(ThreadEnvironmentBlock* block) const;
  };
  friend void releaseImplicitTlsIndex(int index);

  std::unique_ptr<ThreadEnvironmentBlock, BlockDeleter> block_;
  // The array threadLocalStoragePointer points at, and the blocks it points to; changed under the
  // process tables' lock (an image's unloading clears its entry in every thread).
  std::uint32_t implicitTls_[kImplicitTlsCount] = {};
  std::vector<std::unique_ptr<std::uint8_t[]>> implicitTlsData_;
  int ldtEntry_ = -1;
};

// TlsAlloc's process-wide slot numbers, 0 to kTlsSlotCount - 1; -1 when all are taken. A slot
// handed out reads 0 in every thread, as Windows promises.
int allocateTlsSlot();
void releaseTlsSlot(int slot);
bool tlsSlotAllocated(std::uint32_t slot);

// The TLS indexes of images with implicit TLS, 0 to kImplicitTlsCount - 1, a pool of their own: a
// DLL's TlsFree cannot release one. -1 when all are taken. Releasing an index drops its block in
// every thread.
int allocateImplicitTlsIndex();
void releaseImplicitTlsIndex(int index);
