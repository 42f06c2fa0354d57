#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/interrupt.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFileBytes;
using testing_support::ReadTable;
using testing_support::Row;
using testing_support::ScriptedHandler;
using testing_support::TableContents;
using testing_support::TempDir;
using testing_support::WriteTable;

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : rt_(&handler_, dir_.path().string()) {}

  std::string Path(const std::string& name) { return dir_.file(name); }

  // papers(nr C 4, j9 C 3, tc N 5) with the given rows.
  void WritePapers(const std::vector<Row>& rows) {
    WriteTable(Path("papers.dbf"),
               {{"NR", 'C', 4, 0}, {"J9", 'C', 3, 0}, {"TC", 'N', 5, 0}}, rows);
  }

  std::vector<std::string> Collect(const std::string& field) {
    std::vector<std::string> out;
    for (rt_.GoTop(); !rt_.Eof(); rt_.Skip()) out.push_back(rt_.Text(field));
    return out;
  }

  TempDir dir_;
  ScriptedHandler handler_;
  Runtime rt_;
};

TEST_F(RuntimeTest, ChangeCounterCountsAppendsAndWriteBacks) {
  WritePapers({});
  ASSERT_EQ(ReadTable(Path("papers.dbf")).change_counter, 1);
  // Sessions of appends, each record replaced `replaces` times; one write
  // per append and one per write-back, however many fields changed. The
  // pending count goes 255 -> 2; a fold that wraps the byte adds 2.
  struct Session {
    int appends;
    int replaces;
    std::uint8_t expected;
  };
  const Session sessions[] = {
      {3, 0, 1 + 3},
      {3, 2, 4 + 6},
      {190, 0, 200},
      {100, 0, (200 + 100) % 256 + 2},
      {200, 1, 46 + (2 + (400 - 256))},
      {0, 0, 192},  // nothing written: no header write
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.appends);
    rt_.Use("papers");
    for (int i = 0; i < s.appends; ++i) {
      rt_.AppendBlank();
      for (int k = 0; k < s.replaces; ++k) rt_.Replace("tc", Value(i));
    }
    rt_.CloseAll();
    EXPECT_EQ(ReadTable(Path("papers.dbf")).change_counter, s.expected);
  }
}

TEST_F(RuntimeTest, StayingOnARecordDoesNotWriteItBack) {
  WritePapers({{{"a", "x", 1.0}}, {{"b", "x", 2.0}}});
  rt_.Use("papers");
  rt_.Replace("tc", Value(5));
  rt_.GoTo(1);  // its own record: no write-back
  rt_.Replace("tc", Value(6));
  rt_.GoTo(2);  // leaves it: one write-back
  rt_.CloseAll();
  TableContents t = ReadTable(Path("papers.dbf"));
  EXPECT_EQ(t.change_counter, 1 + 2 + 1);  // create, two appends, one write-back
  EXPECT_EQ(t.Number(0, "TC"), 6);
}

TEST_F(RuntimeTest, WriteBackWritesAChangedRecordOnce) {
  WritePapers({{{"a", "x", 1.0}}});
  rt_.Use("papers");
  rt_.Replace("tc", Value(5));
  rt_.WriteBack();  // one write
  rt_.WriteBack();  // unchanged since: none
  rt_.Delete();
  rt_.WriteBack();  // one write
  rt_.Recall();
  rt_.CloseAll();   // one write at close
  TableContents t = ReadTable(Path("papers.dbf"));
  EXPECT_EQ(t.change_counter, 1 + 1 + 3);  // create, append, three write-backs
  EXPECT_FALSE(t.records[0].deleted);
  EXPECT_EQ(t.Number(0, "TC"), 5);
}

TEST_F(RuntimeTest, NothingWrittenLeavesTheFileAlone) {
  WritePapers({{{"a", "x", 1.0}}});
  std::vector<std::uint8_t> before = ReadFileBytes(Path("papers.dbf"));
  rt_.Use("papers");
  Collect("nr");
  rt_.IndexOn("nr", "nr");
  rt_.CloseAll();
  EXPECT_EQ(ReadFileBytes(Path("papers.dbf")), before);
}

