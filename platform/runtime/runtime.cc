/*
 * Carries out each Runtime command on the workspace's selected work area, or on a numbered one for
 * GetIn and FieldIn. Most commands first require an open table, give an interrupt its chance to
 * stop the run, and then call the WorkArea. The resulting Status goes through the workspace's
 * Check, Moved or Raise, which report a failure against the command name, file name and call site,
 * and the command returns false. Runtime keeps no state beyond the Workspace it owns.
 */
#include "platform/runtime/runtime.h"

#include <filesystem>
#include <utility>

#include "platform/runtime/table_copy.h"
#include "platform/runtime/workspace.h"

namespace platform {

// GetIn and FieldIn check area against Runtime::kAreas before passing it to ws_->area(area), so
// the two bounds must agree.
static_assert(Runtime::kAreas == Workspace::kAreas);

Runtime::Runtime(ErrorHandler* handler, std::string directory)
    : ws_(std::make_unique<Workspace>(handler, std::move(directory))) {}

Runtime::~Runtime() = default;

const std::string& Runtime::directory() const { return ws_->directory(); }

void Runtime::set_phase(std::string_view phase) { ws_->set_phase(phase); }
void Runtime::set_unique(bool on) { ws_->set_unique(on); }
void Runtime::set_deleted_hidden(bool hidden) {
  ws_->set_deleted_hidden(hidden);
}
bool Runtime::deleted_hidden() const { return ws_->deleted_hidden(); }

void Runtime::Select(int area) { ws_->Select(area); }

int Runtime::selected() const { return ws_->selected(); }

void Runtime::Use(std::string_view name, Where where) {
  WorkArea& wa = ws_->area();
  // The area's current table is closed first; if that close fails, no new table is opened.
  if (!ws_->Check(wa.Close(), "USE", wa.file_name(), where)) return;
  std::string path = ws_->PathOf(name, ".dbf");
  std::unique_ptr<DbfFile> table;
  Status s = DbfFile::Open(path, &table);
  // A table that cannot be opened is not raised here: its message is kept on the area instead.
  if (!s.ok()) {
    wa.set_open_failure(s.message());
    return;
  }
  ws_->Check(wa.Attach(std::move(table), Workspace::FileName(path)), "USE",
             Workspace::FileName(path), where);
}

bool Runtime::CopyStructure(std::string_view name, Where where) {
  return platform::CopyStructure(*ws_, name, where);
}

bool Runtime::CreateStructure(std::string_view name, Where where) {
  return platform::CreateStructure(*ws_, name, where);
}

bool Runtime::CreateFrom(std::string_view name, Where where) {
  return platform::CreateFrom(*ws_, name, where);
}

bool Runtime::AppendFrom(std::string_view name, Where where) {
  return platform::AppendFrom(*ws_, name, where);
}

bool Runtime::CopyTo(std::string_view name,
                     const std::vector<std::string>& fields, Where where) {
  return platform::CopyTo(*ws_, name, fields, where);
}

bool Runtime::AppendBlank(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "APPEND BLANK", where)) return false;
  ws_->StopIfInterrupted();
  return ws_->Moved(wa, wa.AppendBlank(), "APPEND BLANK", where);
}

bool Runtime::Replace(std::string_view field, const Value& value, Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "REPLACE", where)) return false;
  int index = wa.FieldIndex(field);
  // An unknown field name raises kNoField, and the command returns what Raise returns.
  if (index < 0) {
    return ws_->Raise(ErrorCode::kNoField, "REPLACE",
                      "variable does not exist: " + std::string(field),
                      wa.file_name(), where);
  }
  return ws_->Store(wa, index, value, where);
}

bool Runtime::Delete(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "DELETE", where)) return false;
  wa.SetDeleted(true);
  return true;
}

bool Runtime::Recall(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "RECALL", where)) return false;
  wa.SetDeleted(false);
  return true;
}

bool Runtime::Pack(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "PACK", where)) return false;
  ws_->StopIfInterrupted();
  // Order matters: the current record is flushed before the table is packed, the indexes are
  // rebuilt from the packed table, the area reloads, and only then does the pointer move to the
  // first record; the first failing step ends the command with false.
  if (!ws_->Check(wa.FlushRecord(), "PACK", wa.file_name(), where))
    return false;
  if (!ws_->Check(wa.table().Pack(), "PACK", wa.file_name(), where))
    return false;
  if (!ws_->Check(wa.RebuildIndexes(), "PACK", wa.file_name(), where))
    return false;
  if (!ws_->Check(wa.Reload(), "PACK", wa.file_name(), where)) return false;
  return ws_->MoveFirst(wa, where);
}

