#include "platform/table/dbf_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base/bytes.h"
#include "platform/table/change_counter.h"
#include "platform/table/dbf_header.h"
#include "platform/table/file_io.h"
#include "platform/table/memo_file.h"
#include "platform/base/text.h"

namespace platform {

namespace L = dbf_layout;

namespace {

// Records move between file and memory through one window of whole
// records: sequential reads fill it in large chunks, a jump reads a single
// record, and writes and appends collect in it until the window moves on.
constexpr std::size_t kWindowBytes = 512 * 1024;

constexpr std::uint8_t kDeleted = '*';

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string SiblingPath(const std::string& path, const char* extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

// Files open in this process, by device and inode, so that a second open or
// a create over an open table is recognised whatever name reaches the file.
class OpenFiles {
 public:
  void Add(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.insert({dev, ino});
  }
  void Remove(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.erase({dev, ino});
  }
  bool Contains(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(mu_);
    return files_.count({dev, ino}) != 0;
  }

 private:
  std::mutex mu_;
  std::set<std::pair<dev_t, ino_t>> files_;
};

OpenFiles& Registry() {
  static OpenFiles* files = new OpenFiles;
  return *files;
}

// Reads and validates the header and descriptors of the open file `fd`.
Status ReadHead(int fd, std::string_view name, TableHead* head) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return Status(ErrorCode::kRead, Format("%s: %s", std::string(name).c_str(),
                                           std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return Status(ErrorCode::kRead,
                  Format("%s: not a regular file", std::string(name).c_str()));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t header[L::kHeaderSize] = {};
  if (size >= L::kHeaderSize) {
    Status s = ReadExactlyAt(fd, header, 0, name);
    if (!s.ok()) return s;
  }
  Status s = DecodeHeader(header, size, name, head);
  if (!s.ok()) return s;
  std::vector<std::uint8_t> descriptors(head->header_length - L::kHeaderSize);
  s = ReadExactlyAt(fd, descriptors, L::kHeaderSize, name);
  if (!s.ok()) return s;
  return DecodeDescriptors(descriptors, name, head);
}

Status LockFile(int fd, std::string_view name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Status::Ok();
  const std::string who(name);
  if (errno == EWOULDBLOCK) {
    return Status(ErrorCode::kRead,
                  Format("%s: in use (locked) elsewhere", who.c_str()));
  }
  return Status(ErrorCode::kRead, Format("%s: cannot lock: %s", who.c_str(),
                                         std::strerror(errno)));
}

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
    return Status(ErrorCode::kArgument,
                  Format("%s: a table needs at least one field", who.c_str()));
  }
  std::uint64_t record_length = 1;
  for (const FieldDef& f : fields) {
    const std::uint32_t limit = f.type == 'C' ? 65535 : 255;
    if (f.length == 0 || f.length > limit || f.decimals > 255 ||
        std::strchr("CNFLDMV248", f.type) == nullptr || f.type == 0) {
      return Status(ErrorCode::kArgument,
                    Format("%s: field '%s' cannot be stored", who.c_str(),
                           f.name.c_str()));
    }
    record_length += f.length;
  }
  if (record_length > 65535) {
    return Status(ErrorCode::kSizeLimit, msg::kRecordTooLong);
  }
  return Status::Ok();
}

}  // namespace

class DbfFile::Impl {
 public:
  Impl(std::string path, int fd, bool read_only, TableHead head)
      : path_(std::move(path)),
        name_(BaseName(path_)),
        fd_(fd),
        read_only_(read_only),
        head_(std::move(head)) {
    Register();
    const std::uint32_t rl = head_.record_length;
    capacity_ =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, kWindowBytes / rl));
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      needs_trim_ = static_cast<std::uint64_t>(st.st_size) > DataEnd();
    }
  }

  ~Impl() { Release(); }

  const std::string& path() const { return path_; }
  const TableHead& head() const { return head_; }
  std::uint8_t change_counter() const {
    return head_.header[L::kChangeCounter];
  }

  void set_memo(std::unique_ptr<MemoFile> memo, Status error) {
    memo_ = std::move(memo);
    memo_error_ = std::move(error);
  }

  Status ReadRecord(std::uint32_t recno, std::span<std::uint8_t> out);
  Status ScanRecords(
      std::uint32_t offset, std::uint32_t length,
      const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>&
          visit);
  Status WriteRecord(std::uint32_t recno, std::span<const std::uint8_t> record);
  Status AppendRecord(std::span<const std::uint8_t> record);
  Status Commit();
  Status Close();
  Status Pack();
  Status ReadMemo(std::span<const std::uint8_t> field, std::string* text);
  Status WriteMemo(std::string_view text, std::span<std::uint8_t> field);

 private:
  std::uint64_t Offset(std::uint32_t recno) const {
    return head_.header_length + std::uint64_t{recno - 1} * head_.record_length;
  }
  std::uint64_t DataEnd() const { return Offset(head_.record_count + 1); }
  bool InWindow(std::uint32_t recno) const {
    return recno >= window_start_ && recno < window_start_ + window_count_;
  }
  std::uint8_t* Slot(std::uint32_t recno) {
    return window_.data() +
           std::size_t{recno - window_start_} * head_.record_length;
  }

  Status CheckOpen() const;
  Status CheckWritable() const;
  Status Flush();
  void CountOnlyWhatIsOnDisk();
  // The header as a commit writes it: pending writes folded into byte 31,
  // the record count, today's date.
  std::vector<std::uint8_t> CommittedHeader() const;
  // Loads a window from `recno` of up to `records` records.
  Status Load(std::uint32_t recno, std::uint32_t records);
  Status Put(std::uint32_t recno, std::span<const std::uint8_t> record);
  void CountWrite();
  void Register();
  void Release();

  std::string path_;
  std::string name_;
  int fd_;
  bool read_only_;
  TableHead head_;  // head_.record_count includes appends still in the window
  dev_t dev_ = 0;
  ino_t ino_ = 0;

  bool needs_trim_ = false;  // bytes after the last record (e.g. 0x1A)
  int pending_ = 0;          // writes since the last commit, 255 -> 2
  bool written_ = false;

  std::vector<std::uint8_t> window_;
  std::uint32_t capacity_ = 1;  // records the window holds
  std::uint32_t window_start_ = 0;
  std::uint32_t window_count_ = 0;
  bool dirty_ = false;
  std::uint32_t dirty_first_ = 0;
  std::uint32_t dirty_last_ = 0;
  std::uint32_t last_read_ = 0;
  std::uint32_t sequential_run_ = 0;  // reads that each followed the last

  std::unique_ptr<MemoFile> memo_;
  Status memo_error_;
};

