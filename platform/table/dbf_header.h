#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table/field_defs.h"
#include "platform/base/error.h"

namespace platform {

// The fixed part of a table file: the 32-byte header and one 32-byte
// descriptor per field, closed by 0x0D.
//
// header     := version[1] yy[1] mm[1] dd[1] count[4] header_len[2]
//               record_len[2] zero[19] change_counter[1]
// descriptor := name[11, zero padded] type[1] zero[4] len[1] dec[1] zero[14]
//   (for a C field len/dec hold the low/high byte of its length)
namespace dbf_layout {
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kDate = 1;  // yy mm dd
inline constexpr std::size_t kRecordCount = 4;
inline constexpr std::size_t kHeaderLength = 8;
inline constexpr std::size_t kRecordLength = 10;
inline constexpr std::size_t kReserved = 12;
inline constexpr std::size_t kReservedSize = 19;
inline constexpr std::size_t kChangeCounter = 31;
static_assert(kReserved + kReservedSize == kChangeCounter &&
              kChangeCounter + 1 == kHeaderSize);

inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kNameSize = 11;
inline constexpr std::size_t kType = 11;
inline constexpr std::size_t kLengthLow = 16;
inline constexpr std::size_t kDecimalsOrHigh = 17;
static_assert(kNameSize == kType &&
              kDecimalsOrHigh + 1 + 14 == kDescriptorSize);

inline constexpr std::uint8_t kTerminator = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr std::size_t kMaxNameLength = 10;
}  // namespace dbf_layout

// 32 * n + 33.
inline std::uint32_t HeaderLengthFor(std::size_t field_count) {
  return static_cast<std::uint32_t>(32 * field_count + 33);
}

// Version byte for the field types: 0x03, +0x80 with a memo field, +0x10
// with a V field, +0x20 with a 2, 4 or 8 field.
std::uint8_t VersionFor(const std::vector<FieldDef>& fields);

// Places the fields in the record; returns the record length (1 + lengths).
std::vector<Field> LayOutFields(const std::vector<FieldDef>& fields,
                                std::uint32_t* record_length);

// Header, descriptors and 0x0D of a new table with `record_count` records,
// change counter 1 and the date source's date.
std::vector<std::uint8_t> EncodeTableHead(const std::vector<FieldDef>& fields,
                                          std::uint32_t record_count);

// The date that header bytes 1-3 hold.
struct HeaderDate {
  std::uint8_t year = 0;   // years since 1900, modulo 256
  std::uint8_t month = 0;  // 1 to 12
  std::uint8_t day = 0;    // 1 to 31
  bool operator==(const HeaderDate&) const = default;
};

// Today's local date by the system clock.
HeaderDate LocalDate();

// Where every header write takes its date from: LocalDate, unless a test
// fixed another source so that a run across midnight cannot change what it
// expects. Returns the previous source.
using DateSource = HeaderDate (*)();
DateSource SetDateSource(DateSource source);

// Sets header bytes 1-3 to the date source's date.
void StampDate(std::span<std::uint8_t> header);

// What a table file's head says, validated against the file's size.
struct TableHead {
  std::vector<std::uint8_t> header;  // the 32 header bytes as read
  std::uint32_t record_count = 0;
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;
  std::uint64_t file_size = 0;  // when read
  std::vector<Field> fields;
};

// Checks the 32 header bytes alone against the file size. `name` prefixes
// the messages.
Status DecodeHeader(std::span<const std::uint8_t> header,
                    std::uint64_t file_size, std::string_view name,
                    TableHead* head);

// Decodes the descriptors (bytes 32 to header length - 1, 0x0D included)
// and checks them, and the file size, against the header in `head`: the
// 0x0D at the end, a record length of 1 + the field lengths, and room for
// every record. Nothing else makes a file no table: it may have no fields,
// fields of length 0, or type letters that no operation reads or writes.
Status DecodeDescriptors(std::span<const std::uint8_t> descriptors,
                         std::string_view name, TableHead* head);

}  // namespace platform
