/*
 * Writes test tables through the runtime's DbfFile and reads table files back byte by byte without
 * the runtime, so tests can check what the runtime wrote. WriteTable fills a blank record buffer
 * per row, PutValue encodes each value into its field's slice by field type, and the record is
 * appended. ReadTable parses the fixed header, the 32-byte field descriptors up to the 0x0D
 * terminator and then every record, slicing fields into raw strings that TableContents::Raw and
 * Number look up by name. Problems are reported as gtest failures, so a damaged file still yields
 * whatever could be parsed.
 */
#include "tests/support/table_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/table/field_codec.h"
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

using platform::Field;
using platform::Value;

// An overlong text is reported and cut to the field's width so the copy stays inside `out`. The
// field is blanked first, then the text goes at the left, or flush right when right_aligned: "12"
// in a 5-byte field starts at byte 3.
void PutText(std::string_view text, std::span<std::uint8_t> out,
             bool right_aligned) {
  if (text.size() > out.size()) {
    ADD_FAILURE() << "text '" << text << "' longer than its field ("
                  << out.size() << ")";
    text = text.substr(0, out.size());
  }
  std::fill(out.begin(), out.end(), ' ');
  const std::size_t start = right_aligned ? out.size() - text.size() : 0;
  std::copy(text.begin(), text.end(), out.begin() + start);
}

// Chooses the encoding by field type: numbers in N and F fields use the field's decimals, L takes
// 'T' or 'F' in its first byte, M hands the text and the field's bytes to WriteMemo, and every
// other type gets left-aligned text.
void PutValue(platform::DbfFile& table, const Field& field, const Value& value,
              std::span<std::uint8_t> out) {
  switch (field.type) {
    case 'N':
    case 'F':
      if (value.is_number()) {
        if (!platform::EncodeNumeric(value.number(),
                                     static_cast<int>(field.decimals), out)) {
          ADD_FAILURE() << value.number() << " does not fit field "
                        << field.name;
        }
      } else {
        // A text for a numeric field is written as it stands, so a test can plant blank or
        // unreadable numbers.
        PutText(value.text(), out, /*right_aligned=*/true);
      }
      return;
    case 'L':
      if (value.type() == Value::Type::kLogical) {
        out[0] = value.logical() ? 'T' : 'F';
      } else {
        PutText(value.text(), out, false);
      }
      return;
    case 'M': {
      platform::Status s = table.WriteMemo(value.text(), out);
      if (!s.ok()) ADD_FAILURE() << s.message();
      return;
    }
    default:
      // A number for a text-like field is a test failure, but the field is still filled with the
      // value's text so the row is written.
      if (value.is_number()) {
        ADD_FAILURE() << "a number for field " << field.name << " of type "
                      << field.type;
      }
      PutText(value.text(), out, false);
  }
}

// Little-endian integers, read here without the runtime's helpers so that
// this reader stays independent of what it checks.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at,
                 int width) {
  // Bytes are taken from the highest one down, so the first byte ends lowest: 0x10 0x27 at width 2
  // gives 0x2710, which is 10000. Callers must keep at + width within `b`.
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

void WriteTable(const std::string& path,
                const std::vector<platform::FieldDef>& fields,
                const std::vector<Row>& rows) {
  std::unique_ptr<platform::DbfFile> table;
  // The file name part of `path` is passed as the table's name.
  const std::string name = std::filesystem::path(path).filename().string();
  platform::Status s = platform::DbfFile::Create(path, name, fields, &table);
  ASSERT_TRUE(s.ok()) << s.message();
  std::vector<std::uint8_t> record(table->record_length());
  for (const Row& row : rows) {
    // Reblanking for each row leaves fields past the row's last value blank; byte 0 is the
    // deletion flag.
    std::fill(record.begin(), record.end(), ' ');
    record[0] = row.deleted ? '*' : ' ';
    const std::vector<Field>& all = table->fields();
    // ASSERT_* returns from WriteTable at once, so the failing row and all later rows are not
    // appended.
    ASSERT_LE(row.values.size(), all.size()) << "more values than fields";
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      // Each field's offset and length come from the table's own descriptors, so the span matches
      // what AppendRecord expects.
      std::span<std::uint8_t> out(record.data() + all[i].offset, all[i].length);
      PutValue(*table, all[i], row.values[i], out);
    }
    s = table->AppendRecord(record);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  s = table->Close();
  ASSERT_TRUE(s.ok()) << s.message();
}

// Names are compared exactly, so callers pass upper-case names; the first match wins and -1 means
// absent.
int TableContents::FieldIndex(const std::string& upper_name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == upper_name) return static_cast<int>(i);
  }
  return -1;
}

const std::string& TableContents::Raw(std::size_t r,
                                      const std::string& upper_name) const {
  // A static empty string lets Raw return a reference even when the lookup fails.
  static const std::string kMissing;
  const int i = FieldIndex(upper_name);
  if (i < 0 || r >= records.size()) {
    ADD_FAILURE() << "no field " << upper_name << " in record " << r;
    return kMissing;
  }
  return records[r].raw[static_cast<std::size_t>(i)];
}

