/*
 * Maps each ErrorCode to its text and builds Status messages: printf-style strings, "name: what",
 * "name: what: system error" and "text (cause)".
 */
#include "platform/base/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

struct ErrorRow {
  ErrorCode code;
  std::string_view text;
};

constexpr ErrorRow kErrorRows[] = {
    {ErrorCode::kOk, ""},
    {ErrorCode::kDataWidth, "Data width error"},
    {ErrorCode::kArgument, "Wrong argument value"},
    {ErrorCode::kUnsupportedType, "Unsupported data type"},
    {ErrorCode::kSizeLimit, "Size limit exceeded"},
    {ErrorCode::kNoTable, "No database opened"},
    {ErrorCode::kCreate, "(warning)"},
    {ErrorCode::kIndexCreate, "Create error"},
    {ErrorCode::kWrite, "Write error"},
    {ErrorCode::kRead, "Read error"},
    {ErrorCode::kOpen, "Open error"},
    {ErrorCode::kNoField, "Variable does not exist"},
    {ErrorCode::kDataType, "Data type error"},
};

}  // namespace

// Linear scan of the table; kOk gives an empty text, a code without a row "Unknown error".
std::string_view ErrorText(ErrorCode code) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code == code) return row.text;
  }
  return "Unknown error";
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass, on a copy, only measures, since a va_list cannot be reread after use.
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative size gives an empty string; the size + 1 limit puts vsnprintf's terminating null in
  // the string's end slot.
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

Status FileError(ErrorCode code, std::string_view name, std::string_view what) {
  std::string message(name);
  message += ": ";
  message += what;
  return Status(code, std::move(message));
}

Status IoError(ErrorCode code, std::string_view name, std::string_view what,
               int error) {
  std::string message(name);
  message += ": ";
  // An empty what is skipped with its separator, so name "temp.dbf" gives "temp.dbf: " and the
  // strerror text.
  if (!what.empty()) {
    message += what;
    message += ": ";
  }
  message += std::strerror(error);
  return Status(code, std::move(message));
}

// Only the cause's message is kept; its code gives way to code.
Status WithCause(ErrorCode code, std::string_view text, const Status& cause) {
  std::string message(text);
  message += " (";
  message += cause.message();
  message += ")";
  return Status(code, std::move(message));
}

}  // namespace platform
