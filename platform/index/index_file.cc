// Index file layout. All integers little-endian; pages of 1,024 bytes.
//
// page 0, block 1 (512 bytes):
//   type "R" (1) | flags (1, 0x01 unique) |
//   key length (2) for C keys, or width (1) + decimals (1) for N keys |
//   key type "C"/"N" (1) | levels (1) | first page = 1 (1) |
//   dbf change counter (1) | page size = 1024 (2) | page writes (2) |
//   key count (4) | root page (4) | free page (4) | K (4) | page count (4) |
//   zero (50) | key expression text, zero padded (430)
// page 0, block 2 (512 bytes):
//   type "R" (1) | zero (5) | table file name, zero padded (20) | zero (486)
// page p >= 1:
//   count n (4) | child pages (4 * (K + 1)) | record numbers (4 * K) |
//   keys (L * K) | zero
//
// The tree is a B-tree holding every key once; a build writes it level by
// level from the root (page 1) down, all leaves at one depth, with the
// fewest pages: leaves as full as the count allows, the parents above them
// likewise, keys and children spread evenly over the pages of a level.

#include "platform/index/index_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/base/bytes.h"
#include "platform/table/file_io.h"

namespace platform {

namespace {

constexpr std::size_t kPageSize = IndexLayout::kPageSize;
constexpr std::size_t kBlockSize = 512;

// Header block 1.
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kFlagsOffset = 1;
constexpr std::size_t kKeyLengthOffset = 2;  // 2 bytes: C length; N width, dec
constexpr std::size_t kKeyTypeOffset = 4;
constexpr std::size_t kLevelsOffset = 5;
constexpr std::size_t kFirstPageOffset = 6;
constexpr std::size_t kChangeCounterOffset = 7;
constexpr std::size_t kPageSizeOffset = 8;
constexpr std::size_t kPageWritesOffset = 10;
constexpr std::size_t kKeyCountOffset = 12;
constexpr std::size_t kRootPageOffset = 16;
constexpr std::size_t kFreePageOffset = 20;
constexpr std::size_t kMaxKeysOffset = 24;
constexpr std::size_t kPageCountOffset = 28;
constexpr std::size_t kReservedOffset = 32;
constexpr std::size_t kReservedSize = 50;
constexpr std::size_t kExpressionOffset = 82;
constexpr std::size_t kExpressionSize = 430;
static_assert(kReservedOffset == kPageCountOffset + 4);
static_assert(kExpressionOffset == kReservedOffset + kReservedSize);
static_assert(kExpressionOffset + kExpressionSize == kBlockSize);
// The part of block 1 that a change-counter update writes again.
constexpr std::size_t kHeaderFixedSize = kReservedOffset;

// Header block 2.
constexpr std::size_t kTableNameOffset = 6;
constexpr std::size_t kTableNameSize = 20;
static_assert(kTableNameOffset + kTableNameSize < kBlockSize);

constexpr std::uint8_t kUniqueFlag = 0x01;
constexpr std::uint32_t kRootPage = 1;
constexpr std::size_t kMaxExpressionLength = kExpressionSize - 1;
[[maybe_unused]] constexpr std::size_t kMinKeysPerPage = 3;  // asserts only

// Pages go to the file in runs of this many.
constexpr std::uint32_t kPagesPerWrite = 1024;

// Index j of `parts` that share `total` items evenly (the first
// total % parts take one more): its count and its first item.
std::uint64_t SplitCount(std::uint64_t total, std::uint64_t parts,
                         std::uint64_t j) {
  return total / parts + (j < total % parts ? 1 : 0);
}
std::uint64_t SplitFirst(std::uint64_t total, std::uint64_t parts,
                         std::uint64_t j) {
  return j * (total / parts) + std::min(j, total % parts);
}

}  // namespace

// The shape of the tree for N keys with at most K keys a page.
struct TreeShape {
  // nodes[i]: pages of level i, the root's level 0, the leaves' last.
  std::vector<std::uint64_t> nodes;
  // first_key[i][j]: key order position of the first key in the subtree of
  // page j of level i.
  std::vector<std::vector<std::uint64_t>> first_key;

