#pragma once

// The plan of the write-once path: every value, key group and order that
// the phases of the run leave in its files, computed from one read of each
// input table, before anything is written. A plan exists only for the
// ordinary case; anything else (a missing or faulty input, an output that
// the run could not replace, a value that would not fit its field) leaves
// the run to the phases themselves, so that their alerts and what they
// leave after an Abort stay theirs.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/structures.h"
#include "platform/index/key_ranking.h"
#include "platform/table/dbf_file.h"

namespace batch {

inline constexpr std::uint32_t kNoPaper = 0xFFFFFFFFu;

// An input table, open (and so locked against other runs) for the plan.
struct InputTable {
  std::string name;  // "core"
  std::string path;
  std::unique_ptr<platform::DbfFile> file;
  // The fields of a copy of its structure: the same definitions, the names
  // as the create writes them.
  std::vector<platform::FieldDef> copied;

  const platform::Field& field(int index) const {
    return file->fields()[static_cast<std::size_t>(index)];
  }
};

// The number of one stored value in units of its field's last decimal
// (thousandths for the 3-decimal fields): stored values of a field add up
// exactly in these units.
using Units = std::int64_t;

// What an address or author record takes from its paper: the values it
// stores, in the units of its own fields.
struct PaperLink {
  std::int32_t tc = 0;    // N 6
  std::int32_t i3f = 0;   // N 9.3, thousandths
  std::int32_t i3j = 0;   // N 9.3, thousandths
  std::uint8_t r6f = 0;   // N 5
  std::uint8_t r6j = 0;   // N 5
  bool tc_too_wide = false;  // tc does not fit N 6
};

// A key group of an aggregation: its number of records and the sums of
// their values in the units of the sum fields.
struct GroupSums {
  std::uint32_t count = 0;
  Units tc = 0;   // N 8
  Units i3f = 0;  // N 15.3, thousandths
  Units i3j = 0;  // N 15.3, thousandths
  Units r6f = 0;  // N 9
  Units r6j = 0;  // N 9
};

// An aggregation by a key column: the distinct upper-cased keys, the key of
// every source record, and each key group's sums. Groups are written in
// the order of their keys' ranks.
struct Aggregation {
  explicit Aggregation(std::size_t key_length) : ranking(key_length) {}
  platform::KeyRanking ranking;
  std::vector<std::uint32_t> ids;  // per source record
  std::vector<GroupSums> sums;     // per key id
};

// i3core's nr as its index holds it, and where a seek lands.
struct PaperKeys {
  bool numeric = false;
  std::uint32_t decimals = 0;  // numeric keys
  // Character keys: the distinct keys, each paper's key and the first
  // paper (in record order) of each key.
  std::unique_ptr<platform::KeyRanking> ranking;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> first_paper;
  // Numeric keys, per paper.
  std::vector<double> values;
  std::unique_ptr<platform::NumericKeyOrder> order;
};

// Finds the paper that a relation into i3core's index on nr finds for a
// record of another table: the first record in key order whose key equals
// the record's nr (character keys over the shorter length, numeric keys
// within half the last decimal). Safe to use from several threads.
class PaperFinder {
 public:
  // `source` is the nr field of the other table.
  PaperFinder(const PaperKeys& keys, const platform::Field& source);
  std::uint32_t Find(std::span<const std::uint8_t> nr) const;

 private:
  enum class Mode { kNone, kSameLength, kPrefix, kNumeric };
  const PaperKeys& keys_;
  Mode mode_ = Mode::kNone;
  int source_decimals_ = 0;
  std::uint32_t source_length_ = 0;
};

// The change counter (header byte 31) that the phases leave in each table,
// and that each index copied when last refreshed.
struct Counters {
  std::uint8_t i3core_after_scores = 1;  // unique.idx
  std::uint8_t i3core_after_i3 = 1;      // tc1.idx
  std::uint8_t i3core = 1;               // i3core.dbf, nr1.idx, so.idx
  std::uint8_t maltrov = 1;              // maltrov.dbf, nr.idx
  std::uint8_t temp2 = 1;                // temp2.dbf, j9.idx
  std::uint8_t spss = 1;
  std::uint8_t i3cs = 1;                 // also cs.idx
  std::uint8_t i3au = 1;                 // also au.idx, nr2.idx
  std::uint8_t i3so = 1, i3inst = 1, i3cntry = 1, i3au_t = 1;
  std::uint8_t country_copy = 1;         // country.idx
  std::uint8_t structure = 1;            // temp.dbf
};

// Memo texts of core, by core record and memo field, as the appends store
// them again in i3core.dbt, maltrov.dbt and temp2.dbt.
struct MemoPlan {
  std::vector<int> fields;               // core's memo fields
  // Per core record and memo field (record-major): the text's length, or
  // -1 for an empty text (a blank field).
  std::vector<std::int64_t> lengths;
  // Where each text starts in core.dbt (block number).
  std::vector<std::uint32_t> blocks;
};

struct Plan {
  Plan();
  ~Plan();

