// The whole run on damaged and odd input tables, written by other programs,
// cut short by a download or edited by hand: valid data is read, a file
// that is no table stops the run with an alert naming the file and the
// reason, and no input file is ever written.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::DescriptorOf;
using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::TableContents;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOption3[] = "x\r3\r";
// Ignore, then Ignore again to confirm.
constexpr char kIgnore[] = "ii";

const char* const kInputs[] = {"core.dbf", "core.dbt", "cs.dbf", "au.dbf"};

// Six papers, five of admitted types; core has a memo field and a wide
// numeric field that the run only carries along.
void WriteFixture(const TempDir& dir) {
  testing_support::WriteInputTables(
      dir,
      {.extra_core_fields = {{"NOTE", 'M', 10, 0}, {"BIG", 'N', 20, 0}},
       .papers = {{{"P1", "PHYS REV", "Physical Review", "Article", 2010, 10,
                    "first note", "7"}},
                  {{"P2", "PHYS REV", "Physical Review", "Article", 2010, 3, "", ""}},
                  {{"P3", "PHYS REV", "Physical Review", "Review", 2010, 7,
                    "third note", "-2"}},
                  {{"P4", "NATURE", "Nature", "Article", 2011, 50, "", ""}},
                  {{"P5", "NATURE", "Nature", "Letter", 2011, 0, "", ""}},
                  {{"P6", "NATURE", "Nature", "Editorial Material", 2011, 1, "", ""}}},
       .addresses = {{{"P1", "Univ A, Berlin", "Germany"}},
                     {{"P2", "Univ B, Paris", "France"}},
                     {{"P4", "Univ B, Paris", "France"}}},
       .authors = {{{"P1", "Smith J"}}, {{"P2", "Doe A"}}, {{"P4", "Lee K"}}}});
}

std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

// Where field `name` of record `record` (0-based) starts in a table file.
std::size_t FieldAt(const Bytes& b, std::size_t record,
                    const std::string& name) {
  const std::uint32_t header_length = Le16(b, 8);
  const std::uint32_t record_length = Le16(b, 10);
  std::size_t offset = 1;
  for (std::size_t at = 32; at + 1 < header_length; at += 32) {
    if (std::string(reinterpret_cast<const char*>(&b[at])) == name) {
      return header_length + record * record_length + offset;
    }
    offset += b[at + 16] + (b[at + 11] == 'C' ? 256u * b[at + 17] : 0u);
  }
  ADD_FAILURE() << "no field " << name;
  return 0;
}

void Put(Bytes* b, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), b->begin() + static_cast<long>(at));
}

// The text of field `name` of the record whose NR is `nr`, or "(none)".
std::string ValueOf(const TableContents& t, const std::string& nr,
                    const std::string& name) {
  for (std::size_t r = 0; r < t.records.size(); ++r) {
    if (testing_support::TrimRight(t.Raw(r, "NR")) == nr) return t.Raw(r, name);
  }
  return "(none)";
}

bool IsDeletedIn(const TableContents& t, const std::string& nr) {
  for (std::size_t r = 0; r < t.records.size(); ++r) {
    if (testing_support::TrimRight(t.Raw(r, "NR")) == nr)
      return t.records[r].deleted;
  }
  ADD_FAILURE() << "no paper " << nr;
  return false;
}

std::string Memo(const TempDir& dir, const std::string& table,
                 const std::string& nr) {
  // The i3core record's memo block, read from the memo file directly.
  const TableContents t = ReadTable(dir.file(table + ".dbf"));
  const std::string pointer = ValueOf(t, nr, "NOTE");
  const long block = std::atol(pointer.c_str());
  if (block == 0) return "";
  const Bytes memo = ReadFileBytes(dir.file(table + ".dbt"));
  std::string text;
  for (std::size_t i = static_cast<std::size_t>(block) * 512;
       i < memo.size() && memo[i] != 0x1A; ++i) {
    text.push_back(static_cast<char>(memo[i]));
  }
  return text;
}

struct Case {
  const char* what;
  const char* file;  // the input file that is changed
  // Changes the file's bytes; null: the file is removed (or replaced by
  // `replace`).
  std::function<void(Bytes*)> damage;
  int exit_code;
  std::vector<std::string> alert;  // texts that standard error must hold
  // Checks of the files that the run left, in the run's directory.
  std::function<void(const TempDir&)> check = nullptr;
  std::string answers = "";  // after the option: answers to the alerts
  std::function<void(const std::string&)> replace = nullptr;
};

