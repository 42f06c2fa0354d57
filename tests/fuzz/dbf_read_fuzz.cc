// Opens any bytes as a table (with any bytes as its memo file) and reads
// every record and field: nothing may crash, read outside the file or write
// to it.
//
// input := table_length[4, little-endian] table[table_length] memo[rest]
// (table_length is cut to what the input holds).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/table/dbf_file.h"
#include "platform/table/field_codec.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t table_length = data[0] | data[1] << 8 | data[2] << 16 |
                             static_cast<std::size_t>(data[3]) << 24;
  data += 4;
  size -= 4;
  if (table_length > size) table_length = size;
  const std::string table_path = fuzzing::WriteScratch("t.dbf", data, table_length);
  const std::string memo_path =
      fuzzing::WriteScratch("t.dbt", data + table_length, size - table_length);
  const std::string table_before = fuzzing::ReadScratch(table_path);
  const std::string memo_before = fuzzing::ReadScratch(memo_path);

  std::unique_ptr<platform::DbfFile> table;
  if (platform::DbfFile::Open(table_path, &table).ok()) {
    std::vector<std::uint8_t> record(table->record_length());
    for (std::uint32_t r = 1; r <= table->record_count(); ++r) {
      if (!table->ReadRecord(r, record).ok()) std::abort();
      for (const platform::Field& f : table->fields()) {
        if (f.offset + f.length > record.size()) std::abort();
        std::span<const std::uint8_t> bytes(record.data() + f.offset, f.length);
        if (f.type == 'N' || f.type == 'F') {
          (void)platform::DecodeNumeric(bytes);
        } else if (f.type == 'M') {
          std::string text;
          (void)table->ReadMemo(bytes, &text);
        }
      }
    }
    if (!table->Close().ok()) std::abort();
  }
  // Opening and reading write nothing.
  if (fuzzing::ReadScratch(table_path) != table_before ||
      fuzzing::ReadScratch(memo_path) != memo_before) {
    std::abort();
  }
  return 0;
}
