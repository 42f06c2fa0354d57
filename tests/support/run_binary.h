#pragma once

#include <string>

namespace testing_support {

// What a run of the program in stream mode left.
struct BinaryRun {
  int exit_code = -1;  // 124: it did not end within the time limit
  std::string out;     // standard output: the screens as lines
  std::string err;     // standard error: the alerts
};

// Runs `binary` in `directory` with `input` as its standard input (stream
// mode: alerts go to standard error and read their answer from the input;
// the end of the input at an alert is Abort), without the closing wait.
// `prefix` is shell text run first in the program's subshell (ulimit, trap);
// `launcher` a command that runs the program (setpriv ...).
// A run that takes longer than `seconds` is killed.
BinaryRun RunBinary(const std::string& binary, const std::string& directory,
                    const std::string& input, const std::string& prefix = "",
                    const std::string& launcher = "", int seconds = 60);

}  // namespace testing_support