bool Runtime::WriteBack(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "WRITE BACK", where)) return false;
  return ws_->Check(wa.FlushRecord(), "WRITE BACK", wa.file_name(), where);
}

bool Runtime::Commit(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "COMMIT", where)) return false;
  return ws_->Check(wa.Commit(), "COMMIT", wa.file_name(), where);
}

void Runtime::CloseAll(Where where) { ws_->CloseAll(where); }

void Runtime::Erase(std::string_view file_name) {
  // Errors from removing the file, such as the file not existing, are ignored.
  std::error_code ignored;
  std::filesystem::remove(ws_->PathIn(file_name), ignored);
}

bool Runtime::GoTop(Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "GO TOP", where)) return false;
  ws_->StopIfInterrupted();
  return ws_->MoveFirst(wa, where);
}

bool Runtime::GoTo(std::uint32_t recno, Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "GO TO", where)) return false;
  ws_->StopIfInterrupted();
  return ws_->Moved(wa, wa.Load(recno), "GO TO", where);
}

bool Runtime::Skip(int count, Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "SKIP", where)) return false;
  // A count of zero or less moves nothing and returns true; each step may be interrupted, and the
  // first failed move ends the loop with false.
  for (int i = 0; i < count; ++i) {
    ws_->StopIfInterrupted();
    if (!ws_->MoveNext(wa, where)) return false;
  }
  return true;
}

bool Runtime::Eof() const {
  const WorkArea& wa = ws_->area();
  // With no table open, the area counts as being at its end.
  return !wa.in_use() || wa.at_end();
}

std::uint32_t Runtime::RecNo() const {
  const WorkArea& wa = ws_->area();
  return wa.in_use() ? wa.recno() : 0;
}

std::uint32_t Runtime::RecCount() const { return ws_->area().record_count(); }

bool Runtime::IsDeleted() const { return ws_->area().is_deleted(); }

Value Runtime::Get(std::string_view field, Where where) {
  return ws_->GetField(ws_->area(), field, where);
}

Value Runtime::GetIn(int area, std::string_view field, Where where) {
  // An area outside 1..kAreas yields an empty Value without any alert.
  if (area < 1 || area > kAreas) return Value();
  return ws_->GetField(ws_->area(area), field, where);
}

double Runtime::Number(std::string_view field, Where where) {
  WorkArea& wa = ws_->area();
  if (wa.in_use()) {
    // A numeric field is read straight as a number; a field of unknown type is read through Get
    // only so that Get reports it, and the result is 0.
    int index = wa.FieldIndex(field);
    if (index >= 0 && IsNumericType(wa.field(index).type))
      return wa.GetNumber(index);
    if (index >= 0 && !IsKnownFieldType(wa.field(index).type)) {
      (void)Get(field, where);  // the read's own alert
      return 0.0;
    }
  }
  const Value value = Get(field, where);
  // A field of another type in a hand-edited table would otherwise read as
  // 0 and change every result without a word.
  if (!value.is_number() && wa.in_use() && wa.FieldIndex(field) >= 0) {
    ws_->Raise(ErrorCode::kDataType, "FIELD",
               std::string(field) + " is not a numeric field", wa.file_name(),
               where);
  }
  // A name that is not a field of the table gets whatever Get reports, and its value's number is
  // returned; the type alert is raised only for existing fields.
  return value.number();
}

std::string Runtime::Text(std::string_view field, Where where) {
  WorkArea& wa = ws_->area();
  Value value = Get(field, where);
  // A number or logical would otherwise read as "" and change every result
  // without a word.
  if ((value.is_number() || value.type() == Value::Type::kLogical) &&
      wa.in_use() && wa.FieldIndex(field) >= 0) {
    ws_->Raise(ErrorCode::kDataType, "FIELD",
               std::string(field) + " is not a character field", wa.file_name(),
               where);
  }
  // A numeric or logical field still returns value.text() after the alert, so the caller goes on
  // with that result.
  return value.text();
}

