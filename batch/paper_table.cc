#include <string>
#include <string_view>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/base/text.h"

namespace batch {

namespace {

// The indicator fields appended to core's structure, in their order. Rows
// without decimals leave FIELD_DEC unwritten (blank), which the create reads
// as 0 decimals.
struct IndicatorField {
  const char* name;
  int length;
  int decimals;  // kNoDecimals: FIELD_DEC is not stored
};
constexpr int kNoDecimals = -1;

constexpr IndicatorField kIndicatorFields[] = {
    {"percentile", 9, 3},
    {"i3j", 9, 3},
    {"i3f", 9, 3},
    {"jlower", 9, 1},
    {"flower", 9, 1},
    {"jcs", 9, 3},
    {"fcs", 9, 3},
    {"jncs", 9, 3},
    {"fncs", 9, 3},
    {"countj", 6, kNoDecimals},
    {"countf", 6, kNoDecimals},
    {"r6j", 6, kNoDecimals},
    {"r6f", 6, kNoDecimals},
};

}  // namespace

void PreparePaperTable(platform::Runtime& rt) {
  rt.set_phase("paper table");

  // i3core's structure, built in the structure table temp: core's fields,
  // then the indicator fields.
  rt.Use("core");
  rt.CopyStructure("temp");
  rt.Use("temp");
  for (const IndicatorField& field : kIndicatorFields) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", field.name);
    rt.Replace("FIELD_TYPE", "n");
    rt.Replace("FIELD_LEN", field.length);
    if (field.decimals != kNoDecimals) rt.Replace("FIELD_DEC", field.decimals);
  }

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
