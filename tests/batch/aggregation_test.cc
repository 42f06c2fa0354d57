/*
 * Tests each phase in kAggregationPhases: it groups a source table by its key field upper-cased at
 * full width, and writes one output record per group. That record holds the key cut to
 * phase.width, NPUB as the count of records, and the sums of tc, i3f, i3j, r6f and r6j. Each test
 * writes a source with SourceFields and ToRow, runs phase.run, and checks the output through
 * ExpectGroups and raw field texts. Other checks cover the structure table temp.dbf, both index
 * files, an empty source, and a sum too wide for its field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/runtime/runtime.h"
#include "tests/support/aggregation_phases.h"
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

using Phase = testing_support::AggregationPhase;
using testing_support::kAggregationPhases;

// The source fields that the scan reads, behind a key field of `width`.
std::vector<FieldDef> SourceFields(const Phase& phase, std::uint32_t width,
                                   std::uint32_t tc_width = 6) {
  // Field 1 is named from phase.source_key upper-cased; tc_width lets a test use source values
  // wider than the output's tc N 8.
  return {{"NR", 'C', 6, 0},
          {platform::Upper(phase.source_key), 'C', width, 0},
          {"TC", 'N', tc_width, 0}, {"I3F", 'N', 9, 3},
          {"I3J", 'N', 9, 3},       {"R6F", 'N', 5, 0},
          {"R6J", 'N', 5, 0}};
}

struct SourceRecord {
  std::string key;
  Value tc, i3f, i3j, r6f, r6j;  // "" leaves the field blank
  bool deleted = false;
};

Row ToRow(const SourceRecord& r) {
  // Every record has nr "P", so only the key separates the groups.
  return Row{{"P", r.key, r.tc, r.i3f, r.i3j, r.r6f, r.r6j}, r.deleted};
}

// An output record: stored key, then NPub and the five sums as raw texts.
struct Group {
  std::string key;
  // In kSumFields order: NPUB, then the five sums.
  std::vector<std::string> raw;
};

const std::vector<std::string> kSumFields = {"NPUB", "TC",  "I3F",
                                             "I3J",  "R6F", "R6J"};

void ExpectGroups(const TableContents& t, const Phase& phase,
                  const std::vector<Group>& expected) {
  ASSERT_EQ(t.record_count, expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE("output record " + std::to_string(r + 1));
    std::string key = expected[r].key;
    // The expected key is padded to phase.width, the stored width, to match the raw text.
    key.resize(static_cast<std::size_t>(phase.width), ' ');
    EXPECT_EQ(t.Raw(r, platform::Upper(phase.output_key)), key);
    for (std::size_t f = 0; f < kSumFields.size(); ++f) {
      EXPECT_EQ(t.Raw(r, kSumFields[f]), expected[r].raw[f]) << kSumFields[f];
    }
    // No output record carries a deletion mark.
    EXPECT_FALSE(t.records[r].deleted);
  }
}

bool FileContains(const std::string& path, const std::string& text) {
  const auto bytes = ReadFileBytes(path);
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) !=
         bytes.end();
}

TEST(Aggregation, GroupsByUpperCasedFullWidthKey) {
  for (const Phase& phase : kAggregationPhases) {
    // The key field wider than the stored key, and narrower.
    for (std::uint32_t width :
         {static_cast<std::uint32_t>(phase.width + 6), std::uint32_t{20}}) {
      SCOPED_TRACE(std::string(phase.name) + ", key width " +
                   std::to_string(width));
      // phase.width is 80 or 154 (see the structure test below), so 20 is always the narrower
      // case.
      const bool wide = static_cast<int>(width) > phase.width;
      const std::string prefix(static_cast<std::size_t>(phase.width), 'A');
      // Trace for NATURE: Nature, the deleted NATURE and nature are counted together, so NPUB is 3
      // and tc is 10 + 20 + 30 = 60. i3f is 3 × 33.333 = 99.999, i3j is 1.5 + blank + 0.25 = 1.75,
      // r6f is 1 + 3 + 2 = 6 and r6j is 2 + 4 + 1 = 7. " Nature" keeps its leading space and forms
      // its own group.
      std::vector<SourceRecord> records = {
          {"Nature", 10, 33.333, 1.5, 1, 2},
          {"", 1, "", "", "", ""},
          {"NATURE", 20, 33.333, "", 3, 4, /*deleted=*/true},
          {" Nature", 5, 1, 2, 5, 6},
          {"nature", 30, 33.333, 0.25, 2, 1},
          {"Caf\xe9", 7, 0, 0, 0, 0},
          {"CAF\xc9", 8, 0, 0, 0, 0},
      };
      if (wide) {
        // Two groups that agree in their first W characters.
        records.push_back({prefix + "X", 1, 1, 1, 1, 1});
        records.push_back({prefix + "y", 2, 2, 2, 2, 2});
        records.push_back({prefix + "x", 3, 3, 3, 3, 3});
      }
      testing_support::TempDir dir;
      testing_support::ScriptedHandler handler;
      platform::Runtime rt(&handler, dir.path().string());
      std::vector<Row> rows;
      for (const SourceRecord& r : records) rows.push_back(ToRow(r));
      WriteTable(dir.file(phase.source_file()), SourceFields(phase, width), rows);
      const auto source_before = ReadFileBytes(dir.file(phase.source_file()));

      phase.run(rt);

      EXPECT_TRUE(handler.errors().empty());
      // Output order follows the upper-cased key bytes: blank, space, the A prefix, CAF\xc9 before
      // CAF\xe9 (upper-casing leaves byte \xe9 as it is), then NATURE.
      std::vector<Group> expected = {
          {"",
           {"      1", "       1", "          0.000", "          0.000",
            "        0", "        0"}},
          {" NATURE",
           {"      1", "       5", "          1.000", "          2.000",
            "        5", "        6"}}};
      if (wide) {
        expected.push_back({prefix,
                            {"      2", "       4", "          4.000",
                             "          4.000", "        4", "        4"}});
        expected.push_back({prefix,
                            {"      1", "       2", "          2.000",
                             "          2.000", "        2", "        2"}});
      }
      expected.push_back({"CAF\xc9",
                          {"      1", "       8", "          0.000",
                           "          0.000", "        0", "        0"}});
      expected.push_back({"CAF\xe9",
                          {"      1", "       7", "          0.000",
                           "          0.000", "        0", "        0"}});
      expected.push_back({"NATURE",
                          {"      3", "      60", "         99.999",
                           "          1.750", "        6", "        7"}});
      TableContents out = ReadTable(dir.file(phase.output_file()));
      ExpectGroups(out, phase, expected);
      // Each group's record: its blank append and one write-back.
      EXPECT_EQ(std::size_t{out.change_counter}, 1 + 2 * expected.size());
      // The source is read only.
      EXPECT_EQ(ReadFileBytes(dir.file(phase.source_file())), source_before);
      // Each index file holds its key expression, found as a byte run.
      EXPECT_TRUE(FileContains(dir.file(phase.source_index_file()),
                               phase.source_index_key));
      EXPECT_TRUE(FileContains(dir.file(phase.output_index_file()),
                               phase.output_index_key));
    }
  }
}

