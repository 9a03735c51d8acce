// The Database drop-down's command handler: one course per database routine.
// Each command prompts for the routine's parameters, calls the routine and
// shows its return value under the status panel.

#include <cstring>

#include "convert/convert.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// Most fields a .DBF header holds: 32 x (n + 1) + 2 bytes must stay within
// 32,767.  dzcreate refuses more without looking at the field table.
constexpr int16_t MAX_FIELDS = 1022;
// Characters of the record that the dzwrite prompt edits.
constexpr int16_t WRITE_PROMPT_DATA = 80;
// Characters of the search value a numeric seek converts.
constexpr int16_t SEEK_TEXT = 80;

// From the first database command on, the drop-down opens at its first item
// instead of at the item it started with.
void clear_initial_item(int16_t item) {
    const MENU_ITEM *it = nzinfo(item);
    if (it == nullptr) return;
    if (WINDOW_INFO *w = wzinfo(it->window)) w->initial_item = -1;
}

// dzcreate: the file name, the number of fields and the safety flag, then
// each field's name, type, width and decimals on a cleared parameter window.
void create_database() {
    prompt("File Name");
    prompt("Number of Fields");
    prompt("Safety");
    char name[PROMPT_SLOT_SIZE];
    std::memcpy(name, param_text(0), PROMPT_SLOT_SIZE);
    int16_t n = param_int(1);
    if (n <= 0) n = 1;
    int16_t safety = param_int(2);

    // A count no header can hold is refused by dzcreate before it reads the
    // table, so the user is not asked for fields that could never be made.
    if (n > MAX_FIELDS) {
        int_result() = dzcreate(name, n, nullptr, safety);
        return;
    }
    auto *fields = static_cast<FIELD_INFO *>(hzalloc(static_cast<uint16_t>(n * sizeof(FIELD_INFO))));
    if (fields == nullptr) {
        int_result() = -1;
        return;
    }
    // Esc in any field's prompts leaves the whole course (PromptsLeft); the
    // table goes back either way.
    struct Release {
        FIELD_INFO *p;
        ~Release() { hzrelease(p); }
    } release{fields};
    for (int16_t i = 0; i < n; ++i) {
        command_reset();
        prompt("Field Name");
        prompt("Field Type");
        prompt("Field Width");
        prompt("Field Decimals");
        std::memcpy(fields[i].name, param_text(0), sizeof fields[i].name);
        fields[i].type = param_text(1)[0];
        fields[i].width = param_int(2);
        fields[i].decimals = param_int(3);
    }
    int_result() = dzcreate(name, n, fields, safety);
}

// dzseek: a numeric index is searched for the entered number, any other
// index for the entered text as it stands, trailing blanks included.
void seek_record() {
    prompt("Search Value");
    char *text = param_text(0);
    int16_t t = izseek_ref();
    char type = t >= 0 ? iztype(t) : 0;
    if (type == 'N' || type == 'F') {
        double value = czatod(text, SEEK_TEXT);
        int_result() = dzseek(&value);
    } else {
        int_result() = dzseek(text);
    }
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

// dzwrite: the record buffer is offered for editing, deletion flag first;
// what the user leaves in the prompt replaces the characters it shows, and
// the rest of a longer record stays as it is, so that Enter writes the
// whole current buffer.
void write_record() {
    prompt_value("Enter Record to Write - <Enter> for Current Buffer", fzrecord(), fzrecord_width());
    prompt("Record Number");
    const char *text = param_text(0);
    char *buffer = fzrecord();
    if (buffer != nullptr) {
        int16_t width = fzrecord_width();
        std::memcpy(buffer, text, static_cast<size_t>(width < WRITE_PROMPT_DATA ? width : WRITE_PROMPT_DATA));
    }
    int_result() = dzwrite(param_long(1));
}

// A record number, then the routine on it.
void on_record(int16_t (*routine)(int32_t)) {
    prompt("Record Number");
    int_result() = routine(param_long(0));
}

// The commands' own steps; false for a code that names no command.
bool run_command(int16_t code) {
    switch (code) {
        case CODE_DZBOTTOM: int_result() = dzbottom(); break;
        case CODE_DZCLOSE: int_result() = dzclose(); break;
        case CODE_DZCREATE: create_database(); break;
        case CODE_DZDELETE: on_record(dzdelete); break;
        case CODE_DZDELETED: int_result() = dzdeleted(); break;
        case CODE_DZGO: on_record(dzgo); break;
        case CODE_DZLOCK:
            prompt("Lock Code");
            prompt("Wait");
            int_result() = dzlock(param_long(0), param_int(1));
            break;
        case CODE_DZPACK: int_result() = dzpack(); break;
        case CODE_DZRECALL: on_record(dzrecall); break;
        case CODE_DZRECCOUNT:
            long_result() = dzreccount();
            return_type() = RETURN_LONG;
            break;
        case CODE_DZRECNO:
            long_result() = dzrecno();
            return_type() = RETURN_LONG;
            break;
        case CODE_DZREF:
            prompt("Database Name");
            int_result() = dzref(param_text(0));
            break;
        case CODE_DZSEEK: seek_record(); break;
        case CODE_DZSELECT:
            prompt("Database Reference Number");
            int_result() = dzselect(param_int(0));
            break;
        case CODE_DZSKIP:
            prompt("Number of Records");
            int_result() = dzskip(param_long(0));
            break;
        case CODE_DZUNLOCK:
            prompt("Lock Code");
            int_result() = dzunlock(param_long(0));
            break;
        case CODE_DZUSE: use_database(); break;
        case CODE_DZTOP: int_result() = dztop(); break;
        case CODE_DZWRITE: write_record(); break;
        case CODE_DZZAP:
            prompt("Starting Record");
            prompt("Ending Record");
            int_result() = dzzap(param_long(0), param_long(1));
            break;
        default: return false;
    }
    return true;
}

}  // namespace

int16_t database_command(int16_t code, int16_t item) {
    clear_initial_item(item);
    command_begin(item);
    if (!run_command(code)) {
        wzhide(parameter_window());
        command_reset();
        return -1;
    }
    int16_t key = show_results();
    wzhide(parameter_window());
    command_reset();
    return key;
}
