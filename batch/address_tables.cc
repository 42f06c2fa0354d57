#include "batch/phases.h"

namespace batch {

void MakeAddressAndAuthorTables(platform::Runtime& rt) {
  (void)rt;
}

}  // namespace batch
