// The dialogue on a console in memory: where the prompt goes in small
// windows, asking again, the end of input, and redrawing after a change of
// window size.
#include "batch/dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "tests/support/fake_console.h"
#include "tests/support/terminal.h"

namespace batch {
namespace {

using platform::Key;
using testing_support::FakeConsole;
using testing_support::TrimRight;

constexpr char kPressAnyKey[] = "Press any key to continue ... ";
constexpr char kPrompt[] = "     Provide number or RETURN for 3 (default)";
constexpr char kFirstOptionLine[] =
    "   Three options are provided for computing percentiles:";
constexpr char kLastOptionLine[] =
    "      is used because otherwise the routine takes too long.)";

// The screen as a key read begins: rows without trailing blanks, cursor.
struct Snapshot {
  std::vector<std::string> rows;
  int cursor_row;
  int cursor_column;
};

class DialogueOnFakeConsole : public testing::Test {
 protected:
  // Records the screen in reads_ each time a key is about to be read.
  void Record(FakeConsole& console) {
    console.set_on_read([this, &console] {
      Snapshot snapshot{{}, console.cursor_row(), console.cursor_column()};
      for (int r = 0; r < console.rows(); ++r) {
        snapshot.rows.push_back(TrimRight(console.row(r)));
      }
      reads_.push_back(snapshot);
    });
  }
  std::vector<Snapshot> reads_;
};

TEST_F(DialogueOnFakeConsole, PromptGoesToTheLastRowOfASmallWindow) {
  struct Case {
    int columns;
    int rows;
    int prompt_row;
    const char* above_prompt;  // the row above the prompt's
  };
  const Case cases[] = {
      {80, 25, 17, ""},
      {80, 18, 17, ""},
      {80, 17, 16, ""},
      // The prompt shares its row with the option screen's last line, of
      // which nothing may show between or after prompt and field.
      {80, 15, 14,
       "      reference to the set (i3f and r6f). (For journals, "
       "option 1"},
      {56, 15, 14, "      reference to the set (i3f and r6f). (For journals,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    reads_.clear();
    FakeConsole console(c.columns, c.rows);
    Record(console);
    console.PushText(" \r");
    EXPECT_EQ(RunDialogue(console), 3);
    ASSERT_EQ(reads_.size(), 2u);
    const Snapshot& prompt = reads_[1];
    EXPECT_EQ(prompt.rows[static_cast<size_t>(c.prompt_row)],
              std::string(kPrompt) + "          3");
    EXPECT_EQ(prompt.rows[static_cast<size_t>(c.prompt_row - 1)],
              c.above_prompt);
    EXPECT_EQ(prompt.rows[2], kFirstOptionLine);
    EXPECT_EQ(prompt.cursor_row, c.prompt_row);
    EXPECT_EQ(prompt.cursor_column, kFieldColumn);
  }
}

TEST_F(DialogueOnFakeConsole, AsksAgainUntilTheOptionIs1To3) {
  FakeConsole console;
  Record(console);
  console.PushText(" 4\r\x1b-1\r2\r");
  EXPECT_EQ(RunDialogue(console), 2);
  // The reads of the prompt's passes: the field as each pass opens.
  std::vector<std::string> fields;
  for (const Snapshot& snapshot : reads_) {
    if (snapshot.cursor_column == kFieldColumn) {
      fields.push_back(snapshot.rows[kPromptRow]);
      EXPECT_EQ(snapshot.rows[14], kLastOptionLine);
    }
  }
  EXPECT_EQ(fields, (std::vector<std::string>{
                        std::string(kPrompt) + "          3",
                        std::string(kPrompt) + "          4",  // after 4
                        std::string(kPrompt) + "          4",  // after ESC
                        std::string(kPrompt) + "         -1",
                    }));
  // Then only the processing notice.
  for (int r = 0; r < console.rows(); ++r) {
    EXPECT_EQ(TrimRight(console.row(r)), r == 12 ? "     Processing!" : "")
        << r;
  }
}

TEST_F(DialogueOnFakeConsole, EndOfInputWithoutAnOptionEndsTheDialogue) {
  const char* inputs[] = {" 4\r", " 4\r7", " 0\r\x1b"};
  for (const char* input : inputs) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    FakeConsole console;
    console.PushText(input);
    EXPECT_EQ(RunDialogue(console), std::nullopt);
    // The option screen stays; no processing notice.
    EXPECT_EQ(TrimRight(console.row(14)), kLastOptionLine);
    // Nothing of the dialogue is left to redraw the screen with.
    EXPECT_FALSE(console.redraw());
  }
}

// A change of window size draws the screen of the moment again, laid out
// for the new size, with what the user typed so far.
TEST_F(DialogueOnFakeConsole, ChangeOfWindowSizeRedrawsTheScreen) {
  FakeConsole console;
  Record(console);
  console.PushResize(60, 16);
  console.PushKey(Key{Key::Kind::kFunction});  // ignored by the key wait
  console.PushText(" 7");
  console.PushResize(56, 15);
  console.PushKey(Key{Key::Kind::kOther});  // ignored by the field
  console.PushResize(80, 25);
  console.PushKey(Key{Key::Kind::kOther});
  console.PushText("\r1\r");
  ASSERT_EQ(RunDialogue(console), 1);
  ASSERT_EQ(reads_.size(), 8u);

  // The help screen scrolled in 16 rows, as if it had started there.
  const Snapshot& help = reads_[1];
  EXPECT_EQ(help.rows.size(), 16u);
  EXPECT_EQ(help.rows[15], TrimRight(kPressAnyKey));
  EXPECT_EQ(help.rows[0],
            "   input files are not changed, but two new files are genera");
  EXPECT_EQ(help.cursor_row, 15);
  EXPECT_EQ(help.cursor_column, 30);

  // The option prompt in 16 rows, then the field with the 7 in 15 rows.
  EXPECT_EQ(reads_[2].rows[15], std::string(kPrompt) + "          3");
  const Snapshot& small = reads_[4];
  EXPECT_EQ(small.rows.size(), 15u);
  EXPECT_EQ(small.rows[14], std::string(kPrompt) + " 7");
  EXPECT_EQ(small.rows[2], kFirstOptionLine);
  EXPECT_EQ(small.cursor_row, 14);
  EXPECT_EQ(small.cursor_column, kFieldColumn + 1);

  // Grown again: the prompt back on its own row, the 7 still in the field.
  const Snapshot& grown = reads_[5];
  EXPECT_EQ(grown.rows.size(), 25u);
  EXPECT_EQ(grown.rows[kPromptRow], std::string(kPrompt) + " 7");
  EXPECT_EQ(grown.rows[14], kLastOptionLine);
  EXPECT_EQ(grown.rows[15], "");
  EXPECT_EQ(grown.cursor_row, kPromptRow);
  EXPECT_EQ(grown.cursor_column, kFieldColumn + 1);

  // Asked again after 7: the field shows it right-aligned.
  EXPECT_EQ(reads_[6].rows[kPromptRow], std::string(kPrompt) + "          7");

  // After the dialogue the redraw shows the processing notice.
  console.PushResize(56, 15);
  console.set_on_read(nullptr);
  console.ReadKey();
  for (int r = 0; r < console.rows(); ++r) {
    EXPECT_EQ(TrimRight(console.row(r)), r == 12 ? "     Processing!" : "")
        << r;
  }
}

}  // namespace
}  // namespace batch
