#include <array>
#include <string_view>

#include "batch/phases.h"

namespace batch {

namespace {

using platform::Runtime;
using platform::Value;

// The indicator fields that every address and author record receives from
// its paper, as the structure table defines them. A field without decimals
// leaves FIELD_DEC blank.
struct IndicatorField {
  std::string_view name;
  int length;
  bool has_decimals;
};
constexpr std::array<IndicatorField, 9> kIndicatorFields = {{
    {"tc", 6, false},
    {"i3f", 9, true},
    {"i3j", 9, true},
    {"jcs", 9, true},
    {"fcs", 9, true},
    {"jncs", 9, true},
    {"fncs", 9, true},
    {"r6f", 5, false},
    {"r6j", 5, false},
}};
constexpr int kIndicatorDecimals = 3;

// The fields of each filling pass, in the order in which they are written.
constexpr std::array<std::string_view, 7> kFirstPassFields = {
    "i3f", "i3j", "jcs", "fcs", "jncs", "fncs", "tc"};
constexpr std::array<std::string_view, 2> kSecondPassFields = {"r6f", "r6j"};

// Copies `fields` of the paper that area 1 stands on into the current record
// of the selected area. At area 1's end every field reads 0, so a record
// without a paper receives zeros, written out.
template <std::size_t N>
void CopyFromPaper(Runtime& rt, const std::array<std::string_view, N>& fields) {
  for (std::string_view field : fields) {
    rt.Replace(field, Value(rt.GetIn(1, field).number()));
  }
}

// `source` plus the nine indicator fields becomes `output`, each record
// filled from the i3core record with the same nr.
void MakeIndicatorTable(Runtime& rt, std::string_view source,
                        std::string_view output) {
  rt.Select(1);
  rt.Use("i3core");
  rt.IndexOn("nr", "nr1");

  rt.Select(2);
  rt.Use(source);
  rt.CopyStructure("temp");
  rt.Use("temp");
  for (const IndicatorField& field : kIndicatorFields) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", Value(field.name));
    rt.Replace("FIELD_TYPE", Value("n"));
    rt.Replace("FIELD_LEN", Value(field.length));
    if (field.has_decimals) rt.Replace("FIELD_DEC", Value(kIndicatorDecimals));
  }
  rt.CreateFrom(output);
  rt.Use(output);
  rt.AppendFrom(source);
  rt.IndexOn("nr", "nr2");

  rt.ClearRelations();
  rt.SetRelation(1, "nr");
  // Each record's values depend only on its own nr, so the two filling
  // passes may visit the records in file order rather than in nr2 order, and
  // may go as one: each record written back after the first pass's fields,
  // and again with the second's, as two passes write it. Only tc of the
  // first pass can be too wide, so the alerts come in the same order too.
  rt.Eval(
      nullptr,
      [&rt] {
        CopyFromPaper(rt, kFirstPassFields);
        rt.WriteBack();
        CopyFromPaper(rt, kSecondPassFields);
      },
      Runtime::Order::kRecordNumber);
  rt.CloseAll();
}

}  // namespace

void MakeAddressAndAuthorTables(platform::Runtime& rt) {
  rt.set_phase("address and author tables");
  MakeIndicatorTable(rt, "cs", "i3cs");
  MakeIndicatorTable(rt, "au", "i3au");
}

}  // namespace batch
