/*
 * Implements the key wait and the numeric field editor on top of Console. Edit keeps a working
 * text of exactly kWidth positions and a cursor, changes them for each key from ReadKey, and calls
 * Show after every key. A ScopedRedraw holding Show lets a console redraw repaint the field. The
 * text is turned into a number by FieldValue only when the edit ends by RETURN or by filling the
 * last position, and only if some key changed it.
 */
#include "platform/console/input_field.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/console/console.h"

namespace platform {

namespace {

bool IsAccepted(char ch) {
  return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == ' ';
}

}  // namespace

void WaitForKey(Console& console) {
  console.PrintLine(kPressAnyKey);
  ScopedRedraw redraw(&console,
                      [&console] { console.PrintLine(kPressAnyKey); });
  // Any key that is not a function key ends the wait, and so does kEndOfInput.
  while (console.ReadKey().kind == Key::Kind::kFunction) {
  }
  console.DropRestOfLine();
}

std::int64_t FieldValue(std::string_view text) {
  std::int64_t value = 0;
  bool negative = false;
  bool seen_digit = false;
  // A "-" after the first digit is skipped, so " -4 5" gives -45 and "12-3" gives 123.
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      value = value * 10 + (ch - '0');
      seen_digit = true;
    } else if (ch == '-' && !seen_digit) {
      negative = true;
    }
  }
  return negative ? -value : value;
}

std::string FieldText(std::int64_t value) {
  // The widest int64 text is 20 characters, which fits in 32; shorter values are left-padded to
  // kWidth, so 42 gives eight blanks and then "42".
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%*" PRId64, NumericField::kWidth,
                value);
  return buffer;
}

FieldEnd NumericField::Edit(std::int64_t* value) {
  const std::string original = FieldText(*value);
  std::string text = original;
  int cursor = 0;
  bool clear_pending = true;  // until the first accepted key or a movement
  bool changed = false;
  bool inserting = false;
  Show(text, cursor);
  ScopedRedraw redraw(console_, [&] { Show(text, cursor); });
  for (;;) {
    Key key = console_->ReadKey();
    FieldEnd end = FieldEnd::kReturn;
    bool ends = false;
    switch (key.kind) {
      case Key::Kind::kCharacter:
        if (!IsAccepted(key.ch)) break;
        // Typing 7 into "        42" leaves "7" followed by nine blanks.
        if (clear_pending) text.assign(kWidth, ' ');
        clear_pending = false;
        if (inserting) {
          text.insert(text.begin() + cursor, key.ch);
          // The insert makes the text one longer, so the character pushed past the right edge is
          // dropped.
          text.resize(kWidth);
        } else {
          text[static_cast<size_t>(cursor)] = key.ch;
        }
        changed = true;
        // Reaching kWidth ends the edit at once, so text[cursor] is never indexed past the end.
        if (++cursor == kWidth) {
          ends = true;
          end = FieldEnd::kFilled;
        }
        break;
      case Key::Kind::kReturn:
        ends = true;
        break;
      case Key::Kind::kEscape:
      case Key::Kind::kEndOfInput:
        Show(original, 0);
        return key.kind == Key::Kind::kEscape ? FieldEnd::kEscape
                                              : FieldEnd::kEndOfInput;
      case Key::Kind::kLeft:
        cursor = std::max(cursor - 1, 0);
        clear_pending = false;
        break;
      case Key::Kind::kRight:
        cursor = std::min(cursor + 1, kWidth - 1);
        clear_pending = false;
        break;
      case Key::Kind::kHome:
        cursor = 0;
        clear_pending = false;
        break;
      case Key::Kind::kEnd: {
        size_t last = text.find_last_not_of(' ');
        // For "12" followed by blanks the cursor goes to 2; for a full field it stays on position
        // 9.
        cursor = last == std::string::npos
                     ? 0
                     : std::min(static_cast<int>(last) + 1, kWidth - 1);
        clear_pending = false;
        break;
      }
      case Key::Kind::kBackspace:
        if (cursor == 0) break;
        clear_pending = false;
        --cursor;
        text.erase(static_cast<size_t>(cursor), 1);
        // Appending a blank keeps the text at kWidth positions after the erase.
        text.push_back(' ');
        changed = true;
        break;
      case Key::Kind::kDelete:
        clear_pending = false;
        text.erase(static_cast<size_t>(cursor), 1);
        text.push_back(' ');
        changed = true;
        break;
      case Key::Kind::kInsert:
        inserting = !inserting;
        break;
      default:
        break;
    }
    Show(text, cursor);
    if (ends) {
      // Deleting and retyping the same text still counts as changed, so the value is parsed again.
      if (changed) *value = FieldValue(text);
      return end;
    }
  }
}

void NumericField::Show(const std::string& text, int cursor) {
  console_->WriteAt(row_, column_, text);
  console_->MoveCursor(row_, column_ + std::min(cursor, kWidth - 1));
}

}  // namespace platform