TEST_F(RuntimeTest, OpenIndexesTakeTheChangeCounterAtClose) {
  WritePapers({{{"a", "x", 1.0}}, {{"b", "y", 2.0}}});
  rt_.Use("papers");
  rt_.IndexOn("nr", "nr");
  rt_.IndexOn("j9", "j9");  // closes nr: it keeps the counter of its build
  const std::uint8_t at_build = ReadTable(Path("papers.dbf")).change_counter;
  rt_.Eval(nullptr, [this] { rt_.Replace("tc", Value(7)); },
           Runtime::Order::kRecordNumber);
  rt_.CloseAll();
  const std::uint8_t at_close = ReadTable(Path("papers.dbf")).change_counter;
  ASSERT_NE(at_close, at_build);
  EXPECT_EQ(ReadFileBytes(Path("j9.idx"))[7], at_close);
  EXPECT_EQ(ReadFileBytes(Path("nr.idx"))[7], at_build);
}

TEST_F(RuntimeTest, CopyStructureWritesOneRecordPerField) {
  WriteTable(Path("wide.dbf"),
             {{"NR", 'C', 300, 0}, {"TC", 'N', 9, 3}, {"NPUB", 'N', 7, 0}}, {});
  rt_.Use("wide");
  ASSERT_TRUE(rt_.CopyStructure("temp"));
  TableContents t = ReadTable(Path("temp.dbf"));
  EXPECT_EQ(t.header_length, 161u);
  EXPECT_EQ(t.record_length, 19u);
  ASSERT_EQ(t.records.size(), 3u);
  EXPECT_EQ(t.Raw(0, "FIELD_NAME"), "NR        ");
  EXPECT_EQ(t.Raw(0, "FIELD_LEN"), " 44");
  EXPECT_EQ(t.Raw(0, "FIELD_DEC"), "   1");
  EXPECT_EQ(t.Raw(1, "FIELD_DEC"), "   3");
  EXPECT_EQ(t.change_counter, 1 + 2 * 3);
  // The source area is as it was.
  EXPECT_EQ(rt_.RecCount(), 0u);
  EXPECT_TRUE(handler_.errors().empty());
}

TEST_F(RuntimeTest, CreateFromStructureTableRoundTripsLongCharacterFields) {
  WriteTable(Path("wide.dbf"), {{"NR", 'C', 300, 0}, {"AB", 'C', 256, 0}}, {});
  rt_.Use("wide");
  rt_.CopyStructure("temp");
  rt_.Use("temp");
  rt_.AppendBlank();
  rt_.Replace("FIELD_NAME", Value("NPub"));
  rt_.Replace("FIELD_TYPE", Value("n"));
  rt_.Replace("FIELD_LEN", Value(7));
  ASSERT_TRUE(rt_.CreateFrom("made"));
  TableContents t = ReadTable(Path("made.dbf"));
  ASSERT_EQ(t.fields.size(), 3u);
  EXPECT_EQ(t.fields[0].length, 300u);
  EXPECT_EQ(t.fields[1].length, 256u);
  EXPECT_EQ(t.fields[2].name, "NPUB");
  EXPECT_EQ(t.fields[2].type, 'N');
  EXPECT_EQ(t.fields[2].decimals, 0u);
}

TEST_F(RuntimeTest, DuplicateFieldInStructureIsError313) {
  WritePapers({});
  rt_.Use("papers");
  rt_.CopyStructure("temp");
  rt_.Use("temp");
  rt_.AppendBlank();
  rt_.Replace("FIELD_NAME", Value("tc"));
  rt_.Replace("FIELD_TYPE", Value("n"));
  rt_.Replace("FIELD_LEN", Value(6));
  EXPECT_FALSE(rt_.CreateFrom("made"));
  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, ErrorCode::kArgument);
  EXPECT_EQ(handler_.errors()[0].message, "Field# 4: field 'TC' already available");
  EXPECT_FALSE(std::filesystem::exists(Path("made.dbf")));
}

