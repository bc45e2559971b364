/*
 * Builds the two disturbances that the header declares. The TLS one asks for slots until the
 * platform refuses and gives each one back on destruction. The allocator one finds the DLL's own
 * import address table entries for msvcrt.dll's malloc, calloc and realloc by walking the PE
 * import directory in the loaded image. It saves each entry and points it at a routine that
 * returns null, then writes the saved values back on destruction. That restore writes into the
 * DLL's image, so a FailingAllocator must be destroyed before its ModuleFile closes the file.
 */
#include "testing/windows_process.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "pe_loader/pe_format.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "pe_loader/thread_environment.h"
#endif

AllTlsSlotsTaken::AllTlsSlotsTaken() {
#if defined(_WIN32)
  // TlsAlloc answers TLS_OUT_OF_INDEXES once none are left; every index before that is kept so the
  // destructor can free it.
  for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots_.push_back(slot);
#else
  // A negative answer ends the loop in the same way.
  for (int slot; (slot = allocateTlsSlot()) >= 0;) slots_.push_back(static_cast<unsigned>(slot));
#endif
}

AllTlsSlotsTaken::~AllTlsSlotsTaken() {
  for (unsigned slot : slots_) {
#if defined(_WIN32)
    TlsFree(slot);
#else
    releaseTlsSlot(static_cast<int>(slot));
#endif
  }
}

namespace {

// The import address table entry through which the DLL whose image lies at `base` calls dll!name,
// or null. Both loaders leave the mingw-built DLL's import table writable.
void** importSlot(std::uintptr_t base, const char* dll, const char* name) {
  const auto* image = reinterpret_cast<const char*>(base);
  std::uint32_t peOffset = 0;
  // The image is mapped at `base`, so each RVA is an offset from `image`. memcpy reads the fields
  // without assuming their alignment.
  std::memcpy(&peOffset, image + pe::kDosNewHeaderOffset, sizeof peOffset);
  pe::OptionalHeader32 header;
  // The optional header follows the 4-byte PE signature and the file header.
  std::memcpy(&header, image + peOffset + 4 + sizeof(pe::FileHeader), sizeof header);
  const pe::DataDirectory imports = header.dataDirectory[pe::kImportDirectory];
  // The descriptor table ends at the first entry whose name RVA is zero.
  for (std::uint32_t at = imports.virtualAddress;; at += sizeof(pe::ImportDescriptor)) {
    pe::ImportDescriptor descriptor;
    std::memcpy(&descriptor, image + at, sizeof descriptor);
    if (descriptor.name == 0) return nullptr;
    if (std::string(image + descriptor.name) != dll) continue;
    // The lookup table keeps the names even after the loader has filled firstThunk with addresses.
    // firstThunk is used only when a lookup table is absent.
    const std::uint32_t lookup =
        descriptor.originalFirstThunk != 0 ? descriptor.originalFirstThunk : descriptor.firstThunk;
    for (std::uint32_t index = 0;; ++index) {
      std::uint32_t entry = 0;
      std::memcpy(&entry, image + lookup + 4 * index, sizeof entry);
      if (entry == 0) return nullptr;
      // Entries with the ordinal bit set carry no name. Otherwise the entry is the RVA of a 2-byte
      // hint followed by the name. The slot returned is the same index in firstThunk.
      if ((entry & pe::kImportByOrdinal) == 0 && std::string(image + entry + 2) == name)
        return reinterpret_cast<void**>(base + descriptor.firstThunk + 4 * index);
    }
  }
}

// cdecl, whatever the arguments: the caller removes them.
void* failingAllocation() { return nullptr; }

}  // namespace

FailingAllocator::FailingAllocator(const ModuleFile& dll) {
  for (const char* name : {"malloc", "calloc", "realloc"}) {
    void** slot = importSlot(dll.imageBase(), "msvcrt.dll", name);
    // A function the DLL does not import is skipped, so count() can be below three.
    if (slot == nullptr) continue;
    replaced_.push_back({slot, *slot});
    *slot = reinterpret_cast<void*>(failingAllocation);
  }
}

FailingAllocator::~FailingAllocator() {
  // Each original address goes back into the slot it came from.
  for (const auto& [slot, original] : replaced_) *slot = original;
}
