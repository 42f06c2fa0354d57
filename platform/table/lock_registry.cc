/*
 * Implements both guards: a non-blocking flock on an open descriptor, and a mutex-guarded set of
 * the file identities that FileIdOf derives from stat data. A table is registered through its
 * descriptor and looked up through a path, so a second name or link that reaches the same file
 * still matches.
 */
#include "platform/table/lock_registry.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace platform {

namespace {

class OpenTables {
 public:
  void Add(const FileId& id) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.insert(id);
  }
  void Remove(const FileId& id) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.erase(id);
  }
  bool Contains(const FileId& id) {
    std::lock_guard<std::mutex> lock(mu_);
    return files_.count(id) != 0;
  }

 private:
  std::mutex mu_;
  std::set<FileId> files_;
};

// Allocated once and never deleted, so it is never destroyed while static destructors at exit
// still use it.
OpenTables& Registry() {
  static OpenTables* files = new OpenTables;
  return *files;
}

}  // namespace

Status LockExclusive(int fd, std::string_view name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Status::Ok();
  // errno is read before any other call can change it.
  if (errno == EWOULDBLOCK) {
    return FileError(ErrorCode::kRead, name, "in use (locked) elsewhere");
  }
  return IoError(ErrorCode::kRead, name, "cannot lock", errno);
}

bool RegisterOpenTable(int fd, FileId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *id = FileIdOf(st);
  Registry().Add(*id);
  return true;
}

void UnregisterOpenTable(const FileId& id) { Registry().Remove(id); }

// A path that cannot be stat'ed, such as one that does not exist yet, counts as not open.
bool IsRegisteredOpenTable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return Registry().Contains(FileIdOf(st));
}

}  // namespace platform
