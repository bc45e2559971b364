// Writing pictures to files. The format follows the file name's extension:
//   .png  8 bits per channel with the sRGB transfer curve (and an sRGB chunk saying so);
//   .exr  OpenEXR, 32-bit float channels, linear light;
//   .pfm  Portable FloatMap, 32-bit float, linear light.
// A picture is written to a temporary file beside its target and renamed into place only when
// every byte, the sync and the close succeeded, and the folder is synced after the rename, so that a
// power cut cannot lose the new name; on any failure nothing is left behind and the target keeps what
// it held. A signal that ends the program part-way may remove the temporary file
// (removeUnfinishedPicture).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_host/render/picture.h"

enum class PictureFormat { kPng, kExr, kPfm };

class PictureFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The format for `path`'s extension (any letter case). Throws PictureFileError naming the path for
// an empty path or an extension it does not know.
PictureFormat pictureFormatOf(const std::string& path);

// Whether a picture can be written at `path`, found out before rendering rather than after: a known
// extension, not a directory, in an existing directory the program may write to. Throws
// PictureFileError saying why not.
void checkPictureDestination(const std::string& path);

// The file's bytes for each format.
std::vector<std::uint8_t> encodePng(const Picture& picture);
std::vector<std::uint8_t> encodeExr(const Picture& picture);
std::vector<std::uint8_t> encodePfm(const Picture& picture);

// Writes `picture` in the format its path names. Throws PictureFileError naming the path and the
// reason when anything fails.
void writePicture(const std::string& path, const Picture& picture);

// Writes `bytes` to `path` through a temporary file beside it, renamed into place once complete.
void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Removes the temporary file of a write in progress, if there is one. Safe to call from a signal
// handler, which is what it is for: a program ended by a signal leaves no half-written file behind.
void removeUnfinishedPicture() noexcept;

// The system calls a picture's write goes through, in one place so that tests can make any of them
// fail as a full disk or a failing device would.
struct FileOperations {
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
  int (*fsync)(int descriptor);
  int (*close)(int descriptor);
  int (*rename)(const char* from, const char* to);
};
FileOperations& fileOperations();
