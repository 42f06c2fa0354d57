// The index files of the write-once path: each written from a key order
// through the same page layout as the index builder's
// (platform/index/index_file.h), so that the two cannot differ.

#include <algorithm>
#include <filesystem>

#include "batch/outputs.h"
#include "batch/plan_inputs.h"
#include "platform/index/index_keys.h"
#include "platform/index/key_ranking.h"
#include "platform/table/field_codec.h"
#include "platform/table/output_file.h"

namespace batch {

namespace {

namespace fs = std::filesystem;
using platform::KeyOrder;
using platform::OutputJob;
using platform::Status;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kPage = platform::IndexLayout::kPageSize;
// A chunk covers up to 2048 pages. Page 0 holds the header, which Finish writes on its own, so
// chunks cover pages 1 onward.
constexpr std::uint32_t kPagesPerChunk = 2048;

// A key order with the data it was formed from.
class OwnedOrder : public KeyOrder {
 public:
  // Set only by InputNrOrder, for a character nr field. The ranked order is formed over these
  // keys.
  std::unique_ptr<platform::KeyRanking> ranking;
  // The key ids, one per record in record order, that the ranked order in `order` was formed from.
  std::vector<std::uint32_t> ids;
  // Declared last, so it is destroyed before ids and ranking, the data it was formed from.
  std::unique_ptr<KeyOrder> order;

  std::size_t size() const override { return order->size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return order->recno(pos);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    order->CopyKey(pos, out);
  }
};

// A key order the plan holds, used as it is; the plan keeps it until the
// index is written.
class BorrowedOrder : public KeyOrder {
 public:
  explicit BorrowedOrder(const KeyOrder& order) : order_(order) {}
  std::size_t size() const override { return order_.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    return order_.recno(pos);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    order_.CopyKey(pos, out);
  }

 private:
  // Only a reference, so the KeyOrder it names must outlive this object.
  const KeyOrder& order_;
};

// i3core's papers keyed -tc: maltrov's records are the papers in this
// order already (keys by value, equal keys in record order).
class NegatedTcKeys : public KeyOrder {
 public:
  explicit NegatedTcKeys(const Plan& plan) : plan_(plan) {}
  std::size_t size() const override { return plan_.maltrov_papers.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    // Record numbers count from 1, so paper index p is record p + 1 of i3core.
    return plan_.maltrov_papers[pos] + 1;
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    // Negating tc makes ascending key order put the highest tc first. Equal tc values keep the
    // order already given by maltrov_papers.
    platform::EncodeNumericKey(-plan_.tc[plan_.maltrov_papers[pos]], out);
  }

 private:
  const Plan& plan_;
};

// The index on the key field of an aggregation table: its records were
// written in key order, so the index holds them in record order, each key
// the group's key cut or padded to the field.
class GroupOrder : public KeyOrder {
 public:
  explicit GroupOrder(const Aggregation& aggregation)
      : ranking_(aggregation.ranking) {}
  std::size_t size() const override { return ranking_.size(); }
  std::uint32_t recno(std::size_t pos) const override {
    // Record pos + 1 is the group at rank pos, because the aggregation table was written one group
    // per record in rank order.
    return static_cast<std::uint32_t>(pos + 1);
  }
  void CopyKey(std::size_t pos, std::span<std::uint8_t> out) const override {
    (void)platform::EncodeCharacter(
        AsText(ranking_.key(ranking_.id_at(static_cast<std::uint32_t>(pos)))), out);
  }

 private:
  const platform::KeyRanking& ranking_;
};

class IndexJob : public OutputJob {
 public:
  // name_ is declared before path_, so it is already initialized with ".idx" when PathIn reads it.
  // Reordering these members would break the path. counter is held by reference and read only in
  // Finish, so Finish sees its value at that time.
  IndexJob(const Plan& plan, std::string_view name, platform::IndexSpec spec,
           const std::uint8_t& counter, OrderFactory factory)
      : name_(std::string(name) + ".idx"),
        path_(PathIn(plan, name_)),
        spec_(std::move(spec)),
        counter_(counter),
        factory_(std::move(factory)) {}

