/*
 * Keeps one open table's current record in a byte buffer, along with its record pointer,
 * field-name caches, open indexes, filter and relations. Reads decode straight from the buffer.
 * Stores and raw writes set dirty_ and mark affected indexes stale. The buffer goes to the file
 * only when the pointer moves, on Commit or Close, on AppendBlank, or before keys are collected.
 * Stale keys are rebuilt in memory lazily by EnsureOrder before ordered movement, and they are
 * written to disk on Commit and Close. recno_ equal to record_count()+1 means the end of the
 * table; 0 means no record is loaded yet.
 */
#include "platform/runtime/work_area.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/base/text.h"
#include "platform/index/index_file.h"
#include "platform/table/field_codec.h"

namespace platform {

namespace {

// Only ASCII a–z are raised; every other byte, including bytes above 127, stays as it is.
void UpperInPlace(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) {
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
  }
}

// The type of the keys that `expression` gives over a field of type
// `field_type`: numeric over N and F fields (not under upper()), character
// over C fields (not negated); none otherwise.
std::optional<KeyType> KeyTypeOf(const KeyExpression& expression,
                                 char field_type) {
  // Two examples: upper() over an N field gives no key type, and a negated C field gives no key
  // type either.
  if (IsNumericType(field_type) && !expression.upper) return KeyType::kNumeric;
  if (field_type == 'C' && !expression.negate) return KeyType::kCharacter;
  return std::nullopt;
}

// The key that `expression` gives for a field holding `bytes`, as an index
// of `type` holds it, into `key` (8 bytes for a numeric key, the field's
// length for a character key). Index builds and relations share it.
void BuildKey(const KeyExpression& expression, KeyType type,
              std::span<const std::uint8_t> bytes, std::span<std::uint8_t> key) {
  // A numeric key goes from the field text to a double, is negated when asked, and is then encoded
  // into the 8-byte key.
  if (type == KeyType::kNumeric) {
    const double value = DecodeNumeric(bytes);
    EncodeNumericKey(expression.negate ? -value : value, key);
    return;
  }
  // A character key is the raw field bytes, trailing spaces included; upper() is applied to the
  // whole key afterwards.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  if (expression.upper) UpperInPlace(key);
}

}  // namespace

// Every per-table cache, index, filter and relation is reset, so nothing from the previous table
// survives. Both buffers become record_length spaces.
Status WorkArea::Attach(std::unique_ptr<DbfFile> table, std::string file_name) {
  table_ = std::move(table);
  file_name_ = std::move(file_name);
  open_failure_.clear();
  record_.assign(table_->record_length(), ' ');
  blank_.assign(table_->record_length(), ' ');
  field_cache_.clear();
  recent_names_ = {};
  indexes_.clear();
  filter_ = nullptr;
  relations_.clear();
  dirty_ = false;
  // Load returns at once when asked for the record it already holds, so 0 forces Load(1) to read.
  // On an empty table, Load(1) lands at the end, recno 1.
  recno_ = 0;  // no record loaded yet
  return Load(1);
}

Status WorkArea::Close() {
  if (!in_use()) return Status::Ok();
  // Commit refreshes the open indexes' copy of the change counter too.
  Status first = Commit();
  Status s = CloseIndexes();
  if (first.ok()) first = s;
  s = table_->Close();
  if (first.ok()) first = s;
  table_.reset();
  file_name_.clear();
  filter_ = nullptr;
  relations_.clear();
  field_cache_.clear();
  recent_names_ = {};
  record_.clear();
  blank_.clear();
  dirty_ = false;
  recno_ = 1;
  return first;
}

