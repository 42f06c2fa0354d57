#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/table/dbf_header.h"
#include "platform/table/field_defs.h"
#include "platform/table/lock_registry.h"
#include "platform/table/record_window.h"

namespace platform {

class MemoFile;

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

  // Creates `path` from field definitions, replacing an existing table (and
  // its .dbt and .dbv) of the same name; the table and its memo file are new
  // files (see CreateFreshFile), and a symlink at the name is removed, never
  // written through. Errors: 901 texts, followed by the file and the
  // reason in parentheses, when the existing file cannot be opened as a
  // table or cannot be deleted, or the new file cannot be made.
  // `display_name` is the name used in the fixed texts. The new table is
  // open, change counter 1.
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

  const std::string& path() const { return path_; }
  const std::vector<Field>& fields() const { return head_.fields; }
  // Position of the field named `name` (compared trimmed, case-insensitive),
  // or -1.
  int FieldIndex(std::string_view name) const;
  std::uint32_t record_count() const { return head_.record_count; }
  std::uint32_t record_length() const { return head_.record_length; }
  std::uint32_t header_length() const { return head_.header_length; }
  bool has_memo() const;
  // Header byte 31 as last written to disk (pending writes not folded in).
  std::uint8_t change_counter() const {
    return head_.header[dbf_layout::kChangeCounter];
  }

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
  DbfFile(std::string path, int fd, bool read_only, TableHead head,
          std::unique_ptr<MemoFile> memo, Status memo_error);

  Status CheckOpen() const;
  Status CheckWritable() const;
  std::uint64_t DataEnd() const {
    return window_.Offset(head_.record_count + 1);
  }
  void CountWrite();
  // The header as a commit writes it: pending writes folded into byte 31,
  // the record count, today's date.
  std::vector<std::uint8_t> CommittedHeader() const;
  void CountOnlyWhatIsOnDisk();
  // Unregisters and closes the file (dropping its lock) and the memo file.
  void Release();

  std::string path_;
  std::string name_;  // the file name that prefixes messages
  int fd_;
  bool read_only_;
  TableHead head_;  // head_.record_count includes appends still in the window
  FileId id_;

  bool needs_trim_ = false;  // bytes after the last record (e.g. 0x1A)
  int pending_ = 0;          // writes since the last commit, 255 -> 2
  bool written_ = false;

  RecordWindow window_;

  std::unique_ptr<MemoFile> memo_;
  Status memo_error_;  // why a memo file that the fields call for is missing
};

}  // namespace platform
