// The table files of the write-once path. Each record image is what the
// steps leave in that record: the moved fields of its source record and
// the values the plan encoded, at the fields' offsets. The files are held
// byte for byte equal to the steps' in tests/batch/write_once_test.cc.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "batch/definitions.h"
#include "batch/outputs.h"
#include "batch/plan_inputs.h"
#include "batch/structures.h"
#include "platform/base/bytes.h"
#include "platform/table/dbf_header.h"
#include "platform/table/field_codec.h"
#include "platform/table/file_io.h"
#include "platform/table/memo_file.h"
#include "platform/table/output_file.h"
#include "platform/table/table_writer.h"

namespace batch {

namespace {

namespace fs = std::filesystem;
using platform::Field;
using platform::FieldDef;
using platform::OutputJob;
using platform::Status;
using platform::TableWriter;
using Bytes = std::span<const std::uint8_t>;

// Bytes of output a chunk holds, about.
constexpr std::size_t kChunkBytes = 2 << 20;

// Memo texts are placed at multiples of this block size.
constexpr std::size_t kMemoBlock = platform::MemoFile::kBlockSize;

// The buffer an encoder thread reads its source records into, kept from
// chunk to chunk.
std::vector<std::uint8_t>& ReadBuffer() {
  // Each encoder thread has its own buffer, so parallel Encode calls never share one. Every Read
  // resizes and overwrites it, so a caller must finish with the bytes before the next Read on the
  // same thread.
  thread_local std::vector<std::uint8_t> buffer;
  return buffer;
}

// --- Moving records -------------------------------------------------------

// The numeric fields of a table whose records are moved into a table of
// the same fields.
std::vector<const Field*> NumericFields(const InputTable& input) {
  std::vector<const Field*> numeric;
  // Only 'N' and 'F' fields are listed. The pointers point into input.file's fields and stay valid
  // only while that table does.
  for (const Field& f : input.file->fields()) {
    if (f.type == 'N' || f.type == 'F') numeric.push_back(&f);
  }
  return numeric;
}

// Moves a record's fields (after the deletion byte) as an append or a copy
// moves them: numbers not written as the codec writes them are stored
// again (the plan made sure they fit).
void MoveFields(Bytes from, const std::vector<const Field*>& numeric,
                std::uint8_t* to) {
  // All bytes after the deletion byte are copied as they are. `to` must hold at least from.size()
  // bytes.
  std::memcpy(to + 1, from.data() + 1, from.size() - 1);
  for (const Field* f : numeric) {
    const Bytes bytes = from.subspan(f->offset, f->length);
    const int decimals = static_cast<int>(f->decimals);
    // A number already in the codec's form is left as copied. Any other number is rewritten into
    // the same field bytes.
    if (!platform::IsEncodedNumeric(bytes, decimals)) {
      (void)platform::MoveFieldBytes(f->type, decimals, bytes,
                                     std::span(to + f->offset, f->length));
    }
  }
}

// Moves a core record into a record of i3core's layout as the append from
// core moves it: deletion byte blank, memo texts at `memo` (a block per
// memo field), the document type cut before its first ";".
class PaperMover {
 public:
  explicit PaperMover(const Plan& plan)
      : numeric_(NumericFields(plan.core)),
        dt_(&plan.core.field(plan.core_dt)),
        length_(plan.core.file->record_length()) {
    // Memo fields are kept in plan.memo.fields order, which is the order MemoOf's blocks use.
    for (int m : plan.memo.fields) memo_.push_back(&plan.core.field(m));
  }

  std::uint32_t length() const { return length_; }

  // Points a moved record's memo fields at `memo` (a block per memo
  // field): a record moved once serves tables with their own memo files.
  void Repoint(std::span<const std::uint32_t> memo, std::uint8_t* out) const {
    // `memo` needs one block per memo field. With no memo fields, MemoOf returns an empty span and
    // nothing is touched.
    for (std::size_t m = 0; m < memo_.size(); ++m) {
      platform::EncodeMemoPointer(
          memo[m], std::span(out + memo_[m]->offset, memo_[m]->length));
    }
  }

  void Move(Bytes core, std::span<const std::uint32_t> memo,
            std::uint8_t* out) const {
    // The deletion byte is blank whatever the core record holds.
    out[0] = ' ';
    MoveFields(core, numeric_, out);
    Repoint(memo, out);
    std::uint8_t* dt = out + dt_->offset;
    auto* cut = static_cast<std::uint8_t*>(std::memchr(dt, ';', dt_->length));
    // Everything from the first ";" to the end of the field becomes blanks. For example, "Article;
    // Review" keeps "Article" followed by blanks. A field with no ";" is left unchanged.
    if (cut != nullptr) std::memset(cut, ' ', dt_->length - (cut - dt));
  }

