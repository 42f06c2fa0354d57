/*
 * Re-runs the grouping and merging phases of the batch as plain runtime steps, to serve as a
 * reference run. LiteralRun interleaves them with the batch's own phase functions, and set_phase
 * names each step for its alerts. AbortAtAlert scripts Ignore and Abort answers for the alerts.
 * ExpectSameAlerts and ExpectSameFolder compare a production run with this reference. Work areas 1
 * and 2 carry the state between steps, so each step depends on what the previous one left open.
 */
#include "tests/support/literal_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "batch/phases.h"
#include "platform/base/text.h"
#include "tests/support/fixtures.h"

namespace testing_support {

using platform::Runtime;
using platform::Value;

void LiteralAggregationScan(Runtime& rt, std::string_view k, std::string_view f,
                            int width) {
  while (!rt.Eof()) {
    // Each outer pass starts one group at the current source record, with its upper-cased key.
    std::string v = platform::Upper(rt.Text(k));
    int n = 1;
    rt.Select(2);
    rt.AppendBlank();
    // The group's record is appended in area 2 with the key cut to the output width; a
    // 100-character key at width 80 keeps 80.
    rt.Replace(f, Value(v.substr(0, static_cast<std::size_t>(width))));
    // Kept so each member's sums return to this record by number.
    const std::uint32_t group_record = rt.RecNo();
    rt.Select(1);
    // Runs at least once, because the current record's key equals v. Its Skip moves area 1 past
    // the whole group, so the outer loop needs no Skip of its own.
    while (platform::ExactEquals(platform::Upper(rt.Text(k)), v) && !rt.Eof()) {
      // The values are read while area 1 is selected, because Number reads the selected area.
      const double vi3f = rt.Number("i3f");
      const double vi3j = rt.Number("i3j");
      const double vr6f = rt.Number("r6f");
      const double vr6j = rt.Number("r6j");
      const double vtc = rt.Number("tc");
      rt.Select(2);
      rt.GoTo(group_record);
      rt.Replace("tc", Value(rt.Number("tc") + vtc));
      rt.Replace("i3f", Value(rt.Number("i3f") + vi3f));
      rt.Replace("i3j", Value(rt.Number("i3j") + vi3j));
      rt.Replace("r6f", Value(rt.Number("r6f") + vr6f));
      rt.Replace("r6j", Value(rt.Number("r6j") + vr6j));
      // NPub is rewritten each time, so it ends as the group's size: "abc", "ABC" and "Abc" form
      // one group "ABC" with NPub 3 and their tc summed.
      rt.Replace("NPub", Value(n));
      rt.Select(1);
      ++n;
      rt.Skip();
    }
  }
}

void LiteralAggregation(Runtime& rt, const AggregationPhase& p) {
  rt.Select(1);
  rt.Use(p.source);
  if (p.source_index_first) rt.IndexOn(p.source_index_key, p.source_index);
  rt.Select(2);
  // temp is a structure table: each record appended below describes one field of the output table
  // that CreateFrom builds.
  rt.CreateStructure("temp");
  struct Row {
    const char* name;
    const char* type;
    int length;
    int decimals;
  };
  const Row rows[] = {{p.output_key, "c", p.width, 0}, {"NPub", "n", 7, 0},
                      {"tc", "n", 8, 0},                 {"i3f", "n", 15, 3},
                      {"i3j", "n", 15, 3},               {"r6f", "n", 9, 0},
                      {"r6j", "n", 9, 0}};
  for (const Row& r : rows) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", Value(r.name));
    rt.Replace("FIELD_TYPE", Value(r.type));
    rt.Replace("FIELD_LEN", Value(r.length));
    // FIELD_DEC stays blank for fields without decimals.
    if (r.decimals != 0) rt.Replace("FIELD_DEC", Value(r.decimals));
  }
  rt.CreateFrom(p.output);
  // The source index is built here when the phase does not build it first. It is the last index
  // built in area 1, so the scan goes in its order.
  if (!p.source_index_first) {
    rt.Select(1);
    rt.IndexOn(p.source_index_key, p.source_index);
  }
  rt.Select(2);
  // The output index is in place before the scan appends the group records.
  rt.IndexOn(p.output_index_key, p.output_index);
  rt.Select(1);
  rt.GoTop();
  LiteralAggregationScan(rt, p.source_key, p.output_key, p.width);
  rt.CloseAll();
}

