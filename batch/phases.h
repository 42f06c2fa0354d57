#pragma once

#include <optional>

#include "platform/runtime/runtime.h"
#include "platform/table/field_types.h"

namespace batch {

// The phases of the indicator run after the dialogue, in the order in which
// RunPhases performs them. Each works on the tables that the earlier ones
// left; `option` is the percentile option 1, 2 or 3 chosen in the dialogue.

// core -> i3core: structure plus thirteen indicator fields, admitted papers,
// document type cut before ";", index j9; i3core stays open in area 1.
void PreparePaperTable(platform::Runtime& rt);

// Journal-set and field-set counts, sums, lower counts, percentile, means
// and classes of every paper of the open i3core.
void ComputePercentiles(platform::Runtime& rt, int option);

// Normalised scores, then i3f and i3j of the admitted papers; leaves i3core
// reopened in area 1 under the admission filter.
void ComputeI3Values(platform::Runtime& rt);

// Reopens i3core; under option 3 replaces i3f and r6f by tie-averaged values.
void ComputeTiePercentiles(platform::Runtime& rt, int option);

// temp2 with journal numbers and spss.dbf; ends by closing all tables.
void ExportStatistics(platform::Runtime& rt);

// i3cs from cs, then i3au from au, with the nine indicators of each paper.
void MakeAddressAndAuthorTables(platform::Runtime& rt);

// i3so (by source title) and i3inst (by institution address).
void AggregateSourceTitles(platform::Runtime& rt);
void AggregateInstitutions(platform::Runtime& rt);

// i3cntry, by the country after the first comma of i3cs's country.
void AggregateCountries(platform::Runtime& rt);

// i3au_t, by author; the last phase of the run.
void AggregateAuthors(platform::Runtime& rt);

// Every phase above, in that order, with the option chosen in the
// dialogue, step by step: the reference for every byte the run leaves.
void RunSteps(platform::Runtime& rt, int option);

// The run after the dialogue: written once (batch/write_once.h) in the
// ordinary case, step by step otherwise.
void RunPhases(platform::Runtime& rt, int option);

// Whether a field that Runtime::FieldIn found is numeric (N or F); false
// when there is none.
inline bool IsNumericField(const std::optional<platform::FieldDef>& field) {
  return field && platform::IsNumericType(field->type);
}

}  // namespace batch
