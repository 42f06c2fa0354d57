// Whole runs over generated data: every option on the edge and realistic
// profiles ends without an alert, and the tables agree with one another
// (each address and author kept, every record counted once by its
// aggregation, citation sums carried through unchanged).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadTable;
using testing_support::TableContents;

// Adds every record in records, deleted ones included.
double Sum(const TableContents& t, const char* field) {
  double sum = 0;
  for (std::size_t r = 0; r < t.records.size(); ++r) sum += t.Number(r, field);
  return sum;
}

struct Case {
  const char* generator_args;
  // Typed after "x" at the prompt, each followed by a carriage return.
  const char* option;
};

TEST(GeneratedRun, TablesAgreeWithOneAnother) {
  const Case kCases[] = {
      {"--papers 300 --seed 1 --profile edge", "1"},
      {"--papers 300 --seed 1 --profile edge", "2"},
      {"--papers 300 --seed 1 --profile edge", "3"},
      {"--papers 120 --seed 4 --profile edge --memo --char-py", "3"},
      {"--papers 3000 --seed 3 --profile realistic", "3"},
      {"--papers 1500 --seed 8 --profile realistic --memo --char-py", "2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.generator_args) + " option " + c.option);
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::GenerateTables(dir.path().string(), c.generator_args));
    const testing_support::BinaryRun run = testing_support::RunBinary(
        MORLIX_BINARY, dir.path().string(), std::string("x\r") + c.option + "\r");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Empty stderr means the run raised no alert at all.
    EXPECT_EQ(run.err, "");

    const TableContents core = ReadTable(dir.file("core.dbf"));
    const TableContents cs = ReadTable(dir.file("cs.dbf"));
    const TableContents au = ReadTable(dir.file("au.dbf"));
    const TableContents i3core = ReadTable(dir.file("i3core.dbf"));
    const TableContents i3cs = ReadTable(dir.file("i3cs.dbf"));
    const TableContents i3au = ReadTable(dir.file("i3au.dbf"));

    // Counts core records that are not deleted and whose DT passes AdmittedType; i3core must hold
    // exactly these.
    std::uint32_t admitted = 0;
    for (std::size_t r = 0; r < core.records.size(); ++r) {
      admitted += !core.records[r].deleted && testing_support::AdmittedType(core.Raw(r, "DT"));
    }
    EXPECT_EQ(i3core.record_count, admitted);
    // Every address and author is carried into its output table, none dropped.
    EXPECT_EQ(i3cs.record_count, cs.record_count);
    EXPECT_EQ(i3au.record_count, au.record_count);
    EXPECT_LE(ReadTable(dir.file("spss.dbf")).record_count, admitted);

    struct Aggregate {
      const char* table;
      const TableContents& source;
    };
    // Each aggregate table is paired with the table it groups. NPUB summing to the source's record
    // count means each source record falls in exactly one group. The TC, R6F and R6J sums must
    // match exactly, not within a tolerance.
    const Aggregate kAggregates[] = {{"i3so.dbf", i3core},
                                     {"i3inst.dbf", i3cs},
                                     {"i3cntry.dbf", i3cs},
                                     {"i3au_t.dbf", i3au}};
    for (const Aggregate& a : kAggregates) {
      SCOPED_TRACE(a.table);
      const TableContents out = ReadTable(dir.file(a.table));
      EXPECT_EQ(Sum(out, "NPUB"), a.source.record_count);
      EXPECT_EQ(Sum(out, "TC"), Sum(a.source, "TC"));
      EXPECT_EQ(Sum(out, "R6F"), Sum(a.source, "R6F"));
      EXPECT_EQ(Sum(out, "R6J"), Sum(a.source, "R6J"));
    }
  }
}

}  // namespace
