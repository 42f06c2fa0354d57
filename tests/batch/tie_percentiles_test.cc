/*
 * Checks the tie-percentile phase against worked examples and against LiteralTiePercentiles, a
 * group-by-group oracle. RunPhase opens i3core in area 1 under the admission filter, as the run
 * does. It then calls a phase and checks that area 1 is still selected and deleted records are
 * visible. Under option 3 each paper gets the mean percentile of its tc ties within the same py
 * and dt, a class in r6f, and i3f and r6f carried back to i3core through nr. Other options leave
 * no files. The random test compares both phases byte for byte on 300 generated tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "platform/base/text.h"
#include "tests/support/fixtures.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace batch {
namespace {

using testing_support::Paper;
using platform::Runtime;
using platform::Value;
using testing_support::ReadTable;
using testing_support::ScriptedHandler;
using testing_support::TableContents;
using testing_support::TempDir;

// The tie phase as a group loop: one tie group at a time is counted, ranked,
// averaged and deleted, with deleted records hidden only while the next
// group is looked for. Quadratic; the oracle for the phase.
void LiteralTiePercentiles(Runtime& rt, int option) {
  rt.Select(1);
  rt.Use("i3core");
  // Any option but 3 only reopens i3core.
  if (!platform::PlainEquals(Value(option), Value(3))) return;
  rt.GoTop();
  // Descending tc. CopyTo writes maltrov in that order, with equal tc keeping i3core order.
  rt.IndexOn(" -tc", "tc1");
  rt.Erase("maltrov.dbf");
  rt.CopyTo("maltrov");
  rt.Select(2);
  rt.Use("maltrov");
  // Each handled group gets deleted. While deletions are hidden, the top record is therefore the
  // seed of an unhandled group, and Eof means all groups are done.
  rt.set_deleted_hidden(true);
  while (!rt.Eof()) {
    const Value vdt = rt.Get("dt");
    const Value vpy = rt.Get("py");
    const double vtc = rt.Number("tc");
    // The field set is one py and dt; a tie group is the papers in it that share the seed's tc.
    rt.SetFilter([&] {
      return platform::PlainEquals(rt.Get("py"), vpy) &&
             platform::PlainEquals(rt.Get("dt"), vdt);
    });
    rt.GoTop();
    // Deleted records count again here. So vtotal is the whole field set, and vlower is every
    // paper in it with a lower tc, handled or not.
    rt.set_deleted_hidden(false);
    auto tied = [&] { return rt.Number("tc") == vtc; };
    double vtotal = 0;
    rt.Eval(nullptr, [&] { vtotal = vtotal + 1; });
    double vequal = 0;
    rt.Eval(tied, [&] { vequal = vequal + 1; });
    double vlower = 0;
    rt.Eval([&] { return rt.Number("tc") < vtc; },
            [&] { vlower = vlower + 1; });
    rt.GoTop();
    double vequal2 = vequal;
    // Walking descending tc, the first tied record gets rank vequal + vlower, and each later one
    // gets one less. With tc 10, 5, 5, 0, A and C have vequal 2 and vlower 1, so ranks 3 and 2
    // give 100*((3-1)/4 + 1/8) = 62.5 and 37.5.
    while (!rt.Eof()) {
      if (rt.Number("tc") == vtc) {
        // The rank: the tied records from this one on, and the lower ones.
        const double rank = vequal2 + vlower;
        rt.Replace("percentile", 100 * ((rank - 1) / vtotal + 1 / (2 * vtotal)));
        vequal2 = vequal2 - 1;
      }
      rt.Skip();
    }
    double vperc = 0;
    // The mean of the group's own percentiles, 50 for A and C, goes to i3f of every tied record;
    // percentile keeps each record's value.
    rt.Eval(tied, [&] { vperc = vperc + rt.Number("percentile"); });
    rt.Eval(tied, [&] { rt.Replace("i3f", vperc / vequal); });
    rt.Eval(tied, [&] { rt.Delete(); });
    rt.set_deleted_hidden(true);
    // The filter is cleared so the next seed may come from any field set.
    rt.ClearFilter();
    rt.GoTop();
  }
  rt.set_deleted_hidden(false);
  // Deletion served only as a visited mark, so every record is recalled.
  rt.Eval(nullptr, [&] { rt.Recall(); });
  rt.GoTop();
  rt.Eval(nullptr, [&] { rt.Replace("r6f", testing_support::PercentileClass(rt.Number("i3f"))); });
  rt.IndexOn("nr", "nr");
  rt.Select(1);
  rt.Use("i3core");
  // Each i3core record takes the values of the first maltrov record of its nr in the nr index.
  // With duplicate nr, all of them get the same values, as D takes those of J5's nr 4 in the
  // example.
  rt.SetRelation(2, "nr");
  rt.GoTop();
  rt.Eval(nullptr, [&] { rt.Replace("r6f", rt.GetIn(2, "r6f")); });
  rt.Eval(nullptr, [&] { rt.Replace("i3f", rt.GetIn(2, "i3f")); });
}

// Runs the phase on i3core.dbf in `dir`, starting as the run does: i3core
// open in area 1 under the admission filter.
void RunPhase(const TempDir& dir, int option, ScriptedHandler* handler,
              void (*phase)(Runtime&, int) = &ComputeTiePercentiles) {
  Runtime rt(handler, dir.path().string());
  rt.Select(1);
  rt.Use("i3core");
  rt.SetFilter([&rt] { return testing_support::AdmittedType(rt.Text("dt")); });
  rt.GoTop();
  phase(rt, option);
  // Both phases must hand back area 1 with deleted records visible.
  EXPECT_FALSE(rt.deleted_hidden());
  EXPECT_EQ(rt.selected(), 1);
  rt.CloseAll();
}

TEST(TiePercentiles, ComputesTheTieAveragedValuesOfTheExamples) {
  TempDir dir;
  const std::vector<Paper> papers = {
      // One field set: A, B, C, D.
      {1, "J1", "Article", 2010, 5, 11.111},
      {2, "J1", "Article", 2010, 10, 22.222},
      {3, "J1", "Article", 2010, 5, 33.333},
      {4, "J1", "Article", 2010, 0, 44.444},
      // Alone in its field set, and hidden by the admission filter.
      {5, "J2", "Editorial Material", 2010, 3},
      // Three equal tc.
      {6, "J3", "Review", 2011, 7},
      {7, "J3", "Review", 2011, 7},
      {8, "J3", "Review", 2011, 7},
      // Two uncited papers of ten.
      {9, "J4", "Letter", 2012, 0},
      {10, "J4", "Letter", 2012, 0},
      {11, "J4", "Letter", 2012, 1},
      {12, "J4", "Letter", 2012, 2},
      {13, "J4", "Letter", 2012, 3},
      {14, "J4", "Letter", 2012, 4},
      {15, "J4", "Letter", 2012, 5},
      {16, "J4", "Letter", 2012, 6},
      {17, "J4", "Letter", 2012, 8},
      {18, "J4", "Letter", 2012, 9},
      // Same nr as D, alone in its field set, ahead of D in the work table.
      {4, "J5", "Article", 2013, 2},
  };
  testing_support::WritePapers(dir.file("i3core.dbf"), papers);
  ScriptedHandler handler;
  RunPhase(dir, 3, &handler);
  EXPECT_TRUE(handler.errors().empty());

  TableContents maltrov = ReadTable(dir.file("maltrov.dbf"));
  // maltrov holds every paper, including those the admission filter hides, and after the recall
  // none is deleted.
  ASSERT_EQ(maltrov.records.size(), papers.size());
  // Descending tc, equal tc in i3core order: B before A before C.
  std::vector<double> order;
  for (std::size_t r = 0; r < maltrov.records.size(); ++r) {
    EXPECT_FALSE(maltrov.records[r].deleted);
    order.push_back(maltrov.Number(r, "NR"));
  }
  EXPECT_EQ(order, (std::vector<double>{2, 18, 17, 6, 7, 8, 16, 1, 3, 15, 14, 5,
                                        13, 12, 4, 11, 4, 9, 10}));

  struct Expected {
    std::size_t maltrov_record;  // 0-based
    const char* percentile;
    const char* i3f;
    const char* r6f;
  };
  // Three tc 7 in a set of three have ranks 3, 2, 1, giving 83.333, 50, 16.667 and mean 50. Two tc
  // 0 among ten Letters have ranks 2 and 1, giving 15 and 5 and mean 10.
  const Expected expected[] = {
      {0, "   87.500", "   87.500", "     3"},   // B
      {7, "   62.500", "   50.000", "     2"},   // A
      {8, "   37.500", "   50.000", "     2"},   // C
      {16, "   12.500", "   12.500", "     1"},  // D
      {11, "   50.000", "   50.000", "     2"},  // alone, hidden
      {3, "   83.333", "   50.000", "     2"},
      {4, "   50.000", "   50.000", "     2"},
      {5, "   16.667", "   50.000", "     2"},
      {17, "   15.000", "   10.000", "     1"},  // uncited
      {18, "    5.000", "   10.000", "     1"},
      {14, "   50.000", "   50.000", "     2"},  // the second nr 4
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.maltrov_record);
    EXPECT_EQ(maltrov.Raw(e.maltrov_record, "PERCENTILE"), e.percentile);
    EXPECT_EQ(maltrov.Raw(e.maltrov_record, "I3F"), e.i3f);
    EXPECT_EQ(maltrov.Raw(e.maltrov_record, "R6F"), e.r6f);
  }

  TableContents i3core = ReadTable(dir.file("i3core.dbf"));
  ASSERT_EQ(i3core.records.size(), papers.size());
  struct Carried {
    std::size_t record;  // 0-based
    const char* percentile;
    const char* i3f;
    const char* r6f;
  };
  // i3core keeps its own percentile and I3J; only I3F and R6F come from maltrov. The hidden
  // Editorial (record 4) still gets 50.
  const Carried carried[] = {
      {0, "   11.111", "   50.000", "     2"},  // A keeps its percentile
      {1, "   22.222", "   87.500", "     3"},
      {2, "   33.333", "   50.000", "     2"},
      // D takes the values of the other nr 4, which comes first in nr.
      {3, "   44.444", "   50.000", "     2"},
      {4, "         ", "   50.000", "     2"},
      {8, "         ", "   10.000", "     1"},
      {18, "         ", "   50.000", "     2"},
  };
  for (const Carried& c : carried) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(i3core.Raw(c.record, "PERCENTILE"), c.percentile);
    EXPECT_EQ(i3core.Raw(c.record, "I3F"), c.i3f);
    EXPECT_EQ(i3core.Raw(c.record, "R6F"), c.r6f);
    EXPECT_EQ(i3core.Raw(c.record, "I3J"), "         ");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("tc1.idx")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("nr.idx")));
}

TEST(TiePercentiles, OnlyReopensUnderOtherOptions) {
  for (int option : {1, 2}) {
    SCOPED_TRACE(option);
    TempDir dir;
    testing_support::WritePapers(
        dir.file("i3core.dbf"),
        {{1, "J1", "Article", 2010, 5, 40.0, 40.0, 40.0, 1, 1},
         {2, "J1", "Article", 2010, 3, 10.0, 10.0, 10.0, 1, 1}});
    // Under options 1 and 2, i3core must stay byte-identical and no maltrov or index may appear.
    const auto before = testing_support::ReadFileBytes(dir.file("i3core.dbf"));
    ScriptedHandler handler;
    RunPhase(dir, option, &handler);
    EXPECT_TRUE(handler.errors().empty());
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file("i3core.dbf")), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("maltrov.dbf")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("tc1.idx")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nr.idx")));
  }
}

TEST(TiePercentiles, EmptyPaperTableGivesEmptyFiles) {
  TempDir fast;
  TempDir literal;
  for (const TempDir* dir : {&fast, &literal}) {
    testing_support::WritePapers(dir->file("i3core.dbf"), {});
  }
  const auto before = testing_support::ReadFileBytes(fast.file("i3core.dbf"));
  ScriptedHandler handler;
  RunPhase(fast, 3, &handler);
  RunPhase(literal, 3, &handler, &LiteralTiePercentiles);
  EXPECT_TRUE(handler.errors().empty());
  EXPECT_EQ(testing_support::ReadFileBytes(fast.file("i3core.dbf")), before);
  EXPECT_EQ(ReadTable(fast.file("maltrov.dbf")).records.size(), 0u);
  // On an empty table both phases must leave the same empty maltrov and the same indexes.
  testing_support::ExpectSameFiles(fast, literal,
                                   {"maltrov.dbf", "tc1.idx", "nr.idx"});
}

// Small tables with many ties, shared field sets, duplicate nr values, a
// text or numeric py, and papers the admission filter hides.
std::vector<Paper> RandomPapers(std::mt19937& rng) {
  const char* const kTypes[] = {"Article",           "Review", "Letter", "Note",
                                "Proceedings Paper", ""};
  std::uniform_int_distribution<int> size(0, 40);
  std::uniform_int_distribution<int> type(0, 5);
  std::uniform_int_distribution<int> year(2010, 2012);
  std::uniform_int_distribution<int> cited(0, 6);
  std::uniform_int_distribution<int> coin(0, 9);
  const int n = size(rng);
  std::vector<Paper> papers;
  for (int i = 0; i < n; ++i) {
    Paper p;
    // One paper in ten draws an nr from 1 to 10, so duplicate nr values occur.
    p.nr = coin(rng) == 0 ? Value(1 + coin(rng)) : Value(i + 1);
    p.j9 = "J" + std::to_string(coin(rng));
    p.dt = kTypes[type(rng)];
    p.py = year(rng);
    // Two draws in ten give a multiple of 100, so ties also form at widely spaced tc values.
    p.tc = coin(rng) < 8 ? cited(rng) : 100 * cited(rng);
    // Half the papers start with a percentile of 12.5 times 0..9, the rest blank; i3j and i3f copy
    // it.
    p.percentile = coin(rng) < 5 ? Value(12.5 * coin(rng)) : Value("");
    p.i3j = p.percentile;
    p.i3f = p.percentile;
    p.r6f = coin(rng) < 5 ? Value(coin(rng)) : Value("");
    papers.push_back(p);
  }
  return papers;
}

TEST(TiePercentiles, MatchesTheGroupLoopOnRandomTables) {
  // A fixed seed makes a failing round repeat.
  std::mt19937 rng(20120601);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Paper> papers = RandomPapers(rng);
    // Every third round stores py as a character field holding the year's digits.
    const char py_type = round % 3 == 0 ? 'C' : 'N';
    std::vector<Paper> written = papers;
    if (py_type == 'C') {
      for (Paper& p : written)
        p.py = std::to_string(static_cast<int>(p.py.number()));
    }
    TempDir fast;
    TempDir literal;
    testing_support::WritePapers(fast.file("i3core.dbf"), written, py_type);
    testing_support::WritePapers(literal.file("i3core.dbf"), written, py_type);
    ScriptedHandler handler;
    RunPhase(fast, 3, &handler);
    RunPhase(literal, 3, &handler, &LiteralTiePercentiles);
    ASSERT_TRUE(handler.errors().empty());
    testing_support::ExpectSameFiles(
        fast, literal, {"maltrov.dbf", "i3core.dbf", "tc1.idx", "nr.idx"});
    // Stops at the first failing round.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace batch
