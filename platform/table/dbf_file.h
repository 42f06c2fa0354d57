#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// One field of a table, as its descriptor holds it.
struct FieldDef {
  std::string name;       // upper-cased (a-z only), at most 10 characters
  char type = 'C';        // upper-case type letter: C N L D M F V 2 4 8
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

// A table file: header, descriptors, records, and its memo file.
//
// file := header[32] descriptor[32]* 0x0D record*
// Records are read and written whole through a bounded buffer; the header
// reaches the file only at create, commit and close (and pack).
//
// Change counter: every appended record and every record written back adds
// one to a pending count (255 wraps to 2); Commit folds it into header byte 31.
class DbfFile {
 public:
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;
  // Releases the file without committing: call Close() to keep writes.
  ~DbfFile();

  // Creates `path` from field definitions, replacing an existing file (and
  // its .dbt and .dbv) of the same name. Errors: 901 texts when the existing
  // file cannot be opened as a table or cannot be deleted. `display_name` is
  // the name used in the messages. The new table is open, change counter 1.
  static Status Create(const std::string& path, std::string_view display_name,
                       const std::vector<FieldDef>& fields,
                       std::unique_ptr<DbfFile>* out);

  // Opens an existing table for exclusive use (advisory lock). Fails for a
  // missing, locked or invalid file; the message names the file and the
  // reason. Opening writes nothing. A file that may only be read opens for
  // reading; writes to it then fail with kWrite.
  static Status Open(const std::string& path, std::unique_ptr<DbfFile>* out);

  // True when `path` exists and is open (locked) by this process.
  static bool IsOpenInProcess(const std::string& path);

  const std::string& path() const;
  const std::vector<Field>& fields() const;
  // Position of the field named `name` (compared trimmed, case-insensitive),
  // or -1.
  int FieldIndex(std::string_view name) const;
  std::uint32_t record_count() const;
  std::uint32_t record_length() const;
  std::uint32_t header_length() const;
  bool has_memo() const;
  // Header byte 31 as last written to disk (pending writes not folded in).
  std::uint8_t change_counter() const;

  // Record r (1 to record_count()) into `out` (record_length() bytes).
  Status ReadRecord(std::uint32_t recno, std::span<std::uint8_t> out);
  // Calls `visit` with bytes [offset, offset + length) of every record, in
  // record order, reading the file in whole windows: for passes that need a
  // field or two of each record, such as collecting index keys.
  Status ScanRecords(
      std::uint32_t offset, std::uint32_t length,
      const std::function<void(std::uint32_t recno,
                               std::span<const std::uint8_t> bytes)>& visit);
  // Writes record r back whole; counts one write.
  Status WriteRecord(std::uint32_t recno, std::span<const std::uint8_t> record);
  // Appends a record at the end; counts one write.
  Status AppendRecord(std::span<const std::uint8_t> record);
  // Writes buffered records; folds the pending count into byte 31 and writes
  // the header (with today's date) when anything was written since the last.
  Status Commit();
  // Commit, then release the file and its lock.
  Status Close();
  // Removes every record whose deletion byte is '*': the file is written
  // anew with the same fields, today's date and change counter 1.
  Status Pack();

  // Memo texts: `field` is the 10-character memo field of a record.
  // A blank field reads as the empty text. A block past the end of the memo
  // file, or a missing memo file, is a kRead error with an empty text.
  Status ReadMemo(std::span<const std::uint8_t> field, std::string* text);
  // Stores `text` at the next free block of the memo file and writes its
  // block number into `field`; an empty text leaves the field blank.
  Status WriteMemo(std::string_view text, std::span<std::uint8_t> field);

 private:
  class Impl;
  explicit DbfFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
