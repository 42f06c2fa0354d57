// morlix: sets up the console, runs the dialogue and the phases of the
// indicator run in the current directory, and ends with the run's exit code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "app/exit_codes.h"
#include "batch/dialogue.h"
#include "batch/phases.h"
#include "batch/run_files.h"
#include "platform/base/interrupt.h"
#include "platform/console/console.h"
#include "platform/console/console_error_handler.h"
#include "platform/base/error_handler.h"
#include "platform/runtime/runtime.h"
#include "platform/table/folder_lock.h"

namespace {

constexpr int kMinColumns = 56;
constexpr int kMinRows = 15;
constexpr int kTooSmallWaitSeconds = 3;
constexpr int kClosingWaitSeconds = 10;
constexpr char kClosingMessage[] =
    "Application done, waiting %d seconds before closing window...";
constexpr char kNoOption[] =
    "input ended without an option of 1, 2 or 3; nothing was run";
constexpr char kInterruptedInDialogue[] =
    "interrupted by %s during the dialogue; nothing was written";
constexpr char kInterruptedInPhase[] =
    "interrupted by %s in the phase \"%s\"; every table is closed with the "
    "records written so far, but the results are incomplete: run morlix "
    "again";
constexpr char kFolderRefused[] = "%s; this run stops before writing anything";
constexpr char kInputIsOutput[] =
    "the output %s is the input %s (the same file): making it would destroy "
    "the input, so nothing was written";
constexpr char kIgnoredErrors[] =
    "%d runtime error%s ignored; the results are incomplete";

// Test hook: MORLIX_EXIT_WAIT overrides the closing wait in seconds.
int ClosingWaitSeconds() {
  const char* text = std::getenv("MORLIX_EXIT_WAIT");
  return text != nullptr ? std::atoi(text) : kClosingWaitSeconds;
}

// Test hook: MORLIX_REPORT_OPTION names a file that receives the option
// chosen in the dialogue.
void ReportOption(int option) {
  const char* path = std::getenv("MORLIX_REPORT_OPTION");
  if (path != nullptr) std::ofstream(path) << option << '\n';
}

// Ends early when a signal interrupts the run.
// Passes each error on and counts those the user chose to ignore.
class IgnoreCounter : public platform::ErrorHandler {
 public:
  explicit IgnoreCounter(platform::ErrorHandler* handler) : handler_(handler) {}

  platform::Recovery OnError(const platform::RuntimeError& error) override {
    const platform::Recovery recovery = handler_->OnError(error);
    if (recovery == platform::Recovery::kIgnore) ++ignored_;
    return recovery;
  }
  int ignored() const { return ignored_; }

 private:
  platform::ErrorHandler* handler_;
  int ignored_ = 0;
};

// Gives the terminal back and says why the run ends, on standard error,
// which is the screen of an interactive run.
void Say(platform::Console& console, const std::string& message) {
  console.Restore();
  std::fprintf(stderr, "\nmorlix: %s\n", message.c_str());
  std::fflush(stderr);
}

// The current folder, named in full where the system can say it.
std::string CurrentFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::string(".") : folder.string();
}

void Sleep(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!platform::Interrupted() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int Run(platform::Console& console) {
  if (console.columns() < kMinColumns || console.rows() < kMinRows) {
    int columns = console.columns();
    int rows = console.rows();
    // Written to the plain terminal so that the message outlives the
    // full-screen mode.
    console.Restore();
    std::printf("*** The minimal screen size\n");
    std::printf("*** (col x row) should be %dx%d\n", kMinColumns, kMinRows);
    std::printf("*** current size = %dx%d\n", columns, rows);
    std::fflush(stdout);
    Sleep(kTooSmallWaitSeconds);
    return app::kExitScreenTooSmall;
  }

  // Held to the end of the run: a second run in this folder would replace
  // the tables under this one.
  platform::FolderLock folder_lock;
  if (platform::Status s = folder_lock.Acquire(CurrentFolder()); !s.ok()) {
    Say(console, platform::Format(kFolderRefused, s.message().c_str()));
    return app::kExitAborted;
  }

  std::optional<int> option = batch::RunDialogue(console);
  if (platform::Interrupted()) {
    Say(console, platform::Format(kInterruptedInDialogue,
                                  platform::SignalName(platform::InterruptSignal())));
    return app::kExitAborted;
  }
  if (!option) {
    Say(console, kNoOption);
    return app::kExitAborted;
  }
  ReportOption(*option);

  if (std::optional<batch::SharedFile> shared =
          batch::FindInputAmongOutputs(".", *option)) {
    Say(console, platform::Format(kInputIsOutput, shared->output.c_str(),
                                  shared->input.c_str()));
    return app::kExitAborted;
  }

  platform::ConsoleErrorHandler alerts(&console, app::kExitNestedErrors);
  IgnoreCounter handler(&alerts);
  int status = app::kExitOk;
  try {
    platform::Runtime rt(&handler);
    batch::RunPhases(rt, *option);
  } catch (const platform::RunAborted& aborted) {
    if (aborted.signal != 0) {
      Say(console, platform::Format(kInterruptedInPhase,
                                    platform::SignalName(aborted.signal),
                                    aborted.phase.c_str()));
    }
    status = app::kExitAborted;
  }
  // Ignore chose to go on, so the exit code stays; the results do not.
  if (handler.ignored() > 0) {
    Say(console, platform::Format(kIgnoredErrors, handler.ignored(),
                                  handler.ignored() == 1 ? " was" : "s were"));
  }
  return status;
}

}  // namespace

int main() {
  // Before the console: the curses library puts its own handlers only where
  // none is installed.
  platform::InstallInterruptHandlers();
  const bool interactive = platform::IsInteractive();
  std::unique_ptr<platform::Console> console = platform::OpenConsole();
  int status = Run(*console);
  console->Restore();
  // An interrupted run ends at once: the signal asked for it.
  if (!interactive && !platform::Interrupted()) {
    int seconds = ClosingWaitSeconds();
    std::printf("\n\n");
    std::printf(kClosingMessage, kClosingWaitSeconds);
    std::printf("\n");
    std::fflush(stdout);
    Sleep(seconds);
  }
  return status;
}
