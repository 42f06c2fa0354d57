#include "platform/runtime/runtime.h"

#include <array>
#include <filesystem>
#include <utility>

#include "platform/base/interrupt.h"
#include "platform/table/dbf_file.h"
#include "platform/table/field_codec.h"
#include "platform/index/index_file.h"
#include "platform/runtime/work_area.h"

namespace platform {

namespace {

// The private area that a structure copy, an append-from or a copy-to uses
// for its duration.
constexpr int kPrivateArea = 0;

// Field names of a structure table.
constexpr char kFieldName[] = "FIELD_NAME";
constexpr char kFieldType[] = "FIELD_TYPE";
constexpr char kFieldLen[] = "FIELD_LEN";
constexpr char kFieldDec[] = "FIELD_DEC";

std::vector<FieldDef> StructureFields() {
  return {{kFieldName, 'C', 10, 0},
          {kFieldType, 'C', 1, 0},
          {kFieldLen, 'N', 3, 0},
          {kFieldDec, 'N', 4, 0}};
}

bool SameDefinition(const Field& a, const Field& b) {
  return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}

bool IsNumericType(char type) { return type == 'N' || type == 'F'; }

}  // namespace

class Runtime::Impl {
 public:
  Impl(ErrorHandler* handler, std::string directory)
      : handler_(handler), directory_(std::move(directory)) {}

  ErrorHandler* handler_;
  std::string directory_;
  std::string phase_;
  bool unique_ = false;
  bool deleted_hidden_ = false;
  bool aborting_ = false;
  int selected_ = 1;
  std::array<WorkArea, Runtime::kAreas + 1> areas_;

  WorkArea& area() { return areas_[selected_]; }

  // `name` with `extension` added when it has none, in the directory.
  std::string PathOf(std::string_view name, std::string_view extension) const {
    std::string file(name);
    if (std::filesystem::path(file).extension().empty()) file += extension;
    return (std::filesystem::path(directory_) / file).string();
  }

  static std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }

  // Reports an error to the handler. Returns false on Ignore; on Abort
  // closes all tables and throws RunAborted.
  bool Raise(ErrorCode code, std::string operation, std::string message,
             std::string subject, const Where& where) {
    RuntimeError error;
    error.code = code;
    error.operation = std::move(operation);
    error.message = std::move(message);
    error.subject = std::move(subject);
    error.phase = phase_;
    error.place = std::filesystem::path(where.file_name()).filename().string() + ":" +
                  std::to_string(where.line());
    if (handler_->OnError(error) == Recovery::kIgnore) return false;
    CloseForAbort();
    throw RunAborted{InterruptSignal(), phase_};
  }

  // What was written goes to disk, each table's header counting the records
  // it holds. A failure here most often has the cause just reported (a full
  // disk), and the run ends either way, so it is not asked about again.
  void CloseForAbort() {
    if (aborting_) return;
    aborting_ = true;
    for (WorkArea& wa : areas_) (void)wa.Close();
    selected_ = 1;
  }

  // A safe point: before a record is appended or the pointer moves, and
  // before a file is made or rewritten (never between the replaces of one
  // record). After an interrupting signal the run stops here as on Abort.
  void StopIfInterrupted() {
    const int signal = InterruptSignal();
    if (signal == 0) return;
    CloseForAbort();
    throw RunAborted{signal, phase_};
  }

  bool Check(const Status& status, std::string_view operation, std::string subject,
             const Where& where) {
    if (status.ok()) return true;
    return Raise(status.code(), std::string(operation), status.message(),
                 std::move(subject), where);
  }

  bool RequireTable(WorkArea& wa, std::string_view operation, const Where& where) {
    if (wa.in_use()) return true;
    std::string message = std::string(operation) + ": " + msg::kNoTableInUse;
    if (!wa.open_failure().empty()) message += " (" + wa.open_failure() + ")";
    return Raise(ErrorCode::kNoTable, std::string(operation), message, "", where);
  }

  void CloseAreas(const Where& where) {
    for (int a : {1, 2, kPrivateArea}) {
      std::string name = areas_[a].file_name();
      Check(areas_[a].Close(), "CLOSE", name, where);
    }
    selected_ = 1;
  }

  WorkArea::Visible VisibleIn(WorkArea& wa) {
    return [this, &wa] {
      if (deleted_hidden_ && wa.is_deleted()) return false;
      return !wa.filter || wa.filter();
    };
  }

