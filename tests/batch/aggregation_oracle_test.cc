// The aggregation phases against the literal scan: one pass over the source
// in the order of its index, positioning on the key group's record and
// storing every sum as it goes. Both must raise the same alerts in the same
// order and leave the same files, also when the run is aborted at an alert.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/base/text.h"
#include "platform/runtime/runtime.h"
#include "tests/support/aggregation_phases.h"
#include "tests/support/literal_steps.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using platform::Runtime;
using platform::Value;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TempDir;

using Phase = testing_support::AggregationPhase;

// Runs the phase and the literal steps on the same source, each aborted at
// alert `abort_at` (0: every alert ignored), and compares what they report
// and leave. Returns the number of alerts of the literal steps.
std::size_t ExpectSameAsLiteral(const Phase& phase,
                                const std::vector<platform::FieldDef>& fields,
                                const std::vector<Row>& rows, int abort_at) {
  SCOPED_TRACE("abort at alert " + std::to_string(abort_at));
  TempDir fast_dir, literal_dir;
  testing_support::WriteTable(fast_dir.file(phase.source_file()), fields, rows);
  testing_support::WriteTable(literal_dir.file(phase.source_file()), fields, rows);
  ScriptedHandler fast_handler, literal_handler;
  testing_support::AbortAtAlert(fast_handler, abort_at);
  testing_support::AbortAtAlert(literal_handler, abort_at);
  bool fast_aborted = false, literal_aborted = false;
  try {
    Runtime rt(&fast_handler, fast_dir.path().string());
    phase.run(rt);
  } catch (const platform::RunAborted&) {
    fast_aborted = true;
  }
  try {
    Runtime rt(&literal_handler, literal_dir.path().string());
    testing_support::LiteralAggregation(rt, phase);
  } catch (const platform::RunAborted&) {
    literal_aborted = true;
  }
  EXPECT_EQ(fast_aborted, literal_aborted);
  testing_support::ExpectSameAlerts(fast_handler, literal_handler);
  testing_support::ExpectSameFolder(fast_dir, literal_dir);
  return literal_handler.errors().size();
}

