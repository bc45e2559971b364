/*
 * Opens a module file and finds its exported descriptor, choosing the loader by platform and,
 * outside Windows, by the file's first two bytes. Windows builds use the system loader; other
 * builds use dlopen for shared objects and, where the PE loader is built in, that loader for files
 * starting with MZ. Each ModuleFile keeps its library loaded for as long as it exists.
 * insideWindowsDll tells callModule whether a routine lives in such a Windows module.
 */
#include "testing/module_file.h"

#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if KAVELMOR_PE_LOADER
#include "pe_loader/pe_module.h"
#endif

namespace {

constexpr char kDescriptorName[] = "_mod_descrip";

#if defined(_WIN32)
// The host's way: LoadLibraryA, then GetProcAddress for the descriptor.
class WindowsDllFile : public ModuleFile {
 public:
  explicit WindowsDllFile(const std::string& path) : library_(LoadLibraryA(path.c_str())) {
    // A failed load throws with the system's error code in the message.
    if (library_ == nullptr) throw std::runtime_error(path + ": LoadLibraryA failed, error " + errorCode());
    descriptor_ = reinterpret_cast<const ModuleDescriptor*>(GetProcAddress(library_, kDescriptorName));
    if (descriptor_ == nullptr) {
      // Freed here because a constructor that throws never runs its own destructor.
      FreeLibrary(library_);
      throw std::runtime_error(path + ": no " + kDescriptorName);
    }
  }
  ~WindowsDllFile() override { FreeLibrary(library_); }
  const char* kind() const override { return "PE32 DLL"; }
  // An HMODULE is the address the DLL was loaded at, so it serves as the image base.
  std::uintptr_t imageBase() const override { return reinterpret_cast<std::uintptr_t>(library_); }

 private:
  static std::string errorCode() { return std::to_string(GetLastError()); }
  HMODULE library_;
};
#else
bool startsWithMz(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[2] = {};
  // A missing file, or one shorter than two bytes, counts as not MZ, leaving dlopen to report the
  // error.
  return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

class SharedObjectFile : public ModuleFile {
 public:
  // RTLD_NOW resolves every symbol at open, so an unresolved dependency fails here rather than at
  // the first call; RTLD_LOCAL keeps the module's symbols out of later lookups.
  explicit SharedObjectFile(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) throw std::runtime_error(path + ": " + dlerror());
    descriptor_ = static_cast<const ModuleDescriptor*>(dlsym(library_, kDescriptorName));
    if (descriptor_ == nullptr) {
      // Released before throwing, for the same reason as in the Windows loader.
      dlclose(library_);
      throw std::runtime_error(path + ": no " + kDescriptorName);
    }
  }
  ~SharedObjectFile() override { dlclose(library_); }
  const char* kind() const override { return "ELF shared object"; }

 private:
  void* library_;
};
#endif

#if KAVELMOR_PE_LOADER
class WindowsDllFile : public ModuleFile {
 public:
  explicit WindowsDllFile(const std::string& path) : module_(PeModule::load(path)) {
    descriptor_ = static_cast<const ModuleDescriptor*>(module_->exportedAddress(kDescriptorName));
    // module_ is already constructed here, so it is destroyed when this exception leaves the
    // constructor.
    if (descriptor_ == nullptr) throw std::runtime_error(path + ": no " + kDescriptorName);
  }
  const char* kind() const override { return "PE32 DLL"; }
  std::uintptr_t imageBase() const override { return module_->base(); }
  void attachThread() override { module_->attachThread(); }
  void detachThread() override { module_->detachThread(); }

 private:
  std::unique_ptr<PeModule> module_;
};
#endif

}  // namespace

std::unique_ptr<ModuleFile> ModuleFile::open(const std::string& path) {
#if defined(_WIN32)
  return std::make_unique<WindowsDllFile>(path);
#else
  // Only the MZ signature decides; anything else goes to dlopen.
  if (startsWithMz(path)) {
#if KAVELMOR_PE_LOADER
    return std::make_unique<WindowsDllFile>(path);
#else
    throw std::runtime_error(path + ": a Windows module file is loaded only by the 32-bit x86 and Windows builds");
#endif
  }
  return std::make_unique<SharedObjectFile>(path);
#endif
}

bool insideWindowsDll(const void* address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // Finds the module holding the address without raising its reference count; the program's own
  // executable is excluded, so routines linked into it do not count as inside a DLL.
  return GetModuleHandleExA(flags, static_cast<const char*>(address), &module) && module != GetModuleHandleA(nullptr);
#elif KAVELMOR_PE_LOADER
  return PeModule::containing(address) != nullptr;
#else
  (void)address;
  return false;
#endif
}
