#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

// A real terminal for end-to-end tests: a tmux server of its own (its own
// socket, so tests may run in parallel) with one window of the given size
// running `command` through /bin/sh in `directory`. The pane stays after the
// command ends and the alternate screen is off, so the last screen of a
// full-screen program can still be read after it ended.
class Terminal {
 public:
  Terminal(int columns, int rows, const std::string& directory,
           const std::string& command);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // tmux key names ("Enter", "Escape", "F5", "S-F5", "Left"), one per key.
  void SendKeys(const std::vector<std::string>& keys);
  // Each character of `text` as typed.
  void Type(const std::string& text);
  // Gives the window a new size, as a user dragging its corner would.
  void Resize(int columns, int rows);

  // The screen, one string per row, padded with blanks to the full width.
  std::vector<std::string> Screen();
  // Row `row` from `column` on, `width` characters.
  std::string Text(int row, int column, int width);
  // Everything the pane showed, the rows scrolled off the top included,
  // a row that wrapped joined to the next; rows end in newlines.
  std::string History();
  // Cursor as {row, column}.
  std::pair<int, int> Cursor();

  // Polls the screen until `ready` holds; false after `timeout`.
  bool WaitFor(
      const std::function<bool(const std::vector<std::string>&)>& ready,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `text` stands at row, column.
  bool WaitForText(
      int row, int column, const std::string& text,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the cursor stands at row, column.
  bool WaitForCursor(
      int row, int column,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string Tmux(const std::string& arguments);

  std::string socket_;
  std::string config_;
  int columns_;
  int pane_pid_ = 0;
  std::string socket_path_;
};

// The program in a Terminal of its own, run in `directory` after the shell
// words `prefix` (assignments such as "MORLIX_REPORT_OPTION=..."); its exit
// code goes to a file outside that directory.
class ProgramTerminal {
 public:
  ProgramTerminal(int columns, int rows, const std::string& directory,
                  const std::string& prefix = "");

  Terminal& terminal() { return terminal_; }
  // Whether the program has ended (its exit code is written).
  bool Ended() const;
  // The program's exit code once it ended; nullopt after `timeout`.
  std::optional<int> ExitCode(
      std::chrono::milliseconds timeout = std::chrono::minutes(1));

 private:
  TempDir control_;  // before the terminal: outlives the program
  Terminal terminal_;
};

// Passes the program's help screen with a key and waits for the option
// prompt; false when either did not show.
bool PassHelpScreen(Terminal& terminal);

// Single-quotes `text` for /bin/sh.
std::string ShellQuote(const std::string& text);

// Runs `command` through /bin/sh and returns its standard output.
std::string RunShell(const std::string& command);

// Waits until file `path` exists and is non-empty; returns its content.
std::optional<std::string> WaitForFile(
    const std::string& path,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Removes blanks at the end.
std::string TrimRight(std::string text);

}  // namespace testing_support
