#include "batch/aggregation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/phases.h"
#include "platform/table/field_codec.h"
#include "platform/base/text.h"

namespace batch {

namespace {

using platform::Runtime;
using platform::Value;

// The fields of every aggregation table after its key field, as the
// structure table defines them; only the I3 sums have decimals.
struct SumField {
  std::string_view name;
  int length;
  int decimals;  // 0: FIELD_DEC stays blank
};
constexpr std::array<SumField, 6> kSumFields = {{
    {"NPub", 7, 0},
    {"tc", 8, 0},
    {"i3f", 15, 3},
    {"i3j", 15, 3},
    {"r6f", 9, 0},
    {"r6j", 9, 0},
}};

// The empty structure table "temp" of an aggregation table keyed by
// `output_key` C `width`, left open in the selected area.
void WriteAggregationStructure(Runtime& rt, std::string_view output_key,
                               int width) {
  rt.CreateStructure("temp");
  rt.AppendBlank();
  rt.Replace("FIELD_NAME", Value(output_key));
  rt.Replace("FIELD_TYPE", Value("c"));
  rt.Replace("FIELD_LEN", Value(width));
  for (const SumField& field : kSumFields) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", Value(field.name));
    rt.Replace("FIELD_TYPE", Value("n"));
    rt.Replace("FIELD_LEN", Value(field.length));
    if (field.decimals != 0) rt.Replace("FIELD_DEC", Value(field.decimals));
  }
}

// One aggregation phase: `source` in area 1 grouped by `source_key` into
// `output` in area 2.
struct AggregationPhase {
  std::string_view source;
  std::string_view source_key;
  std::string_view source_index_key;
  std::string_view source_index;
  std::string_view output;
  std::string_view output_key;
  int width;
  std::string_view output_index_key;
  std::string_view output_index;
  bool source_index_first;  // built before the structure table
};

void Aggregate(Runtime& rt, const AggregationPhase& phase, std::string& key) {
  rt.Select(1);
  rt.Use(phase.source);
  if (phase.source_index_first) {
    rt.IndexOn(phase.source_index_key, phase.source_index);
  }
  rt.Select(2);
  WriteAggregationStructure(rt, phase.output_key, phase.width);
  rt.CreateFrom(phase.output);
  if (!phase.source_index_first) {
    rt.Select(1);
    rt.IndexOn(phase.source_index_key, phase.source_index);
  }
  rt.Select(2);
  rt.IndexOn(phase.output_index_key, phase.output_index);
  rt.Select(1);
  rt.GoTop();
  AggregationScan(rt, phase.source_key, phase.output_key, phase.width, key);
  rt.CloseAll();
}

}  // namespace

namespace {

// The running state of one key group: NPub and the five sums as the output
// record's fields would read them back after each store.
struct GroupState {
  std::uint32_t n = 0;
  std::array<double, kSumFields.size()> stored{};
  std::array<bool, kSumFields.size()> blank{};
};

// A store that did not fit: the key group, the field and the value.
struct Overflow {
  std::uint32_t group;
  std::size_t field;
  double value;
};

// Stores `value` into sum field `f` of `group` as the output field would
// take it: rounded and read back, or blank when it does not fit.
void StoreSum(GroupState& group, std::uint32_t g, std::size_t f, double value,
              std::vector<Overflow>& overflows) {
  std::optional<double> stored = platform::StoredNumber(
      value, kSumFields[f].length, kSumFields[f].decimals);
  group.blank[f] = !stored;
  group.stored[f] = stored.value_or(0.0);
  if (!stored) overflows.push_back({g, f, value});
}

// The key groups met so far, found by their key: the keys of one source
// field all have its width, so they stand side by side in one array, and an
// open-addressing table of group numbers finds them.
class KeyGroups {
 public:
  // The number of the group of `key`, a new one when the key is new.
  std::uint32_t Find(std::string_view key) {
    if (width_ == 0 && count_ == 0) width_ = key.size();
    if (2 * (count_ + 1) > cells_.size()) Grow();
    for (std::size_t cell = Hash(key) & (cells_.size() - 1);;
         cell = (cell + 1) & (cells_.size() - 1)) {
      if (cells_[cell] == 0) {
        keys_.append(key);
        cells_[cell] = ++count_;
        return count_ - 1;
      }
      if (this->key(cells_[cell] - 1) == key) return cells_[cell] - 1;
    }
  }

