#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The runtime's error codes, numbered as the user sees them in the alert.
enum class ErrorCode : int {
  kOk = 0,
  kDataWidth = 205,        // a value too wide for its field
  kArgument = 313,         // faulty field definitions, index key length
  kUnsupportedType = 317,  // unknown field type, unsupported index key type
  kSizeLimit = 320,        // field or record too long
  kNoTable = 322,          // an operation on a work area without a table
  kCreate = 901,           // a table file that cannot be (re)created
  kIndexCreate = 902,      // an index file that cannot be created
  kWrite = 903,            // the file system refused a write (disk full, I/O)
  kRead = 904,             // the file system refused a read, or a file is damaged
  kOpen = 21,              // a table that an operation must open cannot be
  kNoField = 1003,         // a field name that the table does not have
  kDataType = 1020,        // a value of the wrong type for its field
};

// The error's description, shown in the alert above the operation's message.
std::string_view ErrorText(ErrorCode code);

// The result of a lower-layer operation (byte codecs, file and page I/O).
// Such layers know nothing of the error handler; the runtime turns a failed
// Status into one RuntimeError at the point of failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(ErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  static Status Ok() { return Status(); }

  bool ok() const { return code_ == ErrorCode::kOk; }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  ErrorCode code_ = ErrorCode::kOk;
  std::string message_;
};

// printf-style formatting for the message texts of the runtime.
std::string Format(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Failures concerning a file, whose messages all begin with the file name.
// "<name>: <what>".
Status FileError(ErrorCode code, std::string_view name, std::string_view what);
// A system call on the file that failed with errno value `error`:
// "<name>: <what>: <reason>", or "<name>: <reason>" when `what` is empty.
Status IoError(ErrorCode code, std::string_view name, std::string_view what,
               int error);
// A fixed text followed by the message of the failure that caused it:
// "<text> (<cause's message>)".
Status WithCause(ErrorCode code, std::string_view text, const Status& cause);

// Message texts, kept in one place with their exact spelling.
namespace msg {
inline constexpr char kNumericOverflow[] = "%s;%.*f = %.*f > N%d.%d field";
inline constexpr char kNumericOverflowOp[] = "numeric field overflow in assign";
inline constexpr char kCharOverflow[] =
    "Character field overflow, loosing data;'%s...' trimmed lenght=%d > C%d.0 "
    "field";
inline constexpr char kEmptyFieldName[] = "Empty field name";
inline constexpr char kEmptyFieldType[] = "Field# %d: Empty field type";
inline constexpr char kSizeMustBePositive[] = "Field# %d: Size must be > 0";
inline constexpr char kFieldAlreadyAvailable[] =
    "Field# %d: field '%s' already available";
inline constexpr char kNameTooLong[] =
    "Field# %d: Name too long, truncated to 10 chars";
inline constexpr char kSizeFixed[] = "Field# %d: Size fixed to %d,0";
inline constexpr char kUnknownFieldType[] = "unknown field type '%c'";
inline constexpr char kCharFieldTooLong[] = "character field exceeds 64Kb";
inline constexpr char kNumericFieldTooLong[] =
    "numeric field size exceeds 20 chars";
inline constexpr char kRecordTooLong[] = "record size exceeds 64Kb";
inline constexpr char kNoTableInUse[] = "area has no database in use";
inline constexpr char kAlreadyOpen[] =
    "Database '%s.dbf' is already;open in current application";
inline constexpr char kCannotCreate[] =
    "Cannot create '%s';database is already in use by others;or is an invalid "
    "database";
inline constexpr char kCannotDeleteOld[] =
    "Cannot delete old '%s';probably insufficient permission";
inline constexpr char kIndexCreate[] = "could not create index file";
inline constexpr char kIndexKeyLength[] =
    "index key length (%d) error, supported is 1 ... %d";
inline constexpr char kIndexExpressionLength[] = "index expression length error";
inline constexpr char kIndexKeyType[] = "unsupported index key type";
}  // namespace msg

}  // namespace platform
