#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/index/index_file.h"

namespace platform {

// Puts distinct character keys of `length` bytes, stored side by side in
// `keys`, in unsigned byte order; returns their positions in `keys` in that
// order. The order of every character index (see IndexKeys).
std::vector<std::uint32_t> OrderDistinctKeys(std::span<const std::uint8_t> keys,
                                             std::size_t length);

// An unsigned integer that orders numeric keys (8 bytes, EncodeNumericKey)
// as their values: the order of every numeric index.
std::uint64_t NumericKeyRank(std::span<const std::uint8_t> key);

// The distinct values of a character key column, each stored once, with an
// id per value in order of first appearance and, once ranked, the place of
// each value in unsigned byte order. Records with the same id fall into one
// key group; ranks give the order of an index on the column and of the
// groups of an aggregation by it.
class KeyRanking {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit KeyRanking(std::size_t key_length);
  KeyRanking(const KeyRanking&) = delete;
  KeyRanking& operator=(const KeyRanking&) = delete;

  std::size_t key_length() const { return key_length_; }
  // Distinct keys so far.
  std::uint32_t size() const { return count_; }

  // The id of `key` (key_length() bytes), a new one when it is new.
  // REQUIRES: Rank() not called yet.
  std::uint32_t Intern(std::span<const std::uint8_t> key);
  // The id of `key`, or kNone.
  std::uint32_t Find(std::span<const std::uint8_t> key) const;
  std::span<const std::uint8_t> key(std::uint32_t id) const {
    const std::size_t in_page = id & ((std::size_t{1} << page_shift_) - 1);
    return std::span<const std::uint8_t>(
        pages_[id >> page_shift_].get() + in_page * key_length_, key_length_);
  }
  // Frees the table that Intern() and Find() use; neither may be called
  // afterwards.
  void ReleaseLookup();

  // Ranks the keys; afterwards rank() and id_at() answer.
  void Rank();
  std::uint32_t rank(std::uint32_t id) const { return rank_[id]; }
  std::uint32_t id_at(std::uint32_t rank) const { return by_rank_[rank]; }

 private:
  static constexpr std::size_t kPageBytes = 1 << 20;

  void Grow();
  void Store(std::span<const std::uint8_t> key);

  std::size_t key_length_;
  int page_shift_ = 0;
  std::uint32_t count_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
  std::vector<std::uint64_t> cells_;  // hash tag and id + 1; 0 when empty
  std::vector<std::uint32_t> rank_;
  std::vector<std::uint32_t> by_rank_;
};

// The key order of an index on a ranked column: records by the rank of
// their key, equal keys in ascending record number. `ids[r - 1]` is the id
// of record r.
// REQUIRES: ranking.Rank() called; `ranking` and `ids` outlive the order.
class RankedKeyOrder : public KeyOrder {
 public:
  RankedKeyOrder(const KeyRanking& ranking, std::span<const std::uint32_t> ids);

  std::size_t size() const override { return order_.size(); }
  std::uint32_t recno(std::size_t pos) const override { return order_[pos]; }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override;
  // Id of the key at `pos`.
  std::uint32_t id(std::size_t pos) const { return ids_[order_[pos] - 1]; }

 private:
  const KeyRanking& ranking_;
  std::span<const std::uint32_t> ids_;
  std::vector<std::uint32_t> order_;  // record numbers in key order
};

// The key order of a numeric index: keys by value, equal keys in ascending
// record number.
class NumericKeyOrder : public KeyOrder {
 public:
  // values[r - 1] is the key value of record r.
  explicit NumericKeyOrder(std::span<const double> values);

  std::size_t size() const override { return entries_.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return entries_[pos].recno;
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override;
  double value(std::size_t pos) const { return entries_[pos].value; }

 private:
  struct Entry {
    double value;
    std::uint32_t recno;
  };
  std::vector<Entry> entries_;
};

}  // namespace platform
