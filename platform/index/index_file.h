#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/index/index_keys.h"
#include "platform/table/file_io.h"

namespace platform {

// The longest character key an index accepts.
inline constexpr std::uint32_t kMaxIndexKeyLength = 330;

// K, the greatest number of keys in a page, for key length L: 1,016 div
// (L + 8), less one when even, less two when odd and at least 5. Gives 0
// when not even one key fits a page (L > 1008). Every L up to
// kMaxIndexKeyLength gives K >= 3, which a tree whose leaves all stand at
// one depth needs to hold any key count (with K = 1 only 2^h - 1 keys fit).
std::uint32_t MaxKeysPerPage(std::uint32_t key_length);

// The build's checks of what the key expression gave: 317 for a key type
// other than character or numeric, 313 for a character key length outside
// 1 ... 330 (a numeric key must be 8 bytes long), 313 for an expression
// text that is empty or 430 characters or longer. Ok otherwise.
Status CheckIndexSpec(const IndexSpec& spec);
// The last of those checks alone: 313 for an expression text that is empty
// or 430 characters or longer.
Status CheckKeyExpressionText(std::string_view text);

// The keys of an index in key order, with their record numbers, as its
// pages take them. Calls may come from several threads at once.
class KeyOrder {
 public:
  virtual ~KeyOrder() = default;
  virtual std::size_t size() const = 0;
  virtual std::uint32_t recno(std::size_t pos) const = 0;
  // Copies the key at `pos` into `out` (the index's key length).
  virtual void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const = 0;
};

struct TreeShape;

// The pages of an index file over a key order: a B-tree holding every key
// once, written level by level from the root (page 1) down. Each page can
// be encoded on its own, in any order and on any thread, so that a file can
// be written in one sequential pass, the header last.
// REQUIRES: CheckIndexSpec(spec) is ok; `order` outlives the layout.
class IndexLayout {
 public:
  static constexpr std::size_t kPageSize = 1024;

  IndexLayout(const IndexSpec& spec, const KeyOrder& order);
  ~IndexLayout();
  IndexLayout(const IndexLayout&) = delete;
  IndexLayout& operator=(const IndexLayout&) = delete;

  // Pages after the header page; 0 for an index without keys.
  std::uint32_t page_count() const { return page_count_; }
  // Page `page` (1 to page_count()) into `out` (kPageSize bytes).
  void EncodePage(std::uint32_t page, std::span<std::uint8_t> out) const;
  // The header page (kPageSize bytes), with `dbf_change_counter` in byte 7.
  void EncodeHeader(std::uint8_t dbf_change_counter,
                    std::span<std::uint8_t> out) const;

 private:
  IndexSpec spec_;
  const KeyOrder& order_;
  std::uint32_t max_keys_ = 0;
  std::uint32_t levels_ = 0;
  std::uint32_t page_count_ = 0;
  std::unique_ptr<TreeShape> shape_;
  std::vector<std::uint64_t> level_first_page_;
};

// The number of pages after the header that an index of `key_count` keys
// of `key_length` bytes takes.
std::uint32_t IndexPageCount(std::uint64_t key_count, std::uint32_t key_length);

// Writes a whole index file, made anew (see CreateFreshFile): header page,
// then the B-tree pages, each once, the header last. `dbf_change_counter`
// goes into header byte 7; `*id` (when given) receives the file's identity
// for WriteIndexChangeCounter. Fails with 902 (its text, then the file and
// the reason) when the file cannot be made, with the CheckIndexSpec errors
// for a spec it rejects (nothing written then), and with 903 (the file and
// the reason as message) when a write fails.
Status WriteIndexFile(const std::string& path, const IndexSpec& spec,
                      const KeyOrder& order, std::uint8_t dbf_change_counter,
                      FileId* id = nullptr);
// The same over `keys` with their spec.
// REQUIRES: keys.Sort() called after the last Add().
Status WriteIndexFile(const std::string& path, const IndexKeys& keys,
                      std::uint8_t dbf_change_counter, FileId* id = nullptr);

// Rewrites header byte 7 of the index file `id` that WriteIndexFile made at
// `path` (the first 32 bytes of the header are written again). Fails with
// 903 when `path` no longer leads to that file (a symlink or another file
// put in its place: nothing written) or cannot be written, and 904 when it
// cannot be read.
Status WriteIndexChangeCounter(const std::string& path, const FileId& id,
                               std::uint8_t dbf_change_counter);

}  // namespace platform
