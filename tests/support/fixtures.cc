/*
 * Writes the input tables for a test run, and gives the run's rules for dividing, classing
 * percentiles and admitting document types. The test expectations use these rules.
 */
#include "tests/support/fixtures.h"

namespace testing_support {

using platform::FieldDef;
using platform::Value;

void WriteInputTables(const TempDir& dir, const InputTables& tables) {
  std::vector<FieldDef> core = {{"NR", 'C', 15, 0}, {"J9", 'C', 20, 0},
                                {"SO", 'C', 40, 0}, {"DT", 'C', 30, 0},
                                {"PY", 'N', 4, 0},  {"TC", 'N', 6, 0}};
  // Extra fields follow the six fixed ones, so each paper row gives their values last.
  core.insert(core.end(), tables.extra_core_fields.begin(),
              tables.extra_core_fields.end());
  // All three tables go in the test's TempDir under fixed names.
  WriteTable(dir.file("core.dbf"), core, tables.papers);
  WriteTable(dir.file("cs.dbf"),
             {{"NR", 'C', 15, 0}, {"CS", 'C', 60, 0}, {"COUNTRY", 'C', 40, 0}},
             tables.addresses);
  WriteTable(dir.file("au.dbf"), {{"NR", 'C', 15, 0}, {"AU", 'C', 30, 0}},
             tables.authors);
}

std::vector<FieldDef> PaperFields(char py_type) {
  return {
      {"NR", 'N', 6, 0},     {"J9", 'C', 12, 0},  {"DT", 'C', 24, 0},
      {"PY", py_type, 4, 0}, {"TC", 'N', 5, 0},   {"PERCENTILE", 'N', 9, 3},
      {"I3J", 'N', 9, 3},    {"I3F", 'N', 9, 3},  {"JLOWER", 'N', 9, 1},
      {"FLOWER", 'N', 9, 1}, {"JCS", 'N', 9, 3},  {"FCS", 'N', 9, 3},
      {"JNCS", 'N', 9, 3},   {"FNCS", 'N', 9, 3}, {"COUNTJ", 'N', 6, 0},
      {"COUNTF", 'N', 6, 0}, {"R6J", 'N', 6, 0},  {"R6F", 'N', 6, 0},
  };
}

void WritePapers(const std::string& path, const std::vector<Paper>& papers,
                 char py_type) {
  std::vector<Row> rows;
  for (const Paper& p : papers) {
    // Values follow PaperFields' order. The fixed ones are jlower 2, flower 3, jcs 1.5, fcs 2.25,
    // countj 7 and countf 9, while jncs and fncs stay blank. I3 values computed from these give
    // i3f 300/9 ≈ 33.333 and i3j 200/7 ≈ 28.571.
    rows.push_back({{p.nr, p.j9, p.dt, p.py, p.tc, p.percentile, p.i3j, p.i3f,
                     Value(2), Value(3), Value(1.5), Value(2.25), Value(""),
                     Value(""), Value(7), Value(9), p.r6j, p.r6f}});
  }
  WriteTable(path, PaperFields(py_type), rows);
}

// An exact zero divisor gives 0 rather than infinity or NaN.
double Quotient(double a, double b) { return b == 0 ? 0.0 : a / b; }

int PercentileClass(double value) {
  // Lower bounds are inclusive: 49.99 gives 1, 75 gives 3 and 99 gives 6. NaN fails every
  // comparison and ends in class 6.
  if (value < 50) return 1;
  if (value >= 50 && value < 75) return 2;
  if (value >= 75 && value < 90) return 3;
  if (value >= 90 && value < 95) return 4;
  if (value >= 95 && value < 99) return 5;
  return 6;
}

bool AdmittedType(std::string_view dt) {
  // A match anywhere in the text counts, so "Article; Review" is admitted.
  for (std::string_view word : {"Article", "Proceeding", "Letter"}) {
    if (dt.find(word) != std::string_view::npos) return true;
  }
  while (!dt.empty() && dt.back() == ' ') dt.remove_suffix(1);
  return dt == "Review";
}

}  // namespace testing_support
