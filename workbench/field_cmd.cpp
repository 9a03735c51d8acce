// The Field drop-down: its help item and its command handler.  The field
// routines are offered only while a database is selected; the field is
// picked by name from a menu of the selected database's fields.

#include <cstring>

#include "dbf/dbf.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

struct FieldCmdState {
    int16_t menu;  // window of the field-name menu, -1 none
};
FieldCmdState g_field_cmd = {-1};

// The "Field Name" prompt; after the user has filled the prompts, the
// reference of the chosen or typed name (-1 when no field has it).
void ask_field() { g_field_cmd.menu = prompt_field_name(); }
int32_t field_ref() { return fzref(param_text(0)); }

void show_text(const char *text) {
    text_result() = text;
    return_type() = RETURN_TEXT;
}
void show_long(int32_t value) {
    long_result() = value;
    return_type() = RETURN_LONG;
}

// fzreplace with the value in the form the field's type takes: a double for
// N and F, a truth value for L, the entered text for every other type.
void replace_field() {
    ask_field();
    prompt("*ptr value");
    int32_t ref = field_ref();
    switch (fztype(ref)) {
        case 'F':
        case 'N': {
            double value = *param_double(1);
            int_result() = fzreplace(ref, &value);
            break;
        }
        case 'L': {
            char first = param_text(1)[0];
            int16_t truth = first != '\0' && std::strchr("YyTt", first) != nullptr ? 1 : 0;
            int_result() = fzreplace(ref, &truth);
            break;
        }
        default: int_result() = fzreplace(ref, param_text(1)); break;
    }
}

// The command's prompts, the call and its result; false for a code that
// names no g_field_cmd.
bool run_command(int16_t code) {
    switch (code) {
        case CODE_FZDECIMALS: ask_field(); int_result() = fzdecimals(field_ref()); break;
        case CODE_FZJ_REF:
            prompt("Field Number");
            show_long(fzj_ref(param_int(0)));
            break;
        case CODE_FZNAME:
            // The name is the first member of the field's record.
            ask_field();
            show_text(reinterpret_cast<const char *>(fzname(field_ref())));
            break;
        case CODE_FZNUM_FIELDS: int_result() = fznum_fields(); break;
        case CODE_FZPTR: ask_field(); show_text(fzptr(field_ref())); break;
        case CODE_FZRECORD: show_text(fzrecord()); break;
        case CODE_FZRECORD_WIDTH: int_result() = fzrecord_width(); break;
        case CODE_FZREF: ask_field(); show_long(field_ref()); break;
        case CODE_FZREPLACE: replace_field(); break;
        case CODE_FZSTR: ask_field(); show_text(fzstr(field_ref())); break;
        case CODE_FZTRUE: ask_field(); int_result() = fztrue(field_ref()); break;
        case CODE_FZTYPE:
            ask_field();
            char_result() = fztype(field_ref());
            return_type() = RETURN_CHAR;
            break;
        case CODE_FZVALUE: {
            ask_field();
            const double *value = fzvalue(field_ref());
            double_result() = value != nullptr ? *value : 0.0;
            return_type() = RETURN_DOUBLE;
            break;
        }
        case CODE_FZWIDTH: ask_field(); int_result() = fzwidth(field_ref()); break;
        default: return false;
    }
    return true;
}

}  // namespace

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
    if (dzcurrent() == nullptr) {
        wzmessage_box(" User Error: ", "Do not use the field routines", "when no database is being used.", nullptr);
        return 0;
    }
    command_begin(item);
    g_field_cmd.menu = -1;
    bool known = run_command(code);
    int16_t key = known ? show_results() : -1;
    if (g_field_cmd.menu >= 0) {
        wzdelete(g_field_cmd.menu);
        g_field_cmd.menu = -1;
    }
    wzhide(parameter_window());
    command_reset();
    return key;
}