void DbfFile::Impl::Register() {
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    Registry().Add(dev_, ino_);
  }
}

void DbfFile::Impl::Release() {
  if (fd_ < 0) return;
  Registry().Remove(dev_, ino_);
  ::close(fd_);  // drops the lock
  fd_ = -1;
  memo_.reset();
}

Status DbfFile::Impl::CheckOpen() const {
  if (fd_ >= 0) return Status::Ok();
  return Status(ErrorCode::kRead, Format("%s: table is closed", name_.c_str()));
}

Status DbfFile::Impl::CheckWritable() const {
  if (fd_ < 0) {
    return Status(ErrorCode::kWrite,
                  Format("%s: table is closed", name_.c_str()));
  }
  if (read_only_) {
    return Status(ErrorCode::kWrite,
                  Format("%s: the file is read-only", name_.c_str()));
  }
  return Status::Ok();
}

Status DbfFile::Impl::Flush() {
  if (!dirty_) return Status::Ok();
  const std::size_t rl = head_.record_length;
  std::span<const std::uint8_t> bytes(
      Slot(dirty_first_), std::size_t{dirty_last_ - dirty_first_ + 1} * rl);
  Status s = WriteAt(fd_, bytes, Offset(dirty_first_), name_);
  if (s.ok()) dirty_ = false;
  return s;
}

Status DbfFile::Impl::Load(std::uint32_t recno, std::uint32_t records) {
  Status s = Flush();
  if (!s.ok()) return s;
  const std::uint32_t n =
      std::min({capacity_, records, head_.record_count - recno + 1});
  const std::size_t rl = head_.record_length;
  if (window_.size() < std::size_t{n} * rl) {
    window_.resize(std::size_t{capacity_} * rl);
  }
  window_count_ = 0;
  s = ReadExactlyAt(fd_, std::span(window_.data(), std::size_t{n} * rl),
                    Offset(recno), name_);
  if (!s.ok()) return s;
  window_start_ = recno;
  window_count_ = n;
  return Status::Ok();
}