 private:
  std::vector<const Field*> numeric_;
  std::vector<const Field*> memo_;
  const Field* dt_;
  std::uint32_t length_;
};

std::span<const std::uint32_t> MemoOf(const Plan& plan, const MemoPointers& memo,
                                      std::size_t record) {
  const std::size_t fields = plan.memo.fields.size();
  if (fields == 0) return {};
  // Blocks are stored record by record, `fields` entries each. With 2 memo fields, record 3 takes
  // blocks[6] and blocks[7].
  return std::span(memo.blocks).subspan(record * fields, fields);
}

// --- The paper block ----------------------------------------------------------

// Field `i` of a paper's block.
std::span<std::uint8_t> FieldIn(std::uint8_t* block, BlockIndex i) {
  return {block + kBlock[i].offset, kBlock[i].length};
}

// temp2's and spss's journal number.
constexpr auto kJ9nrWidth = static_cast<std::size_t>(kJournalNumberField.length);

// What i3cs and i3au take from a paper's block, field by field after tc:
// the scores as they are, the classes in their last places.
constexpr BlockIndex kAddressScores[] = {kI3f, kI3j, kJcs, kFcs, kJncs, kFncs};
constexpr BlockIndex kAddressClasses[] = {kR6f, kR6j};
constexpr bool AddressFieldsFollowBlock() {
  // These checks run at compile time. The first address field must be tc, 6 wide. Next come the
  // six scores, each with the same name and width as in the block. Then the two classes, each no
  // wider than its block field. Nothing may follow. Together these let the address encoder copy
  // block bytes directly.
  if (kAddressFields[0].name != "tc" || kAddressFields[0].length != 6) return false;
  std::size_t f = 1;
  for (BlockIndex i : kAddressScores) {
    const AddedField& field = kAddressFields[f++];
    if (field.name != kPaperFields[i].name ||
        static_cast<std::size_t>(field.length) != kBlock[i].length) {
      return false;
    }
  }
  for (BlockIndex i : kAddressClasses) {
    const AddedField& field = kAddressFields[f++];
    if (field.name != kPaperFields[i].name ||
        static_cast<std::size_t>(field.length) > kBlock[i].length) {
      return false;
    }
  }
  // The count check makes kAddressFields exactly 1 + 6 + 2 = 9 fields, the nine values.
  return f == kAddressFields.size();
}
static_assert(AddressFieldsFollowBlock());

// The nine values of an address or author record without a paper: zeros.
constexpr std::size_t AddressValuesWidth() {
  std::size_t width = 0;
  // Adds up the widths of all nine address fields, which is the size of the zeros template.
  for (const AddedField& f : kAddressFields) width += static_cast<std::size_t>(f.length);
  return width;
}
constexpr std::array<char, AddressValuesWidth()> AddressZeros() {
  std::array<char, AddressValuesWidth()> zeros{};
  for (char& c : zeros) c = ' ';
  std::size_t end = 0;
  for (const AddedField& f : kAddressFields) {
    end += static_cast<std::size_t>(f.length);
    const auto decimals = static_cast<std::size_t>(f.field_decimals());
    for (std::size_t d = 0; d < decimals; ++d) zeros[end - 1 - d] = '0';
    if (decimals > 0) zeros[end - 1 - decimals] = '.';
    // Each field becomes a right-aligned zero. A 9-wide field with 3 decimals gives "    0.000",
    // and a 6-wide field with none gives "     0".
    zeros[end - 1 - (decimals > 0 ? decimals + 1 : 0)] = '0';
  }
  return zeros;
}
constexpr std::array<char, AddressValuesWidth()> kAddressZeros = AddressZeros();

const std::uint8_t* Block(const Plan& plan, std::uint32_t paper) {
  // Each paper has a fixed kBlockSize slot, in paper order.
  return &plan.blocks[std::size_t{paper} * kBlockSize];
}

// A paper's block as a copy of its record carries it: a field never
// written reads 0, and the copy stores that 0.
void CopyBlock(const Plan& plan, std::uint32_t paper, std::uint8_t* out) {
  std::memcpy(out, Block(plan, paper), kBlockSize);
  // A bitmask of the fields never written for this paper. Zero means the raw block is used as it
  // is.
  const std::uint8_t blank = plan.blank_fields[paper];
  if (blank == 0) return;
  static constexpr char kZero[] = "    0.000";
  for (auto [bit, field] : {std::pair{kBlankI3j, kI3j}, std::pair{kBlankI3f, kI3f},
                            std::pair{kBlankJncs, kJncs},
                            std::pair{kBlankFncs, kFncs}}) {
    static_assert(sizeof kZero - 1 == kBlock[kI3j].length);
    // Each set bit overwrites its field with the 9-character zero; the static_assert above checks
    // only that i3j is 9 wide.
    if (blank & bit) std::memcpy(out + kBlock[field].offset, kZero, sizeof kZero - 1);
  }
}

// --- Jobs -----------------------------------------------------------------------

// One table file made by a TableWriter, its records encoded in chunks of
// about kChunkBytes. Subclasses encode the records.
class TableFile {
 public:
  TableFile(const Plan& plan, std::string_view name,
            std::vector<FieldDef> fields, bool erase_first)
      : display_(name),
        path_(PathIn(plan, std::string(name) + ".dbf")),
        fields_(std::move(fields)),
        erase_first_(erase_first) {
    // Assigns the field offsets and sets record_length_.
    platform::LayOutFields(fields_, &record_length_);
  }

