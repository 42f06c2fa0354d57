// Key expressions, numeric key bytes and the in-memory key order of an
// index (IndexKeys). The file layout is written by index_file.cc.
//
// IndexKeys keeps its keys in one flat byte array in key order, with a
// parallel array of record numbers: N * (L + 4) bytes, no per-key
// allocation. Sorting works on 16-byte entries (an order-preserving 8-byte
// prefix of the key, the record number, the key's slot) so most comparisons
// touch no key bytes; the key bytes are then permuted in place.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/index_file.h"

namespace platform {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kNegativeZero = kSignBit;

bool IsBlank(char c) { return c == ' '; }

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A cursor over an expression text that skips blanks between the parts.
class ExpressionScanner {
 public:
  explicit ExpressionScanner(std::string_view text) : text_(text) {}

  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view Name() {
    SkipBlanks();
    std::size_t start = pos_;
    if (pos_ < text_.size() && IsNameStart(text_[pos_])) {
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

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

// The bits of a double mapped to an unsigned integer that orders as the
// values do (negative values reversed below the positive ones).
std::uint64_t OrderedBits(std::uint64_t bits) {
  return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

// The first 8 bytes of a character key as a big-endian integer (zero
// filled), or the ordered bits of a numeric key.
std::uint64_t KeyPrefix(const std::uint8_t* key, std::size_t length,
                        bool numeric) {
  if (numeric) return OrderedBits(LoadLe64(std::span(key, 8)));
  std::uint64_t prefix = 0;
  std::size_t n = std::min<std::size_t>(length, 8);
  for (std::size_t i = 0; i < n; ++i) {
    prefix |= static_cast<std::uint64_t>(key[i]) << (56 - 8 * i);
  }
  return prefix;
}

struct SortEntry {
  std::uint64_t prefix;
  std::uint32_t recno;
  std::uint32_t slot;  // where the key stands before the permutation
};

}  // namespace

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
  if (expression.field.empty() || !scan.AtEnd()) return std::nullopt;
  return expression;
}

void EncodeNumericKey(double value, std::span<std::uint8_t> out) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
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
    tolerance_ = 0.5 / std::pow(10.0, static_cast<double>(spec_.decimals));
  }
}

void IndexKeys::Clear() {
  keys_.clear();
  recnos_.clear();
  sorted_count_ = 0;
  positions_built_ = false;
  position_of_.clear();
  sparse_positions_.clear();
}

void IndexKeys::Reserve(std::size_t count) {
  keys_.reserve(count * key_length_);
  recnos_.reserve(count);
}

void IndexKeys::Add(std::span<const std::uint8_t> key, std::uint32_t recno) {
  assert(key.size() == key_length_);
  std::size_t at = keys_.size();
  keys_.insert(keys_.end(), key.begin(), key.end());
  if (spec_.type == KeyType::kNumeric &&
      LoadLe64(std::span<const std::uint8_t>(&keys_[at], 8)) == kNegativeZero) {
    StoreLe64(std::span<std::uint8_t>(&keys_[at], 8), 0);
  }
  recnos_.push_back(recno);
  positions_built_ = false;
}

void IndexKeys::Sort() {
  std::size_t count = recnos_.size();
  if (sorted_count_ == count) return;
  std::size_t head = sorted_count_;
  SortRange(head, count - head);
  if (head > 0) MergeTail(head);
  sorted_count_ = count;
  positions_built_ = false;
}

void IndexKeys::SortRange(std::size_t first, std::size_t count) {
  const bool numeric = spec_.type == KeyType::kNumeric;
  const std::size_t length = key_length_;
  std::uint8_t* base = keys_.data() + first * length;
  std::vector<SortEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = {KeyPrefix(base + i * length, length, numeric),
                  recnos_[first + i], static_cast<std::uint32_t>(i)};
  }
  // Keys of up to 8 bytes (all numeric keys) are whole in their prefix.
  const std::size_t rest = numeric ? 0 : (length > 8 ? length - 8 : 0);
  std::sort(entries.begin(), entries.end(),
            [base, length, rest](const SortEntry& a, const SortEntry& b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              if (rest > 0) {
                int c = std::memcmp(base + a.slot * length + 8,
                                    base + b.slot * length + 8, rest);
                if (c != 0) return c < 0;
              }
              return a.recno < b.recno;
            });
  // Position i takes the key of slot entries[i].slot: follow each cycle of
  // the permutation once, marking done positions by pointing them to
  // themselves.
  std::vector<std::uint8_t> held(length);
  for (std::size_t i = 0; i < count; ++i) {
    recnos_[first + i] = entries[i].recno;
    if (entries[i].slot == i) continue;
    std::memcpy(held.data(), base + i * length, length);
    std::size_t j = i;
    while (true) {
      std::size_t from = entries[j].slot;
      entries[j].slot = static_cast<std::uint32_t>(j);
      if (from == i) {
        std::memcpy(base + j * length, held.data(), length);
        break;
      }
      std::memcpy(base + j * length, base + from * length, length);
      j = from;
    }
  }
}

