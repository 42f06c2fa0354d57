// Reads memo texts from any bytes as a memo file: every block the file
// holds and the block numbers that a memo field might give.
//
// input := field[10] memo_file[rest]

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "platform/table/memo_file.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kField = platform::MemoFile::kPointerWidth;
  if (size < kField) return 0;
  const std::uint32_t pointed =
      platform::DecodeMemoPointer(std::span(data, kField));
  const std::string path =
      fuzzing::WriteScratch("m.dbt", data + kField, size - kField);
  const std::string before = fuzzing::ReadScratch(path);
  std::unique_ptr<platform::MemoFile> memo;
  if (!platform::MemoFile::Open(path, &memo).ok()) std::abort();
  const std::size_t file_size = size - kField;
  std::string text;
  if (memo->Read(pointed, &text).ok() &&
      text.size() + std::size_t{pointed} * platform::MemoFile::kBlockSize >
          file_size) {
    std::abort();  // more text than the file holds
  }
  const std::size_t blocks = file_size / platform::MemoFile::kBlockSize + 1;
  for (std::uint32_t b = 0; b <= blocks; ++b) {
    const bool ok = memo->Read(b, &text).ok();
    if (ok != (b != 0 && std::size_t{b} * platform::MemoFile::kBlockSize < file_size))
      std::abort();
  }
  memo.reset();
  if (fuzzing::ReadScratch(path) != before) std::abort();
  return 0;
}
