/*
 * Runs the program under test through a shell, in a given directory, under a timeout. Its output,
 * error text and exit status go to files in a TempDir, and the result is read back from those
 * files. RunBinary feeds all input from a file and waits for the end. BinaryProcess feeds keys
 * through a popen pipe while the program runs, and Finish must be called to wait for it and
 * collect the run. The file also copies the example input tables and runs the data generator when
 * it is built in.
 */
#include "tests/support/run_binary.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/terminal.h"

namespace testing_support {

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  // An absent or unreadable file gives an empty string.
  content << in.rdbuf();
  return content.str();
}

// The shell command that runs the program in `directory`, its output and
// exit status going to files in `io`; its input is for the caller to add.
std::string Command(const std::string& binary, const std::string& directory,
                    const BinaryLaunch& launch, const TempDir& io) {
  // The redirections apply to the subshell, so the launcher, timeout and program all write to the
  // files. timeout ends the program after launch.seconds and kills it 5 seconds later if it is
  // still running.
  return "cd " + ShellQuote(directory) + " && (" + launch.prefix + " exec " +
         launch.launcher + " env MORLIX_EXIT_WAIT=0 timeout -k 5 " +
         std::to_string(launch.seconds) + " " + ShellQuote(binary) + ") >" +
         ShellQuote(io.file("out")) + " 2>" + ShellQuote(io.file("err"));
}

std::string ExitTo(const TempDir& io) {
  // Records the subshell's status. The whole command then ends with echo's status, so the
  // program's own status is read only from this file.
  return "; echo $? >" + ShellQuote(io.file("exit"));
}

BinaryRun Collect(const TempDir& io) {
  BinaryRun run;
  run.out = ReadText(io.file("out"));
  run.err = ReadText(io.file("err"));
  const std::string status = ReadText(io.file("exit"));
  // Left at its default when no exit file was written.
  if (!status.empty()) run.exit_code = std::stoi(status);
  return run;
}

}  // namespace

BinaryRun RunBinary(const std::string& binary, const std::string& directory,
                    const std::string& input, const BinaryLaunch& launch) {
  TempDir io;
  // The temporary stream is closed at the end of this statement, so the input is on disk before
  // the shell starts.
  std::ofstream(io.file("in"), std::ios::binary) << input;
  const std::string command = Command(binary, directory, launch, io) + " <" +
                              ShellQuote(io.file("in")) + ExitTo(io);
  // A nonzero result here means the shell or its recording failed, not the program, and gives an
  // empty run.
  if (std::system(command.c_str()) != 0) return BinaryRun();
  return Collect(io);
}

BinaryProcess::BinaryProcess(const std::string& binary,
                             const std::string& directory,
                             const BinaryLaunch& launch) {
  // A program that ends before it read all keys must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Opened for writing, so what Send writes becomes the program's standard input.
  input_ = ::popen((Command(binary, directory, launch, io_) + ExitTo(io_)).c_str(),
                   "w");
}

BinaryProcess::~BinaryProcess() {
  // Runs only when Finish was not called, and waits for the command to end.
  if (input_ != nullptr) ::pclose(input_);
}

void BinaryProcess::Send(const std::string& keys) {
  if (input_ == nullptr) return;
  std::fputs(keys.c_str(), input_);
  // Flushed so the program sees the keys now rather than when the buffer fills.
  std::fflush(input_);
}

// Reads the error file as it stands, so it can be checked while the program still runs.
std::string BinaryProcess::err() const { return ReadText(io_.file("err")); }

BinaryRun BinaryProcess::Finish() {
  if (input_ == nullptr) return BinaryRun();
  ::pclose(input_);
  // Cleared so the destructor does not close the pipe twice; a later Finish returns an empty run.
  input_ = nullptr;
  return Collect(io_);
}

void CopyExampleTables(const std::string& directory) {
  for (const char* name : {"core.dbf", "cs.dbf", "au.dbf"}) {
    // copy_file with default options fails if the target exists, so the directory must not already
    // hold these tables.
    std::filesystem::copy_file(
        std::string(MORLIX_SOURCE_DIR) + "/examples/" + name,
        std::filesystem::path(directory) / name);
  }
}

bool GenerateTables(const std::string& directory,
                    const std::string& arguments) {
#ifdef MORLIX_GEN
  const std::string command = ShellQuote(MORLIX_GEN) + " --out " +
                              ShellQuote(directory) + " " + arguments + " 2>&1";
  // Errors are merged into the output, and success is read from the final status line rather than
  // from RunShell's result.
  const std::string output = RunShell(command + "; echo \"exit $?\"");
  if (output.ends_with("exit 0\n")) return true;
  ADD_FAILURE() << command << "\n" << output;
#else
  ADD_FAILURE() << "built without the data generator";
  (void)directory;
  (void)arguments;
#endif
  return false;
}

}  // namespace testing_support