  int option = 3;
  std::string directory;
  InputTable core, cs, au;
  // Field positions in the inputs.
  int core_nr = -1, core_j9 = -1, core_so = -1, core_dt = -1, core_py = -1,
      core_tc = -1;
  int cs_nr = -1, cs_cs = -1, cs_country = -1;
  int au_nr = -1, au_au = -1;

  // The papers: the records of i3core, in record order.
  std::uint32_t papers = 0;
  std::vector<std::uint32_t> core_recno;  // per paper
  std::vector<double> tc;                 // per paper, as i3core holds it
  std::vector<std::uint8_t> admitted_after_cut;  // per paper: 1 when shown
  // Per paper, the thirteen indicator fields as i3core ends with them
  // (kBlockSize bytes each), and which of them are blank (never written).
  std::vector<std::uint8_t> blocks;
  std::vector<std::uint8_t> blank_fields;
  // Per paper, tc as i3cs and i3au store it (N 6 text).
  std::vector<std::uint8_t> address_tc;
  std::vector<PaperLink> links;

  // Keys of i3core.
  std::unique_ptr<platform::KeyRanking> j9;  // journal abbreviations
  std::vector<std::uint32_t> j9_ids;         // per paper
  PaperKeys nr;
  std::unique_ptr<Aggregation> source_titles;

  // Third option: the work table maltrov, i3core's papers in descending tc.
  std::vector<std::uint32_t> maltrov_papers;     // per maltrov record
  std::vector<std::int32_t> maltrov_percentile;  // thousandths, per record
  std::vector<std::int32_t> maltrov_i3f;         // thousandths, per record

  // Address and author tables: each record's paper (kNoPaper without).
  std::vector<std::uint32_t> cs_paper, au_paper;
  std::unique_ptr<Aggregation> institutions, countries, authors;
  std::uint32_t rewritten_countries = 0;  // records whose country had a comma

  MemoPlan memo;
  Counters counters;

  // The readers of cs and au, running from MakePlan to FinishPlan.
  std::thread address_reader, author_reader;
  bool addresses_read = false, authors_read = false;
  // Set when MakePlan gives up: the readers then skip the rest of their
  // records, so that the run does not wait for work it will not use.
  std::atomic<bool> stop_reading{false};
};

// A paper's block: the thirteen indicator fields as i3core lays them out
// after core's fields, each at its offset with its width and decimals.
struct BlockField {
  std::size_t offset;
  std::size_t length;
  int decimals;
};
enum BlockIndex : std::size_t {
  kPercentile, kI3j, kI3f, kJlower, kFlower, kJcs, kFcs, kJncs, kFncs,
  kCountj, kCountf, kR6j, kR6f
};
constexpr std::array<BlockField, kPaperFields.size()> BlockLayout() {
  std::array<BlockField, kPaperFields.size()> layout{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < kPaperFields.size(); ++i) {
    const auto length = static_cast<std::size_t>(kPaperFields[i].length);
    layout[i] = {offset, length, kPaperFields[i].field_decimals()};
    offset += length;
  }
  return layout;
}
inline constexpr std::array<BlockField, kPaperFields.size()> kBlock =
    BlockLayout();
static_assert(kPaperFields[kPercentile].name == "percentile" &&
              kPaperFields[kI3j].name == "i3j" &&
              kPaperFields[kI3f].name == "i3f" &&
              kPaperFields[kJcs].name == "jcs" &&
              kPaperFields[kFncs].name == "fncs" &&
              kPaperFields[kR6j].name == "r6j" &&
              kPaperFields[kR6f].name == "r6f");
// The width of the thirteen indicator fields together.
inline constexpr std::size_t kBlockSize = kBlock.back().offset + kBlock.back().length;
// Bits of Plan::blank_fields: the fields that can stay unwritten.
inline constexpr std::uint8_t kBlankI3j = 1, kBlankI3f = 2, kBlankJncs = 4,
                              kBlankFncs = 8;

// Makes the plan of a run in `directory` under `option`, or returns null
// when the run is not the ordinary case; nothing is written either way.
// The papers are planned when it returns; the address and author tables
// are still being read, and FinishPlan completes their part, so that the
// files made from the papers alone can be written meanwhile.
std::unique_ptr<Plan> MakePlan(const std::string& directory, int option);

// Completes the plan with the address and author tables and their
// aggregations; false when they are not the ordinary case (or the reading
// was interrupted).
bool FinishPlan(Plan& plan);

}  // namespace batch
