#include <string>
#include <string_view>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "batch/structures.h"
#include "platform/base/text.h"

namespace batch {

void PreparePaperTable(platform::Runtime& rt) {
  rt.set_phase("paper table");

  // i3core's structure, built in the structure table temp: core's fields,
  // then the indicator fields.
  rt.Use("core");
  rt.CopyStructure("temp");
  rt.Use("temp");
  AppendStructureRows(rt, kPaperFields);

  // Every core record arrives with its deletion mark; those of a type not
  // admitted are marked as well, and the pack drops all marked records.
  rt.CreateFrom("i3core");
  rt.Use("i3core");
  rt.AppendFrom("core");
  rt.Eval([&] { return !IsAdmitted(rt.Text("dt")); }, [&] { rt.Delete(); });
  rt.Pack();

  // The document type is cut before its first ";" only after admission, so
  // a paper may stay whose cut type is no longer admitted ("Editorial;
  // Letter"); the later phases hide it with the admission filter.
  rt.GoTop();
  rt.Eval([&] { return platform::Contains(rt.Text("dt"), ";"); },
          [&] {
            std::string dt = rt.Text("dt");
            rt.Replace("dt", dt.substr(0, dt.find(';')));
          });

  // j9 controls, and the pointer stands on the first paper in j9 order, where
  // the percentile phase starts. All of this is checked in
  // tests/batch/paper_table_test.cc.
  rt.IndexOn("j9", "j9");
}

}  // namespace batch
