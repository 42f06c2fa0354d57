/*
 * Shared helpers for tests: unique temporary directories, an error handler answering from a queue,
 * a global environment that pins the header date, and byte-level file comparison. ExpectSameFiles
 * joins the last pieces: it reads each named file from two TempDirs, blanks the header date of
 * .dbf files through ReadUndatedBytes, and lets ExpectSameBytes report the first difference.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace testing_support {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("morlix-test-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, so a new random number is
    // tried, with no limit on retries; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

platform::Recovery ScriptedHandler::OnError(const platform::RuntimeError& error) {
  // Every error is recorded before answering; queued answers are used in the order pushed, then
  // otherwise_ for all later errors.
  errors_.push_back(error);
  if (answers_.empty()) return otherwise_;
  platform::Recovery answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void FixedHeaderDate::SetUp() {
  // SetDateSource returns the source it replaces, which TearDown puts back.
  previous_ = platform::SetDateSource([] { return kDate; });
}

void FixedHeaderDate::TearDown() { platform::SetDateSource(previous_); }

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadUndatedBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  // Bytes 1 to 3 hold the date; files shorter than 4 bytes are returned unchanged.
  if (bytes.size() >= 4) std::fill(bytes.begin() + 1, bytes.begin() + 4, 0);
  return bytes;
}

void ExpectSameBytes(const std::vector<std::uint8_t>& actual,
                     const std::vector<std::uint8_t>& expected,
                     const std::string& what) {
  // When one vector is a prefix of the other, the sizes are reported: 10 equal bytes against 12
  // give offset 10 and "10 bytes instead of 12".
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(),
                                    expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return;
  const auto offset = a - actual.begin();
  std::string detail;
  if (a != actual.end() && e != expected.end()) {
    detail = "byte " + std::to_string(*a) + " instead of " + std::to_string(*e);
  } else {
    detail = std::to_string(actual.size()) + " bytes instead of " +
             std::to_string(expected.size());
  }
  ADD_FAILURE() << what << (what.empty() ? "" : ": ")
                << "first difference at offset " << offset << ", " << detail;
}

void ExpectSameFiles(const TempDir& actual, const TempDir& expected,
                     const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!std::filesystem::is_regular_file(actual.file(name)) ||
        !std::filesystem::is_regular_file(expected.file(name))) {
      ADD_FAILURE() << name << " is missing in " << actual.path() << " or "
                    << expected.path();
      continue;
    }
    // The size check keeps a file named just ".dbf" out of the table case.
    const bool table = name.size() > 4 && name.ends_with(".dbf");
    auto read = table ? ReadUndatedBytes : ReadFileBytes;
    ExpectSameBytes(read(actual.file(name)), read(expected.file(name)), name);
  }
}

}  // namespace testing_support