  std::uint64_t leaf_keys(std::uint64_t key_count, std::uint64_t j) const {
    std::uint64_t leaves = nodes.back();
    return SplitCount(key_count - leaves + 1, leaves, j);
  }
  std::uint64_t children(std::size_t level, std::uint64_t j) const {
    return SplitCount(nodes[level + 1], nodes[level], j);
  }
  std::uint64_t first_child(std::size_t level, std::uint64_t j) const {
    return SplitFirst(nodes[level + 1], nodes[level], j);
  }
};

namespace {

// The number of times `key_count` can be divided by K + 1 before it reaches
// 0: the least height of a tree of pages holding at most K keys.
std::uint32_t TreeLevels(std::uint64_t key_count, std::uint32_t max_keys) {
  std::uint32_t levels = 0;
  for (std::uint64_t n = key_count; n > 0; n /= max_keys + 1) ++levels;
  return levels;
}

// REQUIRES: key_count > 0, max_keys >= 3 (so that every level below the root
// has at least two pages per parent page, and every page a key).
TreeShape PlanTree(std::uint64_t key_count, std::uint32_t max_keys) {
  const std::uint64_t fanout = std::uint64_t{max_keys} + 1;
  const std::uint32_t levels = TreeLevels(key_count, max_keys);
  TreeShape shape;
  shape.nodes.assign(levels, 0);
  // m leaves under the levels above hold N - (m - 1) keys, as each level
  // holds one key fewer than the pages below it; the fewest leaves that can
  // take them: ceil((N + 1) / (K + 1)). Each level above likewise.
  shape.nodes[levels - 1] = (key_count + 1 + fanout - 1) / fanout;
  for (std::size_t i = levels - 1; i > 0; --i) {
    shape.nodes[i - 1] = (shape.nodes[i] + fanout - 1) / fanout;
  }
  assert(shape.nodes[0] == 1);

  // Subtree sizes bottom-up, then first key positions top-down.
  std::vector<std::vector<std::uint64_t>> size(levels);
  size[levels - 1].resize(shape.nodes[levels - 1]);
  for (std::uint64_t j = 0; j < shape.nodes[levels - 1]; ++j) {
    std::uint64_t n = shape.leaf_keys(key_count, j);
    assert(n >= 1 && n <= max_keys);
    size[levels - 1][j] = n;
  }
  for (std::size_t i = levels - 1; i > 0; --i) {
    std::size_t level = i - 1;
    size[level].resize(shape.nodes[level]);
    for (std::uint64_t j = 0; j < shape.nodes[level]; ++j) {
      std::uint64_t c = shape.children(level, j);
      assert(c >= 2 && c <= fanout);
      std::uint64_t first = shape.first_child(level, j);
      std::uint64_t total = c - 1;
      for (std::uint64_t t = 0; t < c; ++t) total += size[i][first + t];
      size[level][j] = total;
    }
  }
  assert(size[0][0] == key_count);
  shape.first_key.resize(levels);
  shape.first_key[0] = {0};
  for (std::size_t level = 0; level + 1 < levels; ++level) {
    std::vector<std::uint64_t>& below = shape.first_key[level + 1];
    below.resize(shape.nodes[level + 1]);
    for (std::uint64_t j = 0; j < shape.nodes[level]; ++j) {
      std::uint64_t at = shape.first_key[level][j];
      std::uint64_t first = shape.first_child(level, j);
      for (std::uint64_t t = 0; t < shape.children(level, j); ++t) {
        below[first + t] = at;
        at += size[level + 1][first + t] + 1;
      }
    }
  }
  return shape;
}

// A file written through one std::FILE, reporting failures as Status.
class IndexWriter {
 public:
  explicit IndexWriter(std::string path) : path_(std::move(path)) {}
  ~IndexWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // Makes the file anew (see CreateFreshFile). Errors: 902, its text
  // followed by the file and the reason.
  Status Create(FileId* id) {
    int fd = -1;
    Status made = CreateFreshFile(path_, FileName(), &fd, id);
    if (!made.ok()) {
      return WithCause(ErrorCode::kIndexCreate, msg::kIndexCreate, made);
    }
    return Adopt(fd, "w+b");
  }

