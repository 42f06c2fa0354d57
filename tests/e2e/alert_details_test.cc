// An alert keeps its fixed text and says where the fault is: a value too
// wide for its field names the table and the record it was to go to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::Row;

TEST(AlertDetails, ValueTooWideNamesTableAndRecord) {
  // Two source titles; the second (record 2 of i3so in key order) has 1,001
  // papers of 99,999 citations each, a sum of 100,098,999 that its N 8.0
  // field cannot hold. Every other value fits.
  testing_support::TempDir dir;
  std::vector<Row> papers = {{{"A0", "AAA", "AAA", "Article", 2010, 1}}};
  for (int i = 1; i <= 1001; ++i) {
    papers.push_back({{"Z" + std::to_string(i), "ZZZ", "ZZZ", "Article", 2010, 99999}});
  }
  testing_support::WriteInputTables(dir, {.papers = papers});
  const std::vector<std::uint8_t> core = testing_support::ReadFileBytes(dir.file("core.dbf"));

  const testing_support::BinaryRun run =
      testing_support::RunBinary(MORLIX_BINARY, dir.path().string(), "x\r3\rii");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("Run-time error 205: Data width error"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("REPLACE: numeric field overflow in assign"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("100098999.00 = 100098999 > N8.0 field (i3so.dbf, record 2)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testing_support::ReadTable(dir.file("i3so.dbf")).Raw(1, "TC"), "        ");
  EXPECT_TRUE(testing_support::ReadFileBytes(dir.file("core.dbf")) == core);
}

}  // namespace