Status DbfFile::Impl::Put(std::uint32_t recno,
                          std::span<const std::uint8_t> record) {
  const std::size_t rl = head_.record_length;
  if (!InWindow(recno)) {
    const bool extends = window_count_ > 0 &&
                         recno == window_start_ + window_count_ &&
                         window_count_ < capacity_;
    if (extends) {
      ++window_count_;
    } else {
      Status s = Flush();
      if (!s.ok()) return s;
      if (window_.size() < std::size_t{capacity_} * rl) {
        window_.resize(std::size_t{capacity_} * rl);
      }
      window_start_ = recno;
      window_count_ = 1;
    }
  }
  std::memcpy(Slot(recno), record.data(), rl);
  if (!dirty_) {
    dirty_ = true;
    dirty_first_ = dirty_last_ = recno;
  } else {
    dirty_first_ = std::min(dirty_first_, recno);
    dirty_last_ = std::max(dirty_last_, recno);
  }
  return Status::Ok();
}

void DbfFile::Impl::CountWrite() {
  pending_ = NextPendingCount(pending_);
  written_ = true;
}

Status DbfFile::Impl::ScanRecords(
    std::uint32_t offset, std::uint32_t length,
    const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>&
        visit) {
  Status s = CheckOpen();
  if (!s.ok()) return s;
  if (std::size_t{offset} + length > head_.record_length) {
    return Status(ErrorCode::kRead,
                  Format("%s: no bytes %u to %u in a record", name_.c_str(),
                         offset, offset + length));
  }
  for (std::uint32_t recno = 1; recno <= head_.record_count; ++recno) {
    if (!InWindow(recno)) {
      s = Load(recno, capacity_);
      if (!s.ok()) return s;
    }
    visit(recno, std::span<const std::uint8_t>(Slot(recno) + offset, length));
  }
  last_read_ = head_.record_count;
  return Status::Ok();
}

Status DbfFile::Impl::ReadRecord(std::uint32_t recno,
                                 std::span<std::uint8_t> out) {
  Status s = CheckOpen();
  if (!s.ok()) return s;
  if (recno == 0 || recno > head_.record_count ||
      out.size() != head_.record_length) {
    return Status(ErrorCode::kRead,
                  Format("%s: no record %u", name_.c_str(), recno));
  }
  if (!InWindow(recno)) {
    // Read ahead only as far as reads have kept going forward: a scan in
    // some index order often meets the next record by chance, and reading
    // a whole window for it would copy far more than is used.
    std::uint32_t ahead = 1;
    if (recno == last_read_ + 1) ahead = 2u << std::min(sequential_run_, 20u);
    s = Load(recno, ahead);
    if (!s.ok()) return s;
  }
  std::memcpy(out.data(), Slot(recno), out.size());
  sequential_run_ = recno == last_read_ + 1 ? sequential_run_ + 1 : 0;
  last_read_ = recno;
  return Status::Ok();
}

Status DbfFile::Impl::WriteRecord(std::uint32_t recno,
                                  std::span<const std::uint8_t> record) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (recno == 0 || recno > head_.record_count ||
      record.size() != head_.record_length) {
    return Status(ErrorCode::kWrite,
                  Format("%s: no record %u", name_.c_str(), recno));
  }
  s = Put(recno, record);
  if (s.ok()) CountWrite();
  return s;
}

Status DbfFile::Impl::AppendRecord(std::span<const std::uint8_t> record) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (record.size() != head_.record_length ||
      head_.record_count == 0xFFFFFFFFu) {
    return Status(ErrorCode::kWrite,
                  Format("%s: cannot append a record", name_.c_str()));
  }
  if (needs_trim_) {
    // Whatever another program left after the last record (an end-of-file
    // byte) goes, so that the file ends with its last record.
    if (::ftruncate(fd_, static_cast<off_t>(DataEnd())) != 0) {
      return Status(ErrorCode::kWrite,
                    Format("%s: %s", name_.c_str(), std::strerror(errno)));
    }
    needs_trim_ = false;
  }
  s = Put(head_.record_count + 1, record);
  if (!s.ok()) return s;
  ++head_.record_count;
  CountWrite();
  return Status::Ok();
}

