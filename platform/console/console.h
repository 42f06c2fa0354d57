#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A key as the console reports it.
struct Key {
  enum class Kind {
    kCharacter,  // `ch` holds the byte
    kReturn,
    kEscape,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kBackspace,
    kDelete,
    kInsert,
    kFunction,    // F1 to F12, alone or with Shift, Ctrl or Alt
    kOther,       // any other key of the terminal
    kEndOfInput,  // standard input is exhausted (stream mode)
  };
  Kind kind = Kind::kOther;
  char ch = 0;
};

// The console window of the runtime. Rows and columns count from 0 at the
// top left corner.
class Console {
 public:
  virtual ~Console() = default;

  virtual int columns() const = 0;
  virtual int rows() const = 0;

  // The whole window becomes blank; the cursor goes to row 0, column 0.
  virtual void Clear() = 0;
  // Cursor to column 0 of the next row (scrolling up one row at the bottom),
  // then `text` written there.
  virtual void PrintLine(std::string_view text) = 0;
  // `text` at row, column; the cursor stays behind its last character.
  virtual void WriteAt(int row, int column, std::string_view text) = 0;
  virtual void MoveCursor(int row, int column) = 0;
  // Waits for and returns the next key.
  virtual Key ReadKey() = 0;
  // Ends a wait for a single key. Where keys arrive as lines of text (the
  // stream console) it drops the rest of the line the last key came from,
  // unless that key ended the line, so that the line end typed after the
  // key is not taken as the next key. On a terminal every key press counts
  // and nothing is dropped.
  virtual void DropRestOfLine() {}
  // Shows an alert and returns the index of the chosen button, or -1 when
  // standard input ended before a choice was made.
  virtual int Alert(const std::vector<std::string>& lines,
                    const std::vector<std::string>& choices) = 0;
  // Gives the terminal back (leaves full-screen mode, writes out pending
  // output). Safe to call more than once; later output goes to the plain
  // streams.
  virtual void Restore() {}

  // The repaint of the current screen: from a cleared window, at the
  // window's present size, through the operations above. A console whose
  // window changes size calls it while it waits for a key, and draws an
  // alert it shows again over it; the others never call it.
  void set_redraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
  const std::function<void()>& redraw() const { return redraw_; }

 protected:
  // Repaints the current screen, if anything says how.
  void Redraw() {
    if (redraw_) redraw_();
  }

 private:
  std::function<void()> redraw_;
};

// For its lifetime, the console's redraw repaints what it repainted before
// and then calls `draw`; the redraw before comes back when it ends.
// "*console" must outlive it.
class ScopedRedraw {
 public:
  ScopedRedraw(Console* console, std::function<void()> draw);
  ~ScopedRedraw();
  ScopedRedraw(const ScopedRedraw&) = delete;
  ScopedRedraw& operator=(const ScopedRedraw&) = delete;

 private:
  Console* console_;
  std::function<void()> before_;
};

// Full-screen console on the terminal of standard input and output, or
// nullptr when curses cannot drive that terminal (TERM unset or unknown, or
// a terminal that cannot place the cursor). Writes nothing when it fails.
std::unique_ptr<Console> NewCursesConsole();
// Plain console: keys are bytes of `in` (RETURN as CR or LF, ESC as 0x1B),
// screens are written to `out` as plain lines, alerts go to `err` and read
// their choice from `in`. The files must outlive the console.
std::unique_ptr<Console> NewStreamConsole(std::FILE* in, std::FILE* out,
                                          std::FILE* err, int columns,
                                          int rows);
// The plain console on standard input, output and error, as large as the
// terminal of standard output, or 80 by 25 when that is no terminal.
std::unique_ptr<Console> NewStreamConsole();

// True iff standard input and standard output are both terminals, the
// condition for the full-screen console.
bool IsInteractive();
// The full-screen console when IsInteractive() and curses can drive the
// terminal; the plain one otherwise. When it falls back from a terminal it
// says so on standard error.
std::unique_ptr<Console> OpenConsole();

}  // namespace platform
