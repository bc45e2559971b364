// The parts of the PE/COFF image format that loading a 32-bit DLL needs, as the format documents
// them: the MS-DOS stub header, the COFF file header, the PE32 optional header with its data
// directories, section headers, and the export, import, base-relocation and TLS directories.
// Every field is little-endian and the records are read from the file with memcpy, so this header
// serves 64-bit builds too (where the file is parsed but never run).
#pragma once

#include <cstdint>

namespace pe {

inline constexpr std::uint16_t kDosMagic = 0x5A4D;          // "MZ"
inline constexpr std::uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
inline constexpr std::uint32_t kDosNewHeaderOffset = 0x3C;  // e_lfanew: file offset of the PE signature

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;
inline constexpr std::uint16_t kFileExecutableImage = 0x0002;
inline constexpr std::uint16_t kFileDll = 0x2000;

struct FileHeader {
  std::uint16_t machine;
  std::uint16_t numberOfSections;
  std::uint32_t timeDateStamp;
  std::uint32_t pointerToSymbolTable;
  std::uint32_t numberOfSymbols;
  std::uint16_t sizeOfOptionalHeader;
  std::uint16_t characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  std::uint32_t virtualAddress;  // an RVA
  std::uint32_t size;
};

enum DirectoryIndex : int {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kBaseRelocationDirectory = 5,
  kTlsDirectory = 9,
  kDelayImportDirectory = 13,
  kClrDirectory = 14,
  kDirectoryCount = 16,
};

inline constexpr std::uint16_t kOptionalHeaderPe32Magic = 0x010B;

struct OptionalHeader32 {
  std::uint16_t magic;
  std::uint8_t majorLinkerVersion;
  std::uint8_t minorLinkerVersion;
  std::uint32_t sizeOfCode;
  std::uint32_t sizeOfInitializedData;
  std::uint32_t sizeOfUninitializedData;
  std::uint32_t addressOfEntryPoint;  // RVA; 0: no entry point
  std::uint32_t baseOfCode;
  std::uint32_t baseOfData;
  std::uint32_t imageBase;
  std::uint32_t sectionAlignment;
  std::uint32_t fileAlignment;
  std::uint16_t majorOperatingSystemVersion;
  std::uint16_t minorOperatingSystemVersion;
  std::uint16_t majorImageVersion;
  std::uint16_t minorImageVersion;
  std::uint16_t majorSubsystemVersion;
  std::uint16_t minorSubsystemVersion;
  std::uint32_t win32VersionValue;
  std::uint32_t sizeOfImage;
  std::uint32_t sizeOfHeaders;
  std::uint32_t checkSum;
  std::uint16_t subsystem;
  std::uint16_t dllCharacteristics;
  std::uint32_t sizeOfStackReserve;
  std::uint32_t sizeOfStackCommit;
  std::uint32_t sizeOfHeapReserve;
  std::uint32_t sizeOfHeapCommit;
  std::uint32_t loaderFlags;
  std::uint32_t numberOfRvaAndSizes;
  DataDirectory dataDirectory[kDirectoryCount];
};
static_assert(sizeof(OptionalHeader32) == 224);

inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionInitializedData = 0x00000040;
inline constexpr std::uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

struct SectionHeader {
  char name[8];  // not NUL-terminated when all 8 bytes are used
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;  // RVA
  std::uint32_t sizeOfRawData;
  std::uint32_t pointerToRawData;
  std::uint32_t pointerToRelocations;
  std::uint32_t pointerToLinenumbers;
  std::uint16_t numberOfRelocations;
  std::uint16_t numberOfLinenumbers;
  std::uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct ExportDirectory {
  std::uint32_t characteristics;
  std::uint32_t timeDateStamp;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::uint32_t name;  // RVA of the DLL's own name
  std::uint32_t base;  // the first ordinal
  std::uint32_t numberOfFunctions;
  std::uint32_t numberOfNames;
  std::uint32_t addressOfFunctions;     // RVA of numberOfFunctions RVAs
  std::uint32_t addressOfNames;         // RVA of numberOfNames name RVAs, sorted
  std::uint32_t addressOfNameOrdinals;  // RVA of numberOfNames 16-bit indexes into the functions
};
static_assert(sizeof(ExportDirectory) == 40);

// One per imported DLL; the list ends with an all-zero descriptor.
struct ImportDescriptor {
  std::uint32_t originalFirstThunk;  // RVA of the import lookup table (0 in old images: use firstThunk)
  std::uint32_t timeDateStamp;
  std::uint32_t forwarderChain;
  std::uint32_t name;        // RVA of the DLL's name
  std::uint32_t firstThunk;  // RVA of the import address table, which the loader fills
};
static_assert(sizeof(ImportDescriptor) == 20);

// An import lookup table entry: an ordinal (high bit set) or the RVA of a hint and a name.
inline constexpr std::uint32_t kImportByOrdinal = 0x80000000u;

// A base relocation block: the page's RVA and the block's size in bytes, followed by 16-bit entries
// of a type (high 4 bits) and an offset into the page (low 12 bits).
struct BaseRelocationBlock {
  std::uint32_t pageRva;
  std::uint32_t blockSize;
};
inline constexpr int kRelocationAbsolute = 0;  // padding, no change
inline constexpr int kRelocationHighLow = 3;   // add the delta to the 32-bit word

// Addresses in this record are virtual addresses (image base included), so they are relocated
// like any other pointer in the image.
struct TlsDirectory32 {
  std::uint32_t startAddressOfRawData;
  std::uint32_t endAddressOfRawData;
  std::uint32_t addressOfIndex;      // where the loader writes the image's TLS slot index
  std::uint32_t addressOfCallBacks;  // a null-terminated array of callback addresses, or 0
  std::uint32_t sizeOfZeroFill;
  std::uint32_t characteristics;
};
static_assert(sizeof(TlsDirectory32) == 24);

// The reasons passed to the entry point and the TLS callbacks.
enum Notification : std::uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

}  // namespace pe
