/*
 * Moves a table's structure or records into another table. Each operation first requires a table
 * in the selected area. It then uses the workspace's private area for the other table: it creates
 * or attaches that table there, fills it a record at a time with AppendBlank and MoveFields, and
 * closes it. Every failing Status goes through ws.Check or ws.Raise at the step that failed. A
 * mapping of (target index, source index) pairs decides which fields move. AppendFrom matches
 * fields by name and CopyTo by chosen position; fields left out of the mapping stay blank.
 */
#include "platform/runtime/table_copy.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/runtime/workspace.h"
#include "platform/table/dbf_file.h"
#include "platform/table/field_codec.h"

namespace platform {

namespace {

// Field names of a structure table.
constexpr char kFieldName[] = "FIELD_NAME";
constexpr char kFieldType[] = "FIELD_TYPE";
constexpr char kFieldLen[] = "FIELD_LEN";
constexpr char kFieldDec[] = "FIELD_DEC";

// The four-field layout that CopyStructure writes and that CreateFrom requires by name; FIELD_LEN
// is 3 digits wide and FIELD_DEC is 4.
std::vector<FieldDef> StructureFields() {
  return {{kFieldName, 'C', 10, 0},
          {kFieldType, 'C', 1, 0},
          {kFieldLen, 'N', 3, 0},
          {kFieldDec, 'N', 4, 0}};
}

// Names and offsets are not compared, so two differently named fields of equal type, length and
// decimals count as identical, and a byte copy between them fits exactly.
bool SameDefinition(const Field& a, const Field& b) {
  return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}


// Moves the mapped fields (target index, source index) of `from`'s current
// record into `to`'s current record through the ordinary read and store;
// identical character-like definitions are copied byte for byte, which
// gives the same bytes, and so is a number of an identical definition that
// is stored as the store would write it (a double would lose the digits of
// a 20-digit number). A memo text that cannot be read is reported once per
// `*memo_failed`; on Ignore the text is left empty.
void MoveFields(Workspace& ws, WorkArea& from, WorkArea& to,
                const std::vector<std::pair<int, int>>& mapping,
                std::string_view operation, bool* memo_failed,
                const CallSite& where) {
  // Target fields that no pair names keep the blank bytes that AppendBlank gave them.
  for (auto [to_index, from_index] : mapping) {
    const Field& tf = to.field(to_index);
    const Field& ff = from.field(from_index);
    // A raw copy is taken only when the width matches and the bytes already hold the form the
    // store would write. Any other numeric pair, such as N(5,2) into N(3,0), goes through a double
    // and ws.Store, which rounds and reports a too-wide value.
    if (IsNumericType(tf.type) && IsNumericType(ff.type)) {
      std::span<const std::uint8_t> bytes = from.FieldBytes(from_index);
      if (SameDefinition(tf, ff) &&
          IsEncodedNumeric(bytes, static_cast<int>(ff.decimals))) {
        std::copy(bytes.begin(), bytes.end(),
                  to.mutable_record().begin() + tf.offset);
      } else {
        ws.Store(to, to_index, Value(from.GetNumber(from_index)), where);
      }
    } else if (tf.type == 'M' || ff.type == 'M') {
      // A memo pairs only with a memo; a memo against any other type is skipped.
      if (tf.type != ff.type) continue;
      std::string text;
      Status s = from.ReadMemo(from_index, &text);
      // memo_failed lives with the caller across all records, so one operation raises at most one
      // memo error however many texts fail.
      if (!s.ok() && !*memo_failed) {
        *memo_failed = true;
        ws.Raise(s.code(), std::string(operation), s.message(),
                 from.file_name(), where);
      }
      ws.Store(to, to_index, Value(std::move(text)), where);
    } else if (SameDefinition(tf, ff)) {
      std::span<const std::uint8_t> bytes = from.FieldBytes(from_index);
      std::copy(bytes.begin(), bytes.end(),
                to.mutable_record().begin() + tf.offset);
    } else if (tf.type == ff.type && (tf.type == 'C' || tf.type == 'D')) {
      ws.Store(to, to_index, from.Get(from_index), where);
    }
  }
}

}  // namespace

// The new structure table lives in the private area, so the selected area's table and pointer stay
// as they were.
bool CopyStructure(Workspace& ws, std::string_view name,
                   const CallSite& where) {
  constexpr char kOperation[] = "COPY STRUCTURE";
  WorkArea& source = ws.area();
  if (!ws.RequireTable(source, kOperation, where)) return false;
  if (!ws.CreateTableIn(Workspace::kPrivateArea, name, StructureFields(),
                        kOperation, where)) {
    return false;
  }
  WorkArea& target = ws.area(Workspace::kPrivateArea);
  for (const Field& f : source.table().fields()) {
    if (!ws.Check(target.AppendBlank(), kOperation, target.file_name(), where))
      break;
    // Character lengths are split across two columns: FIELD_LEN gets length % 256 and FIELD_DEC
    // gets length / 256. For example, C(300) is stored as FIELD_LEN 44 and FIELD_DEC 1.
    bool character = f.type == 'C';
    ws.Store(target, 0, Value(f.name), where);
    ws.Store(target, 1, Value(std::string(1, f.type)), where);
    ws.Store(target, 2,
             Value(static_cast<double>(character ? f.length % 256 : f.length)),
             where);
    ws.Store(
        target, 3,
        Value(static_cast<double>(character ? f.length / 256 : f.decimals)),
        where);
  }
  // Closing writes the structure table out, and its status is the result.
  return ws.Check(target.Close(), kOperation, name.data(), where);
}

bool CreateStructure(Workspace& ws, std::string_view name,
                     const CallSite& where) {
  // Created in the selected area rather than the private one, so the table stays open for the
  // batch to fill.
  return ws.CreateTableIn(ws.selected(), name, StructureFields(), "CREATE",
                          where);
}

bool CreateFrom(Workspace& ws, std::string_view name, const CallSite& where) {
  constexpr char kOperation[] = "CREATE FROM";
  WorkArea& wa = ws.area();
  if (!ws.RequireTable(wa, kOperation, where)) return false;
  int name_field = wa.FieldIndex(kFieldName);
  int type_field = wa.FieldIndex(kFieldType);
  int len_field = wa.FieldIndex(kFieldLen);
  int dec_field = wa.FieldIndex(kFieldDec);
  // All four structure fields must exist; if any is absent the table is rejected with kNoField
  // before anything is read.
  if (name_field < 0 || type_field < 0 || len_field < 0 || dec_field < 0) {
    return ws.Raise(ErrorCode::kNoField, kOperation,
                    "not a structure table: " + wa.file_name(), wa.file_name(),
                    where);
  }
  std::vector<RawFieldDef> raw;
  // Records are loaded by number, so deleted rows and any filter are ignored and every row defines
  // a field.
  for (std::uint32_t r = 1; r <= wa.record_count(); ++r) {
    if (!ws.Check(wa.Load(r), kOperation, wa.file_name(), where)) return false;
    raw.push_back({wa.Get(name_field).text(), wa.Get(type_field).text(),
                   wa.GetNumber(len_field), wa.GetNumber(dec_field)});
  }
  // The structure table is closed before conversion and creation. If MakeFieldDefs fails, the
  // selected area is left without a table.
  if (!ws.Check(wa.Close(), kOperation, wa.file_name(), where)) return false;
  std::vector<FieldDef> fields;
  if (!ws.Check(MakeFieldDefs(raw, &fields), kOperation, std::string(name),
                where)) {
    return false;
  }
  return ws.CreateTableIn(ws.selected(), name, fields, kOperation, where);
}

bool AppendFrom(Workspace& ws, std::string_view name, const CallSite& where) {
  constexpr char kOperation[] = "APPEND FROM";
  WorkArea& target = ws.area();
  if (!ws.RequireTable(target, kOperation, where)) return false;
  WorkArea& source = ws.area(Workspace::kPrivateArea);
  // Whatever the private area still held is closed first; an area without a table closes with Ok.
  if (!ws.Check(source.Close(), kOperation, source.file_name(), where))
    return false;
  std::string path = ws.PathOf(name, ".dbf");
  std::unique_ptr<DbfFile> table;
  // The file is opened directly rather than through Use, so a missing or unreadable source is
  // reported here as kOpen, naming the file.
  Status s = DbfFile::Open(path, &table);
  if (!s.ok()) {
    return ws.Raise(ErrorCode::kOpen, kOperation, s.message(),
                    Workspace::FileName(path), where);
  }
  if (!ws.Check(source.Attach(std::move(table), Workspace::FileName(path)),
                kOperation, Workspace::FileName(path), where)) {
    return false;
  }
  std::vector<std::pair<int, int>> mapping;
  const std::vector<Field>& fields = target.table().fields();
  // The mapping follows the target's field order. Source fields whose names match no target field
  // are dropped.
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    int j = source.FieldIndex(fields[i].name);
    if (j >= 0) mapping.emplace_back(i, j);
  }
  bool ok = true;
  bool memo_failed = false;
  // Records are read by number, 1 to record_count(). Deleted records and filtered records are
  // therefore appended too, in file order.
  for (std::uint32_t r = 1; r <= source.record_count() && ok; ++r) {
    ws.StopIfInterrupted();
    ok = ws.Check(source.Load(r), kOperation, source.file_name(), where) &&
         ws.Check(target.AppendBlank(), kOperation, target.file_name(), where);
    if (!ok) break;
    MoveFields(ws, source, target, mapping, kOperation, &memo_failed, where);
    // Only a set mark is copied; the new blank record is already unmarked.
    if (source.is_deleted()) target.SetDeleted(true);
  }
  // The source is closed even after a failed record. Relations are followed only when every step
  // succeeded, so child areas seek from the last appended record.
  bool closed =
      ws.Check(source.Close(), kOperation, Workspace::FileName(path), where);
  return ok && closed && ws.FollowRelations(target, where);
}

