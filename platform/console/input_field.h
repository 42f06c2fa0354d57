#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Console;

// The console's standard prompt of the key wait, trailing blank included.
inline constexpr char kPressAnyKey[] = "Press any key to continue ... ";

// Prints the standard prompt as a line of its own and waits for one key.
// Function keys (F1 to F12, with or without Shift, Ctrl or Alt) are ignored;
// any other key, ESC included, and the end of input end the wait. The key is
// neither shown nor returned; where keys arrive as lines, the rest of its
// line goes with it (Console::DropRestOfLine). While it waits, a redraw of
// the console prints the prompt after what the redraw showed before.
void WaitForKey(Console& console);

// How an edit of the numeric input field ended.
enum class FieldEnd {
  kReturn,      // RETURN
  kFilled,      // a character was written into the last position
  kEscape,      // ESC: the field was restored, nothing stored
  kEndOfInput,  // standard input ended; handled as ESC
};

// A numeric input field of kWidth positions without decimals at a fixed
// place of the console.
//
// Editing: the field opens showing the value right-aligned, the cursor on
// its first position, marked to be cleared. Digits, "+", "-" and the blank
// are accepted; every other character is ignored. The first accepted
// character blanks the whole field unless the cursor was moved before it;
// each accepted character overwrites (or, in insert mode, is inserted at)
// the position under the cursor, which moves on. Left, Right, Home and End
// move the cursor, Backspace and Delete remove a character, Insert toggles
// insert mode.
class NumericField {
 public:
  static constexpr int kWidth = 10;

  NumericField(Console* console, int row, int column)
      : console_(console), row_(row), column_(column) {}

  // Places the field elsewhere, for the next time it is shown.
  void MoveTo(int row, int column) {
    row_ = row;
    column_ = column;
  }

  // Lets the user edit `*value` until RETURN, the last position being
  // filled, ESC or the end of input. Unless the edit ended by ESC or the end
  // of input, and if the user changed the field, stores FieldValue(text) of
  // the field into `*value`; otherwise `*value` keeps its value. While it
  // edits, a redraw of the console shows the field as it stands after what
  // the redraw showed before.
  FieldEnd Edit(std::int64_t* value);

 private:
  void Show(const std::string& text, int cursor);

  Console* console_;
  int row_;
  int column_;
};

// The number a field's text gives: its digits in order, negative when a "-"
// stands before the first digit; blanks, "+" and other "-" are dropped. A
// text without a digit gives 0.
std::int64_t FieldValue(std::string_view text);

// `value` right-aligned in NumericField::kWidth positions.
std::string FieldText(std::int64_t value);

}  // namespace platform
