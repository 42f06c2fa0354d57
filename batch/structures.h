#pragma once

#include <array>
#include <span>
#include <string_view>

namespace platform {
class Runtime;
}

namespace batch {

// The fields that the run adds to the structures it copies, as it writes
// them into the structure table: name, length and, where the record has
// one, the decimals (kNoDecimals leaves FIELD_DEC blank, 0 decimals).
inline constexpr int kNoDecimals = -1;
struct AddedField {
  std::string_view name;
  int length;
  int decimals;

  // The decimals of the field the structure table creates.
  constexpr int field_decimals() const {
    return decimals == kNoDecimals ? 0 : decimals;
  }
};

// The thirteen indicator fields of i3core, after the fields of core.
inline constexpr std::array<AddedField, 13> kPaperFields = {{
    {"percentile", 9, 3},
    {"i3j", 9, 3},
    {"i3f", 9, 3},
    {"jlower", 9, 1},
    {"flower", 9, 1},
    {"jcs", 9, 3},
    {"fcs", 9, 3},
    {"jncs", 9, 3},
    {"fncs", 9, 3},
    {"countj", 6, kNoDecimals},
    {"countf", 6, kNoDecimals},
    {"r6j", 6, kNoDecimals},
    {"r6f", 6, kNoDecimals},
}};

// The nine fields of i3cs and i3au, after the fields of cs and au.
inline constexpr std::array<AddedField, 9> kAddressFields = {{
    {"tc", 6, kNoDecimals},
    {"i3f", 9, 3},
    {"i3j", 9, 3},
    {"jcs", 9, 3},
    {"fcs", 9, 3},
    {"jncs", 9, 3},
    {"fncs", 9, 3},
    {"r6f", 5, kNoDecimals},
    {"r6j", 5, kNoDecimals},
}};

// The journal number of temp2, after the fields of i3core.
inline constexpr AddedField kJournalNumberField = {"j9nr", 4, kNoDecimals};

// An aggregation table: the key field (C of the phase's width), then these.
inline constexpr std::array<AddedField, 6> kSumFields = {{
    {"NPub", 7, kNoDecimals},
    {"tc", 8, kNoDecimals},
    {"i3f", 15, 3},
    {"i3j", 15, 3},
    {"r6f", 9, kNoDecimals},
    {"r6j", 9, kNoDecimals},
}};

// Appends one row per field to the structure table open in the selected
// area: the name, type "n", the length and, where the field has them, the
// decimals. A field without decimals leaves FIELD_DEC blank, which the
// structure table's readers see as written: blank, not 0.
void AppendStructureRows(platform::Runtime& rt,
                         std::span<const AddedField> fields);

}  // namespace batch