  // Positions every child of `parent` by its relation. A parent record
  // whose key equals the last one sought leaves the child where that seek
  // put it, as long as the child's order and pointer are unchanged.
  bool SyncRelations(WorkArea& parent, const Where& where) {
    for (WorkArea::Relation& relation : parent.relations) {
      WorkArea& child = areas_[relation.child_area];
      if (!child.in_use()) continue;
      Status s;
      KeyType type;
      if (parent.at_end() || !parent.EvaluateKey(relation.expression, &relation.key, &type)) {
        relation.has_last = false;
        s = child.LoadEnd();
      } else if (relation.has_last && relation.key == relation.last_key &&
                 relation.child_generation == child.order_generation() &&
                 relation.child_recno == child.recno()) {
        continue;
      } else {
        s = child.SeekKey(relation.key, type);
        relation.last_key = relation.key;
        relation.has_last = s.ok();
        relation.child_generation = child.order_generation();
        relation.child_recno = child.recno();
      }
      if (!Check(s, "RELATION", child.file_name(), where)) return false;
    }
    return true;
  }

  bool Moved(WorkArea& wa, const Status& status, std::string_view operation,
             const Where& where) {
    if (!Check(status, operation, wa.file_name(), where)) return false;
    return SyncRelations(wa, where);
  }

  bool MoveFirst(WorkArea& wa, const Where& where) {
    return Moved(wa, wa.First(VisibleIn(wa)), "GO TOP", where);
  }

  bool MoveNext(WorkArea& wa, const Where& where) {
    return Moved(wa, wa.Next(VisibleIn(wa)), "SKIP", where);
  }

  // Creates table `name` with `fields` and attaches it to area `a`.
  bool CreateTableIn(int a, std::string_view name, const std::vector<FieldDef>& fields,
                     std::string_view operation, const Where& where) {
    StopIfInterrupted();
    std::string path = PathOf(name, ".dbf");
    std::string stem = std::filesystem::path(path).stem().string();
    for (WorkArea& wa : areas_) {
      std::error_code ec;
      if (wa.in_use() && std::filesystem::equivalent(wa.table().path(), path, ec)) {
        return Raise(ErrorCode::kCreate, std::string(operation),
                     Format(msg::kAlreadyOpen, stem.c_str()), FileName(path), where);
      }
    }
    if (!Check(areas_[a].Close(), operation, areas_[a].file_name(), where)) return false;
    std::unique_ptr<DbfFile> table;
    if (!Check(DbfFile::Create(path, stem, fields, &table), operation, FileName(path),
               where)) {
      return false;
    }
    return Check(areas_[a].Attach(std::move(table), FileName(path)), operation,
                 FileName(path), where);
  }

  // Stores `value` in field `index` of `wa`; on an ignored overflow leaves
  // what the store leaves then.
  bool Store(WorkArea& wa, int index, const Value& value, const Where& where) {
    Status s = wa.Store(index, value);
    if (s.ok()) return true;
    bool ignored = !Raise(s.code(), "REPLACE", s.message(), wa.field(index).name, where);
    if (ignored && s.code() == ErrorCode::kDataWidth) wa.StoreAfterIgnore(index, value);
    return false;
  }

  // Moves the mapped fields of `from`'s current record into `to`'s current
  // record through the ordinary read and store; identical character-like
  // definitions are copied byte for byte, which gives the same bytes, and so
  // is a number of an identical definition that is stored as the store would
  // write it (a double would lose the digits of a 20-digit number).
  // A memo text that cannot be read is reported once per `*memo_failed`;
  // on Ignore the text is left empty.
  void MoveFields(WorkArea& from, WorkArea& to,
                  const std::vector<std::pair<int, int>>& mapping,
                  std::string_view operation, bool* memo_failed, const Where& where) {
    for (auto [to_index, from_index] : mapping) {
      const Field& tf = to.field(to_index);
      const Field& ff = from.field(from_index);
      if (IsNumericType(tf.type) && IsNumericType(ff.type)) {
        std::span<const std::uint8_t> bytes = from.FieldBytes(from_index);
        if (SameDefinition(tf, ff) &&
            IsEncodedNumeric(bytes, static_cast<int>(ff.decimals))) {
          std::copy(bytes.begin(), bytes.end(), to.mutable_record().begin() + tf.offset);
        } else {
          Store(to, to_index, Value(from.GetNumber(from_index)), where);
        }
      } else if (tf.type == 'M' || ff.type == 'M') {
        if (tf.type != ff.type) continue;
        std::string text;
        Status s = from.ReadMemo(from_index, &text);
        if (!s.ok() && !*memo_failed) {
          *memo_failed = true;
          Raise(s.code(), std::string(operation), s.message(), from.file_name(), where);
        }
        Store(to, to_index, Value(std::move(text)), where);
      } else if (SameDefinition(tf, ff)) {
        std::span<const std::uint8_t> bytes = from.FieldBytes(from_index);
        std::copy(bytes.begin(), bytes.end(), to.mutable_record().begin() + tf.offset);
      } else if (tf.type == ff.type && (tf.type == 'C' || tf.type == 'D')) {
        Store(to, to_index, from.Get(from_index), where);
      }
    }
  }

