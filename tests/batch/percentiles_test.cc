/*
 * Checks batch::ComputePercentiles against LiteralPercentiles, a step-by-step transcription of the
 * per-paper loop. Both run after PreparePaperTable on the same core table, and the test compares
 * i3core.dbf bytes (dates zeroed), j9.idx bytes and the error lists. Seeded random tables cover
 * ties, blank, zero, negative and decimal citations and unusual journal names under all three
 * options. Two fixed tables pin down summation order and the errors from overflowing stores.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "platform/base/text.h"
#include "tests/support/fixtures.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using platform::FieldDef;
using platform::Runtime;
using platform::Value;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TempDir;

// The per-paper loop, step by step: for each paper in j9 order, a pass over
// its journal abbreviation after a seek, a pass over the whole table, back to
// the paper, nine stores.
void LiteralPercentiles(Runtime& rt, int vqueni) {
  using platform::PlainEquals;
  // The loop starts where PreparePaperTable leaves the pointer. Each pass ends with a Skip from
  // the paper just written, so papers are visited in j9 order.
  while (!rt.Eof()) {
    const Value vj9 = rt.Get("j9");
    const Value vdt = rt.Get("dt");
    const Value vpy = rt.Get("py");
    // The record number is saved so the pointer can return to this paper after both passes move
    // it.
    const std::uint32_t vrecno = rt.RecNo();
    const double vtc = rt.Number("tc");
    double vcountj = 0, vcountf = 0, vjcs = 0, vfcs = 0, vjlower = 0,
           vflower = 0;
    // Peers share the paper's dt and py under PlainEquals; journal peers must also share j9.
    auto member = [&] {
      return PlainEquals(rt.Get("dt"), vdt) && PlainEquals(rt.Get("py"), vpy);
    };
    auto lower = [&] {
      // Option 2 counts ties as lower (<=); options 1 and 3 count only strictly smaller tc.
      return vqueni == 2 ? rt.Number("tc") <= vtc : rt.Number("tc") < vtc;
    };
    // Seek lands on the journal's first record in index order, so the following loop covers only
    // this journal.
    rt.Seek(vj9);
    while (PlainEquals(rt.Get("j9"), vj9) && !rt.Eof()) {
      if (member()) {
        vcountj = vcountj + 1;
        vjcs = vjcs + rt.Number("tc");
        if (lower()) vjlower = vjlower + 1;
      }
      rt.Skip();
    }
    rt.GoTop();
    while (!rt.Eof()) {
      if (member()) {
        vcountf = vcountf + 1;
        vfcs = vfcs + rt.Number("tc");
        if (lower()) vflower = vflower + 1;
      }
      rt.Skip();
    }
    rt.GoTo(vrecno);
    double vjlower2 = 0, vflower2 = 0;
    // A paper with tc of 0 or less keeps zero lower counts, so its percentile and both classes
    // come from 0.
    if (rt.Number("tc") > 0) {
      vjlower2 = vjlower;
      vflower2 = vflower;
    }
    double vpercj = vjlower2 / vcountj;
    vpercj = vpercj * 100;
    rt.Replace("percentile", vpercj);
    rt.Replace("jcs", vjcs / vcountj);
    rt.Replace("jlower", vjlower2);
    rt.Replace("countj", vcountj);
    rt.Replace("fcs", vfcs / vcountf);
    rt.Replace("flower", vflower2);
    rt.Replace("countf", vcountf);
    rt.Replace("r6j", testing_support::PercentileClass(vpercj));
    // The field percentile multiplies before dividing, while the journal percentile divides first.
    // The two orders can round a double differently, so each is kept as the loop writes it.
    const double vpercf = vflower2 * 100 / vcountf;
    rt.Replace("r6f", testing_support::PercentileClass(vpercf));
    rt.Skip();
  }
}

struct Outcome {
  std::vector<std::uint8_t> i3core;  // date bytes zeroed
  std::vector<std::uint8_t> j9_idx;
  std::vector<std::string> errors;
};

// Prepares the paper table from `core` in a fresh directory and runs either
// the phase or the literal loop on it.
Outcome RunPhase(const std::vector<FieldDef>& fields,
                 const std::vector<Row>& rows, int option, bool literal) {
  TempDir dir;
  testing_support::WriteTable(dir.file("core.dbf"), fields, rows);
  ScriptedHandler handler;
  {
    Runtime rt(&handler, dir.path().string());
    batch::PreparePaperTable(rt);
    if (literal) {
      LiteralPercentiles(rt, option);
    } else {
      batch::ComputePercentiles(rt, option);
    }
    // Both paths must end with the pointer at Eof.
    EXPECT_TRUE(rt.Eof());
    rt.CloseAll();
  }
  Outcome outcome;
  outcome.i3core = testing_support::ReadUndatedBytes(dir.file("i3core.dbf"));
  outcome.j9_idx = testing_support::ReadFileBytes(dir.file("j9.idx"));
  for (const platform::RuntimeError& e : handler.errors()) {
    // Errors are flattened to "code message" strings so that the two runs' lists compare with one
    // EXPECT_EQ.
    outcome.errors.push_back(std::to_string(static_cast<int>(e.code)) + " " +
                             e.message);
  }
  return outcome;
}

void ExpectSameAsLiteral(const std::vector<FieldDef>& fields,
                         const std::vector<Row>& rows, int option) {
  SCOPED_TRACE("option " + std::to_string(option));
  const Outcome literal = RunPhase(fields, rows, option, true);
  const Outcome fast = RunPhase(fields, rows, option, false);
  testing_support::ExpectSameBytes(fast.i3core, literal.i3core, "i3core.dbf");
  testing_support::ExpectSameBytes(fast.j9_idx, literal.j9_idx, "j9.idx");
  EXPECT_EQ(fast.errors, literal.errors);
}

// A small random core table: few journals (a blank one and one above 0x7f
// among them), few types and years, many ties, tc blank, 0, negative or
// with decimals.
struct Generated {
  std::vector<FieldDef> fields;
  std::vector<Row> rows;
};

// Within one build the same seed yields the same table, so a failing seed can be rerun. Per table
// it chooses whether PY is numeric or character and whether TC carries two decimals.
Generated Generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(
        0, std::size(list) - 1)(rng)];
  };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  const bool numeric_py = chance(0.5);
  const bool decimal_tc = chance(0.5);
  Generated g;
  g.fields = {
      {"NR", 'C', 4, 0},
      {"J9", 'C', 3, 0},
      {"DT", 'C', 20, 0},
      numeric_py ? FieldDef{"PY", 'N', 4, 0} : FieldDef{"PY", 'C', 4, 0},
      decimal_tc ? FieldDef{"TC", 'N', 7, 2} : FieldDef{"TC", 'N', 4, 0}};
  const char* const j9s[] = {"", "A", "AB", "B", "b", "\xc4Z", "Z"};
  const char* const dts[] = {
      "Article",           "Review",           "Letter", "Article; Note",
      "Editorial; Letter", "Proceedings Paper"};
  const int years[] = {2010, 2011, 2012};
  // Character years include " 201" and blank, values that match no numeric year.
  const char* const year_texts[] = {"2010", "2011", " 201", ""};
  // Repeated entries such as 0, 3 and 2.25 raise the chance of ties.
  const double whole_tcs[] = {-2, 0, 0, 1, 2, 3, 3, 5, 8, 13};
  const double decimal_tcs[] = {-0.5, 0,   0.1,  0.2,  0.3,
                                0.7,  1.1, 2.25, 2.25, 3.33};
  // Mostly small tables, some larger ones for bigger tie groups.
  const int n = chance(0.1) ? std::uniform_int_distribution<int>(60, 150)(rng)
                            : std::uniform_int_distribution<int>(0, 25)(rng);
  for (int i = 0; i < n; ++i) {
    Row row;
    Value py = numeric_py ? (chance(0.05) ? Value("") : Value(pick(years)))
                          : Value(pick(year_texts));
    Value tc = chance(0.05)
                   ? Value("")
                   : Value(decimal_tc ? pick(decimal_tcs) : pick(whole_tcs));
    row.values = {Value(std::to_string(i)), Value(pick(j9s)), Value(pick(dts)),
                  py, tc};
    // Deleted rows, about 3%, are dropped by PreparePaperTable, so the remaining record numbers
    // shift.
    row.deleted = chance(0.03);
    g.rows.push_back(row);
  }
  return g;
}

// Seeds 1 to 250 in shards of 25, so that a parallel test run spreads them.
constexpr std::uint32_t kSeedsPerShard = 25;
class PercentilesOnRandomTables : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PercentilesOnRandomTables, MatchTheLiteralLoop) {
  // Parameter p covers seeds 1+25p to 25+25p; for example, parameter 2 runs seeds 51 to 75.
  const std::uint32_t first = 1 + GetParam() * kSeedsPerShard;
  for (std::uint32_t seed = first; seed < first + kSeedsPerShard; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Generated g = Generate(seed);
    for (int option = 1; option <= 3; ++option) {
      ExpectSameAsLiteral(g.fields, g.rows, option);
    }
    // The loop stops at the first failing seed so the trace names that seed alone.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PercentilesOnRandomTables, ::testing::Range(0u, 10u));

TEST(Percentiles, SumsCitationsInJ9Order) {
  // Summed in record order these four give 11.209999999999999, whose mean
  // rounds to 2.802; in j9 order 11.21 and 2.803.
  const std::vector<FieldDef> fields = {{"J9", 'C', 1, 0},
                                        {"DT", 'C', 7, 0},
                                        {"PY", 'N', 4, 0},
                                        {"TC", 'N', 5, 2}};
  // In j9 order the tc values are 1.99, 2.21, 3.11 and 3.9. All share dt and py, so they form one
  // field group of four.
  const std::vector<Row> rows = {
      {{Value("B"), Value("Article"), Value(2010), Value(2.21)}},
      {{Value("D"), Value("Article"), Value(2010), Value(3.9)}},
      {{Value("A"), Value("Article"), Value(2010), Value(1.99)}},
      {{Value("C"), Value("Article"), Value(2010), Value(3.11)}},
  };
  // Agreement with the literal loop is checked first; then the fast result is checked against the
  // rounded mean directly.
  ExpectSameAsLiteral(fields, rows, 1);
  TempDir dir;
  testing_support::WriteTable(dir.file("core.dbf"), fields, rows);
  ScriptedHandler handler;
  {
    Runtime rt(&handler, dir.path().string());
    batch::PreparePaperTable(rt);
    batch::ComputePercentiles(rt, 1);
  }
  const testing_support::TableContents i3core =
      testing_support::ReadTable(dir.file("i3core.dbf"));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(i3core.Raw(r, "FCS"), "    2.803");
  }
}

TEST(Percentiles, OverflowingStoresFailAsInTheLiteralLoop) {
  // A mean of 100,000 or more does not fit jcs and fcs.
  const std::vector<FieldDef> fields = {{"J9", 'C', 3, 0},
                                        {"DT", 'C', 10, 0},
                                        {"PY", 'N', 4, 0},
                                        {"TC", 'N', 7, 0}};
  // B-2010 has jcs 150000 and fcs (150000+120000)/2 = 135000. A-2010 has jcs 120000 and the same
  // fcs. A-2011 gets 5 for both.
  const std::vector<Row> rows = {
      {{Value("B"), Value("Article"), Value(2010), Value(150000)}},
      {{Value("A"), Value("Article"), Value(2010), Value(120000)}},
      {{Value("A"), Value("Article"), Value(2011), Value(5)}},
  };
  for (int option = 1; option <= 3; ++option) {
    ExpectSameAsLiteral(fields, rows, option);
  }
  const Outcome fast = RunPhase(fields, rows, 1, false);
  // Journal B and A-2010 overflow both means; A-2011 fits.
  ASSERT_EQ(fast.errors.size(), 4u);
  for (const std::string& error : fast.errors) {
    // Every error carries the same leading code.
    EXPECT_EQ(error.substr(0, 4), "205 ") << error;
  }
}

}  // namespace
