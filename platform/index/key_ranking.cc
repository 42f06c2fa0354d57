// Orders of index keys: distinct character keys ranked once in byte order,
// numeric keys by value. IndexKeys (index_keys.cc) and the write-once path
// both order their keys here.

#include "platform/index/key_ranking.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <string_view>

#include "platform/base/bytes.h"

namespace platform {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// The first 8 bytes of a character key as a big-endian integer (zero
// filled).
std::uint64_t KeyPrefix(const std::uint8_t* key, std::size_t length) {
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(length, 8);
  for (std::size_t i = 0; i < n; ++i) {
    prefix |= static_cast<std::uint64_t>(key[i]) << (56 - 8 * i);
  }
  return prefix;
}

struct SortEntry {
  std::uint64_t prefix;
  std::uint32_t index;  // the key's position among the distinct keys
};

// Sorts entries whose prefixes hold key bytes [offset, offset + 8): by
// prefix, then each run of equal prefixes by the next 8 bytes, and so on.
// Loading the next 8 bytes once per entry and run costs far less than
// comparing whole keys in every comparison when keys share long beginnings.
// `key_at(i)` gives the bytes of distinct key i.
template <typename KeyAt>
void SortEntries(SortEntry* first, SortEntry* last, std::size_t offset,
                 const KeyAt& key_at, std::size_t length) {
  if (last - first < 2) return;
  std::sort(first, last, [](const SortEntry& a, const SortEntry& b) {
    return a.prefix < b.prefix;
  });
  const std::size_t next = offset + 8;
  if (next >= length) return;  // distinct keys: equal prefixes end here
  for (SortEntry* run = first; run != last;) {
    SortEntry* end = run + 1;
    while (end != last && end->prefix == run->prefix) ++end;
    if (end - run > 1) {
      for (SortEntry* e = run; e != end; ++e) {
        e->prefix = KeyPrefix(key_at(e->index) + next, length - next);
      }
      SortEntries(run, end, next, key_at, length);
    }
    run = end;
  }
}

template <typename KeyAt>
std::vector<std::uint32_t> OrderKeys(std::size_t count, std::size_t length,
                                     const KeyAt& key_at) {
  std::vector<SortEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = {KeyPrefix(key_at(static_cast<std::uint32_t>(i)), length),
                  static_cast<std::uint32_t>(i)};
  }
  SortEntries(entries.data(), entries.data() + entries.size(), 0, key_at,
              length);
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].index;
  return order;
}

