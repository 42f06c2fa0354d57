/*
 * Drives terminal programs through tmux for end-to-end tests. Each Terminal starts a private tmux
 * server under a unique socket name, runs its command in a detached session, and speaks to it only
 * through shell commands built by Tmux with single-quoted arguments. Screen reads are polled by
 * WaitFor every 20 ms until a predicate holds or a deadline passes. ProgramTerminal adds a shell
 * step that writes the program's exit status into a file of its own TempDir, which Ended and
 * ExitCode watch.
 */
#include "tests/support/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The process id keeps parallel test processes apart and the counter keeps several terminals of
// one process apart.
std::string UniqueSocket() {
  static std::atomic<int> counter{0};
  return "morlix-test-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

}  // namespace

// Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
// 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

// When popen fails the result is empty; the command's exit status and standard error are
// discarded.
std::string RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Only spaces are removed; an all-blank text becomes empty.
std::string TrimRight(std::string text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The file is reopened on every poll, and an empty file counts as not ready, so a file that is
// created but not yet written is waited for. It is read at least once, even with a zero timeout.
std::optional<std::string> WaitForFile(const std::string& path,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    if (in && !content.str().empty()) return content.str();
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Terminal::Terminal(int columns, int rows, const std::string& directory,
                   const std::string& command)
    : socket_(UniqueSocket()),
      config_((std::filesystem::temp_directory_path() / (socket_ + ".conf"))
                  .string()),
      columns_(columns) {
  // With the status line off every row belongs to the program; with the alternate screen off the
  // last screen stays after the program exits.
  std::ofstream(config_) << "set -g alternate-screen off\n"
                            "set -g status off\n";
  // The appended "exec sleep 600" keeps the pane open after the command ends, so its final screen
  // can still be captured.
  Tmux("-f " + ShellQuote(config_) + " new-session -d -x " +
       std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
       ShellQuote(directory) + " " + ShellQuote(command + "; exec sleep 600"));
  // The pane's process id and socket path are kept for the destructor; if they cannot be read,
  // pane_pid_ stays 0 and no kill is sent.
  const std::string pane = Tmux("display-message -p '#{pane_pid} #{socket_path}'");
  std::istringstream fields(pane);
  fields >> pane_pid_ >> socket_path_;
}

Terminal::~Terminal() {
  // The pane's shell leads the process group of everything the command
  // started; ending them before the server means no program is left
  // running, or stuck in a sanitizer's exit check after the hang-up,
  // once the test has gone.
  if (pane_pid_ > 0) ::kill(-pane_pid_, SIGKILL);
  Tmux("kill-server");
  std::error_code ignored;
  // The error_code overloads keep the destructor from throwing when the files are already gone.
  std::filesystem::remove(config_, ignored);
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);
}

std::string Terminal::Tmux(const std::string& arguments) {
  // Arguments are appended unquoted, so callers quote their own words; tmux's standard error is
  // dropped.
  return RunShell("tmux -L " + ShellQuote(socket_) + " " + arguments +
                  " 2>/dev/null");
}

void Terminal::SendKeys(const std::vector<std::string>& keys) {
  // "--" stops a key name beginning with '-' from being read as an option.
  std::string arguments = "send-keys --";
  for (const std::string& key : keys) arguments += " " + ShellQuote(key);
  Tmux(arguments);
}

void Terminal::Type(const std::string& text) {
  // -l sends the text literally, so "Enter" types five letters instead of pressing the key.
  Tmux("send-keys -l -- " + ShellQuote(text));
}

void Terminal::Resize(int columns, int rows) {
  Tmux("resize-window -x " + std::to_string(columns) + " -y " +
       std::to_string(rows));
  // The new width is what Screen pads rows to from now on.
  columns_ = columns;
}

std::vector<std::string> Terminal::Screen() {
  std::vector<std::string> rows;
  // -N keeps trailing spaces; each row is then padded or cut to columns_.
  std::istringstream in(Tmux("capture-pane -p -N"));
  std::string line;
  while (std::getline(in, line)) {
    line.resize(static_cast<size_t>(columns_), ' ');
    rows.push_back(line);
  }
  return rows;
}

std::string Terminal::Text(int row, int column, int width) {
  std::vector<std::string> rows = Screen();
  // A row outside the captured screen gives an empty string; a width past the row's end is clipped
  // by substr.
  if (row < 0 || row >= static_cast<int>(rows.size())) return "";
  return rows[static_cast<size_t>(row)].substr(static_cast<size_t>(column),
                                               static_cast<size_t>(width));
}

// -S - starts at the oldest history line, and -J joins wrapped rows.
std::string Terminal::History() { return Tmux("capture-pane -p -J -S -"); }

std::pair<int, int> Terminal::Cursor() {
  std::istringstream in(Tmux("display-message -p '#{cursor_y} #{cursor_x}'"));
  // Stays {-1, -1} when tmux's answer cannot be parsed.
  std::pair<int, int> cursor{-1, -1};
  in >> cursor.first >> cursor.second;
  return cursor;
}

bool Terminal::WaitFor(
    const std::function<bool(const std::vector<std::string>&)>& ready,
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The screen is captured anew on each poll and checked at least once, even with a zero
    // timeout.
    if (ready(Screen())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Terminal::WaitForCursor(int row, int column,
                             std::chrono::milliseconds timeout) {
  // The predicate ignores the screen argument and queries tmux for the cursor instead.
  return WaitFor(
      [&](const std::vector<std::string>&) {
        return Cursor() == std::make_pair(row, column);
      },
      timeout);
}

bool Terminal::WaitForText(int row, int column, const std::string& text,
                           std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<std::string>& rows) {
        return row < static_cast<int>(rows.size()) &&
               rows[static_cast<size_t>(row)].compare(
                   static_cast<size_t>(column), text.size(), text) == 0;
      },
      timeout);
}

// control_ is declared before terminal_, so it exists when the exit file path is built into the
// command. The shell writes the program's status with echo $? once the program ends.
ProgramTerminal::ProgramTerminal(int columns, int rows,
                                 const std::string& directory,
                                 const std::string& prefix)
    : terminal_(columns, rows, directory,
                (prefix.empty() ? "" : prefix + " ") + MORLIX_BINARY +
                    "; echo $? > " + ShellQuote(control_.file("exit"))) {}

bool ProgramTerminal::Ended() const {
  // The file may still be empty at this point; ExitCode waits for content.
  return std::filesystem::exists(control_.file("exit"));
}

std::optional<int> ProgramTerminal::ExitCode(std::chrono::milliseconds timeout) {
  const std::optional<std::string> text = WaitForFile(control_.file("exit"), timeout);
  if (!text) return std::nullopt;
  // stoi reads the leading digits and ignores the trailing newline.
  return std::stoi(*text);
}

// The Space key is sent even when the help prompt did not show, and both waits always run before
// their results are combined.
bool PassHelpScreen(Terminal& terminal) {
  const bool help =
      terminal.WaitForText(19, 0, "Press any key to continue ... ");
  terminal.SendKeys({"Space"});
  return terminal.WaitForText(17, 5,
                              "Provide number or RETURN for 3 (default)") &&
         help;
}

}  // namespace testing_support
