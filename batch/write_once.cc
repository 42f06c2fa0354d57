// The write stage of the write-once path: one job per file the phases
// leave, in the order the phases first make them. Record images are put
// together from the inputs' records, moved as the appends move them, and
// the blocks of values the plan encoded once; indexes are written from the
// plan's key orders. The files and the steps' files are compared byte for
// byte in tests/batch/write_once_test.cc.

#include "batch/write_once.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "batch/definitions.h"
#include "batch/plan.h"
#include "batch/plan_inputs.h"
#include "batch/structures.h"
#include "platform/base/bytes.h"
#include "platform/base/error_handler.h"
#include "platform/base/interrupt.h"
#include "platform/index/index_file.h"
#include "platform/index/key_ranking.h"
#include "platform/table/dbf_header.h"
#include "platform/table/field_codec.h"
#include "platform/table/file_io.h"
#include "platform/table/memo_file.h"
#include "platform/table/output_file.h"
#include "platform/table/table_writer.h"
#include "platform/table/write_pipeline.h"

namespace batch {

namespace {

namespace fs = std::filesystem;
using platform::Field;
using platform::FieldDef;
using platform::KeyOrder;
using platform::OutputJob;
using platform::Status;
using Bytes = std::span<const std::uint8_t>;

// Bytes of output a chunk holds, about.
constexpr std::size_t kChunkBytes = 2 << 20;
constexpr std::size_t kMaxThreads = 4;

std::string PathIn(const Plan& plan, std::string_view file) {
  return (fs::path(plan.directory) / std::string(file)).string();
}

// A table's records read by number from any thread.
class RecordSource {
 public:
  explicit RecordSource(const InputTable& table)
      : name_(fs::path(table.path).filename().string()),
        header_length_(table.file->header_length()),
        record_length_(table.file->record_length()) {
    fd_ = ::open(table.path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~RecordSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint32_t record_length() const { return record_length_; }

  // Records first .. first + count - 1 into `out`.
  Status Read(std::uint32_t first, std::uint32_t count,
              std::vector<std::uint8_t>* out) const {
    out->resize(std::size_t{count} * record_length_);
    return platform::ReadExactlyAt(
        fd_, *out,
        header_length_ + std::uint64_t{first - 1} * record_length_, name_);
  }

 private:
  std::string name_;
  std::uint32_t header_length_;
  std::uint32_t record_length_;
  int fd_ = -1;
};

// --- Memo texts -------------------------------------------------------------

// The memo texts of a table made from core's records, in the order it
// stores them, and the block each gets in its memo file.
struct MemoTexts {
  std::vector<std::uint64_t> source;  // byte offset in core.dbt
  std::vector<std::uint32_t> length;
  std::vector<std::uint32_t> block;
  std::uint32_t next_free = 1;

  void Add(std::uint32_t source_block, std::int64_t text_length) {
    source.push_back(std::uint64_t{source_block} * platform::MemoFile::kBlockSize);
    length.push_back(static_cast<std::uint32_t>(text_length));
    block.push_back(next_free);
    next_free += static_cast<std::uint32_t>(
        (text_length + platform::MemoFile::kBlockSize) /
        platform::MemoFile::kBlockSize);
  }
};

// Per record of the table, per memo field of core: the block of its text
// (0 for an empty text). `records` lists the core records in table order.
struct MemoPointers {
  std::vector<std::uint32_t> blocks;
  MemoTexts texts;
};

MemoPointers AssignMemo(const Plan& plan,
                        const std::vector<std::uint32_t>& records) {
  MemoPointers out;
  const std::size_t fields = plan.memo.fields.size();
  out.blocks.reserve(records.size() * fields);
  for (std::uint32_t recno : records) {
    for (std::size_t m = 0; m < fields; ++m) {
      const std::size_t at = std::size_t{recno - 1} * fields + m;
      const std::int64_t length = plan.memo.lengths[at];
      if (length < 0) {
        out.blocks.push_back(0);
      } else {
        out.blocks.push_back(out.texts.next_free);
        out.texts.Add(plan.memo.blocks[at], length);
      }
    }
  }
  return out;
}

// --- Records of papers ----------------------------------------------------

// Moves a core record into a record of i3core's layout as the append from
// core moves it: deletion byte blank, numbers re-stored where they were not
// written as the codec writes them, memo texts at `memo` (blocks per memo
// field), the document type cut before its first ";".
class PaperMover {
 public:
  explicit PaperMover(const Plan& plan) : plan_(plan) {
    for (int i = 0; i < static_cast<int>(plan.core.copied.size()); ++i) {
      const Field& f = plan.core.field(i);
      if (f.type == 'N' || f.type == 'F') numeric_.push_back(&f);
    }
    for (int m : plan.memo.fields) memo_.push_back(&plan.core.field(m));
    dt_ = &plan.core.field(plan.core_dt);
    length_ = plan.core.file->record_length();
  }

  void Move(Bytes core, std::span<const std::uint32_t> memo,
            std::uint8_t* out) const {
    out[0] = ' ';
    std::memcpy(out + 1, core.data() + 1, length_ - 1);
    for (const Field* f : numeric_) {
      const Bytes from = core.subspan(f->offset, f->length);
      if (!platform::IsEncodedNumeric(from, static_cast<int>(f->decimals))) {
        (void)platform::MoveFieldBytes(f->type, static_cast<int>(f->decimals),
                                       from, std::span(out + f->offset, f->length));
      }
    }
    for (std::size_t m = 0; m < memo_.size(); ++m) {
      platform::EncodeMemoPointer(memo[m],
                                  std::span(out + memo_[m]->offset, memo_[m]->length));
    }
    std::uint8_t* dt = out + dt_->offset;
    auto* cut = static_cast<std::uint8_t*>(std::memchr(dt, ';', dt_->length));
    if (cut != nullptr) std::memset(cut, ' ', dt_->length - (cut - dt));
  }

  std::uint32_t length() const { return length_; }

 private:
  const Plan& plan_;
  std::vector<const Field*> numeric_;
  std::vector<const Field*> memo_;
  const Field* dt_;
  std::uint32_t length_;
};

// Offsets of the thirteen fields in a block, as i3core lays them out.
std::size_t BlockOffset(std::string_view name) {
  std::size_t offset = 0;
  for (const AddedField& f : kPaperFields) {
    if (f.name == name) return offset;
    offset += static_cast<std::size_t>(f.length);
  }
  return offset;
}
const std::size_t kPercentileAt = BlockOffset("percentile");
const std::size_t kI3jAt = BlockOffset("i3j");
const std::size_t kI3fAt = BlockOffset("i3f");
const std::size_t kJcsAt = BlockOffset("jcs");
const std::size_t kFcsAt = BlockOffset("fcs");
const std::size_t kJncsAt = BlockOffset("jncs");
const std::size_t kFncsAt = BlockOffset("fncs");
const std::size_t kR6jAt = BlockOffset("r6j");
const std::size_t kR6fAt = BlockOffset("r6f");
constexpr std::size_t kScoreWidth = 9;  // N 9.3
constexpr std::size_t kClassWidth = 6;  // N 6

// A paper's block as a copy of its record carries it: fields never written
// read 0, and the copy stores that 0.
void CopyBlock(const Plan& plan, std::uint32_t paper, std::uint8_t* out) {
  std::memcpy(out, &plan.blocks[std::size_t{paper} * kBlockSize], kBlockSize);
  const std::uint8_t blank = plan.blank_fields[paper];
  if (blank == 0) return;
  static constexpr char kZero[] = "    0.000";
  for (auto [bit, at] : {std::pair{kBlankI3j, kI3jAt}, std::pair{kBlankI3f, kI3fAt},
                         std::pair{kBlankJncs, kJncsAt},
                         std::pair{kBlankFncs, kFncsAt}}) {
    if (blank & bit) std::memcpy(out + at, kZero, kScoreWidth);
  }
}

// A table of `fields` whose records a subclass encodes.
class TableJob : public OutputJob {
 public:
  TableJob(const Plan& plan, std::string_view name,
           std::vector<FieldDef> fields, std::uint32_t records,
           std::uint8_t counter, bool erase_first)
      : name_(std::string(name) + ".dbf"),
        display_(name),
        path_(PathIn(plan, name_)),
        fields_(std::move(fields)),
        records_(records),
        counter_(counter),
        erase_first_(erase_first) {
    platform::LayOutFields(fields_, &record_length_);
    per_chunk_ = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kChunkBytes / record_length_));
  }

