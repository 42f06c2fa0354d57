#include "batch/phases.h"

namespace batch {

void ComputeTiePercentiles(platform::Runtime& rt, int option) {
  (void)rt;
  (void)option;
}

}  // namespace batch
