// The Database drop-down's command handler.

#include "convert/convert.h"
#include "dbf/dbf.h"
#include "screen/screen.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

constexpr int16_t CODE_DZUSE = 373;

// From the first database command on, the drop-down opens at its first item
// instead of at the item it started with.
void clear_initial_item(int16_t item) {
    const MENU_ITEM *it = nzinfo(item);
    if (it == nullptr) return;
    if (WINDOW_INFO *w = wzinfo(it->window)) w->initial_item = -1;
}

// dzuse with a file chosen from the .DBF files of the current directory or
// typed; the name is the entered text without its trailing blanks.
void use_database() {
    prompt_file_name("*.DBF");
    char *name = param_text(0);
    cztrim(name, PROMPT_SLOT_SIZE);
    int_result() = dzuse(name);
    file_chooser_free();
}

}  // namespace

int16_t database_command(int16_t code, int16_t item) {
    switch (code) {
        case CODE_DZUSE:
            break;
        default:
            return 0;  // the other database commands are not built yet
    }
    clear_initial_item(item);
    command_begin(item);
    use_database();
    int16_t key = show_results();
    wzhide(parameter_window());
    command_reset();
    return key;
}
