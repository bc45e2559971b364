#include "testing/module_file.h"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>

#if KAVELMOR_PE_LOADER
#include "pe_loader/pe_module.h"
#endif

namespace {

constexpr char kDescriptorName[] = "_mod_descrip";

bool startsWithMz(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[2] = {};
  return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

class SharedObjectFile : public ModuleFile {
 public:
  explicit SharedObjectFile(const std::string& path) : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) throw std::runtime_error(path + ": " + dlerror());
    descriptor_ = static_cast<const ModuleDescriptor*>(dlsym(library_, kDescriptorName));
    if (descriptor_ == nullptr) {
      dlclose(library_);
      throw std::runtime_error(path + ": no " + kDescriptorName);
    }
  }
  ~SharedObjectFile() override { dlclose(library_); }
  const char* kind() const override { return "ELF shared object"; }

 private:
  void* library_;
};

#if KAVELMOR_PE_LOADER
class WindowsDllFile : public ModuleFile {
 public:
  explicit WindowsDllFile(const std::string& path) : module_(PeModule::load(path)) {
    descriptor_ = static_cast<const ModuleDescriptor*>(module_->exportedAddress(kDescriptorName));
    if (descriptor_ == nullptr) throw std::runtime_error(path + ": no " + kDescriptorName);
  }
  const char* kind() const override { return "PE32 DLL"; }

 private:
  std::unique_ptr<PeModule> module_;
};
#endif

}  // namespace

std::unique_ptr<ModuleFile> ModuleFile::open(const std::string& path) {
  if (startsWithMz(path)) {
#if KAVELMOR_PE_LOADER
    return std::make_unique<WindowsDllFile>(path);
#else
    throw std::runtime_error(path + ": a Windows module file is loaded only by the 32-bit x86 build");
#endif
  }
  return std::make_unique<SharedObjectFile>(path);
}
