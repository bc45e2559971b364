#include "pe_loader/pe_module.h"

#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pe_loader/foreign_call.h"
#include "pe_loader/thread_environment.h"
#include "pe_loader/win32_stand_ins.h"

namespace {

// The single granularity for pageProtection_, mprotect ranges and every rva / kPageSize page index
// in this file.
constexpr std::uint32_t kPageSize = 4096;

// Win32 page protections.
constexpr std::uint32_t kPageNoAccess = 0x01;
constexpr std::uint32_t kPageReadOnly = 0x02;
constexpr std::uint32_t kPageReadWrite = 0x04;
constexpr std::uint32_t kPageExecute = 0x10;
constexpr std::uint32_t kPageExecuteRead = 0x20;
constexpr std::uint32_t kPageExecuteReadWrite = 0x40;

// Execute wins over the other bits: write plus execute gives kPageExecuteReadWrite even without
// the read bit, and write without read still gives kPageReadWrite; no bits at all gives no access.
std::uint32_t pageProtectionOf(std::uint32_t characteristics) {
  const bool read = (characteristics & pe::kSectionRead) != 0;
  const bool write = (characteristics & pe::kSectionWrite) != 0;
  const bool execute = (characteristics & pe::kSectionExecute) != 0;
  if (execute) return write ? kPageExecuteReadWrite : (read ? kPageExecuteRead : kPageExecute);
  if (write) return kPageReadWrite;
  return read ? kPageReadOnly : kPageNoAccess;
}

// The mmap protection for a Win32 one, or -1 for one this loader cannot express (guard pages,
// write-copy, combinations).
int posixProtectionOf(std::uint32_t protection) {
  switch (protection) {
    case kPageNoAccess:
      return PROT_NONE;
    case kPageReadOnly:
      return PROT_READ;
    case kPageReadWrite:
      return PROT_READ | PROT_WRITE;
    case kPageExecute:
      return PROT_EXEC;
    case kPageExecuteRead:
      return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
      return -1;
  }
}

// Rounds up: 1 byte and 4096 bytes each take 1 page, 4097 bytes take 2.
std::uint32_t pagesFor(std::uint32_t bytes) { return (bytes + kPageSize - 1) / kPageSize; }

// Splits only at '/'; a path without one is returned whole.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sixteen bytes hold "0x", up to eight hex digits and the terminator.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The loaded images, for containing(), named() and the stand-ins that ask about them.
std::mutex& registryMutex() {
  // The mutex and vector are never destroyed, so a lookup or a module destructor that runs late at
  // process exit still finds them alive.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}
std::vector<PeModule*>& registry() {
  static std::vector<PeModule*>* const modules = new std::vector<PeModule*>;
  return *modules;
}

}  // namespace

std::unique_ptr<PeModule> PeModule::load(const std::string& path, PeLoadOptions options) {
  const PeImage image = PeImage::read(path);
  std::unique_ptr<PeModule> module(new PeModule);
  module->path_ = path;
  module->fileName_ = baseName(path);
  module->map(image, options);
  module->relocate(image);
  module->bindImports(image);
  module->prepareTls(image);  // writes the TLS index into the image while every page is writable
  // Must follow every write into the image (relocations, import addresses, TLS index): afterwards
  // read-only pages reject writes, and at() refuses unreadable pages.
  module->protectSections(image);
  // Only the directory is kept, since the PeImage is gone once load() returns; exportedAddress()
  // reads the export tables from the mapped image instead.
  module->exports_ = image.directory(pe::kExportDirectory);
  module->entryPoint_ = image.optionalHeader().addressOfEntryPoint;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    // Registered before the attach, so code run by the entry point can already find this image
    // through containing() or named().
    registry().push_back(module.get());
  }
  ThreadEnvironment::current();  // the loading thread's %fs, before any of the image's code runs
  module->giveThreadItsTls();
  // Set before notify so that when fail() throws, destroying the unique_ptr sends the matching
  // detach; an image that failed earlier is never attached and gets no detach.
  module->processAttached_ = true;
  if (!module->notify(pe::kProcessAttach)) {
    module->fail("the entry point refused the process attach");  // the destructor sends the detach
  }
  return module;
}

