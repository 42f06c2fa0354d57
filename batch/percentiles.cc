#include "batch/phases.h"

namespace batch {

void ComputePercentiles(platform::Runtime& rt, int option) {
  (void)rt;
  (void)option;
}

}  // namespace batch
