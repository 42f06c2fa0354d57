/*
 * Exercises the index builder end to end. IndexKeys collects key and record-number pairs, Sort
 * orders them, and WriteIndexFile lays them out as a 1024-byte header page followed by 1024-byte
 * tree pages. Each built order is checked against ModelOrder, a stable sort by key over entries
 * taken in record-number order. Each written file is parsed back by IndexReader, which checks
 * every header field and page slot using its own byte reads. Further tests cover spec checking,
 * expression parsing, numeric key encoding, Seek, First/Next, PositionOf, and rewriting the change
 * counter at byte 7.
 */
#include "platform/index/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// Little-endian reads of the test's own, independent of platform/bytes.h.
std::uint32_t Le16(const Bytes& b, std::size_t at) {
  // Both bytes promote to int before the shift, so the result stays within 0xFFFF.
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  // The top byte is cast before shifting, because a byte of 0x80 or more shifted left by 24 does
  // not fit a promoted signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Decodes a numeric key: bytes are read from 7 down to 0, so byte 0 is least significant, and the
// 64 bits are reinterpreted as a double.
double KeyValue(const Bytes& key) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | key[i];
  return std::bit_cast<double>(bits);
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Number(double v) {
  Bytes out(8);
  EncodeNumericKey(v, out);
  return out;
}

// Builds a character spec for the table named in header block 2; the key length is set directly,
// not derived from the expression.
IndexSpec CharSpec(std::uint32_t length, std::string expression = "so") {
  IndexSpec spec;
  spec.expression = *KeyExpression::Parse(expression);
  spec.type = KeyType::kCharacter;
  spec.key_length = length;
  spec.table_file_name = "i3core.dbf";
  return spec;
}

// Numeric keys are always 8 bytes. Width and decimals are written to header bytes 2 and 3, and the
// decimals also set how close Seek and unique moves count two numbers as equal.
IndexSpec NumericSpec(std::uint32_t width, std::uint32_t decimals,
                      std::string expression = " -tc") {
  IndexSpec spec;
  spec.expression = *KeyExpression::Parse(expression);
  spec.type = KeyType::kNumeric;
  spec.key_length = 8;
  spec.width = width;
  spec.decimals = decimals;
  spec.table_file_name = "i3core.dbf";
  return spec;
}

struct Entry {
  Bytes key;
  std::uint32_t recno;
};

// The plain model of key order: a stable sort by key of the entries taken
// in ascending record number.
std::vector<Entry> ModelOrder(std::vector<Entry> entries, bool numeric) {
  // Sorting by record number first makes the stable key sort break ties by record number, whatever
  // order the entries came in.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.recno < b.recno; });
  std::stable_sort(entries.begin(), entries.end(),
                   [numeric](const Entry& a, const Entry& b) {
                     if (numeric) return KeyValue(a.key) < KeyValue(b.key);
                     // Byte vectors compare lexicographically as unsigned values, so bytes above
                     // 127 sort after ASCII letters.
                     return a.key < b.key;  // unsigned bytes
                   });
  return entries;
}

// Reads an index file back and checks every layout rule; returns the keys
// in tree order (in-order walk).
class IndexReader {
 public:
  // Holds references only, so the file bytes and the spec must outlive the reader.
  IndexReader(const Bytes& file, const IndexSpec& spec)
      : f_(file), spec_(spec) {}

  // Checks the header page first, then walks the tree recursively from root page 1, recording each
  // page's depth so the breadth-first numbering can be checked after the walk.
  std::vector<Entry> Walk() {
    const std::uint32_t L = spec_.key_length;
    EXPECT_GE(f_.size(), 1024u);
    // Returning early keeps the header reads below from running past the end of a short file.
    if (f_.size() < 1024) return {};
    EXPECT_EQ(f_.size() % 1024, 0u);
    // Header block 1.
    EXPECT_EQ(f_[0], 'R');
    // Byte 1 is the unique flag; the "unique" build case shows that it does not drop repeated keys
    // from the pages.
    EXPECT_EQ(f_[1], spec_.unique ? 1 : 0);
    if (spec_.type == KeyType::kNumeric) {
      EXPECT_EQ(f_[2], spec_.width);
      EXPECT_EQ(f_[3], spec_.decimals);
      EXPECT_EQ(f_[4], 'N');
    } else {
      // Character keys store the key length as 16 bits in bytes 2 and 3, where numeric keys keep
      // width and decimals.
      EXPECT_EQ(Le16(f_, 2), L);
      EXPECT_EQ(f_[4], 'C');
    }
    EXPECT_EQ(f_[6], 1);
    EXPECT_EQ(Le16(f_, 8), 1024u);
    // From byte 12 on: key count, root page (1), free list (0), keys per page K, and total pages
    // including the header.
    key_count_ = Le32(f_, 12);
    EXPECT_EQ(Le32(f_, 16), 1u);
    EXPECT_EQ(Le32(f_, 20), 0u);
    k_ = Le32(f_, 24);
    EXPECT_EQ(k_, MaxKeysPerPage(L));
    page_count_ = Le32(f_, 28);
    // Page 0 is the header, so a file with N tree pages has a page count of N + 1.
    EXPECT_EQ(page_count_ * 1024u, f_.size());
    // The 16-bit field at byte 10 holds the low bits of the tree page count, page_count - 1.
    EXPECT_EQ(Le16(f_, 10), (page_count_ - 1) & 0xFFFF);
    std::uint32_t levels = 0;
    // The level count is how many times the key count can be divided by K + 1 before reaching 0.
    // With K = 55: 3135 keys go 3135, 55, 0, giving two levels; 3136 keys go 3136, 56, 1, 0,
    // giving three.
    for (std::uint64_t n = key_count_; n > 0; n /= k_ + 1) ++levels;
    EXPECT_EQ(f_[5], levels);
    // Bytes 32 to 81 are reserved and must be zero.
    for (std::size_t i = 32; i < 82; ++i) EXPECT_EQ(f_[i], 0) << i;
    std::string text = spec_.expression.text;
    // The expression text is stored verbatim from byte 82, with zeros after it up to byte 511.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f_[82]), text.size()),
              text);
    for (std::size_t i = 82 + text.size(); i < 512; ++i) EXPECT_EQ(f_[i], 0);
    // Header block 2.
    Bytes block2(512, 0);
    block2[0] = 'R';
    // Block 2 holds only 'R' and the table file name from byte 6, cut to 20 bytes; everything else
    // is zero.
    std::memcpy(&block2[6], spec_.table_file_name.data(),
                std::min<std::size_t>(spec_.table_file_name.size(), 20));
    EXPECT_TRUE(std::equal(block2.begin(), block2.end(), f_.begin() + 512));

    // An empty index has no tree pages, only the header, and zero levels.
    if (key_count_ == 0) {
      EXPECT_EQ(page_count_, 1u);
      EXPECT_EQ(f_[5], 0);
      return {};
    }
    // One page list per depth. Visit fails any page lying deeper than the level count allows.
    levels_by_depth_.assign(levels, {});
    visited_.assign(page_count_, false);
    // Visit appends keys to out_ in order: left subtree, key, then the next subtree.
    Visit(1, 0);
    EXPECT_EQ(out_.size(), key_count_);
    // Breadth-first numbering: root level first, each level left to right.
    std::uint32_t expect = 1;
    for (const auto& level : levels_by_depth_) {
      EXPECT_FALSE(level.empty());
      for (std::uint32_t page : level) EXPECT_EQ(page, expect++);
    }
    // Pages 1 to page_count - 1 must each be reached exactly once, with none left unreferenced.
    EXPECT_EQ(expect, page_count_);
    return out_;
  }

 private:
  // Checks one tree page and recurses into its children. An ASSERT failure returns only from this
  // call, so a bad page stops its own subtree while the rest of the walk continues.
  void Visit(std::uint32_t page, std::size_t depth) {
    ASSERT_GE(page, 1u);
    ASSERT_LT(page, page_count_);
    ASSERT_FALSE(visited_[page]) << "page " << page << " reached twice";
    visited_[page] = true;
    ASSERT_LT(depth, levels_by_depth_.size()) << "leaf below the levels";
    levels_by_depth_[depth].push_back(page);
    const std::size_t base = std::size_t{page} * 1024;
    const std::uint32_t L = spec_.key_length;
    // Page layout: a 32-bit key count n, then K + 1 child page numbers, K record numbers and K
    // keys of L bytes, with zeros to the end. For L = 10 and K = 55 that is 4 + 224 + 220 + 550 =
    // 998 bytes used.
    const std::uint32_t n = Le32(f_, base);
    EXPECT_GE(n, 1u) << "empty page " << page;
    ASSERT_LE(n, k_);
    const std::size_t children = base + 4;
    const std::size_t recnos = children + 4 * (k_ + 1);
    const std::size_t keys = recnos + 4 * k_;
    const std::size_t used = keys + std::size_t{k_} * L;
    for (std::size_t i = used; i < base + 1024; ++i) ASSERT_EQ(f_[i], 0);
    // A page is a leaf exactly when it sits on the last level, so all leaves share one depth.
    const bool leaf = depth + 1 == levels_by_depth_.size();
    for (std::uint32_t i = 0; i <= k_; ++i) {
      std::uint32_t child = Le32(f_, children + 4 * i);
      // Leaves have no children, and an inner page uses n + 1 child slots; every slot after those
      // must be zero.
      if (leaf || i > n) {
        EXPECT_EQ(child, 0u) << "page " << page;
      }
    }
    // Unused record and key slots, from n to K - 1, must be zeroed.
    for (std::uint32_t i = n; i < k_; ++i) {
      EXPECT_EQ(Le32(f_, recnos + 4 * i), 0u);
      for (std::size_t b = 0; b < L; ++b) EXPECT_EQ(f_[keys + i * L + b], 0);
    }
    // Child i comes before key i, and child n follows the last key, which gives an in-order walk.
    for (std::uint32_t i = 0; i <= n; ++i) {
      if (!leaf) Visit(Le32(f_, children + 4 * i), depth + 1);
      if (i < n) {
        Entry e;
        e.key.assign(f_.begin() + keys + i * L,
                     f_.begin() + keys + (i + 1) * L);
        e.recno = Le32(f_, recnos + 4 * i);
        out_.push_back(std::move(e));
      }
    }
  }

  const Bytes& f_;
  const IndexSpec& spec_;
  // Header values cached by Walk for use in Visit.
  std::uint32_t key_count_ = 0, k_ = 0, page_count_ = 0;
  // Page numbers seen at each depth, in visiting order, for the breadth-first numbering check.
  std::vector<std::vector<std::uint32_t>> levels_by_depth_;
  std::vector<bool> visited_;
  std::vector<Entry> out_;
};

