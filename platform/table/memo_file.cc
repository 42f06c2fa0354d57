/*
 * Manages a memo file through one descriptor. Create writes only the header, with next free block
 * 1. Open accepts a file only after CheckMadeFile passes. Write appends each text at the block the
 * header names and then moves that number forward, so texts are never rewritten in place. Read
 * scans from a block to its 0x1A. The pointer functions turn block numbers into the right-aligned
 * decimal text that a table's memo field holds, and back.
 */
#include "platform/table/memo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/table/file_io.h"

namespace platform {

namespace {

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

void MemoFile::EncodeHeader(std::uint32_t next_free,
                            std::span<std::uint8_t, kHeaderSize> out) {
  StoreLe32(out, next_free);
}

MemoFile::MemoFile(int fd, std::string path, bool read_only)
    : fd_(fd), path_(std::move(path)), read_only_(read_only) {}

MemoFile::~MemoFile() { ::close(fd_); }

Status MemoFile::Create(const std::string& path,
                        std::unique_ptr<MemoFile>* out) {
  std::uint8_t header[kHeaderSize];
  // Block 0 holds only the header, so the first text starts at block 1, byte 512.
  EncodeHeader(1, header);
  int fd = -1;
  Status made = CreateFreshFile(path, BaseName(path), &fd, nullptr, header);
  if (!made.ok()) return made;
  *out = std::unique_ptr<MemoFile>(new MemoFile(fd, path, false));
  return Status::Ok();
}

Status MemoFile::Open(const std::string& path, std::unique_ptr<MemoFile>* out) {
  bool read_only = false;
  const int fd = OpenExisting(path, &read_only);
  if (fd < 0) {
    return IoError(ErrorCode::kRead, BaseName(path),
                   "cannot open the memo file", errno);
  }
  if (Status s = CheckMadeFile(fd, path, BaseName(path)); !s.ok()) {
    ::close(fd);
    return s;
  }
  out->reset(new MemoFile(fd, path, read_only));
  return Status::Ok();
}

Status MemoFile::Read(std::uint32_t block, std::string* text) {
  text->clear();
  const std::string name = BaseName(path_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    return IoError(ErrorCode::kRead, name, "", errno);
  }
  // The product is taken in 64 bits: block 0xFFFFFFFF times 512 does not fit in 32.
  const std::uint64_t start = std::uint64_t{block} * kBlockSize;
  // Block 0 is the header, never a text.
  if (block == 0 || start >= static_cast<std::uint64_t>(st.st_size)) {
    return FileError(ErrorCode::kRead, name,
                     Format("memo block %u lies outside the file", block));
  }
  // The text ends at its 0x1A; a text that runs to the end of the file
  // without one is taken as it stands.
  std::vector<std::uint8_t> chunk(8 * kBlockSize);
  std::uint64_t offset = start;
  for (;;) {
    std::size_t got = 0;
    Status s = ReadAt(fd_, chunk, offset, name, &got);
    if (!s.ok()) return s;
    const auto* end = static_cast<const std::uint8_t*>(
        std::memchr(chunk.data(), kTextEnd, got));
    if (end != nullptr) {
      text->append(chunk.begin(), chunk.begin() + (end - chunk.data()));
      return Status::Ok();
    }
    text->append(chunk.begin(), chunk.begin() + static_cast<long>(got));
    // A read shorter than the chunk means the file has ended without a 0x1A.
    if (got < chunk.size()) return Status::Ok();
    offset += got;
  }
}

Status MemoFile::Write(std::string_view text, std::uint32_t* block) {
  const std::string name = BaseName(path_);
  if (read_only_) {
    return FileError(ErrorCode::kWrite, name, "the memo file is read-only");
  }
  std::uint8_t header[kHeaderSize];
  Status s = ReadExactlyAt(fd_, header, 0, name);
  if (!s.ok()) return s;
  const std::uint32_t next = LoadLe32(header);
  // The 0x1A counts toward the blocks. For example, a 511-byte text needs 512 bytes, which is 1
  // block, and a 512-byte text needs 2 blocks.
  const std::uint64_t blocks = BlocksFor(text.size());
  // A next block of 0 would overwrite the header. The sum is checked so that the new next-free
  // number still fits in 32 bits.
  if (next == 0 || next + blocks > 0xFFFFFFFFull) {
    return FileError(ErrorCode::kWrite, name,
                     Format("next free block %u cannot take the text", next));
  }
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(kTextEnd);
  // The text is written before the header. If the run fails between the two writes, the old header
  // still names this block, and the next write reuses it.
  s = WriteAt(fd_, bytes, std::uint64_t{next} * kBlockSize, name);
  if (!s.ok()) return s;
  EncodeHeader(static_cast<std::uint32_t>(next + blocks), header);
  s = WriteAt(fd_, header, 0, name);
  if (!s.ok()) return s;
  *block = next;
  return Status::Ok();
}

std::uint32_t DecodeMemoPointer(std::span<const std::uint8_t> field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t block = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    block = block * 10 + (field[i] - '0');
    // An overlong number is capped at the largest block number, which Read then treats as lying
    // outside the file.
    if (block > 0xFFFFFFFFull) return 0xFFFFFFFFu;  // past any file's end
  }
  return static_cast<std::uint32_t>(block);
}

void EncodeMemoPointer(std::uint32_t block, std::span<std::uint8_t> field) {
  std::fill(field.begin(), field.end(), ' ');
  // Digits are filled from the right. For example, block 42 in a 10-byte field gives eight blanks
  // and then "42".
  for (std::size_t i = field.size(); block != 0 && i > 0; --i) {
    field[i - 1] = static_cast<std::uint8_t>('0' + block % 10);
    block /= 10;
  }
}

}  // namespace platform