  std::uint32_t size() const { return count_; }
  std::string_view key(std::uint32_t group) const {
    return std::string_view(keys_).substr(std::size_t{group} * width_, width_);
  }

 private:
  static std::size_t Hash(std::string_view key) {
    return std::hash<std::string_view>()(key);
  }

  void Grow() {
    cells_.assign(std::max<std::size_t>(1024, cells_.size() * 2), 0);
    for (std::uint32_t g = 0; g < count_; ++g) {
      std::size_t cell = Hash(key(g)) & (cells_.size() - 1);
      while (cells_[cell] != 0) cell = (cell + 1) & (cells_.size() - 1);
      cells_[cell] = g + 1;
    }
  }

  std::size_t width_ = 0;
  std::uint32_t count_ = 0;
  std::string keys_;
  std::vector<std::uint32_t> cells_;  // group + 1, 0 for an empty cell
};

}  // namespace

// The groups are formed in one pass in record order instead of a pass in key
// order: within a key group the index holds the records in ascending record
// number, so each group's additions come in the same order, and every stored
// sum, read back, is the same. Reading in record order spares the random
// reads of a scan through the index; the output records are then appended in
// key order with the values the scan would leave.
void AggregationScan(Runtime& rt, std::string_view source_key,
                     std::string_view output_key, int width, std::string& key) {
  constexpr std::size_t kNPub = 0;
  constexpr std::array<std::string_view, 5> kValueFields = {"tc", "i3f", "i3j",
                                                            "r6f", "r6j"};
  KeyGroups key_groups;
  std::vector<GroupState> groups;
  std::vector<Overflow> overflows;
  rt.Eval(
      nullptr,
      [&] {
        const std::uint32_t g =
            key_groups.Find(platform::Upper(rt.Text(source_key)));
        if (g == groups.size()) groups.emplace_back();
        GroupState& group = groups[g];
        std::array<double, kValueFields.size()> values;
        for (std::size_t v = 0; v < kValueFields.size(); ++v) {
          values[v] = rt.Number(kValueFields[v]);
        }
        // tc, i3f, i3j, r6f, r6j, then NPub, each from its stored value.
        for (std::size_t v = 0; v < kValueFields.size(); ++v) {
          StoreSum(group, g, v + 1, group.stored[v + 1] + values[v], overflows);
        }
        ++group.n;
        StoreSum(group, g, kNPub, group.n, overflows);
      },
      Runtime::Order::kRecordNumber);

  // Key groups in the order of the source index: byte order of the key.
  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return key_groups.key(a) < key_groups.key(b);
  });
  // Each group's failed stores, in the order the scan made them.
  std::stable_sort(overflows.begin(), overflows.end(),
                   [](const Overflow& a, const Overflow& b) { return a.group < b.group; });
  const auto stored_width = static_cast<std::size_t>(width);
  rt.Select(2);
  for (std::uint32_t g : order) {
    const GroupState& group = groups[g];
    key = key_groups.key(g);
    rt.AppendBlank();
    rt.Replace(output_key, Value(key.substr(0, stored_width)));
    // A sum that did not fit was reported when it was stored.
    auto failed = std::lower_bound(
        overflows.begin(), overflows.end(), g,
        [](const Overflow& o, std::uint32_t group) { return o.group < group; });
    for (; failed != overflows.end() && failed->group == g; ++failed) {
      rt.Replace(kSumFields[failed->field].name, failed->value);
    }
    for (std::size_t f = 0; f < kSumFields.size(); ++f) {
      if (!group.blank[f]) rt.Replace(kSumFields[f].name, group.stored[f]);
    }
  }
  rt.Select(1);
}

void AggregateSourceTitles(Runtime& rt) {
  rt.set_phase("aggregation by source title");
  std::string vso;
  Aggregate(rt,
            {"i3core", "so", "upper(so)", "so", "i3so", "so", 154, "so", "so2",
             false},
            vso);
}

void AggregateInstitutions(Runtime& rt) {
  rt.set_phase("aggregation by institution");
  std::string vinst;
  Aggregate(rt,
            {"i3cs", "cs", "upper(cs)", "cs", "i3inst", "inst", 80, "inst",
             "inst2", false},
            vinst);
}

void AggregateAuthors(Runtime& rt) {
  rt.set_phase("aggregation by author");
  std::string vau;
  Aggregate(rt,
            {"i3au", "au", "upper(au)", "au", "i3au_t", "au", 80, "upper(au)",
             "au2", true},
            vau);
}

}  // namespace batch
