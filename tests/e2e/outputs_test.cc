// The files a run makes: each is a new file of the run's folder, never
// written through a symlink or over an input that an output name reaches.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinaryRun;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOption3[] = "x\r3\r";

// Every entry of the folder: a symlink by its target, a file by its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& folder) {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      const std::string target = fs::read_symlink(entry.path()).string();
      entries[name + " ->"] = Bytes(target.begin(), target.end());
    } else {
      entries[name] = ReadFileBytes(entry.path().string());
    }
  }
  return entries;
}

// Symlinks at output names, to another user's files or to nowhere: each is
// replaced by a new file of the folder, what it pointed to stays as it was
// (or unmade), and the outputs are byte for byte those of a folder without
// the symlinks.
TEST(Outputs, SymlinksAtOutputNamesAreReplacedNotFollowed) {
  TempDir plain;
  TempDir linked;
  TempDir elsewhere;
  testing_support::CopyExampleTables(plain.path().string());
  testing_support::CopyExampleTables(linked.path().string());
  testing_support::CopyExampleTables(elsewhere.path().string());
  const std::map<std::string, Bytes> others = Snapshot(elsewhere.path().string());
  struct Link {
    const char* name;
    const char* target;  // in `elsewhere`
  };
  const Link links[] = {
      {"j9.idx", "core.dbf"},      // a file that is no index
      {"i3core.dbf", "cs.dbf"},    // a table
      {"temp.dbt", "au.dbf"},      // the memo name a table's creation clears
      {"so.idx", "none.idx"},      // nothing: dangling
      {"maltrov.dbf", "none.dbf"},
  };
  for (const Link& link : links) {
    fs::create_symlink(elsewhere.file(link.target), linked.file(link.name));
  }
  const BinaryRun plain_run =
      testing_support::RunBinary(MORLIX_BINARY, plain.path().string(), kOption3);
  const BinaryRun linked_run =
      testing_support::RunBinary(MORLIX_BINARY, linked.path().string(), kOption3);
  ASSERT_EQ(plain_run.exit_code, 0) << plain_run.err;
  EXPECT_EQ(linked_run.exit_code, 0) << linked_run.err;
  EXPECT_EQ(linked_run.err, "");
  EXPECT_TRUE(Snapshot(elsewhere.path().string()) == others)
      << "a file outside the folder changed or appeared";
  for (const Link& link : links) {
    EXPECT_FALSE(fs::is_symlink(linked.file(link.name))) << link.name;
  }
  EXPECT_FALSE(fs::exists(linked.file("temp.dbt")));
  // The same entries (a symlink would keep its mark), then the same bytes
  // but for a table header's date, which may differ between the two runs.
  std::vector<std::string> linked_names, plain_names;
  for (const auto& [name, bytes] : Snapshot(linked.path().string())) {
    linked_names.push_back(name);
  }
  for (const auto& [name, bytes] : Snapshot(plain.path().string())) {
    plain_names.push_back(name);
  }
  EXPECT_EQ(linked_names, plain_names)
      << "the outputs differ from those of a folder without symlinks";
  testing_support::ExpectSameFiles(linked, plain, plain_names);
  for (const char* input : {"core.dbf", "cs.dbf", "au.dbf"}) {
    EXPECT_TRUE(ReadFileBytes(linked.file(input)) ==
                ReadFileBytes(std::string(MORLIX_SOURCE_DIR) + "/examples/" + input))
        << input << " changed";
  }
}

// An output name that reaches an input, by a symlink either way or a hard
// link: the run stops before it makes anything, names both, and leaves the
// folder as it was.
TEST(Outputs, InputReachedByAnOutputNameStopsTheRun) {
  enum class Link { kInputToOutput, kOutputToInput, kHardLink };
  struct Case {
    const char* input;
    const char* output;
    Link link;
  };
  const Case cases[] = {
      {"core.dbf", "i3core.dbf", Link::kInputToOutput},
      {"cs.dbf", "i3cs.dbf", Link::kInputToOutput},
      {"au.dbf", "nr2.idx", Link::kOutputToInput},
      {"core.dbf", "temp2.dbf", Link::kHardLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.output);
    TempDir dir;
    testing_support::CopyExampleTables(dir.path().string());
    const std::string input = dir.file(c.input);
    const std::string output = dir.file(c.output);
    switch (c.link) {
      case Link::kInputToOutput:
        // The data lives under the output's name; the input is a link.
        fs::rename(input, output);
        fs::create_symlink(c.output, input);
        break;
      case Link::kOutputToInput:
        fs::create_symlink(c.input, output);
        break;
      case Link::kHardLink:
        fs::create_hard_link(input, output);
        break;
    }
    const std::map<std::string, Bytes> before = Snapshot(dir.path().string());
    const BinaryRun run =
        testing_support::RunBinary(MORLIX_BINARY, dir.path().string(), kOption3);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(std::string("morlix: the output ") + c.output +
                           " is the input " + c.input +
                           " (the same file): making it would destroy the "
                           "input, so nothing was written"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Snapshot(dir.path().string()) == before) << "the folder changed";
  }
}

}  // namespace
