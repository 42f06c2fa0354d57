// The write-once path against the steps: on generated inputs of both
// profiles, every option, with and without memo texts, narrow and wide key
// fields, both paths run in-process on copies of the same tables and must
// leave the same files, byte for byte (change counters, index byte 7 and
// header dates included).

#include "batch/write_once.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ScriptedHandler;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Both paths stamp the same date even when the test runs across midnight.
::testing::Environment* const kFixedDate =
    ::testing::AddGlobalTestEnvironment(new testing_support::FixedHeaderDate);

std::map<std::string, Bytes> Files(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // A directory in the way stands for itself.
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : Bytes{'/'};
  }
  return files;
}

void Generate(const std::string& args, const fs::path& dir) {
  const std::string command = std::string("'") + MORLIX_GEN + "' --out '" +
                              dir.string() + "' " + args + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the steps in one copy of `inputs` and the write-once path in
// another; both must leave the same files.
void ExpectSameFiles(const fs::path& inputs, int option) {
  TempDir steps, once;
  for (const auto& entry : fs::directory_iterator(inputs)) {
    fs::copy_file(entry.path(), steps.path() / entry.path().filename());
    fs::copy_file(entry.path(), once.path() / entry.path().filename());
  }
  ScriptedHandler steps_handler, once_handler;
  {
    platform::Runtime rt(&steps_handler, steps.path().string());
    batch::RunSteps(rt, option);
  }
  {
    platform::Runtime rt(&once_handler, once.path().string());
    ASSERT_TRUE(batch::RunWriteOnce(rt, option)) << "the run was not planned";
  }
  EXPECT_TRUE(steps_handler.errors().empty());
  EXPECT_TRUE(once_handler.errors().empty());
  const std::map<std::string, Bytes> expected = Files(steps.path());
  const std::map<std::string, Bytes> actual = Files(once.path());
  std::vector<std::string> names, actual_names;
  for (const auto& [name, bytes] : expected) names.push_back(name);
  for (const auto& [name, bytes] : actual) actual_names.push_back(name);
  ASSERT_EQ(actual_names, names);
  for (const auto& [name, bytes] : expected) {
    const Bytes& other = actual.at(name);
    if (other == bytes) continue;
    std::size_t at = 0;
    while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
    ADD_FAILURE() << name << ": " << other.size() << " bytes, the steps left "
                  << bytes.size() << "; first difference at offset " << at;
  }
}

struct Case {
  const char* generator;
  int option;
};

TEST(WriteOnce, LeavesTheFilesOfTheSteps) {
  const Case kCases[] = {
      {"--papers 300 --seed 1 --profile edge", 1},
      {"--papers 300 --seed 1 --profile edge", 2},
      {"--papers 300 --seed 1 --profile edge", 3},
      {"--papers 200 --seed 4 --profile edge --memo --char-py", 3},
      {"--papers 300 --seed 2 --profile edge --narrow --numeric-nr", 3},
      {"--papers 300 --seed 5 --profile edge --narrow", 2},
      {"--papers 250 --seed 6 --profile edge --numeric-nr --memo", 1},
      {"--papers 5 --seed 7 --profile edge", 3},
      {"--papers 2000 --seed 3 --profile realistic", 3},
      {"--papers 1500 --seed 8 --profile realistic --memo --char-py", 2},
      {"--papers 1200 --seed 9 --profile realistic", 1},
      {"--papers 1000 --seed 11 --profile realistic --narrow --numeric-nr", 3},
      {"--papers 0 --seed 1 --profile realistic", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.generator) + " option " + std::to_string(c.option));
    TempDir inputs;
    Generate(c.generator, inputs.path());
    ExpectSameFiles(inputs.path(), c.option);
  }
}

// Many random tables: each seed draws its profile, size, option and field
// shapes. Four shards, so that a parallel test run spreads them.
class WriteOnceSweep : public ::testing::TestWithParam<int> {};

TEST_P(WriteOnceSweep, LeavesTheFilesOfTheSteps) {
  constexpr int kSeedsPerShard = 12;
  for (int k = 0; k < kSeedsPerShard; ++k) {
    const int seed = 100 + GetParam() * kSeedsPerShard + k;
    std::string args = "--seed " + std::to_string(seed);
    args += seed % 2 ? " --profile edge" : " --profile realistic";
    args += " --papers " + std::to_string(20 + (seed * 37) % 600);
    if (seed % 3 == 0) args += " --memo";
    if (seed % 6 == 0) args += " --char-py";
    if (seed % 4 == 1) args += " --narrow";
    if (seed % 5 == 2) args += " --numeric-nr";
    const int option = 1 + seed % 3;
    SCOPED_TRACE(args + " option " + std::to_string(option));
    TempDir inputs;
    Generate(args, inputs.path());
    ExpectSameFiles(inputs.path(), option);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WriteOnceSweep, ::testing::Range(0, 4));

// Outside the ordinary case the write-once path declines before it writes
// anything, and the steps run (with their alerts and what they leave).
TEST(WriteOnce, LeavesTheRestToTheSteps) {
  struct Decline {
    const char* what;
    const char* generator;
    std::function<void(const fs::path&)> change;
  };
  const Decline kDeclines[] = {
      {"a value too wide for its field", "--papers 400 --seed 2 --profile edge --overflow",
       [](const fs::path&) {}},
      {"an output that cannot be replaced", "--papers 100 --seed 1 --profile edge",
       [](const fs::path& dir) { fs::create_directory(dir / "i3inst.dbf"); }},
      {"an index that cannot be made", "--papers 100 --seed 1 --profile edge",
       [](const fs::path& dir) { fs::create_directory(dir / "nr2.idx"); }},
      {"a missing input", "--papers 100 --seed 1 --profile edge",
       [](const fs::path& dir) { fs::remove(dir / "au.dbf"); }},
      {"a memo file that cannot be read", "--papers 100 --seed 1 --profile edge --memo",
       [](const fs::path& dir) { fs::resize_file(dir / "core.dbt", 600); }},
  };
  for (const Decline& d : kDeclines) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    Generate(d.generator, dir.path());
    d.change(dir.path());
    const std::map<std::string, Bytes> before = Files(dir.path());
    ScriptedHandler handler;
    platform::Runtime rt(&handler, dir.path().string());
    EXPECT_FALSE(batch::RunWriteOnce(rt, 3));
    EXPECT_TRUE(handler.errors().empty());
    EXPECT_TRUE(Files(dir.path()) == before) << "the folder changed";
  }
}

}  // namespace