PeModule::~PeModule() {
  // Detach only when an attach was sent.
  if (processAttached_) notify(pe::kProcessDetach);
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& modules = registry();
    // Erase-remove also does nothing harmful for an image that threw before it was registered.
    modules.erase(std::remove(modules.begin(), modules.end(), this), modules.end());
  }
  releaseImplicitTlsIndex(tlsIndex_);
  // base_ stays 0 when map() never obtained a mapping.
  if (base_ != 0) munmap(reinterpret_cast<void*>(base_), size_);
}

// The message is prefixed with the file's path, and since it always throws, callers need not
// return after it.
void PeModule::fail(const std::string& what) const { throw PeError(path_ + ": " + what); }

// ---- Mapping

void PeModule::map(const PeImage& image, PeLoadOptions options) {
  const pe::OptionalHeader32& header = image.optionalHeader();
  preferredBase_ = header.imageBase;
  size_ = header.sizeOfImage;
  void* const preferred = reinterpret_cast<void*>(std::uintptr_t{header.imageBase});
  void* mapping = MAP_FAILED;
  if (options.preferImageBase) {
    // Without MAP_FIXED the address is only a hint, so any other placement is undone and treated
    // as a failure to get the preferred base.
    mapping = mmap(preferred, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED && mapping != preferred) {  // taken: the kernel chose another place
      munmap(mapping, size_);
      mapping = MAP_FAILED;
    }
  }
  // Also the path taken when preferImageBase is false, which guarantees a nonzero delta in
  // relocate().
  if (mapping == MAP_FAILED) {
    // Anywhere but the preferred base: hold that range while asking, so the kernel cannot pick it.
    void* blocker = mmap(preferred, kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (blocker != MAP_FAILED) munmap(blocker, kPageSize);
  }
  if (mapping == MAP_FAILED) fail("cannot reserve " + hex(size_) + " bytes for the image");
  base_ = reinterpret_cast<std::uintptr_t>(mapping);

  const std::vector<std::uint8_t>& bytes = image.bytes();
  std::memcpy(mapping, bytes.data(), header.sizeOfHeaders);
  // Every page starts as no access, except the header pages, which become read-only;
  // protectSections() later overwrites the section pages, so gaps between sections stay
  // inaccessible.
  pageProtection_.assign(pagesFor(size_), kPageNoAccess);
  std::fill_n(pageProtection_.begin(), pagesFor(header.sizeOfHeaders), kPageReadOnly);
  for (const pe::SectionHeader& section : image.sections()) {
    // The smaller of the file data and the mapped size is copied; the remainder stays zero from
    // the anonymous mapping, so a section with no raw data copies nothing.
    const std::uint32_t copied = std::min(section.sizeOfRawData, PeImage::mappedSize(section));
    if (copied != 0)
      std::memcpy(at(section.virtualAddress, copied, "section"), &bytes[section.pointerToRawData], copied);
  }
}

void PeModule::relocate(const PeImage& image) {
  // Computed modulo 2^32, so a lower base still works: preferred 0x10000000, base 0x0F000000 gives
  // delta 0xFF000000, and 0x10001234 + delta wraps to 0x0F001234.
  const std::uint32_t delta = static_cast<std::uint32_t>(base_) - preferredBase_;
  if (delta == 0) return;
  const pe::DataDirectory relocations = image.directory(pe::kBaseRelocationDirectory);
  // A moved image that cannot be relocated is an error rather than being left with stale absolute
  // addresses.
  if ((image.fileHeader().characteristics & pe::kFileRelocsStripped) != 0 || relocations.size == 0) {
    fail("the image base " + hex(preferredBase_) + " is taken and the image has no base relocations");
  }
  std::uint32_t offset = 0;
  // Blocks are walked until too few bytes remain for another block header.
  while (offset + sizeof(pe::BaseRelocationBlock) <= relocations.size) {
    pe::BaseRelocationBlock block;
    std::memcpy(&block, at(relocations.virtualAddress + offset, sizeof block, "base relocation block"), sizeof block);
    // The size must cover its own header, so the offset always advances. It must stay inside the
    // directory and be even, because the entries are 16-bit words.
    if (block.blockSize < sizeof block || block.blockSize > relocations.size - offset || block.blockSize % 2 != 0) {
      fail("a base relocation block has the bad size " + hex(block.blockSize));
    }
    // A blockSize of sizeof block + 4 holds 2 entries.
    const std::uint32_t entries = (block.blockSize - sizeof block) / 2;
    const std::uint8_t* entry = at(relocations.virtualAddress + offset + sizeof block, entries * 2, "relocations");
    for (std::uint32_t index = 0; index < entries; ++index) {
      std::uint16_t word;
      std::memcpy(&word, entry + 2 * index, sizeof word);
      // The top 4 bits give the type and the low 12 bits the offset within the block's page.
      const int type = word >> 12;
      // Absolute entries are padding and change nothing.
      if (type == pe::kRelocationAbsolute) continue;
      if (type != pe::kRelocationHighLow) fail("base relocation type " + std::to_string(type) + " is not supported");
      std::uint8_t* target = at(block.pageRva + (word & 0x0FFFu), 4, "relocated word");
      std::uint32_t value;
      std::memcpy(&value, target, sizeof value);
      value += delta;
      std::memcpy(target, &value, sizeof value);
    }
    offset += block.blockSize;
  }
}

void PeModule::bindImports(const PeImage& image) {
  if (image.directory(pe::kDelayImportDirectory).size != 0) fail("delay-load imports are not supported");
  if (image.directory(pe::kClrDirectory).size != 0) fail("a .NET image cannot be loaded");
  const pe::DataDirectory directory = image.directory(pe::kImportDirectory);
  std::vector<std::string> unserved;
  // Descriptors are read one after another until one with both name and firstThunk zero; at()
  // stops a table that runs off the image.
  for (std::uint32_t offset = 0; directory.size != 0; offset += sizeof(pe::ImportDescriptor)) {
    pe::ImportDescriptor descriptor;
    std::memcpy(&descriptor, at(directory.virtualAddress + offset, sizeof descriptor, "import descriptor"),
                sizeof descriptor);
    if (descriptor.name == 0 && descriptor.firstThunk == 0) break;
    const std::string dll = textAt(descriptor.name, "imported DLL name");
    // The lookup table is preferred because firstThunk's entries are overwritten with addresses as
    // they are bound; without it, firstThunk supplies the names.
    const std::uint32_t lookup =
        descriptor.originalFirstThunk != 0 ? descriptor.originalFirstThunk : descriptor.firstThunk;
    for (std::uint32_t index = 0;; ++index) {
      std::uint32_t entry;
      std::memcpy(&entry, at(lookup + 4 * index, 4, "import lookup table"), sizeof entry);
      // A zero entry ends this DLL's list.
      if (entry == 0) break;
      std::string name;
      const void* address = nullptr;
      if ((entry & pe::kImportByOrdinal) != 0) {
        name = "#" + std::to_string(entry & 0xFFFFu);  // by ordinal: no stand-in is known by number
      } else {
        name = textAt(entry + 2, "imported name");  // after the 16-bit hint
        address = findStandIn(dll, name);
      }
      // Unserved imports are collected rather than failing at the first one, so the error lists
      // every missing import at once.
      if (address == nullptr) {
        unserved.push_back(dll + "!" + name);
        continue;
      }
      const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
      std::memcpy(at(descriptor.firstThunk + 4 * index, 4, "import address table"), &value, sizeof value);
      imports_.push_back(dll + "!" + name);
    }
  }
  // An image with any unserved import is rejected only after all descriptors have been read.
  if (!unserved.empty()) {
    std::string list;
    for (const std::string& name : unserved) list += (list.empty() ? "" : ", ") + name;
    fail("imports that this loader does not serve: " + list);
  }
}

void PeModule::protectSections(const PeImage& image) {
  for (const pe::SectionHeader& section : image.sections()) {
    const std::uint32_t first = section.virtualAddress / kPageSize;
    const std::uint32_t count = pagesFor(PeImage::mappedSize(section));
    // A later section overlapping a page overwrites that page's entry; the table ends up with one
    // protection per page.
    std::fill_n(pageProtection_.begin() + first, count, pageProtectionOf(section.characteristics));
  }
  for (std::uint32_t page = 0; page < pageProtection_.size(); ++page) {
    std::uint32_t previous;
    // Each page is applied separately through protect(), which also rewrites the same table entry,
    // keeping the kernel and the table in step.
    if (!protect(base_ + page * kPageSize, kPageSize, pageProtection_[page], previous)) {
      fail("cannot set the protection of page " + hex(page * kPageSize));
    }
  }
  // From here at() also checks that the pages it reads are readable.
  sectionsProtected_ = true;
}

// ---- Implicit TLS and notifications

void PeModule::prepareTls(const PeImage& image) {
  const pe::DataDirectory directory = image.directory(pe::kTlsDirectory);
  if (directory.size == 0) return;
  pe::TlsDirectory32 tls;
  std::memcpy(&tls, at(directory.virtualAddress, sizeof tls, "TLS directory"), sizeof tls);
  // These fields are virtual addresses, not RVAs. rvaOf() subtracts the actual base_, so it relies
  // on relocate() having run first.
  if (tls.endAddressOfRawData < tls.startAddressOfRawData) fail("the TLS template ends before it starts");
  tlsTemplateSize_ = tls.endAddressOfRawData - tls.startAddressOfRawData;
  tlsTemplateRva_ = rvaOf(tls.startAddressOfRawData, tlsTemplateSize_, "TLS template");
  tlsZeroFill_ = tls.sizeOfZeroFill;
  // The zero fill sizes a per-thread allocation, so an implausible value is refused before
  // anything is allocated.
  if (tlsZeroFill_ > (16u << 20)) fail("implausible TLS zero fill " + hex(tlsZeroFill_));
  // A failure after this point still releases the index, because the destructor calls
  // releaseImplicitTlsIndex(tlsIndex_).
  tlsIndex_ = allocateImplicitTlsIndex();
  if (tlsIndex_ < 0) fail("no TLS index left for the image");
  const auto index = static_cast<std::uint32_t>(tlsIndex_);
  std::memcpy(at(rvaOf(tls.addressOfIndex, 4, "TLS index"), 4, "TLS index"), &index, sizeof index);
  if (tls.addressOfCallBacks != 0) {
    // The callback array is a zero-terminated list of virtual addresses; each one must lie in an
    // executable section.
    for (std::uint32_t slot = rvaOf(tls.addressOfCallBacks, 4, "TLS callbacks");; slot += 4) {
      std::uint32_t callback;
      std::memcpy(&callback, at(slot, 4, "TLS callbacks"), sizeof callback);
      if (callback == 0) break;
      const std::uint32_t rva = rvaOf(callback, 1, "TLS callback");
      if (!image.executable(rva)) fail("the TLS callback " + hex(callback) + " is not in an executable section");
      // Stored as an absolute 32-bit address, ready for foreignCallWords.
      tlsCallbacks_.push_back(base_ + rva);
    }
  }
  hasTls_ = true;
}

void PeModule::giveThreadItsTls() {
  if (!hasTls_) return;
  // The trailing () zeroes the whole block, which supplies the zero fill; the extra byte keeps the
  // block at least one byte long when both sizes are zero.
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[tlsTemplateSize_ + tlsZeroFill_ + 1]());
  std::memcpy(data.get(), at(tlsTemplateRva_, tlsTemplateSize_, "TLS template"), tlsTemplateSize_);
  // The block's ownership passes to the calling thread's environment.
  ThreadEnvironment::current().setImplicitTls(static_cast<std::uint32_t>(tlsIndex_), std::move(data));
}

