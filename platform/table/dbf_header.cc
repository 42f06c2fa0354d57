/*
 * Encodes and decodes the fixed head of a table file. EncodeTableHead builds the header,
 * descriptors and 0x0D of a new table. On reading, DecodeHeader first checks the 32 header bytes
 * against the file size, then DecodeDescriptors parses the descriptors, checks them against the
 * record length and the file size, and has LayOutFields give each field its offset. Every date
 * stamp goes through one atomic function pointer, so tests can fix the date.
 */
#include "platform/table/dbf_header.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "platform/base/bytes.h"
#include "platform/table/field_types.h"

namespace platform {

namespace L = dbf_layout;

namespace {

// Atomic so that SetDateSource and StampDate may run on different threads. It starts out as
// LocalDate.
std::atomic<DateSource> g_date_source{&LocalDate};

bool IsCharacter(char type) { return type == 'C'; }

void EncodeDescriptor(const FieldDef& field, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  // Names longer than 10 characters are cut; the 11th name byte stays 0 and ends the name.
  const std::size_t n = std::min(field.name.size(), L::kMaxNameLength);
  std::memcpy(out.data(), field.name.data(), n);
  out[L::kType] = static_cast<std::uint8_t>(field.type);
  if (IsCharacter(field.type)) {
    // A C length is split over two bytes: 300 is stored as low 44 and high 1.
    out[L::kLengthLow] = static_cast<std::uint8_t>(field.length & 0xFF);
    out[L::kDecimalsOrHigh] = static_cast<std::uint8_t>(field.length >> 8);
  } else {
    out[L::kLengthLow] = static_cast<std::uint8_t>(field.length);
    out[L::kDecimalsOrHigh] = static_cast<std::uint8_t>(field.decimals);
  }
}

}  // namespace

std::uint8_t VersionFor(const std::vector<FieldDef>& fields) {
  // Bits are ORed onto 0x03 for each known type; an unknown type letter adds nothing.
  std::uint8_t version = 0x03;
  for (const FieldDef& f : fields) {
    if (const FieldType* type = FindFieldType(f.type)) {
      version |= type->version_bits;
    }
  }
  return version;
}

std::vector<Field> LayOutFields(const std::vector<FieldDef>& fields,
                                std::uint32_t* record_length) {
  std::vector<Field> out;
  out.reserve(fields.size());
  // Offset 1 skips the deletion byte. Fields C10 and N5 get offsets 1 and 11, and a record length
  // of 16.
  std::uint32_t offset = 1;
  for (const FieldDef& def : fields) {
    Field f;
    static_cast<FieldDef&>(f) = def;
    f.offset = offset;
    offset += def.length;
    out.push_back(std::move(f));
  }
  *record_length = offset;
  return out;
}

HeaderDate LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and is kept modulo 256, and tm_mon counts from 0, hence the + 1.
  return HeaderDate{static_cast<std::uint8_t>(local.tm_year % 256),
                    static_cast<std::uint8_t>(local.tm_mon + 1),
                    static_cast<std::uint8_t>(local.tm_mday)};
}

DateSource SetDateSource(DateSource source) {
  return g_date_source.exchange(source);
}

void StampDate(std::span<std::uint8_t> header) {
  const HeaderDate date = g_date_source.load()();
  header[L::kDate] = date.year;
  header[L::kDate + 1] = date.month;
  header[L::kDate + 2] = date.day;
}

std::vector<std::uint8_t> EncodeTableHead(const std::vector<FieldDef>& fields,
                                          std::uint32_t record_count) {
  const std::uint32_t header_length = HeaderLengthFor(fields.size());
  std::uint32_t record_length = 0;
  // Only the record length is used here; the laid-out fields are discarded.
  LayOutFields(fields, &record_length);
  std::vector<std::uint8_t> out(header_length, 0);
  std::span<std::uint8_t> bytes(out);
  bytes[L::kVersion] = VersionFor(fields);
  StampDate(bytes);
  StoreLe32(bytes.subspan(L::kRecordCount), record_count);
  StoreLe16(bytes.subspan(L::kHeaderLength),
            static_cast<std::uint16_t>(header_length));
  StoreLe16(bytes.subspan(L::kRecordLength),
            static_cast<std::uint16_t>(record_length));
  bytes[L::kChangeCounter] = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EncodeDescriptor(fields[i],
                     bytes.subspan(L::kHeaderSize + i * L::kDescriptorSize,
                                   L::kDescriptorSize));
  }
  // The last byte of the header length closes the descriptors.
  out[header_length - 1] = L::kTerminator;
  return out;
}

