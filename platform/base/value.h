#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A field value or memory variable: text, number, date or logical.
// Texts read from character fields hold the field's full width.
class Value {
 public:
  enum class Type { kText, kNumber, kDate, kLogical };

  Value() : Value(0.0) {}
  Value(double number) : type_(Type::kNumber), number_(number) {}  // NOLINT
  Value(int number) : Value(static_cast<double>(number)) {}        // NOLINT
  Value(std::string text) : type_(Type::kText), text_(std::move(text)) {}  // NOLINT
  Value(std::string_view text) : Value(std::string(text)) {}  // NOLINT
  Value(const char* text) : Value(std::string(text)) {}       // NOLINT

  static Value Date(std::string yyyymmdd) {
    Value v(std::move(yyyymmdd));
    v.type_ = Type::kDate;
    return v;
  }
  static Value Logical(bool b) {
    Value v(0.0);
    v.type_ = Type::kLogical;
    v.logical_ = b;
    return v;
  }

  Type type() const { return type_; }
  bool is_text() const { return type_ == Type::kText; }
  bool is_number() const { return type_ == Type::kNumber; }

  // The text of a text or date value ("" for others).
  const std::string& text() const { return text_; }
  // The number of a numeric value (0 for others).
  double number() const { return type_ == Type::kNumber ? number_ : 0.0; }
  bool logical() const { return logical_; }

 private:
  Type type_;
  double number_ = 0.0;
  bool logical_ = false;
  std::string text_;
};

}  // namespace platform
