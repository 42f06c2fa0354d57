#include "platform/base/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorText, EveryCodeHasItsDescription) {
  struct Row {
    ErrorCode code;
    const char* text;
  };
  const Row rows[] = {
      {ErrorCode::kDataWidth, "Data width error"},
      {ErrorCode::kArgument, "Wrong argument value"},
      {ErrorCode::kNoTable, "No database opened"},
      {ErrorCode::kCreate, "(warning)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    EXPECT_EQ(ErrorText(row.code), row.text);
  }
}

TEST(Format, FillsMessageTemplates) {
  EXPECT_EQ(Format(msg::kFieldAlreadyAvailable, 14, "I3F"),
            "Field# 14: field 'I3F' already available");
  EXPECT_EQ(Format(msg::kNumericOverflow, msg::kNumericOverflowOp, 5, 123456.7, 3,
                   123456.7, 9, 3),
            "numeric field overflow in assign;123456.70000 = 123456.700 > N9.3 field");
}

}  // namespace
}  // namespace platform
