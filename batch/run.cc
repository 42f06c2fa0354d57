#include "batch/phases.h"

namespace batch {

void RunPhases(platform::Runtime& rt, int option) {
  PreparePaperTable(rt);
  ComputePercentiles(rt, option);
  ComputeI3Values(rt);
  ComputeTiePercentiles(rt, option);
  ExportStatistics(rt);
  MakeAddressAndAuthorTables(rt);
  AggregateSourceTitles(rt);
  AggregateInstitutions(rt);
  AggregateCountries(rt);
  AggregateAuthors(rt);
}

}  // namespace batch
