#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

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

// K, the greatest number of keys in a page, for key length L.
std::uint32_t MaxKeysPerPage(std::uint32_t key_length);

// The 8 key bytes of a numeric key (little-endian IEEE double; -0 as +0).
void EncodeNumericKey(double value, std::span<std::uint8_t> out);
double DecodeNumericKey(std::span<const std::uint8_t> key);

// The keys of one index in key order, held in memory: character keys in
// unsigned byte order, numeric keys by value (equal within 0.5 / 10^d),
// equal keys in ascending record number.
class IndexKeys {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit IndexKeys(const IndexSpec& spec);

  const IndexSpec& spec() const { return spec_; }

  void Clear();
  void Reserve(std::size_t count);
  // Adds a key of spec().key_length bytes; call Sort() before reading.
  void Add(std::span<const std::uint8_t> key, std::uint32_t recno);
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
  IndexSpec spec_;
  std::vector<std::uint8_t> keys_;     // size() * key_length bytes, key order
  std::vector<std::uint32_t> recnos_;  // parallel to keys_
  mutable std::vector<std::uint32_t> position_of_;  // built on first use
};

// Writes a whole index file: header page, then the B-tree pages, each once,
// the header last. `dbf_change_counter` goes into header byte 7.
// Fails with 902 when the file cannot be created.
Status WriteIndexFile(const std::string& path, const IndexKeys& keys,
                      std::uint8_t dbf_change_counter);

// Rewrites header byte 7 of an index file.
Status WriteIndexChangeCounter(const std::string& path,
                               std::uint8_t dbf_change_counter);

}  // namespace platform
