/*
 * Adds one structure-table row per added field: name, type "n", length and any decimals.
 */
#include "batch/structures.h"

#include "platform/runtime/runtime.h"

namespace batch {

void AppendStructureRows(platform::Runtime& rt,
                         std::span<const AddedField> fields) {
  using platform::Value;
  for (const AddedField& field : fields) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", Value(field.name));
    rt.Replace("FIELD_TYPE", Value("n"));
    rt.Replace("FIELD_LEN", Value(field.length));
    // A kNoDecimals field keeps FIELD_DEC as AppendBlank left it, blank.
    if (field.decimals != kNoDecimals) {
      rt.Replace("FIELD_DEC", Value(field.decimals));
    }
  }
}

}  // namespace batch