std::vector<std::uint8_t> DbfFile::Impl::CommittedHeader() const {
  std::vector<std::uint8_t> header = head_.header;
  std::span<std::uint8_t> bytes(header);
  header[L::kChangeCounter] =
      FoldChangeCounter(header[L::kChangeCounter], pending_);
  StoreLe32(bytes.subspan(L::kRecordCount), head_.record_count);
  StampDate(bytes);
  return header;
}

Status DbfFile::Impl::Commit() {
  if (fd_ < 0) return Status::Ok();
  Status s = Flush();
  if (!s.ok()) return s;
  if (!written_) return Status::Ok();
  std::vector<std::uint8_t> header = CommittedHeader();
  s = WriteAt(fd_, header, 0, name_);
  if (!s.ok()) return s;
  head_.header = std::move(header);
  pending_ = 0;
  written_ = false;
  return Status::Ok();
}

Status DbfFile::Impl::Close() {
  Status s = Commit();
  if (!s.ok()) CountOnlyWhatIsOnDisk();
  Release();
  return s;
}

// After a write failed (a full disk), records held in the window may never
// reach the file. The header still has to tell readers what the file holds:
// it counts the records whose bytes are all on disk, and the file ends with
// the last of them. Best effort: the failure itself was already reported.
// Checked by tests/platform/dbf_file_test.cc and tests/e2e/faults_test.cc.
void DbfFile::Impl::CountOnlyWhatIsOnDisk() {
  if (fd_ < 0 || read_only_ || !written_) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t data =
      size > head_.header_length ? size - head_.header_length : 0;
  const auto whole = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(head_.record_count, data / head_.record_length));
  if (whole < head_.record_count) {
    head_.record_count = whole;
    if (::ftruncate(fd_, static_cast<off_t>(DataEnd())) != 0) return;
  }
  dirty_ = false;
  window_count_ = 0;
  std::vector<std::uint8_t> header = CommittedHeader();
  if (WriteAt(fd_, header, 0, name_).ok()) {
    head_.header = std::move(header);
    pending_ = 0;
    written_ = false;
  }
}

Status DbfFile::Impl::Pack() {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  s = Flush();
  if (!s.ok()) return s;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    return Status(ErrorCode::kWrite,
                  Format("%s: %s", name_.c_str(), std::strerror(errno)));
  }
  // The packed table is written beside the old one and then takes its name,
  // so a failure half-way leaves the old file whole.
  std::string temp = path_ + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    return Status(ErrorCode::kWrite,
                  Format("%s: cannot create the packed file: %s", name_.c_str(),
                         std::strerror(errno)));
  }
  auto fail = [&](Status status) {
    ::close(out);
    ::unlink(temp.c_str());
    return status;
  };
  if (::fchmod(out, st.st_mode & 07777) != 0 || ::flock(out, LOCK_EX) != 0) {
    return fail(Status(ErrorCode::kWrite,
                       Format("%s: %s", name_.c_str(), std::strerror(errno))));
  }
  std::vector<FieldDef> defs(head_.fields.begin(), head_.fields.end());
  std::vector<std::uint8_t> head_bytes = EncodeTableHead(defs, 0);
  const std::size_t rl = head_.record_length;
  const std::uint32_t batch = capacity_;
  std::vector<std::uint8_t> in(std::size_t{batch} * rl);
  std::vector<std::uint8_t> kept;
  kept.reserve(in.size());
  std::uint64_t out_offset = head_bytes.size();
  std::uint32_t kept_count = 0;
  for (std::uint32_t r = 1; r <= head_.record_count;) {
    const std::uint32_t n = std::min(batch, head_.record_count - r + 1);
    s = ReadExactlyAt(fd_, std::span(in.data(), n * rl), Offset(r), name_);
    if (!s.ok()) return fail(s);
    kept.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* rec = in.data() + i * rl;
      if (rec[0] == kDeleted) continue;
      kept.insert(kept.end(), rec, rec + rl);
      ++kept_count;
    }
    s = WriteAt(out, kept, out_offset, name_);
    if (!s.ok()) return fail(s);
    out_offset += kept.size();
    r += n;
  }
  StoreLe32(std::span(head_bytes).subspan(L::kRecordCount), kept_count);
  s = WriteAt(out, head_bytes, 0, name_);
  if (!s.ok()) return fail(s);
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    return fail(
        Status(ErrorCode::kWrite, Format("%s: cannot replace the file: %s",
                                         name_.c_str(), std::strerror(errno))));
  }
  Registry().Remove(dev_, ino_);
  ::close(fd_);
  fd_ = out;
  Register();
  head_.header.assign(head_bytes.begin(), head_bytes.begin() + L::kHeaderSize);
  head_.record_count = kept_count;
  pending_ = 0;
  written_ = false;
  needs_trim_ = false;
  window_count_ = 0;
  last_read_ = 0;
  return Status::Ok();
}

