// The data generator: same seed, same files; tables that open and hold the
// fields the run reads, with the properties the profiles promise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ExpectSameBytes;
using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::ReadUndatedBytes;
using testing_support::TableContents;
using testing_support::TempDir;

// A failed ASSERT here returns only from this helper, so the calling test goes on.
void Generate(const std::string& dir, const std::string& args) {
  ASSERT_TRUE(testing_support::GenerateTables(dir, args));
}

std::string Trimmed(const TableContents& t, std::size_t r, const char* field) {
  return std::string(platform::RTrim(t.Raw(r, field)));
}

// Seed 11 twice must give the same bytes, apart from what ReadUndatedBytes leaves out. Seed 12
// must differ. --memo makes core.dbt exist, so it can be compared.
TEST(Generator, SameSeedGivesSameFilesOtherSeedOthers) {
  TempDir a, b, c;
  const std::string args = "--papers 3000 --profile realistic --memo";
  Generate(a.path().string(), args + " --seed 11");
  Generate(b.path().string(), args + " --seed 11");
  Generate(c.path().string(), args + " --seed 12");
  for (const char* file : {"core.dbf", "core.dbt", "cs.dbf", "au.dbf"}) {
    SCOPED_TRACE(file);
    const auto first = ReadUndatedBytes(a.file(file));
    ASSERT_FALSE(first.empty());
    ExpectSameBytes(ReadUndatedBytes(b.file(file)), first);
    EXPECT_FALSE(first == ReadUndatedBytes(c.file(file)));
  }
}

struct FieldCase {
  const char* table;
  const char* field;
  char type;
};

TEST(Generator, RealisticTablesHoldTheFieldsTheRunReads) {
  TempDir dir;
  Generate(dir.path().string(), "--papers 2000 --seed 5 --profile realistic");
  // Type 'C' is character and 'N' is numeric.
  const FieldCase kFields[] = {
      {"core.dbf", "NR", 'C'},    {"core.dbf", "J9", 'C'},
      {"core.dbf", "SO", 'C'},    {"core.dbf", "DT", 'C'},
      {"core.dbf", "PY", 'N'},    {"core.dbf", "TC", 'N'},
      {"cs.dbf", "NR", 'C'},      {"cs.dbf", "CS", 'C'},
      {"cs.dbf", "COUNTRY", 'C'}, {"au.dbf", "NR", 'C'},
      {"au.dbf", "AU", 'C'},
  };
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(std::string(c.table) + " " + c.field);
    const TableContents t = ReadTable(dir.file(c.table));
    const int i = t.FieldIndex(c.field);
    ASSERT_GE(i, 0);
    EXPECT_EQ(t.fields[static_cast<std::size_t>(i)].type, c.type);
  }

  const TableContents core = ReadTable(dir.file("core.dbf"));
  ASSERT_EQ(core.record_count, 2000u);
  // The record is at least 900 bytes long.
  EXPECT_GE(core.record_length, 900u);  // a real download's width
  std::set<std::string> nrs, journals;
  std::string previous;
  int compound = 0, uncited = 0, max_tc = 0;
  for (std::size_t r = 0; r < core.records.size(); ++r) {
    const std::string nr = Trimmed(core, r, "NR");
    // A strictly ascending order of NR strings also proves they are unique. Since previous starts
    // empty, the first NR cannot be blank.
    EXPECT_LT(previous, nr) << "record " << r + 1;  // unique, ascending
    previous = nr;
    nrs.insert(nr);
    journals.insert(Trimmed(core, r, "J9"));
    compound += Trimmed(core, r, "DT").find(';') != std::string::npos;
    const int tc = static_cast<int>(core.Number(r, "TC"));
    uncited += tc == 0;
    max_tc = std::max(max_tc, tc);
  }
  // Between 60 and 80 distinct journals in 2000 papers. At least one compound document type. More
  // than 200 uncited papers, and at least one cited more than 200 times.
  EXPECT_GE(journals.size(), 60u);
  EXPECT_LE(journals.size(), 80u);
  EXPECT_GT(compound, 0);
  EXPECT_GT(uncited, 200);
  EXPECT_GT(max_tc, 200);

  // Every address and author belongs to a paper; 1-6 and 1-10 per paper.
  for (const auto& [table, most] :
       {std::pair{"cs.dbf", 6u}, std::pair{"au.dbf", 10u}}) {
    SCOPED_TRACE(table);
    // cs may hold 1 to 6 records per paper and au 1 to 10, which bounds their counts between the
    // paper count and that many times it. Each NR must name a core paper.
    const TableContents t = ReadTable(dir.file(table));
    EXPECT_GE(t.record_count, core.record_count);
    EXPECT_LE(t.record_count, core.record_count * most);
    for (std::size_t r = 0; r < t.records.size(); ++r)
      ASSERT_TRUE(nrs.count(Trimmed(t, r, "NR"))) << "record " << r + 1;
  }
}

