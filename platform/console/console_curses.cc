// The full-screen console on a terminal, drawn with curses. Texts are cut at
// the right edge of the window instead of wrapping, so a line never spills
// into the next row.
#include <curses.h>
#include <termcap.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/key_parser.h"

namespace platform {

namespace {

// How long to wait for the rest of an escape sequence after ESC.
constexpr int kEscapeDelayMs = 100;
constexpr int kSequenceByteMs = 50;
constexpr int kFunctionKeys = 63;  // F1-F12 with Shift, Ctrl, Alt variants

bool IsFunctionCode(int code) {
  return code >= KEY_F(1) && code <= KEY_F(kFunctionKeys);
}

class CursesConsole : public Console {
 public:
  // REQUIRES: a curses screen was made and is current.
  CursesConsole() {
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    erase();
    refresh();
  }
  ~CursesConsole() override { Restore(); }

  int columns() const override { return COLS; }
  int rows() const override { return LINES; }

  void Clear() override {
    erase();
    row_ = 0;
    move(0, 0);
    refresh();
  }

  void PrintLine(std::string_view text) override {
    if (row_ + 1 >= LINES) {
      scrollok(stdscr, TRUE);
      scrl(1);
      scrollok(stdscr, FALSE);
    } else {
      ++row_;
    }
    Put(row_, 0, text);
    refresh();
  }

  void WriteAt(int row, int column, std::string_view text) override {
    if (row < 0 || row >= LINES) return;
    row_ = row;
    Put(row, column, text);
    refresh();
  }

  void MoveCursor(int row, int column) override {
    if (row < 0 || row >= LINES || column < 0 || column >= COLS) return;
    row_ = row;
    move(row, column);
    refresh();
  }

  Key ReadKey() override {
    Key key;
    while (!ReadKeyOrResize(&key)) {
    }
    return key;
  }

  int Alert(const std::vector<std::string>& lines,
            const std::vector<std::string>& choices) override;

  void Restore() override {
    if (ended_) return;
    ended_ = true;
    endwin();
  }

 private:
  static void Put(int row, int column, std::string_view text) {
    if (column < 0 || column >= COLS) return;
    int width = std::min<int>(static_cast<int>(text.size()), COLS - column);
    mvaddnstr(row, column, text.data(), width);
  }

  // Reads the next key into "*key" and returns true; or, when the window
  // changed size, redraws the screen and returns false. A change of size
  // in the middle of an escape sequence is redrawn after its key.
  bool ReadKeyOrResize(Key* key) {
    int code = getch();
    if (code == KEY_RESIZE) {
      Redraw();
      return false;
    }
    // ERR with no timeout set: the terminal is gone.
    *key = code == ERR ? Key{Key::Kind::kEndOfInput} : KeyOfCode(code);
    if (resized_) {
      resized_ = false;
      Redraw();
    }
    return true;
  }

  Key KeyOfCode(int code) {
    if (IsFunctionCode(code)) return Key{Key::Kind::kFunction};
    switch (code) {
      case KEY_ENTER:
        return Key{Key::Kind::kReturn};
      case 0x1b:
        return ReadEscapeSequence();
      case KEY_LEFT:
        return Key{Key::Kind::kLeft};
      case KEY_RIGHT:
        return Key{Key::Kind::kRight};
      case KEY_HOME:
        return Key{Key::Kind::kHome};
      case KEY_END:
        return Key{Key::Kind::kEnd};
      case KEY_BACKSPACE:
        return Key{Key::Kind::kBackspace};
      case KEY_DC:
        return Key{Key::Kind::kDelete};
      case KEY_IC:
        return Key{Key::Kind::kInsert};
      default:
        return code <= 0xff ? KeyOfByte(code) : Key{Key::Kind::kOther};
    }
  }

  // After an ESC that curses did not recognise as the start of a known key:
  // what follows arrives a byte at a time, each within a short wait.
  Key ReadEscapeSequence() {
    timeout(kSequenceByteMs);
    Key key = KeyAfterEscape([this] {
      int code = getch();
      if (code == KEY_RESIZE) resized_ = true;
      if (code == ERR || code == KEY_RESIZE) return kNoInput;
      if (IsFunctionCode(code)) return kDecodedFunctionKey;
      return code <= 0xff ? code : kDecodedOtherKey;
    });
    timeout(-1);
    return key;
  }

  // Draws the alert box in the middle of the window as large as it is now;
  // nullptr when the window has no room for it.
  static WINDOW* DrawAlertBox(const std::vector<std::string>& lines,
                              const std::vector<std::string>& choices,
                              int selected);

