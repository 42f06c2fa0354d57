/*
 * Tests batch::MakeAddressAndAuthorTables, which reads the paper table i3core.dbf with the address
 * table cs.dbf and the author table au.dbf, and writes i3cs.dbf and i3au.dbf. Those copy every
 * source record and add the nine indicator fields, filled from the first paper whose nr matches
 * under the seek rule, or with zeros when none does. The fixture writes the input tables into a
 * temporary folder that is also the runtime's folder, runs the phase, and reads the raw field
 * texts back. The error tests check which files exist when an abort stops the run. The oracle
 * tests compare every output file and alert with the literal steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/literal_steps.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using platform::FieldDef;
using platform::Value;
using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::Row;
using testing_support::TableContents;
using testing_support::WriteTable;

// The one order of the nine indicators: Paper takes its values in this order and RawIndicators
// returns texts in it, so the expected vectors below line up with them index by index.
const std::vector<std::string> kIndicators = {
    "TC", "I3F", "I3J", "JCS", "FCS", "JNCS", "FNCS", "R6F", "R6J"};

// i3core with its nr and the nine indicator fields (as the paper phases
// leave them: tc as in core, r6f and r6j N 6).
std::vector<FieldDef> PaperFields(FieldDef nr) {
  // Field 1 is SO, which Paper fills with "Journal". tc is N 7 and r6f and r6j are N 6 here, wider
  // than the N 6 and N 5 that the address table gets.
  return {nr,
          {"SO", 'C', 20, 0},
          {"TC", 'N', 7, 0},
          {"I3F", 'N', 9, 3},
          {"I3J", 'N', 9, 3},
          {"JCS", 'N', 9, 3},
          {"FCS", 'N', 9, 3},
          {"JNCS", 'N', 9, 3},
          {"FNCS", 'N', 9, 3},
          {"R6F", 'N', 6, 0},
          {"R6J", 'N', 6, 0}};
}

// A paper row: nr, then the nine values in kIndicators order ("" = blank).
Row Paper(Value nr, std::vector<Value> nine) {
  // Must follow PaperFields: nr, then the SO text, then the nine, or the values land in the wrong
  // fields.
  Row row;
  row.values.push_back(std::move(nr));
  row.values.push_back(Value("Journal"));
  for (Value& v : nine) row.values.push_back(std::move(v));
  return row;
}

// A source row; `deleted` sets the record's deletion mark, which the copies must keep.
Row Record(std::vector<Value> values, bool deleted = false) {
  return Row{std::move(values), deleted};
}

// The nine indicator values of record r, as raw field texts.
std::vector<std::string> RawIndicators(const TableContents& t, std::size_t r) {
  // Raw texts keep their padding and decimals, so a comparison checks the field widths as well as
  // the values.
  std::vector<std::string> raw;
  for (const std::string& f : kIndicators) raw.push_back(t.Raw(r, f));
  return raw;
}

// What an unmatched record holds: 0 written at each output width, 6 for tc, 9 with 3 decimals, and
// 5 for r6f and r6j.
const std::vector<std::string> kZeros = {"     0",    "    0.000", "    0.000",
                                         "    0.000", "    0.000", "    0.000",
                                         "    0.000", "    0",     "    0"};

class AddressTablesTest : public ::testing::Test {
 protected:
  // Every path in the fixture lies in dir_, the folder that rt_ is given.
  std::string File(const std::string& name) const { return dir_.file(name); }

  void WritePapers(FieldDef nr, const std::vector<Row>& rows) {
    WriteTable(File("i3core.dbf"), PaperFields(nr), rows);
  }
  // P1 is a paper in most tests and P7 never is, so one author record is filled and the other gets
  // kZeros.
  void WriteAuthors() {
    WriteTable(File("au.dbf"), {{"NR", 'C', 6, 0}, {"AU", 'C', 12, 0}},
               {Record({"P1", "Smith J"}), Record({"P7", "Doe A"})});
  }

  testing_support::TempDir dir_;
  testing_support::ScriptedHandler handler_;
  // Declared after dir_ and handler_, so both exist before the runtime is built from them.
  platform::Runtime rt_{&handler_, dir_.path().string()};
};

// The second P1 paper carries 99 as tc, so any match on it would show up in p1.
TEST_F(AddressTablesTest, CopiesSourceRecordsAndFillsThemFromTheirPaper) {
  WritePapers({"NR", 'C', 6, 0},
              {Paper("P1", {12, 45.678, 50.5, 3.25, 4.5, 3.692, 2.667, 1, 2}),
               // Unwritten i3j, jncs and fncs read as 0.
               Paper("P2", {0, 10, "", 0, 2, "", "", 1, 1}),
               // A later record with the same nr is never found.
               Paper("P1", {99, 1, 1, 1, 1, 1, 1, 6, 6})});
  const std::vector<FieldDef> cs_fields = {
      {"NR", 'C', 6, 0}, {"CS", 'C', 20, 0}, {"SEQ", 'N', 3, 0}};
  WriteTable(File("cs.dbf"), cs_fields,
             {Record({"P2", "Inst A", 1}),
              Record({"P9", "Inst B", ""}),  // paper not in i3core
              Record({"P1", "Inst C", 3}, /*deleted=*/true),
              Record({"P1", "Inst D", 4})});
  WriteAuthors();
  // Kept so that the end of the test can show the three source files are not changed.
  const auto core_before = ReadFileBytes(File("i3core.dbf"));
  const auto cs_before = ReadFileBytes(File("cs.dbf"));
  const auto au_before = ReadFileBytes(File("au.dbf"));

  batch::MakeAddressAndAuthorTables(rt_);
  EXPECT_TRUE(handler_.errors().empty());

  TableContents cs = ReadTable(File("i3cs.dbf"));
  // The output is the source structure followed by the nine, with tc narrowed to N 6 and r6f and
  // r6j narrowed to N 5.
  std::vector<FieldDef> expected_fields = cs_fields;
  for (FieldDef f : std::vector<FieldDef>{{"TC", 'N', 6, 0},
                                          {"I3F", 'N', 9, 3},
                                          {"I3J", 'N', 9, 3},
                                          {"JCS", 'N', 9, 3},
                                          {"FCS", 'N', 9, 3},
                                          {"JNCS", 'N', 9, 3},
                                          {"FNCS", 'N', 9, 3},
                                          {"R6F", 'N', 5, 0},
                                          {"R6J", 'N', 5, 0}}) {
    expected_fields.push_back(f);
  }
  testing_support::ExpectFields(cs.fields, expected_fields);

  // Paper P1 as the output widths write it: 12 gives "    12" and 50.5 gives "   50.500".
  const std::vector<std::string> p1 = {"    12",    "   45.678", "   50.500",
                                       "    3.250", "    4.500", "    3.692",
                                       "    2.667", "    1",     "    2"};
  // The blank i3j, jncs and fncs of P2 come out as 0.000.
  const std::vector<std::string> p2 = {"     0",    "   10.000", "    0.000",
                                       "    0.000", "    2.000", "    0.000",
                                       "    0.000", "    1",     "    1"};
  ASSERT_EQ(cs.record_count, 4u);
  // Physical order of cs, deletion marks kept, blank source number as 0.
  EXPECT_EQ(cs.Raw(0, "CS"), "Inst A              ");
  // Record 1 (P9) has a blank SEQ, written as 0 at width 3.
  EXPECT_EQ(cs.Raw(1, "SEQ"), "  0");
  EXPECT_EQ(cs.Raw(3, "CS"), "Inst D              ");
  EXPECT_FALSE(cs.records[0].deleted);
  EXPECT_TRUE(cs.records[2].deleted);
  // P2 and P9 come first in cs, and the deleted P1 record is filled like the live one.
  EXPECT_EQ(RawIndicators(cs, 0), p2);
  EXPECT_EQ(RawIndicators(cs, 1), kZeros);
  EXPECT_EQ(RawIndicators(cs, 2), p1);
  EXPECT_EQ(RawIndicators(cs, 3), p1);
  // Created, then per record one append and three write-backs (the append's
  // fields and the two filling passes).
  EXPECT_EQ(cs.change_counter, 1 + 4 * 4);

  // au's P1 gets P1's values and P7 gets zeros.
  TableContents au = ReadTable(File("i3au.dbf"));
  ASSERT_EQ(au.record_count, 2u);
  EXPECT_EQ(au.fields.size(), 2u + 9u);
  EXPECT_EQ(RawIndicators(au, 0), p1);
  EXPECT_EQ(RawIndicators(au, 1), kZeros);
  // Two records, each with one append and three write-backs: 1 + 4 * 2 = 9.
  EXPECT_EQ(au.change_counter, 1 + 4 * 2);

  // temp is the second run's structure table: au's fields, then the nine.
  TableContents temp = ReadTable(File("temp.dbf"));
  // au's 2 fields plus the nine make 11 structure records.
  ASSERT_EQ(temp.record_count, 11u);
  EXPECT_EQ(temp.Raw(1, "FIELD_NAME"), "AU        ");
  // Names are lower case and padded to 10, and a zero decimal count is left blank.
  const std::vector<std::vector<std::string>> nine = {
      {"tc        ", "n", "  6", "    "}, {"i3f       ", "n", "  9", "   3"},
      {"i3j       ", "n", "  9", "   3"}, {"jcs       ", "n", "  9", "   3"},
      {"fcs       ", "n", "  9", "   3"}, {"jncs      ", "n", "  9", "   3"},
      {"fncs      ", "n", "  9", "   3"}, {"r6f       ", "n", "  5", "    "},
      {"r6j       ", "n", "  5", "    "}};
  for (std::size_t i = 0; i < nine.size(); ++i) {
    SCOPED_TRACE(nine[i][0]);
    EXPECT_EQ(temp.Raw(2 + i, "FIELD_NAME"), nine[i][0]);
    EXPECT_EQ(temp.Raw(2 + i, "FIELD_TYPE"), nine[i][1]);
    EXPECT_EQ(temp.Raw(2 + i, "FIELD_LEN"), nine[i][2]);
    EXPECT_EQ(temp.Raw(2 + i, "FIELD_DEC"), nine[i][3]);
  }
  // One creation, then an append and a write-back for each of the 11 structure records: 1 + 2 * 11
  // = 23.
  EXPECT_EQ(temp.change_counter, 1 + 2 * 2 + 2 * 9);

  EXPECT_TRUE(std::filesystem::exists(File("nr1.idx")));
  EXPECT_TRUE(std::filesystem::exists(File("nr2.idx")));
  // Only new files are written; the three inputs match their bytes from before the run.
  EXPECT_EQ(ReadFileBytes(File("i3core.dbf")), core_before);
  EXPECT_EQ(ReadFileBytes(File("cs.dbf")), cs_before);
  EXPECT_EQ(ReadFileBytes(File("au.dbf")), au_before);
}

