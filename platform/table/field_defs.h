#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/table/field_types.h"

namespace platform {

// One field of a table, as its descriptor holds it.
struct FieldDef {
  std::string name;            // upper-cased (a-z only), at most 10 characters
  char type = 'C';             // upper-case type letter: C N L D M F V 2 4 8
  std::uint32_t length = 0;    // 1 to 65,535
  std::uint32_t decimals = 0;  // 0 for character fields
};

// A field with its place in the record (offset 1 is the first byte after
// the deletion byte).
struct Field : FieldDef {
  std::uint32_t offset = 0;
};

// A field definition as a structure table gives it, before validation.
struct RawFieldDef {
  std::string name;
  std::string type;
  double length = 0;    // FIELD_LEN as read (blank reads 0)
  double decimals = 0;  // FIELD_DEC as read (blank reads 0)
};

// Validates definitions and turns them into descriptors, counting fields
// from 1 in the messages: errors 313, 317 and 320 with their texts.
// Character lengths are FIELD_DEC * 256 + FIELD_LEN.
Status MakeFieldDefs(const std::vector<RawFieldDef>& raw,
                     std::vector<FieldDef>* out);

}  // namespace platform
