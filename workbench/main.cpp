// The quorix program: the workbench on the real terminal, or with a
// command on its line one job without a screen (cli/).

#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "platform/platform.h"
#include "workbench/workbench.h"

int main(int argc, char **argv) {
    if (argc > 1) return cli_main(argc, argv);
    const int started = pl_start_terminal();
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
    workbench_start();
}
