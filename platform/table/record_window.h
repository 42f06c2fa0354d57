#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// The records of a table file move between the file and memory through one
// window of whole records: sequential reads fill it in large chunks, a jump
// reads a single record, and writes and appends collect in it until the
// window moves on or is flushed. Records are numbered from 1 and lie
// `record_length` bytes apart from `data_start` on.
class RecordWindow {
 public:
  // `fd` must stay open while the window uses it (see set_fd); `name`
  // prefixes the messages of failed reads and writes.
  RecordWindow(int fd, std::string name, std::uint32_t data_start,
               std::uint32_t record_length);
  RecordWindow(const RecordWindow&) = delete;
  RecordWindow& operator=(const RecordWindow&) = delete;

  // Records the window holds at most.
  std::uint32_t capacity() const { return capacity_; }
  // File offset of record `recno`.
  std::uint64_t Offset(std::uint32_t recno) const {
    return data_start_ + std::uint64_t{recno - 1} * record_length_;
  }

  // Reads record `recno` of a file of `count` records into `out`. A record
  // outside the window is loaded with read-ahead only as far as reads have
  // kept going forward: a scan in some index order often meets the next
  // record by chance, and reading a whole window for it would copy far more
  // than is used.
  // REQUIRES: 1 <= recno <= count, out.size() == record length.
  Status Read(std::uint32_t recno, std::uint32_t count,
              std::span<std::uint8_t> out);
  // Record `recno` of a file of `count` records for a pass in record order:
  // a record outside the window loads a whole window from it. The span
  // stays valid until the next call on the window.
  Status Scan(std::uint32_t recno, std::uint32_t count,
              std::span<const std::uint8_t>* record);
  // Notes that reads have gone on to record `recno` (after a scan).
  void set_last_read(std::uint32_t recno) { last_read_ = recno; }

  // Puts `record` as record `recno` (an existing one, or the one after the
  // last), to be written at the next Flush or when the window moves on.
  Status Put(std::uint32_t recno, std::span<const std::uint8_t> record);
  // Writes the records put since the last flush.
  Status Flush();
  // Forgets what the window holds, written or not, and where reads were.
  void Discard();
  // Continues on `fd` (the file was replaced) with an empty window.
  void set_fd(int fd);

 private:
  bool Contains(std::uint32_t recno) const {
    return recno >= start_ && recno < start_ + count_;
  }
  std::uint8_t* Slot(std::uint32_t recno) {
    return bytes_.data() + std::size_t{recno - start_} * record_length_;
  }
  // Loads up to `records` records from `recno` of a file of `count`.
  Status Load(std::uint32_t recno, std::uint32_t records, std::uint32_t count);

  int fd_;
  std::string name_;
  std::uint32_t data_start_;
  std::uint32_t record_length_;
  std::uint32_t capacity_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t start_ = 0;
  std::uint32_t count_ = 0;
  bool dirty_ = false;
  std::uint32_t dirty_first_ = 0;
  std::uint32_t dirty_last_ = 0;
  std::uint32_t last_read_ = 0;
  std::uint32_t sequential_run_ = 0;  // reads that each followed the last
};

}  // namespace platform
