/*
 * Picks the full-screen console only when both standard streams are terminals and curses accepts
 * the terminal. Otherwise it uses the stream console, adding one line on standard error when a
 * terminal was refused.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console/console.h"

namespace platform {

bool IsInteractive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

std::unique_ptr<Console> OpenConsole() {
  if (!IsInteractive()) return NewStreamConsole();
  std::unique_ptr<Console> console = NewCursesConsole();
  if (console) return console;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    // No newline here: the fputs below finishes the same line.
    std::fputs("morlix: TERM is not set", stderr);
  } else {
    std::fprintf(stderr, "morlix: cannot use terminal type \"%s\"", term);
  }
  std::fputs(
      "; screens are printed as plain lines, end each answer with "
      "RETURN\n",
      stderr);
  return NewStreamConsole();
}

}  // namespace platform
