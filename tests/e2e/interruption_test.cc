// A run stopped by a signal (Ctrl-C, a shutdown, a closed terminal) ends
// like an Abort: exit code 2, a message naming the signal and the phase, and
// every table it leaves with a header that counts exactly the records the
// file holds. The inputs stay as they were.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::Terminal;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const kInputs[] = {"core.dbf", "cs.dbf", "au.dbf"};

// Generated inputs, large enough that each phase lasts a while.
class GeneratedInputs {
 public:
  GeneratedInputs() {
    EXPECT_TRUE(testing_support::GenerateTables(
        dir_.path().string(), "--papers 30000 --seed 5 --profile realistic"));
    for (const char* name : kInputs) inputs_[name] = ReadFileBytes(file(name));
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  const fs::path& path() const { return dir_.path(); }

  void ExpectInputsUnchanged() const {
    for (const auto& [name, bytes] : inputs_) {
      EXPECT_TRUE(ReadFileBytes(file(name)) == bytes) << name << " changed";
    }
  }

  // Every table in the folder has a header that counts exactly the records
  // the file holds, and the file ends with the last of them.
  void ExpectConsistentTables() const {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().extension() != ".dbf") continue;
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      const Bytes bytes = ReadFileBytes(entry.path().string());
      ASSERT_GE(bytes.size(), 32u);
      const std::uint64_t count = bytes[4] | bytes[5] << 8 | bytes[6] << 16 |
                                  std::uint64_t{bytes[7]} << 24;
      const std::uint64_t header = bytes[8] | bytes[9] << 8;
      const std::uint64_t record = bytes[10] | bytes[11] << 8;
      EXPECT_EQ(header + count * record, bytes.size());
    }
  }

 private:
  TempDir dir_;
  std::map<std::string, Bytes> inputs_;
};

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Polls `ready` every 200 microseconds; false after `timeout`.
bool Await(const std::function<bool()>& ready,
           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + timeout;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    // Short steps: the write-once run fills a table in a few large writes.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Sends `signal` to the process while it is stopped, so that it arrives at
// the moment the test chose however busy the machine is.
void Interrupt(pid_t pid, const std::function<void()>& send) {
  ::kill(pid, SIGSTOP);
  send();
  ::kill(pid, SIGCONT);
}

// The record count in the header of table `path` (0 while a table is being
// filled: its header is written at the end), or -1 without a header.
std::int64_t HeaderCount(const std::string& path) {
  // Only the first 8 bytes: this runs at every stop while a table fills.
  std::uint8_t bytes[8];
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return -1;
  return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::int64_t{bytes[7]} << 24;
}

// Stops the child `pid` again and again until it is stopped at a moment
// when `reached` holds; false when it ended first or after `timeout`.
bool StopWhen(pid_t pid, const std::function<bool()>& reached,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ::kill(pid, SIGSTOP);
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
      return false;
    }
    if (reached()) return true;
    ::kill(pid, SIGCONT);
    if (Clock::now() > deadline) return false;
    // Short steps: the write-once run fills a table in a few large writes.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// True while table `name` is being filled: records on disk, none counted.
bool Filling(const GeneratedInputs& in, const char* name) {
  return SizeOf(in.file(name)) > 50'000 && HeaderCount(in.file(name)) == 0;
}

// Starts the program in `work` with option 3 as its input, its output and
// errors going to files in `io`; returns its process id.
pid_t Start(const std::string& work, const TempDir& io) {
  std::ofstream(io.file("in")) << "x\r3\r";
  const std::string in_path = io.file("in");
  const std::string out_path = io.file("out");
  const std::string err_path = io.file("err");
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(work.c_str()) != 0) ::_exit(126);
  const int fd_in = ::open(in_path.c_str(), O_RDONLY);
  const int fd_out = ::open(out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  const int fd_err = ::open(err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd_in < 0 || fd_out < 0 || fd_err < 0) ::_exit(126);
  ::dup2(fd_in, 0);
  ::dup2(fd_out, 1);
  ::dup2(fd_err, 2);
  ::setenv("MORLIX_EXIT_WAIT", "0", 1);
  ::execl(MORLIX_BINARY, MORLIX_BINARY, static_cast<char*>(nullptr));
  ::_exit(127);
}

struct Case {
  int signal;
  const char* signal_name;
  const char* phase;
  std::function<bool(const GeneratedInputs&)> reached;
};

TEST(Interruption, SignalStopsTheRunWithConsistentTables) {
  const Case cases[] = {
      {SIGINT, "SIGINT", "paper table",
       [](const GeneratedInputs& in) { return Filling(in, "i3core.dbf"); }},
      {SIGTERM, "SIGTERM", "tie-averaged field percentiles",
       [](const GeneratedInputs& in) { return Filling(in, "maltrov.dbf"); }},
      {SIGHUP, "SIGHUP", "address and author tables",
       [](const GeneratedInputs& in) { return Filling(in, "i3au.dbf"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_name);
    GeneratedInputs in;
    TempDir io;
    const pid_t pid = Start(in.path().string(), io);
    ASSERT_GT(pid, 0);
    // Stopped while it fills the phase's table, the signal waits for it.
    ASSERT_TRUE(StopWhen(pid, [&] { return c.reached(in); }));
    ::kill(pid, c.signal);
    ::kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadText(io.file("err"));
    EXPECT_NE(err.find(std::string("interrupted by ") + c.signal_name +
                       " in the phase \"" + c.phase + "\""),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Run-time error"), std::string::npos) << err;
    // An interrupted run does not wait before it ends.
    EXPECT_EQ(ReadText(io.file("out")).find("Application done"),
              std::string::npos);
    in.ExpectConsistentTables();
    in.ExpectInputsUnchanged();
  }
}

// A run killed outright (SIGKILL cannot be caught) leaves no lock on its
// folder: the next run there goes to its end.
TEST(Interruption, KilledRunLeavesNoLockBehind) {
  GeneratedInputs in;
  TempDir io;
  const pid_t pid = Start(in.path().string(), io);
  ASSERT_GT(pid, 0);
  // Killed while it appends to i3core: a table whose header still counts
  // no record, which the next run replaces like any table.
  ASSERT_TRUE(Await([&] { return SizeOf(in.file("i3core.dbf")) > 100'000; }));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const testing_support::BinaryRun again =
      testing_support::RunBinary(MORLIX_BINARY, in.path().string(), "x\r3\r");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");
  in.ExpectConsistentTables();
  in.ExpectInputsUnchanged();
}

// Ctrl-C in a real terminal while the run is processing.
TEST(Interruption, CtrlCInTheTerminal) {
  GeneratedInputs in;
  TempDir control;
  // The shell around the program survives the Ctrl-C to report its exit
  // code; the program gets the signal with its default handling.
  const std::string command =
      "trap true INT; sh -c 'echo $$ >" + control.file("pid") + "; exec " +
      MORLIX_BINARY + "'; echo $? >" + ShellQuote(control.file("exit"));
  Terminal terminal(80, 25, in.path().string(), command);
  ASSERT_TRUE(testing_support::PassHelpScreen(terminal));
  const auto pid_text = testing_support::WaitForFile(control.file("pid"));
  ASSERT_TRUE(pid_text.has_value());
  const pid_t pid = std::stoi(*pid_text);
  terminal.SendKeys({"Enter"});
  ASSERT_TRUE(Await([&] { return fs::exists(in.file("temp2.dbf")); }));
  Interrupt(pid, [&] {
    terminal.SendKeys({"C-c"});
    // The key reaches the terminal before the program goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  const auto status =
      testing_support::WaitForFile(control.file("exit"), std::chrono::minutes(1));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(std::stoi(*status), 2);
  EXPECT_TRUE(terminal.WaitFor([](const std::vector<std::string>& screen) {
    for (const std::string& row : screen) {
      if (row.find("interrupted by SIGINT in the phase") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  in.ExpectConsistentTables();
  in.ExpectInputsUnchanged();
}

}  // namespace
