// The whole run on randomly damaged input tables with every error ignored:
// whatever the damage, the run must come to its end (no endless loop of
// alerts), never crash (the sanitizer build checks the memory), and leave
// the input files as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

namespace {

using platform::Recovery;
using platform::RuntimeError;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Ignores every error up to a bound, then aborts: a run that raises more
// than that on six papers is going round in circles.
class BoundedIgnore : public platform::ErrorHandler {
 public:
  static constexpr int kBound = 5000;
  Recovery OnError(const RuntimeError& error) override {
    last_ = error.operation + ": " + error.message;
    return ++count_ > kBound ? Recovery::kAbort : Recovery::kIgnore;
  }
  int count() const { return count_; }
  const std::string& last() const { return last_; }

 private:
  int count_ = 0;
  std::string last_;
};

void WriteFixture(const TempDir& dir) {
  testing_support::WriteInputTables(
      dir,
      {.extra_core_fields = {{"NOTE", 'M', 10, 0}},
       .papers = {{{"P1", "PHYS REV", "Physical Review", "Article", 2010, 10, "a note"}},
                  {{"P2", "PHYS REV", "Physical Review", "Article; Letter", 2010, 3, ""}},
                  {{"P3", "PHYS REV", "Physical Review", "Review", 2010, 7, "more"}},
                  {{"P4", "NATURE", "Nature", "Article", 2011, 50, ""}, true},
                  {{"P5", "NATURE", "Nature", "Letter", 2011, 0, ""}},
                  {{"P6", "NATURE", "Nature", "Editorial Material", 2011, 1, ""}}},
       .addresses = {{{"P1", "Univ A, Berlin", "Berlin, Germany"}},
                     {{"P2", "Univ B, Paris", "France"}},
                     {{"P4", "Univ B, Paris", "Paris, France"}, true}},
       .authors = {{{"P1", "Smith J"}}, {{"P2", "Doe A"}}, {{"P9", "Lee K"}}}});
}

const char* const kInputs[] = {"core.dbf", "core.dbt", "cs.dbf", "au.dbf"};

// One round's damage to the input files, in memory: one or two files get a
// few bytes changed, mostly in the head, and now and then a cut.
void Damage(std::mt19937& rng, std::map<std::string, Bytes>& files) {
  const int count = 1 + static_cast<int>(rng() % 2);
  for (int f = 0; f < count; ++f) {
    Bytes& bytes = files[kInputs[rng() % 4]];
    if (bytes.empty()) continue;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t limit = rng() % 2 ? std::min<std::size_t>(bytes.size(), 300)
                                          : bytes.size();
      bytes[rng() % limit] = static_cast<std::uint8_t>(rng());
    }
    if (rng() % 6 == 0) bytes.resize(rng() % (bytes.size() + 1));
  }
}

// 150 rounds from one random stream, in shards of 30 that a parallel test
// run spreads; each shard draws the damage of the rounds before its own.
constexpr int kRoundsPerShard = 30;
class DamagedRun : public ::testing::TestWithParam<int> {};

TEST_P(DamagedRun, EndsWithoutCrashOrEndlessAlertsAndLeavesInputs) {
  std::map<std::string, Bytes> fixture;
  {
    TempDir dir;
    WriteFixture(dir);
    for (const char* name : kInputs) fixture[name] = ReadFileBytes(dir.file(name));
  }
  std::mt19937 rng(2024);
  const int first = GetParam() * kRoundsPerShard;
  int completed = 0;
  for (int round = 0; round < first + kRoundsPerShard; ++round) {
    std::map<std::string, Bytes> files = fixture;
    Damage(rng, files);
    if (round < first) continue;
    SCOPED_TRACE(round);
    TempDir dir;
    for (const auto& [name, bytes] : files) WriteFileBytes(dir.file(name), bytes);

    BoundedIgnore handler;
    bool aborted = false;
    try {
      platform::Runtime rt(&handler, dir.path().string());
      batch::RunPhases(rt, 1 + round % 3);
    } catch (const platform::RunAborted&) {
      aborted = true;
    }
    EXPECT_FALSE(aborted) << handler.count() << " alerts, the last: " << handler.last();
    completed += !aborted;
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(ReadFileBytes(dir.file(name)), bytes) << name;
    }
  }
  EXPECT_GT(completed, 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, DamagedRun, ::testing::Range(0, 5));

}  // namespace