  std::uint32_t record_length() const { return record_length_; }
  std::uint32_t records_per_chunk() const {
    // At least one record per chunk. For example, a 500-byte record gives 2097152 / 500 = 4194
    // records per chunk.
    return static_cast<std::uint32_t>(
        std::max<std::size_t>(1, kChunkBytes / record_length_));
  }

  Status Open() {
    if (erase_first_) {
      std::error_code ignored;
      // A file left from before is removed first, and an error from the remove is ignored.
      fs::remove(path_, ignored);
    }
    return TableWriter::Create(path_, display_, fields_, &writer_);
  }
  Status Write(Bytes records) { return writer_->Append(records); }
  Status Finish(std::uint8_t counter) {
    Status s = writer_->Finish(counter);
    writer_.reset();
    return s;
  }
  Status Stop() {
    // Stop is Ok when no writer is open, whether Open failed or Finish already ran.
    if (!writer_) return Status::Ok();
    Status s = writer_->Stop();
    writer_.reset();
    return s;
  }

 private:
  std::string display_;
  std::string path_;
  std::vector<FieldDef> fields_;
  bool erase_first_;
  std::uint32_t record_length_ = 0;
  std::unique_ptr<TableWriter> writer_;
};

// A job making one table of `records` records.
class TableJob : public OutputJob {
 public:
  TableJob(const Plan& plan, std::string_view name,
           std::vector<FieldDef> fields, const std::uint8_t& counter,
           bool erase_first = false)
      : name_(std::string(name) + ".dbf"),
        file_(plan, name, std::move(fields), erase_first),
        counter_(counter) {}

  const std::string& name() const override { return name_; }
  std::size_t chunk_count() const override {
    const std::uint32_t per = file_.records_per_chunk();
    // records_ must be set through set_records before this is called. GroupTableJob sets it in
    // Prepare.
    return (records_ + per - 1) / per;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::uint32_t per = file_.records_per_chunk();
    const std::uint32_t first = static_cast<std::uint32_t>(index) * per;
    // With 4194 records per chunk and 10000 records, chunk 2 starts at record 8388 and holds 1612
    // records.
    const std::uint32_t count = std::min(per, records_ - first);
    // The buffer is sized exactly, so EncodeRecords must fill every byte.
    out->resize(std::size_t{count} * record_length());
    return EncodeRecords(first, count, out->data());
  }
  Status Open() override { return file_.Open(); }
  Status Write(Bytes chunk) override { return file_.Write(chunk); }
  Status Finish() override { return file_.Finish(counter_); }
  Status Stop() override { return file_.Stop(); }

 protected:
  std::uint32_t record_length() const { return file_.record_length(); }
  void set_records(std::uint32_t records) { records_ = records; }
  // Records first .. first + count - 1 (from 0) into `out`, every byte.
  virtual Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                               std::uint8_t* out) const = 0;

 private:
  std::string name_;
  TableFile file_;
  const std::uint8_t& counter_;
  std::uint32_t records_ = 0;
};

// i3core and temp2: the papers in record order, both from one read of
// core. A chunk holds i3core's records, then temp2's of the same papers;
// each goes to its own file.
class PaperTablesJob : public OutputJob {
 public:
  // i3core is created without erasing a file first, while temp2 is erased first. The chunk size
  // comes from i3core's record length alone, so a chunk with temp2's records added runs beyond
  // kChunkBytes.
  PaperTablesJob(const Plan& plan, std::vector<FieldDef> i3core,
                 std::vector<FieldDef> temp2, const RecordSource& core,
                 const MemoPointers& i3core_memo, const MemoPointers& temp2_memo)
      : plan_(plan),
        i3core_(plan, "i3core", std::move(i3core), false),
        temp2_(plan, "temp2", std::move(temp2), true),
        core_(core),
        i3core_memo_(i3core_memo),
        temp2_memo_(temp2_memo),
        mover_(plan),
        per_chunk_(static_cast<std::uint32_t>(std::max<std::size_t>(
            1, kChunkBytes / i3core_.record_length()))) {}

