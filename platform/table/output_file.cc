/*
 * Holds one descriptor, opened either fresh or as the file the run just made. Positional writes go
 * at an end offset that the object keeps itself. Append writes at that offset and advances it,
 * while WriteAt, used for a header at offset 0, leaves it where it is.
 */
#include "platform/table/output_file.h"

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
  const std::string name = std::filesystem::path(path).filename().string();
  int fd = -1;
  // Truncate only picks which opener runs. Both report a file name that has no directory part.
  Status s = truncate ? CreateFreshFile(path, name, &fd)
                      : OpenMadeFile(path, name, &fd);
  if (!s.ok()) return WithCause(error, message, s);
  out->reset(new OutputFile(fd, name));
  return Status::Ok();
}

Status OutputFile::Append(std::span<const std::uint8_t> bytes) {
  Status s = platform::WriteAt(fd_, bytes, end_, name_);
  // end() moves only on success, so after a failed write it still marks the end of the last append
  // that was written whole.
  if (s.ok()) end_ += bytes.size();
  return s;
}

Status OutputFile::WriteAt(std::uint64_t offset,
                           std::span<const std::uint8_t> bytes) {
  return platform::WriteAt(fd_, bytes, offset, name_);
}

Status OutputFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return Status::Ok();
  return IoError(ErrorCode::kWrite, name_, "", errno);
}

}  // namespace platform
