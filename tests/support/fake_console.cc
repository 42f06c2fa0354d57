/*
 * An in-memory console for tests. Keys and answers come from queues, and the screen is a grid of
 * strings. PushKey, PushText and PushResize fill one queue, which ReadKey drains. A pending resize
 * takes effect only when ReadKey reaches it: the grid is then blanked at the new size and redrawn.
 * Writes go through WriteAt, which clips text at the line's end and fails the test outside the
 * window.
 */
#include "tests/support/fake_console.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testing_support {

using platform::Key;

FakeConsole::FakeConsole(int columns, int rows)
    : columns_(columns), rows_(rows) {
  // Builds the grid at the starting size, so row() is valid before anything is drawn.
  Clear();
}

void FakeConsole::PushText(const std::string& text) {
  for (char ch : text) {
    if (ch == '\r') {
      PushKey(Key{Key::Kind::kReturn});
    } else if (ch == '\x1b') {
      PushKey(Key{Key::Kind::kEscape});
    } else {
      PushKey(Key{Key::Kind::kCharacter, ch});
    }
  }
}

void FakeConsole::Clear() {
  // Every row is exactly columns_ blanks; WriteAt relies on that length for clipping.
  screen_.assign(static_cast<size_t>(rows_),
                 std::string(static_cast<size_t>(columns_), ' '));
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void FakeConsole::PrintLine(std::string_view text) {
  // On the last row the grid scrolls: the top row is dropped and a blank one added, so the cursor
  // stays on the last row. After Clear the first line lands on row 1, not row 0.
  if (cursor_row_ + 1 >= rows_) {
    screen_.erase(screen_.begin());
    screen_.emplace_back(static_cast<size_t>(columns_), ' ');
  } else {
    ++cursor_row_;
  }
  WriteAt(cursor_row_, 0, text);
}

void FakeConsole::WriteAt(int row, int column, std::string_view text) {
  // A terminal drops such a text; for a dialogue it is a text lost.
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
    ADD_FAILURE() << "text outside the " << columns_ << "x" << rows_
                  << " window at " << row << "," << column << ": " << text;
    return;
  }
  std::string& line = screen_[static_cast<size_t>(row)];
  // Clips at the line's end: "abcd" at column 78 of 80 writes "ab" and leaves the cursor at column
  // 80.
  size_t width =
      std::min(text.size(), line.size() - static_cast<size_t>(column));
  line.replace(static_cast<size_t>(column), width, text.substr(0, width));
  cursor_row_ = row;
  cursor_column_ = column + static_cast<int>(width);
}

void FakeConsole::MoveCursor(int row, int column) {
  // No bounds check here; only a later write outside the window fails.
  cursor_row_ = row;
  cursor_column_ = column;
}

void FakeConsole::PushResize(int columns, int rows) {
  // A default Key with a positive size marks a resize in the key queue.
  keys_.push_back(Input{Key{}, columns, rows});
}

Key FakeConsole::ReadKey() {
  // The hook runs before any pending resize is applied, so it sees the old screen.
  if (on_read_) on_read_();
  // Applies every resize at the front in turn, each one blanking and redrawing, until a real key
  // or the end of the queue.
  while (!keys_.empty() && keys_.front().columns > 0) {
    columns_ = keys_.front().columns;
    rows_ = keys_.front().rows;
    keys_.pop_front();
    Clear();
    Redraw();
  }
  if (keys_.empty()) return Key{Key::Kind::kEndOfInput};
  Key key = keys_.front().key;
  keys_.pop_front();
  return key;
}

int FakeConsole::Alert(const std::vector<std::string>& lines,
                       const std::vector<std::string>& choices) {
  // Recorded before the hook runs, so on_alert_ can inspect this alert.
  alerts_.push_back(lines);
  alert_choices_.push_back(choices);
  if (on_alert_) on_alert_();
  if (answers_.empty()) return -1;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

}  // namespace testing_support