  const std::string& name() const override { return name_; }
  std::size_t chunk_count() const override {
    return (records_ + per_chunk_ - 1) / per_chunk_;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::uint32_t first = static_cast<std::uint32_t>(index) * per_chunk_;
    const std::uint32_t count = std::min(per_chunk_, records_ - first);
    out->resize(std::size_t{count} * record_length_);
    return EncodeRecords(first, count, out->data());
  }
  Status Open() override {
    if (erase_first_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
    return platform::TableWriter::Create(path_, display_, fields_, &writer_);
  }
  Status Write(Bytes chunk) override { return writer_->Append(chunk); }
  Status Finish() override {
    Status s = writer_->Finish(counter_);
    writer_.reset();
    return s;
  }
  Status Stop() override {
    Status s = writer_->Stop();
    writer_.reset();
    return s;
  }

  std::uint32_t record_length() const { return record_length_; }
  const std::vector<FieldDef>& fields() const { return fields_; }

 protected:
  // Records first .. first + count - 1 (from 0) into `out`, every byte.
  virtual Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                               std::uint8_t* out) const = 0;

 private:
  std::string name_;
  std::string display_;
  std::string path_;
  std::vector<FieldDef> fields_;
  std::uint32_t records_;
  std::uint8_t counter_;
  bool erase_first_;
  std::uint32_t record_length_ = 0;
  std::uint32_t per_chunk_ = 1;
  std::unique_ptr<platform::TableWriter> writer_;
};

// i3core or temp2: the papers in record order.
class PaperTableJob : public TableJob {
 public:
  enum class Kind { kI3core, kTemp2 };

  PaperTableJob(const Plan& plan, Kind kind, std::vector<FieldDef> fields,
                const RecordSource& core, const MemoPointers& memo,
                std::uint8_t counter)
      : TableJob(plan, kind == Kind::kI3core ? "i3core" : "temp2",
                 std::move(fields), plan.papers, counter,
                 kind == Kind::kTemp2),
        plan_(plan),
        kind_(kind),
        core_(core),
        memo_(memo),
        mover_(plan) {}

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    // The papers of a chunk come from one stretch of core.
    const std::uint32_t from = plan_.core_recno[first];
    const std::uint32_t to = plan_.core_recno[first + count - 1];
    std::vector<std::uint8_t> records;
    Status s = core_.Read(from, to - from + 1, &records);
    if (!s.ok()) return s;
    const std::size_t fields = plan_.memo.fields.size();
    const std::uint32_t core_length = mover_.length();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t p = first + i;
      std::uint8_t* record = out + std::size_t{i} * record_length();
      const Bytes source(&records[std::size_t{plan_.core_recno[p] - from} * core_length],
                         core_length);
      std::span<const std::uint32_t> memo;
      if (fields > 0) {
        memo = std::span(memo_.blocks).subspan(std::size_t{p} * fields, fields);
      }
      mover_.Move(source, memo, record);
      std::uint8_t* block = record + core_length;
      if (kind_ == Kind::kI3core) {
        std::memcpy(block, &plan_.blocks[std::size_t{p} * kBlockSize], kBlockSize);
      } else {
        CopyBlock(plan_, p, block);
        (void)platform::EncodeNumeric(plan_.j9->rank(plan_.j9_ids[p]) + 1, 0,
                                      std::span(block + kBlockSize, 4));
      }
    }
    return Status::Ok();
  }

