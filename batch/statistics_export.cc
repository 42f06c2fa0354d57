#include <string>
#include <vector>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace batch {

void ExportStatistics(platform::Runtime& rt) {
  rt.set_phase("statistics export");
  rt.Select(1);
  rt.Use("i3core");
  rt.Erase("temp.dbf");
  rt.CopyStructure("temp");
  rt.Use("temp");
  rt.AppendBlank();
  rt.Replace("FIELD_NAME", "j9nr");
  rt.Replace("FIELD_TYPE", "n");
  rt.Replace("FIELD_LEN", 4);

  rt.Erase("spss.dbf");
  rt.Erase("temp2.dbf");
  rt.CreateFrom("temp2");
  rt.AppendFrom("i3core");
  rt.IndexOn("j9", "j9");

  // Journals are numbered in key order over every record, before the
  // admission filter: a journal whose papers are all hidden still takes a
  // number.
  double n = 0;
  while (!rt.Eof()) {
    n = n + 1;
    const std::string vj9 = rt.Text("j9");
    while (platform::ExactEquals(rt.Text("j9"), vj9) && !rt.Eof()) {
      rt.Replace("j9nr", n);
      rt.Skip();
    }
  }

  rt.SetFilter([&rt] { return IsAdmitted(rt.Text("dt")); });
  rt.GoTop();
  rt.CopyTo("spss", {"j9", "tc", "i3j", "i3f", "j9nr", "r6j", "r6f"});
  rt.CloseAll();
}

}  // namespace batch
