#pragma once

// Pieces shared by the phase benchmarks.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/error_handler.h"

namespace bench {

// Stops a benchmark at the first runtime error, after printing it.
class AbortingHandler : public platform::ErrorHandler {
 public:
  platform::Recovery OnError(const platform::RuntimeError& error) override {
    std::fprintf(stderr, "error %d: %s %s\n", static_cast<int>(error.code),
                 error.operation.c_str(), error.message.c_str());
    return platform::Recovery::kAbort;
  }
};

// A directory of its own under the temporary directory, removed afterwards.
class BenchDir {
 public:
  explicit BenchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
