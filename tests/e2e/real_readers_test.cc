// A full run on a copy of the example tables, its output tables then read
// by two independent DBF readers (Python's dbfread and GDAL's ogrinfo):
// record counts, field definitions and a sample of values must agree with
// our own reading of the bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/table_io.h"
#include "tests/support/terminal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTable;
using testing_support::RunShell;
using testing_support::ShellQuote;
using testing_support::TableContents;
using testing_support::TempDir;

// Base names of the output tables that both tests read from the run's folder; each test appends
// ".dbf" to form the path.
const char* const kOutputs[] = {"i3core", "i3cs",  "i3au",    "i3so",
                                "i3inst", "i3cntry", "i3au_t", "spss",
                                "maltrov", "temp",  "temp2"};

// Records whose values are compared: the first, the last and every 97th.
bool Sampled(std::size_t r, std::size_t count) {
  // Record 0, the last record and every multiple of 97. For 200 records that is 0, 97, 194 and
  // 199. For a single record it is only record 0. The embedded Python script applies the same
  // rule, so both sides pick the same records.
  return r == 0 || r + 1 == count || r % 97 == 0;
}

// Prints, tab-separated: "count <records> <deleted>", one "field <name>
// <type> <length> <decimals>" per field, then "value <record> <field>
// <value>" for the sampled records (dbfread numbers as Python prints them,
// None for a blank).
constexpr char kDbfreadScript[] = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True)
n = len(t.records) + len(t.deleted)
print('count', len(t.records) + len(t.deleted), len(t.deleted), sep='\t')
for f in t.fields:
    print('field', f.name, f.type, f.length, f.decimal_count, sep='\t')
records = list(t.records)
for r, rec in enumerate(records):
    if r == 0 or r + 1 == len(records) or r % 97 == 0:
        for name, value in rec.items():
            print('value', r, name, repr(value) if not isinstance(value, str) else value, sep='\t')
)";

// Splits text into lines, then splits each line at `separator`, keeping empty parts: "a\t\tb"
// gives {"a", "", "b"}. Even an empty line yields one part, so callers may read part 0 of any line
// without checking. With '\n' as the separator, part 0 is always the whole line.
std::vector<std::vector<std::string>> Lines(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos;
         start = at + 1) {
      parts.push_back(line.substr(start, at - start));
    }
    parts.push_back(line.substr(start));
    out.push_back(std::move(parts));
  }
  return out;
}

// Strips trailing blanks and NULs, but only leading blanks: "  12.5 \0" becomes "12.5".
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// The numeric value of a raw field text; nullopt for a blank.
std::optional<double> Numeric(const std::string& raw) {
  // The blank test uses the trimmed text, but strtod gets the raw text: strtod skips leading
  // whitespace and stops at the first trailing blank, so "   3.25 " gives 3.25.
  if (Trimmed(raw).empty()) return std::nullopt;
  return std::strtod(raw.c_str(), nullptr);
}

// One run on one copied folder is shared by both tests. It is made before the first test and freed
// after the last, so each test only reads its outputs.
class RealReaders : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    testing_support::CopyExampleTables(dir_->path().string());
    run_ = new testing_support::BinaryRun(
        testing_support::RunBinary(MORLIX_BINARY, dir_->path().string(), "x\r3\r"));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }

  static TempDir* dir_;
  static testing_support::BinaryRun* run_;
};

TempDir* RealReaders::dir_ = nullptr;
testing_support::BinaryRun* RealReaders::run_ = nullptr;

