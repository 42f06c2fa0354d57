#include "platform/table/field_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/error.h"
#include "platform/table/field_types.h"

namespace platform {

namespace {

// Exact powers of ten: every one up to 10^22 is a double without error, so
// scaling by them adds no error of its own beyond the product's rounding.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                   1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                   1e14, 1e15, 1e16, 1e17, 1e18};
constexpr int kMaxDecimals = 18;

// A fractional part above this goes one unit away from zero.
constexpr double kHalfThreshold = 0.4999999999999999;

int ClampDecimals(int decimals) {
  return std::clamp(decimals, 0, kMaxDecimals);
}

// Below this a scaled whole number k prints, as k / 10^d with d decimals,
// exactly the digits of k: the division's error stays far below half a unit
// of the last decimal.
constexpr double kExactDigitsLimit = 4503599627370496.0;  // 2^52

// Up to this many digits a number's scaled integer is exact in a double, and
// one correctly rounded division gives the same double as strtod.
constexpr int kFastParseDigits = 15;

// The scaled whole number of the rounded value: |value| * 10^decimals moved
// to its whole part, one unit further when the fraction exceeds the
// threshold.
double ScaledWhole(double value, int decimals, bool* negative) {
  const double product = value * kPowersOfTen[decimals];
  *negative = product < 0;
  double whole = std::floor(std::fabs(product));
  if (std::fabs(product) - whole > kHalfThreshold) whole += 1.0;
  return whole;
}

// Writes k with `decimals` decimals right-aligned into `out`; false when it
// does not fit.
bool WriteScaled(std::uint64_t k, bool negative, int decimals,
                 std::span<std::uint8_t> out) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k != 0);
  while (n <= decimals) digits[n++] = '0';  // at least one digit before '.'
  const int length = n + (decimals > 0 ? 1 : 0) + (negative ? 1 : 0);
  const int width = static_cast<int>(out.size());
  if (length > width) return false;
  std::uint8_t* p = out.data();
  std::memset(p, ' ', static_cast<std::size_t>(width - length));
  p += width - length;
  if (negative) *p++ = '-';
  for (int i = n - 1; i >= 0; --i) {
    if (i == decimals - 1) *p++ = '.';
    *p++ = static_cast<std::uint8_t>(digits[i]);
  }
  return true;
}

}  // namespace

double RoundHalfAway(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  const double scale = kPowersOfTen[ClampDecimals(decimals)];
  const double product = value * scale;
  if (!std::isfinite(product)) return value;  // far beyond any field width
  double whole = std::floor(std::fabs(product));
  if (std::fabs(product) - whole > kHalfThreshold) whole += 1.0;
  double result = whole / scale;
  if (product < 0) result = -result;
  return result == 0.0 ? 0.0 : result;  // never a negative zero
}

