/*
 * Builds alert lines from a RuntimeError and asks the user through the console whether to abort or
 * ignore. OnError counts the calls in progress in active_ through an ActiveCount, so an error
 * raised while kMaxActive others are being handled exits at once. Ask loops between the main alert
 * and the Ignore confirmation.
 */
#include "platform/console/console_error_handler.h"

#include <cstdlib>

#include "platform/console/console.h"
#include "platform/base/error.h"

namespace platform {

namespace {

constexpr char kSeverity[] = "Run-time";
constexpr char kConfirmIgnore[] =
    "Ignore this error and go on with the next step?";
constexpr char kBackChoice[] = "Back";

// Counts an error as being handled for as long as it lives.
class ActiveCount {
 public:
  explicit ActiveCount(int* count) : count_(count) { ++*count_; }
  ~ActiveCount() { --*count_; }
  ActiveCount(const ActiveCount&) = delete;
  ActiveCount& operator=(const ActiveCount&) = delete;

 private:
  int* count_;
};

}  // namespace

std::vector<std::string> AlertLines(const RuntimeError& error) {
  std::vector<std::string> lines;
  lines.push_back(
      Format("%s error %d: ", kSeverity, static_cast<int>(error.code)) +
      std::string(ErrorText(error.code)));
  // Phase "COPY" with place "a.cc:5" gives "In COPY (a.cc:5)"; a place alone gives "In a.cc:5".
  if (!error.phase.empty() || !error.place.empty()) {
    std::string where = "In " + error.phase;
    if (!error.place.empty()) {
      where += error.phase.empty() ? error.place : " (" + error.place + ")";
    }
    lines.push_back(where);
  }
  std::string first = error.operation;
  size_t start = 0;
  // Splits the message at each ';'. A trailing ';' yields an empty last part that is dropped. An
  // empty message yields one empty part, which becomes the operation name alone.
  do {
    size_t end = error.message.find(';', start);
    if (end == std::string::npos) end = error.message.size();
    std::string part = error.message.substr(start, end - start);
    // The message may already begin with the operation's name.
    if (start == 0 && !first.empty() && part.rfind(first, 0) != 0) {
      part = part.empty() ? first : first + ": " + part;
    }
    if (!part.empty()) lines.push_back(part);
    start = end + 1;
  } while (start <= error.message.size());
  if (!error.subject.empty()) lines.push_back("Subject: " + error.subject);
  return lines;
}

Recovery ConsoleErrorHandler::OnError(const RuntimeError& error) {
  if (active_ >= kMaxActive) {
    console_->Restore();
    // _Exit runs no destructors or atexit handlers, so the terminal is given back first.
    std::_Exit(nested_errors_exit_code_);
  }
  ActiveCount count(&active_);
  return Ask(error);
}

Recovery ConsoleErrorHandler::Ask(const RuntimeError& error) {
  const std::vector<std::string> lines = AlertLines(error);
  for (;;) {
    int choice = console_->Alert(lines, {kAbortChoice, kIgnoreChoice});
    // Abort, end of input (-1) and any other index all abort.
    if (choice != 1) return Recovery::kAbort;
    int confirm =
        console_->Alert({kConfirmIgnore}, {kIgnoreChoice, kBackChoice});
    if (confirm == 0) return Recovery::kIgnore;
    // Back (1) shows the original alert again.
    if (confirm < 0) return Recovery::kAbort;
  }
}

}  // namespace platform
