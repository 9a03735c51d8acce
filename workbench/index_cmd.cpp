// The Index drop-down: its help item and its command handler.

#include "screen/screen.h"
#include "workbench/workbench.h"

int16_t index_ref_help() {
    wzmessage_box(" Index File Reference Number Help ",
                  "   quorix automatically supplies the index file",
                  "reference number parameter for any index file routine",
                  "which requires one.  The index file reference number",
                  "for the currently selected index file is used.  If",
                  "no index file is currently selected, the index file",
                  "reference number for the last opened index file is",
                  "used instead.",
                  nullptr);
    return 0;
}

int16_t index_command(int16_t code, int16_t item) {
    (void)code;
    (void)item;
    return 0;  // not built yet: returns 0
}
