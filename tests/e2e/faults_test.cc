// The whole run when the file system does not play along: a folder that may
// not be written, files held by another program or a second run, a fifo or a
// directory where a file belongs, a disk that fills up. Each must end in an
// alert (and exit code 2 on Abort), never a hang, and never touch an input.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinaryProcess;
using testing_support::BinaryRun;
using testing_support::ReadFileBytes;
using testing_support::RunBinary;
using testing_support::ShellQuote;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOption3[] = "x\r3\r";
const char* const kInputs[] = {"core.dbf", "cs.dbf", "au.dbf"};

// A directory with copies of the example input tables.
class ExampleRun {
 public:
  ExampleRun() : work_(dir_.file("work")) {
    fs::create_directory(work_);
    testing_support::CopyExampleTables(work_);
    for (const char* name : kInputs) {
      inputs_[name] = ReadFileBytes(work_ + "/" + name);
    }
  }

  std::string file(const std::string& name) const { return work_ + "/" + name; }
  const std::string& work() const { return work_; }

  BinaryRun Run(const std::string& input = kOption3,
                const testing_support::BinaryLaunch& launch = {}) {
    return RunBinary(MORLIX_BINARY, work_, input, launch);
  }

  void ExpectInputsUnchanged() const {
    for (const auto& [name, bytes] : inputs_) {
      EXPECT_EQ(ReadFileBytes(work_ + "/" + name), bytes) << name;
    }
  }

 private:
  TempDir dir_;
  std::string work_;
  std::map<std::string, Bytes> inputs_;
};

void ExpectAlert(const BinaryRun& run, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    EXPECT_NE(run.err.find(text), std::string::npos)
        << "missing: " << text << "\n" << run.err;
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(Faults, FolderThatCannotBeWritten) {
  ExampleRun run;
  std::string launcher;
  if (::geteuid() == 0) {
    // Root may write anywhere: run as nobody, who may read the copies but
    // not write their folder.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(fs::path(run.work()).parent_path(),
                    fs::perms::owner_all | fs::perms::others_read |
                        fs::perms::others_exec | fs::perms::group_read |
                        fs::perms::group_exec);
  }
  fs::permissions(run.work(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec |
                                  fs::perms::group_read |
                                  fs::perms::group_exec);
  const BinaryRun result = run.Run(kOption3, {.launcher = launcher});
  fs::permissions(run.work(), fs::perms::owner_all);
  if (result.err.find("Permission denied") != std::string::npos &&
      result.err.find("Run-time") == std::string::npos) {
    GTEST_SKIP() << "the program cannot be run as another user here: "
                 << result.err;
  }
  EXPECT_EQ(result.exit_code, 2) << result.err;
  ExpectAlert(result, {"Run-time error 901: (warning)",
                       "COPY STRUCTURE: Cannot create 'temp'",
                       "database is already in use by others",
                       "or is an invalid database (temp.dbf: Permission denied)"});
  run.ExpectInputsUnchanged();
  EXPECT_FALSE(fs::exists(run.file("temp.dbf")));
}

TEST(Faults, IndexThatCannotBeCreated) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "directory");
    ExampleRun run;
    if (fifo) {
      ASSERT_EQ(::mkfifo(run.file("j9.idx").c_str(), 0666), 0);
    } else {
      fs::create_directory(run.file("j9.idx"));
    }
    const BinaryRun result = run.Run();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    ExpectAlert(result, {"Run-time error 902: Create error",
                         std::string("INDEX ON: could not create index file (j9.idx: ") +
                             (fifo ? "not a regular file)" : "Is a directory)"),
                         "Subject: j9.idx"});
    run.ExpectInputsUnchanged();
  }
}

// A fifo or a directory where the run creates a table is not replaced, and
// opening it does not wait.
TEST(Faults, OutputTableThatIsNotAFile) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "directory");
    ExampleRun run;
    if (fifo) {
      ASSERT_EQ(::mkfifo(run.file("temp.dbf").c_str(), 0666), 0);
    } else {
      fs::create_directory(run.file("temp.dbf"));
    }
    const BinaryRun result = run.Run();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    ExpectAlert(result, {"Run-time error 901", "Cannot create 'temp'",
                         "or is an invalid database (temp.dbf: not a regular file)"});
    EXPECT_EQ(fs::is_fifo(run.file("temp.dbf")), fifo);
  }
}