Status DbfFile::Impl::ReadMemo(std::span<const std::uint8_t> field,
                               std::string* text) {
  text->clear();
  const std::uint32_t block = DecodeMemoPointer(field);
  if (block == 0) return Status::Ok();
  if (memo_ == nullptr) {
    if (!memo_error_.ok())
      return Status(ErrorCode::kRead, memo_error_.message());
    return Status(ErrorCode::kRead,
                  Format("%s: table has no memo file", name_.c_str()));
  }
  return memo_->Read(block, text);
}

Status DbfFile::Impl::WriteMemo(std::string_view text,
                                std::span<std::uint8_t> field) {
  if (text.empty()) {
    EncodeMemoPointer(0, field);
    return Status::Ok();
  }
  if (memo_ == nullptr) {
    if (!memo_error_.ok()) {
      return Status(ErrorCode::kWrite, memo_error_.message());
    }
    return Status(ErrorCode::kWrite,
                  Format("%s: table has no memo file", name_.c_str()));
  }
  std::uint32_t block = 0;
  Status s = memo_->Write(text, &block);
  if (s.ok()) EncodeMemoPointer(block, field);
  return s;
}

// --- DbfFile ---------------------------------------------------------------

DbfFile::DbfFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbfFile::~DbfFile() = default;

Status DbfFile::Create(const std::string& path, std::string_view display_name,
                       const std::vector<FieldDef>& fields,
                       std::unique_ptr<DbfFile>* out) {
  const std::string shown(display_name);
  if (Status s = CheckFields(fields, shown); !s.ok()) return s;
  if (IsOpenInProcess(path)) {
    return Status(ErrorCode::kCreate,
                  Format(msg::kAlreadyOpen, StripDbf(display_name).c_str()));
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a table that this run may take over is replaced; anything else
    // (a locked table, a file that is no table, a directory or a fifo) stays
    // as it is. O_NONBLOCK: opening a fifo must not wait for a writer.
    const int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    TableHead head;
    const bool replaceable = old >= 0 && LockFile(old, shown).ok() &&
                             ReadHead(old, shown, &head).ok();
    if (!replaceable) {
      if (old >= 0) ::close(old);
      return Status(ErrorCode::kCreate,
                    Format(msg::kCannotCreate, shown.c_str()));
    }
    const bool deleted = ::unlink(path.c_str()) == 0;
    ::close(old);
    if (!deleted) {
      return Status(ErrorCode::kCreate,
                    Format(msg::kCannotDeleteOld, shown.c_str()));
    }
  }
  ::unlink(SiblingPath(path, ".dbt").c_str());
  ::unlink(SiblingPath(path, ".dbv").c_str());

  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return Status(ErrorCode::kCreate,
                  Format(msg::kCannotCreate, shown.c_str()));
  }
  const std::string name = BaseName(path);
  auto fail = [&](Status status) {
    ::close(fd);
    ::unlink(path.c_str());
    return status;
  };
  if (!LockFile(fd, name).ok()) {
    return fail(
        Status(ErrorCode::kCreate, Format(msg::kCannotCreate, shown.c_str())));
  }
  const std::vector<std::uint8_t> bytes = EncodeTableHead(fields, 0);
  Status s = WriteAt(fd, bytes, 0, name);
  if (!s.ok()) return fail(s);
  TableHead head;
  s = ReadHead(fd, name, &head);
  if (!s.ok()) return fail(s);

  std::unique_ptr<MemoFile> memo;
  if (VersionFor(fields) & 0x80) {
    s = MemoFile::Create(SiblingPath(path, ".dbt"), &memo);
    if (!s.ok()) return fail(s);
  }
  auto impl = std::make_unique<Impl>(path, fd, false, std::move(head));
  impl->set_memo(std::move(memo), Status::Ok());
  out->reset(new DbfFile(std::move(impl)));
  return Status::Ok();
}

