#pragma once

// What the plan needs to know of the tables before it reads their records:
// the inputs open and their fields found, the structures the run creates
// from them, and whether every file the run makes could be made.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/plan.h"
#include "batch/structures.h"
#include "platform/table/dbf_file.h"

namespace batch {

// Opens input table `name` in `directory`. False when the table cannot be
// opened (missing, locked, not a table) or when a copy of its structure
// would not give the same fields (names the copy cannot carry, fields the
// create makes otherwise).
bool OpenInput(const std::string& directory, std::string_view name,
               InputTable* input);

// Position of field `name` in `input` when it has one of `types`; -1
// otherwise.
int FindField(const InputTable& input, std::string_view name,
              std::string_view types);

// The fields of a table created from the structure of `fields` followed by
// the structure rows `added` (and `more`), as the create makes them; false
// when the create would fail (a repeated name, a record too long).
bool CreatedFields(const std::vector<platform::FieldDef>& fields,
                   std::span<const AddedField> added,
                   std::vector<platform::FieldDef>* out);

// The fields of an aggregation table keyed by `key` C `width`.
std::vector<platform::FieldDef> AggregationFields(std::string_view key,
                                                  int width);

// The fields of a structure table.
std::vector<platform::FieldDef> StructureTableFields();

// Whether the run can make each of its files in `directory` as the phases
// would: a table where a table of that name can be replaced, an index where
// an index file can be written. `option` decides whether maltrov and its
// indexes are made.
bool OutputsCanBeMade(const std::string& directory, int option,
                      bool core_has_memo);

// The value that a numeric field holds after its bytes are moved into a
// field of the same definition (see platform::MoveFieldBytes); false when
// they would not fit, or would not be read back as they were written.
bool MovedNumber(const platform::Field& field,
                 std::span<const std::uint8_t> bytes, double* value);

// Whether every numeric field of `record` moves into a field of the same
// definition.
bool RecordMoves(const InputTable& input, std::span<const std::uint8_t> record);

}  // namespace batch
