#include <array>
#include <optional>
#include <string_view>

#include "batch/phases.h"
#include "batch/structures.h"
#include "platform/table/field_codec.h"

namespace batch {

namespace {

using platform::Runtime;
using platform::Value;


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

// Whether filling the output table in area 2 from the papers in area 1 can
// raise no alert: both hold the nine fields as numeric fields, and every
// paper's value fits the output's field (a citation count of a million or
// more does not fit tc N 6). One reading pass over the papers.
bool FillingCannotFail(Runtime& rt) {
  std::array<platform::FieldDef, kAddressFields.size()> stored;
  for (std::size_t f = 0; f < kAddressFields.size(); ++f) {
    const std::optional<platform::FieldDef> output =
        rt.FieldIn(2, kAddressFields[f].name);
    if (!IsNumericField(rt.FieldIn(1, kAddressFields[f].name)) ||
        !IsNumericField(output)) {
      return false;
    }
    stored[f] = *output;
  }
  bool fits = true;
  rt.Select(1);
  rt.Eval(
      nullptr,
      [&] {
        for (std::size_t f = 0; f < kAddressFields.size() && fits; ++f) {
          fits = platform::StoredNumber(rt.Number(kAddressFields[f].name),
                                        static_cast<int>(stored[f].length),
                                        static_cast<int>(stored[f].decimals))
                     .has_value();
        }
      },
      Runtime::Order::kRecordNumber);
  rt.Select(2);
  return fits;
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
  AppendStructureRows(rt, kAddressFields);
  rt.CreateFrom(output);
  rt.Use(output);
  rt.AppendFrom(source);
  rt.IndexOn("nr", "nr2");

  const bool one_pass = FillingCannotFail(rt);
  rt.ClearRelations();
  rt.SetRelation(1, "nr");
  // Each record's values depend only on its own nr. Where no alert can
  // arise, the two filling passes go as one in record order, each record
  // written back after the first pass's fields and again with the second's:
  // the table and its change counter come out byte-identical to two passes
  // in nr2 order. Otherwise the passes run one after the other in nr2 order,
  // so the alerts come in that order and an abort at any of them leaves what
  // those passes leave. See tests/batch/address_tables_test.cc and
  // tests/batch/generated_overflow_test.cc.
  if (one_pass) {
    rt.Eval(
        nullptr,
        [&rt] {
          CopyFromPaper(rt, kFirstPassFields);
          rt.WriteBack();
          CopyFromPaper(rt, kSecondPassFields);
        },
        Runtime::Order::kRecordNumber);
  } else {
    rt.Eval(nullptr, [&rt] { CopyFromPaper(rt, kFirstPassFields); });
    rt.Eval(nullptr, [&rt] { CopyFromPaper(rt, kSecondPassFields); });
  }
  rt.CloseAll();
}

}  // namespace

void MakeAddressAndAuthorTables(platform::Runtime& rt) {
  rt.set_phase("address and author tables");
  MakeIndicatorTable(rt, "cs", "i3cs");
  MakeIndicatorTable(rt, "au", "i3au");
}

}  // namespace batch