// Compares position by position so the first mismatch reports its index. The record number is
// checked first because equal keys differ only there.
void ExpectSameOrder(const std::vector<Entry>& got,
                     const std::vector<Entry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].recno, want[i].recno) << "position " << i;
    ASSERT_EQ(got[i].key, want[i].key) << "position " << i;
  }
}

// shuffled_adds makes AddAll feed the entries in a fixed random order, which checks that Sort does
// not depend on the order of adds.
struct BuildCase {
  const char* name;
  IndexSpec spec;
  std::vector<Entry> entries;
  bool shuffled_adds = false;
};

// Each byte is drawn uniformly from lo to hi inclusive; a narrow range forces many equal keys.
Bytes RandomKey(std::mt19937& rng, std::uint32_t length, int lo, int hi) {
  std::uniform_int_distribution<int> byte(lo, hi);
  Bytes key(length);
  for (auto& b : key) b = static_cast<std::uint8_t>(byte(rng));
  return key;
}

// Record numbers run from 1 to count in entry order, and the seed makes each case repeatable.
std::vector<Entry> RandomCharEntries(std::size_t count, std::uint32_t length,
                                     int lo, int hi, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Entry> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(
        {RandomKey(rng, length, lo, hi), static_cast<std::uint32_t>(i + 1)});
  }
  return out;
}

