#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error_handler.h"
#include "platform/base/value.h"
#include "platform/runtime/call_site.h"
#include "platform/table/field_defs.h"

namespace platform {

class Workspace;

// The table runtime that the batch runs on: numbered work areas holding
// tables, with record pointer, deletion marks, controlling index, filter
// and relation.
//
// Failures: an operation that fails builds one RuntimeError and calls the
// error handler once, at that point. On Ignore it returns false and leaves
// the state its comment documents; on Abort the runtime closes all tables
// and throws RunAborted. Operations that cannot fail return void.
//
// Every operation that may fail takes the caller's source location, which
// the alert shows as the place in the run.
class Runtime {
 public:
  using Where = CallSite;
  using Condition = std::function<bool()>;
  using Action = std::function<void()>;

  static constexpr int kAreas = 2;

  // Tables are files in `directory`, named as the batch gives them.
  Runtime(ErrorHandler* handler, std::string directory = ".");
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Closes the tables still open; a failure here is no longer reported
  // (the batch closes its tables itself before it returns).
  ~Runtime();

  // The folder of the tables.
  const std::string& directory() const;

  // --- Settings -----------------------------------------------------------
  // The phase named in alerts from now on.
  void set_phase(std::string_view phase);
  // Unique indexing: indexes built while on are unique indexes.
  void set_unique(bool on);
  // Deleted records invisible to scans (true) or visible (false, the start).
  void set_deleted_hidden(bool hidden);
  bool deleted_hidden() const;

  // --- Work areas and tables ----------------------------------------------
  // Selects work area 1 or 2.
  void Select(int area);
  int selected() const;

  // Opens table `name` (file name + ".dbf") in the selected area for
  // exclusive use, first closing the area's table with its indexes, filter
  // and relations. The pointer goes to record 1 (end of an empty table).
  // A missing, locked or invalid file leaves the area without a table and is
  // not reported; the next operation on the area fails with 322, whose
  // message then also names the file and the reason.
  void Use(std::string_view name, Where where = Where::current());

  // Copies the structure of the selected area's table to a new structure
  // table `name` (FIELD_NAME, FIELD_TYPE, FIELD_LEN, FIELD_DEC; one record per
  // field). The selected area stays as it was.
  bool CopyStructure(std::string_view name, Where where = Where::current());

  // Creates an empty structure table `name` and leaves it open in the
  // selected area.
  bool CreateStructure(std::string_view name, Where where = Where::current());

  // Creates table `name` from the structure table open in the selected area
  // (one field per record, deleted ones included) and leaves the new table
  // open there; the structure table is closed.
  bool CreateFrom(std::string_view name, Where where = Where::current());

  // Appends every record of table `name`, in record order and deleted ones
  // included, by field name; each new record gets its source's deletion mark.
  // The first memo text of the operation that cannot be read is error 904;
  // on Ignore it and any later such text are left empty (so for CopyTo).
  bool AppendFrom(std::string_view name, Where where = Where::current());

  // Copies the visible records of the selected area, in controlling order,
  // to a new table `name`: all fields, or `fields` in their order.
  bool CopyTo(std::string_view name,
              const std::vector<std::string>& fields = {},
              Where where = Where::current());

  // Appends a blank record, which becomes the current record.
  bool AppendBlank(Where where = Where::current());

  // Stores `value` in field `field` of the current record of the selected
  // area: numbers rounded to the field's decimals (205 and a blank field when
  // too wide), texts padded or cut (205 when the non-blank part is cut).
  bool Replace(std::string_view field, const Value& value,
               Where where = Where::current());

  // Marks / unmarks the current record deleted.
  bool Delete(Where where = Where::current());
  bool Recall(Where where = Where::current());
  // Removes the marked records and rebuilds the open indexes.
  bool Pack(Where where = Where::current());

  // Writes the current record back now if it changed, as leaving it would;
  // the pointer stays. A step that changes a record several times can so
  // write it as often as separate passes would, in one pass.
  bool WriteBack(Where where = Where::current());

  // Writes back the current record and brings the file header up to date.
  bool Commit(Where where = Where::current());
  // Closes the tables of all work areas; selects area 1.
  void CloseAll(Where where = Where::current());

  // Erases file `file_name` (with extension); silent when it is missing or
  // cannot be erased.
  void Erase(std::string_view file_name);

  // --- Record pointer -----------------------------------------------------
  // Go to the first visible record of the controlling order.
  bool GoTop(Where where = Where::current());
  // Go to record `recno` (end of table when out of range), visible or not.
  bool GoTo(std::uint32_t recno, Where where = Where::current());
  // Skip `count` visible records forward in the controlling order.
  bool Skip(int count = 1, Where where = Where::current());
  bool Eof() const;
  std::uint32_t RecNo() const;
  std::uint32_t RecCount() const;
  bool IsDeleted() const;

  // --- Fields -------------------------------------------------------------
  // A field of the current record of the selected area (of `area`): texts at
  // full width, numbers as stored, blank numbers as 0. At the end of the
  // table every field reads blank. A memo text that cannot be read (memo
  // file missing, block outside it) is error 904; on Ignore it reads "".
  Value Get(std::string_view field, Where where = Where::current());
  Value GetIn(int area, std::string_view field, Where where = Where::current());
  // As Get, for a field that must be numeric / character (or date): a field
  // of another type is error 1020, and on Ignore reads 0 / "".
  double Number(std::string_view field, Where where = Where::current());
  std::string Text(std::string_view field, Where where = Where::current());

  // The definition of field `field` of the table in work area `area`;
  // nullopt when the area holds no table or the table no such field. Never
  // an error: a phase asks it before a pass that must raise no alert.
  std::optional<FieldDef> FieldIn(int area, std::string_view field);

  // --- Indexes, seek, relations -------------------------------------------
  // Builds index file `file_name` + ".idx" on `key_expression` over the
  // selected area's table; closes the area's other indexes, makes the new
  // one controlling and goes to its first visible record.
  bool IndexOn(std::string_view key_expression, std::string_view file_name,
               Where where = Where::current());

  // Finds the first record of the controlling index whose key equals `key`
  // (texts over the shorter length); without a match, the end of the table.
  bool Seek(const Value& key, Where where = Where::current());

  // From the selected area into `child_area`'s controlling index: whenever
  // the selected area's pointer moves (and now), the child seeks the value
  // of `key_expression` on the selected area's record.
  bool SetRelation(int child_area, std::string_view key_expression,
                   Where where = Where::current());
  void ClearRelations();

  // --- Filter and evaluation ----------------------------------------------
  // From now on, scans of the selected area see only records meeting it.
  void SetFilter(Condition condition);
  void ClearFilter();

  enum class Order {
    kControlling,   // the controlling index's order (record order without)
    kRecordNumber,  // record order: for actions that depend on the current
                    // record alone, where the visiting order changes nothing
  };
  // Runs `action` on every visible record that meets `condition` (null: all),
  // from the first; leaves the pointer at the end of the table.
  bool Eval(const Condition& condition, const Action& action,
            Order order = Order::kControlling, Where where = Where::current());

 private:
  std::unique_ptr<Workspace> ws_;
};

}  // namespace platform