  const std::string& name() const override { return name_; }
  std::size_t chunk_count() const override {
    // Rounds up over all papers, as TableJob does over its records.
    return (plan_.papers + per_chunk_ - 1) / per_chunk_;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::uint32_t first = static_cast<std::uint32_t>(index) * per_chunk_;
    const std::uint32_t count = std::min(per_chunk_, plan_.papers - first);
    // The papers of a chunk come from one stretch of core.
    const std::uint32_t from = plan_.core_recno[first];
    // Every core record from the chunk's first paper to its last is read, including records in
    // between that are not papers. Each paper is then found by its offset from `from`.
    const std::uint32_t to = plan_.core_recno[first + count - 1];
    std::vector<std::uint8_t>& records = ReadBuffer();
    Status s = core_.Read(from, to - from + 1, &records);
    if (!s.ok()) return s;
    const std::uint32_t core_length = mover_.length();
    const std::size_t i3core_length = i3core_.record_length();
    const std::size_t temp2_length = temp2_.record_length();
    // The first count * i3core_length bytes hold i3core's records, followed by temp2's, which is
    // the split that Write expects.
    out->resize(count * (i3core_length + temp2_length));
    std::uint8_t* temp2 = out->data() + count * i3core_length;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t p = first + i;
      const Bytes source(
          &records[std::size_t{plan_.core_recno[p] - from} * core_length],
          core_length);
      std::uint8_t* a = out->data() + i * i3core_length;
      mover_.Move(source, MemoOf(plan_, i3core_memo_, p), a);
      // An i3core record is the moved core record followed by the paper's raw block, with blank
      // fields left as they are.
      std::memcpy(a + core_length, Block(plan_, p), kBlockSize);
      std::uint8_t* b = temp2 + i * temp2_length;
      std::memcpy(b, a, core_length);
      mover_.Repoint(MemoOf(plan_, temp2_memo_, p), b);
      // A temp2 record reuses i3core's moved core bytes, with its memo fields pointing into
      // temp2's memo file. Its block has unwritten fields set to zero.
      CopyBlock(plan_, p, b + core_length);
      (void)platform::EncodeNumeric(plan_.j9->rank(plan_.j9_ids[p]) + 1, 0,
                                    std::span(b + core_length + kBlockSize, kJ9nrWidth));
    }
    return Status::Ok();
  }
  Status Open() override {
    Status s = i3core_.Open();
    return s.ok() ? temp2_.Open() : s;
  }
  Status Write(Bytes chunk) override {
    const std::size_t i3core_length = i3core_.record_length();
    const std::size_t count =
        chunk.size() / (i3core_length + temp2_.record_length());
    Status s = i3core_.Write(chunk.first(count * i3core_length));
    return s.ok() ? temp2_.Write(chunk.subspan(count * i3core_length)) : s;
  }
  Status Finish() override {
    Status s = i3core_.Finish(plan_.counters.i3core);
    // Both files are finished even if the first fails. The first failure is returned.
    Status t = temp2_.Finish(plan_.counters.temp2);
    return s.ok() ? t : s;
  }
  Status Stop() override {
    Status s = i3core_.Stop();
    // Both writers are stopped even if the first fails, and the first failure is returned.
    Status t = temp2_.Stop();
    return s.ok() ? t : s;
  }

 private:
  const std::string name_ = "i3core.dbf";
  const Plan& plan_;
  TableFile i3core_, temp2_;
  const RecordSource& core_;
  const MemoPointers& i3core_memo_;
  const MemoPointers& temp2_memo_;
  PaperMover mover_;
  std::uint32_t per_chunk_;
};

