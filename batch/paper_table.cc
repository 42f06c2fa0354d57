#include "batch/phases.h"

namespace batch {

void PreparePaperTable(platform::Runtime& rt) {
  (void)rt;
}

}  // namespace batch