bool PeModule::notify(std::uint32_t reason) {
  // The three words a DLL entry point takes: the module base, the reason, and a zero reserved
  // word.
  const std::uint32_t words[3] = {static_cast<std::uint32_t>(base_), reason, 0};
  // Callback results are ignored; each call takes the next misalignment in turn.
  for (std::uint32_t callback : tlsCallbacks_) {
    foreignCallWords(reinterpret_cast<const void*>(std::uintptr_t{callback}), words, 3, nextForeignMisalignment(),
                     ForeignConvention::kStdcall);
  }
  // An image without an entry point always accepts.
  if (entryPoint_ == 0) return true;
  const void* entry = reinterpret_cast<const void*>(base_ + entryPoint_);
  const std::uint64_t result =
      foreignCallWords(entry, words, 3, nextForeignMisalignment(), ForeignConvention::kStdcall);
  // Only the low 32 bits, EAX, carry the answer; zero means FALSE.
  return static_cast<std::uint32_t>(result) != 0;
}

void PeModule::attachThread() {
  // Makes sure the thread has its environment before any of the image's code runs on it.
  ThreadEnvironment::current();
  giveThreadItsTls();
  notify(pe::kThreadAttach);
}

void PeModule::detachThread() {
  notify(pe::kThreadDetach);
  // The block is dropped only after the detach, so callbacks can still use their TLS.
  if (hasTls_) ThreadEnvironment::current().setImplicitTls(static_cast<std::uint32_t>(tlsIndex_), nullptr);
}

