#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A key expression of the forms the batch uses: "name", "upper(name)" and
// "-name" (any blanks around the parts allowed). `text` keeps the text as
// given, e.g. " -tc", for the index header.
struct KeyExpression {
  std::string text;
  std::string field;  // the field name, as written
  bool upper = false;
  bool negate = false;

  static std::optional<KeyExpression> Parse(std::string_view text);
};

enum class KeyType : char { kCharacter = 'C', kNumeric = 'N' };

// What an index file's header says about its keys.
struct IndexSpec {
  KeyExpression expression;
  KeyType type = KeyType::kCharacter;
  std::uint32_t key_length = 0;  // L for character keys, 8 for numeric keys
  std::uint32_t width = 0;       // numeric keys: display width of the value
  std::uint32_t decimals = 0;    // numeric keys: decimals of the value
  bool unique = false;
  std::string table_file_name;  // e.g. "i3core.dbf", without directory
};

// The 8 key bytes of a numeric key (little-endian IEEE double; -0 as +0).
void EncodeNumericKey(double value, std::span<std::uint8_t> out);
double DecodeNumericKey(std::span<const std::uint8_t> key);

// The keys of one index in key order, held in memory: character keys in
// unsigned byte order, numeric keys by value, equal keys in ascending record
// number. Seeks and the moves of a unique index count numeric keys within
// 0.5 / 10^d as equal; the order itself ranks distinct doubles by value, as
// a tolerance is no ordering (keys read from fields of d decimals are equal
// within it only when they are the same double).
class IndexKeys {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit IndexKeys(const IndexSpec& spec);

  const IndexSpec& spec() const { return spec_; }

  void Clear();
  void Reserve(std::size_t count);
  // Adds a key of spec().key_length bytes (numeric keys: as encoded by
  // EncodeNumericKey); call Sort() before reading. Each record number at
  // most once.
  void Add(std::span<const std::uint8_t> key, std::uint32_t recno);
  // Puts the keys in key order. O(N log N) for a fresh set; after a few
  // Add()s to a sorted set it sorts the new keys and merges them in, which
  // takes time linear in size().
  void Sort();

  std::size_t size() const;
  std::uint32_t recno(std::size_t pos) const;
  std::span<const std::uint8_t> key(std::size_t pos) const;

  // Moves in key order: the first, the next and the position of a record.
  // A unique index passes over all but the first record of each run of
  // equal keys. Return npos past the end.
  std::size_t First() const;
  std::size_t Next(std::size_t pos) const;
  std::size_t PositionOf(std::uint32_t recno) const;

  // The lowest position whose key equals `value`: character keys compared
  // over the shorter of the two lengths, numeric keys (value of 8 bytes)
  // within 0.5 / 10^decimals. npos when none.
  std::size_t Seek(std::span<const std::uint8_t> value) const;

 private:
  const std::uint8_t* slot_key(std::uint32_t slot) const {
    return &keys_[std::size_t{key_of_slot_[slot]} * key_length_];
  }
  // The distinct key equal to `key`, added when new.
  std::uint32_t DistinctKey(std::span<const std::uint8_t> key);
  void GrowTable();
  bool SlotLess(std::uint32_t a, std::uint32_t b) const;
  bool KeysEqual(std::size_t a, std::size_t b) const;
  void BuildPositions() const;

  IndexSpec spec_;
  std::size_t key_length_;
  double tolerance_ = 0;  // numeric keys: 0.5 / 10^decimals
  // Keys and record numbers stand in slots in the order of Add(); order_
  // lists the slots in key order (N * (L + 8) bytes in all).
  // Equal character keys are stored once (an index on a text field holds
  // many equal keys): keys_ holds the distinct keys, key_of_slot_ the one
  // of each slot, and table_ finds a key among them (distinct index + 1 per
  // cell, 0 for an empty cell). Numeric keys are stored one per slot.
  std::vector<std::uint8_t> keys_;
  std::vector<std::uint32_t> key_of_slot_;
  std::vector<std::uint32_t> table_;
  std::uint32_t distinct_ = 0;
  std::vector<std::uint32_t> recnos_;  // the slot's record number
  std::vector<std::uint32_t> order_;   // position -> slot; sorted slots only
  // recno -> position + 1 (0: none), built on first use. Dense while the
  // record numbers are; otherwise sparse_positions_ (recno, position) pairs.
  mutable bool positions_built_ = false;
  mutable std::vector<std::uint32_t> position_of_;
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>>
      sparse_positions_;
};

}  // namespace platform
