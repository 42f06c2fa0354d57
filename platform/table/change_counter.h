#pragma once

#include <cstdint>

namespace platform {

// The change counter of a table file (header byte 31) and the pending count
// of writes that a commit folds into it.
//
// Every record written (appended, or written back after a change) adds one
// to the pending count, which goes from 255 to 2 instead of 256. A commit
// that follows at least one write adds the pending count to the counter
// modulo 256 and, when the sum came out no greater than the pending count
// (it wrapped), 2 more, so that 0 and 1 do not recur once it has wrapped.

// The pending count after one more write.
int NextPendingCount(int pending);

// The pending count after `writes` writes from 0, without counting them
// one by one.
int PendingCountAfter(std::uint64_t writes);

// The counter after a commit of `pending` (> 0) writes.
std::uint8_t FoldChangeCounter(std::uint8_t counter, int pending);

// A model of one table file's counter through the steps that write it:
// writes counted between commits, as the table itself counts them. The
// write-once path replays the steps' sequence of writes and commits on it
// to give each file and each index the counter the steps leave.
class ChangeCounterModel {
 public:
  // A file as created (or packed): counter 1, nothing pending.
  ChangeCounterModel() = default;

  // Counts `records` record writes.
  void Write(std::uint64_t records = 1) { pending_writes_ += records; }
  // Folds what was written since the last commit; nothing when nothing was.
  void Commit();

  // Header byte 31 as last written (pending writes not folded in).
  std::uint8_t on_disk() const { return on_disk_; }

 private:
  std::uint8_t on_disk_ = 1;
  std::uint64_t pending_writes_ = 0;
};

}  // namespace platform
