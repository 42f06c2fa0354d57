#include "batch/dialogue.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/input_field.h"

namespace batch {

namespace {

constexpr std::string_view kHelpScreen[] = {
    "",
    "   MORLIX.exe uses the files core.dbf and cs.dbf which are output ",
    "   of Velt.exe for reading and organizing WoS output files. The",
    "   input files are not changed, but two new files are generated:",
    "   i3core.dbf and i3cs.dbf. These files contain among other things",
    "   the following fields:",
    "   ",
    "*  i3f: I3 value at the field level;",
    "*  i3j: I3 value at the journal level; ",
    "*  r6f: I3(6PR) at the field level; ",
    "*  r6j: I3(6PR) at the journal level. ",
    "   ",
    "Tables with aggregations are additionally provided: ",
    "*  i3so.dbf with aggregation at the journal level;",
    "*  i3inst.dbf with aggregation at the institutional level;",
    "*  i3cntry.dbf with aggregation at the country level;",
    "*  i3au_t.dbf with aggregation at the author level.",
    "",
};

constexpr std::string_view kOptionScreen[] = {
    "",
    "   Three options are provided for computing percentiles:",
    "",
    "   1. exact quartiles by counting the number of lower values as ",
    "      a percentage; ",
    "   2. counting the number of values lower than OR EQUAL to ",
    "      the case (Quenivar, 2011, 2012).",
    "   3. quartiles (+ 1/2N) in order to prevent low values in sets ",
    "      smaller than hundred (cf. Orvandel & Tiskaro, 2011 ",
    "      and 2012; Maltrove, 2012) + Maltrove's (2012) averaging ",
    "      in the case of tied ranks. ",
    "      This is the DEFAULT SOLUTION, but only for quantiles with ",
    "      reference to the set (i3f and r6f). (For journals, option 1 ",
    "      is used because otherwise the routine takes too long.) ",
};

constexpr char kPrompt[] = "Provide number or RETURN for 3 (default)";
constexpr char kProcessing[] = "Processing! ";
constexpr std::int64_t kDefaultOption = 3;

bool IsOption(std::int64_t value) { return value >= 1 && value <= 3; }

}  // namespace

std::optional<int> RunDialogue(platform::Console& console) {
  console.Clear();
  for (std::string_view line : kHelpScreen) console.PrintLine(line);
  platform::WaitForKey(console);

  console.Clear();
  std::int64_t vqueni = kDefaultOption;
  for (std::string_view line : kOptionScreen) console.PrintLine(line);
  // A window of fewer than 18 rows gets the prompt on its last row.
  const int row = std::min(kPromptRow, console.rows() - 1);
  platform::NumericField field(&console, row, kFieldColumn);
  for (;;) {
    console.WriteAt(row, kPromptColumn, kPrompt);
    platform::FieldEnd end = field.Edit(&vqueni);
    if (IsOption(vqueni)) break;
    if (end == platform::FieldEnd::kEndOfInput) return std::nullopt;
  }

  console.Clear();
  console.WriteAt(kProcessingRow, kProcessingColumn, kProcessing);
  return static_cast<int>(vqueni);
}

}  // namespace batch
