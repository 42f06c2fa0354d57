/*
 * Checks the header change-counter rules against each other and against a real table. The pure
 * functions are compared with counting one write at a time and with fixed fold results around the
 * wrap. ChangeCounterModel then replays sessions of writes and commits made on a one-record
 * DbfFile, and its on_disk() must match the table's change_counter() after every commit.
 */
#include "platform/table/change_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/table/dbf_file.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

// Each closed-form count must equal the count built by stepping from 0; 3000 writes run the
// pending count past 255 many times.
TEST(ChangeCounter, PendingCountAfterMatchesCountingOneByOne) {
  int pending = 0;
  for (std::uint64_t writes = 0; writes < 3000; ++writes) {
    ASSERT_EQ(PendingCountAfter(writes), pending) << writes;
    pending = NextPendingCount(pending);
  }
}

TEST(ChangeCounter, FoldSkipsZeroAndOneAfterAWrap) {
  struct Case {
    int counter, pending, folded;
  };
  // The cases agree with adding pending modulo 256 and stepping two further when the sum does not
  // pass pending: 200 + 100 = 300 becomes 44, which is not above 100, so 46; 156 + 100 becomes 0,
  // so 2; 155 + 100 = 255 stays.
  const Case kCases[] = {
      {1, 1, 2}, {1, 254, 255}, {1, 255, 2}, {200, 100, 46},
      {156, 100, 2}, {155, 100, 255}, {2, 255, 3}, {255, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.counter * 1000 + c.pending);
    EXPECT_EQ(FoldChangeCounter(static_cast<std::uint8_t>(c.counter), c.pending),
              c.folded);
  }
}

// The model gives what a table that makes the same writes and commits
// leaves in header byte 31, commit by commit.
TEST(ChangeCounter, ModelAgreesWithATableFile) {
  // Each inner vector is one table's sessions: the write count before each commit, where 0 checks
  // a commit with nothing pending.
  const std::vector<std::vector<std::uint64_t>> kSessions = {
      {0}, {1}, {14}, {255}, {256}, {509, 510}, {3, 0, 700, 1}, {1000, 255, 2},
  };
  for (const auto& sessions : kSessions) {
    testing_support::TempDir dir;
    std::unique_ptr<DbfFile> table;
    ASSERT_TRUE(DbfFile::Create(dir.file("t.dbf"), "t", {{"A", 'C', 1, 0}},
                                &table)
                    .ok());
    // The deletion byte, then the single character of field A.
    const std::vector<std::uint8_t> record = {' ', 'x'};
    ASSERT_TRUE(table->AppendRecord(record).ok());
    ASSERT_TRUE(table->Commit().ok());
    // The model starts with one write and one commit to mirror the append and commit just made on
    // the table.
    ChangeCounterModel model;
    model.Write();
    model.Commit();
    for (std::uint64_t writes : sessions) {
      SCOPED_TRACE(writes);
      for (std::uint64_t i = 0; i < writes; ++i) {
        ASSERT_TRUE(table->WriteRecord(1, record).ok());
      }
      ASSERT_TRUE(table->Commit().ok());
      model.Write(writes);
      model.Commit();
      EXPECT_EQ(model.on_disk(), table->change_counter());
    }
    ASSERT_TRUE(table->Close().ok());
  }
}

}  // namespace
}  // namespace platform
