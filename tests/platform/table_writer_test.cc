#include "platform/table/table_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/table/change_counter.h"
#include "platform/table/dbf_file.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::vector<FieldDef> kFields = {
    {"NR", 'C', 5, 0}, {"TC", 'N', 6, 0}, {"NOTE", 'M', 10, 0}};

Bytes Record(std::uint32_t i, bool deleted) {
  Bytes record(22, ' ');
  record[0] = deleted ? '*' : ' ';
  record[1] = static_cast<std::uint8_t>('A' + i % 26);
  record[11] = static_cast<std::uint8_t>('0' + i % 10);
  return record;
}

// The writer leaves the file that appending the same records through a
// table and closing it leaves, its change counter given by the model.
TEST(TableWriter, WritesTheFileThatAppendingLeaves) {
  for (std::uint32_t count : {0u, 1u, 300u}) {
    SCOPED_TRACE(count);
    TempDir dir;
    std::unique_ptr<DbfFile> table;
    ASSERT_TRUE(DbfFile::Create(dir.file("a.dbf"), "a", kFields, &table).ok());
    Bytes all;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Bytes record = Record(i, i % 7 == 3);
      ASSERT_TRUE(table->AppendRecord(record).ok());
      all.insert(all.end(), record.begin(), record.end());
    }
    ASSERT_TRUE(table->Close().ok());

    std::unique_ptr<TableWriter> writer;
    ASSERT_TRUE(TableWriter::Create(dir.file("b.dbf"), "b", kFields, &writer).ok());
    EXPECT_EQ(writer->memo_path(), dir.file("b.dbt"));
    // In two pieces, as chunks arrive.
    const std::size_t half = count / 2 * 22;
    ASSERT_TRUE(writer->Append(std::span(all).first(half)).ok());
    ASSERT_TRUE(writer->Append(std::span(all).subspan(half)).ok());
    ChangeCounterModel model;
    model.Write(count);
    model.Commit();
    ASSERT_TRUE(writer->Finish(model.on_disk()).ok());
    writer.reset();
    EXPECT_EQ(ReadFileBytes(dir.file("a.dbf")), ReadFileBytes(dir.file("b.dbf")));
    EXPECT_EQ(ReadFileBytes(dir.file("b.dbt")), Bytes({1, 0, 0, 0}));
  }
}

// Stopped early, the header counts the records written and the file ends
// with the last of them.
TEST(TableWriter, StopCountsTheRecordsWritten) {
  TempDir dir;
  std::unique_ptr<TableWriter> writer;
  ASSERT_TRUE(TableWriter::Create(dir.file("t.dbf"), "t", kFields, &writer).ok());
  Bytes records;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Bytes record = Record(i, false);
    records.insert(records.end(), record.begin(), record.end());
  }
  ASSERT_TRUE(writer->Append(records).ok());
  ASSERT_TRUE(writer->Stop().ok());
  writer.reset();
  std::unique_ptr<DbfFile> table;
  ASSERT_TRUE(DbfFile::Open(dir.file("t.dbf"), &table).ok());
  EXPECT_EQ(table->record_count(), 3u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.dbf")),
            table->header_length() + 3u * 22u);
}

// What the table's own create refuses, the writer refuses with its error.
TEST(TableWriter, RefusesWhatCreateRefuses) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("t.dbf"));
  std::unique_ptr<TableWriter> writer;
  const Status s = TableWriter::Create(dir.file("t.dbf"), "t", kFields, &writer);
  EXPECT_EQ(s.code(), ErrorCode::kCreate);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("t.dbf")));
}

}  // namespace
}  // namespace platform
