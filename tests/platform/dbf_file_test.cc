#include "platform/dbf_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/field_codec.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::Row;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using testing_support::WriteTable;
using Bytes = std::vector<std::uint8_t>;

const std::vector<FieldDef> kStructureFields = {
    {"FIELD_NAME", 'C', 10, 0},
    {"FIELD_TYPE", 'C', 1, 0},
    {"FIELD_LEN", 'N', 3, 0},
    {"FIELD_DEC", 'N', 4, 0},
};

// Header bytes 1-3 as a header written now carries them.
Bytes Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::uint8_t>(local.tm_year % 256),
          static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>(local.tm_mday)};
}

// Compares whole buffers and names the first offset that differs.
void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
  const std::size_t n = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "first difference at offset " << i << ": "
                    << int{actual[i]} << " instead of " << int{expected[i]};
      return;
    }
  }
  EXPECT_EQ(actual.size(), expected.size());
}

Bytes Descriptor(const char* name, char type, int len, int dec) {
  Bytes d(32, 0);
  for (int i = 0; name[i] != 0; ++i) d[i] = static_cast<std::uint8_t>(name[i]);
  d[11] = static_cast<std::uint8_t>(type);
  d[16] = static_cast<std::uint8_t>(len);
  d[17] = static_cast<std::uint8_t>(dec);
  return d;
}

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
  Bytes expected = Header(0x03, 0, 97, 15, 1);
  Append(&expected, Descriptor("A", 'C', 5, 0));
  Append(&expected, Descriptor("B", 'N', 9, 3));
  expected.push_back(0x0D);
  ExpectSameBytes(ReadFileBytes(dir_.file("empty.dbf")), expected);
}

TEST_F(DbfFileTest, StructureTableBytes) {
  WriteTable(dir_.file("st.dbf"), kStructureFields,
             {Row{{"NPUB", "N", 80, 3}}, Row{{"SO", "C", 44, 1}}});
  Bytes expected = Header(0x03, 2, 161, 19, 3);
  Append(&expected, Descriptor("FIELD_NAME", 'C', 10, 0));
  Append(&expected, Descriptor("FIELD_TYPE", 'C', 1, 0));
  Append(&expected, Descriptor("FIELD_LEN", 'N', 3, 0));
  Append(&expected, Descriptor("FIELD_DEC", 'N', 4, 0));
  expected.push_back(0x0D);
  Append(&expected, Text(" NPUB      N 80   3"));
  Append(&expected, Text(" SO        C 44   1"));
  ExpectSameBytes(ReadFileBytes(dir_.file("st.dbf")), expected);
  const auto contents = ReadTable(dir_.file("st.dbf"));
  EXPECT_EQ(contents.Number(1, "FIELD_DEC"), 1);
}

}  // namespace
}  // namespace platform