 private:
  const Plan& plan_;
  Kind kind_;
  const RecordSource& core_;
  const MemoPointers& memo_;
  PaperMover mover_;
};

// maltrov: i3core's papers in the order of its index on -tc, each with its
// tie-rank percentile, the tie group's mean and its class.
class MaltrovJob : public TableJob {
 public:
  MaltrovJob(const Plan& plan, std::vector<FieldDef> fields,
             const RecordSource& core, const MemoPointers& memo)
      : TableJob(plan, "maltrov", std::move(fields), plan.papers,
                 plan.counters.maltrov, true),
        plan_(plan),
        core_(core),
        memo_(memo),
        mover_(plan) {}

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    // The chunk's papers lie all over core: read them in the order of
    // core, a stretch at a time where they lie close together.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      wanted[i] = {plan_.core_recno[plan_.maltrov_papers[first + i]], i};
    }
    std::sort(wanted.begin(), wanted.end());
    const std::uint32_t core_length = mover_.length();
    std::vector<std::uint8_t> stretch;
    for (std::size_t a = 0; a < wanted.size();) {
      std::size_t b = a + 1;
      while (b < wanted.size() &&
             wanted[b].first - wanted[b - 1].first <= kGapToReadThrough) {
        ++b;
      }
      const std::uint32_t from = wanted[a].first;
      Status s = core_.Read(from, wanted[b - 1].first - from + 1, &stretch);
      if (!s.ok()) return s;
      for (std::size_t w = a; w < b; ++w) {
        const Bytes source(&stretch[std::size_t{wanted[w].first - from} * core_length],
                           core_length);
        EncodeRecord(first + wanted[w].second, source,
                     out + std::size_t{wanted[w].second} * record_length());
      }
      a = b;
    }
    return Status::Ok();
  }

 private:
  // Records between two wanted ones that are read rather than skipped.
  static constexpr std::uint32_t kGapToReadThrough = 8;

  // Maltrov record k + 1 from its paper's core record.
  void EncodeRecord(std::uint32_t k, Bytes source, std::uint8_t* record) const {
    const std::size_t fields = plan_.memo.fields.size();
    std::span<const std::uint32_t> memo;
    if (fields > 0) {
      memo = std::span(memo_.blocks).subspan(std::size_t{k} * fields, fields);
    }
    mover_.Move(source, memo, record);
    std::uint8_t* block = record + mover_.length();
    CopyBlock(plan_, plan_.maltrov_papers[k], block);
    (void)platform::EncodeNumeric(
        static_cast<double>(plan_.maltrov_percentile[k]) / 1000, 3,
        std::span(block + kPercentileAt, kScoreWidth));
    const double i3f = static_cast<double>(plan_.maltrov_i3f[k]) / 1000;
    (void)platform::EncodeNumeric(i3f, 3, std::span(block + kI3fAt, kScoreWidth));
    (void)platform::EncodeNumeric(SixClass(i3f), 0,
                                  std::span(block + kR6fAt, kClassWidth));
  }

  const Plan& plan_;
  const RecordSource& core_;
  const MemoPointers& memo_;
  PaperMover mover_;
};

// spss: the papers the admission filter shows, in j9 order, with seven of
// temp2's fields.
class SpssJob : public TableJob {
 public:
  SpssJob(const Plan& plan, std::vector<FieldDef> fields,
          std::vector<std::uint32_t> papers)
      : TableJob(plan, "spss", std::move(fields),
                 static_cast<std::uint32_t>(papers.size()),
                 plan.counters.spss, true),
        plan_(plan),
        papers_(std::move(papers)) {}

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    const Field& tc = plan_.core.field(plan_.core_tc);
    const std::size_t j9_length = plan_.j9->key_length();
    std::uint8_t block[kBlockSize];
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t p = papers_[first + i];
      std::uint8_t* at = out + std::size_t{i} * record_length();
      *at++ = ' ';
      const Bytes j9 = plan_.j9->key(plan_.j9_ids[p]);
      std::memcpy(at, j9.data(), j9_length);
      at += j9_length;
      (void)platform::EncodeNumeric(plan_.tc[p], static_cast<int>(tc.decimals),
                                    std::span(at, tc.length));
      at += tc.length;
      CopyBlock(plan_, p, block);
      std::memcpy(at, block + kI3jAt, kScoreWidth);
      at += kScoreWidth;
      std::memcpy(at, block + kI3fAt, kScoreWidth);
      at += kScoreWidth;
      (void)platform::EncodeNumeric(plan_.j9->rank(plan_.j9_ids[p]) + 1, 0,
                                    std::span(at, 4));
      at += 4;
      std::memcpy(at, block + kR6jAt, kClassWidth);
      at += kClassWidth;
      std::memcpy(at, block + kR6fAt, kClassWidth);
    }
    return Status::Ok();
  }

 private:
  const Plan& plan_;
  std::vector<std::uint32_t> papers_;
};

