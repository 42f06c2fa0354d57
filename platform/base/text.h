#pragma once

#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace platform {

// The runtime's text operations, as the batch's conditions use them.

// Plain equality: compares as many characters as `right` has; an empty
// `right` always matches; a `left` shorter than `right` does not match.
bool PlainEquals(std::string_view left, std::string_view right);

// Plain equality of two values: texts as above, numbers exactly; values of
// different types are unequal.
bool PlainEquals(const Value& left, const Value& right);

// Exact equality: same length and same bytes.
inline bool ExactEquals(std::string_view left, std::string_view right) {
  return left == right;
}

// Case-sensitive substring test.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Upper-cases the letters a to z only.
std::string Upper(std::string_view text);

// Remove trailing / leading blanks (the blank character only).
std::string_view RTrim(std::string_view text);
std::string_view LTrim(std::string_view text);

// Position, counted from 1, of the first occurrence of `part` in `text`;
// 0 when there is none.
std::size_t At(std::string_view part, std::string_view text);

}  // namespace platform
