#include <unistd.h>

#include "platform/console/console.h"

namespace platform {

bool IsInteractive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

std::unique_ptr<Console> OpenConsole() {
  return IsInteractive() ? NewCursesConsole() : NewStreamConsole();
}

}  // namespace platform
