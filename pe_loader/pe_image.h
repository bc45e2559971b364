// A PE32 i386 DLL read from its file and checked: the headers and the section table are present,
// consistent and inside the file, and the image they describe fits its declared size. Nothing is
// mapped or run here, so this part builds and is tested on every target.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe_loader/pe_format.h"

// Whatever keeps a file from being loaded: a bad header, a range outside the file or the image, an
// import nobody serves, an entry point that refused. The message names the file and the fault.
class PeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PeImage {
 public:
  // Reads and checks the file; throws PeError.
  static PeImage read(const std::string& path);
  // Checks bytes already in memory; `label` names them in messages. Throws PeError.
  static PeImage parse(std::vector<std::uint8_t> bytes, const std::string& label);

  const std::string& label() const { return label_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const pe::FileHeader& fileHeader() const { return fileHeader_; }
  const pe::OptionalHeader32& optionalHeader() const { return optional_; }
  const std::vector<pe::SectionHeader>& sections() const { return sections_; }
  // The directory's RVA and size; {0, 0} when the image has none.
  pe::DataDirectory directory(pe::DirectoryIndex index) const;
  // The bytes a section occupies once mapped: its virtual size, or its raw size when that is 0.
  static std::uint32_t mappedSize(const pe::SectionHeader& section);
  // The section's name as text (at most 8 characters).
  static std::string sectionName(const pe::SectionHeader& section);
  // Whether `rva` lies in a section whose pages may be executed.
  bool executable(std::uint32_t rva) const;

 private:
  PeImage() = default;
  [[noreturn]] void fail(const std::string& what) const;
  void check();

  std::string label_;
  std::vector<std::uint8_t> bytes_;
  pe::FileHeader fileHeader_{};
  pe::OptionalHeader32 optional_{};
  std::vector<pe::SectionHeader> sections_;
};