// How an address's nr finds its paper, for the types and widths of nr.
TEST_F(AddressTablesTest, MatchesNrByTheSeekRule) {
  // Each case sets one nr field for i3core and another for cs, together with the expected raw tc
  // of the address.
  struct Case {
    const char* name;
    FieldDef paper_nr;
    FieldDef address_nr;
    Value address_value;
    const char* expected_tc;
  };
  const FieldDef c4 = {"NR", 'C', 4, 0};
  const FieldDef c6 = {"NR", 'C', 6, 0};
  const FieldDef c8 = {"NR", 'C', 8, 0};
  const FieldDef n5 = {"NR", 'N', 5, 0};
  const FieldDef n8 = {"NR", 'N', 8, 0};
  // The papers are AB129 (tc 1) and AB120 (tc 2). Under "narrow", AB12 matches both, and AB120
  // comes first in key order, giving 2. Under "narrow with blank", "AB1 " starts neither key.
  // Under "wide", "AB129 " equals the padded AB129 over 6 characters. Under "equal width", "AB12
  // " equals neither key.
  const Case cases[] = {
      // The first key in key order that begins with the narrower value.
      {"narrow", c6, c4, "AB12", "     2"},
      {"narrow with blank", c6, c4, "AB1", "     0"},
      // A wider value is compared over i3core's width.
      {"wide", c6, c8, "AB129 ZZ", "     1"},
      {"equal width", c6, c6, "AB12", "     0"},
      {"equal width found", c6, c6, "AB129", "     1"},
      {"numeric", n8, n5, 1002, "     2"},
      {"numeric missing", n8, n5, 1003, "     0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    testing_support::ScriptedHandler handler;
    platform::Runtime rt(&handler, dir.path().string());
    const bool numeric = c.paper_nr.type == 'N';
    // Only tc (index 0) tells the two papers apart, so the output tc shows which one was found.
    std::vector<Value> zeros(9, Value(0));
    std::vector<Value> first = zeros, second = zeros;
    first[0] = 1;
    second[0] = 2;
    WriteTable(dir.file("i3core.dbf"), PaperFields(c.paper_nr),
               {Paper(numeric ? Value(1001) : Value("AB129"), first),
                Paper(numeric ? Value(1002) : Value("AB120"), second)});
    // The address table holds the nr field alone, and the author table is left empty.
    WriteTable(dir.file("cs.dbf"), {c.address_nr}, {Record({c.address_value})});
    WriteTable(dir.file("au.dbf"), {c.address_nr}, {});

    batch::MakeAddressAndAuthorTables(rt);

    EXPECT_TRUE(handler.errors().empty());
    TableContents cs = ReadTable(dir.file("i3cs.dbf"));
    ASSERT_EQ(cs.record_count, 1u);
    EXPECT_EQ(cs.Raw(0, "TC"), c.expected_tc);
  }
}

TEST_F(AddressTablesTest, EmptyAddressTableAndEmptyPaperTable) {
  WritePapers({"NR", 'C', 6, 0}, {});
  WriteTable(File("cs.dbf"), {{"NR", 'C', 6, 0}, {"CS", 'C', 20, 0}}, {});
  WriteAuthors();

  batch::MakeAddressAndAuthorTables(rt_);

  EXPECT_TRUE(handler_.errors().empty());
  TableContents cs = ReadTable(File("i3cs.dbf"));
  EXPECT_EQ(cs.record_count, 0u);
  // The output keeps the full structure, and the change counter of 1 shows the creation alone.
  EXPECT_EQ(cs.fields.size(), 2u + 9u);
  EXPECT_EQ(cs.change_counter, 1);
  TableContents au = ReadTable(File("i3au.dbf"));
  ASSERT_EQ(au.record_count, 2u);
  // With no papers, every author record gets zeros.
  EXPECT_EQ(RawIndicators(au, 0), kZeros);
  EXPECT_EQ(RawIndicators(au, 1), kZeros);
}

TEST_F(AddressTablesTest, MissingAddressTableFailsAtTheStructureCopy) {
  WritePapers({"NR", 'C', 6, 0}, {Paper("P1", std::vector<Value>(9, 1))});
  WriteAuthors();
  // A temp.dbf from before the run, to show that the failed structure copy leaves it as it was.
  const std::vector<std::uint8_t> old_temp = {'o', 'l', 'd'};
  testing_support::WriteFileBytes(File("temp.dbf"), old_temp);
  handler_.Push(platform::Recovery::kAbort);

  EXPECT_THROW(batch::MakeAddressAndAuthorTables(rt_), platform::RunAborted);

  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, platform::ErrorCode::kNoTable);
  // The index on i3core is already made when the missing cs.dbf stops the run, and i3cs.dbf is
  // never created.
  EXPECT_TRUE(std::filesystem::exists(File("nr1.idx")));
  EXPECT_EQ(ReadFileBytes(File("temp.dbf")), old_temp);
  EXPECT_FALSE(std::filesystem::exists(File("i3cs.dbf")));
}

