/*
 * Seeks the parent record's key in the child area, and skips the seek when the key, the child's
 * order and the child's pointer are all unchanged since the last seek.
 */
#include "platform/runtime/relation.h"

#include "platform/runtime/work_area.h"

namespace platform {

Status Relation::Follow(WorkArea& parent, WorkArea& child) {
  KeyType type;
  if (parent.at_end() || !parent.EvaluateKey(expression_, &key_, &type)) {
    has_last_ = false;
    return child.LoadEnd();
  }
  if (has_last_ && key_ == last_key_ &&
      child_generation_ == child.order_generation() &&
      child_recno_ == child.recno()) {
    return Status::Ok();
  }
  Status s = child.SeekKey(key_, type);
  last_key_ = key_;
  // A failed seek is never reused: the next call seeks again.
  has_last_ = s.ok();
  child_generation_ = child.order_generation();
  child_recno_ = child.recno();
  return s;
}

}  // namespace platform
