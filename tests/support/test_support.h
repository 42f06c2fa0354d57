#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error_handler.h"
#include "platform/table/dbf_header.h"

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

// Makes every header write of the test binary carry kDate while it is set
// up, so that tests expecting header bytes, or comparing files written at
// different moments, cannot fail across midnight. Register it once per
// binary: ::testing::AddGlobalTestEnvironment(new FixedHeaderDate).
class FixedHeaderDate : public ::testing::Environment {
 public:
  static constexpr platform::HeaderDate kDate = {124, 2, 29};

  void SetUp() override;
  void TearDown() override;

 private:
  platform::DateSource previous_ = nullptr;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A table file's bytes with the date of its last header write (bytes 1 to 3)
// zeroed: two runs on different days leave otherwise equal files.
std::vector<std::uint8_t> ReadUndatedBytes(const std::string& path);

// Fails the current test (non-fatally) unless the two are equal, naming
// `what` and the first offset at which they differ.
void ExpectSameBytes(const std::vector<std::uint8_t>& actual,
                     const std::vector<std::uint8_t>& expected,
                     const std::string& what = "");

// Each of `names` in `actual` against the file of that name in `expected`,
// both of which must exist; tables (*.dbf) without the date of their last
// header write.
void ExpectSameFiles(const TempDir& actual, const TempDir& expected,
                     const std::vector<std::string>& names);

}  // namespace testing_support
