#include "batch/dialogue.h"

#include <algorithm>
#include <cstdint>
#include <string>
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

void ShowHelpScreen(platform::Console& console) {
  console.Clear();
  for (std::string_view line : kHelpScreen) console.PrintLine(line);
}

void ShowOptionScreen(platform::Console& console) {
  console.Clear();
  for (std::string_view line : kOptionScreen) console.PrintLine(line);
}

// A window of fewer than 18 rows gets the prompt on its last row.
int PromptRow(const platform::Console& console) {
  return std::min(kPromptRow, console.rows() - 1);
}

// On a row of its own the prompt is written over blanks. On the last row of
// a small window it shares the row with the option screen, whose line is
// blanked first so that none of it shows between or after prompt and field.
void WritePrompt(platform::Console& console, int row) {
  if (row != kPromptRow) {
    console.WriteAt(row, 0,
                    std::string(static_cast<size_t>(console.columns()), ' '));
  }
  console.WriteAt(row, kPromptColumn, kPrompt);
}

void ShowProcessing(platform::Console& console) {
  console.Clear();
  console.WriteAt(kProcessingRow, kProcessingColumn, kProcessing);
}

// The help screen and its key wait, then the option prompt until the option
// is 1, 2 or 3; nullopt when the input ended before. A change of window size
// draws the screen of the moment again, for the new size.
std::optional<int> AskOption(platform::Console& console) {
  {
    platform::ScopedRedraw redraw(&console,
                                  [&console] { ShowHelpScreen(console); });
    ShowHelpScreen(console);
    platform::WaitForKey(console);
  }

  std::int64_t vqueni = kDefaultOption;
  int row = PromptRow(console);
  platform::NumericField field(&console, row, kFieldColumn);
  platform::ScopedRedraw redraw(&console, [&] {
    ShowOptionScreen(console);
    row = PromptRow(console);
    field.MoveTo(row, kFieldColumn);
    WritePrompt(console, row);
  });
  ShowOptionScreen(console);
  for (;;) {
    WritePrompt(console, row);
    platform::FieldEnd end = field.Edit(&vqueni);
    if (IsOption(vqueni)) return static_cast<int>(vqueni);
    if (end == platform::FieldEnd::kEndOfInput) return std::nullopt;
  }
}

}  // namespace

std::optional<int> RunDialogue(platform::Console& console) {
  std::optional<int> option = AskOption(console);
  if (option) {
    ShowProcessing(console);
    console.set_redraw([&console] { ShowProcessing(console); });
  }
  return option;
}

}  // namespace batch
