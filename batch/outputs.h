#pragma once

// The files of the write-once path, each a job of the write pipeline
// (platform/table/write_pipeline.h): record images put together from the
// inputs' records, moved as the appends move them, and the blocks of
// values the plan encoded once; indexes from the plan's key orders.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/plan.h"
#include "platform/base/error.h"
#include "platform/index/index_file.h"
#include "platform/table/dbf_file.h"
#include "platform/table/write_pipeline.h"

namespace batch {

// Key or field bytes as text.
inline std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The path of `file` in the run's folder.
std::string PathIn(const Plan& plan, std::string_view file);

// An input table's records read by number, from any thread.
class RecordSource {
 public:
  explicit RecordSource(const InputTable& table);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint32_t record_length() const { return record_length_; }
  // Records first .. first + count - 1 into `out`.
  platform::Status Read(std::uint32_t first, std::uint32_t count,
                        std::vector<std::uint8_t>* out) const;

 private:
  std::string name_;
  std::uint32_t header_length_;
  std::uint32_t record_length_;
  int fd_ = -1;
};

// The memo texts of a table made from core's records: for each record and
// memo field of core, the block of its text in the table's memo file (0
// for an empty text); and the texts in the order the table stores them.
struct MemoPointers {
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint64_t> source;  // byte offset in core.dbt
  std::vector<std::uint32_t> length;
  std::vector<std::uint32_t> text_block;
  std::uint32_t next_free = 1;
};
// The memo file of a table whose records come from core's `records`, in
// that order.
MemoPointers AssignMemo(const Plan& plan,
                        std::span<const std::uint32_t> records);

using JobPtr = std::unique_ptr<platform::OutputJob>;

// --- Tables ------------------------------------------------------------------

// i3core and temp2 together, both made from the papers in record order:
// one read of core feeds both. Counters are read when the files are done.
JobPtr PaperTables(const Plan& plan, const RecordSource& core,
                   const MemoPointers& i3core_memo,
                   const MemoPointers& temp2_memo);
// maltrov: the papers in the order of the index on -tc (third option).
JobPtr Maltrov(const Plan& plan, const RecordSource& core,
               const MemoPointers& memo);
// spss: the papers the admission filter shows, in j9 order.
JobPtr Spss(const Plan& plan, std::vector<std::uint32_t> papers);
// i3cs or i3au from `input` with the nine values of each record's paper.
JobPtr AddressTable(const Plan& plan, const InputTable& input,
                    const std::vector<std::uint32_t>& papers,
                    std::string_view name, const std::uint8_t& counter,
                    const RecordSource& source);
// An aggregation table over `aggregation`'s groups, keyed by `key` C
// `width`.
JobPtr GroupTable(const Plan& plan, const Aggregation& aggregation,
                  std::string_view name, std::string_view key, int width,
                  const std::uint8_t& counter);
// temp.dbf as the author aggregation leaves it.
JobPtr StructureTable(const Plan& plan);
// The memo file of `table` (made with it) holding `memo`'s texts.
JobPtr MemoFile(const Plan& plan, std::string_view table,
                const MemoPointers& memo, int core_memo_fd);

// --- Indexes -----------------------------------------------------------------

using OrderFactory = std::function<std::unique_ptr<platform::KeyOrder>()>;

// Index file `name` with `spec` over the key order `factory` forms when
// the file's turn comes; byte 7 is `counter` when the file is done.
JobPtr Index(const Plan& plan, std::string_view name, platform::IndexSpec spec,
             const std::uint8_t& counter, OrderFactory factory);

// Specs of the run's indexes: a character key of `key_length`, or the key
// of `field` (numeric for a numeric field); over table `table`.
platform::IndexSpec CharacterSpec(std::string_view expression,
                                  std::size_t key_length,
                                  std::string_view table, bool unique = false);
platform::IndexSpec FieldSpec(std::string_view expression,
                              const platform::Field& field,
                              std::string_view table);

// Key orders: a ranked column; nr over papers (in the order of `papers`,
// record order without); nr over an input's records; the key field of an
// aggregation table (its records in key order).
std::unique_ptr<platform::KeyOrder> RankedOrder(
    const platform::KeyRanking& ranking, std::span<const std::uint32_t> ids);
std::unique_ptr<platform::KeyOrder> PaperNrOrder(
    const Plan& plan, const std::vector<std::uint32_t>* papers);
std::unique_ptr<platform::KeyOrder> InputNrOrder(const InputTable& input,
                                                 int nr_field);
// -tc over i3core's papers, in maltrov's order (third option).
std::unique_ptr<platform::KeyOrder> NegatedTcOrder(const Plan& plan);
std::unique_ptr<platform::KeyOrder> GroupKeyOrder(const Aggregation& aggregation);

}  // namespace batch
