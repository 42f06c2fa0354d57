#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/index/index_keys.h"
#include "platform/runtime/relation.h"
#include "platform/table/dbf_file.h"

namespace platform {

// One open index of a work area: its file and its keys in memory.
struct OpenIndex {
  std::string path;
  FileId file;  // the file the last write made at `path`
  int key_field = -1;  // field the key expression reads
  std::unique_ptr<IndexKeys> keys;
  // Keys no longer match the table (records appended or key fields
  // replaced since the keys were collected): collected again before the
  // next move in key order, and the file written anew when closed.
  bool stale = false;
};

// A numbered work area: a table with its record pointer, current record,
// open indexes, filter and relations. The pointer stands on a record
// (1 to count) or at the end of the table (count + 1), where the current
// record reads blank.
//
// Write-back: a record changed in memory is written to the file when the
// pointer leaves it, before an append, and at commit or close.
class WorkArea {
 public:
  using Visible = std::function<bool()>;

  WorkArea() = default;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  bool in_use() const { return table_ != nullptr; }
  DbfFile& table() { return *table_; }
  const std::string& file_name() const { return file_name_; }

  // Takes `table` (opened or created) as the area's table; pointer on
  // record 1 (end of an empty table).
  Status Attach(std::unique_ptr<DbfFile> table, std::string file_name);
  // Writes back, closes the indexes and the table; the area becomes empty.
  // Everything is released even when a write fails; the first failure is
  // returned.
  Status Close();
  // Writes back the current record, folds the change counter into the
  // header and refreshes the open indexes' copy of it.
  Status Commit();

  // Why the last attempt to open a table here failed ("" if none).
  const std::string& open_failure() const { return open_failure_; }
  void set_open_failure(std::string reason) { open_failure_ = std::move(reason); }

  // --- Pointer --------------------------------------------------------------
  std::uint32_t recno() const { return recno_; }
  std::uint32_t record_count() const;
  bool at_end() const { return recno_ > record_count(); }
  // Only "*" marks a record deleted. Another program may leave any other
  // byte there (a zero, a letter); such a record reads, copies and packs as
  // a record that is not deleted, the way a blank would, so no data is lost
  // over a byte the mark does not define.
  bool is_deleted() const { return !at_end() && record_[0] == '*'; }

  // Moves to record `recno` (the end when out of range), writing back the
  // current record first when it is another record.
  Status Load(std::uint32_t recno);
  Status LoadEnd() { return Load(record_count() + 1); }
  // Reads record 1 afresh (after the file was rewritten underneath).
  Status Reload();

  // Moves in the controlling order (record order without index), passing
  // over records for which `visible` is false. `visible` is evaluated with
  // the candidate as the current record.
  Status First(const Visible& visible);
  Status Next(const Visible& visible);

  // --- Records --------------------------------------------------------------
  Status AppendBlank();
  Status FlushRecord();
  void SetDeleted(bool deleted);
  std::span<const std::uint8_t> record() const { return record_; }
  std::span<std::uint8_t> mutable_record();

  // --- Fields ---------------------------------------------------------------
  // Position of field `name` or -1 (cached per name).
  int FieldIndex(std::string_view name);
  const Field& field(int index) const { return table_->fields()[index]; }
  std::span<const std::uint8_t> FieldBytes(int index) const;

  // The value of a field of the current record (blank at the end). A memo
  // text that cannot be read reads empty here; ReadMemo tells why.
  Value Get(int index);
  // The text of memo field `index` of the current record ("" at the end or
  // for a blank field). Errors: kRead for a block outside the memo file or
  // a memo file that is missing.
  Status ReadMemo(int index, std::string* text);
  double GetNumber(int index);
  // Stores a value; a failure (value too wide, wrong type) leaves the field
  // as it was and returns the message of the error.
  Status Store(int index, const Value& value);
  // What a failed store leaves when the run goes on: a numeric field
  // blank, a character field holding the cut text.
  void StoreAfterIgnore(int index, const Value& value);

  // --- Indexes --------------------------------------------------------------
  // Builds index file `path` on `expression` (checked, keys collected from
  // every record, file written), closes the other indexes and makes it the
  // controlling one. Does not move the pointer.
  Status BuildIndex(const KeyExpression& expression, const std::string& path,
                    bool unique);
  // Writes and releases all indexes.
  Status CloseIndexes();
  Status RebuildIndexes();
  OpenIndex* controlling() { return indexes_.empty() ? nullptr : &indexes_[0]; }
  // Positions on the first record of the controlling index whose key
  // equals `key` (see IndexKeys::Seek), or at the end.
  Status Seek(const Value& key, const Visible& visible);
  // The same with the key as an index of this area holds it.
  Status SeekKey(std::span<const std::uint8_t> key, KeyType type);
  // Changes whenever the controlling order may have changed (an index
  // built, closed, rebuilt or made stale).
  std::uint64_t order_generation() const { return order_generation_; }
  // The key that `expression` gives for the current record, as an index of
  // this area would hold it; false when the types do not fit.
  bool EvaluateKey(const KeyExpression& expression, std::vector<std::uint8_t>* key,
                   KeyType* type);

  // --- Filter and relations -------------------------------------------------
  // Scans see only the records that meet `filter` (null: all); with
  // `hide_deleted`, not the deleted ones either.
  void set_filter(std::function<bool()> filter) { filter_ = std::move(filter); }
  // True when the current record is one that scans see.
  bool IsVisible(bool hide_deleted) const {
    if (hide_deleted && is_deleted()) return false;
    return !filter_ || filter_();
  }
  // The relations from this area into others, followed whenever the
  // pointer moves.
  std::vector<Relation>& relations() { return relations_; }
  void set_relation(Relation relation) { relations_ = {std::move(relation)}; }
  void clear_relations() { relations_.clear(); }

 private:
  Status CollectKeys(OpenIndex& index);
  // Collects the keys anew and writes the index file, with the table's
  // change counter as it stands on disk.
  Status WriteIndex(OpenIndex& index);
  Status EnsureOrder();
  // Moves to the first visible record from `recno` on in record order, or
  // from position `pos` on in `index`'s order; to the end when none is.
  Status VisibleFromRecord(std::uint32_t recno, const Visible& visible);
  Status VisibleFromPosition(OpenIndex& index, std::size_t pos,
                             const Visible& visible);
  Status StepInOrder();
  void MarkIndexesStale(int field_index);

  std::unique_ptr<DbfFile> table_;
  std::string file_name_;
  std::function<bool()> filter_;
  std::vector<Relation> relations_;
  std::string open_failure_;
  std::vector<std::uint8_t> record_;
  std::vector<std::uint8_t> blank_;
  std::uint32_t recno_ = 1;
  bool dirty_ = false;
  std::vector<OpenIndex> indexes_;  // [0] controls the order
  std::size_t order_pos_ = IndexKeys::npos;
  bool order_pos_valid_ = false;
  std::uint64_t order_generation_ = 0;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> field_cache_;
  // The batch names fields by literals, looked up again and again: a few
  // recent names, slotted by address and checked by content, answer those
  // lookups without hashing.
  struct RecentName {
    const char* data = nullptr;
    std::size_t size = 0;
    std::array<char, 24> text{};
    int index = -1;
  };
  std::array<RecentName, 64> recent_names_{};
};

}  // namespace platform
