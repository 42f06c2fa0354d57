#pragma once

#include <string_view>

#include "platform/runtime/runtime.h"

namespace batch {

// Groups the source table in area 1 by its upper-cased key field
// `source_key` and appends one record per key group to the output table in
// area 2, in ascending byte order of the keys: `output_key` holds the first
// `width` characters of the group's key, NPub the number of its records, tc,
// i3f, i3j, r6f and r6j their sums, each sum stored after every record as
// the output field takes it. A sum too wide for its field is error 205 and
// leaves the field blank; the group's next addition starts from 0.
//
// REQUIRES: area 1 ordered by an index on upper(source_key), its pointer on
// the first record of that order, no filter; area 2 holds an empty table of
// the aggregation structure.
void AggregationScan(platform::Runtime& rt, std::string_view source_key,
                     std::string_view output_key, int width);

}  // namespace batch