Status DecodeHeader(std::span<const std::uint8_t> header,
                    std::uint64_t file_size, std::string_view name,
                    TableHead* head) {
  if (header.size() < L::kHeaderSize || file_size < L::kHeaderSize) {
    return FileError(ErrorCode::kRead, name,
                     Format("file of %llu bytes is shorter than a table header",
                            static_cast<unsigned long long>(file_size)));
  }
  head->header.assign(header.begin(), header.begin() + L::kHeaderSize);
  head->record_count = LoadLe32(header.subspan(L::kRecordCount));
  head->header_length = LoadLe16(header.subspan(L::kHeaderLength));
  head->record_length = LoadLe16(header.subspan(L::kRecordLength));
  const std::uint32_t hl = head->header_length;
  // Only 33 + 32 x k is accepted: 97 passes, 100 is refused.
  if (hl < HeaderLengthFor(0) || (hl - HeaderLengthFor(0)) % 32 != 0) {
    return FileError(ErrorCode::kRead, name,
                     Format("header length %u is not 32 x fields + 33", hl));
  }
  if (file_size < hl) {
    return FileError(
        ErrorCode::kRead, name,
        Format("file of %llu bytes is shorter than its header length %u",
               static_cast<unsigned long long>(file_size), hl));
  }
  head->file_size = file_size;
  return Status::Ok();
}

Status DecodeDescriptors(std::span<const std::uint8_t> descriptors,
                         std::string_view name, TableHead* head) {
  const std::size_t count = (head->header_length - HeaderLengthFor(0)) / 32;
  // One byte past the descriptors is the 0x0D.
  if (descriptors.size() != count * L::kDescriptorSize + 1) {
    return FileError(ErrorCode::kRead, name, "field descriptors cut short");
  }
  if (descriptors.back() != L::kTerminator) {
    return FileError(ErrorCode::kRead, name,
                     "no 0x0D at the end of the field descriptors");
  }
  std::vector<FieldDef> defs;
  std::uint64_t total = 1;
  for (std::size_t i = 0; i < count; ++i) {
    auto d = descriptors.subspan(i * L::kDescriptorSize, L::kDescriptorSize);
    FieldDef def;
    for (std::size_t k = 0; k < L::kNameSize && d[k] != 0; ++k) {
      def.name.push_back(static_cast<char>(d[k]));
    }
    // Any type letter, also one that no operation here can read or write,
    // and any length, 0 included: what makes a file a table is that its
    // fields add up to its record length.
    def.type = static_cast<char>(d[L::kType]);
    if (IsCharacter(def.type)) {
      // Reverses the split of EncodeDescriptor: low 44 and high 1 give 300.
      def.length = d[L::kLengthLow] + 256u * d[L::kDecimalsOrHigh];
    } else {
      def.length = d[L::kLengthLow];
      def.decimals = d[L::kDecimalsOrHigh];
    }
    total += def.length;
    defs.push_back(std::move(def));
  }
  if (total != head->record_length) {
    return FileError(
        ErrorCode::kRead, name,
        Format("record length %u disagrees with the fields (%llu)",
               head->record_length, static_cast<unsigned long long>(total)));
  }
  // Computed in 64 bits, so a large count times a large length cannot wrap. A file longer than
  // this still passes, because trailing bytes are allowed.
  const std::uint64_t needed =
      head->header_length +
      static_cast<std::uint64_t>(head->record_count) * head->record_length;
  if (head->file_size < needed) {
    return FileError(
        ErrorCode::kRead, name,
        Format("%u records need %llu bytes, the file has %llu",
               head->record_count, static_cast<unsigned long long>(needed),
               static_cast<unsigned long long>(head->file_size)));
  }
  std::uint32_t record_length = 0;
  // The record length it computes is already known to equal the header's, so it is not used.
  head->fields = LayOutFields(defs, &record_length);
  return Status::Ok();
}

}  // namespace platform
