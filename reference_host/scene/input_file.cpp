#include "reference_host/scene/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes the descriptor however the read ends.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenFile() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

InputFile readInputFile(const std::string& path, long long mostBytes) {
  InputFile file;
  // Non-blocking, so that opening a named pipe does not wait for a writer; the type is then taken
  // from the open file itself, so that what is read is what was checked.
  const OpenFile opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (opened.get() < 0) {
    file.problem = errno == ENOENT || errno == ENOTDIR ? InputFileProblem::kMissing : InputFileProblem::kUnreadable;
    return file;
  }
  struct stat status {};
  if (fstat(opened.get(), &status) != 0) {
    file.problem = InputFileProblem::kUnreadable;
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    file.problem = InputFileProblem::kNotRegular;
    return file;
  }
  file.size = status.st_size;
  if (file.size > mostBytes) {
    file.problem = InputFileProblem::kTooLarge;
    return file;
  }
  // A file that grows while it is read is cut at the size it had: no more than was checked is read.
  file.bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t count = read(opened.get(), &file.bytes[done], file.bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      file.problem = InputFileProblem::kUnreadable;
      file.bytes.clear();
      return file;
    }
    if (count == 0) break;  // it shrank
    done += static_cast<std::size_t>(count);
  }
  file.bytes.resize(done);
  return file;
}

std::string resolvedInputPath(const std::string& directory, const std::string& file) {
  return !file.empty() && file[0] == '/' ? file : directory + "/" + file;
}
