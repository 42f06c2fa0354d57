#include "batch/aggregation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "batch/structures.h"
#include "platform/base/text.h"
#include "platform/table/field_codec.h"

namespace batch {

namespace {

using platform::Runtime;
using platform::Value;

constexpr std::size_t kNPub = 0;

// The source fields summed into kSumFields[1..5], in the order of those.
constexpr std::array<std::string_view, 5> kValueFields = {"tc", "i3f", "i3j",
                                                          "r6f", "r6j"};

// The empty structure table "temp" of an aggregation table keyed by
// `output_key` C `width`, left open in the selected area.
void WriteAggregationStructure(Runtime& rt, std::string_view output_key,
                               int width) {
  rt.CreateStructure("temp");
  rt.AppendBlank();
  rt.Replace("FIELD_NAME", Value(output_key));
  rt.Replace("FIELD_TYPE", Value("c"));
  rt.Replace("FIELD_LEN", Value(width));
  AppendStructureRows(rt, kSumFields);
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

void Aggregate(Runtime& rt, const AggregationPhase& phase) {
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
  AggregationScan(rt, phase.source_key, phase.output_key, phase.width);
  rt.CloseAll();
}

// Whether no read or store of the grouping can raise an alert other than a
// sum too wide (which Grouping::Build finds): area 1 holds the source with
// a character key and numeric values, area 2 a table of the aggregation
// structure.
bool GroupingCannotFail(Runtime& rt, std::string_view source_key,
                        std::string_view output_key, int width) {
  const std::optional<platform::FieldDef> key = rt.FieldIn(1, source_key);
  if (!key || key->type != 'C') return false;
  for (std::string_view field : kValueFields) {
    if (!IsNumericField(rt.FieldIn(1, field))) return false;
  }
  const std::optional<platform::FieldDef> stored_key =
      rt.FieldIn(2, output_key);
  if (!stored_key || stored_key->type != 'C' ||
      stored_key->length != static_cast<std::uint32_t>(width)) {
    return false;
  }
  for (const AddedField& sum : kSumFields) {
    const std::optional<platform::FieldDef> field = rt.FieldIn(2, sum.name);
    if (!field || field->type != 'N' ||
        field->length != static_cast<std::uint32_t>(sum.length) ||
        field->decimals != static_cast<std::uint32_t>(sum.field_decimals())) {
      return false;
    }
  }
  return true;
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

// NPub and the five sums of one key group, as its output record's fields
// read back after each store.
using Sums = std::array<double, kSumFields.size()>;

// The key groups of the source in area 1 and their sums, formed in one pass
// in record order. Within a key group the source index holds the records in
// ascending record number, so each group's additions come in the order of
// the scan in key order, and every stored sum is the same.
class Grouping {
 public:
  // Reads every record of area 1; writes nothing. Returns false as soon as
  // a store would not fit its field.
  bool Build(Runtime& rt, std::string_view source_key) {
    bool fits = true;
    rt.Eval(
        nullptr,
        [&] {
          if (!fits) return;
          const std::uint32_t g =
              keys_.Find(platform::Upper(rt.Text(source_key)));
          if (g == sums_.size()) sums_.emplace_back();
          Sums& sums = sums_[g];
          for (std::size_t v = 0; v < kValueFields.size() && fits; ++v) {
            fits = Store(sums, v + 1, sums[v + 1] + rt.Number(kValueFields[v]));
          }
          fits = fits && Store(sums, kNPub, sums[kNPub] + 1);
        },
        Runtime::Order::kRecordNumber);
    return fits;
  }

  // Appends one record per key group to area 2, in the byte order of the
  // keys (the order of the source index), the key cut to `width`.
  void Append(Runtime& rt, std::string_view output_key, int width) const {
    std::vector<std::uint32_t> order(sums_.size());
    for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) {
                return keys_.key(a) < keys_.key(b);
              });
    rt.Select(2);
    for (std::uint32_t g : order) {
      rt.AppendBlank();
      rt.Replace(output_key,
                 Value(keys_.key(g).substr(0, static_cast<std::size_t>(width))));
      for (std::size_t f = 0; f < kSumFields.size(); ++f) {
        rt.Replace(kSumFields[f].name, sums_[g][f]);
      }
    }
    rt.Select(1);
  }

 private:
  static bool Store(Sums& sums, std::size_t f, double value) {
    const std::optional<double> stored = platform::StoredNumber(
        value, kSumFields[f].length, kSumFields[f].field_decimals());
    if (stored) sums[f] = *stored;
    return stored.has_value();
  }

  KeyGroups keys_;
  std::vector<Sums> sums_;
};

// The scan as a pass over area 1 in key order that stores every sum into
// the key group's record as it goes: what the alerts of a sum too wide
// report, and what an abort at one of them leaves on disk, follow from it.
// The key group's record stays current in area 2 because nothing there
// moves the pointer between its append and the group's last store.
void ScanInKeyOrder(Runtime& rt, std::string_view source_key,
                    std::string_view output_key, int width) {
  while (!rt.Eof()) {
    const std::string key = platform::Upper(rt.Text(source_key));
    int n = 1;
    rt.Select(2);
    rt.AppendBlank();
    rt.Replace(output_key, Value(key.substr(0, static_cast<std::size_t>(width))));
    rt.Select(1);
    while (platform::ExactEquals(platform::Upper(rt.Text(source_key)), key) &&
           !rt.Eof()) {
      const double vi3f = rt.Number("i3f");
      const double vi3j = rt.Number("i3j");
      const double vr6f = rt.Number("r6f");
      const double vr6j = rt.Number("r6j");
      const double vtc = rt.Number("tc");
      rt.Select(2);
      rt.Replace("tc", rt.Number("tc") + vtc);
      rt.Replace("i3f", rt.Number("i3f") + vi3f);
      rt.Replace("i3j", rt.Number("i3j") + vi3j);
      rt.Replace("r6f", rt.Number("r6f") + vr6f);
      rt.Replace("r6j", rt.Number("r6j") + vr6j);
      rt.Replace("NPub", n);
      rt.Select(1);
      ++n;
      rt.Skip();
    }
  }
}

}  // namespace

// The grouping in record order spares the random reads of a pass through
// the index, and leaves files byte-identical to the scan in key order. It is
// taken only when it can raise no alert; a sum too wide for its field, or a
// source or output not as the phases make them, runs the scan in key order
// instead, so the alerts come in its order and an abort at any of them
// leaves what it leaves. See tests/batch/aggregation_oracle_test.cc and
// tests/batch/generated_overflow_test.cc.
void AggregationScan(Runtime& rt, std::string_view source_key,
                     std::string_view output_key, int width) {
  if (GroupingCannotFail(rt, source_key, output_key, width)) {
    Grouping grouping;
    if (grouping.Build(rt, source_key)) {
      grouping.Append(rt, output_key, width);
      return;
    }
    rt.GoTop();  // the scan starts on the first record in key order
  }
  ScanInKeyOrder(rt, source_key, output_key, width);
}

void AggregateSourceTitles(Runtime& rt) {
  rt.set_phase("aggregation by source title");
  Aggregate(rt, {"i3core", "so", "upper(so)", "so", "i3so", "so", 154, "so",
                 "so2", false});
}

void AggregateInstitutions(Runtime& rt) {
  rt.set_phase("aggregation by institution");
  Aggregate(rt, {"i3cs", "cs", "upper(cs)", "cs", "i3inst", "inst", 80, "inst",
                 "inst2", false});
}

void AggregateAuthors(Runtime& rt) {
  rt.set_phase("aggregation by author");
  Aggregate(rt, {"i3au", "au", "upper(au)", "au", "i3au_t", "au", 80,
                 "upper(au)", "au2", true});
}

}  // namespace batch