// The cases reach each tree shape: no pages, one page, a full single page, the first split, two
// full levels and the first three-level count. They also cover long and short keys, repeats, high
// bytes and numbers.
std::vector<BuildCase> BuildCases() {
  std::vector<BuildCase> cases;
  const std::uint32_t k10 = MaxKeysPerPage(10);
  cases.push_back({"empty", CharSpec(10), {}});
  cases.push_back(
      {"one key", CharSpec(10), RandomCharEntries(1, 10, 'a', 'z', 1)});
  // K keys fill the root page exactly in one level, and K + 1 keys need a second level.
  cases.push_back(
      {"exactly K", CharSpec(10), RandomCharEntries(k10, 10, 'a', 'z', 2)});
  cases.push_back(
      {"K + 1", CharSpec(10), RandomCharEntries(k10 + 1, 10, 'a', 'z', 3)});
  // With K = 55, 3135 keys fill a root of 55 keys plus 56 leaves of 55 keys each: 55 + 56 × 55 =
  // 3135.
  cases.push_back(
      {"(K+1)^2 - 1, full two levels", CharSpec(10),
       RandomCharEntries((k10 + 1) * (k10 + 1) - 1, 10, 'a', 'c', 4)});
  cases.push_back({"(K+1)^2, three levels", CharSpec(10),
                   RandomCharEntries((k10 + 1) * (k10 + 1), 10, 'a', 'c', 5)});
  cases.push_back({"100000 keys", CharSpec(30),
                   RandomCharEntries(100000, 30, 'a', 'e', 6)});
  // With every key equal, record number is the only order.
  cases.push_back(
      {"all keys equal", CharSpec(6), RandomCharEntries(5000, 6, 'x', 'x', 7)});
  cases.push_back(
      {"bytes above 127", CharSpec(3), RandomCharEntries(20000, 3, 0, 255, 8)});
  // Few keys per page make deep trees: 3000 keys with K = 9 go 3000, 300, 30, 3, 0, giving four
  // levels.
  cases.push_back({"L = 80, K = 9", CharSpec(80, "upper(so)"),
                   RandomCharEntries(3000, 80, 'A', 'D', 9)});
  cases.push_back({"L = 154, K = 5", CharSpec(154, "upper(cs)"),
                   RandomCharEntries(3000, 154, 'A', 'B', 10)});
  cases.push_back({"L = 330, K = 3", CharSpec(330, "inst"),
                   RandomCharEntries(2000, 330, 'A', 'B', 11)});
  // One-byte keys over all 256 values among 40000 entries give long runs of equal keys.
  cases.push_back(
      {"L = 1", CharSpec(1, "j9"), RandomCharEntries(40000, 1, 0, 255, 12)});
  BuildCase unique{"unique", CharSpec(4, "j9"),
                   RandomCharEntries(3000, 4, 'a', 'b', 13)};
  // There are only 16 distinct 4-byte keys over 'a' and 'b' among 3000 entries, yet the model
  // keeps all of them.
  unique.spec.unique = true;
  cases.push_back(unique);
  BuildCase shuffled{"record numbers added out of order", CharSpec(5),
                     RandomCharEntries(10000, 5, 'a', 'c', 14), true};
  cases.push_back(shuffled);

  // " -tc": negated citation counts, zero negated included.
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> tc(0, 60);
  std::vector<Entry> negated;
  // Negated whole numbers from 0 to -60. Both a negated 0 and the explicit -0.0 of record 30001
  // encode as +0.
  for (std::uint32_t r = 1; r <= 30000; ++r) {
    negated.push_back({Number(-static_cast<double>(tc(rng))), r});
  }
  negated.push_back({Number(-0.0), 30001});
  cases.push_back({"negated numbers", NumericSpec(5, 0), negated});
  std::vector<Entry> decimals;
  std::uniform_int_distribution<int> cents(-100000, 100000);
  for (std::uint32_t r = 1; r <= 5000; ++r) {
    // Values from -1000.00 to 1000.00 in steps of 0.01.
    decimals.push_back({Number(cents(rng) / 100.0), r});
  }
  cases.push_back(
      {"numbers with decimals", NumericSpec(12, 2, "nr"), decimals});
  return cases;
}