std::size_t HashKey(std::span<const std::uint8_t> key) {
  return std::hash<std::string_view>()(std::string_view(
      reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace

std::vector<std::uint32_t> OrderDistinctKeys(std::span<const std::uint8_t> keys,
                                             std::size_t length) {
  const std::size_t count = length == 0 ? 0 : keys.size() / length;
  return OrderKeys(count, length, [&](std::uint32_t i) {
    return keys.data() + std::size_t{i} * length;
  });
}

std::uint64_t NumericKeyRank(std::span<const std::uint8_t> key) {
  const std::uint64_t bits = LoadLe64(key);
  return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

KeyRanking::KeyRanking(std::size_t key_length) : key_length_(key_length) {
  // Keys stand in pages of about kPageBytes, a power of two of them a page,
  // so that they never move and no growth leaves spare room behind. Keys of
  // no bytes take one a page rather than a shift that never ends.
  while (key_length > 0 &&
         (std::size_t{2} << page_shift_) * key_length <= kPageBytes) {
    ++page_shift_;
  }
}

void KeyRanking::Store(std::span<const std::uint8_t> key) {
  const std::size_t in_page = count_ & ((std::size_t{1} << page_shift_) - 1);
  if (in_page == 0) {
    pages_.push_back(std::make_unique<std::uint8_t[]>(
        (std::size_t{1} << page_shift_) * key_length_));
  }
  std::copy(key.begin(), key.end(), pages_.back().get() + in_page * key_length_);
}

void KeyRanking::ReleaseLookup() { std::vector<std::uint64_t>().swap(cells_); }

// A cell holds the id + 1 of a key (0: empty) in its low half and the high
// half of the key's hash in its high half, so that a probe compares key
// bytes only when the hashes agree.
namespace {

std::uint64_t Cell(std::size_t hash, std::uint32_t id) {
  return (static_cast<std::uint64_t>(hash >> 32) << 32) | (id + 1);
}
std::uint32_t CellTag(std::size_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

void KeyRanking::Grow() {
  cells_.assign(std::max<std::size_t>(1024, cells_.size() * 2), 0);
  const std::size_t mask = cells_.size() - 1;
  for (std::uint32_t id = 0; id < count_; ++id) {
    const std::size_t hash = HashKey(key(id));
    std::size_t cell = hash & mask;
    while (cells_[cell] != 0) cell = (cell + 1) & mask;
    cells_[cell] = Cell(hash, id);
  }
}

std::uint32_t KeyRanking::Intern(std::span<const std::uint8_t> wanted) {
  assert(wanted.size() == key_length_ && rank_.empty());
  if (2 * (std::size_t{count_} + 1) > cells_.size()) Grow();
  const std::size_t mask = cells_.size() - 1;
  const std::size_t hash = HashKey(wanted);
  std::size_t cell = hash & mask;
  for (; cells_[cell] != 0; cell = (cell + 1) & mask) {
    if ((cells_[cell] >> 32) != CellTag(hash)) continue;
    const std::uint32_t id = static_cast<std::uint32_t>(cells_[cell]) - 1;
    if (std::equal(wanted.begin(), wanted.end(), key(id).begin())) return id;
  }
  Store(wanted);
  cells_[cell] = Cell(hash, count_);
  return count_++;
}

std::uint32_t KeyRanking::Find(std::span<const std::uint8_t> wanted) const {
  if (cells_.empty() || wanted.size() != key_length_) return kNone;
  const std::size_t mask = cells_.size() - 1;
  const std::size_t hash = HashKey(wanted);
  for (std::size_t cell = hash & mask; cells_[cell] != 0;
       cell = (cell + 1) & mask) {
    if ((cells_[cell] >> 32) != CellTag(hash)) continue;
    const std::uint32_t id = static_cast<std::uint32_t>(cells_[cell]) - 1;
    if (std::equal(wanted.begin(), wanted.end(), key(id).begin())) return id;
  }
  return kNone;
}

void KeyRanking::Rank() {
  by_rank_ = OrderKeys(count_, key_length_,
                       [this](std::uint32_t id) { return key(id).data(); });
  rank_.assign(count_, 0);
  for (std::uint32_t r = 0; r < count_; ++r) rank_[by_rank_[r]] = r;
}

RankedKeyOrder::RankedKeyOrder(const KeyRanking& ranking,
                               std::span<const std::uint32_t> ids)
    : ranking_(ranking), ids_(ids), order_(ids.size()) {
  // A counting sort by rank keeps the records of one key in record order.
  std::vector<std::uint32_t> start(std::size_t{ranking.size()} + 1, 0);
  for (std::uint32_t id : ids) ++start[ranking.rank(id) + 1];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    order_[start[ranking.rank(ids[i])]++] = static_cast<std::uint32_t>(i + 1);
  }
}

void RankedKeyOrder::CopyKey(std::size_t pos, std::span<std::uint8_t> out) const {
  std::span<const std::uint8_t> key = ranking_.key(id(pos));
  std::copy(key.begin(), key.end(), out.begin());
}

NumericKeyOrder::NumericKeyOrder(std::span<const double> values)
    : entries_(values.size()) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(values.size());
  std::uint8_t key[8];
  for (std::size_t i = 0; i < values.size(); ++i) {
    EncodeNumericKey(values[i], key);
    sorted[i] = {NumericKeyRank(key), static_cast<std::uint32_t>(i + 1)};
  }
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t pos = 0; pos < sorted.size(); ++pos) {
    const std::uint32_t recno = sorted[pos].second;
    entries_[pos] = {values[recno - 1], recno};
  }
}

void NumericKeyOrder::CopyKey(std::size_t pos,
                              std::span<std::uint8_t> out) const {
  EncodeNumericKey(entries_[pos].value, out);
}

}  // namespace platform
