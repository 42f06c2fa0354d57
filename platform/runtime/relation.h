#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/error.h"
#include "platform/index/index_keys.h"

namespace platform {

class WorkArea;

// A relation from a parent work area into a child area's controlling
// index: whenever the parent's pointer moves, the child seeks the key that
// the expression gives for the parent's record.
class Relation {
 public:
  Relation(int child_area, KeyExpression expression)
      : child_area_(child_area), expression_(std::move(expression)) {}

  int child_area() const { return child_area_; }

  // Positions `child` for `parent`'s current record: on the first record of
  // the child's controlling order with the key, or at its end when there is
  // none, the parent is at its end, or the key's type does not fit. A
  // parent record whose key equals the last one sought leaves the child
  // where that seek put it, as long as the child's order and pointer are
  // unchanged.
  Status Follow(WorkArea& parent, WorkArea& child);

 private:
  int child_area_;
  KeyExpression expression_;
  // The last key sought and where it led.
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> last_key_;
  bool has_last_ = false;
  std::uint64_t child_generation_ = 0;
  std::uint32_t child_recno_ = 0;
};

}  // namespace platform