Status WorkArea::Commit() {
  if (!in_use()) return Status::Ok();
  Status s = FlushRecord();
  if (!s.ok()) return s;
  s = table_->Commit();
  if (!s.ok()) return s;
  for (OpenIndex& index : indexes_) {
    // A stale index has its keys rebuilt and its file rewritten. A current index only gets the
    // table's new change counter, so its file keeps matching the table header.
    if (index.stale) {
      s = WriteIndex(index);
    } else {
      s = WriteIndexChangeCounter(index.path, index.file, table_->change_counter());
    }
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

std::uint32_t WorkArea::record_count() const {
  return table_ ? table_->record_count() : 0;
}

Status WorkArea::Load(std::uint32_t recno) {
  // Asking for the current record again keeps unsaved edits in the buffer instead of rereading it.
  if (recno == recno_) return Status::Ok();
  // Pending edits belong to the old record, so they must be written before record_ is overwritten.
  Status s = FlushRecord();
  if (!s.ok()) return s;
  // The cached index position may not belong to the new record. VisibleFromPosition and SeekKey
  // set it again after they load.
  order_pos_valid_ = false;
  // Record numbers 0 and above the count both land at the end. For example, with 10 records,
  // Load(11) and Load(0) each give a blank buffer at recno 11.
  if (recno >= 1 && recno <= record_count()) {
    s = table_->ReadRecord(recno, record_);
    // A failed read also leaves the pointer at the end with a blank buffer, so no partial record
    // remains current.
    if (!s.ok()) {
      record_ = blank_;
      recno_ = record_count() + 1;
      return s;
    }
    recno_ = recno;
  } else {
    record_ = blank_;
    recno_ = record_count() + 1;
  }
  return Status::Ok();
}

Status WorkArea::Reload() {
  // Clearing dirty_ first throws away buffered edits instead of writing them; recno_ 0 then forces
  // the reread of record 1.
  dirty_ = false;
  recno_ = 0;
  return Load(1);
}

Status WorkArea::FlushRecord() {
  if (!dirty_) return Status::Ok();
  dirty_ = false;
  // A buffer at the end of the table has no record to go to and is never written.
  if (at_end()) return Status::Ok();
  return table_->WriteRecord(recno_, record_);
}

Status WorkArea::EnsureOrder() {
  OpenIndex* index = controlling();
  // Only the controlling index is rebuilt here, and only in memory; its file is rewritten on
  // Commit or Close.
  if (index == nullptr || !index->stale) return Status::Ok();
  order_pos_valid_ = false;
  return CollectKeys(*index);
}

Status WorkArea::First(const Visible& visible) {
  Status s = EnsureOrder();
  if (!s.ok()) return s;
  OpenIndex* index = controlling();
  // With no controlling index, scanning follows record numbers from 1. A null visible accepts
  // every record.
  if (index == nullptr) return VisibleFromRecord(1, visible);
  return VisibleFromPosition(*index, index->keys->First(), visible);
}

Status WorkArea::Next(const Visible& visible) {
  if (at_end()) return Status::Ok();
  Status s = EnsureOrder();
  if (!s.ok()) return s;
  OpenIndex* index = controlling();
  if (index == nullptr) return VisibleFromRecord(recno_ + 1, visible);
  // The cached position saves a lookup. If the current record has no key, for example because it
  // was loaded by GoTo after the keys were built, movement ends at the end of the table.
  std::size_t pos = order_pos_valid_ ? order_pos_ : index->keys->PositionOf(recno_);
  if (pos == IndexKeys::npos) return LoadEnd();
  return VisibleFromPosition(*index, index->keys->Next(pos), visible);
}

Status WorkArea::VisibleFromRecord(std::uint32_t recno,
                                   const Visible& visible) {
  // Each candidate is loaded so that visible can test the current record. The pointer stops on the
  // first that passes, or at the end.
  for (std::uint32_t r = recno; r <= record_count(); ++r) {
    Status s = Load(r);
    if (!s.ok()) return s;
    if (!visible || visible()) return Status::Ok();
  }
  return LoadEnd();
}

Status WorkArea::VisibleFromPosition(OpenIndex& index, std::size_t pos,
                                     const Visible& visible) {
  for (; pos != IndexKeys::npos; pos = index.keys->Next(pos)) {
    Status s = Load(index.keys->recno(pos));
    if (!s.ok()) return s;
    // The position is stored after Load, because Load invalidates it.
    order_pos_ = pos;
    order_pos_valid_ = true;
    if (!visible || visible()) return Status::Ok();
  }
  return LoadEnd();
}

Status WorkArea::AppendBlank() {
  Status s = FlushRecord();
  if (!s.ok()) return s;
  s = table_->AppendRecord(blank_);
  if (!s.ok()) return s;
  record_ = blank_;
  recno_ = record_count();
  order_pos_valid_ = false;
  // The new record has no key yet, so every open index becomes stale.
  for (OpenIndex& index : indexes_) index.stale = true;
  ++order_generation_;
  return Status::Ok();
}

void WorkArea::SetDeleted(bool deleted) {
  if (at_end()) return;
  // The mark lives in the record's first byte. Index keys never read that byte, so no index
  // becomes stale.
  record_[0] = deleted ? '*' : ' ';
  dirty_ = true;
}

std::span<std::uint8_t> WorkArea::mutable_record() {
  dirty_ = true;
  // The caller may change any bytes, so every index goes stale and dirty_ is set, even if nothing
  // is written.
  for (OpenIndex& index : indexes_) index.stale = true;
  ++order_generation_;
  return record_;
}

int WorkArea::FieldIndex(std::string_view name) {
  // First level: a slot chosen from the name's address. The address is multiplied by the constant,
  // its top 6 bits (0 to 63) are taken, and the result is reduced modulo the slot count. A hit
  // needs the same pointer, length and text, so a reused buffer holding a new name misses.
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(name.data());
  RecentName& recent =
      recent_names_[((address * 0x9E3779B97F4A7C15ull) >> 58) % recent_names_.size()];
  if (recent.data == name.data() && recent.size == name.size() &&
      std::memcmp(recent.text.data(), name.data(), name.size()) == 0) {
    return recent.index;
  }
  auto it = field_cache_.find(name);
  // Second level: a map by name. A table lookup result is cached even when negative, so an unknown
  // name is looked up in the table only once.
  int index = it != field_cache_.end() ? it->second : table_->FieldIndex(name);
  if (it == field_cache_.end()) field_cache_.emplace(std::string(name), index);
  // Names longer than a slot's text buffer stay out of the slots and are served from the map.
  if (name.size() <= recent.text.size()) {
    recent.data = name.data();
    recent.size = name.size();
    std::memcpy(recent.text.data(), name.data(), name.size());
    recent.index = index;
  }
  return index;
}

std::span<const std::uint8_t> WorkArea::FieldBytes(int index) const {
  const Field& f = field(index);
  // The view points into record_, so it shows later stores and becomes invalid once Attach or
  // Close reshapes the buffer.
  return std::span<const std::uint8_t>(record_).subspan(f.offset, f.length);
}

Value WorkArea::Get(int index) {
  const Field& f = field(index);
  std::span<const std::uint8_t> bytes = FieldBytes(index);
  std::string text(bytes.begin(), bytes.end());
  switch (f.type) {
    case 'N':
    case 'F':
      return Value(DecodeNumeric(bytes));
    case 'D':
      return Value::Date(std::move(text));
    case 'L':
      // T, t, Y and y read true; anything else, blank included, reads false.
      return Value::Logical(text[0] == 'T' || text[0] == 't' || text[0] == 'Y' ||
                            text[0] == 'y');
    case 'M': {
      std::string memo;
      (void)ReadMemo(index, &memo);
      return Value(std::move(memo));
    }
    default:
      return Value(std::move(text));
  }
}

Status WorkArea::ReadMemo(int index, std::string* text) {
  text->clear();
  // At the end of the table the text is empty and the memo file is not touched.
  if (at_end()) return Status::Ok();
  return table_->ReadMemo(FieldBytes(index), text);
}

double WorkArea::GetNumber(int index) {
  const Field& f = field(index);
  // A non-numeric field reads 0 without an error.
  if (!IsNumericType(f.type)) return 0.0;
  return DecodeNumeric(FieldBytes(index));
}

Status WorkArea::Store(int index, const Value& value) {
  // At the end of the table a store does nothing and reports success.
  if (at_end()) return Status::Ok();
  const Field& f = field(index);
  std::span<std::uint8_t> bytes =
      std::span<std::uint8_t>(record_).subspan(f.offset, f.length);
  if (!IsKnownFieldType(f.type)) {
    return Status(ErrorCode::kDataType,
                  Format("assign to field %s, whose type cannot be written",
                         f.name.c_str()));
  }
  switch (f.type) {
    case 'N':
    case 'F':
      // Numeric fields accept only numbers. When EncodeNumeric cannot fit the value to the field's
      // width, the store fails with kDataWidth.
      if (!value.is_number()) {
        return Status(ErrorCode::kDataType,
                      Format("assign to numeric field %s", f.name.c_str()));
      }
      if (!EncodeNumeric(value.number(), static_cast<int>(f.decimals), bytes)) {
        return Status(ErrorCode::kDataWidth,
                      NumericOverflowMessage(value.number(), static_cast<int>(f.length),
                                             static_cast<int>(f.decimals)));
      }
      break;
    case 'L':
      if (value.type() != Value::Type::kLogical) {
        return Status(ErrorCode::kDataType,
                      Format("assign to logical field %s", f.name.c_str()));
      }
      if (!bytes.empty()) bytes[0] = value.logical() ? 'T' : 'F';
      break;
    case 'M': {
      if (!value.is_text()) {
        return Status(ErrorCode::kDataType,
                      Format("assign to memo field %s", f.name.c_str()));
      }
      std::fill(bytes.begin(), bytes.end(), ' ');
      Status s = table_->WriteMemo(value.text(), bytes);
      if (!s.ok()) return s;
      break;
    }
    default: {
      if (value.is_number() || value.type() == Value::Type::kLogical) {
        return Status(ErrorCode::kDataType,
                      Format("assign to character field %s", f.name.c_str()));
      }
      // Only trailing spaces may be cut from a C field. For example, in C(5) "ABCDE   " fits, but
      // "ABCDEF" is a width error. Other character-like types are passed to EncodeCharacter
      // unchecked.
      if (f.type == 'C' && RTrim(value.text()).size() > f.length) {
        return Status(ErrorCode::kDataWidth,
                      CharacterOverflowMessage(value.text(), static_cast<int>(f.length)));
      }
      EncodeCharacter(value.text(), bytes);
      break;
    }
  }
  // Only indexes keyed on this field become stale.
  dirty_ = true;
  MarkIndexesStale(index);
  return Status::Ok();
}

// Writes without checks: text into a C field is cut to fit, and a numeric field is blanked. Any
// other type or value leaves the buffer and indexes untouched.
void WorkArea::StoreAfterIgnore(int index, const Value& value) {
  if (at_end()) return;
  const Field& f = field(index);
  std::span<std::uint8_t> bytes =
      std::span<std::uint8_t>(record_).subspan(f.offset, f.length);
  if (f.type == 'C' && value.is_text()) {
    EncodeCharacter(value.text(), bytes);
  } else if (IsNumericType(f.type)) {
    std::fill(bytes.begin(), bytes.end(), ' ');
  } else {
    return;
  }
  dirty_ = true;
  MarkIndexesStale(index);
}

// The generation is bumped for each index keyed on the field.
void WorkArea::MarkIndexesStale(int field_index) {
  for (OpenIndex& index : indexes_) {
    if (index.key_field == field_index) {
      index.stale = true;
      ++order_generation_;
    }
  }
}

Status WorkArea::BuildIndex(const KeyExpression& expression, const std::string& path,
                            bool unique) {
  // The expression, field, key type and spec are all checked before the open indexes are touched,
  // so a rejected build leaves them in place.
  Status s = CheckKeyExpressionText(expression.text);
  if (!s.ok()) return s;
  int field_index = FieldIndex(expression.field);
  if (field_index < 0) {
    return Status(ErrorCode::kNoField,
                  Format("variable does not exist: %s", expression.field.c_str()));
  }
  const Field& f = field(field_index);
  const std::optional<KeyType> type = KeyTypeOf(expression, f.type);
  if (!type) return Status(ErrorCode::kUnsupportedType, msg::kIndexKeyType);
  IndexSpec spec;
  spec.expression = expression;
  spec.type = *type;
  spec.unique = unique;
  spec.table_file_name = std::filesystem::path(table_->path()).filename().string();
  // A numeric key is always 8 bytes and keeps the field's width and decimals. A character key is
  // as long as the field.
  if (*type == KeyType::kNumeric) {
    spec.key_length = 8;
    spec.width = f.length;
    spec.decimals = f.decimals;
  } else {
    spec.key_length = f.length;
  }
  s = CheckIndexSpec(spec);
  if (!s.ok()) return s;

  // The old indexes are dropped even if writing one fails, leaving the area without indexes.
  // Flushing afterwards lets the scan see the current buffer.
  s = CloseIndexes();
  if (!s.ok()) return s;
  s = FlushRecord();
  if (!s.ok()) return s;
  OpenIndex index;
  index.path = path;
  index.key_field = field_index;
  index.keys = std::make_unique<IndexKeys>(spec);
  s = WriteIndex(index);
  if (!s.ok()) return s;
  indexes_.push_back(std::move(index));
  order_pos_valid_ = false;
  return Status::Ok();
}

Status WorkArea::CollectKeys(OpenIndex& index) {
  // ScanRecords reads the file, not the buffer, so pending edits must be written first.
  Status s = FlushRecord();
  if (!s.ok()) return s;
  IndexKeys& keys = *index.keys;
  const IndexSpec& spec = keys.spec();
  const Field& f = field(index.key_field);
  keys.Clear();
  keys.Reserve(record_count());
  // One key buffer, sized by the spec, is refilled for each record. The keys are sorted only after
  // every record has been added.
  std::vector<std::uint8_t> key(spec.key_length);
  s = table_->ScanRecords(
      f.offset, f.length,
      [&](std::uint32_t recno, std::span<const std::uint8_t> bytes) {
        BuildKey(spec.expression, spec.type, bytes, key);
        keys.Add(key, recno);
      });
  if (!s.ok()) return s;
  keys.Sort();
  index.stale = false;
  order_pos_valid_ = false;
  ++order_generation_;
  return Status::Ok();
}

Status WorkArea::WriteIndex(OpenIndex& index) {
  Status s = CollectKeys(index);
  if (!s.ok()) return s;
  // The file is stamped with the table's current change counter, so it matches the header at the
  // moment of writing.
  return WriteIndexFile(index.path, *index.keys, table_->change_counter(),
                        &index.file);
}

Status WorkArea::CloseIndexes() {
  Status first;
  for (OpenIndex& index : indexes_) {
    // An index that is not stale already matches its file, so only stale indexes are written.
    if (!index.stale) continue;
    Status s = WriteIndex(index);
    if (first.ok()) first = s;
  }
  indexes_.clear();
  order_pos_valid_ = false;
  ++order_generation_;
  return first;
}

Status WorkArea::RebuildIndexes() {
  // Every index is rewritten whether stale or not, and the loop stops at the first failure.
  for (OpenIndex& index : indexes_) {
    Status s = WriteIndex(index);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

bool WorkArea::EvaluateKey(const KeyExpression& expression, std::vector<std::uint8_t>* key,
                           KeyType* type) {
  // Returns false, without any error, when the field is missing or its type cannot form this key.
  // The key is built from the current record's buffer.
  int index = FieldIndex(expression.field);
  if (index < 0) return false;
  const std::optional<KeyType> key_type = KeyTypeOf(expression, field(index).type);
  if (!key_type) return false;
  std::span<const std::uint8_t> bytes = FieldBytes(index);
  key->resize(*key_type == KeyType::kNumeric ? 8 : bytes.size());
  BuildKey(expression, *key_type, bytes, *key);
  *type = *key_type;
  return true;
}

Status WorkArea::Seek(const Value& value, const Visible& visible) {
  (void)visible;  // a seek lands on the first matching key, filter or not
  OpenIndex* index = controlling();
  if (index == nullptr) return LoadEnd();
  std::vector<std::uint8_t> key;
  // A numeric index needs a number value, and a character index needs text or a date. A mismatch
  // moves to the end without any error.
  if (index->keys->spec().type == KeyType::kNumeric) {
    if (!value.is_number()) return LoadEnd();
    key.resize(8);
    EncodeNumericKey(value.number(), key);
    return SeekKey(key, KeyType::kNumeric);
  }
  if (value.is_number() || value.type() == Value::Type::kLogical) return LoadEnd();
  // The sought key keeps the value's own length, with no padding to the field's width and no
  // upper() applied.
  key.assign(value.text().begin(), value.text().end());
  return SeekKey(key, KeyType::kCharacter);
}

Status WorkArea::SeekKey(std::span<const std::uint8_t> key, KeyType type) {
  // Stale keys are rebuilt before the lookup. Recording the match's position lets Next continue
  // from it.
  Status s = EnsureOrder();
  if (!s.ok()) return s;
  OpenIndex* index = controlling();
  if (index == nullptr || index->keys->spec().type != type) return LoadEnd();
  std::size_t pos = index->keys->Seek(key);
  if (pos == IndexKeys::npos) return LoadEnd();
  s = Load(index->keys->recno(pos));
  if (!s.ok()) return s;
  order_pos_ = pos;
  order_pos_valid_ = true;
  return Status::Ok();
}

}  // namespace platform
