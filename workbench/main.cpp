// The quorix program: the workbench on the real terminal.

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "workbench/workbench.h"

// Exits with status 1 when the terminal cannot be started, so the workbench runs only after a zero
// result.
int main() {
    const int started = pl_start_terminal();
    // Tested before the general nonzero check, which would otherwise report this case with the
    // wrong message.
    if (started == PL_TERMINAL_INCAPABLE) {
        const char *term = std::getenv("TERM");
        std::fprintf(stderr,
                     "quorix: the terminal type \"%s\" (TERM) cannot move the cursor.\n"
                     "Run quorix in a terminal that can (such as xterm), with TERM set to its name.\n",
                     term != nullptr ? term : "");
        return 1;
    }
    if (started != 0) {
        std::fputs("quorix: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    // Falling off the end of main after this call gives exit status 0.
    workbench_start();
}