// A random source: keys from a small pool in mixed case, with blanks, long
// keys sharing their first W characters, deleted records, blank and large
// values (some sums overflow tc N 8).
std::vector<Row> RandomSource(std::mt19937& random, int width, std::size_t key_width) {
  const std::string long_prefix(static_cast<std::size_t>(width), 'L');
  const std::vector<std::string> pool = {"",       "nature", "Nature", " nature",
                                         "Cell",   "CELL",   "cell x", "\xe9t\xe9",
                                         long_prefix + "a", long_prefix + "B",
                                         long_prefix + "b"};
  std::uniform_int_distribution<int> count_of(0, 40);
  std::uniform_int_distribution<std::size_t> key_of(0, pool.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_real_distribution<double> i3(0, 100);
  std::vector<Row> rows;
  const int n = count_of(random);
  for (int i = 0; i < n; ++i) {
    auto maybe_blank = [&](Value v) { return percent(random) < 10 ? Value("") : v; };
    double tc = percent(random) < 5 ? 60000000.0 : static_cast<double>(percent(random));
    rows.push_back(Row{{Value("P"), Value(pool[key_of(random)].substr(0, key_width)), maybe_blank(tc),
                        maybe_blank(std::round(i3(random) * 1000) / 1000),
                        maybe_blank(std::round(i3(random) * 1000) / 1000),
                        maybe_blank(percent(random) % 6 + 1),
                        maybe_blank(percent(random) % 6 + 1)},
                       percent(random) < 10});
  }
  return rows;
}

TEST(AggregationOracle, MatchesTheLiteralScan) {
  std::mt19937 random(11);
  std::size_t overflows = 0;
  for (int round = 0; round < 60; ++round) {
    for (const Phase& phase : testing_support::kAggregationPhases) {
      SCOPED_TRACE(std::string(phase.name) + " round " + std::to_string(round));
      const std::uint32_t key_width =
          round % 2 == 0 ? 12u : static_cast<std::uint32_t>(phase.width + 4);
      std::vector<platform::FieldDef> fields = {
          {"NR", 'C', 6, 0},  {platform::Upper(phase.source_key), 'C', key_width, 0},
          {"TC", 'N', 9, 0},  {"I3F", 'N', 9, 3},
          {"I3J", 'N', 9, 3}, {"R6F", 'N', 5, 0},
          {"R6J", 'N', 5, 0}};
      std::vector<Row> rows = RandomSource(random, phase.width, key_width);
      const std::size_t alerts = ExpectSameAsLiteral(phase, fields, rows, 0);
      overflows += alerts;
      // Aborted at the first alert and at the last.
      if (alerts > 0) ExpectSameAsLiteral(phase, fields, rows, 1);
      if (alerts > 1) {
        ExpectSameAsLiteral(phase, fields, rows, static_cast<int>(alerts));
      }
    }
  }
  EXPECT_GT(overflows, 0u) << "no sum overflowed: the overflow path went untested";
}

// A key group whose tc sum leaves N 8 at its 101st record, between two
// groups that fit: under Ignore the one alert names the sum, and the sum
// starts again from the next record; aborted there, the group's record
// holds the sums of its first 100 records and the next group is not made.
TEST(AggregationOracle, SumTooWideAtTheHundredAndFirstRecord) {
  const std::vector<platform::FieldDef> fields = {
      {"NR", 'C', 6, 0},  {"CS", 'C', 12, 0}, {"TC", 'N', 6, 0},
      {"I3F", 'N', 9, 3}, {"I3J", 'N', 9, 3}, {"R6F", 'N', 5, 0},
      {"R6J", 'N', 5, 0}};
  std::vector<Row> rows;
  rows.push_back(Row{{"P0", "Univ Z", 5, 1.5, 2.5, 1, 2}});
  for (int i = 0; i < 102; ++i) {
    rows.push_back(Row{{"P1", i % 2 == 0 ? "Univ M" : "UNIV M", -99999,
                        0.125, 0, 1, 1}});
  }
  rows.push_back(Row{{"P2", "Univ A", 7, 3, 4, 2, 3}});
  const Phase& institutions = testing_support::kAggregationPhases[1];

  EXPECT_EQ(ExpectSameAsLiteral(institutions, fields, rows, 0), 1u);
  {
    TempDir dir;
    testing_support::WriteTable(dir.file("i3cs.dbf"), fields, rows);
    ScriptedHandler handler;
    Runtime rt(&handler, dir.path().string());
    batch::AggregateInstitutions(rt);
    ASSERT_EQ(handler.errors().size(), 1u);
    EXPECT_EQ(handler.errors()[0].code, platform::ErrorCode::kDataWidth);
    EXPECT_NE(handler.errors()[0].message.find("-10099899.00 = -10099899 > N8.0"),
              std::string::npos)
        << handler.errors()[0].message;
    const testing_support::TableContents out =
        testing_support::ReadTable(dir.file("i3inst.dbf"));
    ASSERT_EQ(out.record_count, 3u);
    EXPECT_EQ(out.Raw(1, "NPUB"), "    102");
    EXPECT_EQ(out.Raw(1, "TC"), "  -99999");  // the 102nd record alone
    EXPECT_EQ(out.Raw(1, "I3F"), "         12.750");
  }

  EXPECT_EQ(ExpectSameAsLiteral(institutions, fields, rows, 1), 1u);
  {
    TempDir dir;
    testing_support::WriteTable(dir.file("i3cs.dbf"), fields, rows);
    ScriptedHandler handler(platform::Recovery::kAbort);
    Runtime rt(&handler, dir.path().string());
    EXPECT_THROW(batch::AggregateInstitutions(rt), platform::RunAborted);
    const testing_support::TableContents out =
        testing_support::ReadTable(dir.file("i3inst.dbf"));
    ASSERT_EQ(out.record_count, 2u);  // Univ A's group, then Univ M's
    EXPECT_EQ(out.Raw(1, "INST"), "UNIV M" + std::string(74, ' '));
    EXPECT_EQ(out.Raw(1, "NPUB"), "    100");
    EXPECT_EQ(out.Raw(1, "TC"), "-9999900");
    EXPECT_EQ(out.Raw(1, "I3F"), "         12.500");
    EXPECT_EQ(out.Raw(1, "R6F"), "      100");
  }
}

}  // namespace
