// The whole run in a real terminal: help screen, option prompt, every phase,
// and the files it leaves.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/table_io.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::TableContents;
using testing_support::Terminal;

// Five papers reach i3core: P5's type is not admitted and P7 is deleted in
// core. P9 of au and P5 of cs have no paper in i3core.
void WriteFixture(const testing_support::TempDir& dir) {
  // Each entry's optional trailing true marks that record deleted, as for P7 in core and the P4
  // address in cs. The last number of a paper is its citation count. P3's source title and P2's
  // address differ from P1's only in letter case, and the expected groups below merge them.
  testing_support::WriteInputTables(
      dir,
      {.papers = {{{"P1", "PHYS REV", "Physical Review", "Article", 2010, 10}},
                  {{"P2", "PHYS REV", "Physical Review", "Article", 2010, 3}},
                  {{"P3", "PHYS REV", "PHYSICAL REVIEW", "Review", 2010, 7}},
                  {{"P4", "NATURE", "Nature", "Article; Proceedings Paper", 2011, 50}},
                  {{"P5", "NATURE", "Nature", "Editorial Material", 2011, 1}},
                  {{"P6", "NATURE", "Nature", "Letter", 2011, 0}},
                  {{"P7", "NATURE", "Nature", "Article", 2011, 4}, true}},
       .addresses = {{{"P1", "Univ A, Dept Phys, Berlin", "Berlin, Germany"}},
                     {{"P1", "Univ B, Paris", "Paris, France"}},
                     {{"P2", "UNIV A, DEPT PHYS, BERLIN", "Germany"}},
                     {{"P5", "Univ C", "Rome, Italy"}},
                     {{"P4", "Univ B, Paris", "Paris, France"}, true}},
       .authors = {{{"P1", "Smith J"}}, {{"P1", "Doe A"}}, {{"P2", "SMITH J"}},
                   {{"P3", "Smith J"}}, {{"P4", "Lee K"}}, {{"P6", "Doe A"}},
                   {{"P9", "Nobody"}}}});
}

// resize pads with spaces or cuts to width, e.g. "UNIV C" at width 10 becomes "UNIV C    ". Stored
// character fields are padded this way, so one exact comparison finds the key.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The record of `table` whose `field` holds `key` (padded), or -1.
int Find(const TableContents& table, const std::string& field,
         const std::string& key) {
  // Linear scan returning the first matching record. Gives -1 if the table has no such field or no
  // record matches. A key longer than the field is cut by Padded before the comparison.
  const int i = table.FieldIndex(field);
  if (i < 0) return -1;
  const std::string padded = Padded(key, table.fields[i].length);
  for (std::size_t r = 0; r < table.records.size(); ++r) {
    if (table.records[r].raw[i] == padded) return static_cast<int>(r);
  }
  return -1;
}

