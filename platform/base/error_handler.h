#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// One failure of a runtime operation, as the alert shows it.
struct RuntimeError {
  ErrorCode code = ErrorCode::kOk;
  std::string operation;  // the failing operation's name, e.g. "COPY STRUCTURE"
  std::string message;    // the operation's own message
  std::string subject;    // the file or name concerned, may be empty
  std::string phase;      // the phase of the run in which it arose
  std::string place;      // where in the phase: "paper_table.cc:57"
};

enum class Recovery { kAbort, kIgnore };

// Decides how the run goes on after a runtime error. The console supplies
// the interactive handler; tests supply a scripted one.
class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  virtual Recovery OnError(const RuntimeError& error) = 0;
};

// Thrown by the runtime when the user chose Abort, or when the run stopped
// at a safe point after an interrupting signal (see base/interrupt.h);
// only main catches it. Either way the tables were closed first.
struct RunAborted {
  int signal = 0;     // the interrupting signal, 0 for Abort
  std::string phase;  // the phase that was running
};

}  // namespace platform