  int row_ = 0;
  bool ended_ = false;
  bool resized_ = false;
};

// Appends `line` to `out` in pieces of at most `width` characters, broken
// after a blank where there is one.
void WrapInto(const std::string& line, int width,
              std::vector<std::string>* out) {
  size_t limit = static_cast<size_t>(width);
  size_t at = 0;
  do {
    size_t length = std::min(limit, line.size() - at);
    if (at + length < line.size()) {
      size_t blank = line.rfind(' ', at + length - 1);
      if (blank != std::string::npos && blank > at) length = blank - at + 1;
    }
    out->push_back(line.substr(at, length));
    at += length;
  } while (at < line.size());
}

// A box in the middle of the window with the lines and a row of buttons,
// the lines wrapped to the window's width.
WINDOW* CursesConsole::DrawAlertBox(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& choices,
                                    int selected) {
  int inner = 0;
  for (const std::string& line : lines) {
    inner = std::max<int>(inner, static_cast<int>(line.size()));
  }
  int buttons = 0;
  for (const std::string& choice : choices) {
    buttons += static_cast<int>(choice.size()) + 4;
  }
  inner = std::min(std::max(inner, buttons), std::max(COLS - 4, 1));
  std::vector<std::string> shown;
  for (const std::string& line : lines) WrapInto(line, inner, &shown);
  int height = std::min<int>(static_cast<int>(shown.size()) + 4, LINES);
  int width = inner + 4;
  WINDOW* box = newwin(height, width, (LINES - height) / 2, (COLS - width) / 2);
  if (box == nullptr) return nullptr;
  wborder(box, '|', '|', '-', '-', '+', '+', '+', '+');
  for (int i = 0; i < static_cast<int>(shown.size()) && i + 1 < height - 1;
       ++i) {
    mvwaddstr(box, i + 1, 2, shown[static_cast<size_t>(i)].c_str());
  }
  int x = std::max(2, (width - buttons) / 2);
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    if (i == selected) wattron(box, A_REVERSE);
    mvwaddnstr(box, height - 2, x,
               (" " + choices[static_cast<size_t>(i)] + " ").c_str(),
               std::max(0, width - 1 - x));
    if (i == selected) wattroff(box, A_REVERSE);
    x += static_cast<int>(choices[static_cast<size_t>(i)].size()) + 4;
  }
  wrefresh(box);
  return box;
}

// Left and Right move between the buttons, RETURN takes the marked one, a
// button's first letter takes it at once. A change of window size redraws
// the screen under the box, then the box for the new size.
int CursesConsole::Alert(const std::vector<std::string>& lines,
                         const std::vector<std::string>& choices) {
  int cursor = curs_set(0);
  int selected = 0;
  int result = -2;
  while (result == -2) {
    WINDOW* box = DrawAlertBox(lines, choices, selected);
    Key key;
    bool read = ReadKeyOrResize(&key);
    if (box != nullptr) delwin(box);
    if (!read) {
      touchwin(stdscr);
      refresh();
      continue;
    }
    switch (key.kind) {
      case Key::Kind::kEndOfInput:
        result = -1;
        break;
      case Key::Kind::kReturn:
        result = selected;
        break;
      case Key::Kind::kLeft:
        selected = std::max(selected - 1, 0);
        break;
      case Key::Kind::kRight:
        selected = std::min(selected + 1, static_cast<int>(choices.size()) - 1);
        break;
      case Key::Kind::kCharacter:
        for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
          const std::string& choice = choices[static_cast<size_t>(i)];
          if (!choice.empty() &&
              std::toupper(static_cast<unsigned char>(key.ch)) ==
                  std::toupper(static_cast<unsigned char>(choice[0]))) {
            result = i;
            break;
          }
        }
        break;
      default:
        break;
    }
  }
  if (cursor != ERR) curs_set(cursor);
  touchwin(stdscr);
  refresh();
  return result;
}

}  // namespace

std::unique_ptr<Console> NewCursesConsole() {
  // The terminal type is looked up before newterm, which would report an
  // unknown one too (initscr ends the process instead) but keeps memory it
  // allocated for it.
  const char* term = std::getenv("TERM");
  if (tgetent(nullptr, term != nullptr ? term : "") != 1) return nullptr;
  // Without cursor addressing (TERM=dumb) the screens come out garbled.
  const char* cursor_address = tigetstr("cup");
  if (cursor_address == nullptr ||
      cursor_address == reinterpret_cast<char*>(-1)) {
    return nullptr;
  }
  set_escdelay(kEscapeDelayMs);
  if (newterm(nullptr, stdout, stdin) == nullptr) return nullptr;
  return std::make_unique<CursesConsole>();
}

}  // namespace platform
