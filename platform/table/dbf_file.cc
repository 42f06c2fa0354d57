/*
 * Implements an open table file. Create and Open lock the file, read and check its head with
 * ReadHead, and build a DbfFile that puts its descriptor in the open-table registry. Records pass
 * through the RecordWindow buffer. Each record written or appended adds one to the pending count,
 * and Commit flushes the window before it writes a header with the folded counter, the record
 * count and the date, which it does only when something was written. Close commits and, if that
 * fails, rewrites the header to count only the records that are whole on disk. Pack copies the
 * undeleted records into a staged file and moves the table onto it. Memo texts go through MemoFile
 * on the sibling .dbt, and memo_error_ keeps the reason when that file is missing.
 */
#include "platform/table/dbf_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "platform/table/change_counter.h"
#include "platform/table/dbf_header.h"
#include "platform/table/file_io.h"
#include "platform/table/memo_file.h"

namespace platform {

namespace L = dbf_layout;

namespace {

// The deletion byte at offset 0 of a record; Pack drops every record whose first byte equals it.
constexpr std::uint8_t kDeleted = '*';

// Drops the directory part, so messages name only the file: "/data/orders.dbf" gives "orders.dbf".
std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// replace_extension swaps the last extension, so "t.dbf" gives "t.dbt"; a path with no extension
// gets one added.
std::string SiblingPath(const std::string& path, const char* extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

// Reads and validates the header and descriptors of the open file `fd`.
Status ReadHead(int fd, std::string_view name, TableHead* head) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return IoError(ErrorCode::kRead, name, "", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return FileError(ErrorCode::kRead, name, "not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t header[L::kHeaderSize] = {};
  // For a file shorter than a header the read is skipped, so DecodeHeader sees the real size and
  // reports a short file instead of a failed read.
  if (size >= L::kHeaderSize) {
    Status s = ReadExactlyAt(fd, header, 0, name);
    if (!s.ok()) return s;
  }
  Status s = DecodeHeader(header, size, name, head);
  if (!s.ok()) return s;
  // DecodeHeader has already made sure that header_length is at least 33 and fits in the file, so
  // this size cannot underflow and the read stays inside the file; with 2 fields it reads 97 - 32
  // = 65 bytes, the 0x0D included.
  std::vector<std::uint8_t> descriptors(head->header_length - L::kHeaderSize);
  s = ReadExactlyAt(fd, descriptors, L::kHeaderSize, name);
  if (!s.ok()) return s;
  return DecodeDescriptors(descriptors, name, head);
}

// Used only for the already-open message, and the case of the extension does not matter:
// "orders.DbF" gives "orders".
std::string StripDbf(std::string_view name) {
  std::string out(name);
  if (out.size() >= 4 && Upper(out.substr(out.size() - 4)) == ".DBF") {
    out.resize(out.size() - 4);
  }
  return out;
}

// Definitions that did not come through MakeFieldDefs still have to make a
// table that can be opened again.
Status CheckFields(const std::vector<FieldDef>& fields,
                   const std::string& who) {
  if (fields.empty()) {
    return FileError(ErrorCode::kArgument, who,
                     "a table needs at least one field");
  }
  // The count starts at 1 for the deletion byte. It is 64-bit so that many long fields cannot wrap
  // it before the check below.
  std::uint64_t record_length = 1;
  for (const FieldDef& f : fields) {
    // A C length is stored in two descriptor bytes and every other length in one, which is where
    // these limits come from.
    const std::uint32_t limit = f.type == 'C' ? 65535 : 255;
    if (f.length == 0 || f.length > limit || f.decimals > 255 ||
        !IsKnownFieldType(f.type)) {
      return FileError(ErrorCode::kArgument, who,
                       Format("field '%s' cannot be stored", f.name.c_str()));
    }
    record_length += f.length;
  }
  // For example, one C field of 65535 gives 1 + 65535 = 65536, which is refused because the header
  // stores the record length in 16 bits.
  if (record_length > 65535) {
    return Status(ErrorCode::kSizeLimit, msg::kRecordTooLong);
  }
  return Status::Ok();
}

}  // namespace

DbfFile::DbfFile(std::string path, int fd, bool read_only, TableHead head,
                 std::unique_ptr<MemoFile> memo, Status memo_error)
    : path_(std::move(path)),
      name_(BaseName(path_)),
      fd_(fd),
      read_only_(read_only),
      head_(std::move(head)),
      window_(fd_, name_, head_.header_length, head_.record_length),
      memo_(std::move(memo)),
      memo_error_(std::move(memo_error)) {
  // The registry entry is what IsOpenInProcess finds, so Create and Open refuse this path until
  // Release or a Pack swaps the entry.
  RegisterOpenTable(fd_, &id_);
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    // Bytes past the last record (such as an end-of-file byte) are trimmed by the first append. If
    // fstat fails, no trim is done.
    needs_trim_ = static_cast<std::uint64_t>(st.st_size) > DataEnd();
  }
}

DbfFile::~DbfFile() { Release(); }

void DbfFile::Release() {
  // Calling it again does nothing, because fd_ is set to -1 below; the destructor and Close both
  // call it.
  if (fd_ < 0) return;
  UnregisterOpenTable(id_);
  ::close(fd_);  // drops the lock
  fd_ = -1;
  memo_.reset();
}

Status DbfFile::CheckOpen() const {
  if (fd_ >= 0) return Status::Ok();
  return FileError(ErrorCode::kRead, name_, "table is closed");
}

Status DbfFile::CheckWritable() const {
  if (fd_ < 0) {
    return FileError(ErrorCode::kWrite, name_, "table is closed");
  }
  if (read_only_) {
    return FileError(ErrorCode::kWrite, name_, "the file is read-only");
  }
  return Status::Ok();
}

void DbfFile::CountWrite() {
  // Commit checks written_ rather than pending_ to decide whether the header must be written.
  pending_ = NextPendingCount(pending_);
  written_ = true;
}

Status DbfFile::ScanRecords(
    std::uint32_t offset, std::uint32_t length,
    const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>&
        visit) {
  Status s = CheckOpen();
  if (!s.ok()) return s;
  // The sum is taken in size_t so it cannot wrap in 32 bits. With a record length of 20, offset 15
  // and length 10 give 25, which is refused; this check keeps the subspan below in range.
  if (std::size_t{offset} + length > head_.record_length) {
    return FileError(
        ErrorCode::kRead, name_,
        Format("no bytes %u to %u in a record", offset, offset + length));
  }
  for (std::uint32_t recno = 1; recno <= head_.record_count; ++recno) {
    std::span<const std::uint8_t> record;
    s = window_.Scan(recno, head_.record_count, &record);
    if (!s.ok()) return s;
    visit(recno, record.subspan(offset, length));
  }
  // This is reached only when every record was visited; an error part-way returns above without
  // it.
  window_.set_last_read(head_.record_count);
  return Status::Ok();
}

Status DbfFile::ReadRecord(std::uint32_t recno, std::span<std::uint8_t> out) {
  Status s = CheckOpen();
  if (!s.ok()) return s;
  // Record numbers start at 1, and the buffer must hold exactly one whole record.
  if (recno == 0 || recno > head_.record_count ||
      out.size() != head_.record_length) {
    return FileError(ErrorCode::kRead, name_, Format("no record %u", recno));
  }
  return window_.Read(recno, head_.record_count, out);
}

Status DbfFile::WriteRecord(std::uint32_t recno,
                            std::span<const std::uint8_t> record) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (recno == 0 || recno > head_.record_count ||
      record.size() != head_.record_length) {
    return FileError(ErrorCode::kWrite, name_, Format("no record %u", recno));
  }
  s = window_.Put(recno, record);
  // The write counts only once the window took the record.
  if (s.ok()) CountWrite();
  return s;
}

Status DbfFile::AppendRecord(std::span<const std::uint8_t> record) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  // A count of 0xFFFFFFFF cannot grow, because record numbers are 32-bit.
  if (record.size() != head_.record_length ||
      head_.record_count == 0xFFFFFFFFu) {
    return FileError(ErrorCode::kWrite, name_, "cannot append a record");
  }
  if (needs_trim_) {
    // Whatever another program left after the last record (an end-of-file
    // byte) goes, so that the file ends with its last record.
    if (::ftruncate(fd_, static_cast<off_t>(DataEnd())) != 0) {
      return IoError(ErrorCode::kWrite, name_, "", errno);
    }
    needs_trim_ = false;
  }
  s = window_.Put(head_.record_count + 1, record);
  if (!s.ok()) return s;
  // Only the count in memory grows here; the header on disk gets the new count at the next commit.
  ++head_.record_count;
  CountWrite();
  return Status::Ok();
}