// i3cs or i3au: every address or author record with the nine values of the
// paper a seek on its nr finds (zeros without one).
class AddressTableJob : public TableJob {
 public:
  AddressTableJob(const Plan& plan, const InputTable& input,
                  const std::vector<std::uint32_t>& papers,
                  std::string_view name, std::vector<FieldDef> fields,
                  std::uint8_t counter, const RecordSource& source)
      : TableJob(plan, name, std::move(fields), input.file->record_count(),
                 counter, false),
        plan_(plan),
        papers_(papers),
        source_(source) {
    for (const Field& f : input.file->fields()) {
      if (f.type == 'N' || f.type == 'F') numeric_.push_back(&f);
    }
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    std::vector<std::uint8_t> records;
    Status s = source_.Read(first + 1, count, &records);
    if (!s.ok()) return s;
    const std::uint32_t length = source_.record_length();
    std::uint8_t block[kBlockSize];
    for (std::uint32_t i = 0; i < count; ++i) {
      const Bytes from(&records[std::size_t{i} * length], length);
      std::uint8_t* record = out + std::size_t{i} * record_length();
      record[0] = from[0] == '*' ? '*' : ' ';
      std::memcpy(record + 1, from.data() + 1, length - 1);
      for (const Field* f : numeric_) {
        const Bytes bytes = from.subspan(f->offset, f->length);
        if (!platform::IsEncodedNumeric(bytes, static_cast<int>(f->decimals))) {
          (void)platform::MoveFieldBytes(f->type, static_cast<int>(f->decimals),
                                         bytes,
                                         std::span(record + f->offset, f->length));
        }
      }
      const std::uint32_t paper = papers_[first + i];
      std::uint8_t* at = record + length;
      if (paper == kNoPaper) {
        static constexpr char kZeros[] =
            "     0    0.000    0.000    0.000    0.000    0.000    0.000"
            "    0    0";
        std::memcpy(at, kZeros, sizeof kZeros - 1);
        continue;
      }
      std::memcpy(at, &plan_.address_tc[std::size_t{paper} * 6], 6);
      at += 6;
      CopyBlock(plan_, paper, block);
      for (std::size_t offset : {kI3fAt, kI3jAt, kJcsAt, kFcsAt, kJncsAt, kFncsAt}) {
        std::memcpy(at, block + offset, kScoreWidth);
        at += kScoreWidth;
      }
      // Classes 1 to 6 in five places.
      std::memcpy(at, block + kR6fAt + 1, kClassWidth - 1);
      std::memcpy(at + kClassWidth - 1, block + kR6jAt + 1, kClassWidth - 1);
    }
    return Status::Ok();
  }

 private:
  const Plan& plan_;
  const std::vector<std::uint32_t>& papers_;
  const RecordSource& source_;
  std::vector<const Field*> numeric_;
};

// The key a group's output record holds: its upper-cased key cut or padded
// to the output key's width.
void CopyGroupKey(const platform::KeyRanking& ranking, std::uint32_t rank,
                  std::span<std::uint8_t> out) {
  const Bytes key = ranking.key(ranking.id_at(rank));
  const std::size_t n = std::min(key.size(), out.size());
  std::memcpy(out.data(), key.data(), n);
  std::memset(out.data() + n, ' ', out.size() - n);
}

// An aggregation table: one record per key group, in key order.
class GroupTableJob : public TableJob {
 public:
  GroupTableJob(const Plan& plan, const Aggregation& aggregation,
                std::string_view name, std::string_view key, int width,
                std::uint8_t counter)
      : TableJob(plan, name, AggregationFields(key, width),
                 aggregation.ranking.size(), counter, false),
        aggregation_(aggregation),
        width_(static_cast<std::size_t>(width)) {}

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    const platform::KeyRanking& ranking = aggregation_.ranking;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* at = out + std::size_t{i} * record_length();
      *at++ = ' ';
      const std::uint32_t rank = first + i;
      CopyGroupKey(ranking, rank, std::span(at, width_));
      at += width_;
      const GroupSums& sums = aggregation_.sums[ranking.id_at(rank)];
      const std::pair<double, int> values[] = {
          {sums.count, 0},
          {static_cast<double>(sums.tc), 0},
          {static_cast<double>(sums.i3f) / 1000, 3},
          {static_cast<double>(sums.i3j) / 1000, 3},
          {static_cast<double>(sums.r6f), 0},
          {static_cast<double>(sums.r6j), 0}};
      for (std::size_t f = 0; f < kSumFields.size(); ++f) {
        const auto width = static_cast<std::size_t>(kSumFields[f].length);
        (void)platform::EncodeNumeric(values[f].first, values[f].second,
                                      std::span(at, width));
        at += width;
      }
    }
    return Status::Ok();
  }

 private:
  const Aggregation& aggregation_;
  std::size_t width_;
};

// temp.dbf as the last aggregation leaves it: the structure table of
// i3au_t.
class StructureJob : public TableJob {
 public:
  explicit StructureJob(const Plan& plan)
      : TableJob(plan, "temp", StructureTableFields(), 1 + kSumFields.size(),
                 plan.counters.structure, false) {}

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t row = first + i;
      const AddedField field =
          row == 0 ? AddedField{"au", 80, kNoDecimals} : kSumFields[row - 1];
      std::uint8_t* record = out + std::size_t{i} * record_length();
      std::memset(record, ' ', record_length());
      (void)platform::EncodeCharacter(field.name, std::span(record + 1, 10));
      record[11] = row == 0 ? 'c' : 'n';
      (void)platform::EncodeNumeric(field.length, 0, std::span(record + 12, 3));
      if (field.decimals != kNoDecimals) {
        (void)platform::EncodeNumeric(field.decimals, 0, std::span(record + 15, 4));
      }
    }
    return Status::Ok();
  }
};

