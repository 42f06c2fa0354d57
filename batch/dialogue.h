#pragma once

#include <optional>

namespace platform {
class Console;
}

namespace batch {

// Places of the dialogue on the screen.
inline constexpr int kPromptRow = 17;
inline constexpr int kPromptColumn = 5;
inline constexpr int kFieldColumn = 46;
inline constexpr int kProcessingRow = 12;
inline constexpr int kProcessingColumn = 5;

// The console dialogue, the first phase of the run: the help screen and a
// key wait, the option screen, and the option prompt repeated until the
// option is 1, 2 or 3; then the screen is cleared and the processing notice
// shown. Returns the option. Returns nullopt, without the notice, when the
// end of input leaves the option at another value: with no more keys to
// read, asking again would never end.
// A change of window size redraws the screen of the moment for the new
// size; after the dialogue the console's redraw shows the processing notice
// (under an alert, say). "console" must outlive that redraw.
std::optional<int> RunDialogue(platform::Console& console);

}  // namespace batch
