// The program in a real terminal (tmux) and with piped keys: the help and
// option screens, the option prompt's edge cases, the screen-size check,
// the plain-stream mode and exhausted input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/table_io.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::ShellQuote;
using testing_support::TableContents;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::TrimRight;
using testing_support::WaitForFile;

const std::vector<std::string> kHelp = {
    "",
    "   MORLIX.exe uses the files core.dbf and cs.dbf which are output ",
    "   of Velt.exe for reading and organizing WoS output files. The",
    "   input files are not changed, but two new files are generated:",
    "   i3core.dbf and i3cs.dbf. These files contain among other things",
    "   the following fields:",
    "   ",
    "*  i3f: I3 value at the field level;",
    "*  i3j: I3 value at the journal level; ",
    "*  r6f: I3(6PR) at the field level; ",
    "*  r6j: I3(6PR) at the journal level. ",
    "   ",
    "Tables with aggregations are additionally provided: ",
    "*  i3so.dbf with aggregation at the journal level;",
    "*  i3inst.dbf with aggregation at the institutional level;",
    "*  i3cntry.dbf with aggregation at the country level;",
    "*  i3au_t.dbf with aggregation at the author level.",
    "",
};

const std::vector<std::string> kOptions = {
    "",
    "   Three options are provided for computing percentiles:",
    "",
    "   1. exact quartiles by counting the number of lower values as ",
    "      a percentage; ",
    "   2. counting the number of values lower than OR EQUAL to ",
    "      the case (Quenivar, 2011, 2012).",
    "   3. quartiles (+ 1/2N) in order to prevent low values in sets ",
    "      smaller than hundred (cf. Orvandel & Tiskaro, 2011 ",
    "      and 2012; Maltrove, 2012) + Maltrove's (2012) averaging ",
    "      in the case of tied ranks. ",
    "      This is the DEFAULT SOLUTION, but only for quantiles with ",
    "      reference to the set (i3f and r6f). (For journals, option 1 ",
    "      is used because otherwise the routine takes too long.) ",
};

constexpr char kPressAnyKey[] = "Press any key to continue ... ";
constexpr char kPrompt[] = "Provide number or RETURN for 3 (default)";
constexpr int kPromptRow = 17;
constexpr int kFieldColumn = 46;
constexpr char kClosing[] =
    "Application done, waiting 10 seconds before closing window...";

// Creates directory `path`, with copies of the example input tables when
// `with_tables`.
std::string MakeDirectory(const std::string& path, bool with_tables) {
  std::filesystem::create_directory(path);
  if (with_tables) {
    for (const char* name : {"core.dbf", "cs.dbf", "au.dbf"}) {
      std::filesystem::copy_file(
          std::string(MORLIX_SOURCE_DIR) + "/examples/" + name,
          path + "/" + name);
    }
  }
  return path;
}

// The input tables are byte for byte the example tables they were copied
// from.
void ExpectInputsUnchanged(const std::string& work) {
  for (const char* name : {"core.dbf", "cs.dbf", "au.dbf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        ReadFileBytes(work + "/" + name),
        ReadFileBytes(std::string(MORLIX_SOURCE_DIR) + "/examples/" + name));
  }
}

// The program in a terminal of its own, in a fresh directory; its exit
// code goes to a file outside that directory, the option chosen in the
// dialogue to another.
class Session {
 public:
  // `environment`: assignments put before the command.
  Session(int columns, int rows, const std::string& environment = "",
          bool with_tables = false)
      : work_(MakeDirectory(dir_.file("work"), with_tables)),
        program_(columns, rows, work_,
                 environment + " MORLIX_REPORT_OPTION=" +
                     ShellQuote(dir_.file("option"))),
        terminal_(program_.terminal()) {}

  Terminal& terminal() { return terminal_; }
  const std::string& work() const { return work_; }
  std::optional<int> ExitCode() { return program_.ExitCode(); }
  std::optional<int> Option() {
    auto text = WaitForFile(dir_.file("option"));
    if (!text) return std::nullopt;
    return std::stoi(*text);
  }