bool CopyTo(Workspace& ws, std::string_view name,
            const std::vector<std::string>& fields, const CallSite& where) {
  constexpr char kOperation[] = "COPY TO";
  WorkArea& source = ws.area();
  if (!ws.RequireTable(source, kOperation, where)) return false;
  std::vector<int> chosen;
  // An empty list means every field in table order. A named field that does not exist is rejected
  // before any file is created.
  if (fields.empty()) {
    for (int i = 0; i < static_cast<int>(source.table().fields().size()); ++i) {
      chosen.push_back(i);
    }
  } else {
    for (const std::string& f : fields) {
      int index = source.FieldIndex(f);
      if (index < 0) {
        return ws.Raise(ErrorCode::kNoField, kOperation,
                        "variable does not exist: " + f, source.file_name(),
                        where);
      }
      chosen.push_back(index);
    }
  }
  std::vector<FieldDef> defs;
  std::vector<std::pair<int, int>> mapping;
  for (int index : chosen) {
    // Target field i corresponds to the i-th chosen source field, and its definition is copied
    // from that source field.
    mapping.emplace_back(static_cast<int>(defs.size()), index);
    defs.push_back(source.field(index));
  }
  if (!ws.CreateTableIn(Workspace::kPrivateArea, name, defs, kOperation, where))
    return false;
  WorkArea& target = ws.area(Workspace::kPrivateArea);
  // MoveFirst and MoveNext visit only the visible records in controlling order, and they leave the
  // source pointer at the end once the loop completes.
  bool ok = ws.MoveFirst(source, where);
  bool memo_failed = false;
  while (ok && !source.at_end()) {
    ws.StopIfInterrupted();
    ok = ws.Check(target.AppendBlank(), kOperation, target.file_name(), where);
    if (!ok) break;
    MoveFields(ws, source, target, mapping, kOperation, &memo_failed, where);
    // The mark is set both ways, because visible records may include deleted ones when deleted
    // records are not hidden.
    target.SetDeleted(source.is_deleted());
    ok = ws.MoveNext(source, where);
  }
  // The target is closed even after a failure, and either failure makes the result false.
  bool closed = ws.Check(target.Close(), kOperation, std::string(name), where);
  return ok && closed;
}

}  // namespace platform
