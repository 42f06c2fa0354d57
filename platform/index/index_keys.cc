// Key expressions, numeric key bytes and the in-memory key order of an
// index (IndexKeys). The file layout is written by index_file.cc.
//
// IndexKeys keeps its keys in one flat byte array in the order they were
// added, with their record numbers and the list of their slots in key
// order: N * (L + 8) bytes, no per-key allocation; key bytes never move.
// Sorting works on 16-byte entries (an order-preserving 8-byte piece of the
// key, the record number, the slot), so comparisons touch no key bytes.

#include "platform/index/index_keys.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <functional>

#include "platform/base/bytes.h"
#include "platform/index/key_ranking.h"

namespace platform {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// -0.0 has only the sign bit set. Keys turn it into the all-zero bits of +0.0, so -0 and +0
// encode, rank and compare as one key.
constexpr std::uint64_t kNegativeZero = kSignBit;

// Only the space character counts as a blank; a tab or newline is not skipped and makes the
// expression fail to parse.
bool IsBlank(char c) { return c == ' '; }

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A cursor over an expression text that skips blanks between the parts.
class ExpressionScanner {
 public:
  explicit ExpressionScanner(std::string_view text) : text_(text) {}

  // Consumes `c` when it follows any blanks. On a mismatch the blanks stay consumed, which changes
  // nothing because every method skips blanks first.
  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Gives an empty view, without moving past it, when the next character cannot start a name (a
  // digit, a sign, a parenthesis). Parse treats an empty field as a failure.
  std::string_view Name() {
    SkipBlanks();
    std::size_t start = pos_;
    if (pos_ < text_.size() && IsNameStart(text_[pos_])) {
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  // Trailing blanks count as the end, so "tc  " parses.
  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Folds only ASCII A-Z. Any other byte must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Accepts "-name", "upper(name)" with "upper" in any case, and "name". For example, " upper ( tc )
// " gives field "tc" with upper set. Another function name, a missing ')', an empty name or
// trailing text gives nullopt. "-upper(x)" also fails, because the '(' is left after the name
// "upper".
std::optional<KeyExpression> KeyExpression::Parse(std::string_view text) {
  KeyExpression expression;
  expression.text = std::string(text);
  ExpressionScanner scan(text);
  if (scan.Accept('-')) {
    expression.negate = true;
    expression.field = std::string(scan.Name());
  } else {
    std::string_view name = scan.Name();
    if (scan.Accept('(')) {
      if (!EqualsIgnoringCase(name, "upper")) return std::nullopt;
      expression.upper = true;
      expression.field = std::string(scan.Name());
      if (!scan.Accept(')')) return std::nullopt;
    } else {
      expression.field = std::string(name);
    }
  }
  // Catches "-" alone, "upper()", an empty text and text left after the name, such as "a b".
  if (expression.field.empty() || !scan.AtEnd()) return std::nullopt;
  return expression;
}

void EncodeNumericKey(double value, std::span<std::uint8_t> out) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // Any value other than -0.0 keeps its bits unchanged.
  if (bits == kNegativeZero) bits = 0;
  StoreLe64(out, bits);
}

double DecodeNumericKey(std::span<const std::uint8_t> key) {
  return std::bit_cast<double>(LoadLe64(key));
}

IndexKeys::IndexKeys(const IndexSpec& spec)
    : spec_(spec), key_length_(spec.key_length) {
  if (spec_.type == KeyType::kNumeric) {
    assert(key_length_ == 8);
    // Half a unit in the last decimal. With decimals = 2 the tolerance is 0.005, so 1.000 and
    // 1.004 count as equal.
    tolerance_ = 0.5 / std::pow(10.0, static_cast<double>(spec_.decimals));
  }
}

void IndexKeys::Clear() {
  keys_.clear();
  key_of_slot_.clear();
  // Emptying the table makes the next DistinctKey call rebuild it, since 2 * (0 + 1) > 0.
  table_.clear();
  distinct_ = 0;
  recnos_.clear();
  order_.clear();
  positions_built_ = false;
  position_of_.clear();
  sparse_positions_.clear();
}

void IndexKeys::Reserve(std::size_t count) {
  // Character keys are stored once per distinct key, so their byte count is not known ahead and is
  // not reserved.
  if (spec_.type == KeyType::kNumeric) keys_.reserve(count * key_length_);
  key_of_slot_.reserve(count);
  recnos_.reserve(count);
  order_.reserve(count);
}

namespace {

std::uint64_t HashKey(const std::uint8_t* key, std::size_t length) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(key), length));
}

}  // namespace

void IndexKeys::GrowTable() {
  // The size stays a power of two (1024, then doubling), so `& mask` serves as the modulo. Every
  // distinct key is reinserted with linear probing.
  table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
  const std::size_t mask = table_.size() - 1;
  for (std::uint32_t id = 0; id < distinct_; ++id) {
    std::size_t cell =
        HashKey(&keys_[std::size_t{id} * key_length_], key_length_) & mask;
    while (table_[cell] != 0) cell = (cell + 1) & mask;
    table_[cell] = id + 1;
  }
}

std::uint32_t IndexKeys::DistinctKey(std::span<const std::uint8_t> key) {
  // Keeps the table at most half full. With 1024 cells it grows when distinct_ reaches 512, before
  // the 513th key goes in, so a probe always meets an empty cell.
  if (2 * (std::size_t{distinct_} + 1) > table_.size()) GrowTable();
  const std::size_t mask = table_.size() - 1;
  std::size_t cell = HashKey(key.data(), key_length_) & mask;
  // Probing stops at the first empty cell. A match returns the existing id. Otherwise the new key
  // is appended to keys_ and its id + 1 goes into the cell where the probe stopped.
  for (; table_[cell] != 0; cell = (cell + 1) & mask) {
    const std::uint32_t id = table_[cell] - 1;
    if (std::memcmp(&keys_[std::size_t{id} * key_length_], key.data(),
                    key_length_) == 0) {
      return id;
    }
  }
  keys_.insert(keys_.end(), key.begin(), key.end());
  table_[cell] = ++distinct_;
  return distinct_ - 1;
}

void IndexKeys::Add(std::span<const std::uint8_t> key, std::uint32_t recno) {
  assert(key.size() == key_length_);
  if (spec_.type == KeyType::kNumeric) {
    std::size_t at = keys_.size();
    keys_.insert(keys_.end(), key.begin(), key.end());
    // Also folds -0 for key bytes that did not come from EncodeNumericKey.
    if (LoadLe64(std::span<const std::uint8_t>(&keys_[at], 8)) == kNegativeZero) {
      StoreLe64(std::span<std::uint8_t>(&keys_[at], 8), 0);
    }
    // A numeric slot's key index is the slot itself, since each slot stores its own key.
    key_of_slot_.push_back(static_cast<std::uint32_t>(recnos_.size()));
  } else {
    key_of_slot_.push_back(DistinctKey(key));
  }
  recnos_.push_back(recno);
  // Invalidates the recno-to-position maps; PositionOf rebuilds them on demand.
  positions_built_ = false;
}

void IndexKeys::Sort() {
  const std::size_t count = recnos_.size();
  // order_ already lists the first `head` slots in key order. Only the slots added after the last
  // Sort are new.
  const std::size_t head = order_.size();
  if (head == count) return;
  const bool numeric = spec_.type == KeyType::kNumeric;
  if (numeric) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries(count - head);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t slot = static_cast<std::uint32_t>(head + i);
      // The second half is recno << 32 | slot, so ties on key rank order by record number. Its low
      // 32 bits give back the slot when it is cast below.
      entries[i] = {NumericKeyRank(std::span(slot_key(slot), 8)),
                    (std::uint64_t{recnos_[slot]} << 32) | slot};
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      order_.push_back(static_cast<std::uint32_t>(e.second));
    }
  } else {
    // Character keys: the distinct keys are put in order once, and the
    // slots then sort by (rank of their key, record number), integers only.
    std::vector<std::uint32_t> rank(distinct_);
    {
      // Every distinct key is ranked on each call, old ones included. An entry of rank << 32 |
      // recno then orders by key, then record number, in a single integer comparison.
      const std::vector<std::uint32_t> by_rank = OrderDistinctKeys(
          std::span(keys_.data(), std::size_t{distinct_} * key_length_),
          key_length_);
      for (std::uint32_t r = 0; r < distinct_; ++r) rank[by_rank[r]] = r;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries(count - head);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint32_t slot = static_cast<std::uint32_t>(head + i);
      entries[i] = {(std::uint64_t{rank[key_of_slot_[slot]]} << 32) | recnos_[slot],
                    slot};
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) order_.push_back(e.second);
  }
  // The ranks are local to this call, so the merge compares real keys through SlotLess. Both runs
  // are already sorted in that same order.
  if (head > 0) {
    std::inplace_merge(
        order_.begin(), order_.begin() + head, order_.end(),
        [this](std::uint32_t a, std::uint32_t b) { return SlotLess(a, b); });
  }
  positions_built_ = false;
}

