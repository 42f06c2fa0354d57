#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/fixtures.h"
#include "tests/support/literal_steps.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using platform::FieldDef;
using platform::Value;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TableContents;
using testing_support::TempDir;

const std::vector<FieldDef> kCoreFields = {{"NR", 'C', 8, 0},
                                           {"J9", 'C', 3, 0},
                                           {"DT", 'C', 30, 0},
                                           {"PY", 'N', 4, 0},
                                           {"TC", 'N', 5, 0}};

const std::string kBlank9(9, ' ');

// A core table built set by set; paper i of set `name` has nr "name/i".
class CoreBuilder {
 public:
  void AddSet(const std::string& name, const std::string& j9,
              const std::string& dt, int py, const std::vector<int>& tcs) {
    for (std::size_t i = 0; i < tcs.size(); ++i) {
      rows_.push_back({{Value(name + "/" + std::to_string(i)), Value(j9),
                        Value(dt), Value(py), Value(tcs[i])}});
    }
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

std::vector<int> OneTo(int n) {
  std::vector<int> tcs;
  for (int i = 1; i <= n; ++i) tcs.push_back(i);
  return tcs;
}

std::vector<int> OneCitation(int n) {
  std::vector<int> tcs(n, 0);
  tcs[0] = 1;
  return tcs;
}

struct Expected {
  const char* nr;
  const char* field;
  std::string raw;
};

// Runs the paper table, percentile and I3 phases on `core` and returns
// i3core, with the record index of every nr.
class IndicatorRun {
 public:
  IndicatorRun(const std::vector<Row>& rows, int option) {
    testing_support::WriteTable(dir_.file("core.dbf"), kCoreFields, rows);
    platform::Runtime rt(&handler_, dir_.path().string());
    batch::PreparePaperTable(rt);
    batch::ComputePercentiles(rt, option);
    batch::ComputeI3Values(rt);
    EXPECT_TRUE(rt.Eof());
    rt.GoTop();
    while (!rt.Eof()) {
      ++visible_;
      rt.Skip();
    }
    rt.CloseAll();
    table_ = testing_support::ReadTable(dir_.file("i3core.dbf"));
    for (std::size_t r = 0; r < table_.records.size(); ++r) {
      std::string nr = table_.Raw(r, "NR");
      record_of_[nr.substr(0, nr.find(' '))] = r;
    }
  }

  void Check(const std::vector<Expected>& expected) const {
    for (const Expected& e : expected) {
      SCOPED_TRACE(std::string(e.nr) + " " + e.field);
      auto it = record_of_.find(e.nr);
      ASSERT_NE(it, record_of_.end());
      EXPECT_EQ(table_.Raw(it->second, e.field), e.raw);
    }
  }

  const TempDir& dir() const { return dir_; }
  const ScriptedHandler& handler() const { return handler_; }
  const TableContents& table() const { return table_; }
  int visible() const { return visible_; }

 private:
  TempDir dir_;
  ScriptedHandler handler_;
  TableContents table_;
  std::map<std::string, std::size_t> record_of_;
  int visible_ = 0;
};

TEST(IndicatorValues, NumericEdgesAndHiddenTypes) {
  CoreBuilder core;
  core.AddSet("a", "A", "Article", 2001, OneTo(2099));
  core.AddSet("b", "B", "Article", 2002, OneTo(320));
  const int sizes[] = {2, 4, 10, 20, 100, 99};
  for (int k = 0; k < 6; ++k) {
    core.AddSet("c" + std::to_string(sizes[k]), "C", "Article", 2003 + k,
                OneTo(sizes[k]));
  }
  core.AddSet("d", "D", "Article", 2010, OneCitation(1500));
  core.AddSet("e", "E", "Article", 2011, OneCitation(3000));
  core.AddSet("f1", "F", "Editorial; Letter", 2020, {5});
  core.AddSet("f2", "F", ";Article", 2020, {3});
  core.AddSet("f3", "F", "Review; Proceedings Paper", 2020, {2});
  core.AddSet("f4", "F", " Review; Letter", 2020, {1});
  const IndicatorRun run(core.rows(), 1);
  EXPECT_TRUE(run.handler().errors().empty());
  ASSERT_EQ(run.table().records.size(), core.rows().size());
  EXPECT_EQ(run.visible(), static_cast<int>(core.rows().size()) - 3);

  run.Check({
      // Lower count 2,078 of 2,099: 98.9995 stores as 99.000, class 5.
      {"a/2078", "JLOWER", "   2078.0"},
      {"a/2078", "COUNTF", "  2099"},
      {"a/2078", "PERCENTILE", "   99.000"},
      {"a/2078", "R6J", "     5"},
      {"a/2078", "R6F", "     5"},
      {"a/2078", "I3F", "   99.000"},
      {"a/2078", "I3J", "   99.000"},
      // 23 / 320 * 100 falls just below 7.1875; 2300 / 320 is 7.1875.
      {"b/23", "PERCENTILE", "    7.187"},
      {"b/23", "I3J", "    7.188"},
      {"b/23", "I3F", "    7.188"},
      // Boundaries are reached exactly and take the higher class.
      {"c2/1", "PERCENTILE", "   50.000"},
      {"c2/1", "R6J", "     2"},
      {"c2/0", "PERCENTILE", "    0.000"},
      {"c2/0", "R6J", "     1"},
      {"c4/3", "PERCENTILE", "   75.000"},
      {"c4/3", "R6F", "     3"},
      {"c10/9", "PERCENTILE", "   90.000"},
      {"c10/9", "R6F", "     4"},
      {"c20/19", "PERCENTILE", "   95.000"},
      {"c20/19", "R6J", "     5"},
      {"c100/99", "PERCENTILE", "   99.000"},
      {"c100/99", "R6F", "     6"},
      {"c99/98", "PERCENTILE", "   98.990"},
      {"c99/98", "R6J", "     5"},
      // One citation in 1,500: the mean stores as 0.001.
      {"d/0", "JCS", "    0.001"},
      {"d/0", "JNCS", " 1000.000"},
      {"d/0", "FNCS", " 1000.000"},
      {"d/1", "JNCS", "    0.000"},
      {"d/1", "I3F", "    0.000"},
      {"d/1", "I3J", "    0.000"},
      // One citation in 3,000: the mean stores as 0.000, no score.
      {"e/0", "FCS", "    0.000"},
      {"e/0", "FNCS", kBlank9},
      {"e/0", "JNCS", kBlank9},
      {"e/0", "I3F", "   99.967"},
      // Admitted for the whole type, hidden for the cut one: no I3 values.
      {"f1/0", "DT", "Editorial" + std::string(21, ' ')},
      {"f1/0", "JNCS", "    1.000"},
      {"f1/0", "COUNTF", "     1"},
      {"f1/0", "I3F", kBlank9},
      {"f1/0", "I3J", kBlank9},
      {"f2/0", "I3F", kBlank9},
      {"f4/0", "I3J", kBlank9},
      {"f3/0", "I3F", "    0.000"},
      {"f3/0", "I3J", "    0.000"},
  });

  const auto unique =
      testing_support::ReadFileBytes(run.dir().file("unique.idx"));
  const auto j9 = testing_support::ReadFileBytes(run.dir().file("j9.idx"));
  ASSERT_GT(unique.size(), 1u);
  ASSERT_GT(j9.size(), 1u);
  EXPECT_EQ(unique[1] & 0x01, 0x01);
  EXPECT_EQ(j9[1] & 0x01, 0x00);
}

TEST(IndicatorValues, OptionTwoCountsThePaperItself) {
  CoreBuilder core;
  core.AddSet("g", "G", "Article", 2001, {3, 5, 0});
  const IndicatorRun run(core.rows(), 2);
  run.Check({
      {"g/1", "PERCENTILE", "  100.000"},
      {"g/1", "R6J", "     6"},
      {"g/1", "I3F", "  100.000"},
      {"g/0", "PERCENTILE", "   66.667"},
      {"g/0", "R6F", "     2"},
      {"g/0", "I3J", "   66.667"},
      {"g/2", "FLOWER", "      0.0"},
      {"g/2", "I3F", "    0.000"},
      {"g/2", "JCS", "    2.667"},
  });
}

// `value` as an N field of `width` and `decimals` holds it: rounded half away
// from zero from the double's exact binary value, right-aligned; nullopt when
// it does not fit.
std::optional<std::string> StoredText(double value, int width, int decimals) {
  char buffer[512];
  // glibc prints every digit of the exact value.
  std::snprintf(buffer, sizeof buffer, "%.400f", std::fabs(value));
  std::string digits = buffer;
  const std::size_t point = digits.find('.');
  const bool up = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
  digits.resize(point + 1 + static_cast<std::size_t>(decimals));
  for (std::size_t i = digits.size(); up && i-- > 0;) {
    if (digits[i] == '.') continue;
    if (digits[i] == '9') {
      digits[i] = '0';
      if (i == 0) digits.insert(digits.begin(), '1');
    } else {
      ++digits[i];
      break;
    }
  }
  if (decimals == 0) digits.pop_back();
  if (value < 0 && digits.find_first_not_of("0.") != std::string::npos) {
    digits.insert(digits.begin(), '-');
  }
  if (digits.size() > static_cast<std::size_t>(width)) return std::nullopt;
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') +
         digits;
}

TEST(IndicatorValues, StoredTextRoundsHalfAwayFromZero) {
  struct Case {
    double value;
    int width, decimals;
    const char* text;  // nullptr: does not fit
  };
  const Case cases[] = {
      {0.0625, 9, 3, "    0.063"},  {-0.0625, 9, 3, "   -0.063"},
      {23.0 / 320 * 100, 9, 3, "    7.187"},
      {2300.0 / 320, 9, 3, "    7.188"},
      {99999.9994, 9, 3, "99999.999"}, {99999.9995, 9, 3, nullptr},
      {-0.0004, 9, 3, "    0.000"}, {2.5, 6, 0, "     3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<std::string> text =
        StoredText(c.value, c.width, c.decimals);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << *text;
    } else {
      EXPECT_EQ(text.value_or("(does not fit)"), c.text);
    }
  }
}

// A stored number as its text gives it; blank is 0.
double StoredNumber(const TableContents& t, std::size_t r, const char* field) {
  return std::strtod(t.Raw(r, field).c_str(), nullptr);
}

// Checks every paper's jncs, fncs, i3f and i3j in `after` against what
// follows from `before`, i3core as the percentile phase left it: scores and
// values computed from the stored (rounded) inputs, product first, then
// stored half away from zero; a score that does not fit stays blank and is
// one alert. Returns the number of values that do not fit.
std::size_t ExpectValuesFromStoredInputs(const TableContents& before,
                                         const TableContents& after) {
  struct Derived {
    const char* field;
    const char* numerator;
    double factor;
    const char* denominator;
    bool admitted_only;  // only papers whose cut type is admitted
  };
  const Derived derived[] = {
      {"JNCS", "TC", 1, "JCS", false},
      {"FNCS", "TC", 1, "FCS", false},
      {"I3F", "FLOWER", 100, "COUNTF", true},
      {"I3J", "JLOWER", 100, "COUNTJ", true},
  };
  std::size_t too_wide = 0;
  EXPECT_EQ(after.records.size(), before.records.size());
  for (std::size_t r = 0; r < before.records.size() && r < after.records.size();
       ++r) {
    SCOPED_TRACE(before.Raw(r, "NR"));
    for (const Derived& d : derived) {
      const double denominator = StoredNumber(before, r, d.denominator);
      std::optional<std::string> expected = before.Raw(r, d.field);
      const bool admitted = testing_support::AdmittedType(before.Raw(r, "DT"));
      if (d.admitted_only ? admitted : denominator > 0) {
        expected = StoredText(
            testing_support::Quotient(StoredNumber(before, r, d.numerator) * d.factor, denominator),
            9, 3);
        if (!expected) {
          ++too_wide;
          expected = before.Raw(r, d.field);
        }
      }
      EXPECT_EQ(after.Raw(r, d.field), *expected) << d.field;
    }
  }
  return too_wide;
}

// The phase gives every paper the values that follow from its stored inputs
// and leaves the files of its steps, change counters included, with a score
// too wide for its field and without.
TEST(IndicatorValues, LeavesTheFilesOfItsSteps) {
  for (bool too_wide : {false, true}) {
    SCOPED_TRACE(too_wide ? "a score too wide" : "all scores fit");
    CoreBuilder core;
    core.AddSet("a", "J1", "Article", 2010, {0, 3, 5, 5});
    core.AddSet("b", "J2", "Review", 2010, {0, 0});
    core.AddSet("c", "J1", "Editorial; Letter", 2010, {4});
    // A second journal in a's field set: journal and field values differ.
    core.AddSet("e", "J4", "Article", 2010, {1, 2, 9});
    // 23 of 320 lower: 2300 / 320 is 7.1875, 23 / 320 * 100 just below.
    core.AddSet("f", "J5", "Letter", 2012, OneTo(320));
    // 100,000 papers of one journal and one citation of 100: both means are
    // 0.001, and jncs and fncs of 100000.000 do not fit N 9.3.
    std::vector<int> big(too_wide ? 100000 : 10, 0);
    big[0] = 100;
    core.AddSet("d", "J3", "Letter", 2011, big);
    TempDir before_dir, fast_dir, literal_dir;
    ScriptedHandler before_handler, fast_handler, literal_handler;
    for (auto* run : {&before_dir, &fast_dir, &literal_dir}) {
      testing_support::WriteTable(run->file("core.dbf"), kCoreFields, core.rows());
    }
    {
      platform::Runtime rt(&before_handler, before_dir.path().string());
      batch::PreparePaperTable(rt);
      batch::ComputePercentiles(rt, 3);
      rt.CloseAll();
    }
    {
      platform::Runtime rt(&fast_handler, fast_dir.path().string());
      batch::PreparePaperTable(rt);
      batch::ComputePercentiles(rt, 3);
      batch::ComputeI3Values(rt);
      rt.CloseAll();
    }
    {
      platform::Runtime rt(&literal_handler, literal_dir.path().string());
      batch::PreparePaperTable(rt);
      batch::ComputePercentiles(rt, 3);
      testing_support::LiteralI3Values(rt);
      rt.CloseAll();
    }
    EXPECT_TRUE(before_handler.errors().empty());
    const std::size_t values_too_wide = ExpectValuesFromStoredInputs(
        testing_support::ReadTable(before_dir.file("i3core.dbf")),
        testing_support::ReadTable(fast_dir.file("i3core.dbf")));
    EXPECT_EQ(values_too_wide, too_wide ? 2u : 0u);  // jncs and fncs
    ASSERT_EQ(fast_handler.errors().size(), values_too_wide);
    for (const platform::RuntimeError& error : fast_handler.errors()) {
      EXPECT_EQ(error.code, platform::ErrorCode::kDataWidth);
    }
    ASSERT_EQ(fast_handler.errors().size(), literal_handler.errors().size());
    for (std::size_t e = 0; e < fast_handler.errors().size(); ++e) {
      EXPECT_EQ(fast_handler.errors()[e].message, literal_handler.errors()[e].message);
    }
    testing_support::ExpectSameFiles(fast_dir, literal_dir,
                                     {"i3core.dbf", "j9.idx", "unique.idx"});
  }
}

// i3core.dbf as the percentile phase leaves it, written into a folder.
using PaperTable = std::function<void(const TempDir&)>;

PaperTable FromCore(const std::vector<Row>& rows,
                    const std::vector<FieldDef>& fields) {
  return [rows, fields](const TempDir& dir) {
    testing_support::WriteTable(dir.file("core.dbf"), fields, rows);
    ScriptedHandler handler;
    platform::Runtime rt(&handler, dir.path().string());
    batch::PreparePaperTable(rt);
    batch::ComputePercentiles(rt, 1);
    rt.CloseAll();
  };
}

// Runs the I3 phase and its literal steps on the same i3core, ordered by
// j9, each aborted at alert `abort_at` (0: every alert ignored), and
// compares what they report and leave. Returns the alerts of the steps.
std::vector<platform::RuntimeError> ExpectSameAsLiteral(const PaperTable& papers,
                                                        int abort_at) {
  SCOPED_TRACE("abort at alert " + std::to_string(abort_at));
  TempDir dirs[2];
  ScriptedHandler handlers[2];
  for (int literal = 0; literal < 2; ++literal) {
    papers(dirs[literal]);
    testing_support::AbortAtAlert(handlers[literal], abort_at);
    platform::Runtime rt(&handlers[literal], dirs[literal].path().string());
    rt.Use("i3core");
    rt.IndexOn("j9", "j9");
    try {
      if (literal == 1) {
        testing_support::LiteralI3Values(rt);
      } else {
        batch::ComputeI3Values(rt);
      }
      rt.CloseAll();
    } catch (const platform::RunAborted&) {
    }
  }
  testing_support::ExpectSameAlerts(handlers[0], handlers[1]);
  testing_support::ExpectSameFolder(dirs[0], dirs[1]);
  return handlers[1].errors();
}

// Two tiny journal sets whose few citations nearly cancel out, so that
// their means are small and every normalised score is too wide for N 9.3.
// The set that comes first in the file comes last in j9 order: the alerts
// follow j9 order, jncs of all four papers before fncs, and an abort at any
// of them leaves the files of the steps.
TEST(IndicatorValues, ScoresTooWideComeInJournalOrder) {
  const std::vector<FieldDef> fields = {{"NR", 'C', 8, 0},
                                        {"J9", 'C', 3, 0},
                                        {"DT", 'C', 30, 0},
                                        {"PY", 'N', 4, 0},
                                        {"TC", 'N', 7, 0}};
  CoreBuilder core;
  core.AddSet("z", "ZZ", "Article", 2020, {100000, -99999});
  core.AddSet("m", "MM", "Review", 2020, {3, 5});
  core.AddSet("a", "AA", "Article", 2021, {100001, -99999});
  const PaperTable papers = FromCore(core.rows(), fields);
  const std::vector<platform::RuntimeError> alerts = ExpectSameAsLiteral(papers, 0);
  const char* const expected[] = {
      "100001.00000 = 100001.000",  "-99999.00000 = -99999.000",
      "200000.00000 = 200000.000",  "-199998.00000 = -199998.000",
      "100001.00000 = 100001.000",  "-99999.00000 = -99999.000",
      "200000.00000 = 200000.000",  "-199998.00000 = -199998.000"};
  ASSERT_EQ(alerts.size(), std::size(expected));
  for (std::size_t e = 0; e < alerts.size(); ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(alerts[e].code, platform::ErrorCode::kDataWidth);
    EXPECT_NE(alerts[e].message.find(expected[e]), std::string::npos)
        << alerts[e].message;
  }
  for (int abort_at = 1; abort_at <= static_cast<int>(alerts.size()); ++abort_at) {
    ExpectSameAsLiteral(papers, abort_at);
  }
}

// Lower counts far above their set sizes, as no run of the phases before
// writes them: the I3 values are too wide, and the two passes go in j9
// order one after the other.
TEST(IndicatorValues, I3ValuesTooWideComeInJournalOrder) {
  const PaperTable papers = [](const TempDir& dir) {
    auto paper = [](const char* nr, const char* j9, int flower, int jlower) {
      return Row{{nr, j9, "Article", 2020, 1, 0, "", "", jlower, flower, 1, 1,
                  "", "", 1, 1, 1, 1}};
    };
    testing_support::WriteTable(
        dir.file("i3core.dbf"), testing_support::PaperFields(),
        {paper("1", "ZZ", 3000, 1), paper("2", "MM", 1, 1),
         paper("3", "AA", 2000, 4000)});
  };
  const std::vector<platform::RuntimeError> alerts = ExpectSameAsLiteral(papers, 0);
  const char* const expected[] = {"200000.00000", "300000.00000", "400000.00000"};
  ASSERT_EQ(alerts.size(), std::size(expected));
  for (std::size_t e = 0; e < alerts.size(); ++e) {
    EXPECT_NE(alerts[e].message.find(expected[e]), std::string::npos)
        << alerts[e].message;
  }
  ExpectSameAsLiteral(papers, 2);
}

}  // namespace
