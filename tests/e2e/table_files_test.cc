// Which files are tables, on generated data in a terminal: a file whose
// fields add up to its record length is a table whatever its type letters,
// also with no fields. A stale output with another program's field type is
// replaced; an input with one has its structure copied, and the table made
// from the copy refuses the field; an address table without fields runs
// until a phase needs its nr.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr char kArgs[] = "--papers 150 --seed 7 --profile edge";

std::string Flat(const std::vector<std::string>& rows) {
  std::string flat;
  for (const std::string& row : rows) flat += row + "\n";
  return flat;
}

// Runs the program in a terminal in `dir` with option 3, answering the
// first alert, if any, with Abort. Returns the exit code and the screen of
// the alert ("" without one).
std::pair<int, std::string> TerminalRun(const TempDir& dir) {
  testing_support::ProgramTerminal program(120, 30, dir.path().string());
  Terminal& terminal = program.terminal();
  EXPECT_TRUE(testing_support::PassHelpScreen(terminal));
  terminal.SendKeys({"Enter"});
  std::string alert;
  terminal.WaitFor([&](const std::vector<std::string>& rows) {
    if (Flat(rows).find("Run-time error") != std::string::npos) {
      alert = Flat(rows);
      return true;
    }
    return program.Ended();
  });
  if (!alert.empty()) terminal.Type("a");
  const std::optional<int> status = program.ExitCode();
  if (!status) {
    ADD_FAILURE() << "the program did not end:\n" << Flat(terminal.Screen());
    return {-1, alert};
  }
  return {*status, alert};
}

// Sets the type letter of field `name` in the table file at `path`.
void SetTypeLetter(const std::string& path, const std::string& name, char type) {
  Bytes bytes = ReadFileBytes(path);
  const std::size_t at = testing_support::DescriptorOf(bytes, name);
  if (at == 0) return;  // the test has failed already
  bytes[at + 11] = static_cast<std::uint8_t>(type);
  WriteFileBytes(path, bytes);
}

TEST(TableFiles, StaleOutputWithAnUnknownFieldTypeIsReplaced) {
  TempDir plain, stale;
  ASSERT_TRUE(testing_support::GenerateTables(plain.path().string(), kArgs));
  ASSERT_TRUE(testing_support::GenerateTables(stale.path().string(), kArgs));
  // A stale i3core from another program: core's records with an I field.
  fs::copy_file(stale.file("core.dbf"), stale.file("i3core.dbf"));
  SetTypeLetter(stale.file("i3core.dbf"), "TC", 'I');

  EXPECT_EQ(TerminalRun(plain).first, 0);
  const auto [code, alert] = TerminalRun(stale);
  EXPECT_EQ(code, 0) << alert;
  // The same files as a run without it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(plain.path())) {
    names.push_back(entry.path().filename().string());
  }
  testing_support::ExpectSameFiles(stale, plain, names);
}

TEST(TableFiles, InputWithAnUnknownFieldTypeFailsAtTheCreate) {
  TempDir dir;
  ASSERT_TRUE(testing_support::GenerateTables(dir.path().string(), kArgs));
  SetTypeLetter(dir.file("core.dbf"), "PG", 'I');
  const Bytes core = ReadFileBytes(dir.file("core.dbf"));

  const auto [code, alert] = TerminalRun(dir);
  EXPECT_EQ(code, 2);
  EXPECT_NE(alert.find("Run-time error 317"), std::string::npos) << alert;
  EXPECT_NE(alert.find("unknown field type 'I'"), std::string::npos) << alert;
  // The structure table was written: core's fields, then the thirteen.
  const testing_support::TableContents core_table = ReadTable(dir.file("core.dbf"));
  const testing_support::TableContents temp = ReadTable(dir.file("temp.dbf"));
  ASSERT_EQ(temp.records.size(), core_table.fields.size() + 13);
  const int pg = core_table.FieldIndex("PG");
  ASSERT_GE(pg, 0);
  EXPECT_EQ(temp.Raw(static_cast<std::size_t>(pg), "FIELD_TYPE"), "I");
  EXPECT_FALSE(fs::exists(dir.file("i3core.dbf")));
  EXPECT_EQ(ReadFileBytes(dir.file("core.dbf")), core);
}

TEST(TableFiles, AddressTableWithoutFieldsRunsUntilItsNrIsNeeded) {
  TempDir dir;
  ASSERT_TRUE(testing_support::GenerateTables(dir.path().string(), kArgs));
  // Header, 0x0D and three records of one byte each.
  Bytes cs(33 + 3, ' ');
  std::fill_n(cs.begin(), 32, 0);
  cs[0] = 3;
  cs[4] = 3;
  cs[8] = 33;
  cs[10] = 1;
  cs[31] = 1;
  cs[32] = 0x0D;
  WriteFileBytes(dir.file("cs.dbf"), cs);

  const auto [code, alert] = TerminalRun(dir);
  EXPECT_EQ(code, 2);
  EXPECT_NE(alert.find("Run-time error 1003"), std::string::npos) << alert;
  EXPECT_NE(alert.find("variable does not exist: nr"), std::string::npos) << alert;
  // The address table was made with the nine fields and cs's three records.
  const testing_support::TableContents i3cs = ReadTable(dir.file("i3cs.dbf"));
  EXPECT_EQ(i3cs.fields.size(), 9u);
  EXPECT_EQ(i3cs.record_count, 3u);
  EXPECT_EQ(ReadFileBytes(dir.file("cs.dbf")), cs);
}

}  // namespace