  // Opens the file the run made, `id`, again. Errors: 903.
  Status Reopen(const FileId& id) {
    int fd = -1;
    Status opened = OpenMadeFile(path_, FileName(), id, &fd);
    if (!opened.ok()) return opened;
    return Adopt(fd, "r+b");
  }

  Status Seek(std::uint64_t offset) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
      return Failure(ErrorCode::kWrite, "seek");
    }
    return Status::Ok();
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    Status status = Seek(offset);
    if (!status.ok()) return status;
    return Write(bytes);
  }

  Status Write(std::span<const std::uint8_t> bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return Failure(ErrorCode::kWrite, "write");
    }
    return Status::Ok();
  }

  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    errno = 0;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return Failure(ErrorCode::kRead, "read");
    }
    return Status::Ok();
  }

  Status Close() {
    errno = 0;
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) return Failure(ErrorCode::kWrite, "write");
    return Status::Ok();
  }

 private:
  std::string FileName() const {
    return std::filesystem::path(path_).filename().string();
  }

  Status Adopt(int fd, const char* mode) {
    file_ = ::fdopen(fd, mode);
    if (file_ != nullptr) return Status::Ok();
    Status failure = Failure(ErrorCode::kWrite, "open");
    ::close(fd);
    return failure;
  }

  // "<file name>: <what> failed: <reason>" (a full disk shows here).
  Status Failure(ErrorCode code, const char* what) const {
    const int error = errno;
    const std::string failed = std::string(what) + " failed";
    if (error != 0) return IoError(code, FileName(), failed, error);
    return FileError(code, FileName(), failed + ": end of file");
  }

  std::string path_;
  std::FILE* file_ = nullptr;
};

// Fills one page: `count` keys with their children (0 for a leaf).
class PageEncoder {
 public:
  PageEncoder(std::span<std::uint8_t> page, std::uint32_t max_keys,
              std::size_t key_length)
      : page_(page), max_keys_(max_keys), key_length_(key_length) {
    assert(8 + 8 * std::size_t{max_keys} + max_keys * key_length <= kPageSize);
    std::memset(page_.data(), 0, page_.size());
  }

  void SetCount(std::uint32_t count) { StoreLe32(page_, count); }
  void SetChild(std::size_t i, std::uint32_t page) {
    StoreLe32(page_.subspan(4 + 4 * i), page);
  }
  // Key i of the page: position `pos` of `order`.
  void SetKey(std::size_t i, const KeyOrder& order, std::uint64_t pos) {
    std::size_t recnos = 4 + 4 * (std::size_t{max_keys_} + 1);
    std::size_t keys = recnos + 4 * std::size_t{max_keys_};
    StoreLe32(page_.subspan(recnos + 4 * i), order.recno(pos));
    order.CopyKey(pos, page_.subspan(keys + i * key_length_, key_length_));
  }

 private:
  std::span<std::uint8_t> page_;
  std::uint32_t max_keys_;
  std::size_t key_length_;
};

void EncodeHeaderPage(const IndexSpec& spec, std::uint32_t levels,
                  std::uint8_t dbf_change_counter, std::uint32_t page_writes,
                  std::uint32_t key_count, std::uint32_t max_keys,
                  std::uint32_t page_count, std::span<std::uint8_t> out) {
  assert(out.size() == kPageSize);
  std::memset(out.data(), 0, out.size());
  out[kTypeOffset] = 'R';
  out[kFlagsOffset] = spec.unique ? kUniqueFlag : 0;
  if (spec.type == KeyType::kNumeric) {
    out[kKeyLengthOffset] = static_cast<std::uint8_t>(spec.width);
    out[kKeyLengthOffset + 1] = static_cast<std::uint8_t>(spec.decimals);
  } else {
    StoreLe16(out.subspan(kKeyLengthOffset),
              static_cast<std::uint16_t>(spec.key_length));
  }
  out[kKeyTypeOffset] = static_cast<std::uint8_t>(spec.type);
  out[kLevelsOffset] = static_cast<std::uint8_t>(levels);
  out[kFirstPageOffset] = 1;
  out[kChangeCounterOffset] = dbf_change_counter;
  StoreLe16(out.subspan(kPageSizeOffset), kPageSize);
  StoreLe16(out.subspan(kPageWritesOffset),
            static_cast<std::uint16_t>(page_writes));
  StoreLe32(out.subspan(kKeyCountOffset), key_count);
  StoreLe32(out.subspan(kRootPageOffset), kRootPage);
  StoreLe32(out.subspan(kFreePageOffset), 0);
  StoreLe32(out.subspan(kMaxKeysOffset), max_keys);
  StoreLe32(out.subspan(kPageCountOffset), page_count);
  const std::string& text = spec.expression.text;
  std::memcpy(&out[kExpressionOffset], text.data(),
              std::min(text.size(), kMaxExpressionLength));

  std::span<std::uint8_t> block2 = out.subspan(kBlockSize);
  block2[kTypeOffset] = 'R';
  const std::string& name = spec.table_file_name;
  std::memcpy(&block2[kTableNameOffset], name.data(),
              std::min(name.size(), kTableNameSize));
}

}  // namespace

