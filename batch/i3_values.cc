#include <initializer_list>
#include <optional>
#include <string_view>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/table/field_codec.h"

namespace batch {

namespace {

using platform::Runtime;
using Order = Runtime::Order;

// Whether `value` can be stored into `field` without error 205.
bool Fits(double value, const platform::FieldDef& field) {
  return platform::StoredNumber(value, static_cast<int>(field.length),
                                static_cast<int>(field.decimals))
      .has_value();
}

bool AllNumeric(Runtime& rt, int area,
                std::initializer_list<std::string_view> fields) {
  for (std::string_view field : fields) {
    if (!IsNumericField(rt.FieldIn(area, field))) return false;
  }
  return true;
}

// The fields the I3 values read and write are numeric, and dt, which the
// admission filter reads, is a character field: neither the filter nor the
// stores can then raise an alert other than a value too wide.
bool I3FieldsUsable(Runtime& rt, int area) {
  const std::optional<platform::FieldDef> dt = rt.FieldIn(area, "dt");
  return dt && dt->type == 'C' &&
         AllNumeric(rt, area,
                    {"flower", "countf", "jlower", "countj", "i3f", "i3j"});
}

// Which pairs of passes may go as one pass in record order: those in which
// no alert can arise, so that no alert and no abort can show the order in
// which the records were visited.
struct Merges {
  bool scores = false;  // jncs and fncs
  bool i3 = false;      // i3f and i3j of the admitted papers
};

// One reading pass over i3core in the selected area. The I3 values read
// fields that the scores do not write, so their values are known here.
Merges FindMerges(Runtime& rt) {
  const int area = rt.selected();
  Merges merges;
  merges.scores = AllNumeric(rt, area, {"tc", "jcs", "fcs", "jncs", "fncs"});
  merges.i3 = I3FieldsUsable(rt, area);
  if (!merges.scores && !merges.i3) return merges;
  const platform::FieldDef jncs = rt.FieldIn(area, "jncs").value_or(platform::FieldDef{});
  const platform::FieldDef fncs = rt.FieldIn(area, "fncs").value_or(platform::FieldDef{});
  const platform::FieldDef i3f = rt.FieldIn(area, "i3f").value_or(platform::FieldDef{});
  const platform::FieldDef i3j = rt.FieldIn(area, "i3j").value_or(platform::FieldDef{});
  rt.Eval(
      nullptr,
      [&] {
        if (merges.scores) {
          const double tc = rt.Number("tc");
          const double jcs = rt.Number("jcs");
          const double fcs = rt.Number("fcs");
          if ((jcs > 0 && !Fits(tc / jcs, jncs)) ||
              (fcs > 0 && !Fits(tc / fcs, fncs))) {
            merges.scores = false;
          }
        }
        // Over every paper, the hidden ones too: a value that only a hidden
        // paper would not fit costs the one pass, never an alert's order.
        if (merges.i3 &&
            (!Fits(Divide(rt.Number("flower") * 100, rt.Number("countf")), i3f) ||
             !Fits(Divide(rt.Number("jlower") * 100, rt.Number("countj")), i3j))) {
          merges.i3 = false;
        }
      },
      Order::kRecordNumber);
  return merges;
}

}  // namespace

// Each record's new fields depend on that record alone. Where no alert can
// arise, a pair of passes goes as one pass in record order that writes each
// record back after its first field and again after its second: i3core.dbf,
// its change counter and j9.idx come out byte-identical to two passes in j9
// order. Otherwise the two passes run one after the other in j9 order, so
// the alerts come in that order and an abort at any of them leaves what
// those passes leave. See tests/batch/i3_values_test.cc and
// tests/batch/generated_overflow_test.cc.
void ComputeI3Values(Runtime& rt) {
  rt.set_phase("I3 values");
  const Merges merges = FindMerges(rt);

  // Normalised scores, from the stored (rounded) means.
  if (merges.scores) {
    rt.Eval(
        nullptr,
        [&] {
          if (rt.Number("jcs") > 0) {
            rt.Replace("jncs", rt.Number("tc") / rt.Number("jcs"));
            rt.WriteBack();
          }
          if (rt.Number("fcs") > 0) {
            rt.Replace("fncs", rt.Number("tc") / rt.Number("fcs"));
          }
        },
        Order::kRecordNumber);
  } else {
    rt.Eval([&] { return rt.Number("jcs") > 0; },
            [&] { rt.Replace("jncs", rt.Number("tc") / rt.Number("jcs")); });
    rt.Eval([&] { return rt.Number("fcs") > 0; },
            [&] { rt.Replace("fncs", rt.Number("tc") / rt.Number("fcs")); });
  }

  // i3core anew, showing only the papers whose shortened document type
  // is still admitted.
  rt.CloseAll();
  rt.Select(1);
  rt.Use("i3core");
  rt.SetFilter([&] { return IsAdmitted(rt.Text("dt")); });
  rt.GoTop();

  // The unique index is left on disk for nobody; j9 controls.
  rt.set_unique(true);
  rt.IndexOn("j9", "unique");
  rt.set_unique(false);
  rt.IndexOn("j9", "j9");
  rt.GoTop();

  // I3 values, product first, from the stored counts.
  if (merges.i3 && I3FieldsUsable(rt, 1)) {
    rt.Eval(
        nullptr,
        [&] {
          rt.Replace("i3f",
                     Divide(rt.Number("flower") * 100, rt.Number("countf")));
          rt.WriteBack();
          rt.Replace("i3j",
                     Divide(rt.Number("jlower") * 100, rt.Number("countj")));
        },
        Order::kRecordNumber);
  } else {
    rt.Eval(nullptr, [&] {
      rt.Replace("i3f", Divide(rt.Number("flower") * 100, rt.Number("countf")));
    });
    rt.Eval(nullptr, [&] {
      rt.Replace("i3j", Divide(rt.Number("jlower") * 100, rt.Number("countj")));
    });
  }
}

}  // namespace batch
