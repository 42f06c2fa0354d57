/*
 * Checks the platform error module in three ways. Each ErrorCode must have its listed integer
 * value and ErrorText description. Any number from 0 to 9999 that ErrorText describes must appear
 * in the table. Format must fill message templates, and FileError and IoError must build Status
 * values that put the file name first.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace platform {
namespace {

// The number and the description the alert shows for each code.
TEST(ErrorText, EveryCodeHasItsNumberAndDescription) {
  // Each row gives a code, the integer its cast must equal, and the text ErrorText must return;
  // kOk expects the empty string.
  struct Row {
    ErrorCode code;
    int number;
    const char* text;
  };
  const Row rows[] = {
      {ErrorCode::kOk, 0, ""},
      {ErrorCode::kOpen, 21, "Open error"},
      {ErrorCode::kDataWidth, 205, "Data width error"},
      {ErrorCode::kArgument, 313, "Wrong argument value"},
      {ErrorCode::kUnsupportedType, 317, "Unsupported data type"},
      {ErrorCode::kSizeLimit, 320, "Size limit exceeded"},
      {ErrorCode::kNoTable, 322, "No database opened"},
      {ErrorCode::kCreate, 901, "(warning)"},
      {ErrorCode::kIndexCreate, 902, "Create error"},
      {ErrorCode::kWrite, 903, "Write error"},
      {ErrorCode::kRead, 904, "Read error"},
      {ErrorCode::kNoField, 1003, "Variable does not exist"},
      {ErrorCode::kDataType, 1020, "Data type error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<int>(row.code), row.number);
    EXPECT_EQ(ErrorText(row.code), row.text);
  }
  // A code added without its row here shows up as a number with a text.
  for (int number = 0; number <= 9999; ++number) {
    // Numbers that ErrorText maps to "Unknown error" count as unassigned and are skipped.
    const std::string_view text = ErrorText(static_cast<ErrorCode>(number));
    if (text == "Unknown error") continue;
    bool listed = false;
    // Linear scan of the table, so 903 is found through the kWrite row while an unlisted described
    // number fails with its text.
    for (const Row& row : rows) listed = listed || row.number == number;
    EXPECT_TRUE(listed) << number << " \"" << text << "\" has no row above";
  }
}

TEST(Format, FillsMessageTemplates) {
  EXPECT_EQ(Format(msg::kFieldAlreadyAvailable, 14, "I3F"),
            "Field# 14: field 'I3F' already available");
  // Judging by the expected text, 5 and 3 act as decimal counts for the two copies of 123456.7,
  // and 9, 3 give the N9.3 field shape.
  EXPECT_EQ(Format(msg::kNumericOverflow, msg::kNumericOverflowOp, 5, 123456.7, 3,
                   123456.7, 9, 3),
            "numeric field overflow in assign;123456.70000 = 123456.700 > N9.3 field");
}

TEST(FileErrors, NameTheFileThenTheFailure) {
  // FileError joins the file name and the message with ": ".
  const Status closed = FileError(ErrorCode::kRead, "t.dbf", "table is closed");
  EXPECT_EQ(closed.code(), ErrorCode::kRead);
  EXPECT_EQ(closed.message(), "t.dbf: table is closed");
  EXPECT_EQ(IoError(ErrorCode::kRead, "t.dbf", "cannot open", ENOENT).message(),
            "t.dbf: cannot open: " + std::string(std::strerror(ENOENT)));
  // With an empty message, IoError leaves out the middle part, giving "t.dbt: " followed directly
  // by the strerror text.
  const Status full = IoError(ErrorCode::kWrite, "t.dbt", "", ENOSPC);
  EXPECT_EQ(full.code(), ErrorCode::kWrite);
  EXPECT_EQ(full.message(), "t.dbt: " + std::string(std::strerror(ENOSPC)));
}

}  // namespace
}  // namespace platform