// Another instance holds its tables locked: this one stops with an alert
// and leaves the other's files alone.
TEST(Faults, FilesLockedByAnotherInstance) {
  ExampleRun run;
  ASSERT_EQ(run.Run().exit_code, 0);
  struct Case {
    const char* file;
    std::vector<std::string> alert;
  };
  const Case cases[] = {
      {"i3core.dbf",
       {"Run-time error 901: (warning)", "CREATE FROM: Cannot create 'i3core'",
        "database is already in use by others",
        "or is an invalid database (i3core.dbf: in use (locked) elsewhere)"}},
      {"core.dbf",
       {"Run-time error 322: No database opened",
        "core.dbf: in use (locked) elsewhere"}},
      {"temp.dbf", {"Run-time error 901", "Cannot create 'temp'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes before = ReadFileBytes(run.file(c.file));
    // The lock is held by this process, the program is another.
    const int fd = ::open(run.file(c.file).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const BinaryRun result = run.Run();
    ::close(fd);
    EXPECT_EQ(result.exit_code, 2) << result.err;
    ExpectAlert(result, c.alert);
    EXPECT_EQ(ReadFileBytes(run.file(c.file)), before);
    run.ExpectInputsUnchanged();
  }
}

void ExpectHeaderCountsTheRecords(const std::string& path) {
  SCOPED_TRACE(path);
  const Bytes bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 32u);
  const std::uint64_t count = bytes[4] | bytes[5] << 8 | bytes[6] << 16 |
                              static_cast<std::uint64_t>(bytes[7]) << 24;
  const std::uint64_t header = bytes[8] | bytes[9] << 8;
  const std::uint64_t record = bytes[10] | bytes[11] << 8;
  EXPECT_GT(count, 0u);
  EXPECT_EQ(header + count * record, bytes.size());
}

// A file size limit makes every write past 512 KB fail as a full disk
// would; the shell ignores SIGXFSZ, so the program sees the failed write.
constexpr char kFullDisk[] = "trap '' XFSZ; ulimit -f 1024;";

TEST(Faults, DiskFullIsAWriteErrorNeverASuccess) {
  ExampleRun run;
  const BinaryRun aborted = run.Run(kOption3, {.prefix = kFullDisk});
  EXPECT_EQ(aborted.exit_code, 2) << aborted.err;
  ExpectAlert(aborted, {"Run-time error 903: Write error",
                        "APPEND FROM: i3core.dbf: write failed: File too large",
                        "Subject: i3core.dbf"});
  // Closing the tables on the way out is not asked about again.
  EXPECT_EQ(Count(aborted.err, "Run-time error"), 1u) << aborted.err;
  run.ExpectInputsUnchanged();
  // The header counts exactly the records whose bytes reached the file:
  // none is missing, none written is hidden.
  ExpectHeaderCountsTheRecords(run.file("i3core.dbf"));

  // Ignoring each alert, the run goes on to its end; every write that
  // failed was shown.
  std::string input = kOption3;
  for (int i = 0; i < 200; ++i) input += "ii";
  const BinaryRun ignored = run.Run(input, {.prefix = kFullDisk});
  EXPECT_EQ(ignored.exit_code, 0) << ignored.err;
  EXPECT_GE(Count(ignored.err, "Run-time error 903: Write error"), 3u);
  // The end says how many errors were ignored, and what that means.
  ExpectAlert(ignored,
              {"morlix: " + std::to_string(Count(ignored.err, "Run-time error")) +
               " runtime errors were ignored; the results are incomplete"});
  for (const char* table : {"i3core.dbf", "i3cs.dbf", "i3au.dbf"}) {
    EXPECT_NE(ignored.err.find(std::string(table) + ": write failed"),
              std::string::npos)
        << table;
    ExpectHeaderCountsTheRecords(run.file(table));
  }
  run.ExpectInputsUnchanged();
}

// In a terminal: a directory where so2.idx belongs, the alert ignored; the
// run goes to its end with exit code 0 and says on the screen that an error
// was ignored.
TEST(Faults, IgnoredErrorIsSaidOnTheScreenAtTheEnd) {
  ExampleRun run;
  fs::create_directory(run.file("so2.idx"));
  testing_support::ProgramTerminal program(80, 25, run.work());
  testing_support::Terminal& terminal = program.terminal();
  ASSERT_TRUE(testing_support::PassHelpScreen(terminal));
  terminal.SendKeys({"Enter"});
  auto shows = [&](const std::string& text) {
    return terminal.WaitFor([&](const std::vector<std::string>& screen) {
      for (const std::string& row : screen) {
        if (row.find(text) != std::string::npos) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(shows("Run-time error 902"));
  terminal.Type("i");
  ASSERT_TRUE(shows("Ignore this error"));
  terminal.Type("i");
  const std::optional<int> status = program.ExitCode();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(
      shows("morlix: 1 runtime error was ignored; the results are incomplete"));
  run.ExpectInputsUnchanged();
}

// The same on a real file system that fills up: a small tmpfs over the
// run's folder, mounted in a mount namespace of the run's own so that
// nothing outlives it. It holds the inputs (about 3.9 MB) but not i3core as
// well; the inputs' checksums are checked inside, once the program ended.
TEST(Faults, FullFileSystemIsAWriteError) {
  if (std::system("unshare --mount true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here";
  }
  TempDir dir;
  const std::string work = dir.file("work");
  fs::create_directory(work);
  const std::string sums = ShellQuote(dir.file("sums"));
  const std::string script =
      "mount -t tmpfs -o size=4700k tmpfs " + ShellQuote(work) +
      " || exit 99; cp " +
      ShellQuote(std::string(MORLIX_SOURCE_DIR) + "/examples/") + "*.dbf " +
      ShellQuote(work) + " && cd " + ShellQuote(work) +
      " && sha256sum core.dbf cs.dbf au.dbf >" + sums +
      " || exit 98; \"$0\" \"$@\"; status=$?; sha256sum --quiet -c " + sums +
      " >" + ShellQuote(dir.file("check")) + " 2>&1; exit $status";
  const BinaryRun run =
      RunBinary(MORLIX_BINARY, work, kOption3,
                {.launcher = "unshare --mount sh -c " + ShellQuote(script)});
  if (run.exit_code == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(run.exit_code, 2) << run.err;
  ExpectAlert(run, {"Run-time error 903: Write error",
                    "i3core.dbf: write failed: No space left on device"});
  EXPECT_TRUE(fs::exists(dir.file("check")));
  EXPECT_EQ(ReadFileBytes(dir.file("check")), Bytes()) << "an input changed";
}

// Every file of the folder with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] =
        ReadFileBytes(entry.path().string());
  }
  return files;
}

// True once a process holds a lock on the folder, as the system lists it
// (trying the lock here could make the program find it taken).
bool FolderLocked(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Two runs in one folder: wherever the first is, at the help screen with no
// table open or at an alert holding its tables, a second one stops at once,
// naming the folder, and changes no file; the first then goes on to its end.
TEST(Faults, SecondRunInTheFolderIsRefused) {
  for (bool at_alert : {false, true}) {
    SCOPED_TRACE(at_alert ? "first at an alert" : "first at the help screen");
    ExampleRun run;
    testing_support::BinaryLaunch launch;
    if (at_alert) launch.prefix = kFullDisk;
    BinaryProcess first(MORLIX_BINARY, run.work(), launch);
    bool waiting = false;
    if (at_alert) {
      // The first instance stops at its first write error, inside the
      // append from core.dbf.
      first.Send(kOption3);
      for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = first.err().find("Ignore ? ") != std::string::npos;
        if (!waiting) ::usleep(10000);
      }
    } else {
      for (int i = 0; i < 1000 && !waiting; ++i) {
        waiting = FolderLocked(run.work());
        if (!waiting) ::usleep(10000);
      }
    }
    ASSERT_TRUE(waiting);

    const std::map<std::string, Bytes> before = Snapshot(run.work());
    const BinaryRun second = run.Run();
    EXPECT_EQ(second.exit_code, 2) << second.err;
    ExpectAlert(second, {"morlix: the folder " + run.work() +
                         " is in use by another run; this run stops before "
                         "writing anything"});
    EXPECT_EQ(second.out.find("MORLIX.exe"), std::string::npos)
        << "the second run showed its dialogue";
    EXPECT_TRUE(Snapshot(run.work()) == before) << "a file changed";

    // Ignore every further alert of the first instance: one write, which
    // the waiting instance reads whole.
    std::string answers = at_alert ? "" : kOption3;
    for (int i = 0; i < 200; ++i) answers += "ii";
    first.Send(answers);
    const BinaryRun finished = first.Finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    run.ExpectInputsUnchanged();
  }
}

}  // namespace