std::vector<std::uint8_t> DbfFile::CommittedHeader() const {
  // Works on a copy, so head_.header changes only after the caller's write has succeeded. Callers
  // come here only with written_ set, so pending_ is at least 1, as FoldChangeCounter needs.
  std::vector<std::uint8_t> header = head_.header;
  std::span<std::uint8_t> bytes(header);
  header[L::kChangeCounter] =
      FoldChangeCounter(header[L::kChangeCounter], pending_);
  StoreLe32(bytes.subspan(L::kRecordCount), head_.record_count);
  StampDate(bytes);
  return header;
}

Status DbfFile::Commit() {
  // A closed table has nothing to commit.
  if (fd_ < 0) return Status::Ok();
  // Buffered records reach the file before the header, so a header on disk never counts records
  // that were never written out.
  Status s = window_.Flush();
  if (!s.ok()) return s;
  if (!written_) return Status::Ok();
  std::vector<std::uint8_t> header = CommittedHeader();
  s = WriteAt(fd_, header, 0, name_);
  if (!s.ok()) return s;
  // head_.header is replaced only after the write, so change_counter() keeps reporting what is on
  // disk.
  head_.header = std::move(header);
  pending_ = 0;
  written_ = false;
  return Status::Ok();
}

Status DbfFile::Close() {
  Status s = Commit();
  // A failed commit still leaves a header that matches the whole records on disk.
  if (!s.ok()) CountOnlyWhatIsOnDisk();
  Release();
  return s;
}