// ---- Exports

void* PeModule::exportedAddress(const std::string& name) const {
  if (exports_.size == 0) return nullptr;
  pe::ExportDirectory directory;
  std::memcpy(&directory, at(exports_.virtualAddress, sizeof directory, "export directory"), sizeof directory);
  // Capping the counts at size_/4 keeps the multiplications by 4 and 2 below 2^32, so at() can
  // check the tables' bounds.
  if (directory.numberOfNames > size_ / 4 || directory.numberOfFunctions > size_ / 4) fail("implausible export counts");
  const std::uint8_t* names = at(directory.addressOfNames, directory.numberOfNames * 4, "export names");
  const std::uint8_t* ordinals = at(directory.addressOfNameOrdinals, directory.numberOfNames * 2, "export ordinals");
  const std::uint8_t* functions = at(directory.addressOfFunctions, directory.numberOfFunctions * 4, "export functions");
  // Linear search: each name is read and compared in turn.
  for (std::uint32_t index = 0; index < directory.numberOfNames; ++index) {
    std::uint32_t nameRva;
    std::memcpy(&nameRva, names + 4 * index, sizeof nameRva);
    if (textAt(nameRva, "export name") != name) continue;
    std::uint16_t ordinal;
    std::memcpy(&ordinal, ordinals + 2 * index, sizeof ordinal);
    if (ordinal >= directory.numberOfFunctions) fail("export " + name + " has no function");
    std::uint32_t functionRva;
    std::memcpy(&functionRva, functions + 4 * ordinal, sizeof functionRva);
    // A function RVA inside the export directory itself points to a forwarder string, not to code.
    if (functionRva >= exports_.virtualAddress && functionRva - exports_.virtualAddress < exports_.size) {
      fail("export " + name + " is forwarded to " + textAt(functionRva, "forwarder") + ", which is not supported");
    }
    // at() also rejects an export whose page is execute-only, because that page is not readable.
    return at(functionRva, 1, "exported address");
  }
  return nullptr;
}

