/*
 * Every runtime failure goes through Raise, which builds a RuntimeError with the current phase and
 * the call site and asks the handler. On Ignore, Raise returns false; on Abort it closes every
 * area and throws RunAborted. Check, RequireTable, Store and GetField turn statuses and field
 * lookups into Raise calls, so callers only test the returned bool. A move goes through Moved,
 * which reports a failed move and otherwise positions each child area by the moved area's
 * relations.
 */
#include "platform/runtime/workspace.h"

#include <filesystem>
#include <utility>

#include "platform/base/interrupt.h"
#include "platform/table/dbf_file.h"

namespace platform {

namespace {

// A type letter as an alert shows it: printable, or as a hex byte.
std::string ShownType(char type) {
  // Only 0x21 to 0x7E show as a letter; a space, a control byte or any byte from 0x7F up shows as
  // hex, so a zero byte reads "0x00".
  const auto c = static_cast<unsigned char>(type);
  if (c >= 0x21 && c < 0x7F) return std::string(1, type);
  return Format("0x%02X", c);
}

}  // namespace

Workspace::Workspace(ErrorHandler* handler, std::string directory)
    : handler_(handler), directory_(std::move(directory)) {}

Workspace::~Workspace() {
  // Close results are dropped: a destructor has no way to report them.
  for (WorkArea& wa : areas_) (void)wa.Close();
}

void Workspace::Select(int area) {
  // Area 0 and out-of-range numbers leave the selection as it was.
  if (area >= 1 && area <= kAreas) selected_ = area;
}

std::string Workspace::PathOf(std::string_view name,
                              std::string_view extension) const {
  std::string file(name);
  // Only a name without an extension gets one: with ".dbf", "orders" becomes "orders.dbf" while
  // "orders.old" stays as given.
  if (std::filesystem::path(file).extension().empty()) file += extension;
  return (std::filesystem::path(directory_) / file).string();
}

std::string Workspace::PathIn(std::string_view file_name) const {
  return (std::filesystem::path(directory_) / std::string(file_name)).string();
}

std::string Workspace::FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool Workspace::Raise(ErrorCode code, std::string operation,
                      std::string message, std::string subject,
                      const CallSite& where) {
  RuntimeError error;
  error.code = code;
  error.operation = std::move(operation);
  error.message = std::move(message);
  error.subject = std::move(subject);
  error.phase = phase_;
  // Only the file's name and line are kept, as in "main.cc:42".
  error.place =
      FileName(where.file_name()) + ":" + std::to_string(where.line());
  // On Abort the tables are closed before the throw, so what was written reaches disk before the
  // stack unwinds.
  if (handler_->OnError(error) == Recovery::kIgnore) return false;
  CloseForAbort();
  throw RunAborted{InterruptSignal(), phase_};
}

void Workspace::CloseForAbort() {
  // Runs at most once: a stop that comes after an abort finds the areas already closed.
  if (aborting_) return;
  aborting_ = true;
  for (WorkArea& wa : areas_) (void)wa.Close();
  selected_ = 1;
}

void Workspace::StopIfInterrupted() {
  const int signal = InterruptSignal();
  // Zero means no interrupt is pending.
  if (signal == 0) return;
  CloseForAbort();
  throw RunAborted{signal, phase_};
}

bool Workspace::Check(const Status& status, std::string_view operation,
                      std::string subject, const CallSite& where) {
  if (status.ok()) return true;
  return Raise(status.code(), std::string(operation), status.message(),
               std::move(subject), where);
}

bool Workspace::RequireTable(WorkArea& wa, std::string_view operation,
                             const CallSite& where) {
  if (wa.in_use()) return true;
  std::string message = std::string(operation) + ": " + msg::kNoTableInUse;
  // The reason the last open failed is appended in parentheses, so the message says why the area
  // is empty.
  if (!wa.open_failure().empty()) message += " (" + wa.open_failure() + ")";
  return Raise(ErrorCode::kNoTable, std::string(operation), message, "", where);
}

void Workspace::CloseAll(const CallSite& where) {
  // Areas 1, 2 and then the private area, each failure reported on its own; after an ignored
  // failure the loop goes on. The name is taken before Close empties the area.
  for (int a : {1, 2, kPrivateArea}) {
    std::string name = areas_[a].file_name();
    Check(areas_[a].Close(), "CLOSE", name, where);
  }
  selected_ = 1;
}

WorkArea::Visible Workspace::VisibleIn(WorkArea& wa) {
  // The lambda reads deleted_hidden_ at each call, so a change of the setting reaches a scan
  // already running; the workspace and `wa` must outlive it.
  return [this, &wa] { return wa.IsVisible(deleted_hidden_); };
}

bool Workspace::FollowRelations(WorkArea& parent, const CallSite& where) {
  for (Relation& relation : parent.relations()) {
    WorkArea& child = areas_[relation.child_area()];
    // A relation into an empty area is passed over without an error; the first failed relation
    // stops the rest.
    if (!child.in_use()) continue;
    if (!Check(relation.Follow(parent, child), "RELATION", child.file_name(),
               where)) {
      return false;
    }
  }
  return true;
}

bool Workspace::Moved(WorkArea& wa, const Status& status,
                      std::string_view operation, const CallSite& where) {
  // A failed move does not follow the relations.
  if (!Check(status, operation, wa.file_name(), where)) return false;
  return FollowRelations(wa, where);
}

bool Workspace::MoveFirst(WorkArea& wa, const CallSite& where) {
  return Moved(wa, wa.First(VisibleIn(wa)), "GO TOP", where);
}

bool Workspace::MoveNext(WorkArea& wa, const CallSite& where) {
  return Moved(wa, wa.Next(VisibleIn(wa)), "SKIP", where);
}

bool Workspace::CreateTableIn(int number, std::string_view name,
                              const std::vector<FieldDef>& fields,
                              std::string_view operation,
                              const CallSite& where) {
  StopIfInterrupted();
  std::string path = PathOf(name, ".dbf");
  std::string stem = std::filesystem::path(path).stem().string();
  // The path is refused if any area holds it, the target area included. `equivalent` compares
  // files, so two spellings of one path match, and an error (such as a file not yet there) counts
  // as no match.
  for (WorkArea& wa : areas_) {
    std::error_code ec;
    if (wa.in_use() &&
        std::filesystem::equivalent(wa.table().path(), path, ec)) {
      return Raise(ErrorCode::kCreate, std::string(operation),
                   Format(msg::kAlreadyOpen, stem.c_str()), FileName(path),
                   where);
    }
  }
  WorkArea& target = areas_[number];
  // An ignored failure to close the old table still stops the creation.
  if (!Check(target.Close(), operation, target.file_name(), where)) {
    return false;
  }
  std::unique_ptr<DbfFile> table;
  if (!Check(DbfFile::Create(path, stem, fields, &table), operation,
             FileName(path), where)) {
    return false;
  }
  return Check(target.Attach(std::move(table), FileName(path)), operation,
               FileName(path), where);
}

bool Workspace::Store(WorkArea& wa, int index, const Value& value,
                      const CallSite& where) {
  Status s = wa.Store(index, value);
  if (s.ok()) return true;
  std::string message = s.message();
  // A value too wide says where it was to go: which table, which record.
  if (s.code() == ErrorCode::kDataWidth) {
    message += Format(" (%s, record %u)", wa.file_name().c_str(), wa.recno());
  }
  // Raise returns false only on Ignore; on Abort it throws.
  bool ignored =
      !Raise(s.code(), "REPLACE", message, wa.field(index).name, where);
  // Only a width overflow stores something after Ignore; other failures leave the field unchanged.
  // Either way the result is false.
  if (ignored && s.code() == ErrorCode::kDataWidth) {
    wa.StoreAfterIgnore(index, value);
  }
  return false;
}

Value Workspace::GetField(WorkArea& wa, std::string_view field,
                          const CallSite& where) {
  if (!RequireTable(wa, "FIELD", where)) return Value();
  int index = wa.FieldIndex(field);
  if (index < 0) {
    Raise(ErrorCode::kNoField, "FIELD",
          "variable does not exist: " + std::string(field), wa.file_name(),
          where);
    return Value();
  }
  const char type = wa.field(index).type;
  // An unreadable type letter yields an empty string rather than a blank Value.
  if (!IsKnownFieldType(type)) {
    Raise(ErrorCode::kDataType, "FIELD",
          Format("%s has the type letter '%s', which cannot be read",
                 std::string(field).c_str(), ShownType(type).c_str()),
          wa.file_name(), where);
    return Value("");
  }
  // A memo is read through ReadMemo so that its error is reported; Get would read such a memo as
  // empty. After an ignored error, whatever text was read is returned.
  if (type == 'M') {
    std::string text;
    Status s = wa.ReadMemo(index, &text);
    if (!s.ok()) Raise(s.code(), "FIELD", s.message(), wa.file_name(), where);
    return Value(std::move(text));
  }
  return wa.Get(index);
}

}  // namespace platform