std::uint32_t MaxKeysPerPage(std::uint32_t key_length) {
  std::uint32_t k = 1016 / (key_length + 8);
  if (k == 0) return 0;
  if (k % 2 == 0) return k - 1;
  if (k >= 5) return k - 2;
  return k;
}

Status CheckIndexSpec(const IndexSpec& spec) {
  if (spec.type != KeyType::kCharacter && spec.type != KeyType::kNumeric) {
    return Status(ErrorCode::kUnsupportedType, msg::kIndexKeyType);
  }
  if (spec.type == KeyType::kCharacter &&
      (spec.key_length < 1 || spec.key_length > kMaxIndexKeyLength)) {
    return Status(
        ErrorCode::kArgument,
        Format(msg::kIndexKeyLength, static_cast<int>(spec.key_length),
               static_cast<int>(kMaxIndexKeyLength)));
  }
  assert(spec.type != KeyType::kNumeric || spec.key_length == 8);
  return CheckKeyExpressionText(spec.expression.text);
}

Status CheckKeyExpressionText(std::string_view text) {
  if (text.empty() || text.size() > kMaxExpressionLength) {
    return Status(ErrorCode::kArgument, msg::kIndexExpressionLength);
  }
  return Status::Ok();
}

namespace {

// IndexKeys seen as the key order its pages take.
class IndexKeysOrder : public KeyOrder {
 public:
  explicit IndexKeysOrder(const IndexKeys& keys) : keys_(keys) {}
  std::size_t size() const override { return keys_.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return keys_.recno(pos);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    std::span<const std::uint8_t> key = keys_.key(pos);
    std::copy(key.begin(), key.end(), out.begin());
  }

 private:
  const IndexKeys& keys_;
};

}  // namespace

std::uint32_t IndexPageCount(std::uint64_t key_count,
                             std::uint32_t key_length) {
  if (key_count == 0) return 0;
  const std::uint64_t fanout = std::uint64_t{MaxKeysPerPage(key_length)} + 1;
  // As PlanTree: the fewest leaves, then the fewest pages of each level up.
  std::uint64_t level = (key_count + 1 + fanout - 1) / fanout;
  std::uint64_t pages = level;
  while (level > 1) {
    level = (level + fanout - 1) / fanout;
    pages += level;
  }
  return static_cast<std::uint32_t>(pages);
}

IndexLayout::IndexLayout(const IndexSpec& spec, const KeyOrder& order)
    : spec_(spec),
      order_(order),
      max_keys_(MaxKeysPerPage(spec.key_length)),
      shape_(std::make_unique<TreeShape>()) {
  assert(CheckIndexSpec(spec).ok());
  assert(max_keys_ >= kMinKeysPerPage);
  const std::uint64_t key_count = order.size();
  if (key_count == 0) return;
  levels_ = TreeLevels(key_count, max_keys_);
  *shape_ = PlanTree(key_count, max_keys_);
  std::uint64_t first = kRootPage;
  for (std::uint64_t nodes : shape_->nodes) {
    level_first_page_.push_back(first);
    first += nodes;
  }
  page_count_ = static_cast<std::uint32_t>(first - kRootPage);
  assert(page_count_ == IndexPageCount(key_count, spec.key_length));
}

