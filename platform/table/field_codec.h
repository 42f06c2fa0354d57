#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Encoders and decoders of the fixed-width field texts of a table record.
// Padding, cutting and rounding rules live here and nowhere else.

// Rounds half away from zero to `decimals` (0 to 18): the product with
// 10^decimals goes one unit away from zero when its fractional part exceeds
// 0.4999999999999999, else toward zero. A result of zero is +0.
double RoundHalfAway(double value, int decimals);

// Writes the rounded value as "%*.*lf" text, right-aligned in exactly
// out.size() characters with `decimals` decimals. Returns false, leaving
// `out` untouched, when the text is longer than the field.
bool EncodeNumeric(double value, int decimals, std::span<std::uint8_t> out);

// The number that a numeric field of `width` and `decimals` reads back after
// `value` is stored in it; nullopt when the value does not fit (the store is
// then error 205 and leaves the field blank).
std::optional<double> StoredNumber(double value, int width, int decimals);

// The message of error 205 for a value too wide for an N width.decimals field.
std::string NumericOverflowMessage(double value, int width, int decimals);

// Reads a numeric field: blanks read as 0; otherwise the number that the
// leading part of the text gives (leading blanks skipped, an optional sign,
// digits, an optional point and digits), 0 when there is none.
double DecodeNumeric(std::span<const std::uint8_t> field);

// True when `field` holds a number exactly as EncodeNumeric writes one with
// `decimals` decimals: right-aligned, no leading zeros, no "-0". Such a text
// may be carried into a field of the same definition byte for byte, keeping
// digits that a double cannot hold.
bool IsEncodedNumeric(std::span<const std::uint8_t> field, int decimals);

// Moves a field's bytes into a field of the same definition as moving its
// value does (memo fields excepted, whose texts move with them): a number
// not written as EncodeNumeric writes it is read and stored again, and any
// other field is copied byte for byte. Returns false, leaving `to`
// untouched, when the number read does not fit the field again.
bool MoveFieldBytes(char type, int decimals, std::span<const std::uint8_t> from,
                    std::span<std::uint8_t> to);

// Writes `text` into a character field: cut to the field's length or padded
// on the right with blanks. Returns false when the text without its trailing
// blanks is longer than the field (the cut text is written all the same).
bool EncodeCharacter(std::string_view text, std::span<std::uint8_t> out);

// The message of error 205 for a text too long for a C width field.
std::string CharacterOverflowMessage(std::string_view text, int width);

}  // namespace platform