TEST_F(AddressTablesTest, MissingAuthorTableFailsAfterTheAddressTable) {
  WritePapers({"NR", 'C', 6, 0}, {Paper("P1", std::vector<Value>(9, 1))});
  WriteTable(File("cs.dbf"), {{"NR", 'C', 6, 0}}, {Record({"P1"})});
  handler_.Push(platform::Recovery::kAbort);

  EXPECT_THROW(batch::MakeAddressAndAuthorTables(rt_), platform::RunAborted);

  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, platform::ErrorCode::kNoTable);
  // The address table is finished before the missing au.dbf is found, and i3au.dbf is not made.
  EXPECT_EQ(ReadTable(File("i3cs.dbf")).record_count, 1u);
  EXPECT_FALSE(std::filesystem::exists(File("i3au.dbf")));
}

TEST_F(AddressTablesTest, SourceFieldNamedLikeAnIndicatorIsRefused) {
  WritePapers({"NR", 'C', 6, 0}, {});
  // A JNCS field in the source collides with an indicator name, so the run fails with kArgument
  // before any record is copied.
  WriteTable(File("cs.dbf"),
             {{"NR", 'C', 6, 0}, {"CS", 'C', 20, 0}, {"JNCS", 'N', 5, 0}}, {});
  WriteAuthors();
  handler_.Push(platform::Recovery::kAbort);

  EXPECT_THROW(batch::MakeAddressAndAuthorTables(rt_), platform::RunAborted);

  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, platform::ErrorCode::kArgument);
  EXPECT_NE(handler_.errors()[0].message.find("already available"),
            std::string::npos);
}

