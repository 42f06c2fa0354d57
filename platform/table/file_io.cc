#include "platform/table/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

Status ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset,
              std::string_view name, std::size_t* got) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string who(name);
      *got = done;
      return Status(ErrorCode::kRead, Format("%s: read failed: %s", who.c_str(),
                                             std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return Status::Ok();
}

Status ReadExactlyAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset,
                     std::string_view name) {
  std::size_t got = 0;
  Status s = ReadAt(fd, out, offset, name, &got);
  if (!s.ok()) return s;
  if (got != out.size()) {
    const std::string who(name);
    return Status(
        ErrorCode::kRead,
        Format("%s: file ends at %llu, before the %zu bytes read "
               "at %llu",
               who.c_str(), static_cast<unsigned long long>(offset + got),
               out.size(), static_cast<unsigned long long>(offset)));
  }
  return Status::Ok();
}

Status WriteAt(int fd, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, std::string_view name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress is a full disk as much as ENOSPC is.
      const std::string who(name);
      const char* reason = n < 0 ? std::strerror(errno) : "no space written";
      return Status(ErrorCode::kWrite,
                    Format("%s: write failed: %s", who.c_str(), reason));
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
