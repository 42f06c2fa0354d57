#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// One run's hold on its folder: an exclusive advisory lock (flock) on the
// directory itself, so that nothing is left on disk and the kernel releases
// it when the process ends, however it ends (a killed run leaves no stale
// lock). Two runs in one folder would replace each other's tables.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Releases the lock.
  ~FolderLock();

  // Locks `directory`. Fails with kOpen when another process holds the lock;
  // the message names the folder. A folder that cannot be opened for
  // reading, or a file system that cannot lock directories, is no failure:
  // the run goes on without the lock, its open tables still locked one by
  // one.
  Status Acquire(const std::string& directory);

 private:
  int fd_ = -1;
};

}  // namespace platform