// A missing field reaches DecodeNumeric as an empty string.
double TableContents::Number(std::size_t r,
                             const std::string& upper_name) const {
  const std::string& raw = Raw(r, upper_name);
  return platform::DecodeNumeric(
      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

void ExpectFields(const std::vector<platform::FieldDef>& actual,
                  const std::vector<platform::FieldDef>& expected) {
  // Each field becomes text such as "NR C 15.0", so gtest's vector comparison shows which field
  // differs and where.
  auto texts = [](const std::vector<platform::FieldDef>& fields) {
    std::vector<std::string> out;
    for (const platform::FieldDef& f : fields) {
      out.push_back(f.name + " " + f.type + " " + std::to_string(f.length) +
                    "." + std::to_string(f.decimals));
    }
    return out;
  };
  EXPECT_EQ(texts(actual), texts(expected));
}

TableContents ReadTable(const std::string& path) {
  TableContents t;
  const std::vector<std::uint8_t> b = ReadFileBytes(path);
  if (b.size() < 32) {
    ADD_FAILURE() << path << ": " << b.size() << " bytes, no table header";
    return t;
  }
  // Fixed header offsets: version at 0, record count at 4 to 7, header length at 8 and 9, record
  // length at 10 and 11, change counter at 31.
  t.version = b[0];
  t.record_count = Le(b, 4, 4);
  t.header_length = Le(b, 8, 2);
  t.record_length = Le(b, 10, 2);
  t.change_counter = b[31];
  // A valid header is 32 bytes, 32 per field and one 0x0D terminator: three fields give 33 + 96 =
  // 129, with 0x0D at byte 128.
  if (t.header_length < 33 || (t.header_length - 33) % 32 != 0 ||
      t.header_length > b.size() || b[t.header_length - 1] != 0x0D) {
    ADD_FAILURE() << path << ": bad header length " << t.header_length;
    return t;
  }
  // Starts at 1 for the deletion flag that precedes the fields in every record.
  std::uint32_t total = 1;
  // For a header length of 129 the descriptors start at 32, 64 and 96; at 128 only the terminator
  // remains and the loop stops.
  for (std::size_t at = 32; at + 1 < t.header_length; at += 32) {
    platform::FieldDef f;
    // A name takes at most 11 bytes and ends at the first NUL.
    for (std::size_t k = 0; k < 11 && b[at + k] != 0; ++k) {
      f.name.push_back(static_cast<char>(b[at + k]));
    }
    f.type = static_cast<char>(b[at + 11]);
    // C fields read bytes 16 and 17 as one 16-bit length, so text fields can exceed 255: 0x2C 0x01
    // gives 300. Other types keep length in byte 16 and decimals in byte 17.
    if (f.type == 'C') {
      f.length = b[at + 16] + 256u * b[at + 17];
    } else {
      f.length = b[at + 16];
      f.decimals = b[at + 17];
    }
    total += f.length;
    t.fields.push_back(f);
  }
  if (total != t.record_length) {
    ADD_FAILURE() << path << ": record length " << t.record_length
                  << " but fields give " << total;
    return t;
  }
  // 64-bit arithmetic keeps count times record length from overflowing.
  const std::uint64_t end =
      t.header_length + std::uint64_t{t.record_count} * t.record_length;
  if (end != b.size()) {
    ADD_FAILURE() << path << ": " << t.record_count << " records end at " << end
                  << " but the file has " << b.size() << " bytes";
    // Extra bytes after the last record are reported but the records are still read; a file too
    // short for its count returns with no records.
    if (end > b.size()) return t;
  }
  for (std::uint32_t r = 0; r < t.record_count; ++r) {
    const std::size_t at = t.header_length + std::size_t{r} * t.record_length;
    TableContents::Record rec;
    // Each record is its deletion flag followed by the fields in descriptor order.
    rec.deleted = b[at] == '*';
    std::size_t offset = at + 1;
    for (const platform::FieldDef& f : t.fields) {
      rec.raw.emplace_back(reinterpret_cast<const char*>(&b[offset]), f.length);
      offset += f.length;
    }
    t.records.push_back(std::move(rec));
  }
  return t;
}

// The header length is taken from bytes 8 and 9 of `b`. The name is compared with the descriptor's
// bytes up to its NUL. Returning 0 can never be mistaken for a real descriptor, since those start
// at 32.
std::size_t DescriptorOf(const std::vector<std::uint8_t>& b, const std::string& name) {
  const std::size_t header_length = b[8] | b[9] << 8;
  for (std::size_t at = 32; at + 1 < header_length; at += 32) {
    if (std::string(reinterpret_cast<const char*>(&b[at])) == name) return at;
  }
  ADD_FAILURE() << "no field " << name;
  return 0;
}

}  // namespace testing_support