// A field of a type letter the runtime does not know (an I field written by
// another program): the table opens and its structure copies, a read or a
// store of the field is one data type error, and a table made from the
// copied structure is the create's own error.
TEST_F(RuntimeTest, FieldOfAnUnknownTypeFailsWhenReadOrMade) {
  WritePapers({{{"P1", "abc", 7}}});
  std::vector<std::uint8_t> bytes = ReadFileBytes(Path("papers.dbf"));
  bytes[64 + 11] = 'I';  // j9
  testing_support::WriteFileBytes(Path("papers.dbf"), bytes);

  rt_.Use("papers");
  EXPECT_EQ(rt_.Text("nr"), "P1  ");
  EXPECT_EQ(rt_.Text("j9"), "");
  EXPECT_EQ(rt_.Number("j9"), 0.0);
  EXPECT_FALSE(rt_.Replace("j9", Value("x")));
  ASSERT_EQ(handler_.errors().size(), 3u);
  for (const RuntimeError& error : handler_.errors()) {
    EXPECT_EQ(error.code, ErrorCode::kDataType) << error.message;
  }
  EXPECT_EQ(handler_.errors()[0].message,
            "j9 has the type letter 'I', which cannot be read");

  ASSERT_TRUE(rt_.CopyStructure("temp"));
  const TableContents temp = ReadTable(Path("temp.dbf"));
  ASSERT_EQ(temp.records.size(), 3u);
  EXPECT_EQ(temp.Raw(1, "FIELD_TYPE"), "I");
  EXPECT_EQ(temp.Raw(1, "FIELD_LEN"), "  3");
  rt_.Use("temp");
  EXPECT_FALSE(rt_.CreateFrom("made"));
  ASSERT_EQ(handler_.errors().size(), 4u);
  EXPECT_EQ(handler_.errors()[3].code, ErrorCode::kUnsupportedType);
  EXPECT_EQ(handler_.errors()[3].message, "unknown field type 'I'");
  rt_.CloseAll();
  EXPECT_EQ(ReadFileBytes(Path("papers.dbf")), bytes);
}

TEST_F(RuntimeTest, MissingTableIsReportedAtTheNextOperation) {
  rt_.Use("core");
  EXPECT_TRUE(handler_.errors().empty());
  const int line = __LINE__ + 1;
  EXPECT_FALSE(rt_.CopyStructure("temp"));
  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, ErrorCode::kNoTable);
  // The alert names the caller's line, not one inside the runtime.
  EXPECT_EQ(handler_.errors()[0].place,
            "runtime_test.cc:" + std::to_string(line));
  EXPECT_NE(handler_.errors()[0].message.find("area has no database in use"),
            std::string::npos);
  EXPECT_NE(handler_.errors()[0].message.find("core.dbf"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("temp.dbf")));
}

TEST_F(RuntimeTest, AbortClosesTablesAndThrows) {
  ScriptedHandler aborting(Recovery::kAbort);
  Runtime rt(&aborting, dir_.path().string());
  WritePapers({});
  rt.Use("papers");
  rt.AppendBlank();
  rt.Replace("nr", Value("k1"));
  rt.Select(2);
  rt.Use("missing");
  EXPECT_THROW(rt.GoTop(), RunAborted);
  // What was written so far is on disk.
  TableContents t = ReadTable(Path("papers.dbf"));
  ASSERT_EQ(t.record_count, 1u);
  EXPECT_EQ(t.Raw(0, "NR"), "k1  ");
}

// A signal stops the run before the next record, never inside one: the
// record being changed is completed and written, every open table is closed
// with a header that counts what it holds, and nothing is asked.
TEST_F(RuntimeTest, InterruptStopsBetweenRecordsWithTablesClosed) {
  InstallInterruptHandlers();
  WritePapers({{{"a", "x", 1.0}}, {{"b", "x", 2.0}}, {{"c", "x", 3.0}}});
  WriteTable(Path("log.dbf"), {{"NR", 'C', 4, 0}}, {});
  rt_.set_phase("filling");
  rt_.Select(2);
  rt_.Use("log");
  rt_.Select(1);
  rt_.Use("papers");
  int visited = 0;
  try {
    rt_.Eval(nullptr, [&] {
      ++visited;
      rt_.Replace("tc", Value(10.0 * visited));
      if (visited == 2) std::raise(SIGTERM);
      rt_.Replace("j9", Value("y"));
      rt_.WriteBack();
      rt_.Replace("j9", Value("z"));
      rt_.Select(2);
      if (visited == 1) rt_.AppendBlank();
      rt_.Replace("nr", rt_.GetIn(1, "nr"));
      rt_.Select(1);
    });
    ADD_FAILURE() << "the run went on after the signal";
  } catch (const RunAborted& stopped) {
    EXPECT_EQ(stopped.signal, SIGTERM);
    EXPECT_EQ(stopped.phase, "filling");
  }
  ClearInterruptForTesting();
  EXPECT_EQ(visited, 2);
  EXPECT_TRUE(handler_.errors().empty());
  const TableContents papers = ReadTable(Path("papers.dbf"));
  ASSERT_EQ(papers.record_count, 3u);
  EXPECT_EQ(papers.Number(1, "TC"), 20);
  EXPECT_EQ(papers.Raw(1, "J9"), "z  ");
  EXPECT_EQ(papers.Number(2, "TC"), 3);
  EXPECT_EQ(papers.Raw(2, "J9"), "x  ");
  const TableContents log = ReadTable(Path("log.dbf"));
  ASSERT_EQ(log.record_count, 1u);
  EXPECT_EQ(log.Raw(0, "NR"), "b   ");
  EXPECT_EQ(ReadFileBytes(Path("log.dbf")).size(),
            log.header_length + log.record_length);
}