// A memo file: the texts of core's records, each at its block.
class MemoJob : public OutputJob {
 public:
  MemoJob(const Plan& plan, std::string_view table, const MemoTexts& texts,
          int core_memo_fd)
      : name_(std::string(table) + ".dbt"),
        path_(PathIn(plan, name_)),
        texts_(texts),
        fd_(core_memo_fd) {}

  const std::string& name() const override { return name_; }
  std::size_t chunk_count() const override {
    return (texts_.length.size() + kTextsPerChunk - 1) / kTextsPerChunk;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::size_t first = index * kTextsPerChunk;
    const std::size_t last = std::min(texts_.length.size(), first + kTextsPerChunk);
    constexpr std::size_t kBlock = platform::MemoFile::kBlockSize;
    const std::uint64_t start = std::uint64_t{texts_.block[first]} * kBlock;
    const std::uint64_t end =
        last < texts_.length.size()
            ? std::uint64_t{texts_.block[last]} * kBlock
            : std::uint64_t{texts_.block[last - 1]} * kBlock +
                  texts_.length[last - 1] + 1;
    out->assign(end - start, 0);
    for (std::size_t t = first; t < last; ++t) {
      std::uint8_t* at = out->data() + (std::uint64_t{texts_.block[t]} * kBlock - start);
      Status s = platform::ReadExactlyAt(fd_, std::span(at, texts_.length[t]),
                                         texts_.source[t], "core.dbt");
      if (!s.ok()) return s;
      at[texts_.length[t]] = 0x1A;
    }
    return Status::Ok();
  }
  Status Open() override {
    // The memo file the table's create made: its header stays valid until
    // the last one is written.
    Status s = platform::OutputFile::Open(path_, platform::ErrorCode::kWrite,
                                          name_, /*truncate=*/false, &file_);
    if (s.ok()) file_->set_end(platform::MemoFile::kBlockSize);
    return s;
  }
  Status Write(Bytes chunk) override { return file_->Append(chunk); }
  Status Finish() override {
    std::uint8_t header[4];
    platform::StoreLe32(header, texts_.next_free);
    Status s = file_->WriteAt(0, header);
    file_.reset();
    return s;
  }
  Status Stop() override {
    file_.reset();
    return Status::Ok();
  }

 private:
  static constexpr std::size_t kTextsPerChunk = 2048;

  std::string name_;
  std::string path_;
  const MemoTexts& texts_;
  int fd_;
  std::unique_ptr<platform::OutputFile> file_;
};

// --- Indexes ---------------------------------------------------------------

// A key order with the data it was formed from.
class OwnedOrder : public KeyOrder {
 public:
  std::unique_ptr<platform::KeyRanking> ranking;
  std::vector<std::uint32_t> ids;
  std::unique_ptr<KeyOrder> order;

  std::size_t size() const override { return order->size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return order->recno(pos);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    order->CopyKey(pos, out);
  }
};

// The index on the key field of an aggregation table: its records are
// written in key order, so the index holds them in record order.
class GroupKeyOrder : public KeyOrder {
 public:
  explicit GroupKeyOrder(const Aggregation& aggregation)
      : ranking_(aggregation.ranking) {}
  std::size_t size() const override { return ranking_.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return static_cast<std::uint32_t>(pos + 1);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    CopyGroupKey(ranking_, static_cast<std::uint32_t>(pos), out);
  }

 private:
  const platform::KeyRanking& ranking_;
};

using OrderFactory = std::function<std::unique_ptr<KeyOrder>()>;

class IndexJob : public OutputJob {
 public:
  IndexJob(const Plan& plan, std::string_view name, platform::IndexSpec spec,
           std::uint64_t keys, std::uint8_t counter, OrderFactory factory)
      : name_(std::string(name) + ".idx"),
        path_(PathIn(plan, name_)),
        spec_(std::move(spec)),
        pages_(platform::IndexPageCount(keys, spec_.key_length)),
        counter_(counter),
        factory_(std::move(factory)) {}

  const std::string& name() const override { return name_; }
  Status Prepare() override {
    order_ = factory_();
    layout_ = std::make_unique<platform::IndexLayout>(spec_, *order_);
    return Status::Ok();
  }
  std::size_t chunk_count() const override {
    return (pages_ + kPagesPerChunk - 1) / kPagesPerChunk;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::uint32_t first =
        1 + static_cast<std::uint32_t>(index * kPagesPerChunk);
    const std::uint32_t count = std::min<std::uint32_t>(
        kPagesPerChunk, layout_->page_count() - first + 1);
    constexpr std::size_t kPage = platform::IndexLayout::kPageSize;
    out->resize(std::size_t{count} * kPage);
    for (std::uint32_t i = 0; i < count; ++i) {
      layout_->EncodePage(first + i, std::span(*out).subspan(i * kPage, kPage));
    }
    return Status::Ok();
  }
  Status Open() override {
    Status s = platform::OutputFile::Open(path_, platform::ErrorCode::kIndexCreate,
                                          platform::msg::kIndexCreate,
                                          /*truncate=*/true, &file_);
    if (s.ok()) file_->set_end(platform::IndexLayout::kPageSize);
    return s;
  }
  Status Write(Bytes chunk) override { return file_->Append(chunk); }
  Status Finish() override {
    std::vector<std::uint8_t> header(platform::IndexLayout::kPageSize);
    layout_->EncodeHeader(counter_, header);
    Status s = file_->WriteAt(0, header);
    file_.reset();
    return s;
  }
  // An index without its header is no index: it goes.
  Status Stop() override {
    file_.reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
    return Status::Ok();
  }
  void Release() override {
    layout_.reset();
    order_.reset();
  }

 private:
  static constexpr std::uint32_t kPagesPerChunk = 4096;