bool EncodeNumeric(double value, int decimals, std::span<std::uint8_t> out) {
  if (std::isfinite(value) && decimals >= 0 && decimals <= kMaxDecimals) {
    bool negative = false;
    const double whole = ScaledWhole(value, decimals, &negative);
    if (whole < kExactDigitsLimit) {
      const auto k = static_cast<std::uint64_t>(whole);
      return WriteScaled(k, negative && k != 0, decimals, out);
    }
  }
  const double rounded = RoundHalfAway(value, decimals);
  // An infinite or undefined value has no decimal text: it never fits.
  if (!std::isfinite(rounded)) return false;
  const int width = static_cast<int>(out.size());
  const int precision = ClampDecimals(decimals);
  char buffer[128];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%*.*lf", width, precision, rounded);
  if (n < 0 || n > width) return false;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    std::memcpy(out.data(), buffer, static_cast<std::size_t>(n));
  } else {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%*.*lf", width, precision,
                  rounded);
    std::memcpy(out.data(), text.data(), static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<double> StoredNumber(double value, int width, int decimals) {
  if (std::isfinite(value) && decimals >= 0 && decimals <= kMaxDecimals) {
    bool negative = false;
    const double whole = ScaledWhole(value, decimals, &negative);
    if (whole < kExactDigitsLimit) {
      // The text that EncodeNumeric writes, counted, and the number that
      // DecodeNumeric reads from it: k / 10^decimals, correctly rounded.
      auto k = static_cast<std::uint64_t>(whole);
      int digits = 1;
      for (std::uint64_t rest = k / 10; rest != 0; rest /= 10) ++digits;
      const int length = std::max(digits, decimals + 1) + (decimals > 0 ? 1 : 0) +
                         (negative && k != 0 ? 1 : 0);
      if (length > width) return std::nullopt;
      const double stored = whole / kPowersOfTen[decimals];
      return negative && k != 0 ? -stored : stored;
    }
  }
  std::uint8_t text[32];
  if (width <= 0 || width > static_cast<int>(sizeof text)) return std::nullopt;
  std::span<std::uint8_t> field(text, static_cast<std::size_t>(width));
  if (!EncodeNumeric(value, decimals, field)) return std::nullopt;
  return DecodeNumeric(field);
}

std::string NumericOverflowMessage(double value, int width, int decimals) {
  const int d = ClampDecimals(decimals);
  return Format(msg::kNumericOverflow, msg::kNumericOverflowOp, d + 2, value, d,
                RoundHalfAway(value, d), width, decimals);
}

namespace {

// The leading "[sign]digits[.digits]" of a field as a double, without a
// detour through a string when the digits are few.
double ParseNumber(std::span<const std::uint8_t> field, std::size_t i) {
  const std::size_t n = field.size();
  const std::size_t start = i;
  bool negative = false;
  if (i < n && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  std::uint64_t k = 0;
  int digits = 0;
  int decimals = 0;
  while (i < n && field[i] >= '0' && field[i] <= '9') {
    k = k * 10 + (field[i++] - '0');
    ++digits;
  }
  if (i < n && field[i] == '.') {
    ++i;
    while (i < n && field[i] >= '0' && field[i] <= '9') {
      k = k * 10 + (field[i++] - '0');
      ++digits;
      ++decimals;
    }
  }
  if (digits == 0) return 0.0;
  if (digits <= kFastParseDigits && decimals <= kMaxDecimals) {
    const double value = static_cast<double>(k) / kPowersOfTen[decimals];
    return value == 0.0 ? 0.0 : (negative ? -value : value);
  }
  std::string number(field.begin() + static_cast<std::ptrdiff_t>(start),
                     field.begin() + static_cast<std::ptrdiff_t>(i));
  const double value = std::strtod(number.c_str(), nullptr);
  return value == 0.0 ? 0.0 : value;
}

}  // namespace

double DecodeNumeric(std::span<const std::uint8_t> field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  return ParseNumber(field, i);
}

bool IsEncodedNumeric(std::span<const std::uint8_t> field, int decimals) {
  const std::size_t n = field.size();
  std::size_t i = 0;
  while (i < n && field[i] == ' ') ++i;
  const bool negative = i < n && field[i] == '-';
  if (negative) ++i;
  auto is_digit = [&](std::size_t k) {
    return k < n && field[k] >= '0' && field[k] <= '9';
  };
  const std::size_t whole_start = i;
  bool nonzero = false;
  while (is_digit(i)) nonzero |= field[i++] != '0';
  const std::size_t whole = i - whole_start;
  if (whole == 0 || (whole > 1 && field[whole_start] == '0')) return false;
  if (decimals > 0) {
    if (i >= n || field[i] != '.') return false;
    ++i;
    for (int d = 0; d < decimals; ++d, ++i) {
      if (!is_digit(i)) return false;
      nonzero |= field[i] != '0';
    }
  }
  return i == n && (nonzero || !negative);
}

bool MoveFieldBytes(char type, int decimals, std::span<const std::uint8_t> from,
                    std::span<std::uint8_t> to) {
  if (!IsNumericType(type) || IsEncodedNumeric(from, decimals)) {
    std::copy(from.begin(), from.end(), to.begin());
    return true;
  }
  return EncodeNumeric(DecodeNumeric(from), decimals, to);
}

bool EncodeCharacter(std::string_view text, std::span<std::uint8_t> out) {
  const std::size_t copied = std::min(text.size(), out.size());
  std::memcpy(out.data(), text.data(), copied);
  std::memset(out.data() + copied, ' ', out.size() - copied);
  std::size_t trimmed = text.size();
  while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
  return trimmed <= out.size();
}

std::string CharacterOverflowMessage(std::string_view text, int width) {
  std::size_t trimmed = text.size();
  while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
  const std::string head(
      text.substr(0, std::min<std::size_t>(20, text.size())));
  return Format(msg::kCharOverflow, head.c_str(), static_cast<int>(trimmed),
                width);
}

}  // namespace platform