// A table the run made and closed is opened again only as that file: a
// symlink or another table put in its place meanwhile is refused, and what
// it points to stays as it was.
TEST_F(RuntimeTest, TableReplacedBehindTheRunIsNotOpenedAgain) {
  for (bool symlink : {true, false}) {
    SCOPED_TRACE(symlink ? "symlink" : "other table");
    WritePapers({{{"a", "x", 1.0}}});
    rt_.Use("papers");
    ASSERT_TRUE(rt_.CopyTo("made"));
    rt_.CloseAll();
    WriteTable(Path("victim.dbf"), {{"NR", 'C', 4, 0}}, {{{"v"}}});
    const std::vector<std::uint8_t> victim = ReadFileBytes(Path("victim.dbf"));
    // Moved aside rather than removed, so that the other table cannot get
    // its inode again.
    std::filesystem::rename(Path("made.dbf"), Path(symlink ? "aside1" : "aside2"));
    if (symlink) {
      std::filesystem::create_symlink(Path("victim.dbf"), Path("made.dbf"));
    } else {
      std::filesystem::copy_file(Path("victim.dbf"), Path("made.dbf"));
    }
    rt_.Use("made");
    EXPECT_FALSE(rt_.AppendBlank());
    ASSERT_FALSE(handler_.errors().empty());
    EXPECT_EQ(handler_.errors().back().code, ErrorCode::kNoTable);
    EXPECT_NE(handler_.errors().back().message.find(
                  "made.dbf: replaced by another file since the run made it"),
              std::string::npos)
        << handler_.errors().back().message;
    EXPECT_EQ(ReadFileBytes(Path("victim.dbf")), victim);
    rt_.CloseAll();
    std::filesystem::remove(Path("made.dbf"));
  }
}

TEST_F(RuntimeTest, NumericOverflowIgnoredLeavesFieldBlank) {
  WriteTable(Path("n.dbf"), {{"V", 'N', 9, 3}}, {});
  rt_.Use("n");
  for (int i = 0; i < 3; ++i) {
    rt_.AppendBlank();
    rt_.Replace("v", Value(1.0));
  }
  EXPECT_FALSE(rt_.Replace("v", Value(123456.7)));
  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, ErrorCode::kDataWidth);
  // The fixed text, then the table and the record.
  EXPECT_EQ(handler_.errors()[0].message,
            "numeric field overflow in assign;123456.70000 = 123456.700 > N9.3 "
            "field (n.dbf, record 3)");
  rt_.CloseAll();
  EXPECT_EQ(ReadTable(Path("n.dbf")).Raw(2, "V"), "         ");
}

TEST_F(RuntimeTest, AppendFromCarriesMarksAndZeroesBlankNumbers) {
  WritePapers({{{"a", "x", 1.0}}, {{"b", "y", ""}, true}, {{"c", "z", 3.0}}});
  WriteTable(Path("target.dbf"), {{"TC", 'N', 6, 1}, {"NR", 'C', 2, 0}, {"EXTRA", 'N', 3, 0}},
             {});
  rt_.Use("target");
  ASSERT_TRUE(rt_.AppendFrom("papers"));
  rt_.CloseAll();
  TableContents t = ReadTable(Path("target.dbf"));
  ASSERT_EQ(t.record_count, 3u);
  EXPECT_FALSE(t.records[0].deleted);
  EXPECT_TRUE(t.records[1].deleted);
  EXPECT_EQ(t.Raw(1, "TC"), "   0.0");
  EXPECT_EQ(t.Raw(2, "NR"), "c ");
  EXPECT_EQ(t.Raw(2, "EXTRA"), "   ");
  EXPECT_EQ(t.change_counter, 1 + 2 * 3);
}

