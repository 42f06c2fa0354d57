#include "batch/phases.h"

namespace batch {

void AggregateSourceTitles(platform::Runtime& rt) { (void)rt; }
void AggregateInstitutions(platform::Runtime& rt) { (void)rt; }
void AggregateAuthors(platform::Runtime& rt) { (void)rt; }

}  // namespace batch