// maltrov: i3core's papers in the order of its index on -tc, each with its
// tie-rank percentile, its tie group's mean and the mean's class.
class MaltrovJob : public TableJob {
 public:
  MaltrovJob(const Plan& plan, std::vector<FieldDef> fields,
             const RecordSource& core, const MemoPointers& memo)
      : TableJob(plan, "maltrov", std::move(fields), plan.counters.maltrov,
                 true),
        plan_(plan),
        core_(core),
        memo_(memo),
        mover_(plan) {
    // maltrov has one record for every paper.
    set_records(plan.papers);
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    // The chunk's papers lie all over core: they are read in the order of
    // core, a stretch at a time where they lie close together.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each wanted entry pairs a core record number with the paper's position in the chunk.
      // Sorting puts the reads in core order.
      wanted[i] = {plan_.core_recno[plan_.maltrov_papers[first + i]], i};
    }
    std::sort(wanted.begin(), wanted.end());
    const std::uint32_t core_length = mover_.length();
    std::vector<std::uint8_t>& stretch = ReadBuffer();
    for (std::size_t a = 0; a < wanted.size();) {
      std::size_t b = a + 1;
      while (b < wanted.size() &&
             wanted[b].first - wanted[b - 1].first <= kGapReadThrough) {
        ++b;
      }
      const std::uint32_t from = wanted[a].first;
      Status s = core_.Read(from, wanted[b - 1].first - from + 1, &stretch);
      if (!s.ok()) return s;
      for (std::size_t w = a; w < b; ++w) {
        const Bytes source(
            &stretch[std::size_t{wanted[w].first - from} * core_length],
            core_length);
        // Each record goes to its own chunk position, so the output stays in maltrov order even
        // though core is read in its own order.
        EncodeRecord(first + wanted[w].second, source,
                     out + std::size_t{wanted[w].second} * record_length());
      }
      a = b;
    }
    return Status::Ok();
  }

 private:
  // Records between two wanted ones that are read rather than skipped.
  static constexpr std::uint32_t kGapReadThrough = 2;

  // Record k + 1 of maltrov from its paper's core record.
  void EncodeRecord(std::uint32_t k, Bytes source, std::uint8_t* record) const {
    const std::uint32_t paper = plan_.maltrov_papers[k];
    // The memo blocks are indexed by maltrov position k, not by paper.
    mover_.Move(source, MemoOf(plan_, memo_, k), record);
    std::uint8_t* block = record + mover_.length();
    CopyBlock(plan_, paper, block);
    // Both values are stored in thousandths, so 12345 becomes 12.345.
    const double percentile =
        static_cast<double>(plan_.maltrov_percentile[k]) / 1000;
    const double i3f = static_cast<double>(plan_.maltrov_i3f[k]) / 1000;
    (void)platform::EncodeNumeric(percentile, kBlock[kPercentile].decimals,
                                  FieldIn(block, kPercentile));
    (void)platform::EncodeNumeric(i3f, kBlock[kI3f].decimals, FieldIn(block, kI3f));
    (void)platform::EncodeNumeric(SixClass(i3f), kBlock[kR6f].decimals,
                                  FieldIn(block, kR6f));
  }

  const Plan& plan_;
  const RecordSource& core_;
  const MemoPointers& memo_;
  PaperMover mover_;
};

// spss: seven of temp2's fields for the papers the admission filter shows.
class SpssJob : public TableJob {
 public:
  SpssJob(const Plan& plan, std::vector<FieldDef> fields,
          std::vector<std::uint32_t> papers)
      : TableJob(plan, "spss", std::move(fields), plan.counters.spss, true),
        plan_(plan),
        papers_(std::move(papers)) {
    set_records(static_cast<std::uint32_t>(papers_.size()));
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    const Field& tc = plan_.core.field(plan_.core_tc);
    std::uint8_t block[kBlockSize];
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t p = papers_[first + i];
      std::uint8_t* at = out + std::size_t{i} * record_length();
      *at++ = ' ';
      const Bytes j9 = plan_.j9->key(plan_.j9_ids[p]);
      at = std::copy(j9.begin(), j9.end(), at);
      (void)platform::EncodeNumeric(plan_.tc[p], static_cast<int>(tc.decimals),
                                    std::span(at, tc.length));
      at += tc.length;
      // A local copy of the block is made so that unwritten i3j and i3f read as zero.
      CopyBlock(plan_, p, block);
      for (BlockIndex f : {kI3j, kI3f}) at = std::ranges::copy(FieldIn(block, f), at).out;
      (void)platform::EncodeNumeric(plan_.j9->rank(plan_.j9_ids[p]) + 1, 0,
                                    std::span(at, kJ9nrWidth));
      at += kJ9nrWidth;
      for (BlockIndex f : {kR6j, kR6f}) at = std::ranges::copy(FieldIn(block, f), at).out;
    }
    return Status::Ok();
  }

 private:
  const Plan& plan_;
  std::vector<std::uint32_t> papers_;
};