TEST_F(RuntimeTest, CopyToWithFieldListFollowsFilterAndOrder) {
  WritePapers({{{"a", "zz", 1.0}}, {{"b", "aa", 2.0}, true}, {{"c", "mm", 3.0}}});
  rt_.Use("papers");
  rt_.IndexOn("j9", "j9");
  rt_.SetFilter([this] { return rt_.Number("tc") > 1; });
  ASSERT_TRUE(rt_.CopyTo("out", {"tc", "nr"}));
  TableContents t = ReadTable(Path("out.dbf"));
  ASSERT_EQ(t.fields.size(), 2u);
  EXPECT_EQ(t.fields[0].name, "TC");
  ASSERT_EQ(t.record_count, 2u);
  EXPECT_EQ(t.Raw(0, "NR"), "b   ");
  EXPECT_TRUE(t.records[0].deleted);
  EXPECT_EQ(t.Raw(1, "NR"), "c   ");
  EXPECT_EQ(t.change_counter, 1 + 2 * 2);
}

TEST_F(RuntimeTest, HiddenDeletedRecordsAreSkippedByScans) {
  WritePapers({{{"a", "x", 1.0}, true}, {{"b", "x", 2.0}}, {{"c", "x", 3.0}, true}});
  rt_.Use("papers");
  EXPECT_EQ(Collect("nr"), (std::vector<std::string>{"a   ", "b   ", "c   "}));
  rt_.set_deleted_hidden(true);
  EXPECT_EQ(Collect("nr"), (std::vector<std::string>{"b   "}));
  int count = 0;
  rt_.Eval(nullptr, [&] { ++count; }, Runtime::Order::kRecordNumber);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(rt_.Eof());
}

TEST_F(RuntimeTest, PackRemovesMarkedRecordsAndResetsCounter) {
  WritePapers({{{"a", "x", 1.0}}, {{"b", "x", 2.0}, true}, {{"c", "x", 3.0}}});
  rt_.Use("papers");
  rt_.GoTo(3);
  rt_.Delete();
  ASSERT_TRUE(rt_.Pack());
  EXPECT_EQ(rt_.RecCount(), 1u);
  rt_.CloseAll();
  TableContents t = ReadTable(Path("papers.dbf"));
  ASSERT_EQ(t.record_count, 1u);
  EXPECT_EQ(t.Raw(0, "NR"), "a   ");
  EXPECT_EQ(t.change_counter, 1);
}

