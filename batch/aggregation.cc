#include "batch/aggregation.h"

#include <array>
#include <cstdint>

#include "batch/phases.h"
#include "platform/text.h"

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

void AggregationScan(Runtime& rt, std::string_view source_key,
                     std::string_view output_key, int width, std::string& key) {
  const auto stored_width = static_cast<std::size_t>(width);
  while (!rt.Eof()) {
    key = platform::Upper(rt.Text(source_key));
    int n = 1;
    rt.Select(2);
    rt.AppendBlank();
    rt.Replace(output_key, Value(key.substr(0, stored_width)));
    // The group's record stays current in area 2 while only area 1 moves,
    // so two groups that agree in their first `width` characters keep
    // records of their own.
    const std::uint32_t group_record = rt.RecNo();
    rt.Select(1);
    while (platform::ExactEquals(platform::Upper(rt.Text(source_key)), key) &&
           !rt.Eof()) {
      const double vi3f = rt.Number("i3f");
      const double vi3j = rt.Number("i3j");
      const double vr6f = rt.Number("r6f");
      const double vr6j = rt.Number("r6j");
      const double vtc = rt.Number("tc");
      rt.Select(2);
      if (rt.RecNo() != group_record) rt.GoTo(group_record);
      // Each sum is stored and read back, so it adds the values as stored.
      rt.Replace("tc", Value(rt.Number("tc") + vtc));
      rt.Replace("i3f", Value(rt.Number("i3f") + vi3f));
      rt.Replace("i3j", Value(rt.Number("i3j") + vi3j));
      rt.Replace("r6f", Value(rt.Number("r6f") + vr6f));
      rt.Replace("r6j", Value(rt.Number("r6j") + vr6j));
      rt.Replace("NPub", Value(n));
      rt.Select(1);
      ++n;
      rt.Skip();
    }
  }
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
