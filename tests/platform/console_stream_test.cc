// The plain console over files: the screen as a transcript of lines, keys
// from bytes with the help screen's key taking its line, alerts on the
// error stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace platform {
namespace {

using Kind = Key::Kind;

// A stream console of 80 by 25 reading `input`; what it wrote to standard
// output and error can be read back.
class StreamConsoleOn {
 public:
  explicit StreamConsoleOn(const std::string& input)
      : in_(std::tmpfile()), out_(std::tmpfile()), err_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    console_ = NewStreamConsole(in_, out_, err_, 80, 25);
  }
  ~StreamConsoleOn() {
    console_.reset();
    for (std::FILE* file : {in_, out_, err_}) std::fclose(file);
  }

  Console& console() { return *console_; }
  std::string out() { return Contents(out_); }
  std::string err() { return Contents(err_); }

 private:
  static std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::string text;
    std::rewind(file);
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  std::unique_ptr<Console> console_;
};

TEST(StreamConsole, WritesEachRowWhenItIsFinishedAndAgainWhenItChanges) {
  StreamConsoleOn stream("");
  Console& console = stream.console();
  console.Clear();
  console.PrintLine("first");
  console.PrintLine("");
  console.WriteAt(4, 2, "prompt");
  console.WriteAt(4, 9, "   3");
  console.MoveCursor(4, 9);
  console.ReadKey();
  console.WriteAt(4, 9, "2   ");  // changed: written again
  console.ReadKey();
  console.WriteAt(4, 2, "prompt");  // unchanged: not written again
  console.ReadKey();
  console.Restore();
  EXPECT_EQ(stream.out(), "\nfirst\n\n  prompt    3\n  prompt 2   ");
}

TEST(StreamConsole, KeysAndTheRestOfTheKeyLine) {
  struct Case {
    const char* input;
    std::vector<Kind> keys;   // read, then the rest of the line dropped
    std::vector<Kind> after;  // read after that
  };
  const Case cases[] = {
      {"x2\n3", {Kind::kCharacter}, {Kind::kCharacter, Kind::kEndOfInput}},
      {"x2\r\n\r", {Kind::kCharacter}, {Kind::kReturn, Kind::kEndOfInput}},
      {"\n3", {Kind::kReturn}, {Kind::kCharacter}},
      {"\r\n\n", {Kind::kReturn}, {Kind::kReturn, Kind::kEndOfInput}},
      {"\r\r", {Kind::kReturn}, {Kind::kReturn, Kind::kEndOfInput}},
      {"\x1b\x7f\n\b", {Kind::kEscape}, {Kind::kBackspace}},
      {"x", {Kind::kCharacter}, {Kind::kEndOfInput}},
      {"", {Kind::kEndOfInput}, {Kind::kEndOfInput}},
      // Keys on the line before the wait are not dropped with it.
      {"ab\nc", {Kind::kCharacter, Kind::kCharacter}, {Kind::kCharacter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    StreamConsoleOn stream(c.input);
    Console& console = stream.console();
    for (Kind kind : c.keys) EXPECT_EQ(console.ReadKey().kind, kind);
    console.DropRestOfLine();
    for (Kind kind : c.after) EXPECT_EQ(console.ReadKey().kind, kind);
  }
}

TEST(StreamConsole, AlertReadsItsChoiceFromInput) {
  struct Case {
    const char* input;
    int choice;
    const char* answer;  // echoed after the question
  };
  const Case cases[] = {
      {"a", 0, "Abort\n"},      {"I", 1, "Ignore\n"}, {"2", 1, "Ignore\n"},
      {"\nx9i", 1, "Ignore\n"}, {"", -1, "\n"},       {"\r\n", -1, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    StreamConsoleOn stream(c.input);
    EXPECT_EQ(stream.console().Alert({"Run-time error 322", "more"},
                                     {"Abort", "Ignore"}),
              c.choice);
    EXPECT_EQ(stream.err(), std::string("\nRun-time error 322\nmore\n"
                                        "Abort / Ignore ? ") +
                                c.answer);
    EXPECT_EQ(stream.out(), "");
  }
}

}  // namespace
}  // namespace platform
