/*
 * Checks that an index file written from KeyRanking's order of character keys, or from
 * NumericKeyOrder's order of numbers, is byte for byte the file written from IndexKeys after Sort.
 * Seeded generators make the same keys on each run. Each record's key goes to both sides, and both
 * files are then written with the same spec and the same final argument before their bytes are
 * compared.
 */
#include "platform/index/key_ranking.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

// Numeric keys always get key length 8 whatever length is passed; the other settings are fixed so
// both files share one header.
IndexSpec Spec(KeyType type, std::uint32_t length, const char* expression) {
  IndexSpec spec;
  spec.expression = *KeyExpression::Parse(expression);
  spec.type = type;
  spec.key_length = type == KeyType::kNumeric ? 8 : length;
  spec.width = 9;
  spec.decimals = 3;
  spec.table_file_name = "t.dbf";
  return spec;
}

// An index written from a ranking of the distinct keys is the file that the
// index builder writes from the same keys: same order, same pages.
TEST(KeyRanking, RankedOrderWritesTheBuildersFile) {
  struct Case {
    std::uint32_t length;
    std::uint32_t records;
    std::uint32_t alphabet;  // few letters: many equal keys and prefixes
  };
  // Zero and one record test the empty and single-key files, and lengths run from 1 to 154 bytes.
  const Case kCases[] = {{1, 0, 3},   {1, 1, 3},     {8, 500, 2},
                         {9, 777, 2}, {30, 2000, 4}, {154, 1000, 2}};
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " x " + std::to_string(c.records));
    TempDir dir;
    const IndexSpec spec = Spec(KeyType::kCharacter, c.length, "upper(so)");
    KeyRanking ranking(c.length);
    IndexKeys keys(spec);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t r = 1; r <= c.records; ++r) {
      std::vector<std::uint8_t> key(c.length, ' ');
      // Keys that differ late as often as early; some bytes above 0x7F.
      for (std::uint32_t i = rng() % (c.length + 1); i < c.length; ++i) {
        key[i] = static_cast<std::uint8_t>(rng() % 4 == 0
                                               ? 0xC0 + rng() % c.alphabet
                                               : 'A' + rng() % c.alphabet);
      }
      // Ids are pushed in record order, so ids[r - 1] is the id for record r.
      ids.push_back(ranking.Intern(key));
      keys.Add(key, r);
    }
    // Both sides are ordered before either file is written.
    ranking.Rank();
    keys.Sort();
    ASSERT_TRUE(WriteIndexFile(dir.file("a.idx"), spec,
                               RankedKeyOrder(ranking, ids), 42)
                    .ok());
    ASSERT_TRUE(WriteIndexFile(dir.file("b.idx"), keys, 42).ok());
    EXPECT_EQ(ReadFileBytes(dir.file("a.idx")), ReadFileBytes(dir.file("b.idx")));
    for (std::uint32_t id = 0; id < ranking.size(); ++id) {
      // Each interned key has to lead back to its own id.
      EXPECT_EQ(ranking.Find(ranking.key(id)), id);
    }
  }
}

TEST(KeyRanking, NumericOrderWritesTheBuildersFile) {
  std::mt19937 rng(11);
  for (std::uint32_t records : {0u, 1u, 3000u}) {
    SCOPED_TRACE(records);
    TempDir dir;
    const IndexSpec spec = Spec(KeyType::kNumeric, 8, " -tc");
    std::vector<double> values;
    IndexKeys keys(spec);
    std::vector<std::uint8_t> key(8);
    for (std::uint32_t r = 1; r <= records; ++r) {
      // Negated counts: many ties, negative zeros, a few fractions.
      double value = -static_cast<double>(rng() % 40);
      if (rng() % 50 == 0) value += 0.25;
      values.push_back(value);
      // The same 8-byte buffer is encoded again for every record before it is added.
      EncodeNumericKey(value, key);
      keys.Add(key, r);
    }
    keys.Sort();
    ASSERT_TRUE(WriteIndexFile(dir.file("a.idx"), spec,
                               NumericKeyOrder(values), 7)
                    .ok());
    ASSERT_TRUE(WriteIndexFile(dir.file("b.idx"), keys, 7).ok());
    EXPECT_EQ(ReadFileBytes(dir.file("a.idx")), ReadFileBytes(dir.file("b.idx")));
  }
}

}  // namespace
}  // namespace platform
