#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error_handler.h"

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Answers runtime errors from a queue (Ignore when the queue is empty unless
// told otherwise) and records every error it saw.
class ScriptedHandler : public platform::ErrorHandler {
 public:
  explicit ScriptedHandler(platform::Recovery otherwise = platform::Recovery::kIgnore)
      : otherwise_(otherwise) {}

  void Push(platform::Recovery answer) { answers_.push_back(answer); }
  platform::Recovery OnError(const platform::RuntimeError& error) override;

  const std::vector<platform::RuntimeError>& errors() const { return errors_; }

 private:
  platform::Recovery otherwise_;
  std::deque<platform::Recovery> answers_;
  std::vector<platform::RuntimeError> errors_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testing_support