// ---- The images, as the stand-ins see them

PeModule* PeModule::containing(const void* address) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  std::lock_guard<std::mutex> lock(registryMutex());
  for (PeModule* module : registry()) {
    // The unsigned subtraction makes the check one comparison per image, and an address at base_ +
    // size_ falls outside.
    if (value >= module->base_ && value - module->base_ < module->size_) return module;
  }
  return nullptr;
}

PeModule* PeModule::named(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (PeModule* module : registry()) {
    // With duplicate names, the first registered image wins.
    if (strcasecmp(module->fileName_.c_str(), fileName.c_str()) == 0) return module;
  }
  return nullptr;
}

PeModule::Region PeModule::regionAt(std::uintptr_t address) const {
  std::lock_guard<std::mutex> lock(pagesMutex_);
  // The address is expected to lie inside the image, because the page indexes the table directly.
  std::uint32_t page = static_cast<std::uint32_t>((address - base_) / kPageSize);
  const std::uint32_t protection = pageProtection_[page];
  // The run grows both ways over pages with the same protection: pages 2 to 4 read-only and an
  // address in page 3 give start base_ + 0x2000 and size 0x3000.
  std::uint32_t first = page, last = page;
  while (first > 0 && pageProtection_[first - 1] == protection) --first;
  while (last + 1 < pageProtection_.size() && pageProtection_[last + 1] == protection) ++last;
  return Region{base_ + first * kPageSize, (last - first + 1) * kPageSize, protection};
}

