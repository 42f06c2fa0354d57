#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// The memo file beside a table with memo fields.
//
// file  := next_free_block[4] ... block[512]*
// A text is stored at block * 512 followed by one 0x1A and occupies
// (length + 512) / 512 blocks; nothing pads it to the end of its block, so
// the file ends right after the last 0x1A written. Block 0 holds only the
// header.
class MemoFile {
 public:
  static constexpr std::size_t kBlockSize = 512;
  static constexpr std::size_t kPointerWidth = 10;
  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::uint8_t kTextEnd = 0x1A;

  // The blocks that a text of `length` bytes occupies, its 0x1A included.
  static constexpr std::uint64_t BlocksFor(std::uint64_t length) {
    return (length + kBlockSize) / kBlockSize;
  }
  // The header of a memo file whose next free block is `next_free`.
  static void EncodeHeader(std::uint32_t next_free,
                           std::span<std::uint8_t, kHeaderSize> out);

  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;
  ~MemoFile();

  // Creates `path` anew (see CreateFreshFile) as an empty memo file: next
  // free block 1, 4 bytes long.
  static Status Create(const std::string& path, std::unique_ptr<MemoFile>* out);
  // Opens an existing memo file; read-only when it cannot be written.
  static Status Open(const std::string& path, std::unique_ptr<MemoFile>* out);

  // The text stored at `block`, up to its 0x1A (or the end of the file).
  // A block at or past the end of the file is an error.
  Status Read(std::uint32_t block, std::string* text);
  // Stores `text` at the next free block; `*block` receives its number.
  Status Write(std::string_view text, std::uint32_t* block);

 private:
  MemoFile(int fd, std::string path, bool read_only);
  Status WriteAll(std::span<const std::uint8_t> bytes, std::uint64_t offset);

  int fd_;
  std::string path_;
  bool read_only_;
};

// The block number that a memo field holds: leading blanks, then digits;
// 0 for a blank field (or one without digits).
std::uint32_t DecodeMemoPointer(std::span<const std::uint8_t> field);
// Writes `block` right-aligned into the field (blanks for block 0).
void EncodeMemoPointer(std::uint32_t block, std::span<std::uint8_t> field);

}  // namespace platform