  std::string name_;
  std::string path_;
  platform::IndexSpec spec_;
  std::uint32_t pages_;
  std::uint8_t counter_;
  OrderFactory factory_;
  std::unique_ptr<KeyOrder> order_;
  std::unique_ptr<platform::IndexLayout> layout_;
  std::unique_ptr<platform::OutputFile> file_;
};

platform::IndexSpec CharacterSpec(std::string_view expression,
                                  std::size_t key_length,
                                  std::string_view table, bool unique = false) {
  platform::IndexSpec spec;
  spec.expression = *platform::KeyExpression::Parse(expression);
  spec.type = platform::KeyType::kCharacter;
  spec.key_length = static_cast<std::uint32_t>(key_length);
  spec.unique = unique;
  spec.table_file_name = std::string(table) + ".dbf";
  return spec;
}

platform::IndexSpec KeySpec(std::string_view expression, const Field& field,
                            std::string_view table, bool upper = false) {
  if (field.type == 'C' || upper) {
    return CharacterSpec(expression, field.length, table);
  }
  platform::IndexSpec spec;
  spec.expression = *platform::KeyExpression::Parse(expression);
  spec.type = platform::KeyType::kNumeric;
  spec.key_length = 8;
  spec.width = field.length;
  spec.decimals = field.decimals;
  spec.table_file_name = std::string(table) + ".dbf";
  return spec;
}

std::unique_ptr<KeyOrder> RankedOrder(const platform::KeyRanking& ranking,
                                      std::span<const std::uint32_t> ids) {
  return std::make_unique<platform::RankedKeyOrder>(ranking, ids);
}

// The order of an index on nr over records whose nr are those of `papers`
// (paper numbers in record order).
std::unique_ptr<KeyOrder> PaperNrOrder(const Plan& plan,
                                       const std::vector<std::uint32_t>* papers) {
  auto owned = std::make_unique<OwnedOrder>();
  const std::uint32_t n = plan.papers;
  if (!plan.nr.numeric) {
    owned->ids.resize(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      owned->ids[r] = plan.nr.ids[papers ? (*papers)[r] : r];
    }
    owned->order = RankedOrder(*plan.nr.ranking, owned->ids);
  } else {
    std::vector<double> values(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      values[r] = plan.nr.values[papers ? (*papers)[r] : r];
    }
    owned->order = std::make_unique<platform::NumericKeyOrder>(values);
  }
  return owned;
}

// The order of an index on nr over a table of `input`'s records.
std::unique_ptr<KeyOrder> InputNrOrder(const InputTable& input, int nr_field) {
  auto owned = std::make_unique<OwnedOrder>();
  const Field& nr = input.field(nr_field);
  const bool numeric = nr.type != 'C';
  std::vector<double> values;
  if (!numeric) owned->ranking = std::make_unique<platform::KeyRanking>(nr.length);
  (void)input.file->ScanRecords(
      nr.offset, nr.length, [&](std::uint32_t, Bytes bytes) {
        if (numeric) {
          double value = 0;
          MovedNumber(nr, bytes, &value);
          values.push_back(value);
        } else {
          owned->ids.push_back(owned->ranking->Intern(bytes));
        }
      });
  if (numeric) {
    owned->order = std::make_unique<platform::NumericKeyOrder>(values);
  } else {
    owned->ranking->Rank();
    owned->order = RankedOrder(*owned->ranking, owned->ids);
  }
  return owned;
}

// --- The run ---------------------------------------------------------------

// A job after whose file the plan's data that no later file needs is freed.
class ReleasingJob : public OutputJob {
 public:
  ReleasingJob(std::unique_ptr<OutputJob> job, std::function<void()> release)
      : job_(std::move(job)), release_(std::move(release)) {}
  const std::string& name() const override { return job_->name(); }
  Status Prepare() override { return job_->Prepare(); }
  std::size_t chunk_count() const override { return job_->chunk_count(); }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    return job_->Encode(index, out);
  }
  Status Open() override { return job_->Open(); }
  Status Write(Bytes chunk) override { return job_->Write(chunk); }
  Status Finish() override { return job_->Finish(); }
  Status Stop() override { return job_->Stop(); }
  void Release() override {
    job_->Release();
    release_();
  }

 private:
  std::unique_ptr<OutputJob> job_;
  std::function<void()> release_;
};

template <typename T>
void Free(T& container) {
  T().swap(container);
}

// A job and the phase that makes its file, for the message of an
// interrupted run.
struct Step {
  std::unique_ptr<OutputJob> job;
  const char* phase;
  std::string path;
};

class WriteStage {
 public:
  explicit WriteStage(Plan& plan)
      : plan_(plan),
        mutable_plan_(plan),
        core_(plan.core),
        cs_(plan.cs),
        au_(plan.au) {}
  ~WriteStage() {
    if (memo_fd_ >= 0) ::close(memo_fd_);
  }

  bool Ready() {
    if (!plan_.memo.fields.empty()) {
      const std::string memo =
          fs::path(plan_.core.path).replace_extension(".dbt").string();
      memo_fd_ = ::open(memo.c_str(), O_RDONLY | O_CLOEXEC);
      if (memo_fd_ < 0) return false;
    }
    return core_.ok() && cs_.ok() && au_.ok();
  }

  std::vector<Step> MakeSteps();

 private:
  void Add(const char* phase, std::unique_ptr<OutputJob> job) {
    const std::string path = PathIn(plan_, job->name());
    steps_.push_back({std::move(job), phase, path});
  }
  // The last job added frees, once its file is written, what `release`
  // frees.
  void ThenFree(std::function<void()> release) {
    steps_.back().job = std::make_unique<ReleasingJob>(
        std::move(steps_.back().job), std::move(release));
  }