// After a write failed (a full disk), records held in the window may never
// reach the file. The header still has to tell readers what the file holds:
// it counts the records whose bytes are all on disk, and the file ends with
// the last of them. Best effort: the failure itself was already reported.
// Checked by tests/platform/dbf_file_test.cc and tests/e2e/faults_test.cc.
void DbfFile::CountOnlyWhatIsOnDisk() {
  if (fd_ < 0 || read_only_ || !written_) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // For example, with a header length of 97, a record length of 20, a file of 147 bytes and
  // record_count 3, data is 50 and 50 / 20 = 2 whole records, so the count becomes 2 and the file
  // is cut to 137.
  const std::uint64_t data =
      size > head_.header_length ? size - head_.header_length : 0;
  const auto whole = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(head_.record_count, data / head_.record_length));
  if (whole < head_.record_count) {
    head_.record_count = whole;
    // If the truncate fails, the header is left as it was.
    if (::ftruncate(fd_, static_cast<off_t>(DataEnd())) != 0) return;
  }
  // Buffered records are dropped instead of flushed, so none of them lands after the header has
  // been rewritten.
  window_.Discard();
  std::vector<std::uint8_t> header = CommittedHeader();
  if (WriteAt(fd_, header, 0, name_).ok()) {
    head_.header = std::move(header);
    pending_ = 0;
    written_ = false;
  }
}

Status DbfFile::Pack() {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  // The packed copy reads straight from fd_, so buffered changes must be on disk first.
  s = window_.Flush();
  if (!s.ok()) return s;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    return IoError(ErrorCode::kWrite, name_, "", errno);
  }
  // The packed table is written beside the old one and then takes its name,
  // so a failure half-way leaves the old file whole.
  std::string temp;
  const int out = StageFile(path_, &temp);
  if (out < 0) {
    return IoError(ErrorCode::kWrite, name_, "cannot create the packed file",
                   errno);
  }
  auto fail = [&](Status status) {
    ::close(out);
    ::unlink(temp.c_str());
    return status;
  };
  // The new file gets the old file's permission bits and is locked before it takes the path, so
  // the table is never unlocked under its name.
  if (::fchmod(out, st.st_mode & 07777) != 0 || ::flock(out, LOCK_EX) != 0) {
    return fail(IoError(ErrorCode::kWrite, name_, "", errno));
  }
  std::vector<FieldDef> defs(head_.fields.begin(), head_.fields.end());
  // Encoded with 0 records and change counter 1; the count is patched in once the copy is done.
  std::vector<std::uint8_t> head_bytes = EncodeTableHead(defs, 0);
  const std::size_t rl = head_.record_length;
  const std::uint32_t batch = window_.capacity();
  std::vector<std::uint8_t> in(std::size_t{batch} * rl);
  std::vector<std::uint8_t> kept;
  kept.reserve(in.size());
  std::uint64_t out_offset = head_bytes.size();
  std::uint32_t kept_count = 0;
  for (std::uint32_t r = 1; r <= head_.record_count;) {
    // The last batch may be short: with 1000 records and a batch of 256, it starts at 769 and
    // holds 1000 - 769 + 1 = 232 records.
    const std::uint32_t n = std::min(batch, head_.record_count - r + 1);
    s = ReadExactlyAt(fd_, std::span(in.data(), n * rl), window_.Offset(r),
                      name_);
    if (!s.ok()) return fail(s);
    kept.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* rec = in.data() + i * rl;
      if (rec[0] == kDeleted) continue;
      kept.insert(kept.end(), rec, rec + rl);
      ++kept_count;
    }
    // Writes only the records kept from this batch; the write may be empty.
    s = WriteAt(out, kept, out_offset, name_);
    if (!s.ok()) return fail(s);
    out_offset += kept.size();
    r += n;
  }
  StoreLe32(std::span(head_bytes).subspan(L::kRecordCount), kept_count);
  // The header goes in last, once kept_count is known.
  s = WriteAt(out, head_bytes, 0, name_);
  if (!s.ok()) return fail(s);
  if (!PublishFile(temp, path_, out)) {
    return fail(
        IoError(ErrorCode::kWrite, name_, "cannot replace the file", errno));
  }
  // The old descriptor is closed, which drops its lock; the new one, already locked, becomes the
  // table's and is registered again.
  UnregisterOpenTable(id_);
  ::close(fd_);
  fd_ = out;
  window_.set_fd(fd_);
  RegisterOpenTable(fd_, &id_);
  // Only the 32 header bytes are kept, because the fields, header length and record length are the
  // same as before.
  head_.header.assign(head_bytes.begin(), head_bytes.begin() + L::kHeaderSize);
  head_.record_count = kept_count;
  pending_ = 0;
  written_ = false;
  // The packed file ends at its last kept record, and its counter is the 1 from EncodeTableHead.
  needs_trim_ = false;
  return Status::Ok();
}