TEST_F(RealReaders, DbfreadReadsWhatWeWrote) {
  // A failed run leaves nothing worth comparing, so each test stops here before invoking any
  // external reader.
  ASSERT_EQ(run_->exit_code, 0) << run_->err;
  // The test is skipped, not failed, when this interpreter cannot import dbfread.
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0) {
    GTEST_SKIP() << "/usr/bin/python3 cannot import dbfread";
  }
  // The script is written once into the run's folder and reused for every table.
  const std::string script = dir_->file("read.py.txt");
  std::ofstream(script) << kDbfreadScript;
  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    const std::string path = dir_->file(std::string(name) + ".dbf");
    const TableContents ours = ReadTable(path);
    // Python's stderr is merged into the output, so a traceback lands in `lines` and shows up in
    // the messages of the checks below.
    const auto lines = Lines(
        RunShell("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(path) +
                 " 2>&1"),
        '\t');
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].size(), 3u) << lines[0][0];
    ASSERT_EQ(lines[0][0], "count");
    // dbfread's record list leaves out deleted records, so its r-th record is our live[r]. If our
    // record 1 is deleted, live is {0, 2, 3, ...}, and dbfread's record 1 is our record 2.
    std::size_t deleted = 0;
    std::vector<std::size_t> live;  // our record numbers of the undeleted
    for (std::size_t r = 0; r < ours.records.size(); ++r) {
      if (ours.records[r].deleted) {
        ++deleted;
      } else {
        live.push_back(r);
      }
    }
    // The script prints live plus deleted records, which must equal the count in our header.
    EXPECT_EQ(std::stoul(lines[0][1]), ours.record_count);
    EXPECT_EQ(std::stoul(lines[0][2]), deleted);
    std::size_t fields = 0;
    std::size_t values = 0;
    for (const auto& line : lines) {
      // Field lines are matched in order against our field definitions; a surplus field fails the
      // ASSERT_LT above.
      if (line[0] == "field" && line.size() == 5) {
        ASSERT_LT(fields, ours.fields.size());
        const platform::FieldDef& f = ours.fields[fields++];
        EXPECT_EQ(line[1], f.name);
        EXPECT_EQ(line[2], std::string(1, f.type));
        EXPECT_EQ(std::stoul(line[3]), f.length) << f.name;
        EXPECT_EQ(std::stoul(line[4]), f.decimals) << f.name;
      } else if (line[0] == "value" && line.size() == 4) {
        // at() throws if dbfread reports a record number beyond our live records.
        const std::size_t r = live.at(std::stoul(line[1]));
        const std::string& raw = ours.Raw(r, line[2]);
        const int index = ours.FieldIndex(line[2]);
        ASSERT_GE(index, 0);
        // Numbers are compared by value, because dbfread prints the repr of an int or float (12,
        // 12.5) and None for a blank field.
        if (ours.fields[static_cast<std::size_t>(index)].type == 'N') {
          const std::optional<double> number = Numeric(raw);
          if (!number) {
            EXPECT_EQ(line[3], "None") << line[2];
          } else {
            EXPECT_EQ(std::strtod(line[3].c_str(), nullptr), *number)
                << line[2] << " '" << raw << "'";
          }
        } else {
          // Only trailing blanks and NULs are removed; leading blanks must come through from
          // dbfread unchanged.
          std::string expected = raw;
          while (!expected.empty() && (expected.back() == ' ' || expected.back() == 0))
            expected.pop_back();
          EXPECT_EQ(line[3], expected) << line[2];
        }
        ++values;
      } else if (line[0] != "count") {
        ADD_FAILURE() << "unexpected output: " << line[0];
      }
    }
    EXPECT_EQ(fields, ours.fields.size());
    std::size_t sampled = 0;
    // Every field of each sampled live record must have produced exactly one value line. Sampling
    // counts over dbfread's numbering of live records, as the script does.
    for (std::size_t i = 0; i < live.size(); ++i) sampled += Sampled(i, live.size());
    EXPECT_EQ(values, sampled * ours.fields.size());
  }
}

