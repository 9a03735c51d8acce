// The Field drop-down: its help item and its command handler.

#include "screen/screen.h"
#include "workbench/workbench.h"

int16_t field_ref_help() {
    wzmessage_box(" Field Reference Number Help ",
                  "   The 'field_ref' uniquely specifies a field and",
                  "is obtained by a call to 'fzj_ref' or 'fzref'.",
                  "However, to make things simpler while using 'quorix',",
                  "you will select from a menu of field names.",
                  "",
                  "   Normally, 'fzref' would be called once, after the",
                  "corresponding database is opened, for each field to be",
                  "used.  Assign the field reference number returned by",
                  "'fzref' to globally declared long integer varaibles.",
                  "Note that it does not matter which database is selected",
                  "when using field routines with field reference numbers.",
                  "This is because the two high order bytes, of a field",
                  "reference number, contain the database reference number!",
                  nullptr);
    return 0;
}

int16_t field_command(int16_t code, int16_t item) {
    (void)code;
    (void)item;
    return 0;  // not built yet: returns 0
}
