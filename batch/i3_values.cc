#include "batch/phases.h"

namespace batch {

void ComputeI3Values(platform::Runtime& rt) {
  (void)rt;
}

}  // namespace batch
