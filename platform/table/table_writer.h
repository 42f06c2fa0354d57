#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/table/dbf_file.h"
#include "platform/table/output_file.h"

namespace platform {

// Writes a new table file once, front to back: whole record images in large
// sequential writes, then the header, which counts them and carries the
// change counter that the caller gives. The file is the one that creating
// the table, appending the records and closing it would leave, written
// without going back over any record.
//
// file := header[32] descriptor[32]* 0x0D record*   (header written last)
class TableWriter {
 public:
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
  ~TableWriter();

  // Makes `path` anew with `fields` exactly as DbfFile::Create does (the
  // same checks and errors; the file and its .dbt and .dbv replaced; a memo
  // file when a field is M, which memo_path() then names and the caller
  // fills).
  static Status Create(const std::string& path, std::string_view display_name,
                       const std::vector<FieldDef>& fields,
                       std::unique_ptr<TableWriter>* out);

  const std::vector<Field>& fields() const { return fields_; }
  std::uint32_t record_length() const { return record_length_; }
  std::uint32_t header_length() const {
    return static_cast<std::uint32_t>(head_.size());
  }
  std::uint32_t records_written() const { return records_; }
  // The memo file beside the table, "" without memo fields.
  const std::string& memo_path() const { return memo_path_; }

  // Appends whole records (a multiple of record_length() bytes).
  Status Append(std::span<const std::uint8_t> records);
  // Writes the header: the records appended, today's date and
  // `change_counter` in byte 31.
  Status Finish(std::uint8_t change_counter);
  // Ends a file that will not be finished (an interruption, a failed
  // write): the header counts the records appended whole, and the file
  // ends after the last of them.
  Status Stop();

 private:
  TableWriter(std::vector<FieldDef> defs, std::unique_ptr<OutputFile> file);

  std::vector<Field> fields_;
  std::uint32_t record_length_ = 0;
  std::vector<std::uint8_t> head_;  // header, descriptors and 0x0D
  std::unique_ptr<OutputFile> file_;
  std::uint32_t records_ = 0;
  std::string memo_path_;
};

}  // namespace platform