// i3cs or i3au: each record of cs or au with the nine values of its paper,
// zeros without one.
class AddressTableJob : public TableJob {
 public:
  AddressTableJob(const Plan& plan, const InputTable& input,
                  const std::vector<std::uint32_t>& papers,
                  std::string_view name, std::vector<FieldDef> fields,
                  const std::uint8_t& counter, const RecordSource& source)
      : TableJob(plan, name, std::move(fields), counter),
        plan_(plan),
        papers_(papers),
        source_(source),
        numeric_(NumericFields(input)) {
    // Every record of cs or au is kept, one output record per input record.
    set_records(input.file->record_count());
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    std::vector<std::uint8_t>& records = ReadBuffer();
    // RecordSource counts records from 1, while `first` counts from 0.
    Status s = source_.Read(first + 1, count, &records);
    if (!s.ok()) return s;
    const std::uint32_t length = source_.record_length();
    std::uint8_t block[kBlockSize];
    for (std::uint32_t i = 0; i < count; ++i) {
      const Bytes from(&records[std::size_t{i} * length], length);
      std::uint8_t* record = out + std::size_t{i} * record_length();
      // The '*' deletion mark is kept, and any other deletion byte becomes a blank.
      record[0] = from[0] == '*' ? '*' : ' ';
      MoveFields(from, numeric_, record);
      // The nine values start right after the source record's own fields, because the created
      // table's leading fields are the input's copied fields.
      std::uint8_t* at = record + length;
      const std::uint32_t paper = papers_[first + i];
      if (paper == kNoPaper) {
        std::memcpy(at, kAddressZeros.data(), kAddressZeros.size());
        continue;
      }
      // The plan holds tc already encoded, 6 bytes per paper.
      at = std::copy_n(&plan_.address_tc[std::size_t{paper} * 6], 6, at);
      CopyBlock(plan_, paper, block);
      for (BlockIndex f : kAddressScores) {
        at = std::ranges::copy(FieldIn(block, f), at).out;
      }
      // Classes 1 to 6 in fewer places.
      for (std::size_t c = 0; c < std::size(kAddressClasses); ++c) {
        const auto width = static_cast<std::size_t>(
            kAddressFields[1 + std::size(kAddressScores) + c].length);
        // Only the last `width` bytes of each class are copied. Because numbers are right-aligned,
        // this keeps the trailing digits when the address field is narrower than the block field.
        at = std::ranges::copy(FieldIn(block, kAddressClasses[c]).last(width), at).out;
      }
    }
    return Status::Ok();
  }

 private:
  const Plan& plan_;
  const std::vector<std::uint32_t>& papers_;
  const RecordSource& source_;
  std::vector<const Field*> numeric_;
};

// An aggregation table: one record per key group, in key order.
class GroupTableJob : public TableJob {
 public:
  GroupTableJob(const Plan& plan, const Aggregation& aggregation,
                std::string_view name, std::string_view key, int width,
                const std::uint8_t& counter)
      : TableJob(plan, name, AggregationFields(key, width), counter),
        aggregation_(aggregation),
        width_(static_cast<std::size_t>(width)) {}

  // The groups are known once the plan is complete.
  Status Prepare() override {
    // Records are set here, since the groups are only known once the plan is complete.
    set_records(aggregation_.ranking.size());
    return Status::Ok();
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    const platform::KeyRanking& ranking = aggregation_.ranking;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* at = out + std::size_t{i} * record_length();
      *at++ = ' ';
      // The record position is the rank, so records come out in key order.
      const std::uint32_t rank = first + i;
      (void)platform::EncodeCharacter(AsText(ranking.key(ranking.id_at(rank))),
                                      std::span(at, width_));
      at += width_;
      // Sums are indexed by key id, not by rank.
      const GroupSums& sums = aggregation_.sums[ranking.id_at(rank)];
      const double values[] = {static_cast<double>(sums.count),
                               static_cast<double>(sums.tc),
                               static_cast<double>(sums.i3f) / 1000,
                               static_cast<double>(sums.i3j) / 1000,
                               static_cast<double>(sums.r6f),
                               static_cast<double>(sums.r6j)};
      // Checks that the six values match kSumFields one for one.
      static_assert(std::size(values) == kSumFields.size());
      for (std::size_t f = 0; f < kSumFields.size(); ++f) {
        const auto field_width = static_cast<std::size_t>(kSumFields[f].length);
        (void)platform::EncodeNumeric(values[f], kSumFields[f].field_decimals(),
                                      std::span(at, field_width));
        at += field_width;
      }
    }
    return Status::Ok();
  }

 private:
  const Aggregation& aggregation_;
  std::size_t width_;
};

// temp.dbf as the author aggregation leaves it: i3au_t's structure table.
class StructureJob : public TableJob {
 public:
  explicit StructureJob(const Plan& plan)
      : TableJob(plan, "temp", StructureTableFields(),
                 plan.counters.structure) {
    std::uint32_t length = 0;
    // The fields are laid out again only to get the column offsets used by `in`. The length is not
    // used.
    fields_ = platform::LayOutFields(StructureTableFields(), &length);
    // One row describes au, and one row follows for each sum field.
    set_records(1 + kSumFields.size());
  }