TEST_F(RealReaders, OgrinfoReadsWhatWeWrote) {
  ASSERT_EQ(run_->exit_code, 0) << run_->err;
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
  }
  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    const std::string path = dir_->file(std::string(name) + ".dbf");
    const TableContents ours = ReadTable(path);
    std::size_t deleted = 0;
    for (const auto& record : ours.records) deleted += record.deleted;

    // Summary: the feature count and "NAME: Type (width.decimals)".
    const std::string summary =
        RunShell("ogrinfo -ro -al -so " + ShellQuote(path) + " 2>&1");
    const std::string count_label = "Feature Count: ";
    const std::size_t at = summary.find(count_label);
    ASSERT_NE(at, std::string::npos) << summary;
    // stoul reads the digits after the label and stops at the end of the line.
    const unsigned long count = std::stoul(summary.substr(at + count_label.size()));
    // With deleted records present, the check only requires that the live ones are counted.
    if (deleted == 0) {
      EXPECT_EQ(count, ours.record_count);
    } else {
      EXPECT_GE(count, ours.record_count - deleted);
    }
    for (const platform::FieldDef& f : ours.fields) {
      // The leading newline anchors the name to the start of a line. Because `def` is that
      // newline, searching from def + 1 finds the end of the same line.
      const std::string prefix = "\n" + f.name + ": ";
      const std::size_t def = summary.find(prefix);
      ASSERT_NE(def, std::string::npos) << f.name << "\n" << summary;
      const std::string line =
          summary.substr(def + prefix.size(),
                         summary.find('\n', def + 1) - def - prefix.size());
      // Length 10 with 3 decimals gives "(10.3)".
      const std::string size =
          "(" + std::to_string(f.length) + "." + std::to_string(f.decimals) + ")";
      EXPECT_NE(line.find(size), std::string::npos) << f.name << ": " << line;
      // Numeric fields without decimals have their type name left unchecked; only their size is
      // compared.
      if (f.type == 'C') {
        EXPECT_EQ(line.rfind("String ", 0), 0u) << line;
      } else if (f.type == 'N' && f.decimals > 0) {
        EXPECT_EQ(line.rfind("Real ", 0), 0u) << line;
      }
    }

    // Values of every field of the sampled features, "  NAME (Type) = value".
    if (deleted != 0) continue;  // feature numbers would not be ours
    // Splitting at '\n' makes part 0 of each entry one whole output line.
    const auto lines = Lines(RunShell("ogrinfo -ro -al -q " + ShellQuote(path) + " 2>&1"), '\n');
    long feature = -1;
    std::size_t values = 0;
    for (const auto& parts : lines) {
      const std::string& line = parts[0];
      if (line.rfind("OGRFeature(", 0) == 0) {
        // A line such as "OGRFeature(i3core):0" gives feature 0. Those numbers are used as our
        // record indexes, which holds only because tables with deleted records were skipped above.
        feature = std::stol(line.substr(line.find("):") + 2));
        continue;
      }
      // Lines before the first feature header, and lines of unsampled features, are ignored.
      if (feature < 0 || !Sampled(static_cast<std::size_t>(feature), ours.records.size()))
        continue;
      const std::size_t open = line.find(" (");
      const std::size_t equals = line.find(") = ");
      // A value line looks like "  AU (String) = Smith", which gives field "AU" and value "Smith".
      // Lines without this shape are skipped.
      if (line.rfind("  ", 0) != 0 || open == std::string::npos ||
          equals == std::string::npos) {
        continue;
      }
      const std::string field = line.substr(2, open - 2);
      const std::string value = line.substr(equals + 4);
      const std::string& raw = ours.Raw(static_cast<std::size_t>(feature), field);
      const int index = ours.FieldIndex(field);
      ASSERT_GE(index, 0) << field;
      if (ours.fields[static_cast<std::size_t>(index)].type == 'N') {
        const std::optional<double> number = Numeric(raw);
        if (!number) {
          // ogrinfo shows a blank numeric field as "(null)".
          EXPECT_EQ(value, "(null)") << field;
        } else {
          EXPECT_EQ(std::strtod(value.c_str(), nullptr), *number)
              << field << " '" << raw << "' in feature " << feature;
        }
      } else {
        // Text is compared with both ends trimmed, unlike the dbfread comparison.
        EXPECT_EQ(value, Trimmed(raw)) << field << " in feature " << feature;
      }
      ++values;
    }
    std::size_t sampled = 0;
    // No records are deleted here, so sampling counts over all records.
    for (std::size_t i = 0; i < ours.records.size(); ++i) sampled += Sampled(i, ours.records.size());
    EXPECT_EQ(values, sampled * ours.fields.size());
  }
}

}  // namespace
