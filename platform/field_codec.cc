#include "platform/field_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"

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

std::string NumericOverflowMessage(double value, int width, int decimals) {
  const int d = ClampDecimals(decimals);
  return Format(msg::kNumericOverflow, msg::kNumericOverflowOp, d + 2, value, d,
                RoundHalfAway(value, d), width, decimals);
}

double DecodeNumeric(std::span<const std::uint8_t> field) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && field[i] == ' ') ++i;
  // Only the leading "[sign]digits[.digits]" counts; anything after it, or
  // a text that does not start that way, is ignored rather than an error.
  std::string number;
  if (i < n && (field[i] == '-' || field[i] == '+')) {
    number.push_back(static_cast<char>(field[i]));
    ++i;
  }
  bool has_digit = false;
  while (i < n && field[i] >= '0' && field[i] <= '9') {
    number.push_back(static_cast<char>(field[i++]));
    has_digit = true;
  }
  if (i < n && field[i] == '.') {
    number.push_back('.');
    ++i;
    while (i < n && field[i] >= '0' && field[i] <= '9') {
      number.push_back(static_cast<char>(field[i++]));
      has_digit = true;
    }
  }
  if (!has_digit) return 0.0;
  const double value = std::strtod(number.c_str(), nullptr);
  return value == 0.0 ? 0.0 : value;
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
