// The plain console, used when standard input or standard output is not a
// terminal. It keeps the screen as rows of text and writes a row to standard
// output, as one line, each time the row is finished: when the cursor leaves
// it, before a key is read, before an alert and when the console is given
// back. A row that changes again (an input field being edited) is written
// again, so the output reads as a transcript of the screen.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/console/console.h"
#include "platform/console/key_parser.h"

namespace platform {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;

class StreamConsole : public Console {
 public:
  StreamConsole(std::FILE* in, std::FILE* out, std::FILE* err, int columns,
                int rows)
      : in_(in), out_(out), err_(err), columns_(columns), rows_(rows) {
    screen_.resize(static_cast<size_t>(rows_));
  }
  ~StreamConsole() override { Restore(); }

  int columns() const override { return columns_; }
  int rows() const override { return rows_; }

  void Clear() override {
    Finish();
    for (std::string& row : screen_) row.clear();
    row_ = 0;
  }

  void PrintLine(std::string_view text) override {
    Finish();
    if (row_ + 1 >= rows_) {
      screen_.erase(screen_.begin());
      screen_.emplace_back();
    } else {
      ++row_;
    }
    Put(row_, 0, text);
    dirty_ = true;  // even an empty line is a line of the transcript
  }

  void WriteAt(int row, int column, std::string_view text) override {
    if (row < 0 || row >= rows_) return;
    if (row != row_) Finish();
    row_ = row;
    Put(row, column, text);
  }

  void MoveCursor(int row, int) override {
    if (row != row_) Finish();
    if (row >= 0 && row < rows_) row_ = row;
  }

  Key ReadKey() override {
    Finish();
    std::fflush(out_);
    for (;;) {
      int c = ReadByte();
      if (c == EOF) return Key{Key::Kind::kEndOfInput};
      // CR LF from a text file is one RETURN.
      if (c == '\n' && before_last_ == '\r') continue;
      return KeyOfByte(c);
    }
  }

  void DropRestOfLine() override {
    int c = last_;
    while (c != '\r' && c != '\n' && c != EOF) c = ReadByte();
  }

  int Alert(const std::vector<std::string>& lines,
            const std::vector<std::string>& choices) override {
    Finish();
    std::fflush(out_);
    std::fputc('\n', err_);
    for (const std::string& line : lines)
      std::fprintf(err_, "%s\n", line.c_str());
    for (size_t i = 0; i < choices.size(); ++i) {
      std::fprintf(err_, "%s%s", i == 0 ? "" : " / ", choices[i].c_str());
    }
    std::fputs(" ? ", err_);
    std::fflush(err_);
    for (;;) {
      int c = ReadByte();
      if (c == EOF) {
        std::fputc('\n', err_);
        return -1;
      }
      for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].empty()) continue;
        if (std::toupper(c) == std::toupper(choices[i][0]) ||
            c == static_cast<int>('1' + i)) {
          std::fprintf(err_, "%s\n", choices[i].c_str());
          return static_cast<int>(i);
        }
      }
    }
  }

  void Restore() override {
    Finish();
    std::fflush(out_);
  }

 private:
  // The next byte of input; remembers it and the one before.
  int ReadByte() {
    before_last_ = last_;
    last_ = std::fgetc(in_);
    return last_;
  }

  // Writes `text` into the kept screen, cut at the right edge; the row
  // counts as changed only when its text changed.
  void Put(int row, int column, std::string_view text) {
    if (column < 0 || column >= columns_) return;
    text = text.substr(0, std::min<size_t>(text.size(), columns_ - column));
    std::string& line = screen_[static_cast<size_t>(row)];
    std::string before = line;
    if (line.size() < column + text.size())
      line.resize(column + text.size(), ' ');
    line.replace(static_cast<size_t>(column), text.size(), text);
    if (line != before) dirty_ = true;
  }

  // Writes the current row out if it changed since it was last written.
  void Finish() {
    if (!dirty_) return;
    dirty_ = false;
    std::fputc('\n', out_);
    std::fputs(screen_[static_cast<size_t>(row_)].c_str(), out_);
  }

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  int columns_;
  int rows_;
  std::vector<std::string> screen_;
  int row_ = 0;
  bool dirty_ = false;
  // The last two bytes read (EOF for none). A line has ended when the last
  // one is CR, LF or EOF; before the first byte it counts as ended.
  int last_ = '\n';
  int before_last_ = EOF;
};

}  // namespace

std::unique_ptr<Console> NewStreamConsole(std::FILE* in, std::FILE* out,
                                          std::FILE* err, int columns,
                                          int rows) {
  return std::make_unique<StreamConsole>(in, out, err, columns, rows);
}

std::unique_ptr<Console> NewStreamConsole() {
  int columns = kDefaultColumns;
  int rows = kDefaultRows;
  // Output on a terminal (keys from a pipe) has a real window size.
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  return NewStreamConsole(stdin, stdout, stderr, columns, rows);
}

}  // namespace platform