 protected:
  Status EncodeRecords(std::uint32_t first, std::uint32_t count,
                       std::uint8_t* out) const override {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t row = first + i;
      // Row 0 describes the au key field, a character field 80 wide. Every later row describes a
      // sum field, typed numeric.
      const AddedField field =
          row == 0 ? AddedField{"au", 80, kNoDecimals} : kSumFields[row - 1];
      std::uint8_t* record = out + std::size_t{i} * record_length();
      // The record is blanked first, so columns that are not written stay blank.
      std::memset(record, ' ', record_length());
      auto in = [&](Column c) {
        return std::span(record + fields_[c].offset, fields_[c].length);
      };
      (void)platform::EncodeCharacter(field.name, in(kName));
      (void)platform::EncodeCharacter(row == 0 ? "c" : "n", in(kType));
      (void)platform::EncodeNumeric(field.length, 0, in(kLength));
      // The decimals column stays blank when the field has no decimals.
      if (field.decimals != kNoDecimals) {
        (void)platform::EncodeNumeric(field.decimals, 0, in(kDecimals));
      }
    }
    return Status::Ok();
  }

 private:
  // The columns of StructureTableFields().
  enum Column : std::size_t { kName, kType, kLength, kDecimals };
  std::vector<Field> fields_;
};

// A memo file: each text at its block, followed by 0x1A; the file ends
// right after the last one, and its first 4 bytes, written last, name the
// next free block.
class MemoJob : public OutputJob {
 public:
  MemoJob(const Plan& plan, std::string_view table, const MemoPointers& memo,
          int core_memo_fd)
      : name_(std::string(table) + ".dbt"),
        path_(PathIn(plan, name_)),
        memo_(memo),
        fd_(core_memo_fd) {}

  const std::string& name() const override { return name_; }
  std::size_t chunk_count() const override {
    // Texts are grouped 2048 per chunk, in the order AssignMemo gave them.
    return (memo_.length.size() + kTextsPerChunk - 1) / kTextsPerChunk;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const std::size_t first = index * kTextsPerChunk;
    const std::size_t last = std::min(memo_.length.size(), first + kTextsPerChunk);
    const std::uint64_t start = std::uint64_t{memo_.text_block[first]} * kMemoBlock;
    // A chunk runs from its first text's block to the next chunk's first block. The last chunk
    // instead ends one byte after its last text, where the terminator goes. This relies on
    // text_block increasing from text to text.
    const std::uint64_t end =
        last < memo_.length.size()
            ? std::uint64_t{memo_.text_block[last]} * kMemoBlock
            : std::uint64_t{memo_.text_block[last - 1]} * kMemoBlock +
                  memo_.length[last - 1] + 1;
    // Bytes between the end of one text and the next block stay zero.
    out->assign(end - start, 0);
    for (std::size_t t = first; t < last; ++t) {
      std::uint8_t* at =
          out->data() + (std::uint64_t{memo_.text_block[t]} * kMemoBlock - start);
      // Each text is read from core.dbt at its source offset, straight into its place in the
      // chunk.
      Status s = platform::ReadExactlyAt(fd_, std::span(at, memo_.length[t]),
                                         memo_.source[t], "core.dbt");
      if (!s.ok()) return s;
      at[memo_.length[t]] = platform::MemoFile::kTextEnd;
    }
    return Status::Ok();
  }
  // The memo file that the table's create made: its header stays valid
  // until the last one is written.
  Status Open() override {
    // truncate is false, so the file is opened as it stands.
    Status s = platform::OutputFile::Open(path_, platform::ErrorCode::kWrite,
                                          name_, /*truncate=*/false, &file_);
    // Appends start at byte kMemoBlock, leaving the first block for the header that Finish writes.
    if (s.ok()) file_->set_end(kMemoBlock);
    return s;
  }
  Status Write(Bytes chunk) override { return file_->Append(chunk); }
  Status Finish() override {
    std::uint8_t header[platform::MemoFile::kHeaderSize];
    // The header records next_free, the first block after the last text.
    platform::MemoFile::EncodeHeader(memo_.next_free, header);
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
  const MemoPointers& memo_;
  int fd_;
  std::unique_ptr<platform::OutputFile> file_;
};

std::vector<FieldDef> Created(const std::vector<FieldDef>& fields,
                              std::span<const AddedField> added) {
  std::vector<FieldDef> out;
  (void)CreatedFields(fields, added, &out);  // checked by the plan
  return out;
}

std::vector<FieldDef> PaperFields(const Plan& plan) {
  // A paper table has core's copied fields followed by the paper block's fields.
  return Created(plan.core.copied, kPaperFields);
}

std::vector<FieldDef> Temp2Fields(const Plan& plan) {
  // temp2 has i3core's fields plus the journal number at the end.
  return Created(PaperFields(plan), std::span(&kJournalNumberField, 1));
}

}  // namespace

