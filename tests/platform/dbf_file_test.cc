/*
 * Tests DbfFile and MakeFieldDefs against exact file bytes: headers, field descriptors, records,
 * the change counter in header byte 31, packing, memo files, damaged and odd files, replacement by
 * Create, locking and write failures. Expected files are built by hand with Header and Descriptor,
 * and a fixed header date is installed for the whole run so that bytes 1-3 are predictable. Files
 * are read back through table_io's ReadTable and raw bytes rather than through the table under
 * test, and every test works in its own TempDir.
 */
#include "platform/table/dbf_file.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/table/field_codec.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ExpectSameBytes;
using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::Row;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::WriteTable;
using Bytes = std::vector<std::uint8_t>;

// The four fields of a structure table: records of 1 + 10 + 1 + 3 + 4 = 19 bytes and a header of
// 32 + 4 * 32 + 1 = 161, as StructureTableBytes expects.
const std::vector<FieldDef> kStructureFields = {
    {"FIELD_NAME", 'C', 10, 0},
    {"FIELD_TYPE", 'C', 1, 0},
    {"FIELD_LEN", 'N', 3, 0},
    {"FIELD_DEC", 'N', 4, 0},
};

::testing::Environment* const kFixedDate =
    ::testing::AddGlobalTestEnvironment(new testing_support::FixedHeaderDate);

// Header bytes 1-3 as a header written now carries them.
Bytes Today() {
  constexpr HeaderDate kDate = testing_support::FixedHeaderDate::kDate;
  return {kDate.year, kDate.month, kDate.day};
}

// A 32-byte field descriptor: the name from byte 0, zero-padded, the type letter at 11, the length
// at 16 and the decimals at 17, all other bytes zero.
Bytes Descriptor(const char* name, char type, int len, int dec) {
  Bytes d(32, 0);
  for (int i = 0; name[i] != 0; ++i) d[i] = static_cast<std::uint8_t>(name[i]);
  d[11] = static_cast<std::uint8_t>(type);
  d[16] = static_cast<std::uint8_t>(len);
  d[17] = static_cast<std::uint8_t>(dec);
  return d;
}

