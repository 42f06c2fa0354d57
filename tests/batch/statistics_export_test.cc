/*
 * Runs the statistics export on small i3core tables and checks the three tables it leaves:
 * temp.dbf, with one structure record per paper field plus a j9nr record; temp2.dbf, the papers
 * with a J9NR journal number; and spss.dbf, seven of temp2's fields for the exported papers. One
 * case runs ComputeTiePercentiles on the same Runtime before exporting, so the export carries
 * tie-averaged values. The cases cover ordinary numbering, an empty table, tie values and more
 * journals than four digits can number.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/fixtures.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace batch {
namespace {

using testing_support::Paper;
using platform::ErrorCode;
using platform::Runtime;
using testing_support::ReadTable;
using testing_support::ScriptedHandler;
using testing_support::TableContents;
using testing_support::TempDir;

void Export(const TempDir& dir, ScriptedHandler* handler) {
  Runtime rt(handler, dir.path().string());
  rt.Select(1);
  rt.Use("i3core");
  ExportStatistics(rt);
}

// Raw texts in record order with their padding, so each expectation also fixes the field's width.
std::vector<std::string> Column(const TableContents& table,
                                const std::string& field) {
  std::vector<std::string> values;
  for (std::size_t r = 0; r < table.records.size(); ++r) {
    values.push_back(table.Raw(r, field));
  }
  return values;
}

TEST(StatisticsExport, NumbersJournalsAndExportsAdmittedPapers) {
  TempDir dir;
  // CCC, AAA, BBB (all hidden), blank j9; AAA's papers out of order.
  testing_support::WritePapers(
      dir.file("i3core.dbf"),
      {
          {1, "CCC", "Article", 2010, 4, 10.0, 20.0, 30.0, 1, 2},
          {2, "AAA", "Review", 2010, 9, 11.0, 21.0, 31.0, 1, 2},
          {3, "BBB", "Note", 2010, 1},
          {4, "AAA", "Letter", 2011, 7, 12.0, 22.0, 32.0, 1, 2},
          {5, "", "Article", 2011, 3, 13.0, 23.0, 33.0, 1, 2},
          {6, "BBB", "Editorial", 2011, 2},
          {7, "AAA", "Article", 2011, 5, 14.0, 24.0, 34.0, 1, 2},
      });
  ScriptedHandler handler;
  Export(dir, &handler);
  EXPECT_TRUE(handler.errors().empty());

  TableContents temp = ReadTable(dir.file("temp.dbf"));
  // One structure record per paper field, with the j9nr record last.
  ASSERT_EQ(temp.records.size(), testing_support::PaperFields().size() + 1);
  const std::size_t last = temp.records.size() - 1;
  EXPECT_EQ(temp.Raw(last, "FIELD_NAME"), "j9nr      ");
  EXPECT_EQ(temp.Raw(last, "FIELD_TYPE"), "n");
  EXPECT_EQ(temp.Number(last, "FIELD_LEN"), 4);
  // The FIELD_DEC of j9nr must be as blank as that of record 0, whatever the field's width.
  EXPECT_EQ(temp.Raw(last, "FIELD_DEC"),
            std::string(temp.Raw(0, "FIELD_DEC").size(), ' '));

  // Journals are numbered in j9 order: blank 1, AAA 2, BBB 3, CCC 4. The papers in record order
  // (CCC, AAA, BBB, AAA, blank, BBB, AAA) thus read 4, 2, 3, 2, 1, 3, 2.
  TableContents temp2 = ReadTable(dir.file("temp2.dbf"));
  ASSERT_EQ(temp2.fields.size(), testing_support::PaperFields().size() + 1);
  const platform::FieldDef& j9nr = temp2.fields.back();
  EXPECT_EQ(j9nr.name, "J9NR");
  EXPECT_EQ(j9nr.type, 'N');
  EXPECT_EQ(j9nr.length, 4u);
  EXPECT_EQ(j9nr.decimals, 0u);
  // Blank sorts first; BBB keeps its number although nothing of it is exported.
  EXPECT_EQ(Column(temp2, "J9NR"),
            (std::vector<std::string>{"   4", "   2", "   3", "   2", "   1",
                                      "   3", "   2"}));

  TableContents spss = ReadTable(dir.file("spss.dbf"));
  // The exported fields as temp2 defines them.
  std::vector<platform::FieldDef> exported;
  // spss must hold these fields in this order, each defined as in temp2.
  for (const char* name : {"J9", "TC", "I3J", "I3F", "J9NR", "R6J", "R6F"}) {
    const int index = temp2.FieldIndex(name);
    ASSERT_GE(index, 0) << name;
    exported.push_back(temp2.fields[static_cast<std::size_t>(index)]);
  }
  testing_support::ExpectFields(spss.fields, exported);
  // The two BBB papers are left out. Rows run by journal, with AAA's three papers in record order:
  // the blank paper (tc 3), AAA nr 2, 4, 7 (tc 9, 7, 5), then CCC (tc 4).
  EXPECT_EQ(
      Column(spss, "TC"),
      (std::vector<std::string>{"    3", "    9", "    7", "    5", "    4"}));
  EXPECT_EQ(Column(spss, "J9NR"),
            (std::vector<std::string>{"   1", "   2", "   2", "   2", "   4"}));
  EXPECT_EQ(Column(spss, "I3F"),
            (std::vector<std::string>{"   33.000", "   31.000", "   32.000",
                                      "   34.000", "   30.000"}));
  EXPECT_EQ(spss.Raw(1, "I3J"), "   21.000");
  EXPECT_EQ(spss.Raw(1, "R6F"), "     2");
}

TEST(StatisticsExport, EmptyPaperTableGivesEmptyExport) {
  TempDir dir;
  testing_support::WritePapers(dir.file("i3core.dbf"), {});
  ScriptedHandler handler;
  Export(dir, &handler);
  EXPECT_TRUE(handler.errors().empty());
  EXPECT_EQ(ReadTable(dir.file("temp2.dbf")).records.size(), 0u);
  TableContents spss = ReadTable(dir.file("spss.dbf"));
  // The seven exported fields are defined even when there are no records.
  EXPECT_EQ(spss.fields.size(), 7u);
  EXPECT_EQ(spss.records.size(), 0u);
}

TEST(StatisticsExport, ShowsTheTieAveragedValuesUnderTheThirdOption) {
  TempDir dir;
  testing_support::WritePapers(
      dir.file("i3core.dbf"),
      {{1, "AAA", "Article", 2010, 5, 0.0, 0.0, 0.0, 1, 1},
       {2, "AAA", "Article", 2010, 10, 50.0, 50.0, 50.0, 2, 2},
       {3, "AAA", "Article", 2010, 5, 0.0, 0.0, 0.0, 1, 1},
       {4, "AAA", "Article", 2010, 0, 0.0, 0.0, 0.0, 1, 1}});
  ScriptedHandler handler;
  {
    Runtime rt(&handler, dir.path().string());
    ComputeTiePercentiles(rt, 3);
    ExportStatistics(rt);
  }
  EXPECT_TRUE(handler.errors().empty());
  TableContents spss = ReadTable(dir.file("spss.dbf"));
  // By descending tc (10, 5, 5, 0), ranks 4, 3, 2, 1 of 4 give 100*(rank-0.5)/4 = 87.5, 62.5,
  // 37.5, 12.5. The two tc 5 average to 50, and the rows follow nr.
  EXPECT_EQ(Column(spss, "I3F"),
            (std::vector<std::string>{"   50.000", "   87.500", "   50.000",
                                      "   12.500"}));
  EXPECT_EQ(Column(spss, "R6F"),
            (std::vector<std::string>{"     2", "     3", "     2", "     1"}));
}

TEST(StatisticsExport, TenThousandthJournalOverflowsItsNumber) {
  TempDir dir;
  std::vector<Paper> papers;
  // Names J00000 to J10000 make 10,001 journals, and a second J09999 paper is appended after them.
  for (int i = 0; i < 10001; ++i) {
    char j9[8];
    std::snprintf(j9, sizeof j9, "J%05d", i);
    papers.push_back({i + 1, j9, "Article", 2010, 1, 1.0, 1.0, 1.0, 1, 1});
  }
  papers.push_back({10002, "J09999", "Article", 2010, 2, 1.0, 1.0, 1.0, 1, 1});
  testing_support::WritePapers(dir.file("i3core.dbf"), papers);
  ScriptedHandler handler;
  Export(dir, &handler);
  // J00000 to J09998 take numbers 1 to 9999. J09999 would take 10000 and J10000 10001, so the
  // three papers of those journals each overflow N 4.
  ASSERT_EQ(handler.errors().size(), 3u);
  for (const platform::RuntimeError& error : handler.errors()) {
    EXPECT_EQ(error.code, ErrorCode::kDataWidth);
  }
  TableContents temp2 = ReadTable(dir.file("temp2.dbf"));
  EXPECT_EQ(temp2.Raw(9998, "J9NR"), "9999");
  // Records 9999, 10000 and 10001 are J09999, J10000 and the second J09999.
  EXPECT_EQ(temp2.Raw(9999, "J9NR"), "    ");
  EXPECT_EQ(temp2.Raw(10000, "J9NR"), "    ");
  EXPECT_EQ(temp2.Raw(10001, "J9NR"), "    ");
  TableContents spss = ReadTable(dir.file("spss.dbf"));
  ASSERT_EQ(spss.records.size(), 10002u);
  EXPECT_EQ(spss.Raw(9998, "J9NR"), "9999");
  for (std::size_t r : {9999u, 10000u, 10001u}) {
    // A blank J9NR reaches spss as 0.
    EXPECT_EQ(spss.Raw(r, "J9NR"), "   0");
  }
}

}  // namespace
}  // namespace batch
