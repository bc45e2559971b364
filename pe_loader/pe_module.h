// A 32-bit Windows DLL loaded into this 32-bit Linux process and ready to be called, the way the
// Windows loader would leave it: sections mapped at the image base (or relocated elsewhere) with
// their page protections, every import bound to a stand-in of this loader's (an import it does not
// serve is an error, never a silent stub), a thread environment in %fs, implicit TLS set up, the
// TLS callbacks and the entry point run for the process attach. Unloading runs the detach.
//
// Calls into the image go through the foreign-call trampoline (foreign_call.h); threads other than
// the loading one call attachThread() first, as Windows would notify the DLL of a new thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pe_loader/pe_image.h"

struct PeLoadOptions {
  // Map at the image's preferred base when that range is free; false maps it elsewhere on purpose,
  // so that the base relocations are applied.
  bool preferImageBase = true;
};

class PeModule {
 public:
  // Loads, binds and initialises the DLL; throws PeError with a message naming the fault.
  static std::unique_ptr<PeModule> load(const std::string& path, PeLoadOptions options = {});
  ~PeModule();  // process detach, then the image is unmapped
  PeModule(const PeModule&) = delete;
  PeModule& operator=(const PeModule&) = delete;

  std::uintptr_t base() const { return base_; }
  std::uint32_t size() const { return size_; }
  bool relocated() const { return base_ != preferredBase_; }
  // The file's name without its folders, as GetModuleHandleA knows it.
  const std::string& fileName() const { return fileName_; }
  // Every bound import as "DLL!name", in the file's order.
  const std::vector<std::string>& imports() const { return imports_; }
  // The image's implicit-TLS index, as written to its TLS directory's index word; -1 without TLS.
  int tlsIndex() const { return tlsIndex_; }

  // The address of an export by name, or null when the DLL exports no such name. A forwarded
  // export is a PeError.
  void* exportedAddress(const std::string& name) const;

  // Thread attach and detach notifications (TLS callbacks, entry point) for the calling thread,
  // with its implicit-TLS block; the loading thread is attached by load().
  void attachThread();
  void detachThread();

  // The loaded image holding `address`, or null.
  static PeModule* containing(const void* address);
  // A loaded image by file name (case-insensitive), or null.
  static PeModule* named(const std::string& fileName);

  // VirtualQuery and VirtualProtect over this image's pages; Win32 PAGE_* protections.
  struct Region {
    std::uintptr_t start;
    std::uint32_t size;
    std::uint32_t protection;
  };
  Region regionAt(std::uintptr_t address) const;
  // Sets [address, address + size) to `protection`; false for a protection it cannot express.
  // `previous` receives the first page's former protection.
  bool protect(std::uintptr_t address, std::uint32_t size, std::uint32_t protection, std::uint32_t& previous);

  // LoadLibraryA / FreeLibrary on an image already loaded, from any thread: a reference taken, or
  // one dropped (false when none is held). The image stays loaded until its owner destroys it.
  void addLibraryReference();
  bool dropLibraryReference();

 private:
  PeModule() = default;
  void map(const PeImage& image, PeLoadOptions options);
  void relocate(const PeImage& image);
  void bindImports(const PeImage& image);
  void protectSections(const PeImage& image);
  // Reads the TLS directory, takes an index and writes it to the image; before protectSections.
  void prepareTls(const PeImage& image);
  // The TLS callbacks, then the entry point; false when the entry point answered FALSE.
  bool notify(std::uint32_t reason);
  void giveThreadItsTls();

  // Bounds-checked views of the mapped image: [rva, rva + size) or a NUL-terminated text at rva.
  std::uint8_t* at(std::uint32_t rva, std::uint32_t size, const char* what) const;
  std::string textAt(std::uint32_t rva, const char* what) const;
  std::uint32_t rvaOf(std::uint32_t address, std::uint32_t size, const char* what) const;
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  std::string fileName_;
  std::uintptr_t base_ = 0;
  std::uint32_t preferredBase_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t entryPoint_ = 0;  // RVA, 0 for none
  pe::DataDirectory exports_{};
  std::vector<std::string> imports_;
  std::vector<std::uint32_t> pageProtection_;  // Win32 PAGE_* per page, guarded by pagesMutex_
  mutable std::mutex pagesMutex_;
  // Implicit TLS: the template's RVA range and zero fill, the slot index, the callbacks' addresses.
  bool hasTls_ = false;
  std::uint32_t tlsTemplateRva_ = 0, tlsTemplateSize_ = 0, tlsZeroFill_ = 0;
  int tlsIndex_ = -1;
  std::vector<std::uint32_t> tlsCallbacks_;
  bool processAttached_ = false;
  bool sectionsProtected_ = false;
  std::atomic<int> libraryReferences_{0};
};