Status DbfFile::ReadMemo(std::span<const std::uint8_t> field,
                         std::string* text) {
  text->clear();
  const std::uint32_t block = DecodeMemoPointer(field);
  // Block 0 is a blank field: an empty text, even when no memo file exists.
  if (block == 0) return Status::Ok();
  if (memo_ == nullptr) {
    // The reason Open could not open the memo file is reported again here.
    if (!memo_error_.ok())
      return Status(ErrorCode::kRead, memo_error_.message());
    return FileError(ErrorCode::kRead, name_, "table has no memo file");
  }
  return memo_->Read(block, text);
}

Status DbfFile::WriteMemo(std::string_view text,
                          std::span<std::uint8_t> field) {
  if (text.empty()) {
    // An empty text never touches the memo file.
    EncodeMemoPointer(0, field);
    return Status::Ok();
  }
  if (memo_ == nullptr) {
    if (!memo_error_.ok()) {
      return Status(ErrorCode::kWrite, memo_error_.message());
    }
    return FileError(ErrorCode::kWrite, name_, "table has no memo file");
  }
  std::uint32_t block = 0;
  Status s = memo_->Write(text, &block);
  // The field is set only after the text was stored, so a failure leaves it as it was.
  if (s.ok()) EncodeMemoPointer(block, field);
  return s;
}

