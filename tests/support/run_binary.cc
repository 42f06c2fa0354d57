#include "tests/support/run_binary.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

BinaryRun RunBinary(const std::string& binary, const std::string& directory,
                    const std::string& input, const std::string& prefix,
                    const std::string& launcher, int seconds) {
  TempDir io;
  std::ofstream(io.file("in"), std::ios::binary) << input;
  const std::string command =
      "cd " + ShellQuote(directory) + " && (" + prefix +
      " exec " + launcher + " env MORLIX_EXIT_WAIT=0 timeout -k 5 " + std::to_string(seconds) +
      " " + ShellQuote(binary) + ") <" + ShellQuote(io.file("in")) + " >" +
      ShellQuote(io.file("out")) + " 2>" + ShellQuote(io.file("err")) +
      "; echo $? >" + ShellQuote(io.file("exit"));
  BinaryRun run;
  if (std::system(command.c_str()) != 0) return run;
  run.out = ReadText(io.file("out"));
  run.err = ReadText(io.file("err"));
  const std::string status = ReadText(io.file("exit"));
  if (!status.empty()) run.exit_code = std::stoi(status);
  return run;
}

}  // namespace testing_support
