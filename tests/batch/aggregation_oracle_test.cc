// The aggregation phases against the literal scan: one pass over the source
// in the order of its index, positioning on the key group's record and
// storing every sum as it goes. Both must leave the same files.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/runtime/runtime.h"
#include "tests/support/aggregation_phases.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using platform::Runtime;
using platform::Value;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TempDir;

using Phase = testing_support::AggregationPhase;

void LiteralScan(Runtime& rt, std::string_view k, std::string_view f, int width) {
  while (!rt.Eof()) {
    std::string v = platform::Upper(rt.Text(k));
    int n = 1;
    rt.Select(2);
    rt.AppendBlank();
    rt.Replace(f, Value(v.substr(0, static_cast<std::size_t>(width))));
    const std::uint32_t group_record = rt.RecNo();
    rt.Select(1);
    while (platform::ExactEquals(platform::Upper(rt.Text(k)), v) && !rt.Eof()) {
      const double vi3f = rt.Number("i3f");
      const double vi3j = rt.Number("i3j");
      const double vr6f = rt.Number("r6f");
      const double vr6j = rt.Number("r6j");
      const double vtc = rt.Number("tc");
      rt.Select(2);
      rt.GoTo(group_record);
      rt.Replace("tc", Value(rt.Number("tc") + vtc));
      rt.Replace("i3f", Value(rt.Number("i3f") + vi3f));
      rt.Replace("i3j", Value(rt.Number("i3j") + vi3j));
      rt.Replace("r6f", Value(rt.Number("r6f") + vr6f));
      rt.Replace("r6j", Value(rt.Number("r6j") + vr6j));
      rt.Replace("NPub", Value(n));
      rt.Select(1);
      ++n;
      rt.Skip();
    }
  }
}

void LiteralPhase(Runtime& rt, const Phase& p) {
  rt.Select(1);
  rt.Use(p.source);
  if (p.source_index_first) rt.IndexOn(p.source_index_key, p.source_index);
  rt.Select(2);
  rt.CreateStructure("temp");
  struct Row {
    const char* name;
    const char* type;
    int length;
    int decimals;
  };
  const Row rows[] = {{p.output_key, "c", p.width, 0}, {"NPub", "n", 7, 0},
                      {"tc", "n", 8, 0},                 {"i3f", "n", 15, 3},
                      {"i3j", "n", 15, 3},               {"r6f", "n", 9, 0},
                      {"r6j", "n", 9, 0}};
  for (const Row& r : rows) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", Value(r.name));
    rt.Replace("FIELD_TYPE", Value(r.type));
    rt.Replace("FIELD_LEN", Value(r.length));
    if (r.decimals != 0) rt.Replace("FIELD_DEC", Value(r.decimals));
  }
  rt.CreateFrom(p.output);
  if (!p.source_index_first) {
    rt.Select(1);
    rt.IndexOn(p.source_index_key, p.source_index);
  }
  rt.Select(2);
  rt.IndexOn(p.output_index_key, p.output_index);
  rt.Select(1);
  rt.GoTop();
  LiteralScan(rt, p.source_key, p.output_key, p.width);
  rt.CloseAll();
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
      TempDir fast_dir, literal_dir;
      testing_support::WriteTable(fast_dir.file(phase.source_file()), fields, rows);
      testing_support::WriteTable(literal_dir.file(phase.source_file()), fields, rows);
      ScriptedHandler fast_handler, literal_handler;
      {
        Runtime rt(&fast_handler, fast_dir.path().string());
        phase.run(rt);
      }
      {
        Runtime rt(&literal_handler, literal_dir.path().string());
        LiteralPhase(rt, phase);
      }
      testing_support::ExpectSameFiles(
          fast_dir, literal_dir,
          {phase.output_file(), "temp.dbf", phase.output_index_file(),
           phase.source_index_file()});
      ASSERT_EQ(fast_handler.errors().size(), literal_handler.errors().size());
      overflows += literal_handler.errors().size();
      for (std::size_t e = 0; e < fast_handler.errors().size(); ++e) {
        EXPECT_EQ(fast_handler.errors()[e].message, literal_handler.errors()[e].message);
      }
    }
  }
  EXPECT_GT(overflows, 0u) << "no sum overflowed: the overflow path went untested";
}

}  // namespace