  // From the help screen to the option prompt.
  void ToPrompt() {
    ASSERT_TRUE(terminal_.WaitForText(19, 0, kPressAnyKey));
    terminal_.SendKeys({"Space"});
    ASSERT_TRUE(terminal_.WaitForText(kPromptRow, 5, kPrompt));
  }
  std::string Field() { return terminal_.Text(kPromptRow, kFieldColumn, 10); }

 private:
  TempDir dir_;
  std::string work_;
  testing_support::ProgramTerminal program_;
  Terminal& terminal_;
};

std::vector<std::string> Rows(Terminal& terminal, int from, int to) {
  std::vector<std::string> rows = terminal.Screen();
  std::vector<std::string> out;
  for (int r = from; r <= to; ++r)
    out.push_back(TrimRight(rows[static_cast<size_t>(r)]));
  return out;
}

std::vector<std::string> Trimmed(const std::vector<std::string>& lines,
                                 size_t width) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    out.push_back(TrimRight(line.substr(0, width)));
  return out;
}

TEST(Dialogue, ScreensAt80x25) {
  Session session(80, 25);
  Terminal& terminal = session.terminal();
  ASSERT_TRUE(terminal.WaitForText(19, 0, kPressAnyKey));
  EXPECT_EQ(Rows(terminal, 1, 18), Trimmed(kHelp, 80));
  EXPECT_EQ(TrimRight(terminal.Screen()[0]), "");
  EXPECT_TRUE(terminal.WaitForCursor(19, 30));

  terminal.SendKeys({"Space"});
  ASSERT_TRUE(terminal.WaitForText(kPromptRow, kFieldColumn, "         3"));
  EXPECT_TRUE(terminal.WaitForCursor(kPromptRow, kFieldColumn));
  EXPECT_EQ(Rows(terminal, 1, 14), Trimmed(kOptions, 80));
  EXPECT_EQ(Rows(terminal, 15, 16), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(TrimRight(terminal.Screen()[kPromptRow]),
            std::string("     ") + kPrompt + "          3");

  terminal.Type("2");
  ASSERT_TRUE(terminal.WaitForText(kPromptRow, kFieldColumn, "2         "));
  EXPECT_TRUE(terminal.WaitForCursor(kPromptRow, kFieldColumn + 1));
  terminal.SendKeys({"Enter"});
  EXPECT_EQ(session.Option(), 2);
  // Without core.dbf the run stops at once with the runtime's alert; Abort
  // ends it with no file written. The notice stays under the alert.
  ASSERT_TRUE(terminal.WaitFor([](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find("Run-time error 322: No database opened") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  })) << testing::PrintToString(terminal.Screen());
  terminal.Type("a");
  EXPECT_EQ(session.ExitCode(), 2);
  EXPECT_TRUE(std::filesystem::is_empty(session.work()));
  EXPECT_EQ(terminal.Text(12, 0, 17), "     Processing! ");
  EXPECT_EQ(Rows(terminal, 0, 11), std::vector<std::string>(12, ""));
}

TEST(Dialogue, CompleteRunEndsWithZero) {
  Session session(80, 25, "", /*with_tables=*/true);
  Terminal& terminal = session.terminal();
  session.ToPrompt();
  terminal.SendKeys({"Enter"});
  EXPECT_EQ(session.ExitCode(), 0);
  EXPECT_EQ(terminal.Text(12, 0, 17), "     Processing! ");
  EXPECT_TRUE(std::filesystem::exists(session.work() + "/i3au_t.dbf"));
}

// Waits until some row of the screen holds `text`.
bool WaitForRowWith(Terminal& terminal, const std::string& text) {
  return terminal.WaitFor([&](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

// A terminal that curses cannot drive gets the plain lines, with a note;
// the keys then come as lines typed into the terminal.
TEST(Dialogue, UnusableTerminalFallsBackToPlainLines) {
  const struct {
    const char* environment;
    const char* note;
  } cases[] = {
      {"env -u TERM", "morlix: TERM is not set; screens are printed"},
      {"TERM=no-such-terminal",
       "morlix: cannot use terminal type \"no-such-terminal\""},
      {"TERM=dumb", "morlix: cannot use terminal type \"dumb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    Session session(80, 25, c.environment, /*with_tables=*/true);
    Terminal& terminal = session.terminal();
    ASSERT_TRUE(WaitForRowWith(terminal, kPressAnyKey))
        << testing::PrintToString(terminal.Screen());
    terminal.Type("x");
    terminal.SendKeys({"Enter"});
    ASSERT_TRUE(WaitForRowWith(terminal, kPrompt));
    terminal.Type("2");
    terminal.SendKeys({"Enter"});
    EXPECT_EQ(session.Option(), 2);
    EXPECT_EQ(session.ExitCode(), 0);
    EXPECT_TRUE(WaitForRowWith(terminal, "Processing! "));
    EXPECT_NE(terminal.History().find(c.note), std::string::npos);
    ExpectInputsUnchanged(session.work());
    EXPECT_TRUE(std::filesystem::exists(session.work() + "/i3au_t.dbf"));
  }
}

TEST(Dialogue, FunctionKeysDoNotEndTheKeyWait) {
  // The plain "screen" description lacks the function keys with modifiers,
  // which then arrive as raw escape sequences.
  for (const char* term : {"tmux-256color", "screen"}) {
    SCOPED_TRACE(term);
    Session session(80, 25, std::string("TERM=") + term);
    Terminal& terminal = session.terminal();
    ASSERT_TRUE(terminal.WaitForText(19, 0, kPressAnyKey));
    for (const char* key :
         {"F1", "F5", "F12", "S-F5", "C-F3", "M-F12", "C-S-F2", "M-F1"}) {
      terminal.SendKeys({key});
    }
    terminal.SendKeys({"Escape"});
    ASSERT_TRUE(terminal.WaitForText(kPromptRow, 5, kPrompt));
    // Had a function key ended the wait, the keys after it would have gone
    // to the field, the ESC among them ending the prompt with 3.
    terminal.Type("2");
    ASSERT_TRUE(terminal.WaitForText(kPromptRow, kFieldColumn, "2         "))
        << session.Field();
    terminal.SendKeys({"Enter"});
    EXPECT_EQ(session.Option(), 2);
  }
}

// One step of a case: keys to send, then the field as the prompt shows it
// afterwards (empty: don't wait for it).
struct Step {
  std::vector<std::string> keys;
  std::string field;
};

TEST(Dialogue, OptionPromptEdgeCases) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int option;
  };
  const Case cases[] = {
      {"RETURN at once", {{{"Enter"}, ""}}, 3},
      {"ESC at once", {{{"Escape"}, ""}}, 3},
      {"2 RETURN", {{{"2"}, "2         "}, {{"Enter"}, ""}}, 2},
      {"4 then ESC leaves 4",
       {{{"4", "Enter"}, "         4"},
        {{"7"}, "7         "},
        {{"Escape"}, "         4"},
        {{"1", "Enter"}, ""}},
       1},
      {"tenth position ends the edit", {{{"0000000001"}, ""}}, 1},
      {"dot changes nothing",
       {{{"3", ".", "5", "Enter"}, "        35"}, {{"1", "Enter"}, ""}},
       1},
      {"minus, plus alone, blanks alone",
       {{{"-3", "Enter"}, "        -3"},
        {{"+", "Enter"}, "         0"},
        {{"5", "Enter"}, "         5"},
        {{"   ", "Enter"}, "         0"},
        {{"2", "Enter"}, ""}},
       2},
      {"letter first", {{{"a"}, "         3"}, {{"Enter"}, ""}}, 3},
      {"moved cursor overwrites",
       {{{"Right", "Right", "5", "Enter"}, "        53"}, {{"1", "Enter"}, ""}},
       1},
      {"line editing", {{{"1", "2", "Left", "BSpace", "Enter"}, ""}}, 2},
      {"function key in the field", {{{"F5", "2", "Enter"}, ""}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(80, 25);
    Terminal& terminal = session.terminal();
    session.ToPrompt();
    // A step that ends in ESC shows the field changed back, so that the
    // next keys do not follow the ESC close enough to read as Alt keys.
    for (const Step& step : c.steps) {
      terminal.SendKeys(step.keys);
      if (!step.field.empty()) {
        EXPECT_TRUE(terminal.WaitForText(kPromptRow, kFieldColumn, step.field))
            << session.Field();
        EXPECT_EQ(TrimRight(terminal.Screen()[14]), TrimRight(kOptions[13]));
      }
    }
    EXPECT_EQ(session.Option(), c.option);
  }
}

// The screen a window of `columns` by `rows` shows from row 0 after the
// lines, printed from row 1 on, scrolled as far as they need; without
// trailing blanks.
std::vector<std::string> Printed(const std::vector<std::string>& lines,
                                 int columns, int rows) {
  std::vector<std::string> all = {""};
  all.insert(all.end(), lines.begin(), lines.end());
  const size_t first =
      all.size() > static_cast<size_t>(rows) ? all.size() - rows : 0;
  std::vector<std::string> screen(all.begin() + static_cast<long>(first),
                                  all.end());
  screen.resize(static_cast<size_t>(rows));
  return Trimmed(screen, static_cast<size_t>(columns));
}

std::vector<std::string> HelpScreen(int columns, int rows) {
  std::vector<std::string> lines = kHelp;
  lines.push_back(kPressAnyKey);
  return Printed(lines, columns, rows);
}

// The option screen with the prompt and `field`: on row 17, or on the last
// row of a smaller window, over the option screen's line.
std::vector<std::string> PromptScreen(int columns, int rows,
                                      const std::string& field) {
  std::vector<std::string> screen = Printed(kOptions, columns, rows);
  screen[static_cast<size_t>(std::min(kPromptRow, rows - 1))] =
      TrimRight("     " + std::string(kPrompt) + " " + field);
  return screen;
}

// Waits until the screen, without trailing blanks, is `expected`.
testing::AssertionResult ShowsScreen(Terminal& terminal,
                                     const std::vector<std::string>& expected) {
  std::vector<std::string> shown;
  if (terminal.WaitFor([&](const std::vector<std::string>& rows) {
        shown.clear();
        for (const std::string& row : rows) shown.push_back(TrimRight(row));
        return shown == expected;
      })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "shows " << testing::PrintToString(shown) << "\nexpected "
         << testing::PrintToString(expected);
}

// In a window smaller than the dialogue's 66 by 20 the help screen scrolls
// and the prompt takes the last row, with nothing of the option screen's
// line left on it.
TEST(Dialogue, SmallWindows) {
  const struct {
    int columns;
    int rows;
  } sizes[] = {{60, 16}, {56, 15}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows);
    Session session(size.columns, size.rows, "", /*with_tables=*/true);
    Terminal& terminal = session.terminal();
    EXPECT_TRUE(ShowsScreen(terminal, HelpScreen(size.columns, size.rows)));
    terminal.SendKeys({"Space"});
    EXPECT_TRUE(ShowsScreen(
        terminal, PromptScreen(size.columns, size.rows, "         3")));
    EXPECT_TRUE(terminal.WaitForCursor(size.rows - 1, kFieldColumn));
    terminal.SendKeys({"2", "Enter"});
    EXPECT_EQ(session.Option(), 2);
    EXPECT_EQ(session.ExitCode(), 0);
    ExpectInputsUnchanged(session.work());
  }
}

// A change of window size draws the screen of the moment again, for the
// new size: the help screen, the prompt with what was typed, the alert over
// the processing notice.
TEST(Dialogue, ResizeRedrawsTheScreen) {
  Session session(80, 25, "", /*with_tables=*/true);
  Terminal& terminal = session.terminal();
  ASSERT_TRUE(ShowsScreen(terminal, HelpScreen(80, 25)));
  terminal.Resize(60, 16);
  EXPECT_TRUE(ShowsScreen(terminal, HelpScreen(60, 16)));
  terminal.Resize(80, 25);
  EXPECT_TRUE(ShowsScreen(terminal, HelpScreen(80, 25)));

  terminal.SendKeys({"Space"});
  ASSERT_TRUE(ShowsScreen(terminal, PromptScreen(80, 25, "         3")));
  terminal.Type("7");
  ASSERT_TRUE(ShowsScreen(terminal, PromptScreen(80, 25, "7")));
  terminal.Resize(56, 15);
  EXPECT_TRUE(ShowsScreen(terminal, PromptScreen(56, 15, "7")));
  EXPECT_TRUE(terminal.WaitForCursor(14, kFieldColumn + 1));
  terminal.Resize(80, 25);
  EXPECT_TRUE(ShowsScreen(terminal, PromptScreen(80, 25, "7")));
  EXPECT_TRUE(terminal.WaitForCursor(kPromptRow, kFieldColumn + 1));
  // The edit goes on where it was: the 7 is removed, 1 typed.
  terminal.SendKeys({"BSpace", "1", "Enter"});
  EXPECT_EQ(session.Option(), 1);
  EXPECT_EQ(session.ExitCode(), 0);
  ExpectInputsUnchanged(session.work());
}

TEST(Dialogue, ResizeRedrawsTheAlertOverTheNotice) {
  Session session(80, 25);
  Terminal& terminal = session.terminal();
  session.ToPrompt();
  terminal.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForRowWith(terminal, "Run-time error 322"));
  terminal.Resize(56, 15);
  // The box, narrower now, in the middle; the notice below it.
  EXPECT_TRUE(terminal.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() == 15 && TrimRight(rows[12]) == "     Processing!" &&
           rows[3].rfind("+-----", 0) == 0 &&
           rows[4].find("Run-time error 322") != std::string::npos &&
           TrimRight(rows[0]).empty();
  })) << testing::PrintToString(terminal.Screen());
  terminal.Resize(80, 25);
  EXPECT_TRUE(terminal.WaitFor([](const std::vector<std::string>& rows) {
    int box_rows = 0;
    for (const std::string& row : rows) {
      if (row.find('|') != std::string::npos) ++box_rows;
    }
    return rows.size() == 25 && TrimRight(rows[7]).empty() &&
           rows[8].find("+-----") != std::string::npos &&
           rows[9].find("Run-time error 322") != std::string::npos &&
           box_rows >= 5;
  })) << testing::PrintToString(terminal.Screen());
  terminal.Type("a");
  EXPECT_EQ(session.ExitCode(), 2);
  EXPECT_TRUE(std::filesystem::is_empty(session.work()));
}

TEST(Dialogue, TooSmallWindowEndsWithCode5) {
  Session session(50, 12);
  Terminal& terminal = session.terminal();
  // Written to the plain terminal, where the cursor stood.
  const std::vector<std::string> message = {"*** The minimal screen size",
                                            "*** (col x row) should be 56x15",
                                            "*** current size = 50x12"};
  int first = -1;
  ASSERT_TRUE(terminal.WaitFor([&](const std::vector<std::string>& rows) {
    for (size_t r = 0; r + message.size() <= rows.size(); ++r) {
      if (TrimRight(rows[r]) == message[0] &&
          TrimRight(rows[r + 1]) == message[1] &&
          TrimRight(rows[r + 2]) == message[2]) {
        first = static_cast<int>(r);
        return true;
      }
    }
    return false;
  })) << testing::PrintToString(terminal.Screen());
  EXPECT_EQ(session.ExitCode(), 5);
  EXPECT_EQ(Rows(terminal, first, first + 2), message);
  EXPECT_TRUE(std::filesystem::is_empty(session.work()));
}

// The program with its standard input and output redirected.
struct StreamRun {
  std::string out;
  std::string err;
  int exit_code = -1;
  std::optional<int> option;
  bool files_written = false;  // anything new in the working directory
};

// Runs the program in `dir`/work, which must exist, with `input` piped in.
StreamRun RunPiped(const std::string& input, const TempDir& dir) {
  std::string work = dir.file("work");
  std::ofstream(dir.file("input"), std::ios::binary) << input;
  std::string command =
      "cd " + ShellQuote(work) + " && cat " + ShellQuote(dir.file("input")) +
      " | MORLIX_EXIT_WAIT=0 MORLIX_REPORT_OPTION=" +
      ShellQuote(dir.file("option")) + " " + MORLIX_BINARY + " >" +
      ShellQuote(dir.file("out")) + " 2>" + ShellQuote(dir.file("err")) +
      "; echo $? > " + ShellQuote(dir.file("exit"));
  StreamRun run;
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto read = [&](const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  };
  run.out = read("out");
  run.err = read("err");
  run.exit_code = std::stoi(read("exit"));
  if (std::filesystem::exists(dir.file("option")))
    run.option = std::stoi(read("option"));
  run.files_written = !std::filesystem::is_empty(work);
  return run;
}

StreamRun RunPiped(const std::string& input) {
  TempDir dir;
  MakeDirectory(dir.file("work"), false);
  StreamRun run = RunPiped(input, dir);
  return run;
}

std::string Transcript(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n" + line;
  return out;
}

TEST(StreamMode, PipedKeysGiveScreensAsLines) {
  // CR LF counts as one RETURN.
  StreamRun run = RunPiped("\r\n2\r\n");
  std::vector<std::string> lines = kHelp;
  lines.push_back(kPressAnyKey);
  lines.insert(lines.end(), kOptions.begin(), kOptions.end());
  lines.push_back(std::string("     ") + kPrompt + "          3");
  lines.push_back(std::string("     ") + kPrompt + " 2         ");
  lines.push_back("     Processing! ");
  EXPECT_EQ(run.option, 2);
  EXPECT_EQ(run.out.substr(0, Transcript(lines).size()), Transcript(lines));
  // The closing line ends the output whatever became of the run.
  std::string closing = std::string("\n\n") + kClosing + "\n";
  ASSERT_GE(run.out.size(), closing.size());
  EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);
  // core.dbf is missing: the alert went to standard error and the end of
  // input chose Abort.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("Run-time error 322: No database opened"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(run.files_written);
}

// The option chosen reaches the phases: the third alone makes maltrov.dbf,
// the second counts papers cited equally as lower. The help screen's key
// takes its whole line, so the option comes on the next one.
TEST(StreamMode, OptionReachesTheRun) {
  std::vector<double> lower_sum;
  for (int option = 1; option <= 3; ++option) {
    SCOPED_TRACE(option);
    TempDir dir;
    MakeDirectory(dir.file("work"), /*with_tables=*/true);
    StreamRun run = RunPiped("x\n" + std::to_string(option) + "\n", dir);
    EXPECT_EQ(run.option, option);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ExpectInputsUnchanged(dir.file("work"));
    EXPECT_EQ(std::filesystem::exists(dir.file("work/maltrov.dbf")),
              option == 3);
    TableContents i3core = ReadTable(dir.file("work/i3core.dbf"));
    double sum = 0;
    for (size_t r = 0; r < i3core.records.size(); ++r) {
      sum += i3core.Number(r, "JLOWER") + i3core.Number(r, "FLOWER");
    }
    lower_sum.push_back(sum);
  }
  EXPECT_GT(lower_sum[1], lower_sum[0]);
  EXPECT_EQ(lower_sum[2], lower_sum[0]);
}

TEST(StreamMode, HelpScreenKeyTakesItsLine) {
  struct Case {
    const char* input;
    int option;
  };
  const Case cases[] = {
      {"x\n2\n", 2},    {"\n2\n", 2}, {"\r\n2\r\n", 2}, {"xyz\r\n1\r\n", 1},
      {"\x1b\n1\n", 1}, {"x\r\r", 3},  // a RETURN of its own at the prompt
      {"x2\n", 3},  // the 2 went with the key's line; then end of input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(RunPiped(c.input).option, c.option);
  }
}

TEST(StreamMode, ExhaustedInput) {
  struct Case {
    const char* input;
    std::optional<int> option;  // nullopt: the run must not start
  };
  const Case cases[] = {
      {"", 3},      // the key wait ends, then the end of input is ESC
      {"x", 3},     // the same at the prompt
      {"x\n4", 3},  // ESC discards the typed 4
      {"x\n4\r", std::nullopt},
      {"x\n4\r\x1b", std::nullopt},
      {"x\n-1\r5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    StreamRun run = RunPiped(c.input);
    EXPECT_EQ(run.option, c.option);
    if (!c.option) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_NE(run.err.find("input ended without an option of 1, 2 or 3"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.out.find("Processing!"), std::string::npos);
      EXPECT_FALSE(run.files_written);
    }
    EXPECT_NE(run.out.find(kClosing), std::string::npos);
  }
}

}  // namespace