void LiteralCountryAggregation(Runtime& rt) {
  rt.Select(2);
  // Reopens the temp structure left by the preceding aggregation. The replacement renames the
  // field of its current record, so i3cntry keeps temp's other fields, widths and decimals.
  rt.Use("temp");
  rt.Replace("FIELD_NAME", Value("country"));
  rt.CreateFrom("i3cntry");
  rt.IndexOn("upper(country)", "country2");
  rt.Select(1);
  rt.Use("i3cs");
  // temp is then overwritten by a copy of i3cs, whose countries are rewritten in place.
  rt.CopyTo("temp");
  rt.Use("temp");
  rt.GoTop();
  while (!rt.Eof()) {
    const std::string country = rt.Text("country");
    const std::size_t comma = platform::At(",", country);
    // A country for which At gives 0 keeps its text. Otherwise the text from position comma on is
    // kept, with blanks trimmed at both ends.
    if (comma != 0) {
      std::string vcountry = country.substr(comma);
      vcountry = std::string(platform::RTrim(vcountry));
      vcountry = std::string(platform::LTrim(vcountry));
      rt.Replace("country", Value(vcountry));
    }
    rt.Skip();
  }
  rt.GoTop();
  // The scan uses the width of 80 that the key field keeps from the reused structure.
  rt.IndexOn("upper(country)", "country");
  LiteralAggregationScan(rt, "country", "country", 80);
  rt.CloseAll();
}

void LiteralI3Values(Runtime& rt) {
  // These two passes run on the table left open by the batch's percentile step. They skip records
  // with a zero or negative divisor, whose jncs and fncs stay as they are.
  rt.Eval([&] { return rt.Number("jcs") > 0; },
          [&] { rt.Replace("jncs", rt.Number("tc") / rt.Number("jcs")); });
  rt.Eval([&] { return rt.Number("fcs") > 0; },
          [&] { rt.Replace("fncs", rt.Number("tc") / rt.Number("fcs")); });
  rt.CloseAll();
  rt.Select(1);
  rt.Use("i3core");
  // Only admitted document types pass the filter, and only they are indexed and updated in the
  // passes below.
  rt.SetFilter([&] { return AdmittedType(rt.Text("dt")); });
  rt.GoTop();
  // The unique index is built with unique on, and unique is turned off again before the j9 index,
  // which becomes the controlling order.
  rt.set_unique(true);
  rt.IndexOn("j9", "unique");
  rt.set_unique(false);
  rt.IndexOn("j9", "j9");
  rt.GoTop();
  rt.Eval(nullptr, [&] {
    // With flower 3 and countf 9 the value is 300 / 9 ≈ 33.333; a countf of 0 gives 0.
    rt.Replace("i3f",
               Quotient(rt.Number("flower") * 100, rt.Number("countf")));
  });
  rt.Eval(nullptr, [&] {
    rt.Replace("i3j",
               Quotient(rt.Number("jlower") * 100, rt.Number("countj")));
  });
}

