#pragma once

// Builds i3core-like tables for the tests of the phases that start from
// i3core.dbf on disk: a few core fields, then the thirteen indicator fields.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/table/dbf_file.h"
#include "platform/base/value.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace batch_testing {

using platform::Value;

// One paper. Indicator fields given as "" stay blank (never written).
struct Paper {
  Value nr;
  std::string j9;
  std::string dt;
  Value py;
  Value tc;
  Value percentile = "";
  Value i3j = "";
  Value i3f = "";
  Value r6j = "";
  Value r6f = "";
};

inline std::vector<platform::FieldDef> PaperFields(char py_type = 'N') {
  return {
      {"NR", 'N', 6, 0},     {"J9", 'C', 12, 0},  {"DT", 'C', 24, 0},
      {"PY", py_type, 4, 0}, {"TC", 'N', 5, 0},   {"PERCENTILE", 'N', 9, 3},
      {"I3J", 'N', 9, 3},    {"I3F", 'N', 9, 3},  {"JLOWER", 'N', 9, 1},
      {"FLOWER", 'N', 9, 1}, {"JCS", 'N', 9, 3},  {"FCS", 'N', 9, 3},
      {"JNCS", 'N', 9, 3},   {"FNCS", 'N', 9, 3}, {"COUNTJ", 'N', 6, 0},
      {"COUNTF", 'N', 6, 0}, {"R6J", 'N', 6, 0},  {"R6F", 'N', 6, 0},
  };
}

inline testing_support::Row PaperRow(const Paper& p) {
  return {{p.nr, p.j9, p.dt, p.py, p.tc, p.percentile, p.i3j, p.i3f, Value(2),
           Value(3), Value(1.5), Value(2.25), Value(""), Value(""), Value(7),
           Value(9), p.r6j, p.r6f}};
}

inline void WritePapers(const std::string& path,
                        const std::vector<Paper>& papers, char py_type = 'N') {
  std::vector<testing_support::Row> rows;
  for (const Paper& p : papers) rows.push_back(PaperRow(p));
  testing_support::WriteTable(path, PaperFields(py_type), rows);
}

}  // namespace batch_testing