TEST(Aggregation, EmptySourceGivesTheStructureAlone) {
  for (const Phase& phase : kAggregationPhases) {
    SCOPED_TRACE(phase.name);
    testing_support::TempDir dir;
    testing_support::ScriptedHandler handler;
    platform::Runtime rt(&handler, dir.path().string());
    WriteTable(dir.file(phase.source_file()), SourceFields(phase, 30), {});

    phase.run(rt);

    EXPECT_TRUE(handler.errors().empty());
    TableContents out = ReadTable(dir.file(phase.output_file()));
    EXPECT_EQ(out.record_count, 0u);
    // 32 header bytes, 7 field descriptors of 32 bytes and one terminator byte: 32 + 224 + 1 =
    // 257.
    EXPECT_EQ(out.header_length, 257u);
    // One deletion byte, then 7 + 8 + 15 + 15 + 9 + 9 = 63 bytes of sums, plus the key width.
    EXPECT_EQ(out.record_length, static_cast<std::uint32_t>(phase.width) + 64);
    EXPECT_EQ(out.change_counter, 1);
    testing_support::ExpectFields(
        out.fields, {{platform::Upper(phase.output_key), 'C',
                      static_cast<std::uint32_t>(phase.width), 0},
                     {"NPUB", 'N', 7, 0},
                     {"TC", 'N', 8, 0},
                     {"I3F", 'N', 15, 3},
                     {"I3J", 'N', 15, 3},
                     {"R6F", 'N', 9, 0},
                     {"R6J", 'N', 9, 0}});

    // The structure table stays: key field, then NPub in mixed case.
    TableContents temp = ReadTable(dir.file("temp.dbf"));
    ASSERT_EQ(temp.record_count, 7u);
    std::string key_name = phase.output_key;
    key_name.resize(10, ' ');
    // FIELD_LEN is three characters, so 80 is written " 80".
    const std::vector<std::vector<std::string>> structure = {
        {key_name, "c", phase.width == 154 ? "154" : " 80", "    "},
        {"NPub      ", "n", "  7", "    "},
        {"tc        ", "n", "  8", "    "},
        {"i3f       ", "n", " 15", "   3"},
        {"i3j       ", "n", " 15", "   3"},
        {"r6f       ", "n", "  9", "    "},
        {"r6j       ", "n", "  9", "    "}};
    for (std::size_t r = 0; r < structure.size(); ++r) {
      EXPECT_EQ(temp.Raw(r, "FIELD_NAME"), structure[r][0]);
      EXPECT_EQ(temp.Raw(r, "FIELD_TYPE"), structure[r][1]);
      EXPECT_EQ(temp.Raw(r, "FIELD_LEN"), structure[r][2]);
      EXPECT_EQ(temp.Raw(r, "FIELD_DEC"), structure[r][3]);
    }
  }
}

// A sum too wide for its field is left blank, and the group's next
// addition starts again from 0.
TEST(Aggregation, OverflowingSumRestartsFromZero) {
  const Phase& phase = kAggregationPhases[0];
  testing_support::TempDir dir;
  testing_support::ScriptedHandler handler;
  platform::Runtime rt(&handler, dir.path().string());
  // A source tc of N 9 lets 60000000 through. 60000000 + 60000000 = 120000000 needs 9 digits, more
  // than tc N 8 holds, so one alert is raised. The sum restarts at 0, and the third record leaves
  // 5.
  WriteTable(dir.file(phase.source_file()), SourceFields(phase, 10, 9),
             {ToRow({"J", 60000000, 0, 0, 0, 0}),
              ToRow({"J", 60000000, 0, 0, 0, 0}), ToRow({"J", 5, 0, 0, 0, 0})});

  phase.run(rt);

  ASSERT_EQ(handler.errors().size(), 1u);
  EXPECT_EQ(handler.errors()[0].code, platform::ErrorCode::kDataWidth);
  TableContents out = ReadTable(dir.file(phase.output_file()));
  ASSERT_EQ(out.record_count, 1u);
  EXPECT_EQ(out.Raw(0, "TC"), "       5");
  // The count is not affected by the overflow: all three records are counted.
  EXPECT_EQ(out.Raw(0, "NPUB"), "      3");
}

}  // namespace