  Value GetField(WorkArea& wa, std::string_view field, const Where& where) {
    if (!RequireTable(wa, "FIELD", where)) return Value();
    int index = wa.FieldIndex(field);
    if (index < 0) {
      Raise(ErrorCode::kNoField, "FIELD",
            "variable does not exist: " + std::string(field), wa.file_name(), where);
      return Value();
    }
    if (wa.field(index).type == 'M') {
      std::string text;
      Status s = wa.ReadMemo(index, &text);
      if (!s.ok()) Raise(s.code(), "FIELD", s.message(), wa.file_name(), where);
      return Value(std::move(text));
    }
    return wa.Get(index);
  }
};

Runtime::Runtime(ErrorHandler* handler, std::string directory)
    : impl_(std::make_unique<Impl>(handler, std::move(directory))) {}

Runtime::~Runtime() {
  // Errors can no longer be reported here: the run has ended or unwinds.
  for (WorkArea& wa : impl_->areas_) (void)wa.Close();
}

void Runtime::set_phase(std::string_view phase) { impl_->phase_ = phase; }
void Runtime::set_unique(bool on) { impl_->unique_ = on; }
void Runtime::set_deleted_hidden(bool hidden) { impl_->deleted_hidden_ = hidden; }
bool Runtime::deleted_hidden() const { return impl_->deleted_hidden_; }

void Runtime::Select(int area) {
  if (area >= 1 && area <= kAreas) impl_->selected_ = area;
}

int Runtime::selected() const { return impl_->selected_; }

void Runtime::Use(std::string_view name, Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->Check(wa.Close(), "USE", wa.file_name(), where)) return;
  std::string path = impl_->PathOf(name, ".dbf");
  std::unique_ptr<DbfFile> table;
  Status s = DbfFile::Open(path, &table);
  if (!s.ok()) {
    wa.set_open_failure(s.message());
    return;
  }
  impl_->Check(wa.Attach(std::move(table), Impl::FileName(path)), "USE",
               Impl::FileName(path), where);
}

bool Runtime::CopyStructure(std::string_view name, Where where) {
  constexpr char kOperation[] = "COPY STRUCTURE";
  WorkArea& source = impl_->area();
  if (!impl_->RequireTable(source, kOperation, where)) return false;
  if (!impl_->CreateTableIn(kPrivateArea, name, StructureFields(), kOperation, where)) {
    return false;
  }
  WorkArea& target = impl_->areas_[kPrivateArea];
  for (const Field& f : source.table().fields()) {
    if (!impl_->Check(target.AppendBlank(), kOperation, target.file_name(), where)) break;
    bool character = f.type == 'C';
    impl_->Store(target, 0, Value(f.name), where);
    impl_->Store(target, 1, Value(std::string(1, f.type)), where);
    impl_->Store(target, 2, Value(static_cast<double>(character ? f.length % 256 : f.length)), where);
    impl_->Store(target, 3, Value(static_cast<double>(character ? f.length / 256 : f.decimals)), where);
  }
  return impl_->Check(target.Close(), kOperation, name.data(), where);
}

bool Runtime::CreateStructure(std::string_view name, Where where) {
  return impl_->CreateTableIn(impl_->selected_, name, StructureFields(), "CREATE",
                              where);
}

