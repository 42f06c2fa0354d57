#pragma once

#include <optional>
#include <string>
#include <vector>

namespace batch {

// The files of a run in its folder, by name.

// The input tables and their memo files.
std::vector<std::string> InputFiles();

// Every file the run makes or replaces under percentile option `option`:
// its tables with the memo files that creating a table replaces, and its
// index files. tests/batch/run_files_test.cc checks the list against what
// whole runs leave.
std::vector<std::string> OutputFiles(int option);

// An input that an output name reaches too.
struct SharedFile {
  std::string input;
  std::string output;
};

// The first output in `directory` that is the same file as an input, by a
// symlink either way or a hard link: making that output would destroy the
// input, so the run must not start.
std::optional<SharedFile> FindInputAmongOutputs(const std::string& directory,
                                                int option);

}  // namespace batch
