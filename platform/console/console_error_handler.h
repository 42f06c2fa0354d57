#pragma once

#include <string>
#include <vector>

#include "platform/base/error_handler.h"

namespace platform {

class Console;

// The runtime's interactive error handler: shows each error in an alert on
// the console with the choices "Abort" and "Ignore"; Ignore holds only after
// the user confirms it in a second alert. The end of input at an alert
// chooses Abort. An error that arrives while kMaxActive errors are already
// being handled ends the process at once with the exit code its owner
// gives, tables left as they are.
class ConsoleErrorHandler : public ErrorHandler {
 public:
  static constexpr int kMaxActive = 5;

  // "*console" must remain live while this handler is in use.
  ConsoleErrorHandler(Console* console, int nested_errors_exit_code)
      : console_(console), nested_errors_exit_code_(nested_errors_exit_code) {}
  ConsoleErrorHandler(const ConsoleErrorHandler&) = delete;
  ConsoleErrorHandler& operator=(const ConsoleErrorHandler&) = delete;

  Recovery OnError(const RuntimeError& error) override;

 private:
  Recovery Ask(const RuntimeError& error);

  Console* console_;
  int nested_errors_exit_code_;
  int active_ = 0;
};

// The text of the error alert, one string per line: severity, number and
// description; phase and place; the operation with its message (";" in a
// message breaks the line); the subject when there is one.
std::vector<std::string> AlertLines(const RuntimeError& error);

inline constexpr char kAbortChoice[] = "Abort";
inline constexpr char kIgnoreChoice[] = "Ignore";

}  // namespace platform