// Works on a copy, so the case keeps its record-number order for the model.
void AddAll(IndexKeys& keys, const BuildCase& c) {
  std::vector<Entry> order = c.entries;
  if (c.shuffled_adds)
    std::shuffle(order.begin(), order.end(), std::mt19937(99));
  keys.Reserve(order.size());
  for (const Entry& e : order) keys.Add(e.key, e.recno);
}

// For every case, the sorted in-memory order must equal the model, and the written file must parse
// back into the same order.
TEST(IndexFile, BuildsTheLayoutInKeyOrder) {
  TempDir dir;
  for (const BuildCase& c : BuildCases()) {
    SCOPED_TRACE(c.name);
    IndexKeys keys(c.spec);
    AddAll(keys, c);
    keys.Sort();
    const bool numeric = c.spec.type == KeyType::kNumeric;
    std::vector<Entry> model = ModelOrder(c.entries, numeric);
    // The in-memory order.
    ASSERT_EQ(keys.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(keys.recno(i), model[i].recno) << i;
      // keys.key(i) is compared over the model key's length, which is L bytes.
      ASSERT_TRUE(std::equal(model[i].key.begin(), model[i].key.end(),
                             keys.key(i).begin()))
          << i;
    }
    const std::string path = dir.file("x.idx");
    // The change counter passed here must appear unchanged at byte 7.
    ASSERT_TRUE(WriteIndexFile(path, keys, 0x5A).ok());
    Bytes file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[7], 0x5A);
    IndexReader reader(file, c.spec);
    std::vector<Entry> tree = reader.Walk();
    ExpectSameOrder(tree, model);
  }
}

