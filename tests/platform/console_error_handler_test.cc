/*
 * Tests the console error handler: the alert lines it builds from a RuntimeError, the Abort and
 * Ignore choices with the confirmation Ignore needs, and the limit on errors handled at once.
 * FakeConsole plays back queued answers, records each alert's lines and choices, and its on_alert
 * hook lets a test raise a further error while an alert is showing.
 */
#include "platform/console/console_error_handler.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "tests/support/fake_console.h"

namespace platform {
namespace {

using testing_support::FakeConsole;

// The exit code the handler's owner gives for too many nested errors.
constexpr int kNestedErrorsExit = 3;

// An error with every part set, so the alert shows the heading, the phase with its place, the
// message and the subject line.
RuntimeError MissingCore() {
  RuntimeError error;
  error.code = ErrorCode::kNoTable;
  error.operation = "COPY STRUCTURE";
  error.message = msg::kNoTableInUse;
  error.subject = "core";
  error.phase = "Paper table preparation";
  error.place = "paper_table.cc:12";
  return error;
}

TEST(ConsoleErrorHandler, AlertNamesErrorPlaceAndMessage) {
  FakeConsole console;
  // Answer 0 picks the first choice, Abort.
  console.PushAnswer(0);
  ConsoleErrorHandler handler(&console, kNestedErrorsExit);
  EXPECT_EQ(handler.OnError(MissingCore()), Recovery::kAbort);
  ASSERT_EQ(console.alerts().size(), 1u);
  EXPECT_EQ(console.alerts()[0],
            (std::vector<std::string>{
                "Run-time error 322: No database opened",
                "In Paper table preparation (paper_table.cc:12)",
                "COPY STRUCTURE: area has no database in use",
                "Subject: core",
            }));
  EXPECT_EQ(console.alert_choices()[0],
            (std::vector<std::string>{"Abort", "Ignore"}));
}

TEST(AlertLines, SemicolonBreaksTheMessage) {
  RuntimeError error;
  error.code = ErrorCode::kCreate;
  error.operation = "CREATE";
  // The ';' in the formatted message starts a new alert line, and a warning code gets "(warning)"
  // as its heading text.
  error.message = Format(msg::kAlreadyOpen, "i3core");
  EXPECT_EQ(AlertLines(error), (std::vector<std::string>{
                                   "Run-time error 901: (warning)",
                                   "CREATE: Database 'i3core.dbf' is already",
                                   "open in current application",
                               }));
}

// The message already begins with the operation, and the alert line does not repeat it.
TEST(AlertLines, OperationNamedOnce) {
  RuntimeError error;
  error.code = ErrorCode::kNoTable;
  error.operation = "COPY STRUCTURE";
  error.message = "COPY STRUCTURE: area has no database in use";
  EXPECT_EQ(AlertLines(error)[1],
            "COPY STRUCTURE: area has no database in use");
}

TEST(ConsoleErrorHandler, IgnoreHoldsOnlyWhenConfirmed) {
  struct Case {
    std::vector<int> answers;  // -1 is the end of input
    Recovery recovery;
    size_t alerts;
  };
  // A first answer of 1 (Ignore) brings a confirmation alert in which 0 confirms and 1 goes back
  // to the first alert; end of input counts as Abort at either alert.
  const Case cases[] = {
      {{0}, Recovery::kAbort, 1},           {{1, 0}, Recovery::kIgnore, 2},
      {{1, 1, 0}, Recovery::kAbort, 3},      // back, then Abort
      {{1, 1, 1, 0}, Recovery::kIgnore, 4},  // back, then Ignore confirmed
      {{-1}, Recovery::kAbort, 1},          {{1, -1}, Recovery::kAbort, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    FakeConsole console;
    for (int answer : c.answers) console.PushAnswer(answer);
    ConsoleErrorHandler handler(&console, kNestedErrorsExit);
    EXPECT_EQ(handler.OnError(MissingCore()), c.recovery);
    EXPECT_EQ(console.alerts().size(), c.alerts);
  }
}

// Raises a new error from inside each alert until `depth` errors are being
// handled at once.
Recovery HandleNested(int depth) {
  FakeConsole console;
  ConsoleErrorHandler handler(&console, kNestedErrorsExit);
  // Counts the errors being handled, starting with the outer one.
  int active = 1;
  // Each alert raises one more error until `depth` are active; the inner results are discarded, so
  // only the outer recovery is returned.
  console.set_on_alert([&] {
    if (active < depth) {
      ++active;
      handler.OnError(MissingCore());
    }
  });
  return handler.OnError(MissingCore());
}

TEST(ConsoleErrorHandler, FiveNestedErrorsAreHandled) {
  EXPECT_EQ(HandleNested(ConsoleErrorHandler::kMaxActive), Recovery::kAbort);
}

// One error past kMaxActive makes the handler end the process with the exit code it was given at
// construction.
TEST(ConsoleErrorHandlerDeathTest, SixthNestedErrorEndsTheProcess) {
  EXPECT_EXIT(HandleNested(ConsoleErrorHandler::kMaxActive + 1),
              testing::ExitedWithCode(kNestedErrorsExit), "");
}

}  // namespace
}  // namespace platform