  const Plan& plan_;
  Plan& mutable_plan_;
  RecordSource core_, cs_, au_;
  int memo_fd_ = -1;
  MemoPointers i3core_memo_, maltrov_memo_, temp2_memo_;
  std::vector<std::uint32_t> spss_papers_;
  std::vector<Step> steps_;
};

std::vector<Step> WriteStage::MakeSteps() {
  const Plan& plan = plan_;
  const bool third = plan.option == 3;
  const bool memo = !plan.memo.fields.empty();
  std::vector<FieldDef> i3core_fields, temp2_fields, i3cs_fields, i3au_fields;
  (void)CreatedFields(plan.core.copied, kPaperFields, &i3core_fields);
  (void)CreatedFields(i3core_fields, std::span(&kJournalNumberField, 1),
                      &temp2_fields);
  (void)CreatedFields(plan.cs.copied, kAddressFields, &i3cs_fields);
  (void)CreatedFields(plan.au.copied, kAddressFields, &i3au_fields);
  std::vector<FieldDef> spss_fields;
  for (std::string_view name : {"J9", "TC", "I3J", "I3F", "J9NR", "R6J", "R6F"}) {
    for (const FieldDef& f : temp2_fields) {
      if (f.name == name) spss_fields.push_back(f);
    }
  }
  if (memo) {
    std::vector<std::uint32_t> all(plan.core.file->record_count());
    for (std::uint32_t r = 0; r < all.size(); ++r) all[r] = r + 1;
    i3core_memo_ = AssignMemo(plan, all);
    // Block numbers of i3core's records only: those of its papers.
    MemoPointers papers;
    const std::size_t fields = plan.memo.fields.size();
    for (std::uint32_t recno : plan.core_recno) {
      for (std::size_t m = 0; m < fields; ++m) {
        papers.blocks.push_back(i3core_memo_.blocks[std::size_t{recno - 1} * fields + m]);
      }
    }
    i3core_memo_.blocks = std::move(papers.blocks);
    temp2_memo_ = AssignMemo(plan, plan.core_recno);
    if (third) {
      std::vector<std::uint32_t> records(plan.papers);
      for (std::uint32_t k = 0; k < plan.papers; ++k) {
        records[k] = plan.core_recno[plan.maltrov_papers[k]];
      }
      maltrov_memo_ = AssignMemo(plan, records);
    }
  }
  // The papers the admission filter shows, in j9 order.
  {
    std::vector<std::uint32_t> start(std::size_t{plan.j9->size()} + 1, 0);
    for (std::uint32_t p = 0; p < plan.papers; ++p) {
      if (plan.admitted_after_cut[p]) ++start[plan.j9->rank(plan.j9_ids[p]) + 1];
    }
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    spss_papers_.resize(start.back());
    for (std::uint32_t p = 0; p < plan.papers; ++p) {
      if (plan.admitted_after_cut[p]) {
        spss_papers_[start[plan.j9->rank(plan.j9_ids[p])]++] = p;
      }
    }
  }

  const Field& j9 = plan.core.field(plan.core_j9);
  const Field& nr = plan.core.field(plan.core_nr);
  const Field& tc = plan.core.field(plan.core_tc);
  const Counters& c = plan.counters;
  const std::uint64_t n = plan.papers;

  Add("paper table", std::make_unique<PaperTableJob>(
                         plan, PaperTableJob::Kind::kI3core, i3core_fields,
                         core_, i3core_memo_, c.i3core));
  if (memo) {
    Add("paper table", std::make_unique<MemoJob>(plan, "i3core",
                                                 i3core_memo_.texts, memo_fd_));
  }
  Add("I3 values",
      std::make_unique<IndexJob>(
          plan, "unique", CharacterSpec("j9", j9.length, "i3core", true), n,
          c.i3core_after_scores,
          [&plan] { return RankedOrder(*plan.j9, plan.j9_ids); }));
  if (third) {
    Add("tie-averaged field percentiles",
        std::make_unique<IndexJob>(plan, "tc1", KeySpec(" -tc", tc, "i3core"),
                                   n, c.i3core_after_i3, [&plan] {
                                     std::vector<double> negated(plan.papers);
                                     for (std::uint32_t p = 0; p < plan.papers; ++p) {
                                       negated[p] = -plan.tc[p];
                                     }
                                     return std::unique_ptr<KeyOrder>(
                                         std::make_unique<platform::NumericKeyOrder>(
                                             negated));
                                   }));
    Add("tie-averaged field percentiles",
        std::make_unique<MaltrovJob>(plan, i3core_fields, core_, maltrov_memo_));
    if (memo) {
      Add("tie-averaged field percentiles",
          std::make_unique<MemoJob>(plan, "maltrov", maltrov_memo_.texts, memo_fd_));
    }
    Add("tie-averaged field percentiles",
        std::make_unique<IndexJob>(plan, "nr", KeySpec("nr", nr, "maltrov"), n,
                                   c.maltrov, [&plan] {
                                     return PaperNrOrder(plan, &plan.maltrov_papers);
                                   }));
  }
  Add("statistics export",
      std::make_unique<PaperTableJob>(plan, PaperTableJob::Kind::kTemp2,
                                      temp2_fields, core_, temp2_memo_, c.temp2));
  if (memo) {
    Add("statistics export",
        std::make_unique<MemoJob>(plan, "temp2", temp2_memo_.texts, memo_fd_));
  }
  Add("statistics export",
      std::make_unique<IndexJob>(
          plan, "j9", CharacterSpec("j9", j9.length, "temp2"), n, c.temp2,
          [&plan] { return RankedOrder(*plan.j9, plan.j9_ids); }));
  Add("statistics export",
      std::make_unique<SpssJob>(plan, spss_fields, spss_papers_));
  Add("address and author tables",
      std::make_unique<IndexJob>(plan, "nr1", KeySpec("nr", nr, "i3core"), n,
                                 c.i3core,
                                 [&plan] { return PaperNrOrder(plan, nullptr); }));
  Add("address and author tables",
      std::make_unique<AddressTableJob>(plan, plan.cs, plan.cs_paper, "i3cs",
                                        i3cs_fields, c.i3cs, cs_));
  Add("address and author tables",
      std::make_unique<AddressTableJob>(plan, plan.au, plan.au_paper, "i3au",
                                        i3au_fields, c.i3au, au_));
  ThenFree([this] {
    // Every file made from the papers' records and values is written.
    Plan& p = mutable_plan_;
    Free(p.blocks);
    Free(p.blank_fields);
    Free(p.address_tc);
    Free(p.cs_paper);
    Free(p.au_paper);
    Free(p.core_recno);
    Free(p.tc);
    Free(p.maltrov_papers);
    Free(p.maltrov_percentile);
    Free(p.maltrov_i3f);
    Free(p.j9_ids);
    Free(spss_papers_);
    p.nr = PaperKeys();
  });

  struct Grouping {
    const char* phase;
    std::unique_ptr<Aggregation>* owner;
    const Aggregation& aggregation;
    const char* table;
    const char* key;
    int width;
    std::uint8_t counter;
    const char* source_index;
    const char* source_expression;
    const Field& source_key;
    const char* source_table;
    std::uint8_t source_counter;
    const char* output_index;
    const char* output_expression;
  };
  const Grouping groupings[] = {
      {"aggregation by source title", &mutable_plan_.source_titles,
       *plan.source_titles, "i3so", "so", 154,
       c.i3so, "so", "upper(so)", plan.core.field(plan.core_so), "i3core",
       c.i3core, "so2", "so"},
      {"aggregation by institution", &mutable_plan_.institutions,
       *plan.institutions, "i3inst", "inst", 80,
       c.i3inst, "cs", "upper(cs)", plan.cs.field(plan.cs_cs), "i3cs", c.i3cs,
       "inst2", "inst"},
      {"aggregation by country", &mutable_plan_.countries, *plan.countries, "i3cntry", "country", 80,
       c.i3cntry, "country", "upper(country)", plan.cs.field(plan.cs_country),
       "temp", c.country_copy, "country2", "upper(country)"},
      {"aggregation by author", &mutable_plan_.authors, *plan.authors, "i3au_t", "au", 80, c.i3au_t,
       "au", "upper(au)", plan.au.field(plan.au_au), "i3au", c.i3au, "au2",
       "upper(au)"},
  };
  for (const Grouping& g : groupings) {
    const Aggregation* aggregation = &g.aggregation;
    const bool authors = aggregation == plan.authors.get();
    if (authors) Add(g.phase, std::make_unique<StructureJob>(plan));
    Add(g.phase, std::make_unique<GroupTableJob>(plan, g.aggregation, g.table,
                                                 g.key, g.width, g.counter));
    Add(g.phase,
        std::make_unique<IndexJob>(
            plan, g.source_index,
            CharacterSpec(g.source_expression, g.source_key.length, g.source_table),
            aggregation->ids.size(), g.source_counter, [aggregation] {
              return RankedOrder(aggregation->ranking, aggregation->ids);
            }));
    Add(g.phase, std::make_unique<IndexJob>(
                     plan, g.output_index,
                     CharacterSpec(g.output_expression, g.width, g.table),
                     aggregation->ranking.size(), g.counter, [aggregation] {
                       return std::unique_ptr<KeyOrder>(
                           std::make_unique<GroupKeyOrder>(*aggregation));
                     }));
    ThenFree([owner = g.owner] { owner->reset(); });
  }
  // The author phase's own index over i3au, last: its keys are read anew,
  // once the files above no longer hold their memory.
  Add("address and author tables",
      std::make_unique<IndexJob>(
          plan, "nr2", KeySpec("nr", plan.au.field(plan.au_nr), "i3au"),
          plan.au.file->record_count(), c.i3au,
          [&plan] { return InputNrOrder(plan.au, plan.au_nr); }));
  return std::move(steps_);
}

}  // namespace