TEST(IndexFile, EmptyIndexIsOneHeaderPage) {
  TempDir dir;
  IndexSpec spec = CharSpec(7, "j9");
  spec.table_file_name = "i3core.dbf";
  IndexKeys keys(spec);
  keys.Sort();
  // A longer file of the same name is replaced, not overwritten in part.
  testing_support::WriteFileBytes(dir.file("j9.idx"), Bytes(5000, 0xEE));
  // After this write, the 5000 bytes of 0xEE must be gone, leaving exactly the 1024-byte header.
  ASSERT_TRUE(WriteIndexFile(dir.file("j9.idx"), keys, 3).ok());
  Bytes want(1024, 0);
  // K is 65 for L = 7, and the 16-bit field at byte 10 is 0 because page_count - 1 = 0.
  const std::uint8_t block1[] = {
      'R',  0,    7, 0, 'C', 0, 1, 3,  // type .. counter
      0x00, 0x04, 0, 0,                // 1024, writes
      0,    0,    0, 0, 1,   0, 0, 0,  // count, root
      0,    0,    0, 0, 65,  0, 0, 0,  // free, K
      1,    0,    0, 0};               // pages
  std::copy(std::begin(block1), std::end(block1), want.begin());
  want[82] = 'j';
  want[83] = '9';
  want[512] = 'R';
  // Block 2 has 'R' at 512 and the 10-character table name from byte 518, and zeros elsewhere.
  std::memcpy(&want[518], "i3core.dbf", 10);
  testing_support::ExpectSameBytes(ReadFileBytes(dir.file("j9.idx")), want);
}

// Three numeric keys fit one page with K = 61, so the file is two pages, 2048 bytes.
TEST(IndexFile, NumericHeaderAndNegatedZero) {
  TempDir dir;
  IndexSpec spec = NumericSpec(5, 0);
  IndexKeys keys(spec);
  keys.Add(Number(-3), 1);
  keys.Add(Number(-0.0), 2);
  Bytes raw_negative_zero(8, 0);
  raw_negative_zero[7] = 0x80;  // added as raw bytes, stored as +0 as well
  keys.Add(raw_negative_zero, 3);
  keys.Sort();
  ASSERT_TRUE(WriteIndexFile(dir.file("tc1.idx"), keys, 1).ok());
  Bytes file = ReadFileBytes(dir.file("tc1.idx"));
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(file[2], 5);
  EXPECT_EQ(file[3], 0);
  EXPECT_EQ(file[4], 'N');
  EXPECT_EQ(Le32(file, 24), 61u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&file[82]), 5),
            std::string(" -tc\0", 5));
  std::vector<Entry> tree = IndexReader(file, spec).Walk();
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].recno, 1u);
  // Both zero keys compare equal, so record 2 precedes record 3 by record number.
  EXPECT_EQ(tree[1].recno, 2u);
  EXPECT_EQ(tree[2].recno, 3u);
  EXPECT_EQ(tree[1].key, Bytes(8, 0));
  EXPECT_EQ(tree[2].key, Bytes(8, 0));
}

// Repeated Sort calls between incremental Adds must give the same order as a single sort over all
// entries.
TEST(IndexFile, IncrementalSortMatchesAFreshSort) {
  IndexSpec spec = CharSpec(12);
  std::vector<Entry> entries = RandomCharEntries(20000, 12, 'a', 'd', 21);
  IndexKeys keys(spec);
  // A built index, then appended records one by one and in a batch.
  for (std::size_t i = 0; i < 15000; ++i)
    keys.Add(entries[i].key, entries[i].recno);
  keys.Sort();
  for (std::size_t i = 15000; i < 15010; ++i) {
    keys.Add(entries[i].key, entries[i].recno);
    keys.Sort();
  }
  for (std::size_t i = 15010; i < entries.size(); ++i) {
    keys.Add(entries[i].key, entries[i].recno);
  }
  keys.Sort();
  std::vector<Entry> model = ModelOrder(entries, false);
  ASSERT_EQ(keys.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(keys.recno(i), model[i].recno) << i;
  }
}

TEST(IndexFile, UncreatableFileIs902) {
  IndexKeys keys(CharSpec(4));
  keys.Sort();
  Status status = WriteIndexFile("/nonexistent-dir/x.idx", keys, 0);
  EXPECT_EQ(status.code(), ErrorCode::kIndexCreate);
  // The message names only the file's base name and the system error text.
  EXPECT_EQ(status.message(),
            "could not create index file (x.idx: No such file or directory)");
}

