#include "batch/phases.h"

namespace batch {

void ExportStatistics(platform::Runtime& rt) {
  (void)rt;
}

}  // namespace batch
