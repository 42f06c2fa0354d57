/*
 * Lists the three key-field aggregation phases, each with its batch function and the tables,
 * indexes, fields and key width it reads and writes.
 */
#include "tests/support/aggregation_phases.h"

#include "batch/phases.h"

namespace testing_support {

// Only the authors phase builds its source index before the output table, and it indexes its
// output on upper(au).
const AggregationPhase kAggregationPhases[3] = {
    {"source titles", batch::AggregateSourceTitles, "i3core", "so", "so",
     "upper(so)", false, "i3so", "so", 154, "so2", "so"},
    {"institutions", batch::AggregateInstitutions, "i3cs", "cs", "cs",
     "upper(cs)", false, "i3inst", "inst", 80, "inst2", "inst"},
    {"authors", batch::AggregateAuthors, "i3au", "au", "au", "upper(au)", true,
     "i3au_t", "au", 80, "au2", "upper(au)"},
};

}  // namespace testing_support
