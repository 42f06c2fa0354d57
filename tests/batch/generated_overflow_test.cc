// Whole runs over generated data whose values do not fit the run's fields
// (tiny journal sets with enormous normalised scores, counts of many
// millions, sums over a hundred records of nearly a million each): the run
// raises the alerts of the literal steps in their order, and an abort at any
// of them leaves the files the literal steps leave.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/literal_steps.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ScriptedHandler;
using testing_support::TempDir;

// Runs the program's phases and the literal run on copies of the tables in
// `inputs`, both aborted at alert `abort_at` (0: every alert ignored), and
// compares the alerts and every file they leave. Returns the program's
// alerts.
std::vector<platform::RuntimeError> ExpectSameAsLiteral(const TempDir& inputs,
                                                        int option, int abort_at) {
  SCOPED_TRACE("abort at alert " + std::to_string(abort_at));
  TempDir dirs[2];
  ScriptedHandler handlers[2];
  for (int literal = 0; literal < 2; ++literal) {
    std::filesystem::copy(inputs.path(), dirs[literal].path());
    testing_support::AbortAtAlert(handlers[literal], abort_at);
    try {
      platform::Runtime rt(&handlers[literal], dirs[literal].path().string());
      if (literal == 1) {
        testing_support::LiteralRun(rt, option);
      } else {
        batch::RunPhases(rt, option);
      }
    } catch (const platform::RunAborted&) {
    }
  }
  testing_support::ExpectSameAlerts(handlers[0], handlers[1]);
  testing_support::ExpectSameFolder(dirs[0], dirs[1]);
  return handlers[0].errors();
}

TEST(GeneratedOverflow, AlertsAndAbortsFollowTheSteps) {
  struct Case {
    const char* generator_args;
    int option;
  };
  const Case cases[] = {
      {"--papers 200 --seed 3 --profile edge --overflow", 3},
      {"--papers 150 --seed 5 --profile edge --overflow --memo --char-py", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generator_args) + " option " +
                 std::to_string(c.option));
    TempDir inputs;
    ASSERT_TRUE(testing_support::GenerateTables(inputs.path().string(), c.generator_args));

    const std::vector<platform::RuntimeError> alerts =
        ExpectSameAsLiteral(inputs, c.option, 0);
    // The data reaches every phase whose stores the literal steps order.
    std::set<std::string> phases;
    for (const platform::RuntimeError& alert : alerts) {
      EXPECT_EQ(alert.code, platform::ErrorCode::kDataWidth) << alert.message;
      phases.insert(alert.phase);
    }
    for (const char* phase :
         {"I3 values", "address and author tables", "aggregation by source title",
          "aggregation by institution", "aggregation by country",
          "aggregation by author"}) {
      EXPECT_EQ(phases.count(phase), 1u) << phase;
    }
    if (HasFailure()) return;
    for (int abort_at = 1; abort_at <= static_cast<int>(alerts.size()); ++abort_at) {
      ExpectSameAsLiteral(inputs, c.option, abort_at);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