bool Runtime::CreateFrom(std::string_view name, Where where) {
  constexpr char kOperation[] = "CREATE FROM";
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, kOperation, where)) return false;
  int name_field = wa.FieldIndex(kFieldName);
  int type_field = wa.FieldIndex(kFieldType);
  int len_field = wa.FieldIndex(kFieldLen);
  int dec_field = wa.FieldIndex(kFieldDec);
  if (name_field < 0 || type_field < 0 || len_field < 0 || dec_field < 0) {
    return impl_->Raise(ErrorCode::kNoField, kOperation,
                        "not a structure table: " + wa.file_name(), wa.file_name(),
                        where);
  }
  std::vector<RawFieldDef> raw;
  for (std::uint32_t r = 1; r <= wa.record_count(); ++r) {
    if (!impl_->Check(wa.Load(r), kOperation, wa.file_name(), where)) return false;
    raw.push_back({wa.Get(name_field).text(), wa.Get(type_field).text(),
                   wa.GetNumber(len_field), wa.GetNumber(dec_field)});
  }
  if (!impl_->Check(wa.Close(), kOperation, wa.file_name(), where)) return false;
  std::vector<FieldDef> fields;
  if (!impl_->Check(MakeFieldDefs(raw, &fields), kOperation, std::string(name), where)) {
    return false;
  }
  return impl_->CreateTableIn(impl_->selected_, name, fields, kOperation, where);
}

bool Runtime::AppendFrom(std::string_view name, Where where) {
  constexpr char kOperation[] = "APPEND FROM";
  WorkArea& target = impl_->area();
  if (!impl_->RequireTable(target, kOperation, where)) return false;
  WorkArea& source = impl_->areas_[kPrivateArea];
  if (!impl_->Check(source.Close(), kOperation, source.file_name(), where)) return false;
  std::string path = impl_->PathOf(name, ".dbf");
  std::unique_ptr<DbfFile> table;
  Status s = DbfFile::Open(path, &table);
  if (!s.ok()) {
    return impl_->Raise(ErrorCode::kOpen, kOperation, s.message(), Impl::FileName(path),
                        where);
  }
  if (!impl_->Check(source.Attach(std::move(table), Impl::FileName(path)), kOperation,
                    Impl::FileName(path), where)) {
    return false;
  }
  std::vector<std::pair<int, int>> mapping;
  const std::vector<Field>& fields = target.table().fields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    int j = source.FieldIndex(fields[i].name);
    if (j >= 0) mapping.emplace_back(i, j);
  }
  bool ok = true;
  bool memo_failed = false;
  for (std::uint32_t r = 1; r <= source.record_count() && ok; ++r) {
    impl_->StopIfInterrupted();
    ok = impl_->Check(source.Load(r), kOperation, source.file_name(), where) &&
         impl_->Check(target.AppendBlank(), kOperation, target.file_name(), where);
    if (!ok) break;
    impl_->MoveFields(source, target, mapping, kOperation, &memo_failed, where);
    if (source.is_deleted()) target.SetDeleted(true);
  }
  bool closed = impl_->Check(source.Close(), kOperation, Impl::FileName(path), where);
  return ok && closed && impl_->SyncRelations(target, where);
}

bool Runtime::CopyTo(std::string_view name, const std::vector<std::string>& fields,
                     Where where) {
  constexpr char kOperation[] = "COPY TO";
  WorkArea& source = impl_->area();
  if (!impl_->RequireTable(source, kOperation, where)) return false;
  std::vector<int> chosen;
  if (fields.empty()) {
    for (int i = 0; i < static_cast<int>(source.table().fields().size()); ++i) {
      chosen.push_back(i);
    }
  } else {
    for (const std::string& f : fields) {
      int index = source.FieldIndex(f);
      if (index < 0) {
        return impl_->Raise(ErrorCode::kNoField, kOperation,
                            "variable does not exist: " + f, source.file_name(), where);
      }
      chosen.push_back(index);
    }
  }
  std::vector<FieldDef> defs;
  std::vector<std::pair<int, int>> mapping;
  for (int index : chosen) {
    mapping.emplace_back(static_cast<int>(defs.size()), index);
    defs.push_back(source.field(index));
  }
  if (!impl_->CreateTableIn(kPrivateArea, name, defs, kOperation, where)) return false;
  WorkArea& target = impl_->areas_[kPrivateArea];
  bool ok = impl_->MoveFirst(source, where);
  bool memo_failed = false;
  while (ok && !source.at_end()) {
    impl_->StopIfInterrupted();
    ok = impl_->Check(target.AppendBlank(), kOperation, target.file_name(), where);
    if (!ok) break;
    impl_->MoveFields(source, target, mapping, kOperation, &memo_failed, where);
    target.SetDeleted(source.is_deleted());
    ok = impl_->MoveNext(source, where);
  }
  bool closed = impl_->Check(target.Close(), kOperation, std::string(name), where);
  return ok && closed;
}

