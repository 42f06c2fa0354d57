#include "platform/table/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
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
      *got = done;
      return IoError(ErrorCode::kRead, name, "read failed", errno);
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
    return FileError(
        ErrorCode::kRead, name,
        Format("file ends at %llu, before the %zu bytes read at %llu",
               static_cast<unsigned long long>(offset + got), out.size(),
               static_cast<unsigned long long>(offset)));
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
      if (n < 0) return IoError(ErrorCode::kWrite, name, "write failed", errno);
      return FileError(ErrorCode::kWrite, name,
                       "write failed: no space written");
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

int OpenExisting(const std::string& path, bool* read_only) {
  *read_only = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    *read_only = true;
  }
  return fd;
}

FileId FileIdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

constexpr char kReplaced[] = "replaced by another file since the run made it";

// The file that this process made last at each name, by CreateFreshFile
// or by a rename into place (PublishFile).
class MadeFiles {
 public:
  void Set(const std::string& path, const FileId& id) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[Key(path)] = id;
  }
  bool Find(const std::string& path, FileId* id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(Key(path));
    if (it == files_.end()) return false;
    *id = it->second;
    return true;
  }

 private:
  static std::string Key(const std::string& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : full).lexically_normal().string();
  }

  std::mutex mu_;
  std::map<std::string, FileId> files_;
};

MadeFiles& Made() {
  static MadeFiles* files = new MadeFiles;
  return *files;
}

// Opens `path` for reading and writing, never through a symlink; `*id`
// receives the identity of a regular file.
Status OpenRegular(const std::string& path, std::string_view name, int* fd,
                   FileId* id) {
  // O_NONBLOCK: a fifo put in its place must not make the open wait.
  const int opened =
      ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return IoError(ErrorCode::kWrite, name, "", errno);
  struct stat st;
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(opened);
    return FileError(ErrorCode::kWrite, name, "not a regular file");
  }
  *fd = opened;
  *id = FileIdOf(st);
  return Status::Ok();
}

Status Replaced(int fd, std::string_view name) {
  ::close(fd);
  return FileError(ErrorCode::kWrite, name, kReplaced);
}

// A name beside `path` that no other file has: hidden, and unique to this
// process and call.
std::string StagingPath(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path p(path);
  const std::string staged = Format(".%s.%ld-%u.new", p.filename().c_str(),
                                    static_cast<long>(::getpid()), counter++);
  return (p.parent_path() / staged).string();
}

// Creates `path` as a new file for reading and writing; -1 with errno set
// when it cannot. O_EXCL with O_NOFOLLOW: a name that reappeared in the
// meantime, as a symlink or a file, is a failure rather than a file written
// through.
int OpenNew(const std::string& path) {
  return ::open(path.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Records the file `st` as the one this process made at `path`.
void NoteMade(const std::string& path, const struct stat& st, FileId* id) {
  Made().Set(path, FileIdOf(st));
  if (id != nullptr) *id = FileIdOf(st);
}

}  // namespace

Status CreateFreshFile(const std::string& path, std::string_view name, int* fd,
                       FileId* id, std::span<const std::uint8_t> initial) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return IoError(ErrorCode::kCreate, name, "", EISDIR);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return FileError(ErrorCode::kCreate, name, "not a regular file");
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return IoError(ErrorCode::kCreate, name, "", errno);
    }
  }
  if (initial.empty()) {
    const int created = OpenNew(path);
    if (created < 0) return IoError(ErrorCode::kCreate, name, "", errno);
    if (::fstat(created, &st) != 0) {
      const int error = errno;
      ::close(created);
      return IoError(ErrorCode::kCreate, name, "", error);
    }
    NoteMade(path, st, id);
    *fd = created;
    return Status::Ok();
  }
  std::string staged;
  const int created = StageFile(path, &staged);
  if (created < 0) return IoError(ErrorCode::kCreate, name, "", errno);
  auto fail = [&](Status status) {
    ::close(created);
    ::unlink(staged.c_str());
    return status;
  };
  if (Status s = WriteAt(created, initial, 0, name); !s.ok()) {
    return fail(Status(ErrorCode::kCreate, s.message()));
  }
  if (!PublishFile(staged, path, created, id)) {
    return fail(IoError(ErrorCode::kCreate, name, "", errno));
  }
  *fd = created;
  return Status::Ok();
}

int StageFile(const std::string& path, std::string* staged) {
  *staged = StagingPath(path);
  return OpenNew(*staged);
}

bool PublishFile(const std::string& staged, const std::string& path, int fd,
                 FileId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // rename replaces whatever reappeared at the name (a symlink itself,
  // never its target) and fails on a directory.
  if (::rename(staged.c_str(), path.c_str()) != 0) return false;
  NoteMade(path, st, id);
  return true;
}

Status OpenMadeFile(const std::string& path, std::string_view name,
                    const FileId& id, int* fd) {
  FileId found;
  Status s = OpenRegular(path, name, fd, &found);
  if (!s.ok()) return s;
  if (!(found == id)) return Replaced(*fd, name);
  return Status::Ok();
}

Status OpenMadeFile(const std::string& path, std::string_view name, int* fd) {
  FileId made;
  FileId found;
  Status s = OpenRegular(path, name, fd, &found);
  if (!s.ok()) return s;
  if (!Made().Find(path, &made) || !(found == made)) return Replaced(*fd, name);
  return Status::Ok();
}

Status CheckMadeFile(int fd, const std::string& path, std::string_view name) {
  FileId made;
  if (!Made().Find(path, &made)) return Status::Ok();
  struct stat st;
  if (::fstat(fd, &st) == 0 && FileIdOf(st) == made) return Status::Ok();
  return FileError(ErrorCode::kRead, name, kReplaced);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         FileIdOf(sa) == FileIdOf(sb);
}

}  // namespace platform
