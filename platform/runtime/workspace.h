#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error_handler.h"
#include "platform/base/value.h"
#include "platform/runtime/call_site.h"
#include "platform/runtime/work_area.h"

namespace platform {

// The state of a runtime: its work areas and the selected one, the
// settings that scans and index builds follow, and the reporting through
// which every runtime operation fails. Area 0 is private to the operations
// that need a second table for their duration (structure copies,
// append-from, copy-to); the batch selects areas 1 and 2.
//
// Failures: Raise hands one error to the handler. On Ignore it returns
// false; on Abort it closes every table and throws RunAborted.
class Workspace {
 public:
  static constexpr int kAreas = 2;
  static constexpr int kPrivateArea = 0;

  // Tables are files in `directory`. "*handler" must outlive the workspace.
  Workspace(ErrorHandler* handler, std::string directory);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Closes the tables still open without reporting failures: the run has
  // ended or unwinds.
  ~Workspace();

  const std::string& directory() const { return directory_; }

  // --- Settings -----------------------------------------------------------
  void set_phase(std::string_view phase) { phase_ = phase; }
  bool unique() const { return unique_; }
  void set_unique(bool on) { unique_ = on; }
  bool deleted_hidden() const { return deleted_hidden_; }
  void set_deleted_hidden(bool hidden) { deleted_hidden_ = hidden; }

  // --- Areas and files ----------------------------------------------------
  int selected() const { return selected_; }
  // Selects area 1 or 2; any other number is ignored.
  void Select(int area);
  WorkArea& area() { return areas_[selected_]; }
  WorkArea& area(int number) { return areas_[number]; }
  const WorkArea& area(int number) const { return areas_[number]; }

  // `name` with `extension` added when it has none, in the directory.
  std::string PathOf(std::string_view name, std::string_view extension) const;
  // `file_name` as given, in the directory.
  std::string PathIn(std::string_view file_name) const;
  static std::string FileName(const std::string& path);

  // --- Errors -------------------------------------------------------------
  // Reports an error to the handler. Returns false on Ignore; on Abort
  // closes all tables and throws RunAborted.
  bool Raise(ErrorCode code, std::string operation, std::string message,
             std::string subject, const CallSite& where);
  // True for an ok `status`; otherwise Raise with its code and message.
  bool Check(const Status& status, std::string_view operation,
             std::string subject, const CallSite& where);
  // True when `wa` holds a table; otherwise error 322, whose message names
  // why the last open in the area failed.
  bool RequireTable(WorkArea& wa, std::string_view operation,
                    const CallSite& where);
  // A safe point: before a record is appended or the pointer moves, and
  // before a file is made or rewritten (never between the replaces of one
  // record). After an interrupting signal the run stops here as on Abort.
  void StopIfInterrupted();

  // Closes the tables of all areas, reporting each failure; selects area 1.
  void CloseAll(const CallSite& where);

  // --- Moves --------------------------------------------------------------
  // Reports a failed move of `wa`; otherwise follows its relations.
  bool Moved(WorkArea& wa, const Status& status, std::string_view operation,
             const CallSite& where);
  // To the first / next record of `wa` that scans see.
  bool MoveFirst(WorkArea& wa, const CallSite& where);
  bool MoveNext(WorkArea& wa, const CallSite& where);
  // Positions every child of `parent` by its relation.
  bool FollowRelations(WorkArea& parent, const CallSite& where);
  // Whether the current record of `wa` is one that scans see.
  WorkArea::Visible VisibleIn(WorkArea& wa);

  // --- Tables and fields --------------------------------------------------
  // Creates table `name` with `fields` and attaches it to area `number`.
  bool CreateTableIn(int number, std::string_view name,
                     const std::vector<FieldDef>& fields,
                     std::string_view operation, const CallSite& where);
  // Stores `value` in field `index` of `wa`; on an ignored overflow leaves
  // what the store leaves then.
  bool Store(WorkArea& wa, int index, const Value& value,
             const CallSite& where);
  // Field `field` of `wa`'s current record; see Runtime::Get.
  Value GetField(WorkArea& wa, std::string_view field, const CallSite& where);

 private:
  // What was written goes to disk, each table's header counting the records
  // it holds. A failure here most often has the cause just reported (a full
  // disk), and the run ends either way, so it is not asked about again.
  void CloseForAbort();

  ErrorHandler* handler_;
  std::string directory_;
  std::string phase_;
  bool unique_ = false;
  bool deleted_hidden_ = false;
  bool aborting_ = false;
  int selected_ = 1;
  std::array<WorkArea, kAreas + 1> areas_;
};

}  // namespace platform