TEST_F(RuntimeTest, SeekComparesOverTheShorterLength) {
  WritePapers({{{"ab12", "x", 1.0}}, {{"ab", "x", 2.0}}, {{"ab12", "x", 3.0}}});
  rt_.Use("papers");
  rt_.IndexOn("nr", "nr");
  struct Case {
    const char* key;
    bool found;
    double tc;
  };
  const Case cases[] = {
      {"ab", true, 2.0},        // "ab  " sorts first
      {"ab1", true, 1.0},       // first key that begins with it
      {"ab12", true, 1.0},      // lowest record number of equal keys
      {"ab12zzz", true, 1.0},   // longer: compared over the key length
      {"b", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    rt_.Seek(Value(c.key));
    EXPECT_EQ(!rt_.Eof(), c.found);
    EXPECT_EQ(rt_.Number("tc"), c.tc);
  }
}

TEST_F(RuntimeTest, RelationFollowsEveryMove) {
  WritePapers({{{"p1", "x", 10.0}}, {{"p2", "x", 20.0}}});
  WriteTable(Path("addr.dbf"), {{"NR", 'C', 4, 0}},
             {{{"p2"}}, {{"p9"}}, {{"p1"}}});
  rt_.Select(1);
  rt_.Use("papers");
  rt_.IndexOn("nr", "nr1");
  rt_.Select(2);
  rt_.Use("addr");
  rt_.SetRelation(1, "nr");
  EXPECT_EQ(rt_.GetIn(1, "tc").number(), 20.0);  // set: positions at once
  rt_.Skip();
  EXPECT_EQ(rt_.GetIn(1, "tc").number(), 0.0);   // no match: end
  EXPECT_EQ(rt_.GetIn(1, "nr").text(), "    ");
  rt_.GoTo(3);
  EXPECT_EQ(rt_.GetIn(1, "tc").number(), 10.0);
  rt_.Skip();  // end of the parent
  EXPECT_EQ(rt_.GetIn(1, "tc").number(), 0.0);
}

TEST_F(RuntimeTest, CreatingAnOpenTableIsError901) {
  WritePapers({});
  rt_.Use("papers");
  rt_.Select(2);
  WriteTable(Path("s.dbf"), {{"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0},
                             {"FIELD_LEN", 'N', 3, 0}, {"FIELD_DEC", 'N', 4, 0}},
             {{{"NR", "C", 4.0, 0.0}}});
  rt_.Use("s");
  EXPECT_FALSE(rt_.CreateFrom("papers"));
  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, ErrorCode::kCreate);
  EXPECT_EQ(handler_.errors()[0].message,
            "Database 'papers.dbf' is already;open in current application");
}

// Key expressions an index cannot be built on: nothing is written and the
// area keeps its record order.
TEST_F(RuntimeTest, IndexOnRefusesKeysOutsideTheLimits) {
  WriteTable(Path("t.dbf"),
             {{"C330", 'C', 330, 0}, {"C331", 'C', 331, 0}, {"OK", 'L', 1, 0},
              {"TC", 'N', 5, 0}},
             {});
  rt_.Use("t");
  struct Case {
    std::string expression;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"c331", ErrorCode::kArgument,
       "index key length (331) error, supported is 1 ... 330"},
      {"ok", ErrorCode::kUnsupportedType, "unsupported index key type"},
      {"upper(tc)", ErrorCode::kUnsupportedType, "unsupported index key type"},
      {"-c330", ErrorCode::kUnsupportedType, "unsupported index key type"},
      {"nr", ErrorCode::kNoField, "variable does not exist: nr"},
      // 430 characters: one too many for the header, whatever the field.
      {std::string(426, ' ') + "c331", ErrorCode::kArgument,
       "index expression length error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::size_t before = handler_.errors().size();
    EXPECT_FALSE(rt_.IndexOn(c.expression, "x"));
    ASSERT_EQ(handler_.errors().size(), before + 1);
    EXPECT_EQ(handler_.errors().back().code, c.code);
    EXPECT_EQ(handler_.errors().back().message, c.message);
    EXPECT_FALSE(std::filesystem::exists(Path("x.idx")));
  }
  EXPECT_TRUE(rt_.IndexOn(std::string(425, ' ') + "c330", "x"));
  EXPECT_TRUE(std::filesystem::exists(Path("x.idx")));
}

// Memo texts that cannot be read: a copy reports the first failure of the
// operation once and leaves the texts empty on Ignore; a field read reports
// each time.
TEST_F(RuntimeTest, UnreadableMemoTextsAreReportedOncePerCopy) {
  WriteTable(Path("notes.dbf"), {{"K", 'C', 2, 0}, {"NOTE", 'M', 10, 0}},
             {{{"a", "one"}}, {{"b", ""}}, {{"c", "three"}}});
  std::filesystem::remove(Path("notes.dbt"));
  rt_.Use("notes");
  rt_.CopyTo("copy");
  ASSERT_EQ(handler_.errors().size(), 1u);
  EXPECT_EQ(handler_.errors()[0].code, ErrorCode::kRead);
  EXPECT_EQ(handler_.errors()[0].operation, "COPY TO");
  EXPECT_EQ(handler_.errors()[0].subject, "notes.dbf");
  EXPECT_NE(handler_.errors()[0].message.find("notes.dbt: cannot open the memo file"),
            std::string::npos)
      << handler_.errors()[0].message;
  rt_.GoTop();
  EXPECT_EQ(rt_.Text("note"), "");
  EXPECT_EQ(handler_.errors().size(), 2u);
  rt_.Skip();
  EXPECT_EQ(rt_.Text("note"), "");  // a blank field reads without error
  EXPECT_EQ(handler_.errors().size(), 2u);
  rt_.CloseAll();
  const TableContents copy = ReadTable(Path("copy.dbf"));
  ASSERT_EQ(copy.record_count, 3u);
  for (const auto& record : copy.records) EXPECT_EQ(record.raw[1], std::string(10, ' '));
}

}  // namespace
}  // namespace platform
