#pragma once

namespace platform {

// Interruption by the user or the system: SIGINT (Ctrl-C), SIGTERM and
// SIGHUP. The handlers only record the signal; long work asks Interrupted()
// at its safe points (between whole records, before a file is made) and
// stops there, so every file it leaves is consistent. A write-once writer
// asks the same question between its records and then writes its header
// for the records it wrote.

// Installs the recording handlers, except for a signal that was ignored
// when the program started (nohup, a background job), which stays ignored.
// Call once, before the console takes the terminal, so that no other
// handler (the curses library's) is put in their place. System calls are
// not restarted after these signals, so a wait for a key ends at once.
void InstallInterruptHandlers();

// The signal received since the handlers were installed (the first one),
// or 0. Safe to call from any thread and at any time.
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }

// "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
const char* SignalName(int signal);

// Forgets a recorded signal, for tests that raise one on purpose.
void ClearInterruptForTesting();

}  // namespace platform