// An index file is always a new file of its folder: a symlink at its name
// is removed, and whatever it pointed to stays as it was (or unmade).
TEST(IndexFile, SymlinkAtTheNameIsReplacedNotFollowed) {
  // Covers both a link to an existing file and a link to nothing.
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    TempDir dir;
    const std::string target = dir.file("victim");
    const Bytes victim = {'k', 'e', 'e', 'p'};
    if (!dangling) WriteFileBytes(target, victim);
    const std::string path = dir.file("j9.idx");
    std::filesystem::create_symlink(target, path);
    IndexKeys keys(CharSpec(4));
    keys.Add(Text("abcd"), 1);
    keys.Sort();
    FileId id;
    ASSERT_TRUE(WriteIndexFile(path, keys, 1, &id).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(path)));
    // One key means one tree page after the header.
    EXPECT_EQ(ReadFileBytes(path).size(), 2048u);
    if (dangling) {
      // The write must not create the dangling link's target.
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      EXPECT_EQ(ReadFileBytes(target), victim);
    }
  }
}

// Only byte 7 may differ after the counter rewrite; the FileId returned by WriteIndexFile
// identifies the file to change.
TEST(IndexFile, ChangeCounterRewritesByte7Only) {
  TempDir dir;
  IndexKeys keys(CharSpec(4));
  for (std::uint32_t r = 1; r <= 500; ++r)
    keys.Add(Text("k" + std::to_string(r % 97 + 100)), r);
  keys.Sort();
  const std::string path = dir.file("so.idx");
  FileId id;
  ASSERT_TRUE(WriteIndexFile(path, keys, 9, &id).ok());
  Bytes before = ReadFileBytes(path);
  ASSERT_TRUE(WriteIndexChangeCounter(path, id, 200).ok());
  Bytes after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), before.size());
  before[7] = 200;
  EXPECT_TRUE(after == before);
  // Rewriting the counter of a file that does not exist reports failure.
  EXPECT_FALSE(WriteIndexChangeCounter(dir.file("missing.idx"), id, 1).ok());
}

// The refresh writes only to the file the build made: when the name has
// come to lead elsewhere (a symlink, another file), nothing is written.
TEST(IndexFile, ChangeCounterRefusesAFilePutInPlaceOfTheIndex) {
  // Both a symlink and a plain copy at the index's name must be refused.
  for (bool symlink : {true, false}) {
    SCOPED_TRACE(symlink ? "symlink" : "other file");
    TempDir dir;
    IndexKeys keys(CharSpec(4));
    keys.Add(Text("abcd"), 1);
    keys.Sort();
    const std::string path = dir.file("so.idx");
    FileId id;
    ASSERT_TRUE(WriteIndexFile(path, keys, 9, &id).ok());
    const std::string other = dir.file("other");
    const Bytes kept(64, 'x');
    WriteFileBytes(other, kept);
    // Moved aside rather than removed, so that the other file cannot get
    // the index's inode again.
    std::filesystem::rename(path, dir.file("moved"));
    if (symlink) {
      std::filesystem::create_symlink(other, path);
    } else {
      std::filesystem::copy_file(other, path);
    }
    // The name no longer leads to the file the FileId names, so the rewrite reports kWrite and
    // changes no bytes.
    const Status status = WriteIndexChangeCounter(path, id, 200);
    EXPECT_EQ(status.code(), ErrorCode::kWrite);
    EXPECT_EQ(ReadFileBytes(other), kept);
    EXPECT_EQ(ReadFileBytes(path), kept);
  }
}