IndexLayout::~IndexLayout() = default;

void IndexLayout::EncodePage(std::uint32_t page,
                             std::span<std::uint8_t> out) const {
  assert(page >= kRootPage && page <= page_count_ && out.size() == kPageSize);
  std::size_t level = level_first_page_.size() - 1;
  while (page < level_first_page_[level]) --level;
  const std::uint64_t j = page - level_first_page_[level];
  const TreeShape& shape = *shape_;
  PageEncoder encoder(out, max_keys_, spec_.key_length);
  const std::uint64_t first = shape.first_key[level][j];
  if (level + 1 == shape.nodes.size()) {
    const std::uint64_t n = shape.leaf_keys(order_.size(), j);
    encoder.SetCount(static_cast<std::uint32_t>(n));
    for (std::uint64_t t = 0; t < n; ++t) {
      encoder.SetKey(t, order_, first + t);
    }
    return;
  }
  // Key t stands just before the subtree of child t + 1.
  const std::uint64_t child_page = level_first_page_[level + 1];
  const std::uint64_t c = shape.children(level, j);
  const std::uint64_t first_child = shape.first_child(level, j);
  const std::vector<std::uint64_t>& below = shape.first_key[level + 1];
  encoder.SetCount(static_cast<std::uint32_t>(c - 1));
  for (std::uint64_t t = 0; t < c; ++t) {
    encoder.SetChild(t,
                     static_cast<std::uint32_t>(child_page + first_child + t));
    if (t + 1 < c) {
      const std::uint64_t pos = below[first_child + t + 1] - 1;
      encoder.SetKey(t, order_, pos);
    }
  }
}

void IndexLayout::EncodeHeader(std::uint8_t dbf_change_counter,
                               std::span<std::uint8_t> out) const {
  EncodeHeaderPage(spec_, levels_, dbf_change_counter, page_count_ & 0xFFFF,
                   static_cast<std::uint32_t>(order_.size()), max_keys_,
                   page_count_ + 1, out);
}

Status WriteIndexFile(const std::string& path, const IndexSpec& spec,
                      const KeyOrder& order, std::uint8_t dbf_change_counter,
                      FileId* id) {
  Status status = CheckIndexSpec(spec);
  if (!status.ok()) return status;
  IndexWriter writer(path);
  status = writer.Create(id);
  if (!status.ok()) return status;
  const IndexLayout layout(spec, order);
  // Page 1 follows the header, which is written last; pages go to the file
  // in runs.
  status = writer.Seek(kPageSize);
  if (!status.ok()) return status;
  std::vector<std::uint8_t> buffer(kPagesPerWrite * kPageSize);
  for (std::uint32_t page = 1; page <= layout.page_count();) {
    const std::uint32_t run = std::min<std::uint32_t>(
        kPagesPerWrite, layout.page_count() - page + 1);
    for (std::uint32_t i = 0; i < run; ++i) {
      layout.EncodePage(page + i, std::span(buffer).subspan(i * kPageSize,
                                                            kPageSize));
    }
    status = writer.Write(std::span(buffer).first(run * kPageSize));
    if (!status.ok()) return status;
    page += run;
  }
  std::vector<std::uint8_t> header(kPageSize);
  layout.EncodeHeader(dbf_change_counter, header);
  status = writer.WriteAt(0, header);
  if (!status.ok()) return status;
  return writer.Close();
}

Status WriteIndexFile(const std::string& path, const IndexKeys& keys,
                      std::uint8_t dbf_change_counter, FileId* id) {
  return WriteIndexFile(path, keys.spec(), IndexKeysOrder(keys),
                        dbf_change_counter, id);
}

Status WriteIndexChangeCounter(const std::string& path, const FileId& id,
                               std::uint8_t dbf_change_counter) {
  IndexWriter file(path);
  Status status = file.Reopen(id);
  if (!status.ok()) return status;
  std::uint8_t fixed[kHeaderFixedSize];
  status = file.ReadAt(0, fixed);
  if (!status.ok()) return status;
  fixed[kChangeCounterOffset] = dbf_change_counter;
  status = file.WriteAt(0, fixed);
  if (!status.ok()) return status;
  return file.Close();
}

}  // namespace platform
