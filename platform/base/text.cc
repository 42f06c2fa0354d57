/*
 * Implements the text tests and trims on plain bytes with no locale. The Value overload hands text
 * and date values to the string overload, so dates use the same prefix rule as texts.
 */
#include "platform/base/text.h"

namespace platform {

bool PlainEquals(std::string_view left, std::string_view right) {
  // An empty right matches anything: PlainEquals("ABC", "") is true. For left "AB" and right
  // "ABC", the size check returns false before substr could be shorter than right.
  if (right.empty()) return true;
  if (left.size() < right.size()) return false;
  return left.substr(0, right.size()) == right;
}

bool PlainEquals(const Value& left, const Value& right) {
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Value::Type::kNumber:
      return left.number() == right.number();
    case Value::Type::kLogical:
      return left.logical() == right.logical();
    case Value::Type::kText:
    case Value::Type::kDate:
      // A date compares like a text, so a shorter right date string matches as a prefix.
      return PlainEquals(std::string_view(left.text()),
                         std::string_view(right.text()));
  }
  return false;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view RTrim(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string_view LTrim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  return text.substr(begin);
}

std::size_t At(std::string_view part, std::string_view text) {
  std::size_t pos = text.find(part);
  // find counts from 0, so adding 1 makes "b" in "abc" give 2, which leaves 0 free to mean no
  // match.
  return pos == std::string_view::npos ? 0 : pos + 1;
}

}  // namespace platform