TEST(AddressTablesOracle, SameFilesAsTheLiteralStepsInIndexOrder) {
  testing_support::TempDir dirs[2];
  for (int run = 0; run < 2; ++run) {
    const testing_support::TempDir& dir = dirs[run];
    testing_support::ScriptedHandler handler;
    platform::Runtime rt(&handler, dir.path().string());
    // The data covers a duplicate nr, a deleted address, an unknown P9, a blank nr, and an au nr
    // of C 4, narrower than i3core's C 6.
    WriteTable(dir.file("i3core.dbf"), PaperFields({"NR", 'C', 6, 0}),
               {Paper("P3", {3, 3.5, 3.25, 1, 2, 3, 4, 5, 6}),
                Paper("P1", {1, 1.125, "", 1, 1, "", 1, 2, 3}),
                Paper("P2", {2, 2, 2, 2, 2, 2, 2, 4, 4}),
                Paper("P1", {9, 9, 9, 9, 9, 9, 9, 6, 6})});
    WriteTable(dir.file("cs.dbf"), {{"NR", 'C', 6, 0}, {"CS", 'C', 8, 0}},
               {Record({"P2", "a"}), Record({"P1", "b"}, true),
                Record({"P9", "c"}), Record({"P3", "d"}), Record({"P1", "e"}),
                Record({"", "f"}), Record({"P2", "g"})});
    WriteTable(dir.file("au.dbf"), {{"NR", 'C', 4, 0}, {"AU", 'C', 8, 0}},
               {Record({"P3", "x"}), Record({"P1", "y"}), Record({"P", "z"})});
    if (run == 0) {
      batch::MakeAddressAndAuthorTables(rt);
    } else {
      testing_support::LiteralAddressAndAuthorTables(rt);
    }
    EXPECT_TRUE(handler.errors().empty());
  }
  // Run 0 used the phase and run 1 the literal steps; all five files must be the same byte for
  // byte.
  testing_support::ExpectSameFiles(
      dirs[0], dirs[1],
      {"i3cs.dbf", "i3au.dbf", "temp.dbf", "nr1.idx", "nr2.idx"});
}

