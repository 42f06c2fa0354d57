#pragma once

// Input tables built in a test: the run's own inputs (core, cs, au) and
// i3core tables for the phases that start from i3core.dbf on disk. Also the
// run's rules (division, classes, admission) written apart from the batch's
// own, for the expectations and the step references of the tests.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"
#include "platform/table/dbf_file.h"
#include "tests/support/table_io.h"
#include "tests/support/test_support.h"

namespace testing_support {

// The run's input tables, with the fields it reads at the widths of a real
// download: core.dbf (nr C 15, j9 C 20, so C 40, dt C 30, py N 4, tc N 6,
// then `extra_core_fields`), cs.dbf (nr C 15, cs C 60, country C 40) and
// au.dbf (nr C 15, au C 30).
struct InputTables {
  std::vector<platform::FieldDef> extra_core_fields = {};
  std::vector<Row> papers = {};     // nr, j9, so, dt, py, tc, then the extras
  std::vector<Row> addresses = {};  // nr, cs, country
  std::vector<Row> authors = {};    // nr, au
};

void WriteInputTables(const TempDir& dir, const InputTables& tables);

// One paper of an i3core table. Indicator fields given as "" stay blank.
struct Paper {
  platform::Value nr;
  std::string j9;
  std::string dt;
  platform::Value py;
  platform::Value tc;
  platform::Value percentile = "";
  platform::Value i3j = "";
  platform::Value i3f = "";
  platform::Value r6j = "";
  platform::Value r6f = "";
};

// An i3core table's fields: nr N 6, j9, dt, py (of `py_type`), tc, then the
// thirteen indicator fields.
std::vector<platform::FieldDef> PaperFields(char py_type = 'N');

// Writes an i3core table of `papers` at `path`; the indicator fields a
// Paper does not name hold fixed values.
void WritePapers(const std::string& path, const std::vector<Paper>& papers,
                 char py_type = 'N');

// a / b, where a division by zero gives 0.
double Quotient(double a, double b);

// The I3(6PR) class of a percentile: 1 below 50, 2 from 50, 3 from 75, 4
// from 90, 5 from 95, 6 from 99 (and for a value that compares with none).
int PercentileClass(double value);

// Whether the run admits a paper of document type `dt`: it contains
// "Article", "Proceeding" or "Letter", or is "Review" but for trailing
// blanks. Written apart from the batch's own test, so that a fault there is
// not mirrored in the expectations.
bool AdmittedType(std::string_view dt);

}  // namespace testing_support
