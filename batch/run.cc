/*
 * Runs the batch, first offering the whole run to the write-once path and otherwise running each
 * phase in turn.
 */
#include "batch/phases.h"
#include "batch/write_once.h"

namespace batch {

void RunSteps(platform::Runtime& rt, int option) {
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

void RunPhases(platform::Runtime& rt, int option) {
  // When RunWriteOnce returns false, every phase runs from the start in the fixed order of
  // RunSteps.
  if (RunWriteOnce(rt, option)) return;
  RunSteps(rt, option);
}

}  // namespace batch
