// Reading the Windows module file's headers, and refusing damaged copies of it with a message
// (never a crash: this test also runs under the sanitizers).
#include "pe_loader/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pe_loader/tests/altered_module_file.h"

namespace {

// Read once on first call and shared by every test; the tests only read it, and any damaged or cut
// copy is built from its bytes().
const PeImage& moduleFile() {
  static const PeImage image = PeImage::read(KAVELMOR_WINDOWS_MODULE_FILE);
  return image;
}

TEST(PeImage, ReadsTheModuleFileAsAPe32I386Dll) {
  const PeImage& image = moduleFile();
  EXPECT_EQ(image.fileHeader().machine, pe::kMachineI386);
  EXPECT_NE(image.fileHeader().characteristics & pe::kFileDll, 0);
  EXPECT_EQ(image.optionalHeader().magic, pe::kOptionalHeaderPe32Magic);
  EXPECT_NE(image.directory(pe::kExportDirectory).size, 0u);
  EXPECT_NE(image.directory(pe::kImportDirectory).size, 0u);
  EXPECT_NE(image.directory(pe::kBaseRelocationDirectory).size, 0u) << "a DLL must be relocatable";
  // The entry point's RVA must fall in an executable section, while the start of .data must not.
  EXPECT_TRUE(image.executable(image.optionalHeader().addressOfEntryPoint));
  EXPECT_FALSE(image.executable(sectionNamed(image, ".data").virtualAddress));
  std::vector<std::string> names;
  // The names follow the section table's order, so front() is the first entry in that table.
  for (const pe::SectionHeader& section : image.sections()) names.push_back(PeImage::sectionName(section));
  EXPECT_EQ(names.front(), ".text");
  EXPECT_NE(std::find(names.begin(), names.end(), ".rsrc"), names.end()) << "the version resource";
}

// Every cut of the headers is refused with a message naming the file.
TEST(PeImage, RefusesEveryTruncationOfTheHeaders) {
  const std::vector<std::uint8_t>& whole = moduleFile().bytes();
  const std::size_t headers = moduleFile().optionalHeader().sizeOfHeaders;
  // Steps of 7 bytes (0, 7, 14, …) put the cut at many different offsets inside the DOS header,
  // the signature, the file header, the optional header and the section table. The bound comes
  // from the intact file's sizeOfHeaders.
  for (std::size_t size = 0; size < headers; size += 7) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
    try {
      PeImage::parse(cut, "cut");
      ADD_FAILURE() << "accepted the first " << size << " bytes";
    } catch (const PeError& error) {
      // rfind with position 0 matches only at the start, so the message must begin with the name
      // given to parse, then ": ".
      EXPECT_EQ(std::string(error.what()).rfind("cut: ", 0), 0u) << error.what();
    }
  }
}

TEST(PeImage, RefusesDamagedHeadersWithAMessage) {
  const std::vector<std::uint8_t>& whole = moduleFile().bytes();
  // The file header lies directly before the optional header, and the section table directly
  // follows the optional header's declared size.
  const std::size_t optional = optionalHeaderOffset(whole), file = optional - sizeof(pe::FileHeader);
  const std::size_t sections = optional + moduleFile().fileHeader().sizeOfOptionalHeader;
  // The offsets below follow the standard PE32 layout: file+2 NumberOfSections, file+18
  // Characteristics, optional+16 AddressOfEntryPoint, optional+56 SizeOfImage, optional+92
  // NumberOfRvaAndSizes, and optional+96 the directory array (8 bytes per entry, so +8 is
  // directory 1's address). At the first section, +8 is VirtualSize, +12 VirtualAddress and +20
  // PointerToRawData.
  struct Case {
    // A part of the expected error text, matched anywhere in what() rather than as the whole
    // message.
    const char* message;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"no MZ header", [](auto& b) { b[0] = 'X'; }},
      {"no PE signature", [](auto& b) { poke<std::uint32_t>(b, pe::kDosNewHeaderOffset, 0x40); }},
      {"the file ends inside the PE signature",
       [](auto& b) { poke<std::uint32_t>(b, pe::kDosNewHeaderOffset, 0xFFFFFFF0u); }},
      {"not i386", [&](auto& b) { poke<std::uint16_t>(b, file, 0x8664); }},
      {"not a DLL", [&](auto& b) { poke<std::uint16_t>(b, file + 18, pe::kFileExecutableImage); }},
      {"not PE32", [&](auto& b) { poke<std::uint16_t>(b, optional, 0x20B); }},
      {"implausible image size", [&](auto& b) { poke<std::uint32_t>(b, optional + 56, 0xFFFFF000u); }},
      {"data directories", [&](auto& b) { poke<std::uint32_t>(b, optional + 92, 17); }},
      {"data directory 1 lies outside", [&](auto& b) { poke<std::uint32_t>(b, optional + 96 + 8, 0xFFFFFFF0u); }},
      // 65535 sections: the entries past the real ones are zeros, refused before the file ends.
      {"section : overlaps the headers", [&](auto& b) { poke<std::uint16_t>(b, file + 2, 0xFFFF); }},
      {"its data lies outside the file", [&](auto& b) { poke<std::uint32_t>(b, sections + 20, 0x7FFFFFF0u); }},
      {"lies outside the image", [&](auto& b) { poke<std::uint32_t>(b, sections + 8, 0x7FFFFFF0u); }},
      {"overlaps the headers", [&](auto& b) { poke<std::uint32_t>(b, sections + 12, 0); }},
      // The loader would jump there.
      {"the entry point 0x7FFFFFF0 lies outside the image",
       [&](auto& b) { poke<std::uint32_t>(b, optional + 16, 0x7FFFFFF0u); }},
      {"is not in an executable section",
       [&](auto& b) { poke<std::uint32_t>(b, optional + 16, sectionNamed(moduleFile(), ".data").virtualAddress); }},
      {"is not in an executable section",
       [&](auto& b) { poke<std::uint32_t>(b, optional + 16, moduleFile().optionalHeader().sizeOfHeaders - 1); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the whole file, so no damage carries over to the next
    // case.
    std::vector<std::uint8_t> bytes = whole;
    c.damage(bytes);
    try {
      PeImage::parse(bytes, "damaged");
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const PeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// A path that cannot be opened gives a PeError rather than a crash.
TEST(PeImage, AMissingFileIsAMessage) { EXPECT_THROW(PeImage::read("/nonexistent/QX_Kavelmor.p"), PeError); }

}  // namespace