bool Runtime::AppendBlank(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "APPEND BLANK", where)) return false;
  impl_->StopIfInterrupted();
  return impl_->Moved(wa, wa.AppendBlank(), "APPEND BLANK", where);
}

bool Runtime::Replace(std::string_view field, const Value& value, Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "REPLACE", where)) return false;
  int index = wa.FieldIndex(field);
  if (index < 0) {
    return impl_->Raise(ErrorCode::kNoField, "REPLACE",
                        "variable does not exist: " + std::string(field),
                        wa.file_name(), where);
  }
  return impl_->Store(wa, index, value, where);
}

bool Runtime::Delete(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "DELETE", where)) return false;
  wa.SetDeleted(true);
  return true;
}

bool Runtime::Recall(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "RECALL", where)) return false;
  wa.SetDeleted(false);
  return true;
}

bool Runtime::Pack(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "PACK", where)) return false;
  impl_->StopIfInterrupted();
  if (!impl_->Check(wa.FlushRecord(), "PACK", wa.file_name(), where)) return false;
  if (!impl_->Check(wa.table().Pack(), "PACK", wa.file_name(), where)) return false;
  if (!impl_->Check(wa.RebuildIndexes(), "PACK", wa.file_name(), where)) return false;
  if (!impl_->Check(wa.Reload(), "PACK", wa.file_name(), where)) return false;
  return impl_->MoveFirst(wa, where);
}

bool Runtime::WriteBack(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "WRITE BACK", where)) return false;
  return impl_->Check(wa.FlushRecord(), "WRITE BACK", wa.file_name(), where);
}

bool Runtime::Commit(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "COMMIT", where)) return false;
  return impl_->Check(wa.Commit(), "COMMIT", wa.file_name(), where);
}

void Runtime::CloseAll(Where where) { impl_->CloseAreas(where); }

void Runtime::Erase(std::string_view file_name) {
  std::error_code ignored;
  std::filesystem::remove(
      std::filesystem::path(impl_->directory_) / std::string(file_name), ignored);
}

bool Runtime::GoTop(Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "GO TOP", where)) return false;
  impl_->StopIfInterrupted();
  return impl_->MoveFirst(wa, where);
}

bool Runtime::GoTo(std::uint32_t recno, Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "GO TO", where)) return false;
  impl_->StopIfInterrupted();
  return impl_->Moved(wa, wa.Load(recno), "GO TO", where);
}

bool Runtime::Skip(int count, Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "SKIP", where)) return false;
  for (int i = 0; i < count; ++i) {
    impl_->StopIfInterrupted();
    if (!impl_->MoveNext(wa, where)) return false;
  }
  return true;
}

bool Runtime::Eof() const {
  const WorkArea& wa = impl_->areas_[impl_->selected_];
  return !wa.in_use() || wa.at_end();
}

std::uint32_t Runtime::RecNo() const {
  const WorkArea& wa = impl_->areas_[impl_->selected_];
  return wa.in_use() ? wa.recno() : 0;
}

std::uint32_t Runtime::RecCount() const {
  return impl_->areas_[impl_->selected_].record_count();
}

bool Runtime::IsDeleted() const {
  return impl_->areas_[impl_->selected_].is_deleted();
}

Value Runtime::Get(std::string_view field, Where where) {
  return impl_->GetField(impl_->area(), field, where);
}

Value Runtime::GetIn(int area, std::string_view field, Where where) {
  if (area < 1 || area > kAreas) return Value();
  return impl_->GetField(impl_->areas_[area], field, where);
}