TEST(FullRun, WritesEveryTableAndIndexOfTheRun) {
  testing_support::TempDir dir;
  WriteFixture(dir);
  // The input bytes are read before the run so they can be compared once it has ended.
  const auto core = ReadFileBytes(dir.file("core.dbf"));
  const auto cs = ReadFileBytes(dir.file("cs.dbf"));
  const auto au = ReadFileBytes(dir.file("au.dbf"));

  {
    // The scope ends the terminal session before any output file is read.
    testing_support::ProgramTerminal program(80, 25, dir.path().string());
    Terminal& terminal = program.terminal();
    ASSERT_TRUE(testing_support::PassHelpScreen(terminal));
    terminal.SendKeys({"Enter"});
    const std::optional<int> status = program.ExitCode();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // Row 12 still shows the 17-character processing message from column 0 after the program
    // exits.
    EXPECT_EQ(terminal.Text(12, 0, 17), "     Processing! ");
  }

  for (const char* name :
       {"i3core.dbf",  "i3cs.dbf",     "i3au.dbf",    "i3so.dbf", "i3inst.dbf",
        "i3cntry.dbf", "i3au_t.dbf",   "spss.dbf",    "temp.dbf", "temp2.dbf",
        "maltrov.dbf", "j9.idx",       "unique.idx",  "tc1.idx",  "nr.idx",
        "nr1.idx",     "nr2.idx",      "so.idx",      "so2.idx",  "cs.idx",
        "inst2.idx",   "country2.idx", "country.idx", "au.idx",   "au2.idx"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
  EXPECT_EQ(ReadFileBytes(dir.file("core.dbf")), core);
  EXPECT_EQ(ReadFileBytes(dir.file("cs.dbf")), cs);
  EXPECT_EQ(ReadFileBytes(dir.file("au.dbf")), au);

  const TableContents i3core = ReadTable(dir.file("i3core.dbf"));
  // P1 to P4 and P6: P5's Editorial Material type is not admitted, and P7 is deleted.
  EXPECT_EQ(i3core.record_count, 5u);
  EXPECT_EQ(ReadTable(dir.file("spss.dbf")).record_count, 5u);

  // Addresses and authors carry their paper's values; P5 and P9 zeros.
  const TableContents i3cs = ReadTable(dir.file("i3cs.dbf"));
  ASSERT_EQ(i3cs.record_count, 5u);
  // Record 0 is P1's first address, with TC 10 right-aligned in six places and P1's I3F and R6J
  // copied from i3core. Record 3 is P5's, which has no paper there, so it gets zeros. Record 4,
  // deleted in cs, stays deleted.
  EXPECT_EQ(i3cs.Raw(0, "TC"), "    10");
  EXPECT_EQ(i3cs.Raw(0, "I3F"), i3core.Raw(0, "I3F"));
  EXPECT_EQ(i3cs.Number(0, "R6J"), i3core.Number(0, "R6J"));
  EXPECT_EQ(i3cs.Raw(3, "TC"), "     0");
  EXPECT_EQ(i3cs.Raw(3, "I3F"), "    0.000");
  EXPECT_TRUE(i3cs.records[4].deleted);
  const TableContents i3au = ReadTable(dir.file("i3au.dbf"));
  // Same count as au; record 6 is P9's author, which has no paper.
  ASSERT_EQ(i3au.record_count, 7u);
  EXPECT_EQ(i3au.Raw(6, "FNCS"), "    0.000");

  struct Expected {
    const char* table;
    const char* key_field;
    std::size_t groups;
    const char* key;
    double npub, tc;
  };
  // Worked sums: PHYSICAL REVIEW has P1, P2 and P3, giving 10+3+7=20. FRANCE counts P1 (10) and
  // the deleted P4 address (50), giving 60, so deleted address records still count in their group.
  // GERMANY comes from "Berlin, Germany" and "Germany" for P1 and P2, giving 13. SMITH J covers P1
  // to P3 across letter cases.
  const Expected expected[] = {
      {"i3so.dbf", "SO", 2, "PHYSICAL REVIEW", 3, 20},
      {"i3so.dbf", "SO", 2, "NATURE", 2, 50},
      {"i3inst.dbf", "INST", 3, "UNIV A, DEPT PHYS, BERLIN", 2, 13},
      {"i3inst.dbf", "INST", 3, "UNIV C", 1, 0},
      {"i3cntry.dbf", "COUNTRY", 3, "FRANCE", 2, 60},
      {"i3cntry.dbf", "COUNTRY", 3, "GERMANY", 2, 13},
      {"i3cntry.dbf", "COUNTRY", 3, "ITALY", 1, 0},
      {"i3au_t.dbf", "AU", 4, "SMITH J", 3, 20},
      {"i3au_t.dbf", "AU", 4, "NOBODY", 1, 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.table) + " " + e.key);
    const TableContents t = ReadTable(dir.file(e.table));
    EXPECT_EQ(t.record_count, e.groups);
    const int r = Find(t, e.key_field, e.key);
    ASSERT_GE(r, 0);
    EXPECT_EQ(t.Number(r, "NPUB"), e.npub);
    EXPECT_EQ(t.Number(r, "TC"), e.tc);
  }
  // The journal's I3 sums are the sums of its papers' stored values.
  const TableContents i3so = ReadTable(dir.file("i3so.dbf"));
  // Rows 0 to 2 of i3core are P1 to P3, the Physical Review papers, so this relies on i3core
  // keeping the input order.
  const int phys = Find(i3so, "SO", "PHYSICAL REVIEW");
  ASSERT_GE(phys, 0);
  for (const char* field : {"I3F", "I3J", "R6F", "R6J"}) {
    double sum = 0;
    for (std::size_t r = 0; r < 3; ++r) sum += i3core.Number(r, field);
    EXPECT_NEAR(i3so.Number(phys, field), sum, 1e-9) << field;
  }
}

}  // namespace
