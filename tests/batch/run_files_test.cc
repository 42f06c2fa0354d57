/*
 * Tests the run_files helpers. InputFiles plus OutputFiles(option) must cover every file a full
 * RunPhases leaves, and every listed table and index must exist. FindInputAmongOutputs must report
 * an input that an output name reaches through a symlink in either direction or a hard link, and
 * it must not report names the run does not make.
 */
#include "batch/run_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A paper table with a memo field, so that the tables copied from it bring
// memo files along.
void WriteFixture(const TempDir& dir) {
  testing_support::WriteInputTables(
      dir,
      {.extra_core_fields = {{"NOTE", 'M', 10, 0}},
       .papers = {{{"P1", "PHYS REV", "Physical Review", "Article", 2010, 10, "a note"}},
                  {{"P2", "NATURE", "Nature", "Letter", 2011, 3, ""}}},
       .addresses = {{{"P1", "Univ A, Berlin", "Berlin, Germany"}}},
       .authors = {{{"P1", "Smith J"}}, {{"P2", "Doe A"}}}});
}

// The list that guards the inputs is the list of what a run makes: every
// file a whole run leaves is in it, and every table and index file in it is
// made.
TEST(RunFiles, OutputsAreWhatAWholeRunMakes) {
  // Options 1 and 3 are run because maltrov.dbf is an output of option 3 alone.
  for (int option : {1, 3}) {
    SCOPED_TRACE(option);
    TempDir dir;
    WriteFixture(dir);
    testing_support::ScriptedHandler handler;
    {
      platform::Runtime rt(&handler, dir.path().string());
      RunPhases(rt, option);
    }
    EXPECT_TRUE(handler.errors().empty());
    const std::vector<std::string> inputs = InputFiles();
    const std::vector<std::string> outputs = OutputFiles(option);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(Contains(inputs, name) || Contains(outputs, name)) << name;
    }
    for (const std::string& name : outputs) {
      const std::string extension = fs::path(name).extension().string();
      // Only table and index names must exist after the run; other listed outputs are only
      // allowed, not required.
      if (extension == ".dbf" || extension == ".idx") {
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
      }
    }
    // Core carries a memo field, so i3core gets a .dbt as well.
    EXPECT_TRUE(fs::exists(dir.file("i3core.dbt")));
    EXPECT_EQ(Contains(outputs, "maltrov.dbf"), option == 3);
  }
}

TEST(RunFiles, InputThatAnOutputNameReachesIsFound) {
  enum class Link { kSymlinkToOutput, kSymlinkToInput, kHardLink };
  struct Case {
    const char* input;
    const char* output;
    Link link;
    int option;
    bool found;
  };
  // Each case links one input name to one output name, and found says whether the option's output
  // list contains that name.
  const Case cases[] = {
      {"core.dbf", "i3core.dbf", Link::kSymlinkToOutput, 1, true},
      {"cs.dbf", "i3cs.dbf", Link::kSymlinkToInput, 2, true},
      {"au.dbf", "temp.dbf", Link::kHardLink, 3, true},
      {"core.dbt", "i3core.dbt", Link::kSymlinkToOutput, 1, true},
      {"cs.dbf", "country.idx", Link::kSymlinkToOutput, 1, true},
      // Made under the third option only.
      {"au.dbf", "maltrov.dbf", Link::kSymlinkToOutput, 3, true},
      {"au.dbf", "maltrov.dbf", Link::kSymlinkToOutput, 1, false},
      // Names the run does not make.
      {"core.dbf", "papers.dbf", Link::kSymlinkToOutput, 3, false},
      {"core.dbf", "i3core.bak", Link::kHardLink, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.output);
    TempDir dir;
    WriteFixture(dir);
    const std::string input = dir.file(c.input);
    const std::string output = dir.file(c.output);
    switch (c.link) {
      case Link::kSymlinkToOutput:
        // The real file moves to the output name and its bytes are replaced, so only the link
        // matters. The input name then becomes a relative symlink to it, resolved in the same
        // directory.
        if (fs::exists(input)) fs::rename(input, output);
        testing_support::WriteFileBytes(output, {1, 2, 3});
        fs::create_symlink(c.output, input);
        break;
      case Link::kSymlinkToInput:
        // The output name becomes a symlink to the input.
        fs::create_symlink(c.input, output);
        break;
      case Link::kHardLink:
        // Both names refer to one file.
        fs::create_hard_link(input, output);
        break;
    }
    const std::optional<SharedFile> shared =
        FindInputAmongOutputs(dir.path().string(), c.option);
    ASSERT_EQ(shared.has_value(), c.found);
    if (c.found) {
      // The match is reported by bare file names, not full paths.
      EXPECT_EQ(shared->input, c.input);
      EXPECT_EQ(shared->output, c.output);
    }
  }
  // A dangling symlink at an output name reaches no input.
  TempDir dir;
  WriteFixture(dir);
  fs::create_symlink("nowhere.dbf", dir.file("i3core.dbf"));
  EXPECT_FALSE(FindInputAmongOutputs(dir.path().string(), 3).has_value());
}

}  // namespace
}  // namespace batch
