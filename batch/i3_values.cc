#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/table/field_codec.h"

namespace batch {

namespace {

// Whether some normalised score would not fit jncs or fncs (N 9.3).
bool AnyScoreTooWide(platform::Runtime& rt) {
  bool too_wide = false;
  rt.Eval(
      nullptr,
      [&] {
        const double tc = rt.Number("tc");
        for (const char* mean : {"jcs", "fcs"}) {
          const double value = rt.Number(mean);
          if (value > 0 && !platform::StoredNumber(tc / value, 9, 3)) {
            too_wide = true;
          }
        }
      },
      platform::Runtime::Order::kRecordNumber);
  return too_wide;
}

}  // namespace

void ComputeI3Values(platform::Runtime& rt) {
  using Order = platform::Runtime::Order;
  rt.set_phase("I3 values");

  // 1-2. Normalised scores, from the stored (rounded) means. Each record's
  // values depend on that record alone, so record order serves, and the two
  // passes may go as one that writes each record back after jncs and again
  // after fncs, as two passes write it. Only when some score is too wide for
  // its field do they go one after the other, so that the alerts, and what an
  // abort at one leaves, are those of two passes.
  if (AnyScoreTooWide(rt)) {
    rt.Eval([&] { return rt.Number("jcs") > 0; },
            [&] { rt.Replace("jncs", rt.Number("tc") / rt.Number("jcs")); },
            Order::kRecordNumber);
    rt.Eval([&] { return rt.Number("fcs") > 0; },
            [&] { rt.Replace("fncs", rt.Number("tc") / rt.Number("fcs")); },
            Order::kRecordNumber);
  } else {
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
  }

  // 3-6. i3core anew, showing only the papers whose shortened document type
  // is still admitted.
  rt.CloseAll();
  rt.Select(1);
  rt.Use("i3core");
  rt.SetFilter([&] { return IsAdmitted(rt.Text("dt")); });
  rt.GoTop();

  // 7-9. The unique index is left on disk for nobody; j9 controls.
  rt.set_unique(true);
  rt.IndexOn("j9", "unique");
  rt.set_unique(false);
  rt.IndexOn("j9", "j9");
  rt.GoTop();

  // 10-11. I3 values, product first, from the stored counts. A lower count
  // never exceeds its set's size, so no value is too wide for its field, and
  // the two passes go as one, each record written back after i3f and again
  // after i3j, as two passes write it.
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
}

}  // namespace batch