// Damage to one of the header's counts.
std::function<void(Bytes*)> SetLe16(std::size_t at, int delta) {
  return [at, delta](Bytes* b) {
    const std::uint32_t v = Le16(*b, at) + static_cast<std::uint32_t>(delta);
    (*b)[at] = static_cast<std::uint8_t>(v);
    (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
}

TEST(BadInput, EveryCaseIsReadOrRefusedWithoutTouchingTheInputs) {
  const Case cases[] = {
      {"valid fixture", "core.dbf", [](Bytes*) {}, 0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(t.record_count, 5u);
         EXPECT_EQ(ValueOf(t, "P1", "BIG"), std::string(19, ' ') + "7");
         EXPECT_EQ(Memo(d, "i3core", "P3"), "third note");
       }},
      {"core shorter than 32 bytes", "core.dbf", [](Bytes* b) { b->resize(20); },
       2, {"No database opened", "core.dbf: file of 20 bytes is shorter than a "
                                  "table header"}},
      {"core empty", "core.dbf", [](Bytes* b) { b->clear(); }, 2,
       {"core.dbf: file of 0 bytes"}},
      {"header length not 32n+33", "core.dbf", SetLe16(8, 3), 2,
       {"core.dbf: header length 292 is not 32 x fields + 33"}},
      {"header length one field more", "core.dbf", SetLe16(8, 32), 2,
       {"core.dbf: no 0x0D at the end of the field descriptors"}},
      {"header length one field less", "core.dbf", SetLe16(8, -32), 2,
       {"core.dbf: no 0x0D at the end of the field descriptors"}},
      {"record length one more", "core.dbf", SetLe16(10, 1), 2,
       {"core.dbf: record length 147 disagrees with the fields (146)"}},
      {"record length one less", "core.dbf", SetLe16(10, -1), 2,
       {"core.dbf: record length 145 disagrees with the fields (146)"}},
      {"truncated download", "core.dbf",
       [](Bytes* b) { b->resize(b->size() - 70); }, 2,
       {"core.dbf: 6 records need 1165 bytes, the file has 1095"}},
      {"record count too large", "core.dbf", SetLe16(4, 1000), 2,
       {"core.dbf: 1006 records need"}},
      {"record count smaller than the file holds", "core.dbf",
       SetLe16(4, -3), 0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(t.record_count, 3u);
         EXPECT_EQ(ValueOf(t, "P4", "NR"), "(none)");
       }},
      {"no 0x0D", "core.dbf", [](Bytes* b) { (*b)[288] = ' '; }, 2,
       {"core.dbf: no 0x0D"}},
      {"no fields, records of their full length", "core.dbf",
       [](Bytes* b) {
         (*b)[8] = 33;
         (*b)[9] = 0;
         (*b)[32] = 0x0D;
       },
       2, {"core.dbf: record length 146 disagrees with the fields (1)"}},
      // A field of a type letter the runtime does not know, or of length 0,
      // still makes a table: its structure is copied, and the table made
      // from the copy refuses the field.
      {"unknown type letter", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "DT") + 11] = 'X'; }, 2,
       {"Run-time error 317", "unknown field type 'X'"},
       [](const TempDir& d) {
         const TableContents temp = ReadTable(d.file("temp.dbf"));
         EXPECT_EQ(temp.record_count, 8u + 13u);
         EXPECT_EQ(temp.Raw(3, "FIELD_TYPE"), "X");
         EXPECT_FALSE(std::filesystem::exists(d.file("i3core.dbf")));
       }},
      {"type byte not a letter", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "PY") + 11] = 0xC3; }, 2,
       {"Run-time error 317", "unknown field type '\xC3'"}},
      {"field of length 0", "core.dbf",
       [](Bytes* b) {
         const std::size_t at = DescriptorOf(*b, "BIG");
         (*b)[at + 16] = 0;
         (*b)[10] = static_cast<std::uint8_t>((*b)[10] - 20);
       },
       2, {"Run-time error 313", "Field# 8: Size must be > 0"}},
      {"name with non-ASCII bytes", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "BIG") + 1] = 0xC4; }, 0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(t.FieldIndex("B\xC4G"), 7);
         EXPECT_EQ(ValueOf(t, "P1", "B\xC4G"), std::string(19, ' ') + "7");
       }},
      // A blank name copies to a blank FIELD_NAME, which the new table's
      // definition refuses.
      {"empty name", "core.dbf",
       [](Bytes* b) {
         const std::size_t at = DescriptorOf(*b, "BIG");
         std::fill_n(b->begin() + static_cast<long>(at), 11, 0);
       },
       2, {"Wrong argument value", "Empty field name"}},
      {"numeric fields holding text and odd signs", "core.dbf",
       [](Bytes* b) {
         Put(b, FieldAt(*b, 0, "TC"), "  abc ");
         Put(b, FieldAt(*b, 1, "TC"), "1-2   ");
         Put(b, FieldAt(*b, 2, "TC"), " - 5  ");
         Put(b, FieldAt(*b, 3, "TC"), "  +4x ");
         Put(b, FieldAt(*b, 4, "TC"), "--1   ");
         Put(b, FieldAt(*b, 0, "PY"), "2O10");
       },
       0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(ValueOf(t, "P1", "TC"), "     0");
         EXPECT_EQ(ValueOf(t, "P2", "TC"), "     1");
         EXPECT_EQ(ValueOf(t, "P3", "TC"), "     0");
         EXPECT_EQ(ValueOf(t, "P4", "TC"), "     4");
         EXPECT_EQ(ValueOf(t, "P5", "TC"), "     0");
         EXPECT_EQ(ValueOf(t, "P1", "PY"), "   2");
       }},
      // Digits beyond what a double holds are carried as they stand.
      {"20-digit numbers", "core.dbf",
       [](Bytes* b) {
         Put(b, FieldAt(*b, 0, "BIG"), "12345678901234567890");
         Put(b, FieldAt(*b, 1, "BIG"), "-1234567890123456789");
         Put(b, FieldAt(*b, 2, "BIG"), " 99999999999999999.9");
       },
       0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(ValueOf(t, "P1", "BIG"), "12345678901234567890");
         EXPECT_EQ(ValueOf(t, "P2", "BIG"), "-1234567890123456789");
         EXPECT_EQ(ValueOf(t, "P3", "BIG"), "  100000000000000000");
       }},
      {"trailing 0x1A", "core.dbf", [](Bytes* b) { b->push_back(0x1A); }, 0,
       {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(t.record_count, 5u);
         EXPECT_EQ(ValueOf(t, "P5", "TC"), "     0");
       }},
      // Only "*" marks a record deleted; any other byte leaves it a record
      // like the others.
      {"deletion bytes other than blank and *", "core.dbf",
       [](Bytes* b) {
         (*b)[FieldAt(*b, 0, "NR") - 1] = 'X';
         (*b)[FieldAt(*b, 1, "NR") - 1] = 0;
         (*b)[FieldAt(*b, 3, "NR") - 1] = '*';
       },
       0, {},
       [](const TempDir& d) {
         const TableContents t = ReadTable(d.file("i3core.dbf"));
         EXPECT_EQ(t.record_count, 4u);
         EXPECT_FALSE(IsDeletedIn(t, "P1"));
         EXPECT_FALSE(IsDeletedIn(t, "P2"));
         EXPECT_EQ(ValueOf(t, "P4", "NR"), "(none)");
         const TableContents cs = ReadTable(d.file("i3cs.dbf"));
         EXPECT_EQ(ValueOf(cs, "P1", "TC"), "    10");
       }},
      {"memo pointer past the end of the memo file", "core.dbf",
       [](Bytes* b) { Put(b, FieldAt(*b, 2, "NOTE"), "     99999"); }, 2,
       {"Read error", "core.dbt: memo block 99999 lies outside the file"}},
      {"memo pointer past the end, ignored", "core.dbf",
       [](Bytes* b) { Put(b, FieldAt(*b, 2, "NOTE"), "     99999"); }, 0,
       {"core.dbt: memo block 99999 lies outside the file"},
       [](const TempDir& d) {
         EXPECT_EQ(Memo(d, "i3core", "P1"), "first note");
         EXPECT_EQ(Memo(d, "i3core", "P3"), "");
       },
       kIgnore},
      {"missing memo file", "core.dbt", nullptr, 2,
       {"Read error", "core.dbt: cannot open the memo file"}},
      {"core without dt", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "DT") + 1] = 'X'; }, 2,
       {"Variable does not exist", "dt"}},
      {"core without tc", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "TC") + 1] = 'X'; }, 2,
       {"Variable does not exist", "tc"}},
      // A field the run reads of another type than it needs stops the run
      // instead of reading as 0 or "" for every paper.
      {"dt numeric", "core.dbf",
       [](Bytes* b) {
         Put(b, DescriptorOf(*b, "DT"), "XX");
         Put(b, DescriptorOf(*b, "PY"), "DT");
       },
       2, {"Run-time error 1020: Data type error", "dt is not a character field"}},
      {"j9 numeric", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "J9") + 11] = 'N'; }, 2,
       {"Run-time error 1020: Data type error", "j9 is not a character field"}},
      {"tc character", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "TC") + 11] = 'C'; }, 2,
       {"Run-time error 1020: Data type error", "tc is not a numeric field"}},
      // Keys and years are compared as they are, whatever their type.
      {"nr numeric", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "NR") + 11] = 'N'; }, 0, {}},
      {"py character", "core.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "PY") + 11] = 'C'; }, 0, {},
       [](const TempDir& d) {
         EXPECT_EQ(ValueOf(ReadTable(d.file("i3core.dbf")), "P1", "PY"), "2010");
       }},
      {"cs truncated", "cs.dbf", [](Bytes* b) { b->resize(b->size() - 1); }, 2,
       {"No database opened", "cs.dbf: 3 records need"}},
      {"cs record length", "cs.dbf", SetLe16(10, 5), 2,
       {"cs.dbf: record length 121 disagrees with the fields (116)"}},
      {"au unknown type letter", "au.dbf",
       [](Bytes* b) { (*b)[DescriptorOf(*b, "AU") + 11] = '?'; }, 2,
       {"Run-time error 317", "unknown field type '?'"},
       [](const TempDir& d) {
         EXPECT_EQ(ReadTable(d.file("i3cs.dbf")).record_count, 3u);
       }},
      // A table without fields: the address table gets the nine fields
      // and no nr, which its index then names.
      {"cs without fields", "cs.dbf", nullptr, 2,
       {"Run-time error 1003", "nr"}, nullptr, "",
       [](const std::string& path) {
         Bytes table(33 + 2, ' ');
         std::fill_n(table.begin(), 32, 0);
         table[0] = 3;
         table[4] = 2;   // records
         table[8] = 33;  // header length
         table[10] = 1;  // record length
         table[31] = 1;
         table[32] = 0x0D;
         WriteFileBytes(path, table);
       }},
      {"au shorter than 32 bytes", "au.dbf", [](Bytes* b) { b->resize(31); },
       2, {"au.dbf: file of 31 bytes is shorter than a table header"}},
      // A table left by another program in place of an output is replaced
      // like any table.
      {"stale i3core with an I field", "i3core.dbf", nullptr, 0, {},
       [](const TempDir& d) {
         EXPECT_EQ(ReadTable(d.file("i3core.dbf")).record_count, 5u);
       },
       "",
       [](const std::string& path) {
         testing_support::WriteTable(path, {{"NR", 'C', 4, 0}, {"N", 'N', 4, 0}},
                                     {{{"X", 1}}});
         Bytes bytes = ReadFileBytes(path);
         bytes[64 + 11] = 'I';
         WriteFileBytes(path, bytes);
       }},
      {"core a directory", "core.dbf", nullptr, 2, {"core.dbf: "}, nullptr, "",
       [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"core a fifo", "core.dbf", nullptr, 2,
       {"core.dbf: not a regular file"}, nullptr, "",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFixture(dir);
    const std::string path = dir.file(c.file);
    if (c.damage) {
      Bytes bytes = ReadFileBytes(path);
      c.damage(&bytes);
      WriteFileBytes(path, bytes);
    } else {
      std::filesystem::remove(path);
      if (c.replace) c.replace(path);
    }
    std::map<std::string, Bytes> before;
    for (const char* name : kInputs) {
      if (std::filesystem::is_regular_file(dir.file(name))) {
        before[name] = ReadFileBytes(dir.file(name));
      }
    }
    const testing_support::BinaryRun run = testing_support::RunBinary(
        MORLIX_BINARY, dir.path().string(), kOption3 + c.answers);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string& text : c.alert) {
      EXPECT_NE(run.err.find(text), std::string::npos)
          << "missing: " << text << "\n" << run.err;
    }
    if (c.alert.empty()) {
      EXPECT_EQ(run.err, "");
    }
    for (const auto& [name, bytes] : before) {
      EXPECT_EQ(ReadFileBytes(dir.file(name)), bytes) << name << " changed";
    }
    if (c.check) c.check(dir);
  }
}

}  // namespace
