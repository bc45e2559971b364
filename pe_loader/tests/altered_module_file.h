// Altered copies of the Windows module file for the loader's tests: a word read or written at a file
// offset or at the file offset that holds an RVA, and a copy written to a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe_loader/pe_image.h"

inline void checkRange(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || size > bytes.size() - at) throw std::out_of_range("past the end of the file");
}

template <typename T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
  checkRange(bytes, at, sizeof value);
  std::memcpy(&bytes[at], &value, sizeof value);
}

template <typename T>
T peek(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  checkRange(bytes, at, sizeof(T));
  T value;
  std::memcpy(&value, &bytes[at], sizeof value);
  return value;
}

inline const pe::SectionHeader& sectionNamed(const PeImage& image, const std::string& name) {
  for (const pe::SectionHeader& section : image.sections()) {
    if (PeImage::sectionName(section) == name) return section;
  }
  throw std::runtime_error("no section " + name);
}

// The file offset of the byte the image holds at `rva`, which must come from a section's file data.
inline std::size_t fileOffsetOf(const PeImage& image, std::uint32_t rva) {
  for (const pe::SectionHeader& section : image.sections()) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.sizeOfRawData) {
      return section.pointerToRawData + (rva - section.virtualAddress);
    }
  }
  throw std::runtime_error("no file data at RVA " + std::to_string(rva));
}

// The file offset of the optional header (PE32).
inline std::size_t optionalHeaderOffset(const std::vector<std::uint8_t>& bytes) {
  return peek<std::uint32_t>(bytes, pe::kDosNewHeaderOffset) + 4 + sizeof(pe::FileHeader);
}

// Writes the bytes to a file of their own in the tests' temporary folder; returns its path.
inline std::string writtenCopy(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  const std::string path = ::testing::TempDir() + "altered-" + std::to_string(getpid()) + "-" + what + ".p";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}
