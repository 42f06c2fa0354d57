#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace testing_support {

// A console in memory: keys come from a queue (the end of input when it is
// empty), the screen is a grid of characters, alerts are recorded and
// answered from a queue (-1, the end of input, when it is empty). A change
// of window size waits in the key queue; reading it blanks the grid at the
// new size and redraws, as a terminal's console does. A text written
// outside the window fails the test.
class FakeConsole : public platform::Console {
 public:
  FakeConsole(int columns = 80, int rows = 25);

  void PushKey(platform::Key key) { keys_.push_back(Input{key}); }
  // Each character as a key; '\r' is RETURN, '\x1b' ESC.
  void PushText(const std::string& text);
  // The window becomes `columns` by `rows` when the keys before it are read.
  void PushResize(int columns, int rows);
  void PushAnswer(int choice) { answers_.push_back(choice); }
  // Runs before each key is read.
  void set_on_read(std::function<void()> f) { on_read_ = std::move(f); }
  // Runs before each alert returns its answer.
  void set_on_alert(std::function<void()> f) { on_alert_ = std::move(f); }

  // Row `row` of the screen, `columns` characters wide.
  const std::string& row(int row) const {
    return screen_[static_cast<size_t>(row)];
  }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  const std::vector<std::vector<std::string>>& alerts() const {
    return alerts_;
  }
  const std::vector<std::vector<std::string>>& alert_choices() const {
    return alert_choices_;
  }

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }
  void Clear() override;
  void PrintLine(std::string_view text) override;
  void WriteAt(int row, int column, std::string_view text) override;
  void MoveCursor(int row, int column) override;
  platform::Key ReadKey() override;
  int Alert(const std::vector<std::string>& lines,
            const std::vector<std::string>& choices) override;

 private:
  int columns_;
  int rows_;
  std::vector<std::string> screen_;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  struct Input {
    platform::Key key;
    int columns = 0;  // > 0: a change of window size, not a key
    int rows = 0;
  };
  std::deque<Input> keys_;
  std::deque<int> answers_;
  std::function<void()> on_read_;
  std::function<void()> on_alert_;
  std::vector<std::vector<std::string>> alerts_;
  std::vector<std::vector<std::string>> alert_choices_;
};

}  // namespace testing_support