void LiteralIndicatorTable(Runtime& rt, const std::string& source,
                           const std::string& output) {
  rt.Select(1);
  rt.Use("i3core");
  // i3core is indexed on nr in area 1, so the relation below can find each paper.
  rt.IndexOn("nr", "nr1");
  rt.Select(2);
  rt.Use(source);
  // temp describes the source's fields; nine numeric field records are appended to it.
  rt.CopyStructure("temp");
  rt.Use("temp");
  const struct {
    const char* name;
    int length;
  } nine[] = {{"tc", 6},   {"i3f", 9},  {"i3j", 9}, {"jcs", 9}, {"fcs", 9},
              {"jncs", 9}, {"fncs", 9}, {"r6f", 5}, {"r6j", 5}};
  for (std::size_t i = 0; i < 9; ++i) {
    rt.AppendBlank();
    rt.Replace("FIELD_NAME", nine[i].name);
    rt.Replace("FIELD_TYPE", "n");
    rt.Replace("FIELD_LEN", nine[i].length);
    // Indexes 1 to 6 (i3f to fncs) get three decimals; tc, r6f and r6j get none.
    if (i >= 1 && i <= 6) rt.Replace("FIELD_DEC", 3);
  }
  rt.CreateFrom(output);
  rt.Use(output);
  // The output starts as a copy of the source's records with the nine fields added.
  rt.AppendFrom(source);
  rt.IndexOn("nr", "nr2");
  rt.ClearRelations();
  // Relates area 2 to area 1 on nr, so GetIn(1, f) reads the field of the paper with the same nr.
  rt.SetRelation(1, "nr");
  rt.Eval(nullptr, [&rt] {
    for (const char* f : {"i3f", "i3j", "jcs", "fcs", "jncs", "fncs", "tc"}) {
      rt.Replace(f, rt.GetIn(1, f).number());
    }
  });
  rt.Eval(nullptr, [&rt] {
    // A second pass over the output fills the two class fields.
    for (const char* f : {"r6f", "r6j"}) rt.Replace(f, rt.GetIn(1, f).number());
  });
  rt.CloseAll();
}

void LiteralAddressAndAuthorTables(Runtime& rt) {
  LiteralIndicatorTable(rt, "cs", "i3cs");
  LiteralIndicatorTable(rt, "au", "i3au");
}

void LiteralRun(Runtime& rt, int option) {
  // The batch's own phases run between the literal ones, each on the tables the previous step
  // left.
  batch::PreparePaperTable(rt);
  batch::ComputePercentiles(rt, option);
  rt.set_phase("I3 values");
  LiteralI3Values(rt);
  batch::ComputeTiePercentiles(rt, option);
  batch::ExportStatistics(rt);
  rt.set_phase("address and author tables");
  LiteralAddressAndAuthorTables(rt);
  rt.set_phase("aggregation by source title");
  // Source titles, institutions and authors use entries 0, 1 and 2; the country step runs after
  // institutions because it reuses the temp structure left there.
  LiteralAggregation(rt, kAggregationPhases[0]);
  rt.set_phase("aggregation by institution");
  LiteralAggregation(rt, kAggregationPhases[1]);
  rt.set_phase("aggregation by country");
  LiteralCountryAggregation(rt);
  rt.set_phase("aggregation by author");
  LiteralAggregation(rt, kAggregationPhases[2]);
}

void AbortAtAlert(ScriptedHandler& handler, int abort_at) {
  if (abort_at == 0) return;
  // abort_at 3 pushes Ignore, Ignore, then Abort; 0 pushes nothing.
  for (int i = 1; i < abort_at; ++i) handler.Push(platform::Recovery::kIgnore);
  handler.Push(platform::Recovery::kAbort);
}

void ExpectSameAlerts(const ScriptedHandler& actual,
                      const ScriptedHandler& expected) {
  // Stops the test on a count mismatch before the pairwise loop could read past the shorter list.
  ASSERT_EQ(actual.errors().size(), expected.errors().size());
  for (std::size_t e = 0; e < actual.errors().size(); ++e) {
    // Alerts are numbered from 1 in failure messages.
    SCOPED_TRACE("alert " + std::to_string(e + 1));
    EXPECT_EQ(actual.errors()[e].code, expected.errors()[e].code);
    EXPECT_EQ(actual.errors()[e].message, expected.errors()[e].message);
  }
}

void ExpectSameFolder(const TempDir& actual, const TempDir& expected) {
  auto names = [](const TempDir& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // Both listings are sorted, so directory order does not matter. The byte comparison uses the
  // expected folder's names.
  const std::vector<std::string> files = names(expected);
  EXPECT_EQ(names(actual), files);
  ExpectSameFiles(actual, expected, files);
}

}  // namespace testing_support