Status DbfFile::Create(const std::string& path, std::string_view display_name,
                       const std::vector<FieldDef>& fields,
                       std::unique_ptr<DbfFile>* out) {
  const std::string shown(display_name);
  if (Status s = CheckFields(fields, shown); !s.ok()) return s;
  // Refused before anything on disk is touched.
  if (IsOpenInProcess(path)) {
    return Status(ErrorCode::kCreate,
                  Format(msg::kAlreadyOpen, StripDbf(display_name).c_str()));
  }
  const std::string name = BaseName(path);
  // The fixed texts of 901 followed by the message of the failure, which
  // names the file and the reason.
  auto cannot = [&](const char* text, const Status& failure) {
    // Combines the 901 text, with the display name filled in, and the failure that caused it.
    return WithCause(ErrorCode::kCreate, Format(text, shown.c_str()), failure);
  };
  struct stat st;
  // lstat does not follow links: only a real entry at the path is checked as a table, and anything
  // else goes to the unlink below.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    // Only a table that this run may take over is replaced; anything else
    // (a locked table, a file that is no table, a directory or a fifo) stays
    // as it is. O_NONBLOCK: opening a fifo must not wait for a writer.
    const int old = ::open(path.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (old < 0) {
      return cannot(msg::kCannotCreate,
                    IoError(ErrorCode::kCreate, name, "", errno));
    }
    TableHead head;
    Status usable = LockExclusive(old, name);
    // The old file is deleted only once it is locked and reads as a table.
    if (usable.ok()) usable = ReadHead(old, name, &head);
    if (!usable.ok()) {
      ::close(old);
      return cannot(msg::kCannotCreate, usable);
    }
    const bool deleted = ::unlink(path.c_str()) == 0;
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(old);
    if (!deleted) {
      return cannot(msg::kCannotDeleteOld,
                    IoError(ErrorCode::kCreate, name, "", error));
    }
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // A symlink is removed, never written through; its target stays.
    return cannot(msg::kCannotDeleteOld,
                  IoError(ErrorCode::kCreate, name, "", errno));
  }
  ::unlink(SiblingPath(path, ".dbt").c_str());
  ::unlink(SiblingPath(path, ".dbv").c_str());

  const std::vector<std::uint8_t> bytes = EncodeTableHead(fields, 0);
  int fd = -1;
  if (Status made = CreateFreshFile(path, name, &fd, nullptr, bytes);
      !made.ok()) {
    return cannot(msg::kCannotCreate, made);
  }
  // Until the DbfFile exists, any failure removes the new table file.
  auto fail = [&](Status status) {
    ::close(fd);
    ::unlink(path.c_str());
    return status;
  };
  if (Status locked = LockExclusive(fd, name); !locked.ok()) {
    return fail(cannot(msg::kCannotCreate, locked));
  }
  TableHead head;
  // The head is decoded from the bytes just written, so a new table passes the same checks as an
  // opened one.
  Status s = ReadHead(fd, name, &head);
  if (!s.ok()) return fail(s);

  std::unique_ptr<MemoFile> memo;
  // Bit 0x80 from VersionFor marks a memo field, so only such tables get a .dbt.
  if (VersionFor(fields) & 0x80) {
    s = MemoFile::Create(SiblingPath(path, ".dbt"), &memo);
    // Only a kCreate failure from the memo file gets a 901 text; other failures pass through as
    // they are.
    if (s.code() == ErrorCode::kCreate) {
      return fail(cannot(msg::kCannotCreate, s));
    }
    if (!s.ok()) return fail(s);
  }
  out->reset(new DbfFile(path, fd, false, std::move(head), std::move(memo),
                         Status::Ok()));
  return Status::Ok();
}

Status DbfFile::Open(const std::string& path, std::unique_ptr<DbfFile>* out) {
  const std::string name = BaseName(path);
  if (IsOpenInProcess(path)) {
    return FileError(ErrorCode::kRead, name, "already open in this run");
  }
  // A table that may only be read can still be read; a fifo in its place
  // opens without waiting, and ReadHead then refuses it.
  bool read_only = false;
  // OpenExisting reports through read_only whether the file could be opened only for reading.
  const int fd = OpenExisting(path, &read_only);
  if (fd < 0) {
    return IoError(ErrorCode::kRead, name, "cannot open", errno);
  }
  Status s = CheckMadeFile(fd, path, name);
  if (s.ok()) s = LockExclusive(fd, name);
  TableHead head;
  if (s.ok()) s = ReadHead(fd, name, &head);
  if (!s.ok()) {
    ::close(fd);
    return s;
  }
  // A missing or unreadable memo file does not fail Open; it is kept in memo_error_ and reported
  // at the first memo read or write.
  bool has_memo = false;
  for (const Field& f : head.fields) has_memo |= f.type == 'M';
  std::unique_ptr<MemoFile> memo;
  Status memo_status;
  if (has_memo) memo_status = MemoFile::Open(SiblingPath(path, ".dbt"), &memo);
  out->reset(new DbfFile(path, fd, read_only, std::move(head), std::move(memo),
                         std::move(memo_status)));
  return Status::Ok();
}

bool DbfFile::IsOpenInProcess(const std::string& path) {
  return IsRegisteredOpenTable(path);
}

int DbfFile::FieldIndex(std::string_view name) const {
  // Surrounding blanks are ignored, and the case fold covers only ASCII letters: " name " finds
  // the field NAME.
  const std::string_view wanted = LTrim(RTrim(name));
  auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  const std::vector<Field>& all = fields();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& have = all[i].name;
    // Names of another length are skipped before any characters are compared.
    if (have.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < have.size() && same; ++k) {
      same = upper(have[k]) == upper(wanted[k]);
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

bool DbfFile::has_memo() const {
  for (const Field& f : fields()) {
    if (f.type == 'M') return true;
  }
  return false;
}

}  // namespace platform