bool RunWriteOnce(platform::Runtime& rt, int option) {
  rt.set_phase("paper table");
  std::unique_ptr<Plan> plan = MakePlan(rt.directory(), option);
  if (platform::Interrupted()) {
    throw platform::RunAborted{platform::InterruptSignal(), "paper table"};
  }
  if (!plan) return false;
  WriteStage stage(*plan);
  if (!stage.Ready()) return false;
  std::vector<Step> steps = stage.MakeSteps();
  std::vector<OutputJob*> jobs;
  for (Step& step : steps) jobs.push_back(step.job.get());
  const std::size_t threads = std::clamp<std::size_t>(
      std::thread::hardware_concurrency(), 1, kMaxThreads);
  const platform::PipelineResult result = platform::RunPipeline(
      jobs, static_cast<int>(threads), 2 * threads,
      [] { return platform::Interrupted(); });
  if (result.interrupted) {
    const char* phase = steps[result.failed_job].phase;
    rt.set_phase(phase);
    throw platform::RunAborted{platform::InterruptSignal(), phase};
  }
  if (!result.status.ok()) {
    // What was written goes; the phases make every file again.
    for (std::size_t j = 0; j <= result.failed_job && j < steps.size(); ++j) {
      std::error_code ignored;
      fs::remove(steps[j].path, ignored);
    }
    return false;
  }
  return true;
}

}  // namespace batch
