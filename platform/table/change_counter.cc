/*
 * Models a table header's one-byte change counter: writes since the last commit are counted,
 * mapped into 0 to 255 with a wrap to 2 and up, and folded into the stored byte at Commit.
 */
#include "platform/table/change_counter.h"

namespace platform {

namespace {

// Once past 255 the pending count runs through 2 ... 255 again and again.
constexpr int kLowestAfterWrap = 2;
constexpr int kHighest = 255;
constexpr std::uint64_t kCycle = kHighest - kLowestAfterWrap + 1;  // 254

}  // namespace

int NextPendingCount(int pending) {
  return pending == kHighest ? kLowestAfterWrap : pending + 1;
}

int PendingCountAfter(std::uint64_t writes) {
  // 255 writes give 255, 256 give 2, 509 give 255, 510 give 2 again.
  if (writes <= kHighest) return static_cast<int>(writes);
  return kLowestAfterWrap +
         static_cast<int>((writes - (kHighest + 1)) % kCycle);
}

std::uint8_t FoldChangeCounter(std::uint8_t counter, int pending) {
  int folded = (counter + pending) % 256;
  // Bumped by 2 when the sum wrapped or did not pass `pending`: counter 250 with pending 10 gives
  // 4, then 6; counter 10 with pending 5 gives 15.
  if (folded <= pending) folded = (folded + 2) % 256;
  return static_cast<std::uint8_t>(folded);
}

void ChangeCounterModel::Commit() {
  if (pending_writes_ == 0) return;
  on_disk_ = FoldChangeCounter(on_disk_, PendingCountAfter(pending_writes_));
  pending_writes_ = 0;
}

}  // namespace platform
