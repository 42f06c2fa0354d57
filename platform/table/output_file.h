#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/error.h"

namespace platform {

// A file that the run writes anew, front to back in large writes: the body
// first, from an offset past its header, then the header at the start.
// Writes to the file fail with kWrite, the message naming the file.
class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file; what was written stays.
  ~OutputFile();

  // With `truncate`, makes `path` a new file (see CreateFreshFile: a
  // symlink at the name is removed, never written through). Without, opens
  // the file that the run made at `path` just before (a table or memo file
  // with a valid header of its own, so that it stays valid however the run
  // ends), and only that file (see OpenMadeFile). When it cannot be opened:
  // `error` with `message`, followed by the file and the reason.
  static Status Open(const std::string& path, ErrorCode error,
                     const std::string& message, bool truncate,
                     std::unique_ptr<OutputFile>* out);

  const std::string& name() const { return name_; }
  // Where the next Append() writes.
  std::uint64_t end() const { return end_; }
  void set_end(std::uint64_t offset) { end_ = offset; }

  // Writes `bytes` at end() and moves end() past them.
  Status Append(std::span<const std::uint8_t> bytes);
  // Writes `bytes` at `offset` (a header); end() stays.
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Cuts the file to `size` bytes.
  Status Truncate(std::uint64_t size);

 private:
  OutputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_;
  std::string name_;
  std::uint64_t end_ = 0;
};

}  // namespace platform