// memcmp compares unsigned bytes, the order OrderDistinctKeys ranks by, and NumericKeyRank orders
// by value. So the merge agrees with both sorts.
bool IndexKeys::SlotLess(std::uint32_t a, std::uint32_t b) const {
  if (spec_.type == KeyType::kNumeric) {
    std::uint64_t x = NumericKeyRank(std::span(slot_key(a), 8));
    std::uint64_t y = NumericKeyRank(std::span(slot_key(b), 8));
    if (x != y) return x < y;
  } else {
    int c = std::memcmp(slot_key(a), slot_key(b), key_length_);
    if (c != 0) return c < 0;
  }
  return recnos_[a] < recnos_[b];
}

// Takes positions, not slots.
bool IndexKeys::KeysEqual(std::size_t a, std::size_t b) const {
  if (spec_.type == KeyType::kNumeric) {
    return std::fabs(DecodeNumericKey(key(a)) - DecodeNumericKey(key(b))) <=
           tolerance_;
  }
  return std::memcmp(key(a).data(), key(b).data(), key_length_) == 0;
}

std::size_t IndexKeys::size() const { return recnos_.size(); }

std::uint32_t IndexKeys::recno(std::size_t pos) const {
  // Requires a Sort after the last Add, so that order_ covers every slot.
  assert(order_.size() == recnos_.size() && pos < order_.size());
  return recnos_[order_[pos]];
}