// Known rows pin the function's values. The loop then checks that every supported length keeps at
// least 3 keys and fits 8 + 8K + K·L bytes in a page; for example, L = 330 with K = 3 uses 8 + 24
// + 990 = 1022.
TEST(MaxKeysPerPage, FollowsTheFormulaAndFitsThePage) {
  struct Row {
    std::uint32_t length, k;
  } rows[] = {{80, 9},  {154, 5}, {8, 61},  {1, 111},  {10, 55},
              {30, 25}, {330, 3}, {509, 1}, {1008, 1}, {1009, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(MaxKeysPerPage(row.length), row.k);
  }
  for (std::uint32_t length = 1; length <= kMaxIndexKeyLength; ++length) {
    std::uint32_t k = MaxKeysPerPage(length);
    ASSERT_GE(k, 3u) << length;
    ASSERT_LE(8 + 8 * k + k * length, 1024u) << length;
  }
}

// Key lengths of 1 to 330 pass. Expression text must be 1 to 429 characters: a 429-character text
// starting at byte 82 ends at byte 510, leaving byte 511 of block 1 zero.
TEST(CheckIndexSpec, ReportsTheBuildErrors) {
  struct Row {
    const char* name;
    IndexSpec spec;
    ErrorCode code;
    std::string message;
  };
  IndexSpec zero = CharSpec(0);
  IndexSpec too_long = CharSpec(331);
  IndexSpec no_text = CharSpec(10);
  no_text.expression.text = "";
  IndexSpec long_text = CharSpec(10);
  long_text.expression.text = std::string(430, 'a');
  IndexSpec longest_text = CharSpec(10);
  longest_text.expression.text = std::string(429, 'a');
  IndexSpec date = CharSpec(8);
  // A type value that is neither character nor numeric reports kUnsupportedType.
  date.type = static_cast<KeyType>('D');
  const Row rows[] = {
      {"key length 0", zero, ErrorCode::kArgument,
       "index key length (0) error, supported is 1 ... 330"},
      {"key length 331", too_long, ErrorCode::kArgument,
       "index key length (331) error, supported is 1 ... 330"},
      {"empty expression", no_text, ErrorCode::kArgument,
       "index expression length error"},
      {"430 characters", long_text, ErrorCode::kArgument,
       "index expression length error"},
      {"429 characters", longest_text, ErrorCode::kOk, ""},
      {"date key", date, ErrorCode::kUnsupportedType,
       "unsupported index key type"},
      {"L = 330", CharSpec(330), ErrorCode::kOk, ""},
      {"numeric", NumericSpec(10, 0), ErrorCode::kOk, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Status status = CheckIndexSpec(row.spec);
    EXPECT_EQ(status.code(), row.code);
    EXPECT_EQ(status.message(), row.message);
  }
}

// Accepted forms are a field name, a minus before a field, and upper(field) in any letter case,
// with spaces around tokens. The text member keeps the input verbatim, spaces included.
TEST(KeyExpression, ParsesTheBatchForms) {
  struct Row {
    const char* text;
    bool ok;
    const char* field;
    bool upper, negate;
  } rows[] = {
      {"j9", true, "j9", false, false},
      {" -tc", true, "tc", false, true},
      {"- tc ", true, "tc", false, true},
      {"upper(so)", true, "so", true, false},
      {" UPPER ( country ) ", true, "country", true, false},
      {"Upper(cs)", true, "cs", true, false},
      {"", false, "", false, false},
      {"   ", false, "", false, false},
      {"lower(so)", false, "", false, false},
      {"upper(so", false, "", false, false},
      {"upper()", false, "", false, false},
      {"so+au", false, "", false, false},
      {"-", false, "", false, false},
      {"j9 x", false, "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::optional<KeyExpression> e = KeyExpression::Parse(row.text);
    ASSERT_EQ(e.has_value(), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(e->text, row.text);
    EXPECT_EQ(e->field, row.field);
    EXPECT_EQ(e->upper, row.upper);
    EXPECT_EQ(e->negate, row.negate);
  }
}

TEST(NumericKey, IsLittleEndianDoubleWithPositiveZero) {
  Bytes one = Number(1.0);
  // 1.0 is the IEEE double 0x3FF0000000000000, stored low byte first.
  EXPECT_EQ(one, (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // Negative zero encodes exactly like positive zero.
  EXPECT_EQ(Number(-0.0), Bytes(8, 0));
  EXPECT_EQ(DecodeNumericKey(Number(-12.25)), -12.25);
}

// Adds the entries in the given order, then sorts once.
IndexKeys SortedKeys(const IndexSpec& spec, const std::vector<Entry>& entries) {
  IndexKeys keys(spec);
  for (const Entry& e : entries) keys.Add(e.key, e.recno);
  keys.Sort();
  return keys;
}

// Seek compares over the shorter of the value and the key length and returns the first matching
// position, or npos. "bxyz " is compared over 4 bytes and finds 3, while "abcc" finds nothing
// rather than a nearby key.
TEST(IndexKeysSeek, ComparesOverTheShorterLength) {
  // Key order: abcd#1, abcd#3, abce#2, bxyz#4.
  IndexKeys keys = SortedKeys(CharSpec(4), {{Text("abcd"), 1},
                                            {Text("abce"), 2},
                                            {Text("abcd"), 3},
                                            {Text("bxyz"), 4}});
  struct Row {
    const char* value;
    std::size_t pos;
  } rows[] = {{"abc", 0},
              {"abcd", 0},
              {"abce", 2},
              {"abcezz", 2},
              {"abcdzzzz", 0},
              {"b", 3},
              {"", 0},
              {"abcc", IndexKeys::npos},
              {"c", IndexKeys::npos},
              {"a\xff", IndexKeys::npos},
              {"bxyz ", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(keys.Seek(Text(row.value)), row.pos);
  }
  IndexKeys empty = SortedKeys(CharSpec(4), {});
  // An empty index finds nothing, even for an empty value.
  EXPECT_EQ(empty.Seek(Text("")), IndexKeys::npos);
  EXPECT_EQ(empty.Seek(Text("abcd")), IndexKeys::npos);
}

TEST(IndexKeysSeek, NumericWithinHalfTheLastDecimal) {
  // Key order: -1 #4, 0 #3, 1.00 #1, 1.01 #2, 2.5 #5.
  IndexKeys keys = SortedKeys(NumericSpec(8, 2, "nr"), {{Number(1.00), 1},
                                                        {Number(1.01), 2},
                                                        {Number(0.0), 3},
                                                        {Number(-1), 4},
                                                        {Number(2.5), 5}});
  struct Row {
    double value;
    std::size_t pos;
  } rows[] = {{1.0, 2},
              {1.004, 2},
              {1.006, 3},
              {0.9951, 2},
              {1.0151, IndexKeys::npos},
              {-0.0, 1},
              {0.004, 1},
              {-1.005, 0},
              {2.4, IndexKeys::npos},
              {3, IndexKeys::npos},
              {-5, IndexKeys::npos}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(keys.Seek(Number(row.value)), row.pos);
  }
  // A value of the wrong length for a numeric key finds nothing.
  EXPECT_EQ(keys.Seek(Text("abc")), IndexKeys::npos);
}

// With the unique flag, First and Next visit only the first record of each run of equal keys: a#2,
// b#1, c#4.
TEST(IndexKeysMoves, UniquePassesOverRepeatedKeys) {
  std::vector<Entry> entries = {{Text("b"), 1}, {Text("a"), 2}, {Text("b"), 3},
                                {Text("c"), 4}, {Text("a"), 5}, {Text("b"), 6}};
  // Key order: a#2 a#5 b#1 b#3 b#6 c#4.
  IndexSpec spec = CharSpec(1);
  IndexKeys plain = SortedKeys(spec, entries);
  std::vector<std::uint32_t> seen;
  for (std::size_t p = plain.First(); p != IndexKeys::npos; p = plain.Next(p)) {
    seen.push_back(plain.recno(p));
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 5, 1, 3, 6, 4}));

  spec.unique = true;
  IndexKeys unique = SortedKeys(spec, entries);
  seen.clear();
  for (std::size_t p = unique.First(); p != IndexKeys::npos;
       p = unique.Next(p)) {
    seen.push_back(unique.recno(p));
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 1, 4}));
  // From a later record of a run, the next move reaches the next key.
  EXPECT_EQ(unique.recno(unique.Next(unique.PositionOf(3))), 4u);
  EXPECT_EQ(unique.Next(unique.PositionOf(4)), IndexKeys::npos);

  // With 1 decimal, 1.04 lies within 0.05 of 1.0 and counts as the same key, so Next goes from
  // record 1 straight to 1.1.
  IndexSpec numeric = NumericSpec(6, 1, "nr");
  numeric.unique = true;
  IndexKeys numbers = SortedKeys(
      numeric, {{Number(1.0), 1}, {Number(1.04), 2}, {Number(1.1), 3}});
  seen.clear();
  for (std::size_t p = numbers.First(); p != IndexKeys::npos;
       p = numbers.Next(p)) {
    seen.push_back(numbers.recno(p));
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(SortedKeys(numeric, {}).First(), IndexKeys::npos);
}

// PositionOf maps a record number back to its sorted position. Record numbers need not be dense,
// and 0 or an absent number gives npos.
TEST(IndexKeysMoves, PositionOfEveryRecord) {
  std::vector<Entry> dense = RandomCharEntries(1000, 3, 'a', 'f', 31);
  std::vector<Entry> sparse = {
      {Text("zz"), 4000000000u}, {Text("aa"), 7}, {Text("mm"), 100000}};
  for (const auto& entries : {dense, sparse}) {
    // The key length comes from the first entry: 3 for the dense case, 2 for the sparse one.
    IndexKeys keys = SortedKeys(CharSpec(entries[0].key.size()), entries);
    for (std::size_t p = 0; p < keys.size(); ++p) {
      ASSERT_EQ(keys.PositionOf(keys.recno(p)), p);
    }
    EXPECT_EQ(keys.PositionOf(0), IndexKeys::npos);
    EXPECT_EQ(keys.PositionOf(5000), IndexKeys::npos);
  }
  // Added keys are found after the next Sort().
  IndexKeys keys = SortedKeys(CharSpec(2), sparse);
  EXPECT_EQ(keys.PositionOf(7), 0u);
  keys.Add(Text("ab"), 8);
  keys.Sort();
  // ab#8 sorts between aa#7 and mm#100000, which moves mm to position 2.
  EXPECT_EQ(keys.PositionOf(8), 1u);
  EXPECT_EQ(keys.PositionOf(100000), 2u);
}

}  // namespace
}  // namespace platform