// Merges the sorted keys [head_count, size()) into the sorted keys before
// them, from the back, so that each key moves at most once.
void IndexKeys::MergeTail(std::size_t head_count) {
  const std::size_t length = key_length_;
  const std::size_t count = recnos_.size();
  std::vector<std::uint8_t> tail_keys(keys_.begin() + head_count * length,
                                      keys_.end());
  std::vector<std::uint32_t> tail_recnos(recnos_.begin() + head_count,
                                         recnos_.end());
  std::size_t i = head_count;          // head keys left: [0, i)
  std::size_t j = tail_recnos.size();  // tail keys left: [0, j)
  std::size_t w = count;               // positions left: [0, w)
  while (j > 0) {
    const std::uint8_t* tail_key = tail_keys.data() + (j - 1) * length;
    --w;
    if (i > 0 &&
        !KeyLess(i - 1, recnos_[i - 1], tail_key, tail_recnos[j - 1])) {
      --i;
      std::memcpy(&keys_[w * length], &keys_[i * length], length);
      recnos_[w] = recnos_[i];
    } else {
      --j;
      std::memcpy(&keys_[w * length], tail_key, length);
      recnos_[w] = tail_recnos[j];
    }
  }
}

bool IndexKeys::KeyLess(std::size_t a, std::uint32_t recno_a,
                        const std::uint8_t* b, std::uint32_t recno_b) const {
  const std::uint8_t* key_a = &keys_[a * key_length_];
  if (spec_.type == KeyType::kNumeric) {
    std::uint64_t x = KeyPrefix(key_a, 8, true);
    std::uint64_t y = KeyPrefix(b, 8, true);
    if (x != y) return x < y;
  } else {
    int c = std::memcmp(key_a, b, key_length_);
    if (c != 0) return c < 0;
  }
  return recno_a < recno_b;
}

bool IndexKeys::KeysEqual(std::size_t a, std::size_t b) const {
  if (spec_.type == KeyType::kNumeric) {
    return std::fabs(DecodeNumericKey(key(a)) - DecodeNumericKey(key(b))) <=
           tolerance_;
  }
  return std::memcmp(&keys_[a * key_length_], &keys_[b * key_length_],
                     key_length_) == 0;
}

std::size_t IndexKeys::size() const { return recnos_.size(); }

std::uint32_t IndexKeys::recno(std::size_t pos) const {
  assert(sorted_count_ == recnos_.size() && pos < recnos_.size());
  return recnos_[pos];
}

std::span<const std::uint8_t> IndexKeys::key(std::size_t pos) const {
  assert(sorted_count_ == recnos_.size() && pos < recnos_.size());
  return std::span<const std::uint8_t>(&keys_[pos * key_length_], key_length_);
}

std::size_t IndexKeys::First() const { return size() > 0 ? 0 : npos; }

std::size_t IndexKeys::Next(std::size_t pos) const {
  assert(pos < size());
  std::size_t next = pos + 1;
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
    for (std::size_t pos = 0; pos < recnos_.size(); ++pos) {
      position_of_[recnos_[pos]] = static_cast<std::uint32_t>(pos + 1);
    }
  } else {
    sparse_positions_.reserve(recnos_.size());
    for (std::size_t pos = 0; pos < recnos_.size(); ++pos) {
      sparse_positions_.emplace_back(recnos_[pos],
                                     static_cast<std::uint32_t>(pos));
    }
    std::sort(sparse_positions_.begin(), sparse_positions_.end());
  }
  positions_built_ = true;
}

std::size_t IndexKeys::PositionOf(std::uint32_t recno) const {
  assert(sorted_count_ == recnos_.size());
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
  assert(sorted_count_ == recnos_.size());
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
  const std::size_t n = std::min(value.size(), key_length_);
  if (n == 0) return First();  // an empty value equals every key
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (std::memcmp(&keys_[mid * key_length_], value.data(), n) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < size() &&
      std::memcmp(&keys_[low * key_length_], value.data(), n) == 0) {
    return low;
  }
  return npos;
}

}  // namespace platform