std::span<const std::uint8_t> IndexKeys::key(std::size_t pos) const {
  assert(order_.size() == recnos_.size() && pos < order_.size());
  return std::span<const std::uint8_t>(slot_key(order_[pos]), key_length_);
}

std::size_t IndexKeys::First() const { return size() > 0 ? 0 : npos; }

std::size_t IndexKeys::Next(std::size_t pos) const {
  assert(pos < size());
  std::size_t next = pos + 1;
  // Each following key is compared with the key at `pos`, not with its neighbour. With tolerance
  // 0.005 and keys 1.000, 1.004, 1.008, Next from 1.000 skips 1.004 and stops at 1.008, which is
  // 0.008 away.
  if (spec_.unique) {
    while (next < size() && KeysEqual(pos, next)) ++next;
  }
  return next < size() ? next : npos;
}

void IndexKeys::BuildPositions() const {
  position_of_.clear();
  sparse_positions_.clear();
  std::uint32_t max_recno = 0;
  for (std::uint32_t r : recnos_) max_recno = std::max(max_recno, r);
  // Record numbers are 1 ... N in practice; a few gaps still take the dense
  // map, a sparse set takes sorted pairs.
  if (max_recno <= 2 * recnos_.size() + 64) {
    position_of_.assign(std::size_t{max_recno} + 1, 0);
    for (std::size_t pos = 0; pos < order_.size(); ++pos) {
      // Stores position + 1 so that 0 can mark a record number that has no key.
      position_of_[recno(pos)] = static_cast<std::uint32_t>(pos + 1);
    }
  } else {
    sparse_positions_.reserve(recnos_.size());
    for (std::size_t pos = 0; pos < order_.size(); ++pos) {
      sparse_positions_.emplace_back(recno(pos),
                                     static_cast<std::uint32_t>(pos));
    }
    std::sort(sparse_positions_.begin(), sparse_positions_.end());
  }
  positions_built_ = true;
}

std::size_t IndexKeys::PositionOf(std::uint32_t recno) const {
  assert(order_.size() == recnos_.size());
  if (!positions_built_) BuildPositions();
  if (!sparse_positions_.empty()) {
    auto it =
        std::lower_bound(sparse_positions_.begin(), sparse_positions_.end(),
                         std::pair<std::uint32_t, std::uint32_t>(recno, 0));
    if (it != sparse_positions_.end() && it->first == recno) return it->second;
    return npos;
  }
  if (recno >= position_of_.size() || position_of_[recno] == 0) return npos;
  return position_of_[recno] - 1;
}

std::size_t IndexKeys::Seek(std::span<const std::uint8_t> value) const {
  assert(order_.size() == recnos_.size());
  std::size_t low = 0, high = size();
  if (spec_.type == KeyType::kNumeric) {
    if (value.size() != 8) return npos;
    const double sought = DecodeNumericKey(value);
    // Keys ascend, so "below the sought value and not equal to it" holds for
    // a leading run of positions.
    while (low < high) {
      std::size_t mid = low + (high - low) / 2;
      if (sought - DecodeNumericKey(key(mid)) > tolerance_) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low < size() &&
        std::fabs(DecodeNumericKey(key(low)) - sought) <= tolerance_) {
      return low;
    }
    return npos;
  }
  // A value longer than the key is cut to the key length. Keys sharing their first n bytes form
  // one contiguous run in byte order, and the search finds its start.
  const std::size_t n = std::min(value.size(), key_length_);
  if (n == 0) return First();  // an empty value equals every key
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (std::memcmp(key(mid).data(), value.data(), n) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < size() && std::memcmp(key(low).data(), value.data(), n) == 0) {
    return low;
  }
  return npos;
}

}  // namespace platform