bool PeModule::protect(std::uintptr_t address, std::uint32_t size, std::uint32_t protection, std::uint32_t& previous) {
  const int posix = posixProtectionOf(protection);
  // Refuses protections with no mmap equivalent, addresses below the image and empty ranges.
  if (posix < 0 || address < base_ || size == 0) return false;
  const std::uint32_t first = static_cast<std::uint32_t>((address - base_) / kPageSize);
  // The end is computed in 64 bits so that address - base_ + size cannot wrap past the check.
  const std::uint64_t end = std::uint64_t{address - base_} + size;
  if (end > size_) return false;
  // The last page is inclusive: base_ + 0x1FFF with size 2 gives first page 1 and last page 2, so
  // two pages change.
  const std::uint32_t last = static_cast<std::uint32_t>((end - 1) / kPageSize);
  std::lock_guard<std::mutex> lock(pagesMutex_);
  if (mprotect(reinterpret_cast<void*>(base_ + first * kPageSize), (last - first + 1) * kPageSize, posix) != 0) {
    return false;
  }
  // Only the first page's former protection is reported, even when the range spanned mixed ones;
  // the table changes only after mprotect succeeds.
  previous = pageProtection_[first];
  std::fill(pageProtection_.begin() + first, pageProtection_.begin() + last + 1, protection);
  return true;
}

// ---- Bounds-checked access to the mapped image

std::uint8_t* PeModule::at(std::uint32_t rva, std::uint32_t size, const char* what) const {
  // The checks are ordered so that neither rva + size nor size_ - rva can overflow.
  if (rva > size_ || size > size_ - rva) fail(std::string(what) + " at " + hex(rva) + " lies outside the image");
  // After protectSections only readable pages may be read; VirtualProtect may change them on any
  // thread.
  if (sectionsProtected_) {
    std::lock_guard<std::mutex> lock(pagesMutex_);
    // The pages run from the one holding rva up to the one holding the last byte.
    for (std::uint32_t page = rva / kPageSize; page < pagesFor(rva + size) && page < pageProtection_.size(); ++page) {
      // No-access and execute-only pages cannot be read.
      if (pageProtection_[page] == kPageNoAccess || pageProtection_[page] == kPageExecute) {
        fail(std::string(what) + " at " + hex(rva) + " lies in pages that cannot be read");
      }
    }
  }
  return reinterpret_cast<std::uint8_t*>(base_ + rva);
}

std::string PeModule::textAt(std::uint32_t rva, const char* what) const {
  // At least the first byte must lie in the image.
  const std::uint8_t* start = at(rva, 1, what);
  // Read up to the end of the readable run of pages that holds the text, never past it.
  std::uint32_t limit = size_;
  if (sectionsProtected_) {
    const Region region = regionAt(base_ + rva);
    limit = static_cast<std::uint32_t>(region.start + region.size - base_);
  }
  // The search for the terminator never goes past the limit, so an unterminated text fails instead
  // of reading beyond the image or its readable run.
  const void* end = std::memchr(start, 0, limit - rva);
  if (end == nullptr) fail(std::string(what) + " at " + hex(rva) + " runs off the image");
  return std::string(reinterpret_cast<const char*>(start), static_cast<const char*>(end));
}

std::uint32_t PeModule::rvaOf(std::uint32_t address, std::uint32_t size, const char* what) const {
  // An address below base_ wraps to a huge RVA, which at() rejects.
  const std::uint32_t rva = address - static_cast<std::uint32_t>(base_);
  at(rva, size, what);
  return rva;
}

// ---- LoadLibraryA / FreeLibrary

void PeModule::addLibraryReference() { libraryReferences_.fetch_add(1, std::memory_order_relaxed); }

bool PeModule::dropLibraryReference() {
  // compare_exchange_weak reloads held when it fails, so the loop retries until it drops exactly
  // one reference, and it never goes below zero.
  int held = libraryReferences_.load(std::memory_order_relaxed);
  do {
    if (held == 0) return false;
  } while (!libraryReferences_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
  return true;
}
