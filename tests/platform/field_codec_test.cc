/*
 * Checks the fixed-width field codec. EncodeNumeric writes a value right-aligned with fixed
 * decimals, rounded half away from zero, and returns false without touching the field when the
 * text is too wide. DecodeNumeric reads the leading number of any text, and IsEncodedNumeric
 * accepts exactly the texts the store writes. EncodeCharacter pads or cuts text fields. A seeded
 * random test compares the numeric path against printf of RoundHalfAway and strtod, and checks
 * that StoredNumber predicts the readback of a field of any width.
 */
#include "platform/table/field_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <cmath>
#include <string>
#include <vector>

namespace platform {
namespace {

// The field width is the vector size. Prefilling with '#' makes any unwritten byte show in the
// result, and "<overflow>" marks a false return.
std::string Encode(double value, int width, int decimals) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width), '#');
  if (!EncodeNumeric(value, decimals, out)) return "<overflow>";
  return std::string(out.begin(), out.end());
}

// Views the string's bytes as an unsigned span without copying them.
double Decode(std::string_view text) {
  return DecodeNumeric(std::span(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(FieldCodec, StoresNumbersRoundedHalfAwayFromZero) {
  struct Case {
    double value;
    int width, decimals;
    const char* text;
  };
  // Products near the threshold: 1.005 * 100 is 100.49999999999999 (toward
  // zero), 2.675 * 100 is exactly 267.5 (away); 0.49999999999999994 lies
  // just above the threshold and 0.4999999999999999 on it.
  const Case cases[] = {
      {12.3456, 9, 3, "   12.346"},
      {-1.5, 9, 3, "   -1.500"},
      {0.0004, 9, 3, "    0.000"},
      {-0.0004, 9, 3, "    0.000"},
      {2.5, 6, 0, "     3"},
      {-2.5, 6, 0, "    -3"},
      {0.5, 9, 3, "    0.500"},
      {1.005, 6, 2, "  1.00"},
      {2.675, 6, 2, "  2.68"},
      {-2.675, 6, 2, " -2.68"},
      {0.4999999999999999, 4, 0, "   0"},
      {0.49999999999999994, 4, 0, "   1"},
      {-0.49999999999999994, 4, 0, "  -1"},
      {7.1875, 9, 3, "    7.188"},
      {23.0 / 320 * 100, 9, 3, "    7.187"},
      {23.0 * 100 / 320, 9, 3, "    7.188"},
      {80, 3, 0, " 80"},
      {3, 4, 0, "   3"},
      {-0.0, 5, 1, "  0.0"},
      {12345678901234567.0, 20, 2, "12345678901234568.00"},
      {99999999999999999999.0, 20, 0, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // An expected text longer than the width means overflow is expected. For example,
    // 99999999999999999999.0 rounds to 100000000000000000000, which is 21 characters for a 20-wide
    // field.
    if (std::string(c.text).size() > static_cast<std::size_t>(c.width)) {
      EXPECT_EQ(Encode(c.value, c.width, c.decimals), "<overflow>");
    } else {
      EXPECT_EQ(Encode(c.value, c.width, c.decimals), c.text);
    }
  }
}

// RoundHalfAway returns positive zero when the result rounds to zero, so a stored field never
// reads "-0.000"; -0.5 still goes away from zero to -1.
TEST(FieldCodec, ZeroResultIsPositive) {
  EXPECT_FALSE(std::signbit(RoundHalfAway(-0.0004, 3)));
  EXPECT_FALSE(std::signbit(RoundHalfAway(-0.4, 0)));
  EXPECT_EQ(RoundHalfAway(-0.5, 0), -1.0);
}

TEST(FieldCodec, TooWideNumberDoesNotFitAndLeavesFieldUntouched) {
  std::vector<std::uint8_t> out(9, '#');
  EXPECT_FALSE(EncodeNumeric(123456.7, 3, out));
  // All nine '#' bytes remain, because "123456.700" needs ten characters.
  EXPECT_EQ(std::string(out.begin(), out.end()), "#########");
  EXPECT_EQ(NumericOverflowMessage(123456.7, 9, 3),
            "numeric field overflow in assign;123456.70000 = 123456.700 > "
            "N9.3 field");
  EXPECT_EQ(Encode(-99.5, 3, 0), "<overflow>");  // "-100"
  // NaN and infinity never fit any width.
  EXPECT_EQ(Encode(std::nan(""), 9, 3), "<overflow>");
  EXPECT_EQ(Encode(INFINITY, 20, 0), "<overflow>");
  // 1e300 with 18 decimals needs far more than 20 characters.
  EXPECT_EQ(Encode(1e300, 20, 18), "<overflow>");
}

TEST(FieldCodec, ReadsTheLeadingNumberOfAnyText) {
  struct Case {
    const char* text;
    double value;
  };
  // Leading blanks are skipped and an optional sign is read, then reading stops at the first byte
  // that cannot continue a plain decimal number. An exponent is not read, so "1e5" gives 1, and
  // empty, blank or sign-only text gives 0.
  const Case cases[] = {
      {"         ", 0},
      {"   12.346", 12.346},
      {"   -1.500", -1.5},
      {"  -0", 0},
      {"12abc", 12},
      {"abc", 0},
      {" 1 2", 1},
      {"-", 0},
      {".5", 0.5},
      {"+7", 7},
      {"1e5", 1},
      {"12345678901234567890", 12345678901234567890.0},
      {"", 0},
      {"  3.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text), c.value);
    // A zero result must be positive even when the text is "  -0".
    EXPECT_FALSE(std::signbit(Decode(c.text)) && c.value == 0);
  }
}

TEST(FieldCodec, StoredValueReadsBackAsTheRoundedNumber) {
  // 1e15 / 7 stores as "142857142857142.857", 19 characters, which fits the 20-byte field.
  for (double v : {12.3456, 1.0 / 3, 2.0 / 3 * 100, -7.0005, 1e15 / 7}) {
    std::vector<std::uint8_t> out(20);
    ASSERT_TRUE(EncodeNumeric(v, 3, out));
    EXPECT_EQ(DecodeNumeric(out), RoundHalfAway(v, 3)) << v;
  }
}

// The texts that a copy between fields of one definition may keep byte for
// byte: exactly those the store itself writes.
TEST(FieldCodec, RecognisesTextsAsTheStoreWritesThem) {
  struct Case {
    const char* text;
    int decimals;
    bool encoded;
  };
  // Rejected texts include negative zero, blank-only, left-aligned, zero-padded and plus-signed
  // texts. Texts whose decimal count differs from the expected one, that lack an integer digit, or
  // that hold an inner blank are also rejected.
  const Case cases[] = {
      {"    12", 0, true},
      {"12345678901234567890", 0, true},
      {"-1234567890123456789", 0, true},
      {"     0", 0, true},
      {"  -1.500", 3, true},
      {"   0.000", 3, true},
      {"  -0.000", 3, false},
      {"    -0", 0, false},
      {"      ", 0, false},
      {"12    ", 0, false},
      {"   012", 0, false},
      {"  +12", 0, false},
      {"  1.5", 0, false},
      {"  1.5", 2, false},
      {"   .50", 2, false},
      {" 1 2", 0, false},
      {"  abc", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string_view text(c.text);
    EXPECT_EQ(IsEncodedNumeric(std::span(reinterpret_cast<const std::uint8_t*>(
                                             text.data()),
                                         text.size()),
                               c.decimals),
              c.encoded);
  }
  // Every successful 3-decimal encode must be recognised, including -0.0004, which stores as
  // "0.000".
  for (double v : {0.0, -0.0004, 12.3456, -7.0005, 99999.9995}) {
    SCOPED_TRACE(v);
    std::vector<std::uint8_t> out(12);
    ASSERT_TRUE(EncodeNumeric(v, 3, out));
    EXPECT_TRUE(IsEncodedNumeric(out, 3));
  }
}

TEST(FieldCodec, CharacterFieldsPadOrCut) {
  std::vector<std::uint8_t> out(5);
  // Text is left-aligned and padded with blanks.
  EXPECT_TRUE(EncodeCharacter("ab", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab   ");
  EXPECT_TRUE(EncodeCharacter("abcde   ", out));  // only blanks are cut
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcde");
  // Only trailing blanks are trimmed before the length check, so seven remaining characters exceed
  // 5 and the false return leaves the field as it was.
  EXPECT_FALSE(EncodeCharacter("abcdefg  ", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcde");
  EXPECT_EQ(CharacterOverflowMessage("abcdefg  ", 5),
            "Character field overflow, loosing data;'abcdefg  ...' trimmed "
            "lenght=7 > C5.0 field");
  // The message quotes at most 20 characters followed by "..." and reports the trimmed length.
  EXPECT_EQ(CharacterOverflowMessage(std::string(30, 'x') + "  ", 25),
            "Character field overflow, loosing data;'" + std::string(20, 'x') +
                "...' trimmed lenght=30 > C25.0 field");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The numeric text must be what "%*.*lf" gives for the rounded value and
// read back as strtod reads it, whatever path the codec takes.
TEST(FieldCodec, AgreesWithPrintfAndStrtodOnRandomValues) {
  // A fixed seed makes every run draw the same values.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> decimals_of(0, 6);
  std::uniform_int_distribution<int> exponent_of(-8, 10);
  std::uniform_real_distribution<double> mantissa_of(-10.0, 10.0);
  for (int i = 0; i < 200000; ++i) {
    const int decimals = decimals_of(random);
    // Magnitudes stay below 1e11, so at most 11 digits plus sign, point and 6 decimals is 19
    // characters, and the 20-wide encode below must always succeed.
    double value = mantissa_of(random) * std::pow(10.0, exponent_of(random));
    // Every seventh value is moved onto a third-decimal tie, as near as binary allows, to exercise
    // the rounding.
    if (i % 7 == 0) value = std::round(value * 1000) / 1000 + 0.0005;  // ties
    const int width = 20;
    std::array<std::uint8_t, 20> field;
    ASSERT_TRUE(EncodeNumeric(value, decimals, field));
    char expected[64];
    std::snprintf(expected, sizeof expected, "%*.*lf", width, decimals,
                  RoundHalfAway(value, decimals));
    const std::string text(field.begin(), field.end());
    ASSERT_EQ(text, expected) << value << " with " << decimals;
    ASSERT_EQ(DecodeNumeric(field), std::strtod(expected, nullptr)) << text;
    // What a field of any width reads back after the store, or that it does
    // not fit.
    const int narrow = 1 + static_cast<int>(random() % 20);
    std::vector<std::uint8_t> small(static_cast<std::size_t>(narrow));
    // StoredNumber must return the decoded value whenever the narrow encode succeeds, and no value
    // when it fails.
    std::optional<double> stored = StoredNumber(value, narrow, decimals);
    if (EncodeNumeric(value, decimals, small)) {
      ASSERT_TRUE(stored.has_value()) << value << " in " << narrow;
      ASSERT_EQ(*stored, DecodeNumeric(small)) << value << " in " << narrow;
    } else {
      ASSERT_FALSE(stored.has_value()) << value << " in " << narrow;
    }
  }
}

}  // namespace
}  // namespace platform