double Runtime::Number(std::string_view field, Where where) {
  WorkArea& wa = impl_->area();
  if (wa.in_use()) {
    int index = wa.FieldIndex(field);
    if (index >= 0 && IsNumericType(wa.field(index).type)) return wa.GetNumber(index);
  }
  const Value value = Get(field, where);
  // A field of another type in a hand-edited table would otherwise read as
  // 0 and change every result without a word.
  if (!value.is_number() && wa.in_use() && wa.FieldIndex(field) >= 0) {
    impl_->Raise(ErrorCode::kDataType, "FIELD",
                 std::string(field) + " is not a numeric field", wa.file_name(), where);
  }
  return value.number();
}

std::string Runtime::Text(std::string_view field, Where where) {
  WorkArea& wa = impl_->area();
  Value value = Get(field, where);
  // A number or logical would otherwise read as "" and change every result
  // without a word.
  if ((value.is_number() || value.type() == Value::Type::kLogical) && wa.in_use() &&
      wa.FieldIndex(field) >= 0) {
    impl_->Raise(ErrorCode::kDataType, "FIELD",
                 std::string(field) + " is not a character field", wa.file_name(), where);
  }
  return value.text();
}

std::optional<FieldDef> Runtime::FieldIn(int area, std::string_view field) {
  if (area < 1 || area > kAreas) return std::nullopt;
  WorkArea& wa = impl_->areas_[area];
  if (!wa.in_use()) return std::nullopt;
  const int index = wa.FieldIndex(field);
  if (index < 0) return std::nullopt;
  return FieldDef(wa.field(index));
}

bool Runtime::IndexOn(std::string_view key_expression, std::string_view file_name,
                      Where where) {
  constexpr char kOperation[] = "INDEX ON";
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, kOperation, where)) return false;
  impl_->StopIfInterrupted();
  std::string path = impl_->PathOf(file_name, ".idx");
  std::optional<KeyExpression> expression = KeyExpression::Parse(key_expression);
  if (!expression) {
    ErrorCode code = key_expression.empty() ? ErrorCode::kArgument
                                            : ErrorCode::kUnsupportedType;
    return impl_->Raise(
        code, kOperation,
        key_expression.empty() ? msg::kIndexExpressionLength : msg::kIndexKeyType,
        Impl::FileName(path), where);
  }
  if (!impl_->Check(wa.BuildIndex(*expression, path, impl_->unique_), kOperation,
                    Impl::FileName(path), where)) {
    return false;
  }
  return impl_->MoveFirst(wa, where);
}

bool Runtime::Seek(const Value& key, Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "SEEK", where)) return false;
  impl_->StopIfInterrupted();
  return impl_->Moved(wa, wa.Seek(key, nullptr), "SEEK", where);
}

bool Runtime::SetRelation(int child_area, std::string_view key_expression,
                          Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "SET RELATION", where)) return false;
  std::optional<KeyExpression> expression = KeyExpression::Parse(key_expression);
  if (!expression || child_area < 1 || child_area > kAreas ||
      child_area == impl_->selected_) {
    return impl_->Raise(ErrorCode::kArgument, "SET RELATION",
                        "invalid relation: " + std::string(key_expression),
                        wa.file_name(), where);
  }
  WorkArea::Relation relation;
  relation.child_area = child_area;
  relation.expression = *expression;
  wa.relations = {relation};
  return impl_->SyncRelations(wa, where);
}

void Runtime::ClearRelations() { impl_->area().relations.clear(); }

void Runtime::SetFilter(Condition condition) {
  impl_->area().filter = std::move(condition);
}

void Runtime::ClearFilter() { impl_->area().filter = nullptr; }

bool Runtime::Eval(const Condition& condition, const Action& action, Order order,
                   Where where) {
  WorkArea& wa = impl_->area();
  if (!impl_->RequireTable(wa, "EVAL", where)) return false;
  if (order == Order::kControlling) {
    bool ok = impl_->MoveFirst(wa, where);
    while (ok && !wa.at_end()) {
      impl_->StopIfInterrupted();
      if (!condition || condition()) action();
      ok = impl_->MoveNext(wa, where);
    }
    return ok;
  }
  WorkArea::Visible visible = impl_->VisibleIn(wa);
  for (std::uint32_t r = 1; r <= wa.record_count(); ++r) {
    impl_->StopIfInterrupted();
    if (!impl_->Moved(wa, wa.Load(r), "EVAL", where)) return false;
    if (!visible()) continue;
    if (!condition || condition()) action();
  }
  return impl_->Moved(wa, wa.LoadEnd(), "EVAL", where);
}

}  // namespace platform
