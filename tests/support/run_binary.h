#pragma once

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace testing_support {

// What a run of the program in stream mode left.
struct BinaryRun {
  int exit_code = -1;  // 124: it did not end within the time limit
  std::string out;     // standard output: the screens as lines
  std::string err;     // standard error: the alerts
};

// How the program is started: `prefix` is shell text run first in the
// program's subshell, in its directory (ulimit, trap); `launcher` a command
// that runs the program, given as its arguments (setpriv ..., unshare ...).
// A run that takes longer than `seconds` is killed. The program runs in
// stream mode (alerts go to standard error and read their answer from the
// input; the end of the input at an alert is Abort), without the closing
// wait.
struct BinaryLaunch {
  std::string prefix = "";
  std::string launcher = "";
  int seconds = 60;
};

// Runs `binary` in `directory` with `input` as its standard input.
BinaryRun RunBinary(const std::string& binary, const std::string& directory,
                    const std::string& input, const BinaryLaunch& launch = {});

// The program started in `directory` with a pipe as its standard input, for
// a test that types while it runs.
class BinaryProcess {
 public:
  BinaryProcess(const std::string& binary, const std::string& directory,
                const BinaryLaunch& launch = {});
  // Closes the input and waits for the end, as Finish does.
  ~BinaryProcess();
  BinaryProcess(const BinaryProcess&) = delete;
  BinaryProcess& operator=(const BinaryProcess&) = delete;

  // Writes `keys` to the program's input at once.
  void Send(const std::string& keys);
  // Standard error as far as it is written.
  std::string err() const;
  // Closes the input, waits for the end and returns what the run left.
  BinaryRun Finish();

 private:
  TempDir io_;
  std::FILE* input_ = nullptr;
};

// Copies the example input tables (core, cs and au) into `directory`.
void CopyExampleTables(const std::string& directory);

// Writes input tables into `directory` with the data generator, given the
// generator's `arguments` (--papers, --seed, --profile ...); false, after
// failing the current test, when it did not succeed.
[[nodiscard]] bool GenerateTables(const std::string& directory,
                                  const std::string& arguments);

}  // namespace testing_support
