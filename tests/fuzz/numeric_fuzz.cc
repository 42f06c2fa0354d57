// The numeric field codec on any text: a read gives a finite number (never
// -0), a stored value reads back as the rounded value, a store writes what
// the canonical-text check recognises, and a canonical text of up to 15
// digits is written again byte for byte.
//
// input := decimals[1] field_text[rest, at most 255 bytes]

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/table/field_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 256) return 0;
  std::span<const std::uint8_t> field(data + 1, size - 1);
  const int decimals = data[0] % 19;
  const double value = platform::DecodeNumeric(field);
  if (!std::isfinite(value) || (value == 0 && std::signbit(value))) std::abort();

  std::vector<std::uint8_t> out(field.size(), '#');
  if (platform::EncodeNumeric(value, decimals, out)) {
    if (!platform::IsEncodedNumeric(out, decimals)) std::abort();
    if (platform::DecodeNumeric(out) != platform::RoundHalfAway(value, decimals))
      std::abort();
  }

  if (platform::IsEncodedNumeric(field, decimals)) {
    int digits = 0;
    bool leading = true;
    for (std::uint8_t c : field) {
      if (c < '0' || c > '9') continue;
      if (c != '0') leading = false;
      if (!leading) ++digits;
    }
    if (digits <= 15) {
      std::vector<std::uint8_t> again(field.size());
      if (!platform::EncodeNumeric(value, decimals, again) ||
          std::memcmp(again.data(), field.data(), field.size()) != 0) {
        std::abort();
      }
    }
  }
  return 0;
}