TEST(Generator, OptionsChangeTheCoreLayout) {
  TempDir dir;
  Generate(dir.path().string(),
           "--papers 50 --seed 2 --profile realistic --memo --char-py");
  const TableContents core = ReadTable(dir.file("core.dbf"));
  // Version byte 131 marks a table with a memo file. --char-py turns PY from numeric to character,
  // and ABSTRACT is the memo field stored in core.dbt.
  EXPECT_EQ(core.version, 131);  // a memo field
  EXPECT_EQ(core.fields[static_cast<std::size_t>(core.FieldIndex("PY"))].type,
            'C');
  EXPECT_EQ(
      core.fields[static_cast<std::size_t>(core.FieldIndex("ABSTRACT"))].type,
      'M');
  EXPECT_FALSE(ReadFileBytes(dir.file("core.dbt")).empty());
}

TEST(Generator, EdgeProfileHoldsTheAwkwardCases) {
  TempDir dir;
  Generate(dir.path().string(), "--papers 80 --seed 1 --profile edge");
  const TableContents core = ReadTable(dir.file("core.dbf"));
  ASSERT_EQ(core.record_count, 80u);
  std::set<std::string> seen_nr;
  // Each flag is OR-ed over all 80 records, so every awkward case must occur at least once. A set
  // insert that returns false for second means that NR was already seen.
  bool deleted = false, blank_j9 = false, duplicate_nr = false,
       blank_tc = false, negative_tc = false, cut_type = false, long_so = false;
  for (std::size_t r = 0; r < core.records.size(); ++r) {
    deleted |= core.records[r].deleted;
    blank_j9 |= Trimmed(core, r, "J9").empty();
    duplicate_nr |= !seen_nr.insert(Trimmed(core, r, "NR")).second;
    blank_tc |= Trimmed(core, r, "TC").empty();
    negative_tc |= core.Number(r, "TC") < 0;
    cut_type |= Trimmed(core, r, "DT").find(';') != std::string::npos;
    long_so |= Trimmed(core, r, "SO").size() > 154;
  }
  EXPECT_TRUE(deleted && blank_j9 && duplicate_nr && blank_tc && negative_tc &&
              cut_type && long_so);

  const TableContents cs = ReadTable(dir.file("cs.dbf"));
  const TableContents au = ReadTable(dir.file("au.dbf"));
  // cs_without_paper is checked against seen_nr, which holds every NR the core loop above met.
  bool long_cs = false, long_au = false, comma_country = false,
       cs_without_paper = false;
  for (std::size_t r = 0; r < cs.records.size(); ++r) {
    long_cs |= Trimmed(cs, r, "CS").size() > 80;
    comma_country |= Trimmed(cs, r, "COUNTRY").find(',') != std::string::npos;
    cs_without_paper |= !seen_nr.count(Trimmed(cs, r, "NR"));
  }
  for (std::size_t r = 0; r < au.records.size(); ++r)
    long_au |= Trimmed(au, r, "AU").size() > 80;
  EXPECT_TRUE(long_cs && long_au && comma_country && cs_without_paper);
}

}  // namespace
