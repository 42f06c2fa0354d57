#include "batch/phases.h"

namespace batch {

void AggregateCountries(platform::Runtime& rt) {
  (void)rt;
}

}  // namespace batch