std::optional<FieldDef> Runtime::FieldIn(int area, std::string_view field) {
  // An area out of range, an area with no table and an unknown field all give nullopt, with no
  // alert.
  if (area < 1 || area > kAreas) return std::nullopt;
  WorkArea& wa = ws_->area(area);
  if (!wa.in_use()) return std::nullopt;
  const int index = wa.FieldIndex(field);
  if (index < 0) return std::nullopt;
  return FieldDef(wa.field(index));
}

bool Runtime::IndexOn(std::string_view key_expression,
                      std::string_view file_name, Where where) {
  constexpr char kOperation[] = "INDEX ON";
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, kOperation, where)) return false;
  ws_->StopIfInterrupted();
  std::string path = ws_->PathOf(file_name, ".idx");
  std::optional<KeyExpression> expression =
      KeyExpression::Parse(key_expression);
  // An empty expression raises kArgument with the expression-length message; any other text the
  // parser rejects, e.g. "upper(a" or "lower(a)", raises kUnsupportedType with the key-type
  // message.
  if (!expression) {
    ErrorCode code = key_expression.empty() ? ErrorCode::kArgument
                                            : ErrorCode::kUnsupportedType;
    return ws_->Raise(code, kOperation,
                      key_expression.empty() ? msg::kIndexExpressionLength
                                             : msg::kIndexKeyType,
                      Workspace::FileName(path), where);
  }
  // The index is built with the workspace's current unique setting, and after that the pointer
  // moves to the first record.
  if (!ws_->Check(wa.BuildIndex(*expression, path, ws_->unique()), kOperation,
                  Workspace::FileName(path), where)) {
    return false;
  }
  return ws_->MoveFirst(wa, where);
}

bool Runtime::Seek(const Value& key, Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "SEEK", where)) return false;
  ws_->StopIfInterrupted();
  return ws_->Moved(wa, wa.Seek(key, nullptr), "SEEK", where);
}

bool Runtime::SetRelation(int child_area, std::string_view key_expression,
                          Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "SET RELATION", where)) return false;
  std::optional<KeyExpression> expression =
      KeyExpression::Parse(key_expression);
  // A child area equal to the selected one, a child area outside 1..kAreas, or an expression that
  // Parse rejects each raise kArgument with the expression text.
  if (!expression || child_area < 1 || child_area > kAreas ||
      child_area == ws_->selected()) {
    return ws_->Raise(ErrorCode::kArgument, "SET RELATION",
                      "invalid relation: " + std::string(key_expression),
                      wa.file_name(), where);
  }
  // The relation is stored on the parent area, and relations are followed at once so that the
  // child matches the parent's current record.
  wa.set_relation(Relation(child_area, *expression));
  return ws_->FollowRelations(wa, where);
}

void Runtime::ClearRelations() { ws_->area().clear_relations(); }

void Runtime::SetFilter(Condition condition) {
  ws_->area().set_filter(std::move(condition));
}

void Runtime::ClearFilter() { ws_->area().set_filter(nullptr); }

bool Runtime::Eval(const Condition& condition, const Action& action,
                   Order order, Where where) {
  WorkArea& wa = ws_->area();
  if (!ws_->RequireTable(wa, "EVAL", where)) return false;
  // kControlling walks the area through MoveFirst and MoveNext and stops at the first failed move;
  // an empty condition selects every record.
  if (order == Order::kControlling) {
    bool ok = ws_->MoveFirst(wa, where);
    while (ok && !wa.at_end()) {
      ws_->StopIfInterrupted();
      if (!condition || condition()) action();
      ok = ws_->MoveNext(wa, where);
    }
    return ok;
  }
  // Any other order visits records by number, loading each one and skipping those that the area's
  // visibility test rejects, and then leaves the area at its end.
  WorkArea::Visible visible = ws_->VisibleIn(wa);
  // record_count() is read again on each pass, so a count that grows during the walk extends it.
  for (std::uint32_t r = 1; r <= wa.record_count(); ++r) {
    ws_->StopIfInterrupted();
    if (!ws_->Moved(wa, wa.Load(r), "EVAL", where)) return false;
    if (!visible()) continue;
    if (!condition || condition()) action();
  }
  return ws_->Moved(wa, wa.LoadEnd(), "EVAL", where);
}

}  // namespace platform
