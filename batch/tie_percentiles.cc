#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/runtime/runtime.h"
#include "platform/base/value.h"

namespace batch {
namespace {

using platform::Runtime;
using platform::Value;

constexpr Runtime::Order kRecordOrder = Runtime::Order::kRecordNumber;

// One work-table record as the tie ranking needs it: its field set (same py
// and dt), its times cited and its place in the work table.
struct RankedRecord {
  std::uint32_t field_set;
  double tc;
  std::uint32_t recno;
};

// Reads field set, tc and record number of every work-table record.
std::vector<RankedRecord> CollectRecords(Runtime& rt) {
  std::unordered_map<std::string, std::uint32_t> field_sets;
  std::vector<RankedRecord> records;
  records.reserve(rt.RecCount());
  rt.Eval(
      nullptr,
      [&] {
        // Both py and dt stand at their field's full width.
        std::string key = EqualityKey(rt.Get("py")) + rt.Text("dt");
        auto [it, inserted] = field_sets.try_emplace(
            std::move(key), static_cast<std::uint32_t>(field_sets.size()));
        records.push_back({it->second, rt.Number("tc"), rt.RecNo()});
      },
      kRecordOrder);
  return records;
}

// Calls visit(first, last) for each tie group [first, last) of `sorted`
// (sorted by field set, tc, record number) with the field set's bounds.
template <typename Visit>
void ForEachTieGroup(const std::vector<RankedRecord>& sorted, Visit visit) {
  std::size_t set_begin = 0;
  while (set_begin < sorted.size()) {
    std::size_t set_end = set_begin;
    while (set_end < sorted.size() &&
           sorted[set_end].field_set == sorted[set_begin].field_set) {
      ++set_end;
    }
    for (std::size_t first = set_begin; first < set_end;) {
      std::size_t last = first;
      while (last < set_end && sorted[last].tc == sorted[first].tc) ++last;
      visit(set_begin, set_end, first, last);
      first = last;
    }
    set_begin = set_end;
  }
}

// The tie-rank percentile of every work-table record (by record number - 1),
// unrounded. Within a tie group of e records with l lower ones, the k-th in
// work-table order has rank l + e - k + 1. The values are byte-identical to
// the group-loop reference in tests/batch/tie_percentiles_test.cc.
std::vector<double> RankPercentiles(const std::vector<RankedRecord>& sorted,
                                    std::size_t record_count) {
  std::vector<double> percentile(record_count, 0.0);
  ForEachTieGroup(sorted, [&](std::size_t set_begin, std::size_t set_end,
                              std::size_t first, std::size_t last) {
    const double vtotal = static_cast<double>(set_end - set_begin);
    const double vlower = static_cast<double>(first - set_begin);
    double vequal2 = static_cast<double>(last - first);
    for (std::size_t i = first; i < last; ++i) {
      percentile[sorted[i].recno - 1] =
          TieRankPercentile(vtotal, vlower, vequal2);
      vequal2 = vequal2 - 1;
    }
  });
  return percentile;
}

// The tie-group means of the stored percentiles, summed in work-table order.
std::vector<double> GroupMeans(const std::vector<RankedRecord>& sorted,
                               const std::vector<double>& stored_percentile) {
  std::vector<double> mean(stored_percentile.size(), 0.0);
  ForEachTieGroup(sorted, [&](std::size_t, std::size_t, std::size_t first,
                              std::size_t last) {
    double vperc = 0;
    for (std::size_t i = first; i < last; ++i) {
      vperc += stored_percentile[sorted[i].recno - 1];
    }
    const double vequal = static_cast<double>(last - first);
    for (std::size_t i = first; i < last; ++i) {
      mean[sorted[i].recno - 1] = vperc / vequal;
    }
  });
  return mean;
}

// Percentile, i3f and r6f of every record of the work table open in the
// selected area: i3f is the mean of the stored percentiles of the record's
// tie group (same field set, same tc), r6f the class of the stored i3f.
// Every record is written back five times - percentile, i3f, its deletion
// mark, the recall, r6f - and the work table, change counter included, is
// byte-identical to the reference in tests/batch/tie_percentiles_test.cc,
// which marks each group deleted once it is ranked and recalls them all at
// the end.
void RankWorkTable(Runtime& rt) {
  std::vector<RankedRecord> records = CollectRecords(rt);
  const std::size_t record_count = rt.RecCount();
  std::sort(records.begin(), records.end(),
            [](const RankedRecord& a, const RankedRecord& b) {
              if (a.field_set != b.field_set) return a.field_set < b.field_set;
              if (a.tc != b.tc) return a.tc < b.tc;
              return a.recno < b.recno;
            });

  // Percentile, read back as stored (rounded to the field's decimals), since
  // the group mean adds the stored values.
  std::vector<double> values = RankPercentiles(records, record_count);
  rt.Eval(
      nullptr,
      [&] {
        double& value = values[rt.RecNo() - 1];
        rt.Replace("percentile", value);
        value = rt.Number("percentile");
      },
      kRecordOrder);

  // The other four writes of each record: i3f, the deletion mark, the
  // recall, r6f from the stored i3f.
  values = GroupMeans(records, values);
  rt.Eval(
      nullptr,
      [&] {
        rt.Replace("i3f", values[rt.RecNo() - 1]);
        rt.WriteBack();
        rt.Delete();
        rt.WriteBack();
        rt.Recall();
        rt.WriteBack();
        rt.Replace("r6f", SixClass(rt.Number("i3f")));
      },
      kRecordOrder);
}

}  // namespace

void ComputeTiePercentiles(Runtime& rt, int option) {
  rt.set_phase("tie-averaged field percentiles");
  rt.Select(1);
  rt.Use("i3core");
  if (option != 3) return;

  rt.GoTop();
  rt.IndexOn(" -tc", "tc1");
  rt.Erase("maltrov.dbf");
  rt.CopyTo("maltrov");

  rt.Select(2);
  rt.Use("maltrov");
  RankWorkTable(rt);
  rt.IndexOn("nr", "nr");

  rt.Select(1);
  rt.Use("i3core");
  rt.SetRelation(2, "nr");
  rt.GoTop();
  // Every paper takes r6f, then i3f, of the first maltrov record of its nr.
  // The fields have the same widths in both tables, so no value is too wide
  // and no alert comes between the two; each record is written back after
  // r6f and again after i3f, two writes that i3core's change counter counts.
  rt.Eval(nullptr, [&] {
    rt.Replace("r6f", rt.GetIn(2, "r6f"));
    rt.WriteBack();
    rt.Replace("i3f", rt.GetIn(2, "i3f"));
  });
}

}  // namespace batch
