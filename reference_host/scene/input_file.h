// Reading a whole input file (a scene, a mesh, an image) into memory, the one way the host reads
// them: only a regular file, and no more than a given size, so that a device such as /dev/zero or a
// named pipe is refused instead of read for ever or waited on. Each reader says in its own words
// what went wrong.
#pragma once

#include <string>

enum class InputFileProblem { kNone, kMissing, kNotRegular, kTooLarge, kUnreadable };

struct InputFile {
  InputFileProblem problem = InputFileProblem::kNone;
  long long size = 0;  // as the file system gave it
  std::string bytes;   // the whole file, when there is no problem
};

InputFile readInputFile(const std::string& path, long long mostBytes);

// The path of a file a scene names: an absolute name as it is, any other relative to `directory`
// (the scene file's).
std::string resolvedInputPath(const std::string& directory, const std::string& file);
