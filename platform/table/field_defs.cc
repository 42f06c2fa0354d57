// Validation of field definitions before a table is created from them.

#include "platform/table/field_defs.h"

#include <cmath>
#include <cstring>

#include "platform/base/text.h"

namespace platform {

namespace {

// Compared with the raw doubles before truncation, so a numeric length of 20.5 already exceeds the
// limit.
constexpr double kMaxCharacterLength = 65535;
constexpr double kMaxNumericLength = 20;
constexpr double kMaxDecimals = 18;
constexpr std::uint32_t kMaxRecordLength = 65535;

Status Fail(ErrorCode code, std::string message) {
  return Status(code, std::move(message));
}

}  // namespace

Status MakeFieldDefs(const std::vector<RawFieldDef>& raw,
                     std::vector<FieldDef>* out) {
  out->clear();
  // Starts at 1 for the deletion byte before the fields; 64 bits so the sum cannot wrap before the
  // final check.
  std::uint64_t record_length = 1;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const RawFieldDef& r = raw[i];
    // Names are cut before trimming, so blanks inside the first ten
    // characters count against the limit.
    std::string name =
        Upper(LTrim(RTrim(std::string_view(r.name).substr(0, 10))));
    if (name.empty()) return Fail(ErrorCode::kArgument, msg::kEmptyFieldName);
    // Names compare after cutting, trimming and upper-casing, so "abc" and "ABC " clash.
    for (const FieldDef& earlier : *out) {
      if (earlier.name == name) {
        return Fail(ErrorCode::kArgument,
                    Format(msg::kFieldAlreadyAvailable, number, name.c_str()));
      }
    }
    const std::string_view type_text = LTrim(RTrim(r.type));
    if (type_text.empty()) {
      return Fail(ErrorCode::kArgument, Format(msg::kEmptyFieldType, number));
    }
    // Only the first letter counts: "Numeric" gives 'N'.
    const char type = Upper(type_text.substr(0, 1))[0];
    FieldDef def;
    def.name = std::move(name);
    def.type = type;
    const FieldType* known = FindFieldType(type);
    if (known != nullptr && known->fixed_length > 0) {
      def.length = known->fixed_length;
      def.decimals = 0;
    } else {
      // For example, FIELD_DEC 1 and FIELD_LEN 44 give a character length of 300.
      const double length =
          type == 'C' ? r.decimals * 256 + r.length : r.length;
      // Written negated so that NaN is rejected too.
      if (!(length >= 1)) {
        return Fail(ErrorCode::kArgument,
                    Format(msg::kSizeMustBePositive, number));
      }
      if (type == 'C') {
        if (length > kMaxCharacterLength) {
          return Fail(ErrorCode::kSizeLimit, msg::kCharFieldTooLong);
        }
      } else if (IsNumericType(type)) {
        if (length > kMaxNumericLength || r.decimals > kMaxDecimals ||
            r.decimals < 0) {
          return Fail(ErrorCode::kSizeLimit, msg::kNumericFieldTooLong);
        }
        // 18.9 is rejected above; 2.7 becomes 2.
        def.decimals = static_cast<std::uint32_t>(std::trunc(r.decimals));
      }
      // Size errors come before this, so an unknown letter with a bad size reports the size error.
      if (known == nullptr) {
        return Fail(ErrorCode::kUnsupportedType,
                    Format(msg::kUnknownFieldType, type));
      }
      // Truncates toward zero: 10.9 gives 10; the check above keeps it at least 1.
      def.length = static_cast<std::uint32_t>(std::trunc(length));
    }
    record_length += def.length;
    out->push_back(std::move(def));
  }
  // On any failure `out` keeps the definitions accepted so far.
  if (record_length > kMaxRecordLength) {
    return Fail(ErrorCode::kSizeLimit, msg::kRecordTooLong);
  }
  return Status::Ok();
}

}  // namespace platform
