/*
 * Reads a 32-bit DLL's bytes and checks its headers before anything else may use them. read loads
 * the whole file and hands it to parse, which stores the bytes and runs check; since the
 * constructor is private, each PeImage a caller holds has passed check. check walks the file in
 * order: the MZ header, the PE signature at the offset it names, the COFF file header, the
 * optional header and its data directories, the section table, then the entry point. Every failure
 * goes through fail, which throws PeError prefixed with the label.
 */
#include "pe_loader/pe_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Large enough for any plug-in; a larger declared image is taken as a corrupt header.
constexpr std::uint32_t kMaximumImageSize = 256u << 20;
constexpr std::uint32_t kPageSize = 4096;

// offset + size, or false when it would pass `limit` (or wrap).
bool fitsWithin(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  // Testing offset first keeps limit - offset from wrapping. With limit 16: offset 10, size 6
  // fits; size 7 does not.
  return offset <= limit && size <= limit - offset;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

PeImage PeImage::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw PeError(path + ": cannot open the file");
  // The stream is copied to its end, so the whole file is held in memory.
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw PeError(path + ": cannot read the file");
  return parse(std::move(bytes), path);
}

PeImage PeImage::parse(std::vector<std::uint8_t> bytes, const std::string& label) {
  PeImage image;
  image.label_ = label;
  image.bytes_ = std::move(bytes);
  image.check();
  return image;
}

void PeImage::fail(const std::string& what) const { throw PeError(label_ + ": " + what); }

