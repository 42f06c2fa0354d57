/*
 * Keeps one buffer of whole records, holding window records start_ to start_ + count_ - 1. Records
 * that Put changes stay in memory, tracked by a dirty range. Any load or restart of the window
 * flushes that range first, so changed records are written before the buffer is reused. Read grows
 * its read-ahead with each sequential read, while Scan always loads a full window.
 */
#include "platform/table/record_window.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/table/file_io.h"

namespace platform {

namespace {

// Capacity is this size divided by the record length, never less than one. For example, 100-byte
// records give 5242 records per window.
constexpr std::size_t kWindowBytes = 512 * 1024;

}  // namespace

RecordWindow::RecordWindow(int fd, std::string name, std::uint32_t data_start,
                           std::uint32_t record_length)
    : fd_(fd),
      name_(std::move(name)),
      data_start_(data_start),
      record_length_(record_length),
      capacity_(static_cast<std::uint32_t>(
          std::max<std::size_t>(1, kWindowBytes / record_length))) {}

Status RecordWindow::Flush() {
  if (!dirty_) return Status::Ok();
  // The dirty range is written in one piece. Every record between its ends is in the window,
  // because Put only extends the window contiguously and flushes before starting a new one.
  std::span<const std::uint8_t> bytes(
      Slot(dirty_first_),
      std::size_t{dirty_last_ - dirty_first_ + 1} * record_length_);
  Status s = WriteAt(fd_, bytes, Offset(dirty_first_), name_);
  if (s.ok()) dirty_ = false;
  return s;
}

void RecordWindow::Discard() {
  dirty_ = false;
  count_ = 0;
  last_read_ = 0;
}

void RecordWindow::set_fd(int fd) {
  fd_ = fd;
  Discard();
}

Status RecordWindow::Load(std::uint32_t recno, std::uint32_t records,
                          std::uint32_t count) {
  Status s = Flush();
  if (!s.ok()) return s;
  // The load is clipped to the file's end. For example, with count 10 and recno 9, at most 2
  // records are read.
  const std::uint32_t n = std::min({capacity_, records, count - recno + 1});
  const std::size_t rl = record_length_;
  if (bytes_.size() < std::size_t{n} * rl) {
    // The buffer grows to full capacity at once, so later loads never reallocate it.
    bytes_.resize(std::size_t{capacity_} * rl);
  }
  // The window is emptied before reading, so a failed read leaves no stale records marked as
  // loaded.
  count_ = 0;
  s = ReadExactlyAt(fd_, std::span(bytes_.data(), std::size_t{n} * rl),
                    Offset(recno), name_);
  if (!s.ok()) return s;
  start_ = recno;
  count_ = n;
  return Status::Ok();
}

Status RecordWindow::Read(std::uint32_t recno, std::uint32_t count,
                          std::span<std::uint8_t> out) {
  if (!Contains(recno)) {
    std::uint32_t ahead = 1;
    // Read-ahead doubles with each sequential read: 2, then 4, 8 and so on, capped at 2^21
    // records. Load then limits it further to capacity_.
    if (recno == last_read_ + 1) ahead = 2u << std::min(sequential_run_, 20u);
    Status s = Load(recno, ahead, count);
    if (!s.ok()) return s;
  }
  std::memcpy(out.data(), Slot(recno), out.size());
  // Any jump resets the run, so the next miss loads a single record.
  sequential_run_ = recno == last_read_ + 1 ? sequential_run_ + 1 : 0;
  last_read_ = recno;
  return Status::Ok();
}

Status RecordWindow::Scan(std::uint32_t recno, std::uint32_t count,
                          std::span<const std::uint8_t>* record) {
  if (!Contains(recno)) {
    Status s = Load(recno, capacity_, count);
    if (!s.ok()) return s;
  }
  *record = std::span<const std::uint8_t>(Slot(recno), record_length_);
  return Status::Ok();
}

Status RecordWindow::Put(std::uint32_t recno,
                         std::span<const std::uint8_t> record) {
  const std::size_t rl = record_length_;
  if (!Contains(recno)) {
    // A record right after the window, with room left, extends the window without a flush. This is
    // how appends collect.
    const bool extends =
        count_ > 0 && recno == start_ + count_ && count_ < capacity_;
    if (extends) {
      ++count_;
    } else {
      Status s = Flush();
      if (!s.ok()) return s;
      if (bytes_.size() < std::size_t{capacity_} * rl) {
        bytes_.resize(std::size_t{capacity_} * rl);
      }
      start_ = recno;
      // The new window holds only this record. Nothing is read from the file for it.
      count_ = 1;
    }
  }
  std::memcpy(Slot(recno), record.data(), rl);
  if (!dirty_) {
    dirty_ = true;
    dirty_first_ = dirty_last_ = recno;
  } else {
    dirty_first_ = std::min(dirty_first_, recno);
    dirty_last_ = std::max(dirty_last_, recno);
  }
  return Status::Ok();
}

}  // namespace platform
