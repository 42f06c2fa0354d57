// The program in a terminal on generated data whose values do not fit the
// run's fields: the alerts it shows are those of the literal steps, in their
// order, and the files it leaves, answered Ignore throughout or Abort at an
// alert of the phases that form groups or merge passes, are the files the
// literal steps leave.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/support/literal_steps.h"
#include "tests/support/run_binary.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScriptedHandler;
using testing_support::TempDir;
using testing_support::Terminal;

constexpr char kConfirm[] = "Ignore this error and go on with the next step?";

// The screen as one line, runs of blanks as one blank.
std::string Flat(const std::vector<std::string>& rows) {
  std::string flat;
  for (const std::string& row : rows) {
    for (char c : row + " ") {
      if (c != ' ' || (!flat.empty() && flat.back() != ' ')) flat += c;
    }
  }
  return flat;
}

bool Shows(const std::vector<std::string>& rows, const std::string& text) {
  return Flat(rows).find(text) != std::string::npos;
}

// The literal run on copies of `inputs` in `dir`, aborted at `abort_at`
// (0: every alert ignored). Returns its alerts.
std::vector<platform::RuntimeError> LiteralRun(const TempDir& inputs,
                                               const TempDir& dir,
                                               int abort_at) {
  fs::copy(inputs.path(), dir.path());
  ScriptedHandler handler;
  testing_support::AbortAtAlert(handler, abort_at);
  try {
    platform::Runtime rt(&handler, dir.path().string());
    testing_support::LiteralRun(rt, 3);
  } catch (const platform::RunAborted&) {
  }
  return handler.errors();
}

// Runs the program in a terminal on copies of `inputs` with option 3 and
// returns its exit code. With `abort_at` 0 it checks each alert against
// `expected` and answers Ignore; otherwise, once the first alert shows, it
// types Ignore (and its confirmation) for the alerts before `abort_at` and
// Abort for that one, all ahead.
int TerminalRun(const TempDir& inputs, const TempDir& dir,
                const std::vector<platform::RuntimeError>& expected,
                int abort_at) {
  fs::copy(inputs.path(), dir.path());
  // Wide enough that no line of an alert is wrapped.
  testing_support::ProgramTerminal program(200, 40, dir.path().string());
  Terminal& terminal = program.terminal();
  EXPECT_TRUE(testing_support::PassHelpScreen(terminal));
  terminal.SendKeys({"Enter"});
  for (std::size_t a = 0; a < expected.size(); ++a) {
    SCOPED_TRACE("alert " + std::to_string(a + 1));
    const platform::RuntimeError& error = expected[a];
    const std::string title =
        "Run-time error " + std::to_string(static_cast<int>(error.code));
    // The parts of the message, each standing in the alert once it is drawn.
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= error.message.size();) {
      std::size_t end = error.message.find(';', start);
      if (end == std::string::npos) end = error.message.size();
      parts.push_back(Flat({error.message.substr(start, end - start)}));
      start = end + 1;
    }
    // Once the confirmation of the last Ignore has gone, a title is the
    // next alert's; its lines may still be coming, so wait for them all.
    std::vector<std::string> screen;
    const bool titled = terminal.WaitFor([&](const std::vector<std::string>& rows) {
      screen = rows;
      if (!Shows(rows, title) || Shows(rows, kConfirm)) return false;
      if (abort_at > 0) return true;
      for (const std::string& part : parts) {
        if (!Shows(rows, part)) return false;
      }
      return true;
    });
    if (!titled) {
      for (const std::string& part : parts) {
        EXPECT_TRUE(Shows(screen, part)) << part << "\n" << Flat(screen);
      }
      ADD_FAILURE() << "no alert:\n" << Flat(screen);
      return -1;
    }
    if (abort_at > 0) {
      std::string answers;
      for (int i = 1; i < abort_at; ++i) answers += "ii";
      terminal.Type(answers + "a");
      break;
    }
    terminal.Type("i");
    EXPECT_TRUE(terminal.WaitFor(
        [](const std::vector<std::string>& rows) { return Shows(rows, kConfirm); }));
    terminal.Type("i");
  }
  const std::optional<int> status = program.ExitCode();
  if (!status) {
    ADD_FAILURE() << "the program did not end:\n" << Flat(terminal.Screen());
    return -1;
  }
  return *status;
}

// Generated inputs with values too wide for their fields, and the alerts
// of the literal run over them.
class OverflowAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::GenerateTables(
        inputs_.path().string(), "--papers 200 --seed 3 --profile edge --overflow"));
    alerts_ = LiteralRun(inputs_, reference_, 0);
    ASSERT_GT(alerts_.size(), 10u);
  }

  // The position (from 1) of the first or the last alert of `phase`.
  int AlertOf(const std::string& phase, bool last) const {
    int found = 0;
    for (std::size_t a = 0; a < alerts_.size(); ++a) {
      if (alerts_[a].phase != phase) continue;
      found = static_cast<int>(a) + 1;
      if (!last) break;
    }
    return found;
  }

  // Aborted at the first or last alert of `phase`: the files of the literal
  // steps aborted there.
  void ExpectAbortIn(const std::string& phase, bool last) {
    const int abort_at = AlertOf(phase, last);
    ASSERT_GT(abort_at, 0) << phase;
    TempDir expected, dir;
    LiteralRun(inputs_, expected, abort_at);
    EXPECT_EQ(TerminalRun(inputs_, dir, alerts_, abort_at), 2);
    testing_support::ExpectSameFolder(dir, expected);
  }

  TempDir inputs_;
  TempDir reference_;  // the literal run with every alert ignored
  std::vector<platform::RuntimeError> alerts_;
};

TEST_F(OverflowAlerts, EveryAlertIgnored) {
  TempDir dir;
  EXPECT_EQ(TerminalRun(inputs_, dir, alerts_, 0), 0);
  testing_support::ExpectSameFolder(dir, reference_);
}

TEST_F(OverflowAlerts, AbortAtTheLastScoreTooWide) {
  ExpectAbortIn("I3 values", true);
}

TEST_F(OverflowAlerts, AbortAtTheFirstCountTooWideForAnAddress) {
  ExpectAbortIn("address and author tables", false);
}

TEST_F(OverflowAlerts, AbortAtASumTooWide) {
  ExpectAbortIn("aggregation by author", false);
}

}  // namespace
