#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/table/dbf_file.h"
#include "platform/base/value.h"

namespace testing_support {

// A record to write into a test table: one value per field, in field order.
// Numbers go into N fields through the runtime's numeric encoding; a text
// given for an N field is written right-aligned as it stands (so "" leaves
// it blank, "abc" puts junk there); texts for other fields are padded on
// the right.
struct Row {
  std::vector<platform::Value> values;
  bool deleted = false;
};

// Writes a complete table file (through the runtime's DbfFile) with the
// given fields and records.
void WriteTable(const std::string& path, const std::vector<platform::FieldDef>& fields,
                const std::vector<Row>& rows);

// A table file read independently of the runtime: its header values,
// descriptors and the raw text of every field of every record.
struct TableContents {
  std::uint8_t version = 0;
  std::uint8_t change_counter = 0;
  std::uint32_t record_count = 0;
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;
  std::vector<platform::FieldDef> fields;
  struct Record {
    bool deleted = false;
    std::vector<std::string> raw;  // each field's bytes as stored
  };
  std::vector<Record> records;

  int FieldIndex(const std::string& upper_name) const;
  // Raw text of `field` in record r (0-based).
  const std::string& Raw(std::size_t r, const std::string& upper_name) const;
  // Number of `field` in record r as the runtime would read it (blank: 0).
  double Number(std::size_t r, const std::string& upper_name) const;
};

// Parses a table file; fails the current test on a malformed file.
TableContents ReadTable(const std::string& path);

// Fails the current test unless the two hold the same fields (name, type,
// length, decimals) in the same order.
void ExpectFields(const std::vector<platform::FieldDef>& actual,
                  const std::vector<platform::FieldDef>& expected);

// Where the descriptor of field `name` starts in the bytes `b` of a table
// file; 0, failing the current test, when there is no such field.
std::size_t DescriptorOf(const std::vector<std::uint8_t>& b, const std::string& name);

}  // namespace testing_support