void PeImage::check() {
  const std::size_t fileSize = bytes_.size();
  // Every header read passes through here, so a memcpy never reaches past bytes_; `what` names the
  // part that was cut short.
  auto readAt = [&](std::uint64_t offset, void* to, std::size_t size, const char* what) {
    if (!fitsWithin(offset, size, fileSize)) fail(std::string("the file ends inside the ") + what);
    std::memcpy(to, bytes_.data() + offset, size);
  };

  std::uint16_t dosMagic = 0;
  readAt(0, &dosMagic, sizeof dosMagic, "MS-DOS header");
  if (dosMagic != pe::kDosMagic) fail("not a PE file (no MZ header)");
  std::uint32_t peOffset = 0;
  // Any offset is accepted here; the next readAt bounds-checks it.
  readAt(pe::kDosNewHeaderOffset, &peOffset, sizeof peOffset, "MS-DOS header");
  std::uint32_t signature = 0;
  readAt(peOffset, &signature, sizeof signature, "PE signature");
  if (signature != pe::kPeSignature) fail("not a PE file (no PE signature at " + hex(peOffset) + ")");

  // Done in 64 bits, so a peOffset near 0xFFFFFFFF cannot wrap past the file's start.
  const std::uint64_t fileHeaderOffset = std::uint64_t{peOffset} + 4;
  readAt(fileHeaderOffset, &fileHeader_, sizeof fileHeader_, "COFF file header");
  if (fileHeader_.machine != pe::kMachineI386) fail("built for machine " + hex(fileHeader_.machine) + ", not i386");
  if ((fileHeader_.characteristics & pe::kFileExecutableImage) == 0) fail("not an executable image");
  if ((fileHeader_.characteristics & pe::kFileDll) == 0) fail("not a DLL");

  const std::uint64_t optionalOffset = fileHeaderOffset + sizeof fileHeader_;
  constexpr std::size_t kFixedPart = offsetof(pe::OptionalHeader32, dataDirectory);
  if (fileHeader_.sizeOfOptionalHeader < kFixedPart) fail("the optional header is too short for PE32");
  std::vector<std::uint8_t> optionalBytes(fileHeader_.sizeOfOptionalHeader);
  readAt(optionalOffset, optionalBytes.data(), optionalBytes.size(), "optional header");
  // At most 224 bytes are kept: a longer header's extra bytes are ignored, and a shorter one
  // leaves the rest of optional_ zero from its initializer.
  std::memcpy(&optional_, optionalBytes.data(), std::min(optionalBytes.size(), sizeof optional_));
  if (optional_.magic != pe::kOptionalHeaderPe32Magic)
    fail("not PE32 (optional header magic " + hex(optional_.magic) + ")");
  const std::uint64_t directoryBytes = std::uint64_t{optional_.numberOfRvaAndSizes} * sizeof(pe::DataDirectory);
  // The fixed part is 96 bytes and each directory 8, so all 16 directories need 96 + 128 = 224
  // header bytes.
  if (optional_.numberOfRvaAndSizes > pe::kDirectoryCount || kFixedPart + directoryBytes > optionalBytes.size()) {
    fail("the optional header does not hold its " + std::to_string(optional_.numberOfRvaAndSizes) +
         " data directories");
  }
  // Entries past the declared count are zeroed whatever the header bytes held there, so
  // directory() reports them as absent.
  for (std::uint32_t index = optional_.numberOfRvaAndSizes; index < pe::kDirectoryCount; ++index) {
    optional_.dataDirectory[index] = pe::DataDirectory{0, 0};
  }

  if (optional_.sizeOfImage == 0 || optional_.sizeOfImage > kMaximumImageSize) {
    fail("implausible image size " + hex(optional_.sizeOfImage));
  }
  // Must be a non-zero multiple of 4096: 0x1000 or 0x2000 passes, 0x200 fails.
  if (optional_.sectionAlignment < kPageSize || optional_.sectionAlignment % kPageSize != 0) {
    fail("section alignment " + hex(optional_.sectionAlignment) + " is not a multiple of the page size");
  }
  if (optional_.imageBase % 0x10000 != 0) fail("image base " + hex(optional_.imageBase) + " is not 64 KiB aligned");
  if (optional_.sizeOfHeaders > fileSize || optional_.sizeOfHeaders > optional_.sizeOfImage) {
    fail("the headers' size " + hex(optional_.sizeOfHeaders) + " passes the file or the image");
  }
  for (int index = 0; index < pe::kDirectoryCount; ++index) {
    const pe::DataDirectory& entry = optional_.dataDirectory[index];
    // A directory whose size is 0 is absent, so its RVA is not checked.
    if (entry.size != 0 && !fitsWithin(entry.virtualAddress, entry.size, optional_.sizeOfImage)) {
      fail("data directory " + std::to_string(index) + " lies outside the image");
    }
  }

  const std::uint64_t sectionOffset = optionalOffset + fileHeader_.sizeOfOptionalHeader;
  sections_.resize(fileHeader_.numberOfSections);
  for (std::size_t index = 0; index < sections_.size(); ++index) {
    pe::SectionHeader& section = sections_[index];
    // The table starts after the declared optional header size, not after sizeof optional_.
    readAt(sectionOffset + index * sizeof section, &section, sizeof section, "section table");
    const std::string name = "section " + sectionName(section);
    if (section.sizeOfRawData != 0 && !fitsWithin(section.pointerToRawData, section.sizeOfRawData, fileSize)) {
      fail(name + ": its data lies outside the file");
    }
    if (section.virtualAddress % optional_.sectionAlignment != 0) fail(name + ": not at a section boundary");
    if (section.virtualAddress < optional_.sizeOfHeaders) fail(name + ": overlaps the headers");
    if (!fitsWithin(section.virtualAddress, mappedSize(section), optional_.sizeOfImage)) {
      fail(name + ": lies outside the image");
    }
    // Only the previous section is compared, which also forces ascending addresses: one at 0x1000
    // after one at 0x3000 fails. The sum cannot wrap, since both lie inside an image of at most
    // 256 MiB.
    if (index > 0) {
      const pe::SectionHeader& before = sections_[index - 1];
      if (section.virtualAddress < before.virtualAddress + mappedSize(before)) {
        fail(name + ": overlaps the section before it");
      }
    }
  }

  // The loader jumps there: only into the image's code.
  const std::uint32_t entry = optional_.addressOfEntryPoint;
  // An RVA of 0 means the DLL has no entry point, so it is not checked.
  if (entry != 0 && entry >= optional_.sizeOfImage) fail("the entry point " + hex(entry) + " lies outside the image");
  if (entry != 0 && !executable(entry)) fail("the entry point " + hex(entry) + " is not in an executable section");
}

pe::DataDirectory PeImage::directory(pe::DirectoryIndex index) const { return optional_.dataDirectory[index]; }

std::uint32_t PeImage::mappedSize(const pe::SectionHeader& section) {
  return section.virtualSize != 0 ? section.virtualSize : section.sizeOfRawData;
}

std::string PeImage::sectionName(const pe::SectionHeader& section) {
  // strnlen stops at 8, so a name filling all 8 bytes is taken whole.
  return std::string(section.name, strnlen(section.name, sizeof section.name));
}

bool PeImage::executable(std::uint32_t rva) const {
  for (const pe::SectionHeader& section : sections_) {
    // The subtraction avoids overflowing virtualAddress + size; the first section that contains
    // rva decides the answer.
    if (rva >= section.virtualAddress && rva - section.virtualAddress < mappedSize(section)) {
      return (section.characteristics & pe::kSectionExecute) != 0;
    }
  }
  return false;
}
