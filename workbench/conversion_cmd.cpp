// The Conv. drop-down's command handler.

#include "workbench/workbench.h"

int16_t conversion_command(int16_t code, int16_t item) {
    (void)code;
    (void)item;
    return 0;  // not built yet: returns 0
}