// Citation counts of a million and more do not fit tc N 6 of the address
// table. The paper with 2,000,000 comes first in the file, the one with
// 1,000,000 first in nr order: the alerts follow nr order, and an abort at
// either leaves the files of the two passes in nr order (no class written
// anywhere, the scores of the records met so far).
TEST(AddressTablesOracle, CountTooWideForTheAddressTable) {
  const std::vector<Row> papers = {
      Paper("P2", {2000000, 2, 2, 2, 2, 2, 2, 4, 4}),
      Paper("P3", {3, 3.5, 3.25, 1, 2, 3, 4, 5, 6}),
      Paper("P1", {1000000, 1.125, "", 1, 1, "", 1, 2, 3})};
  const std::vector<Row> addresses = {Record({"P2", "a"}), Record({"P3", "b"}),
                                      Record({"P1", "c"}), Record({"P9", "d"}),
                                      Record({"P1", "e"})};
  // Alert 0 means every alert is ignored; 1 to 3 abort at that alert.
  for (int abort_at : {0, 1, 2, 3}) {
    SCOPED_TRACE("abort at alert " + std::to_string(abort_at));
    testing_support::TempDir dirs[2];
    testing_support::ScriptedHandler handlers[2];
    for (int literal = 0; literal < 2; ++literal) {
      const testing_support::TempDir& dir = dirs[literal];
      WriteTable(dir.file("i3core.dbf"), PaperFields({"NR", 'C', 6, 0}), papers);
      WriteTable(dir.file("cs.dbf"), {{"NR", 'C', 6, 0}, {"CS", 'C', 8, 0}},
                 addresses);
      WriteTable(dir.file("au.dbf"), {{"NR", 'C', 4, 0}, {"AU", 'C', 8, 0}},
                 {Record({"P2", "x"}), Record({"P1", "y"})});
      testing_support::AbortAtAlert(handlers[literal], abort_at);
      platform::Runtime rt(&handlers[literal], dir.path().string());
      try {
        if (literal == 1) {
          testing_support::LiteralAddressAndAuthorTables(rt);
        } else {
          batch::MakeAddressAndAuthorTables(rt);
        }
      } catch (const platform::RunAborted&) {
      }
    }
    testing_support::ExpectSameAlerts(handlers[0], handlers[1]);
    testing_support::ExpectSameFolder(dirs[0], dirs[1]);
    // With nothing aborted, the five alerts come in nr order: P1 twice and P2 in i3cs, then P1 and
    // P2 in i3au. P3 and P9 fit or find no paper.
    if (abort_at == 0) {
      // i3cs: P1 twice, then P2; i3au: P1, then P2.
      const char* const expected[] = {"1000000.00 = 1000000", "1000000.00 = 1000000",
                                      "2000000.00 = 2000000", "1000000.00 = 1000000",
                                      "2000000.00 = 2000000"};
      ASSERT_EQ(handlers[0].errors().size(), std::size(expected));
      for (std::size_t e = 0; e < std::size(expected); ++e) {
        EXPECT_EQ(handlers[0].errors()[e].code, platform::ErrorCode::kDataWidth);
        EXPECT_NE(handlers[0].errors()[e].message.find(expected[e]),
                  std::string::npos)
            << handlers[0].errors()[e].message;
      }
    }
  }
}

}  // namespace
