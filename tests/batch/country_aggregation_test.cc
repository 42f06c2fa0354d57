/*
 * Tests the country phase: it runs the institution phase and then the country phase on a
 * hand-written address table, and checks the grouped country table, the rewritten temp copy, the
 * two index files, and that i3cs stays byte for byte the same. Each test writes i3cs.dbf first,
 * then calls Run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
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

// Wider than the 80-character COUNTRY field of the output, so a long country shows the cut.
constexpr std::uint32_t kCountryWidth = 100;

const std::vector<FieldDef> kAddressFields = {
    {"NR", 'C', 6, 0},  {"CS", 'C', 20, 0}, {"COUNTRY", 'C', kCountryWidth, 0},
    {"TC", 'N', 6, 0},  {"I3F", 'N', 9, 3}, {"I3J", 'N', 9, 3},
    {"R6F", 'N', 5, 0}, {"R6J", 'N', 5, 0}};

// The tc value fills both TC and I3F.
Row Address(const std::string& country, int tc, bool deleted = false) {
  return Row{{"P1", "Inst", country, tc, tc, 0, 1, 1}, deleted};
}

// Pads with blanks, or cuts, to the field width, giving the raw text a C field stores.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

class CountryAggregationTest : public ::testing::Test {
 protected:
  // The country phase starts from the structure table that the
  // institution phase leaves.
  void Run() {
    batch::AggregateInstitutions(rt_);
    // Taken between the phases, so the test can check that the country phase leaves i3cs
    // unchanged.
    i3cs_before_ = ReadFileBytes(dir_.file("i3cs.dbf"));
    batch::AggregateCountries(rt_);
  }

  testing_support::TempDir dir_;
  testing_support::ScriptedHandler handler_;
  platform::Runtime rt_{&handler_, dir_.path().string()};
  std::vector<std::uint8_t> i3cs_before_;
};

// Germany's group joins records 0, 1, 3 and 10 after uppercasing: npub 4, tc 1+2+4+11 = 18; the
// blank key joins "" (tc 7) with the deleted "Lab," (tc 6) for 13.
TEST_F(CountryAggregationTest, GroupsByTheTextAfterTheFirstComma) {
  const std::string long_country(90, 'q');
  WriteTable(dir_.file("i3cs.dbf"), kAddressFields,
             {Address("Dept Phys, Germany", 1), Address("Germany", 2),
              Address("A, B, C", 3), Address("X,   Germany  ", 4),
              Address("X, New  Zealand", 5), Address("Lab,", 6, true),
              Address("", 7), Address(",Lead", 8), Address("X,\tFrance", 9),
              Address("Y, " + long_country, 10), Address("germany", 11)});

  Run();

  EXPECT_TRUE(handler_.errors().empty());
  struct Group {
    std::string country;
    const char* npub;
    const char* tc;
  };
  // Only blanks are trimmed: the tab stays and sorts before the blank key.
  const std::vector<Group> expected = {
      {"\tFRANCE", "      1", "       9"},
      {"", "      2", "      13"},
      {"B, C", "      1", "       3"},
      {"GERMANY", "      4", "      18"},
      {"LEAD", "      1", "       8"},
      {"NEW  ZEALAND", "      1", "       5"},
      {std::string(80, 'Q'), "      1", "      10"}};
  TableContents out = ReadTable(dir_.file("i3cntry.dbf"));
  // 257 is 32 header bytes, plus 32 per field for seven fields, plus one terminator byte; 144 is
  // one deletion-flag byte plus the field widths.
  EXPECT_EQ(out.header_length, 257u);
  EXPECT_EQ(out.record_length, 144u);
  ASSERT_EQ(out.fields.size(), 7u);
  EXPECT_EQ(out.fields[0].name, "COUNTRY");
  EXPECT_EQ(out.fields[0].length, 80u);
  ASSERT_EQ(out.record_count, expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE(expected[r].country);
    EXPECT_EQ(out.Raw(r, "COUNTRY"), Padded(expected[r].country, 80));
    EXPECT_EQ(out.Raw(r, "NPUB"), expected[r].npub);
    EXPECT_EQ(out.Raw(r, "TC"), expected[r].tc);
  }
  // For the seven groups this is 15.
  EXPECT_EQ(std::size_t{out.change_counter}, 1 + 2 * expected.size());

  // temp is the rewritten copy of i3cs: one write-back per rewritten record.
  TableContents temp = ReadTable(dir_.file("temp.dbf"));
  // All 11 input records, the deleted one too.
  ASSERT_EQ(temp.record_count, 11u);
  EXPECT_EQ(temp.fields.size(), kAddressFields.size());
  const std::vector<std::string> rewritten = {
      "Germany", "Germany", "B, C",     "Germany",    "New  Zealand", "",
      "",        "Lead",    "\tFrance", long_country, "germany"};
  for (std::size_t r = 0; r < rewritten.size(); ++r) {
    EXPECT_EQ(temp.Raw(r, "COUNTRY"), Padded(rewritten[r], kCountryWidth));
  }
  EXPECT_TRUE(temp.records[5].deleted);
  // 31: one, plus two per record, plus eight write-backs for records 0, 2, 3, 4, 5, 7, 8 and 9,
  // whose country text changed.
  EXPECT_EQ(temp.change_counter, 1 + 2 * 11 + 8);

  EXPECT_EQ(ReadFileBytes(dir_.file("i3cs.dbf")), i3cs_before_);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("country.idx")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("country2.idx")));
}

// With no addresses, the output still gets its seven fields, and temp is empty.
TEST_F(CountryAggregationTest, EmptyAddressTable) {
  WriteTable(dir_.file("i3cs.dbf"), kAddressFields, {});

  Run();

  EXPECT_TRUE(handler_.errors().empty());
  TableContents out = ReadTable(dir_.file("i3cntry.dbf"));
  EXPECT_EQ(out.record_count, 0u);
  EXPECT_EQ(out.fields.size(), 7u);
  EXPECT_EQ(ReadTable(dir_.file("temp.dbf")).record_count, 0u);
}

}  // namespace