std::string PathIn(const Plan& plan, std::string_view file) {
  return (fs::path(plan.directory) / std::string(file)).string();
}

RecordSource::RecordSource(const InputTable& table)
    : name_(fs::path(table.path).filename().string()),
      header_length_(table.file->header_length()),
      record_length_(table.file->record_length()),
      fd_(::open(table.path.c_str(), O_RDONLY | O_CLOEXEC)) {}

RecordSource::~RecordSource() {
  if (fd_ >= 0) ::close(fd_);
}

Status RecordSource::Read(std::uint32_t first, std::uint32_t count,
                          std::vector<std::uint8_t>* out) const {
  out->resize(std::size_t{count} * record_length_);
  // `first` counts from 1. With a 1000-byte header, 200-byte records and first 3, the read starts
  // at byte 1000 + 2 * 200 = 1400.
  return platform::ReadExactlyAt(
      fd_, *out, header_length_ + std::uint64_t{first - 1} * record_length_,
      name_);
}

MemoPointers AssignMemo(const Plan& plan,
                        std::span<const std::uint32_t> records) {
  MemoPointers out;
  const std::size_t fields = plan.memo.fields.size();
  out.blocks.reserve(records.size() * fields);
  for (std::uint32_t recno : records) {
    for (std::size_t m = 0; m < fields; ++m) {
      // plan.memo is indexed by core record (from 1) and memo field, record by record.
      const std::size_t at = std::size_t{recno - 1} * fields + m;
      const std::int64_t length = plan.memo.lengths[at];
      // A negative length means no text. The record gets block 0, and nothing is added to the text
      // lists.
      if (length < 0) {
        out.blocks.push_back(0);
        continue;
      }
      // Texts are laid out one after another in the order of the given records and their fields.
      // So text_block only increases, which MemoJob's chunk bounds depend on.
      out.blocks.push_back(out.next_free);
      out.source.push_back(std::uint64_t{plan.memo.blocks[at]} * kMemoBlock);
      out.length.push_back(static_cast<std::uint32_t>(length));
      out.text_block.push_back(out.next_free);
      // next_free advances by the number of blocks the text needs, as MemoFile::BlocksFor counts
      // them.
      out.next_free += static_cast<std::uint32_t>(
          platform::MemoFile::BlocksFor(static_cast<std::uint64_t>(length)));
    }
  }
  return out;
}

JobPtr PaperTables(const Plan& plan, const RecordSource& core,
                   const MemoPointers& i3core_memo,
                   const MemoPointers& temp2_memo) {
  return std::make_unique<PaperTablesJob>(plan, PaperFields(plan),
                                          Temp2Fields(plan), core, i3core_memo,
                                          temp2_memo);
}

JobPtr Maltrov(const Plan& plan, const RecordSource& core,
               const MemoPointers& memo) {
  // maltrov uses the same fields as i3core.
  return std::make_unique<MaltrovJob>(plan, PaperFields(plan), core, memo);
}

JobPtr Spss(const Plan& plan, std::vector<std::uint32_t> papers) {
  // The copy's fields are temp2's of those names, in this order.
  std::vector<FieldDef> fields;
  const std::vector<FieldDef> temp2 = Temp2Fields(plan);
  for (std::string_view name : {"J9", "TC", "I3J", "I3F", "J9NR", "R6J", "R6F"}) {
    // Fields are taken in the order of the name list. A name that matches no field adds nothing.
    for (const FieldDef& f : temp2) {
      if (f.name == name) fields.push_back(f);
    }
  }
  return std::make_unique<SpssJob>(plan, std::move(fields), std::move(papers));
}

JobPtr AddressTable(const Plan& plan, const InputTable& input,
                    const std::vector<std::uint32_t>& papers,
                    std::string_view name, const std::uint8_t& counter,
                    const RecordSource& source) {
  // An address table has the input's copied fields followed by the nine address fields.
  return std::make_unique<AddressTableJob>(plan, input, papers, name,
                                           Created(input.copied, kAddressFields),
                                           counter, source);
}

JobPtr GroupTable(const Plan& plan, const Aggregation& aggregation,
                  std::string_view name, std::string_view key, int width,
                  const std::uint8_t& counter) {
  return std::make_unique<GroupTableJob>(plan, aggregation, name, key, width,
                                         counter);
}

JobPtr StructureTable(const Plan& plan) {
  return std::make_unique<StructureJob>(plan);
}

JobPtr MemoFile(const Plan& plan, std::string_view table,
                const MemoPointers& memo, int core_memo_fd) {
  return std::make_unique<MemoJob>(plan, table, memo, core_memo_fd);
}

}  // namespace batch
