/*
 * Tests batch::PreparePaperTable, which reads core.dbf from the runtime's directory and leaves
 * three things: i3core.dbf with the core fields plus thirteen indicator fields, a j9.idx index,
 * and the pointer on the first record in j9 order. The structure passes through temp.dbf. One test
 * writes one core record per DtCase and checks which records survive, how their dt is cut, that
 * indicators stay blank and that core.dbf is byte-for-byte unchanged. Another checks the temp rows
 * and the created field definitions on an empty table. Two more use a kAbort handler to check the
 * single error raised when core is missing or a field name collides.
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
using testing_support::ReadTable;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TableContents;
using testing_support::TempDir;

// NR is a character field of width 4 here, so NR values are compared as text padded to four
// blanks.
const std::vector<FieldDef> kCoreFields = {
    {"NR", 'C', 4, 0}, {"J9", 'C', 4, 0}, {"DT", 'C', 40, 0},
    {"PY", 'N', 4, 0}, {"TC", 'N', 5, 0},
};

// The uppercase indicator names, in the order the phase appends them after the core fields.
// AddsTheIndicatorFieldsThroughTemp relies on index k matching the k-th appended field.
const char* const kIndicatorNames[] = {
    "PERCENTILE", "I3J",  "I3F",    "JLOWER", "FLOWER", "JCS", "FCS",
    "JNCS",       "FNCS", "COUNTJ", "COUNTF", "R6J",    "R6F"};

// Right-pads with blanks to a stored field width. It requires text.size() <= width, since the
// subtraction is unsigned.
std::string Pad(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// One core record per case: whether it reaches i3core, and with which dt.
struct DtCase {
  const char* dt;
  // A deleted core record never reaches i3core, even when its type would be admitted.
  bool deleted_in_core;
  const char* kept_as;  // nullptr: the record goes
};

// The expected outcomes show that admission is case-sensitive and that a leading blank excludes a
// record. Where a record is kept, dt holds the text before the first semicolon, so "Editorial;
// Letter" becomes "Editorial" and ";Article" becomes empty. "Review   " matches "Review" only
// because padding to 40 hides trailing blanks, while a trailing tab survives.
const DtCase kDtCases[] = {
    {"Article", false, "Article"},
    {"Articles; Book", false, "Articles"},
    {"Proceedings Paper", false, "Proceedings Paper"},
    {"Letter", false, "Letter"},
    {"LETTER", false, nullptr},
    {"Review", false, "Review"},
    {"Review   ", false, "Review"},
    {" Review", false, nullptr},
    {"review", false, nullptr},
    {"Book Review", false, nullptr},
    {"Review; Book", false, nullptr},
    {"Review;Proceedings Paper", false, "Review"},
    {"", false, nullptr},
    {"Note", false, nullptr},
    {"Editorial; Letter", false, "Editorial"},
    {";Article", false, ""},
    {"Article; Letter; Note", false, "Article"},
    {"Article", true, nullptr},
    {"Article\t", false, "Article\t"},
};

// Each test gets a fresh TempDir as the runtime's working directory and a default ScriptedHandler
// that collects errors; tests that need an abort build their own handler.
class PaperTableTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return dir_.file(name); }

  TempDir dir_;
  ScriptedHandler handler_;
};

TEST_F(PaperTableTest, KeepsAdmittedPapersAndCutsTheirType) {
  // j9 descends with the record number, so j9 order is not record order.
  std::vector<Row> rows;
  const std::size_t n = std::size(kDtCases);
  for (std::size_t i = 0; i < n; ++i) {
    Row row;
    // NR is i as text and J9 is one letter counting down from 'Z' (19 cases reach 'H'), so later
    // records sort first. PY is 2000+i, and TC is blank only for record 0, to check that a blank
    // numeric arrives as zero.
    row.values = {Value(std::to_string(i)), Value(std::string(1, 'Z' - i)),
                  Value(kDtCases[i].dt), Value(2000 + static_cast<int>(i)),
                  i == 0 ? Value("") : Value(static_cast<int>(i))};
    row.deleted = kDtCases[i].deleted_in_core;
    rows.push_back(row);
  }
  testing_support::WriteTable(File("core.dbf"), kCoreFields, rows);
  // The snapshot lets the final check prove the phase leaves its input untouched.
  const auto core_before = testing_support::ReadFileBytes(File("core.dbf"));

  platform::Runtime rt(&handler_, dir_.path().string());
  batch::PreparePaperTable(rt);
  std::size_t last_kept = 0;
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The kept case with the highest index has the smallest j9, so it is first in index order.
    // Because i3core keeps core's record order, its record number equals kept_count.
    if (kDtCases[i].kept_as != nullptr) last_kept = i, ++kept_count;
  }
  // The pointer stands on the first paper in j9 order: the last one kept.
  ASSERT_FALSE(rt.Eof());
  EXPECT_EQ(rt.RecNo(), kept_count);
  EXPECT_EQ(rt.Text("NR"), Pad(std::to_string(last_kept), 4));
  rt.CloseAll();
  EXPECT_TRUE(handler_.errors().empty());

  const TableContents table = ReadTable(File("i3core.dbf"));
  ASSERT_EQ(table.fields.size(), kCoreFields.size() + 13);
  ASSERT_EQ(table.records.size(), kept_count);
  // Kept records appear in core's order, so r advances only on kept cases.
  std::size_t r = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kDtCases[i].dt);
    if (kDtCases[i].kept_as == nullptr) continue;
    EXPECT_FALSE(table.records[r].deleted);
    EXPECT_EQ(table.Raw(r, "NR"), Pad(std::to_string(i), 4));
    EXPECT_EQ(table.Raw(r, "DT"), Pad(kDtCases[i].kept_as, 40));
    if (i == 0) {
      EXPECT_EQ(table.Raw(r, "TC"), "    0") << "blank tc arrives as 0";
    }
    for (const char* name : kIndicatorNames) {
      // Indicators must be all blanks, not zero.
      EXPECT_EQ(table.Raw(r, name).find_first_not_of(' '), std::string::npos)
          << name;
    }
    ++r;
  }
  EXPECT_EQ(testing_support::ReadFileBytes(File("core.dbf")), core_before);
}

TEST_F(PaperTableTest, AddsTheIndicatorFieldsThroughTemp) {
  testing_support::WriteTable(File("core.dbf"), kCoreFields, {});
  platform::Runtime rt(&handler_, dir_.path().string());
  batch::PreparePaperTable(rt);
  // Even with no records, the phase builds the full structure and leaves the pointer at Eof.
  EXPECT_TRUE(rt.Eof());
  rt.CloseAll();
  EXPECT_TRUE(handler_.errors().empty());

  struct Expected {
    const char* name;
    std::uint32_t length;
    const char* dec_raw;  // FIELD_DEC as stored in temp
    std::uint32_t decimals;
  };
  const Expected expected[] = {
      {"percentile", 9, "   3", 3}, {"i3j", 9, "   3", 3},
      {"i3f", 9, "   3", 3},        {"jlower", 9, "   1", 1},
      {"flower", 9, "   1", 1},     {"jcs", 9, "   3", 3},
      {"fcs", 9, "   3", 3},        {"jncs", 9, "   3", 3},
      {"fncs", 9, "   3", 3},       {"countj", 6, "    ", 0},
      {"countf", 6, "    ", 0},     {"r6j", 6, "    ", 0},
      {"r6f", 6, "    ", 0},
  };
  // temp.dbf holds one record per field of the new table: core fields first, then the indicators
  // in kIndicatorNames order. So row kCoreFields.size()+k describes indicator k.
  const TableContents temp = ReadTable(File("temp.dbf"));
  ASSERT_EQ(temp.records.size(), kCoreFields.size() + 13);
  const TableContents i3core = ReadTable(File("i3core.dbf"));
  EXPECT_TRUE(i3core.records.empty());
  ASSERT_EQ(i3core.fields.size(), kCoreFields.size() + 13);
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    SCOPED_TRACE(expected[k].name);
    const std::size_t r = kCoreFields.size() + k;
    // In temp, names are lowercase padded to ten, the type is 'n', and whole-number fields leave
    // FIELD_DEC blank. The created table has uppercase names, type 'N' and decimals 0.
    EXPECT_EQ(temp.Raw(r, "FIELD_NAME"), Pad(expected[k].name, 10));
    EXPECT_EQ(temp.Raw(r, "FIELD_TYPE"), "n");
    EXPECT_EQ(temp.Number(r, "FIELD_LEN"), expected[k].length);
    EXPECT_EQ(temp.Raw(r, "FIELD_DEC"), expected[k].dec_raw);
    const FieldDef& field = i3core.fields[r];
    EXPECT_EQ(field.name, kIndicatorNames[k]);
    EXPECT_EQ(field.type, 'N');
    EXPECT_EQ(field.length, expected[k].length);
    EXPECT_EQ(field.decimals, expected[k].decimals);
  }
  // An empty table's index holds no key: the header page alone.
  EXPECT_EQ(std::filesystem::file_size(File("j9.idx")), 1024u);
}

TEST_F(PaperTableTest, MissingCoreFailsAtTheStructureCopyWithNothingWritten) {
  // With kAbort, the first reported error throws RunAborted out of the phase. The runtime sits in
  // a scope so it is destroyed before the directory is inspected.
  ScriptedHandler handler(platform::Recovery::kAbort);
  {
    platform::Runtime rt(&handler, dir_.path().string());
    EXPECT_THROW(batch::PreparePaperTable(rt), platform::RunAborted);
  }
  ASSERT_EQ(handler.errors().size(), 1u);
  EXPECT_EQ(handler.errors()[0].code, platform::ErrorCode::kNoTable);
  EXPECT_EQ(handler.errors()[0].operation, "COPY STRUCTURE");
  EXPECT_NE(handler.errors()[0].message.find("area has no database in use"),
            std::string::npos);
  // Not even temp.dbf exists, so the failure comes before any file is written.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PaperTableTest, CoreFieldNamedLikeAnIndicatorFailsTheCreate) {
  std::vector<FieldDef> fields = kCoreFields;
  // A core field named JCS puts JCS into temp twice, so creating i3core from temp fails.
  fields.push_back({"JCS", 'N', 5, 1});
  testing_support::WriteTable(File("core.dbf"), fields, {});
  ScriptedHandler handler(platform::Recovery::kAbort);
  {
    platform::Runtime rt(&handler, dir_.path().string());
    EXPECT_THROW(batch::PreparePaperTable(rt), platform::RunAborted);
  }
  ASSERT_EQ(handler.errors().size(), 1u);
  EXPECT_EQ(handler.errors()[0].code, platform::ErrorCode::kArgument);
  // jcs is the sixth indicator, after core's six fields in temp.
  EXPECT_EQ(handler.errors()[0].message,
            "Field# 12: field 'JCS' already available");
  EXPECT_FALSE(std::filesystem::exists(File("i3core.dbf")));
}

}  // namespace
