/*
 * Implements the admission test, the equality key and the six-class cut declared alongside. Each
 * equality key starts with a digit for the value's type, followed by an encoding for that type.
 */
#include "batch/definitions.h"

#include <cstring>

#include "platform/base/text.h"

namespace batch {

bool IsAdmitted(std::string_view dt) {
  using platform::Contains;
  return Contains(dt, "Article") || Contains(dt, "Proceeding") ||
         Contains(dt, "Letter") ||
         platform::ExactEquals(platform::RTrim(dt), "Review");
}

std::string EqualityKey(const platform::Value& value) {
  using Type = platform::Value::Type;
  std::string key(1, static_cast<char>('0' + static_cast<int>(value.type())));
  switch (value.type()) {
    case Type::kNumber: {
      // Adding 0.0 turns -0 into +0, so both copy out the same bytes.
      const double number = value.number() + 0.0;  // -0 equals +0
      char bytes[sizeof number];
      std::memcpy(bytes, &number, sizeof number);
      key.append(bytes, sizeof number);
      break;
    }
    case Type::kLogical:
      key += value.logical() ? 'T' : 'F';
      break;
    case Type::kText:
    case Type::kDate:
      // The length prefix keeps joined keys apart: text "ab" encodes as "2:ab", so no key can be
      // the start of another.
      key += std::to_string(value.text().size());
      key += ':';
      key += value.text();
      break;
  }
  return key;
}

int SixClass(double percentile) {
  if (percentile < 50) return 1;
  if (percentile < 75) return 2;
  if (percentile < 90) return 3;
  if (percentile < 95) return 4;
  if (percentile < 99) return 5;
  return 6;
}

}  // namespace batch
