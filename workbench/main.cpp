// The quorix program: the workbench on the real terminal.

#include <cstdio>

#include "platform/platform.h"
#include "workbench/workbench.h"

int main() {
    if (pl_start_terminal() != 0) {
        std::fputs("quorix: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    workbench_start();
}
