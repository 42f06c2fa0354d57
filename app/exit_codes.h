#pragma once

// Exit codes of the morlix process.
namespace app {

inline constexpr int kExitOk = 0;
// Abort chosen at an alert, a run interrupted by a signal, or a run that
// stopped before writing anything (no option, folder in use, an input that
// is also an output).
inline constexpr int kExitAborted = 2;
// An error arrived while the most errors the alert handler takes were
// already being handled.
inline constexpr int kExitNestedErrors = 3;
inline constexpr int kExitScreenTooSmall = 5;

}  // namespace app