// A 32-byte table header: version at 0, date at 1-3, record count little-endian at 4-7, header
// length at 8-9, record length at 10-11 and the change counter at 31.
Bytes Header(std::uint8_t version, std::uint32_t count, int header_length,
             int record_length, std::uint8_t counter) {
  Bytes h(32, 0);
  h[0] = version;
  const Bytes today = Today();
  std::copy(today.begin(), today.end(), h.begin() + 1);
  for (int i = 0; i < 4; ++i)
    h[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  h[8] = static_cast<std::uint8_t>(header_length);
  h[9] = static_cast<std::uint8_t>(header_length >> 8);
  h[10] = static_cast<std::uint8_t>(record_length);
  h[11] = static_cast<std::uint8_t>(record_length >> 8);
  h[31] = counter;
  return h;
}

void Append(Bytes* to, const Bytes& more) {
  to->insert(to->end(), more.begin(), more.end());
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

class DbfFileTest : public ::testing::Test {
 protected:
  // Both helpers only EXPECT success, so a failing call still returns and the test goes on with a
  // null table.
  std::unique_ptr<DbfFile> MustCreate(const std::string& name,
                                      const std::vector<FieldDef>& fields) {
    std::unique_ptr<DbfFile> table;
    Status s = DbfFile::Create(dir_.file(name), name, fields, &table);
    EXPECT_TRUE(s.ok()) << s.message();
    return table;
  }
  std::unique_ptr<DbfFile> MustOpen(const std::string& name) {
    std::unique_ptr<DbfFile> table;
    Status s = DbfFile::Open(dir_.file(name), &table);
    EXPECT_TRUE(s.ok()) << s.message();
    return table;
  }

  TempDir dir_;
};

TEST_F(DbfFileTest, EmptyTableIsHeaderDescriptorsAndTerminator) {
  auto table = MustCreate("empty.dbf", {{"A", 'C', 5, 0}, {"B", 'N', 9, 3}});
  ASSERT_TRUE(table->Close().ok());
  // Header length 32 + 2 * 32 + 1 = 97, record length 1 deletion byte + 5 + 9 = 15, and a new
  // table's counter starts at 1.
  Bytes expected = Header(0x03, 0, 97, 15, 1);
  Append(&expected, Descriptor("A", 'C', 5, 0));
  Append(&expected, Descriptor("B", 'N', 9, 3));
  expected.push_back(0x0D);
  ExpectSameBytes(ReadFileBytes(dir_.file("empty.dbf")), expected);
}

TEST_F(DbfFileTest, HeadersCarryTheLocalDateByDefault) {
  // Swaps the local clock in for the fixed source and puts the returned source back once the file
  // is written.
  const DateSource fixed = SetDateSource(&LocalDate);
  const HeaderDate before = LocalDate();
  auto table = MustCreate("dated.dbf", {{"A", 'C', 1, 0}});
  ASSERT_TRUE(table->Close().ok());
  const HeaderDate after = LocalDate();
  SetDateSource(fixed);
  const Bytes bytes = ReadFileBytes(dir_.file("dated.dbf"));
  const HeaderDate written = {bytes[1], bytes[2], bytes[3]};
  // The day may turn between the two readings of the clock.
  EXPECT_TRUE(written == before || written == after);
}

TEST_F(DbfFileTest, StructureTableBytes) {
  WriteTable(dir_.file("st.dbf"), kStructureFields,
             {Row{{"NPUB", "N", 80, 3}}, Row{{"SO", "C", 44, 1}}});
  // Two rows leave the counter at 3: 1 plus two pending writes, which passes 2 and so needs no
  // step past the wrap.
  Bytes expected = Header(0x03, 2, 161, 19, 3);
  Append(&expected, Descriptor("FIELD_NAME", 'C', 10, 0));
  Append(&expected, Descriptor("FIELD_TYPE", 'C', 1, 0));
  Append(&expected, Descriptor("FIELD_LEN", 'N', 3, 0));
  Append(&expected, Descriptor("FIELD_DEC", 'N', 4, 0));
  expected.push_back(0x0D);
  // Each record: the deletion byte, the name padded to 10, the type letter, the length
  // right-aligned in 3 and the decimals in 4.
  Append(&expected, Text(" NPUB      N 80   3"));
  Append(&expected, Text(" SO        C 44   1"));
  ExpectSameBytes(ReadFileBytes(dir_.file("st.dbf")), expected);
  const auto contents = ReadTable(dir_.file("st.dbf"));
  // Records are indexed from 0 here, so this is the second row's decimals.
  EXPECT_EQ(contents.Number(1, "FIELD_DEC"), 1);
}

TEST(MakeFieldDefs, NormalisesNamesTypesAndSizes) {
  std::vector<FieldDef> out;
  ASSERT_TRUE(MakeFieldDefs({{"NPub", "n", 6, 0},
                             {"  so  ", "c", 44, 1},
                             {"very_long_name_x", "C", 0, 1},
                             {"flag", "L", 7, 3},
                             {"day", "d", 0, 0},
                             {"note", "M", 4, 0},
                             {"amount", "N", 12, 3},
                             {"ab\xe4", "C", 5, 0}},
                            &out)
                  .ok());
  // Names are trimmed, upper-cased and cut to 10 bytes (the non-ASCII byte is kept as it is);
  // types are upper-cased; a character field's decimals become 256 times more length (44 + 256 =
  // 300); L, D and M get the fixed lengths 1, 8 and 10; only N keeps its decimals.
  testing_support::ExpectFields(out, {{"NPUB", 'N', 6, 0},
                                      {"SO", 'C', 300, 0},
                                      {"VERY_LONG_", 'C', 256, 0},
                                      {"FLAG", 'L', 1, 0},
                                      {"DAY", 'D', 8, 0},
                                      {"NOTE", 'M', 10, 0},
                                      {"AMOUNT", 'N', 12, 3},
                                      {"AB\xe4", 'C', 5, 0}});
}

TEST(MakeFieldDefs, RejectsFaultyDefinitions) {
  struct Case {
    std::vector<RawFieldDef> raw;
    ErrorCode code;
    const char* message;
  };
  // Sizes are checked before the type: "X" of size 0 reports the size, not the type. Duplicates
  // are compared after trimming, upper-casing and cutting, so the two 11-letter names clash. 0 +
  // 256 * 256 is 65,536 characters; 1 + 255 + 255 * 256 = 65,536 and 1 + 65,534 + 2 = 65,537 are
  // records past the limit, while 65,535 passes.
  const Case cases[] = {
      {{{"a", "C", 1, 0}, {"   ", "C", 1, 0}},
       ErrorCode::kArgument,
       "Empty field name"},
      {{{"a", "C", 1, 0}, {"b", " ", 1, 0}},
       ErrorCode::kArgument,
       "Field# 2: Empty field type"},
      {{{"a", "C", 1, 0}, {" A", "N", 1, 0}},
       ErrorCode::kArgument,
       "Field# 2: field 'A' already available"},
      {{{"abcdefghijX", "C", 1, 0}, {"abcdefghijY", "C", 1, 0}},
       ErrorCode::kArgument,
       "Field# 2: field 'ABCDEFGHIJ' already available"},
      {{{"a", "N", 0, 0}}, ErrorCode::kArgument, "Field# 1: Size must be > 0"},
      {{{"a", "C", 0, 0}}, ErrorCode::kArgument, "Field# 1: Size must be > 0"},
      {{{"a", "X", 0, 0}}, ErrorCode::kArgument, "Field# 1: Size must be > 0"},
      {{{"a", "x", 5, 0}},
       ErrorCode::kUnsupportedType,
       "unknown field type 'X'"},
      {{{"a", "C", 0, 256}},
       ErrorCode::kSizeLimit,
       "character field exceeds 64Kb"},
      {{{"a", "N", 21, 0}},
       ErrorCode::kSizeLimit,
       "numeric field size exceeds 20 chars"},
      {{{"a", "N", 20, 19}},
       ErrorCode::kSizeLimit,
       "numeric field size exceeds 20 chars"},
      {{{"a", "C", 255, 255}},
       ErrorCode::kSizeLimit,
       "record size exceeds 64Kb"},
      {{{"a", "C", 254, 255}, {"b", "N", 2, 0}},
       ErrorCode::kSizeLimit,
       "record size exceeds 64Kb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<FieldDef> out;
    Status s = MakeFieldDefs(c.raw, &out);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.message(), c.message);
  }
  std::vector<FieldDef> out;
  EXPECT_TRUE(
      MakeFieldDefs({{"a", "C", 253, 255}, {"b", "C", 1, 0}}, &out).ok())
      << "1 + 65,533 + 1 is the longest record";
}

// The descriptors keep the raw length and decimal bytes (44 and 1, 0 and 1), and opening decodes
// them to 300 and 256, so the second field starts at 1 + 300 = 301 and the record is 557 bytes.
TEST_F(DbfFileTest, LongCharacterFieldsSplitTheirLength) {
  std::vector<FieldDef> defs;
  ASSERT_TRUE(
      MakeFieldDefs({{"long", "C", 44, 1}, {"edge", "C", 0, 1}}, &defs).ok());
  auto table = MustCreate("long.dbf", defs);
  Bytes record(1 + 300 + 256, ' ');
  // Marks the first and last bytes of the first field and the first byte of the second, so a wrong
  // split shows up in the read-back.
  record[1] = 'x';
  record[300] = 'y';
  record[301] = 'z';
  ASSERT_TRUE(table->AppendRecord(record).ok());
  ASSERT_TRUE(table->Close().ok());
  const Bytes bytes = ReadFileBytes(dir_.file("long.dbf"));
  EXPECT_EQ(bytes[32 + 16], 44);
  EXPECT_EQ(bytes[32 + 17], 1);
  EXPECT_EQ(bytes[64 + 16], 0);
  EXPECT_EQ(bytes[64 + 17], 1);
  auto again = MustOpen("long.dbf");
  ASSERT_EQ(again->fields().size(), 2u);
  EXPECT_EQ(again->fields()[0].length, 300u);
  EXPECT_EQ(again->fields()[1].length, 256u);
  EXPECT_EQ(again->fields()[1].offset, 301u);
  EXPECT_EQ(again->record_length(), 557u);
  Bytes read(557);
  ASSERT_TRUE(again->ReadRecord(1, read).ok());
  EXPECT_EQ(read, record);
}

TEST_F(DbfFileTest, VersionByteFollowsTheFieldTypes) {
  struct Case {
    char type;
    std::uint8_t version;
  };
  // 0x03 for plain fields, 0x83 when a memo field is present, 0x13 for V and 0x23 for the 2, 4 and
  // 8 types.
  const Case cases[] = {{'C', 0x03}, {'M', 0x83}, {'V', 0x13},
                        {'2', 0x23}, {'4', 0x23}, {'8', 0x23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<FieldDef> defs;
    ASSERT_TRUE(
        MakeFieldDefs({{"k", "C", 3, 0}, {"v", std::string(1, c.type), 5, 0}},
                      &defs)
            .ok());
    auto table = MustCreate("v.dbf", defs);
    ASSERT_TRUE(table->Close().ok());
    EXPECT_EQ(ReadTable(dir_.file("v.dbf")).version, c.version);
  }
}

// The change counter folded at each commit, as a model of the rule.
std::uint8_t Fold(std::uint8_t counter, int pending) {
  int b = (counter + pending) % 256;
  if (b <= pending) b = (b + 2) % 256;
  return static_cast<std::uint8_t>(b);
}

TEST_F(DbfFileTest, ChangeCounterCountsWritesAndWraps) {
  // Records are the deletion byte and five digits, matching the 6-byte text below.
  auto table = MustCreate("cc.dbf", {{"A", 'N', 5, 0}});
  EXPECT_EQ(table->change_counter(), 1);
  const Bytes record = Text("     0");
  // Commits after 0, 1, 100, 254, 255, 256, 300 and 700 writes: a pending
  // count past 255 goes on from 2, and byte 31 wraps past 0 and 1.
  std::uint8_t model = 1;
  for (int writes : {0, 1, 100, 254, 255, 256, 300, 700}) {
    SCOPED_TRACE(writes);
    int pending = 0;
    for (int i = 0; i < writes; ++i) {
      // Appends every third write, and whenever the table is empty, and otherwise rewrites the
      // last record; both kinds count as writes.
      Status s = i % 3 == 0 || table->record_count() == 0
                     ? table->AppendRecord(record)
                     : table->WriteRecord(table->record_count(), record);
      ASSERT_TRUE(s.ok()) << s.message();
      // The pending count as the table is expected to keep it: after 255 it goes on from 2.
      pending = pending == 255 ? 2 : pending + 1;
    }
    const Bytes before = ReadFileBytes(dir_.file("cc.dbf"));
    ASSERT_TRUE(table->Commit().ok());
    // A commit with nothing pending leaves the counter as it was, and the file is checked to be
    // byte for byte unchanged.
    if (writes > 0) model = Fold(model, pending);
    EXPECT_EQ(table->change_counter(), model);
    const auto contents = ReadTable(dir_.file("cc.dbf"));
    EXPECT_EQ(contents.change_counter, model);
    EXPECT_EQ(contents.record_count, table->record_count());
    if (writes == 0) {
      EXPECT_EQ(ReadFileBytes(dir_.file("cc.dbf")), before);
    }
  }
  // 1 + 1 = 2; + 100 = 102; + 254 = 100 <= 254, so 102; + 255 = 101, so 103;
  // 256 writes leave 2 pending: 105; 300 leave 46: 151; 700 leave 192:
  // 87 <= 192, so 89.
  EXPECT_EQ(model, 89);
  ASSERT_TRUE(table->Close().ok());
}

TEST_F(DbfFileTest, NothingWrittenLeavesTheFileAlone) {
  WriteTable(dir_.file("in.dbf"), {{"A", 'C', 3, 0}, {"N", 'N', 5, 1}},
             {Row{{"abc", 1.5}}, Row{{"def", 2.0}, true}});
  Bytes bytes = ReadFileBytes(dir_.file("in.dbf"));
  // Opening, reading and committing with no writes must not rewrite the header, so the altered
  // date must still be there after the close.
  bytes[1] = 99;  // an old date must survive an open, reads and a close
  WriteFileBytes(dir_.file("in.dbf"), bytes);
  auto table = MustOpen("in.dbf");
  Bytes record(table->record_length());
  for (std::uint32_t r : {1u, 2u, 1u})
    ASSERT_TRUE(table->ReadRecord(r, record).ok());
  ASSERT_TRUE(table->Commit().ok());
  ASSERT_TRUE(table->Close().ok());
  EXPECT_EQ(ReadFileBytes(dir_.file("in.dbf")), bytes);
}

TEST_F(DbfFileTest, PackKeepsUnmarkedRecordsInOrder) {
  std::vector<Row> rows;
  // Rows 3, 6 and 9 are marked deleted on disk.
  for (int i = 1; i <= 10; ++i) rows.push_back(Row{{i}, i % 3 == 0});
  WriteTable(dir_.file("p.dbf"), {{"I", 'N', 4, 0}}, rows);
  auto table = MustOpen("p.dbf");
  Bytes record(5);
  ASSERT_TRUE(table->ReadRecord(1, record).ok());
  record[0] = '*';  // marked through the buffer, not yet on disk
  ASSERT_TRUE(table->WriteRecord(1, record).ok());
  // Record 1 was marked only through WriteRecord, so the pack must see buffered writes: 10 - 3 - 1
  // leaves 6 records.
  ASSERT_TRUE(table->Pack().ok());
  EXPECT_EQ(table->record_count(), 6u);
  // After the pack the counter reads 1, and the close keeps the header as packed because no write
  // is pending.
  EXPECT_EQ(table->change_counter(), 1);
  ASSERT_TRUE(table->ReadRecord(6, record).ok());
  EXPECT_EQ(record, Text("   10"));
  ASSERT_TRUE(table->Close().ok());  // no pending writes: header as packed
  const auto contents = ReadTable(dir_.file("p.dbf"));
  EXPECT_EQ(contents.change_counter, 1);
  std::vector<double> kept;
  for (std::size_t r = 0; r < contents.records.size(); ++r) {
    EXPECT_FALSE(contents.records[r].deleted);
    kept.push_back(contents.Number(r, "I"));
  }
  EXPECT_EQ(kept, (std::vector<double>{2, 4, 5, 7, 8, 10}));
  // A 65-byte header (32 + 32 + 1) and six records of 5 bytes, with nothing after the last record.
  EXPECT_EQ(ReadFileBytes(dir_.file("p.dbf")).size(), 65u + 6 * 5);
}

TEST_F(DbfFileTest, PackOfAllMarkedLeavesAnEmptyTable) {
  WriteTable(dir_.file("p.dbf"), {{"I", 'N', 4, 0}},
             {Row{{1}, true}, Row{{2}, true}});
  auto table = MustOpen("p.dbf");
  ASSERT_TRUE(table->Pack().ok());
  ASSERT_TRUE(table->Close().ok());
  // Only the header is left once every record was marked.
  EXPECT_EQ(ReadFileBytes(dir_.file("p.dbf")).size(), 65u);
  EXPECT_EQ(ReadTable(dir_.file("p.dbf")).record_count, 0u);
}

// Reads the memo text of record `recno`, taking the second field as the 10-byte memo pointer.
std::string MemoText(DbfFile& table, std::uint32_t recno) {
  Bytes record(table.record_length());
  EXPECT_TRUE(table.ReadRecord(recno, record).ok());
  const Field& memo = table.fields()[1];
  std::string text;
  Status s = table.ReadMemo(std::span(record).subspan(memo.offset, 10), &text);
  EXPECT_TRUE(s.ok()) << s.message();
  return text;
}

TEST_F(DbfFileTest, MemoTextsAreCarriedWithTheirBlocks) {
  const std::string long_text(600, 'L');
  WriteTable(dir_.file("m.dbf"), {{"K", 'C', 2, 0}, {"NOTE", 'M', 10, 0}},
             {Row{{"a", "first"}}, Row{{"b", ""}}, Row{{"c", long_text}},
              Row{{"d", "x"}}});
  // Blocks: "first" at 1, "" blank, 600 characters at 2 (two blocks), "x" at 4.
  const auto contents = ReadTable(dir_.file("m.dbf"));
  // A memo field sets the version byte to 0x83, and an empty text stores a blank pointer and no
  // block.
  EXPECT_EQ(contents.version, 0x83);
  EXPECT_EQ(contents.Raw(0, "NOTE"), "         1");
  EXPECT_EQ(contents.Raw(1, "NOTE"), "          ");
  EXPECT_EQ(contents.Raw(2, "NOTE"), "         2");
  EXPECT_EQ(contents.Raw(3, "NOTE"), "         4");
  const Bytes dbt = ReadFileBytes(dir_.file("m.dbt"));
  ASSERT_EQ(dbt.size(), 4 * 512u + 2);
  // Block 0 holds the next free block number, little-endian: blocks 1, 2-3 and 4 are used, so 5.
  EXPECT_EQ(Bytes(dbt.begin(), dbt.begin() + 4), (Bytes{5, 0, 0, 0}));
  // Each text ends with 0x1A right after its last character: "first" in block 1 and the 600
  // characters from block 2.
  EXPECT_EQ(dbt[512 + 5], 0x1A);
  EXPECT_EQ(dbt[1024 + 600], 0x1A);
  EXPECT_EQ(dbt[2048], 'x');

  // The copy of a table gets its own memo file with the texts.
  auto source = MustOpen("m.dbf");
  auto copy = MustCreate("copy.dbf", {{"K", 'C', 2, 0}, {"NOTE", 'M', 10, 0}});
  // A new memo file holds only its header, with block 1 as the next free block.
  EXPECT_EQ(ReadFileBytes(dir_.file("copy.dbt")), (Bytes{1, 0, 0, 0}));
  // Records 3 and 1 are copied in that order: the long text takes blocks 1-2 and "first" block 3,
  // so the file ends at 3 * 512 + 5 + 1.
  for (std::uint32_t r : {3u, 1u}) {
    Bytes record(source->record_length());
    ASSERT_TRUE(source->ReadRecord(r, record).ok());
    std::string text;
    ASSERT_TRUE(source->ReadMemo(std::span(record).subspan(3, 10), &text).ok());
    // WriteMemo puts the new block number into the record's pointer bytes before the record is
    // appended.
    ASSERT_TRUE(copy->WriteMemo(text, std::span(record).subspan(3, 10)).ok());
    ASSERT_TRUE(copy->AppendRecord(record).ok());
  }
  EXPECT_EQ(MemoText(*copy, 1), long_text);
  EXPECT_EQ(MemoText(*copy, 2), "first");
  EXPECT_EQ(MemoText(*source, 2), "");
  ASSERT_TRUE(copy->Close().ok());
  EXPECT_EQ(ReadFileBytes(dir_.file("copy.dbt")).size(), 3 * 512u + 6);
}

TEST_F(DbfFileTest, DamagedMemoPointersAreReadErrors) {
  WriteTable(dir_.file("m.dbf"), {{"K", 'C', 2, 0}, {"NOTE", 'M', 10, 0}},
             {Row{{"a", "first"}}, Row{{"b", "second"}}});
  Bytes bytes = ReadFileBytes(dir_.file("m.dbf"));
  // The file ends with the second record's memo pointer, which is overwritten with a block number
  // far beyond the memo file.
  const std::size_t second = bytes.size() - 10;
  std::copy_n("     99999", 10, bytes.begin() + static_cast<long>(second));
  WriteFileBytes(dir_.file("m.dbf"), bytes);
  {
    auto table = MustOpen("m.dbf");
    Bytes record(table->record_length());
    ASSERT_TRUE(table->ReadRecord(2, record).ok());
    std::string text = "old";
    Status s = table->ReadMemo(std::span(record).subspan(3, 10), &text);
    EXPECT_EQ(s.code(), ErrorCode::kRead);
    EXPECT_NE(s.message().find("m.dbt"), std::string::npos) << s.message();
    // A failed read also clears the text it was given.
    EXPECT_EQ(text, "");
  }
  // Without its memo file the table still opens, but memo reads fail with kRead and memo writes
  // with kWrite.
  std::filesystem::remove(dir_.file("m.dbt"));
  auto table = MustOpen("m.dbf");  // the table itself still opens
  Bytes record(table->record_length());
  ASSERT_TRUE(table->ReadRecord(1, record).ok());
  std::string text;
  EXPECT_EQ(table->ReadMemo(std::span(record).subspan(3, 10), &text).code(),
            ErrorCode::kRead);
  EXPECT_EQ(table->WriteMemo("new", std::span(record).subspan(3, 10)).code(),
            ErrorCode::kWrite);
}

// A valid table of two fields and three records (header length 97, record
// length 9), for damaging.
Bytes GoodTable(const TempDir& dir) {
  // Header 32 + 2 * 32 + 1 = 97 and records of 1 + 5 + 3 = 9 bytes.
  WriteTable(dir.file("good.dbf"), {{"NAME", 'C', 5, 0}, {"N", 'N', 3, 0}},
             {Row{{"a", 1}}, Row{{"b", 2}}, Row{{"c", 3}}});
  return ReadFileBytes(dir.file("good.dbf"));
}

TEST_F(DbfFileTest, DamagedFilesCannotBeOpenedOrReplaced) {
  const Bytes good = GoodTable(dir_);
  ASSERT_EQ(good.size(), 97u + 3 * 9);
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    const char* reason;
  };
  // 96 is not 32n + 33; a high length byte of 4 gives 97 + 1024, past the end; with no fields the
  // records must be 1 byte; cutting 3 bytes leaves 121 of the 97 + 27 = 124 needed; 0x80 in the
  // top count byte needs far more than the file; byte 96 is the terminator.
  const Case cases[] = {
      {"shorter than 32 bytes", [](Bytes* b) { b->resize(20); },
       "shorter than a table header"},
      {"empty file", [](Bytes* b) { b->clear(); },
       "shorter than a table header"},
      {"header length not 32n+33", [](Bytes* b) { (*b)[8] = 96; },
       "header length 96"},
      {"header length past the end", [](Bytes* b) { (*b)[9] = 4; },
       "shorter than its header length"},
      {"no fields, records of 9 bytes",
       [](Bytes* b) {
         (*b)[8] = 33;
         (*b)[32] = 0x0D;
       },
       "record length 9 disagrees with the fields (1)"},
      {"record length disagrees", [](Bytes* b) { (*b)[10] = 11; },
       "record length 11 disagrees with the fields (9)"},
      {"count beyond the file", [](Bytes* b) { b->resize(b->size() - 3); },
       "3 records need 124 bytes, the file has 121"},
      {"count too large", [](Bytes* b) { (*b)[7] = 0x80; }, "records need"},
      {"no 0x0D", [](Bytes* b) { (*b)[96] = ' '; }, "no 0x0D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(&bad);
    WriteFileBytes(dir_.file("bad.dbf"), bad);
    std::unique_ptr<DbfFile> table;
    Status s = DbfFile::Open(dir_.file("bad.dbf"), &table);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(s.message().find("bad.dbf: "), std::string::npos) << s.message();
    // The message names the file and then the reason.
    EXPECT_NE(s.message().find(c.reason), std::string::npos) << s.message();
    // Creating over it says the fixed text and then why, as opening does.
    const std::string why = s.message();
    // Create over a damaged file refuses with kCreate, wraps the open's message in its fixed text,
    // and leaves the bytes as they were.
    s = DbfFile::Create(dir_.file("bad.dbf"), "bad.dbf", {{"A", 'C', 1, 0}},
                        &table);
    EXPECT_EQ(s.code(), ErrorCode::kCreate);
    EXPECT_EQ(s.message(),
              "Cannot create 'bad.dbf';database is already in use by "
              "others;or is an invalid database (" + why + ")");
    EXPECT_EQ(ReadFileBytes(dir_.file("bad.dbf")), bad);
  }
}

// A file whose fields add up to its record length and whose records fit is
// a table, whatever its type letters and field lengths, also with no field:
// it opens, and a table created in its place replaces it.
TEST_F(DbfFileTest, AnyTypeLetterAnyLengthAndNoFieldsMakeATable) {
  // A zero field length needs record length 1 + 0 + 3 = 4; no fields need a header of 33 with the
  // terminator at byte 32 and a record length of 1.
  const Bytes good = GoodTable(dir_);
  struct Case {
    const char* what;
    std::function<void(Bytes*)> change;
    std::vector<FieldDef> fields;  // as decoded
  };
  const Case cases[] = {
      {"a type letter of another program", [](Bytes* b) { (*b)[64 + 11] = 'I'; },
       {{"NAME", 'C', 5, 0}, {"N", 'I', 3, 0}}},
      {"a lower-case letter, not a character field",
       [](Bytes* b) { (*b)[32 + 11] = 'c'; },
       {{"NAME", 'c', 5, 0}, {"N", 'N', 3, 0}}},
      {"a zero type byte", [](Bytes* b) { (*b)[32 + 11] = 0; },
       {{"NAME", '\0', 5, 0}, {"N", 'N', 3, 0}}},
      {"a field of length 0",
       [](Bytes* b) {
         (*b)[32 + 16] = 0;
         (*b)[10] = 4;
       },
       {{"NAME", 'C', 0, 0}, {"N", 'N', 3, 0}}},
      {"no fields",
       [](Bytes* b) {
         (*b)[8] = 33;
         (*b)[10] = 1;
         (*b)[32] = 0x0D;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes odd = good;
    c.change(&odd);
    WriteFileBytes(dir_.file("odd.dbf"), odd);
    {
      std::unique_ptr<DbfFile> table;
      ASSERT_TRUE(DbfFile::Open(dir_.file("odd.dbf"), &table).ok());
      EXPECT_EQ(table->record_count(), 3u);
      ASSERT_EQ(table->fields().size(), c.fields.size());
      for (std::size_t f = 0; f < c.fields.size(); ++f) {
        EXPECT_EQ(table->fields()[f].name, c.fields[f].name);
        EXPECT_EQ(table->fields()[f].type, c.fields[f].type);
        EXPECT_EQ(table->fields()[f].length, c.fields[f].length);
      }
    }
    // Opening such a file does not write to it; Create then replaces it with an empty table.
    EXPECT_EQ(ReadFileBytes(dir_.file("odd.dbf")), odd);
    std::unique_ptr<DbfFile> table;
    ASSERT_TRUE(
        DbfFile::Create(dir_.file("odd.dbf"), "odd.dbf", {{"A", 'C', 1, 0}}, &table)
            .ok());
    EXPECT_EQ(table->record_count(), 0u);
  }
}

// Random damage to the head and random cuts: whatever opens must read all
// its records within the file, and nothing may write to it.
TEST_F(DbfFileTest, RandomDamageNeverReadsOutOfBounds) {
  WriteTable(dir_.file("m.dbf"), {{"K", 'C', 3, 0}, {"NOTE", 'M', 10, 0}},
             {Row{{"a", "text"}}, Row{{"b", ""}}, Row{{"c", "more"}}});
  const Bytes good = ReadFileBytes(dir_.file("m.dbf"));
  // A fixed seed makes the damage repeatable: 1 to 3 random bytes changed per round, and a cut to
  // a random length in about a quarter of the rounds.
  std::mt19937 rng(11);
  int opened = 0;
  for (int round = 0; round < 1000; ++round) {
    Bytes bad = good;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) {
      bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
    }
    if (rng() % 4 == 0) bad.resize(rng() % (bad.size() + 1));
    WriteFileBytes(dir_.file("m.dbf"), bad);
    std::unique_ptr<DbfFile> table;
    if (!DbfFile::Open(dir_.file("m.dbf"), &table).ok()) continue;
    ++opened;
    Bytes record(table->record_length());
    for (std::uint32_t r = 1; r <= table->record_count(); ++r) {
      ASSERT_TRUE(table->ReadRecord(r, record).ok());
      for (const Field& f : table->fields()) {
        if (f.type != 'M') continue;
        std::string text;
        (void)table->ReadMemo(std::span(record).subspan(f.offset, f.length),
                              &text);
      }
    }
    ASSERT_TRUE(table->Close().ok());
    // Close after reads only must leave the damaged bytes unchanged.
    ASSERT_EQ(ReadFileBytes(dir_.file("m.dbf")), bad);
  }
  // At least some damaged files must open, or the reads above were never exercised.
  EXPECT_GT(opened, 0);
}

TEST_F(DbfFileTest, MissingFileAndDirectoryCannotBeOpened) {
  std::unique_ptr<DbfFile> table;
  Status s = DbfFile::Open(dir_.file("none.dbf"), &table);
  EXPECT_NE(s.message().find("none.dbf: cannot open"), std::string::npos)
      << s.message();
  // A directory at the table's name must fail to open and leave no table.
  std::filesystem::create_directory(dir_.file("dir.dbf"));
  s = DbfFile::Open(dir_.file("dir.dbf"), &table);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(table, nullptr);
}

TEST_F(DbfFileTest, TrailingEndOfFileByteIsAcceptedAndDroppedOnAppend) {
  Bytes bytes = GoodTable(dir_);
  // One end-of-file byte after the last record is accepted and not counted as a record.
  bytes.push_back(0x1A);
  WriteFileBytes(dir_.file("good.dbf"), bytes);
  {
    auto table = MustOpen("good.dbf");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->record_count(), 3u);
    Bytes record(9);
    ASSERT_TRUE(table->ReadRecord(3, record).ok());
    EXPECT_EQ(record, Text(" c      3"));
    ASSERT_TRUE(table->Close().ok());
    // Opening and closing without writes keeps the trailing byte.
    EXPECT_EQ(ReadFileBytes(dir_.file("good.dbf")), bytes);
  }
  auto table = MustOpen("good.dbf");
  ASSERT_TRUE(table->AppendRecord(Text(" d      4")).ok());
  ASSERT_TRUE(table->Close().ok());
  const Bytes after = ReadFileBytes(dir_.file("good.dbf"));
  // The append replaces the trailing byte: four records of 9 and the last byte is the new record's
  // last digit.
  ASSERT_EQ(after.size(), 97u + 4 * 9);
  EXPECT_EQ(after.back(), '4');
}

TEST_F(DbfFileTest, CreateReplacesTableAndItsMemoFiles) {
  GoodTable(dir_);
  WriteFileBytes(dir_.file("good.dbt"), Bytes(700, 'x'));
  WriteFileBytes(dir_.file("good.dbv"), Bytes(10, 'y'));
  // Create removes the old memo files beside the table; a table without a memo field makes no memo
  // file, and its 65 bytes are only the header.
  auto table = MustCreate("good.dbf", {{"ONLY", 'C', 2, 0}});
  ASSERT_TRUE(table->Close().ok());
  EXPECT_EQ(ReadFileBytes(dir_.file("good.dbf")).size(), 65u);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("good.dbt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("good.dbv")));
}

// A table and its memo file are always new files of their folder: a
// symlink at either name is removed, and what it pointed to (a table, any
// other file, nothing) stays as it was.
TEST_F(DbfFileTest, CreateReplacesSymlinksNeverTheirTargets) {
  std::filesystem::create_directory(dir_.file("elsewhere"));
  const std::string table_target = dir_.file("elsewhere/victim.dbf");
  const std::string memo_target = dir_.file("elsewhere/victim.dbt");
  const Bytes table_bytes = GoodTable(dir_);
  std::filesystem::rename(dir_.file("good.dbf"), table_target);
  const Bytes memo_bytes(40, 'm');
  WriteFileBytes(memo_target, memo_bytes);
  struct Case {
    const char* what;
    std::string table_link;  // "" for no symlink
    std::string memo_link;
  };
  const Case cases[] = {
      {"to a table and a memo file", table_target, memo_target},
      {"to a file that is no table", memo_target, ""},
      {"dangling", dir_.file("elsewhere/none.dbf"), dir_.file("elsewhere/none.dbt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The memo name's link is made only where the case gives one.
    std::filesystem::create_symlink(c.table_link, dir_.file("out.dbf"));
    if (!c.memo_link.empty()) {
      std::filesystem::create_symlink(c.memo_link, dir_.file("out.dbt"));
    }
    auto table = MustCreate("out.dbf", {{"K", 'C', 3, 0}, {"NOTE", 'M', 10, 0}});
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->AppendRecord(Bytes(14, ' ')).ok());
    ASSERT_TRUE(table->Close().ok());
    for (const char* name : {"out.dbf", "out.dbt"}) {
      // symlink_status looks at the name itself, so the link must have been replaced by a regular
      // file.
      EXPECT_TRUE(std::filesystem::is_regular_file(
          std::filesystem::symlink_status(dir_.file(name))))
          << name;
    }
    EXPECT_EQ(ReadTable(dir_.file("out.dbf")).record_count, 1u);
    EXPECT_EQ(ReadFileBytes(table_target), table_bytes);
    EXPECT_EQ(ReadFileBytes(memo_target), memo_bytes);
    // Dangling targets must not be created through the link.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("elsewhere/none.dbf")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("elsewhere/none.dbt")));
    // Removed so the next case can make its links at the same names.
    std::filesystem::remove(dir_.file("out.dbf"));
    std::filesystem::remove(dir_.file("out.dbt"));
  }
}

// A new table and memo file appear at their names already holding their
// headers (made under a hidden name and renamed), so a run killed at any
// moment never leaves an empty file that no later run could replace; no
// hidden name stays behind.
TEST_F(DbfFileTest, CreateShowsTheHeaderAtOnceAndLeavesNoStagingFile) {
  auto table = MustCreate("out.dbf", {{"K", 'C', 3, 0}, {"NOTE", 'M', 10, 0}});
  ASSERT_NE(table, nullptr);
  // Before any close or commit: the header is on disk.
  EXPECT_EQ(ReadTable(dir_.file("out.dbf")).record_count, 0u);
  EXPECT_EQ(ReadFileBytes(dir_.file("out.dbt")), (Bytes{1, 0, 0, 0}));
  ASSERT_TRUE(table->Close().ok());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the table and its memo file remain, with no staging name left.
  EXPECT_EQ(names, (std::vector<std::string>{"out.dbf", "out.dbt"}));
}

TEST_F(DbfFileTest, OpenTablesAreExclusive) {
  const Bytes bytes = GoodTable(dir_);
  auto table = MustOpen("good.dbf");
  EXPECT_TRUE(DbfFile::IsOpenInProcess(dir_.file("good.dbf")));
  EXPECT_FALSE(DbfFile::IsOpenInProcess(dir_.file("none.dbf")));
  std::unique_ptr<DbfFile> second;
  // In this process a second open fails and Create gives the "already open" message, whose ';'
  // breaks the alert line.
  EXPECT_FALSE(DbfFile::Open(dir_.file("good.dbf"), &second).ok());
  Status s = DbfFile::Create(dir_.file("good.dbf"), "good.dbf",
                             {{"A", 'C', 1, 0}}, &second);
  EXPECT_EQ(s.code(), ErrorCode::kCreate);
  EXPECT_EQ(s.message(),
            "Database 'good.dbf' is already;open in current application");
  ASSERT_TRUE(table->Close().ok());
  EXPECT_FALSE(DbfFile::IsOpenInProcess(dir_.file("good.dbf")));

  // A lock held elsewhere: the table can neither be opened nor replaced.
  const int other = ::open(dir_.file("good.dbf").c_str(), O_RDONLY);
  // An exclusive flock from another file descriptor stands for a lock held elsewhere: Open reports
  // "in use" and Create refuses, leaving the bytes.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  s = DbfFile::Open(dir_.file("good.dbf"), &second);
  EXPECT_NE(s.message().find("good.dbf: in use"), std::string::npos)
      << s.message();
  s = DbfFile::Create(dir_.file("good.dbf"), "good.dbf", {{"A", 'C', 1, 0}},
                      &second);
  EXPECT_NE(s.message().find("Cannot create 'good.dbf'"), std::string::npos);
  ::close(other);
  EXPECT_EQ(ReadFileBytes(dir_.file("good.dbf")), bytes);
}

// Makes `dir` refuse to lose entries: no write permission, or for a user
// whom permissions do not bind, the immutable flag. False when neither works.
bool Freeze(const std::string& dir, bool on) {
  namespace fs = std::filesystem;
  // Clears the immutable flag first when unfreezing, so the permissions below can be restored; any
  // failure there is ignored.
  bool immutable = false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      if (!on) flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  std::error_code ignored;
  // Read and execute only while frozen, all owner rights when thawed.
  fs::permissions(
      dir,
      on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all,
      ignored);
  // Thawing always reports true; while freezing, a directory that is no longer writable needs
  // nothing more.
  if (!on || ::access(dir.c_str(), W_OK) != 0) return true;
  const int again = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (again < 0) return false;
  int flags = 0;
  // Still writable means permissions do not bind this user, so the immutable flag is set, and the
  // result says whether that worked.
  if (::ioctl(again, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    immutable = ::ioctl(again, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(again);
  return immutable;
}

TEST_F(DbfFileTest, UndeletableFileIsReported) {
  const Bytes bytes = GoodTable(dir_);
  const std::string sub = dir_.file("ro");
  std::filesystem::create_directory(sub);
  WriteFileBytes(sub + "/t.dbf", bytes);
  if (!Freeze(sub, true)) GTEST_SKIP() << "cannot protect a directory here";
  std::unique_ptr<DbfFile> table;
  Status s =
      DbfFile::Create(sub + "/t.dbf", "t.dbf", {{"A", 'C', 1, 0}}, &table);
  // Thawed before the checks so the TempDir can be removed whatever they find.
  Freeze(sub, false);
  EXPECT_EQ(s.code(), ErrorCode::kCreate);
  EXPECT_EQ(s.message(),
            "Cannot delete old 't.dbf';probably insufficient permission "
            "(t.dbf: Operation not permitted)");
  EXPECT_EQ(ReadFileBytes(sub + "/t.dbf"), bytes);
}

TEST_F(DbfFileTest, WriteFailuresAreReported) {
  auto table = MustCreate("full.dbf", {{"T", 'C', 99, 0}});
  const Bytes record(100, ' ');
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process; the limit and the handler are restored before the checks.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 10000;  // room for about 100 records
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Status s;
  // Appends until the first failure; if every append succeeded, the buffered records fail at the
  // commit instead.
  for (int i = 0; i < 20000 && s.ok(); ++i) s = table->AppendRecord(record);
  if (s.ok()) s = table->Commit();
  Status closed = table->Close();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s.code(), ErrorCode::kWrite);
  EXPECT_NE(s.message().find("full.dbf: write failed"), std::string::npos)
      << s.message();
  EXPECT_EQ(closed.code(), ErrorCode::kWrite);
  // The header counts exactly the records whose bytes reached the file (99
  // whole ones below the limit), and the file ends with the last of them.
  const testing_support::TableContents left = ReadTable(dir_.file("full.dbf"));
  // Records are 1 + 99 = 100 bytes after a 65-byte header: (10000 - 65) / 100 = 99 whole records.
  EXPECT_EQ(left.record_count, (10000u - 65u) / 100u);
  EXPECT_EQ(ReadFileBytes(dir_.file("full.dbf")).size(),
            65u + left.record_count * 100u);
}

// Reads, writes and appends in runs and jumps across several buffer windows,
// checked against a plain vector of records.
TEST_F(DbfFileTest, RecordsMatchAModelUnderMixedAccess) {
  constexpr std::uint32_t kLength = 200;  // about 2,600 records per window
  auto table = MustCreate("mix.dbf", {{"T", 'C', kLength - 1, 0}});
  std::vector<Bytes> model;
  std::mt19937 rng(7);
  // A record with the deletion byte blank, the tag's digits from byte 1 and a letter from the tag
  // in the last byte, so records rarely look alike.
  auto make = [&](std::uint32_t tag) {
    Bytes r(kLength, ' ');
    const std::string text = std::to_string(tag);
    std::copy(text.begin(), text.end(), r.begin() + 1);
    r[kLength - 1] = static_cast<std::uint8_t>('a' + tag % 26);
    return r;
  };
  Bytes got(kLength);
  for (int step = 0; step < 1500; ++step) {
    // op 0-1 appends 1 to 300 records (as does an empty model); 2-5 touch one record and 6-9 runs
    // of up to 500; an even op writes and an odd one reads. Runs stop at the last record.
    const int op = static_cast<int>(rng() % 10);
    if (model.empty() || op < 2) {
      const int n = 1 + static_cast<int>(rng() % 300);
      for (int i = 0; i < n; ++i) {
        model.push_back(make(rng()));
        ASSERT_TRUE(table->AppendRecord(model.back()).ok());
      }
      continue;
    }
    std::uint32_t r = 1 + rng() % static_cast<std::uint32_t>(model.size());
    const int run = op < 6 ? 1 : 1 + static_cast<int>(rng() % 500);
    for (int i = 0; i < run && r <= model.size(); ++i, ++r) {
      if (op % 2 == 0) {
        model[r - 1] = make(rng());
        ASSERT_TRUE(table->WriteRecord(r, model[r - 1]).ok());
      } else {
        ASSERT_TRUE(table->ReadRecord(r, got).ok());
        ASSERT_EQ(got, model[r - 1]) << "record " << r;
      }
    }
    // Commits at steps 0, 500 and 1000, so later access goes on after a commit.
    if (step % 500 == 0) {
      ASSERT_TRUE(table->Commit().ok());
    }
  }
  ASSERT_TRUE(table->Close().ok());
  const auto contents = ReadTable(dir_.file("mix.dbf"));
  ASSERT_EQ(contents.records.size(), model.size());
  for (std::size_t r = 0; r < model.size(); ++r) {
    // raw[0] is field T's text, compared with the record after its deletion byte.
    ASSERT_EQ(contents.records[r].raw[0],
              std::string(model[r].begin() + 1, model[r].end()))
        << "record " << r + 1;
  }
}

// An independent reader must see the fields and values we wrote.
TEST_F(DbfFileTest, IndependentReaderAgrees) {
  // Needs the dbfread package under /usr/bin/python3; the test is skipped without it.
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0) {
    GTEST_SKIP() << "/usr/bin/python3 cannot import dbfread";
  }
  std::vector<FieldDef> defs;
  ASSERT_TRUE(MakeFieldDefs({{"name", "C", 44, 1},
                             {"NPub", "n", 6, 0},
                             {"i3f", "N", 9, 3},
                             {"ok", "L", 1, 0},
                             {"day", "D", 8, 0},
                             {"note", "M", 10, 0}},
                            &defs)
                  .ok());
  WriteTable(dir_.file("out.dbf"), defs,
             {Row{{"Aachen", 3, 12.3456, Value::Logical(true),
                   Value::Date("20251231"), "memo one"}},
              Row{{"", -2.5, -1.5, Value::Logical(false), "", ""}, true},
              Row{{std::string(300, 'z'), "", 0.0004, Value::Logical(true),
                   Value::Date("19991201"), std::string(700, 'm')}}});
  const std::string script = dir_.file("read.py");
  {
    std::ofstream py(script);
    // Prints each field's decoded form, then each record, with the deleted ones after the rest,
    // shortening texts to their first 8 characters.
    py << "import dbfread, sys\n"
          "t = dbfread.DBF(sys.argv[1], load=True)\n"
          "for f in t.fields:\n"
          "  print('F', f.name, f.type, f.length, f.decimal_count)\n"
          "for r in t.records + t.deleted:\n"
          "  print('R', repr(r['NAME'][:8]), len(r['NAME']), r['NPUB'],"
          " r['I3F'], r['OK'], r['DAY'], len(r['NOTE'] or ''),"
          " (r['NOTE'] or '')[:8])\n";
  }
  const std::string out = dir_.file("read.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " +
                         dir_.file("out.dbf") + " > " + out + " 2>&1")
                            .c_str()),
            0)
      << std::ifstream(out).rdbuf();
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  // The reader sees the character field of 44 and 1 as 300 long; 12.3456 stored with 3 decimals
  // reads 12.346, -2.5 in a field without decimals reads -3 and 0.0004 reads 0.0; an empty number
  // and an empty date read as None; the deleted row comes last.
  EXPECT_EQ(text.str(),
            "F NAME C 300 0\n"
            "F NPUB N 6 0\n"
            "F I3F N 9 3\n"
            "F OK L 1 0\n"
            "F DAY D 8 0\n"
            "F NOTE M 10 0\n"
            "R 'Aachen' 6 3 12.346 True 2025-12-31 8 memo one\n"
            "R 'zzzzzzzz' 300 None 0.0 True 1999-12-01 700 mmmmmmmm\n"
            "R '' 0 -3 -1.5 False None 0 \n");
}

}  // namespace
}  // namespace platform