  const std::string& name() const override { return name_; }
  Status Prepare() override {
    // The order and layout are only formed here. chunk_count, Encode and Finish all need layout_,
    // so Prepare must run before them.
    order_ = factory_();
    layout_ = std::make_unique<platform::IndexLayout>(spec_, *order_);
    return Status::Ok();
  }
  std::size_t chunk_count() const override {
    // Rounds up. For example, 5000 pages give (5000 + 2047) / 2048 = 3 chunks.
    return (layout_->page_count() + kPagesPerChunk - 1) / kPagesPerChunk;
  }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    const auto first = static_cast<std::uint32_t>(1 + index * kPagesPerChunk);
    // Clips the last chunk to the final page. With 5000 pages, chunk 2 starts at page 4097 and
    // holds 5000 - 4097 + 1 = 904 pages.
    const std::uint32_t count =
        std::min(kPagesPerChunk, layout_->page_count() - first + 1);
    out->resize(std::size_t{count} * kPage);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each page is encoded into its own kPage-sized slice of the chunk buffer, in page order.
      layout_->EncodePage(first + i, std::span(*out).subspan(i * kPage, kPage));
    }
    return Status::Ok();
  }
  Status Open() override {
    Status s = platform::OutputFile::Open(
        path_, platform::ErrorCode::kIndexCreate, platform::msg::kIndexCreate,
        /*truncate=*/true, &file_);
    // Appended chunks start after the first page, leaving room for the header that Finish writes
    // at offset 0.
    if (s.ok()) file_->set_end(kPage);
    return s;
  }
  Status Write(Bytes chunk) override { return file_->Append(chunk); }
  // The header last.
  Status Finish() override {
    std::vector<std::uint8_t> header(kPage);
    // The header is encoded only after all pages have been appended, and it carries the change
    // counter's value at that moment.
    layout_->EncodeHeader(counter_, header);
    Status s = file_->WriteAt(0, header);
    file_.reset();
    return s;
  }
  // An index without its header is no index: it goes.
  Status Stop() override {
    // The file is closed before it is removed.
    file_.reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
    return Status::Ok();
  }
  void Release() override {
    // The layout was built from *order_, so it is released first.
    layout_.reset();
    order_.reset();
  }

 private:
  std::string name_;
  std::string path_;
  platform::IndexSpec spec_;
  const std::uint8_t& counter_;
  OrderFactory factory_;
  std::unique_ptr<KeyOrder> order_;
  std::unique_ptr<platform::IndexLayout> layout_;
  std::unique_ptr<platform::OutputFile> file_;
};

}  // namespace

JobPtr Index(const Plan& plan, std::string_view name, platform::IndexSpec spec,
             const std::uint8_t& counter, OrderFactory factory) {
  return std::make_unique<IndexJob>(plan, name, std::move(spec), counter,
                                    std::move(factory));
}

platform::IndexSpec CharacterSpec(std::string_view expression,
                                  std::size_t key_length,
                                  std::string_view table, bool unique) {
  platform::IndexSpec spec;
  spec.expression = *platform::KeyExpression::Parse(expression);
  spec.type = platform::KeyType::kCharacter;
  // For character keys the key length is the caller's length, for example the field length passed
  // in by FieldSpec.
  spec.key_length = static_cast<std::uint32_t>(key_length);
  spec.unique = unique;
  spec.table_file_name = std::string(table) + ".dbf";
  return spec;
}

platform::IndexSpec FieldSpec(std::string_view expression,
                              const platform::Field& field,
                              std::string_view table) {
  // A character field gets a character key as long as the field. Any other type gets an 8-byte
  // numeric key that carries the field's width and decimals.
  if (field.type == 'C') return CharacterSpec(expression, field.length, table);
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

std::unique_ptr<KeyOrder> PaperNrOrder(const Plan& plan,
                                       const std::vector<std::uint32_t>* papers) {
  // A null `papers` means i3core's records in their own order. A non-null `papers` maps each
  // output record r to paper papers[r].
  if (papers == nullptr) {
    // i3core's own order, which the plan formed to find papers by nr.
    if (plan.nr.numeric) return std::make_unique<BorrowedOrder>(*plan.nr.order);
    return RankedOrder(*plan.nr.ranking, plan.nr.ids);
  }
  auto owned = std::make_unique<OwnedOrder>();
  const std::uint32_t n = plan.papers;
  auto paper = [&](std::uint32_t r) { return papers ? (*papers)[r] : r; };
  if (!plan.nr.numeric) {
    owned->ids.resize(n);
    // Record r + 1 of the output takes the key id of paper papers[r]. For example, papers = {4, 0}
    // gives ids {nr.ids[4], nr.ids[0]}.
    for (std::uint32_t r = 0; r < n; ++r) owned->ids[r] = plan.nr.ids[paper(r)];
    owned->order = RankedOrder(*plan.nr.ranking, owned->ids);
  } else {
    std::vector<double> values(n);
    // The numeric case copies the nr values in the same papers[r] order.
    for (std::uint32_t r = 0; r < n; ++r) values[r] = plan.nr.values[paper(r)];
    owned->order = std::make_unique<platform::NumericKeyOrder>(values);
  }
  return owned;
}

std::unique_ptr<KeyOrder> InputNrOrder(const InputTable& input, int nr_field) {
  auto owned = std::make_unique<OwnedOrder>();
  const platform::Field& nr = input.field(nr_field);
  // Every type other than 'C' is read as a number.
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
    // Every key is interned before Rank runs. The lookup is dropped after ranking, and only then
    // is the ranked order formed over ids.
    owned->ranking->Rank();
    owned->ranking->ReleaseLookup();
    owned->order = RankedOrder(*owned->ranking, owned->ids);
  }
  return owned;
}

std::unique_ptr<KeyOrder> NegatedTcOrder(const Plan& plan) {
  return std::make_unique<NegatedTcKeys>(plan);
}

std::unique_ptr<KeyOrder> GroupKeyOrder(const Aggregation& aggregation) {
  return std::make_unique<GroupOrder>(aggregation);
}

}  // namespace batch
