#include "batch/definitions.h"
#include "batch/phases.h"

namespace batch {

void ComputeI3Values(platform::Runtime& rt) {
  using Order = platform::Runtime::Order;
  rt.set_phase("I3 values");

  // 1-2. Normalised scores, from the stored (rounded) means. Each record's
  // values depend on that record alone, so record order serves.
  rt.Eval([&] { return rt.Number("jcs") > 0; },
          [&] { rt.Replace("jncs", rt.Number("tc") / rt.Number("jcs")); },
          Order::kRecordNumber);
  rt.Eval([&] { return rt.Number("fcs") > 0; },
          [&] { rt.Replace("fncs", rt.Number("tc") / rt.Number("fcs")); },
          Order::kRecordNumber);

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

  // 10-11. I3 values, product first, from the stored counts.
  rt.Eval(
      nullptr,
      [&] {
        rt.Replace("i3f",
                   Divide(rt.Number("flower") * 100, rt.Number("countf")));
      },
      Order::kRecordNumber);
  rt.Eval(
      nullptr,
      [&] {
        rt.Replace("i3j",
                   Divide(rt.Number("jlower") * 100, rt.Number("countj")));
      },
      Order::kRecordNumber);
}

}  // namespace batch
