/*
 * Tests the numeric console field, FieldValue and WaitForKey against a FakeConsole whose queued
 * keys play the part of typing. PushKeys turns a compact text notation into queued keys. Each
 * table case builds a fresh console and a NumericField at a fixed row and column, runs Edit on a
 * starting value, and checks three things: the end reason, the stored value and the field's text
 * read back from the screen row. Keys are queued before Edit runs, since the field reads its input
 * from that console.
 */
#include "platform/console/input_field.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "tests/support/fake_console.h"

namespace platform {
namespace {

using testing_support::FakeConsole;

// FieldOnScreen reads the field back from this same row and column, so these must match what each
// NumericField is given.
constexpr int kRow = 17;
constexpr int kColumn = 46;

// Keys written as text: <L> <R> <H> <E> cursor keys, <B> backspace,
// <D> delete, <I> insert, <F> a function key, \r RETURN, \x1b ESC.
void PushKeys(FakeConsole& console, const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    // The bracket form is taken only when a '>' sits two places on, so "<L>" is one key while a
    // lone '<' or "<LL>" is pushed as plain characters.
    if (keys[i] == '<' && i + 2 < keys.size() && keys[i + 2] == '>') {
      // A letter missing from the switch, such as "<X>", still uses up three characters and pushes
      // a key of kind kOther.
      Key::Kind kind = Key::Kind::kOther;
      switch (keys[i + 1]) {
        case 'L':
          kind = Key::Kind::kLeft;
          break;
        case 'R':
          kind = Key::Kind::kRight;
          break;
        case 'H':
          kind = Key::Kind::kHome;
          break;
        case 'E':
          kind = Key::Kind::kEnd;
          break;
        case 'B':
          kind = Key::Kind::kBackspace;
          break;
        case 'D':
          kind = Key::Kind::kDelete;
          break;
        case 'I':
          kind = Key::Kind::kInsert;
          break;
        case 'F':
          kind = Key::Kind::kFunction;
          break;
      }
      console.PushKey(Key{kind});
      // Skips the letter and the '>'; the loop's own increment steps past the '<'.
      i += 2;
    } else {
      // Every other character, \r and \x1b included, is pushed as one unit of text.
      console.PushText(std::string(1, keys[i]));
    }
  }
}

std::string FieldOnScreen(const FakeConsole& console) {
  // Exactly NumericField::kWidth characters are cut from the field's column, so the field's
  // trailing blanks are part of each comparison.
  return console.row(kRow).substr(kColumn, NumericField::kWidth);
}

TEST(NumericField, EditsByTheRulesOfTheField) {
  struct Case {
    std::int64_t start;
    const char* keys;
    FieldEnd end;
    std::int64_t value;
    const char* shown;  // the field on the screen when the edit ended
  };
  // Reading the cases: "3.5" and "3,5" store 35 and show no separator, but "3-4" shows its minus
  // and still stores 34, because only a minus before the first digit sets the sign. "<R><R>5"
  // keeps the old 3 and writes 5 at the third place, giving 53. In "12<H><I>9<I>8", insert puts 9
  // before "12" to give "912", then overwrite replaces the 1 with 8, giving 982.
  const Case cases[] = {
      {3, "\r", FieldEnd::kReturn, 3, "         3"},
      {3, "\x1b", FieldEnd::kEscape, 3, "         3"},
      {3, "", FieldEnd::kEndOfInput, 3, "         3"},
      {3, "2\r", FieldEnd::kReturn, 2, "2         "},
      {3, "4\r", FieldEnd::kReturn, 4, "4         "},
      {3, "0000000001", FieldEnd::kFilled, 1, "0000000001"},
      {3, "12345678901", FieldEnd::kFilled, 1234567890, "1234567890"},
      {3, "3.5\r", FieldEnd::kReturn, 35, "35        "},
      {3, "3,5\r", FieldEnd::kReturn, 35, "35        "},
      {3, "-3\r", FieldEnd::kReturn, -3, "-3        "},
      {3, "+\r", FieldEnd::kReturn, 0, "+         "},
      {3, "   \r", FieldEnd::kReturn, 0, "          "},
      {3, "1 2\r", FieldEnd::kReturn, 12, "1 2       "},
      {3, "+5\r", FieldEnd::kReturn, 5, "+5        "},
      {3, "3-4\r", FieldEnd::kReturn, 34, "3-4       "},
      {3, "- -7\r", FieldEnd::kReturn, -7, "- -7      "},
      // Ignored characters neither clear the field nor count as a change.
      {3, "a\r", FieldEnd::kReturn, 3, "         3"},
      {3, "x.<F>\r", FieldEnd::kReturn, 3, "         3"},
      {3, "a2\r", FieldEnd::kReturn, 2, "2         "},
      // ESC and the end of input restore the field and store nothing.
      {4, "7\x1b", FieldEnd::kEscape, 4, "         4"},
      {3, "5", FieldEnd::kEndOfInput, 3, "         3"},
      // A moved cursor stops the clearing.
      {3, "<L>2\r", FieldEnd::kReturn, 23, "2        3"},
      {3, "<R><R>5\r", FieldEnd::kReturn, 53, "  5      3"},
      {3, "<H>1\r", FieldEnd::kReturn, 13, "1        3"},
      {3, "<E>1", FieldEnd::kFilled, 1, "         1"},
      // Backspace at the first position changes nothing.
      {3, "<B>5\r", FieldEnd::kReturn, 5, "5         "},
      {3, "12<L><B>\r", FieldEnd::kReturn, 2, "2         "},
      {3, "12<H><D>\r", FieldEnd::kReturn, 2, "2         "},
      {3, "<D>\r", FieldEnd::kReturn, 3, "        3 "},
      {3, "12<H><I>9<I>8\r", FieldEnd::kReturn, 982, "982       "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A fresh console per case keeps one case's unread keys, such as the eleventh digit of
    // "12345678901", from reaching the next case.
    FakeConsole console;
    PushKeys(console, c.keys);
    NumericField field(&console, kRow, kColumn);
    std::int64_t value = c.start;
    EXPECT_EQ(field.Edit(&value), c.end);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(FieldOnScreen(console), c.shown);
  }
}

// The read hook runs once for each of the three keys, recording the screen and cursor each time:
// first the start value right-aligned with the cursor on the field's first column, then one column
// further after each typed digit.
TEST(NumericField, ShowsEachKeyWithCursorBehindIt) {
  FakeConsole console;
  console.PushText("21\r");
  std::vector<std::string> shown;
  std::vector<int> cursor;
  console.set_on_read([&] {
    shown.push_back(FieldOnScreen(console));
    cursor.push_back(console.cursor_column());
    EXPECT_EQ(console.cursor_row(), kRow);
  });
  NumericField field(&console, kRow, kColumn);
  std::int64_t value = 3;
  field.Edit(&value);
  EXPECT_EQ(shown, (std::vector<std::string>{"         3", "2         ",
                                             "21        "}));
  EXPECT_EQ(cursor, (std::vector<int>{kColumn, kColumn + 1, kColumn + 2}));
}

// Only digits and a minus before the first digit count: " -  12 -3" gives -123 because the later
// minus is dropped, a sign with no digits gives 0, and ten nines need the 64-bit result.
TEST(FieldValue, DigitsInOrderWithLeadingMinus) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"         3", 3},
      {"1 2", 12},
      {"+5", 5},
      {"", 0},
      {"+", 0},
      {"  - ", 0},
      {"-0", 0},
      {" -  12 -3", -123},
      {"9999999999", 9999999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FieldValue(c.text), c.value);
  }
}

TEST(WaitForKey, IgnoresFunctionKeys) {
  FakeConsole console;
  console.PushKey(Key{Key::Kind::kFunction});
  console.PushKey(Key{Key::Kind::kFunction});
  console.PushKey(Key{Key::Kind::kEscape});
  console.PushText("x");
  // The two function keys pass without ending the wait; the ESC ends it, so the queued 'x' is
  // still there to read afterwards.
  WaitForKey(console);
  EXPECT_EQ(console.row(1).substr(0, 31), "Press any key to continue ...  ");
  // The prompt is on row 1, and the cursor rests at column 30, after the first of its two trailing
  // blanks.
  EXPECT_EQ(console.cursor_column(), 30);
  EXPECT_EQ(console.ReadKey().ch, 'x');  // the ESC ended the wait
}

}  // namespace
}  // namespace platform
