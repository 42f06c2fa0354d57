#include "platform/table/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/table/file_io.h"

namespace platform {

OutputFile::~OutputFile() { ::close(fd_); }

Status OutputFile::Open(const std::string& path, ErrorCode error,
                        const std::string& message, bool truncate,
                        std::unique_ptr<OutputFile>* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Status(error, message);
  }
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                        0666);
  if (fd < 0) return Status(error, message);
  out->reset(
      new OutputFile(fd, std::filesystem::path(path).filename().string()));
  return Status::Ok();
}

Status OutputFile::Append(std::span<const std::uint8_t> bytes) {
  Status s = platform::WriteAt(fd_, bytes, end_, name_);
  if (s.ok()) end_ += bytes.size();
  return s;
}

Status OutputFile::WriteAt(std::uint64_t offset,
                           std::span<const std::uint8_t> bytes) {
  return platform::WriteAt(fd_, bytes, offset, name_);
}

Status OutputFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return Status::Ok();
  return Status(ErrorCode::kWrite,
                Format("%s: %s", name_.c_str(), std::strerror(errno)));
}

}  // namespace platform