Status DbfFile::Open(const std::string& path, std::unique_ptr<DbfFile>* out) {
  const std::string name = BaseName(path);
  if (IsOpenInProcess(path)) {
    return Status(ErrorCode::kRead,
                  Format("%s: already open in this run", name.c_str()));
  }
  bool read_only = false;
  // O_NONBLOCK: a fifo in place of a table must not make the open wait for
  // a writer; ReadHead then refuses it. Regular files ignore the flag.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A table that may only be read can still be read.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    read_only = true;
  }
  if (fd < 0) {
    return Status(ErrorCode::kRead, Format("%s: cannot open: %s", name.c_str(),
                                           std::strerror(errno)));
  }
  Status s = LockFile(fd, name);
  TableHead head;
  if (s.ok()) s = ReadHead(fd, name, &head);
  if (!s.ok()) {
    ::close(fd);
    return s;
  }
  bool has_memo = false;
  for (const Field& f : head.fields) has_memo |= f.type == 'M';
  auto impl = std::make_unique<Impl>(path, fd, read_only, std::move(head));
  if (has_memo) {
    std::unique_ptr<MemoFile> memo;
    Status memo_status = MemoFile::Open(SiblingPath(path, ".dbt"), &memo);
    impl->set_memo(std::move(memo), std::move(memo_status));
  }
  out->reset(new DbfFile(std::move(impl)));
  return Status::Ok();
}

bool DbfFile::IsOpenInProcess(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return Registry().Contains(st.st_dev, st.st_ino);
}

const std::string& DbfFile::path() const { return impl_->path(); }
const std::vector<Field>& DbfFile::fields() const {
  return impl_->head().fields;
}

int DbfFile::FieldIndex(std::string_view name) const {
  const std::string_view wanted = LTrim(RTrim(name));
  auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  const std::vector<Field>& all = fields();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& have = all[i].name;
    if (have.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < have.size() && same; ++k) {
      same = upper(have[k]) == upper(wanted[k]);
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

std::uint32_t DbfFile::record_count() const {
  return impl_->head().record_count;
}
std::uint32_t DbfFile::record_length() const {
  return impl_->head().record_length;
}
std::uint32_t DbfFile::header_length() const {
  return impl_->head().header_length;
}
bool DbfFile::has_memo() const {
  for (const Field& f : fields()) {
    if (f.type == 'M') return true;
  }
  return false;
}
std::uint8_t DbfFile::change_counter() const { return impl_->change_counter(); }

Status DbfFile::ReadRecord(std::uint32_t recno, std::span<std::uint8_t> out) {
  return impl_->ReadRecord(recno, out);
}
Status DbfFile::WriteRecord(std::uint32_t recno,
                            std::span<const std::uint8_t> record) {
  return impl_->WriteRecord(recno, record);
}
Status DbfFile::ScanRecords(
    std::uint32_t offset, std::uint32_t length,
    const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>&
        visit) {
  return impl_->ScanRecords(offset, length, visit);
}
Status DbfFile::AppendRecord(std::span<const std::uint8_t> record) {
  return impl_->AppendRecord(record);
}
Status DbfFile::Commit() { return impl_->Commit(); }
Status DbfFile::Close() { return impl_->Close(); }
Status DbfFile::Pack() { return impl_->Pack(); }
Status DbfFile::ReadMemo(std::span<const std::uint8_t> field,
                         std::string* text) {
  return impl_->ReadMemo(field, text);
}
Status DbfFile::WriteMemo(std::string_view text,
                          std::span<std::uint8_t> field) {
  return impl_->WriteMemo(text, field);
}

}  // namespace platform
