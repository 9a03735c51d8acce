// The Index drop-down: its help item and its command handler.
//
// The routines that take an index reference get the default index file of
// the selected database: its selected index file, else its last opened one.
// Key parameters go to the routines as the entered text, exactly as the
// parameter entry holds it (on a numeric or date index its bytes are read
// as a double).
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "dbf/dbf.h"
#include "expr/expr.h"
#include "ndx/ndx.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// Length and decimals of the text a numeric key value is shown as.
constexpr int16_t KEY_VALUE_WIDTH = 30;
constexpr int16_t KEY_VALUE_DECIMALS = 12;

void show_long(int32_t value) {
    long_result() = value;
    return_type() = RETURN_LONG;
}

// izeval: the key as text; a numeric or date key (a double) is written as
// its number, trailing zeros and then a trailing point cut.
void evaluate_key(int16_t ref) {
    char *value = izeval(ref);
    return_type() = RETURN_TEXT;
    text_result() = value;
    if (value == nullptr) return;
    int16_t type = eztype();
    if (type != 'N' && type != 'F' && type != 'D') return;
    double number;
    std::memcpy(&number, value, sizeof number);
    const char *text = czdtoa(number, KEY_VALUE_WIDTH, KEY_VALUE_DECIMALS);
    size_t end = std::strlen(text);
    std::memmove(value, text, end + 1);
    while (end > 0 && value[end - 1] == '0') --end;
    if (end > 0 && value[end - 1] == '.') --end;
    value[end] = '\0';
}

// Routines that run while the selected database has no index file.
bool runs_without_index(int16_t code) {
    return code == CODE_IZINDEX || code == CODE_IZOPEN || code == CODE_IZREF || code == CODE_IZSEEK_REF ||
           code == CODE_IZUNSELECT;
}

bool known(int16_t code) {
    switch (code) {
        case CODE_IZADD: case CODE_IZBOTTOM: case CODE_IZCHECK: case CODE_IZCLOSE: case CODE_IZEVAL:
        case CODE_IZGO: case CODE_IZINDEX: case CODE_IZLOCK: case CODE_IZOPEN: case CODE_IZREF:
        case CODE_IZREINDEX: case CODE_IZREMOVE: case CODE_IZSEEK: case CODE_IZSEEK_REF: case CODE_IZSELECT:
        case CODE_IZSKIP: case CODE_IZTOP: case CODE_IZTYPE: case CODE_IZUNLOCK: case CODE_IZUNSELECT:
            return true;
        default:
            return false;
    }
}

// A typed key in the form the index holds it: the number it gives for a
// numeric index, the day number of its "CCYYMMDD" text for a date index (as
// dzseek takes it), the text itself for a character index.  False after an
// illegal date was reported.
struct TypedKey {
    double number;
    const void *key;
};

bool typed_key(int16_t ref, const char *text, TypedKey &k) {
    k.key = text;
    const char type = iztype(ref);
    if (type == 'N' || type == 'F') {
        k.number = czatod(text, PROMPT_SLOT_SIZE - 1);
        k.key = &k.number;
    } else if (type == 'D') {
        char date[9];
        std::memset(date, ' ', 8);
        date[8] = '\0';
        std::memcpy(date, text, strnlen(text, 8));
        if (czdbf_julian(date, &k.number) == -1) {
            uzreport(ERR_ILLEGAL_DATE, "Index Key Date:", text, nullptr);
            return false;
        }
        k.key = &k.number;
    }
    return true;
}

// Prompts for the parameters of one routine, calls it with the default
// index reference and records the result with its type.
void run_command(int16_t code, int16_t ref) {
    switch (code) {
        case CODE_IZADD:
        case CODE_IZGO:
        case CODE_IZREMOVE: {
            prompt("key_ptr");
            prompt(code == CODE_IZREMOVE ? "rec_num" : "record number");
            const char *text = param_text(0);
            int32_t rec = param_long(1);
            TypedKey k{};
            if (!typed_key(ref, text, k)) {
                int_result() = -1;
                break;
            }
            int_result() = code == CODE_IZADD ? izadd(ref, k.key, rec)
                           : code == CODE_IZGO ? izgo(ref, k.key, rec)
                                               : izremove(ref, k.key, rec);
            break;
        }
        case CODE_IZBOTTOM: int_result() = izbottom(ref); break;
        case CODE_IZCHECK: show_long(izcheck(ref)); break;
        case CODE_IZCLOSE: int_result() = izclose(ref); break;
        case CODE_IZEVAL: evaluate_key(ref); break;
        case CODE_IZINDEX: {
            prompt("file name");
            prompt("expression");
            prompt("unique (0,1)");
            prompt("safety (0,1)");
            const char *name = param_text(0);
            const char *expression = param_text(1);
            int_result() = izindex(name, expression, param_int(2), param_int(3));
            break;
        }
        case CODE_IZLOCK:
            prompt("Wait");
            int_result() = izlock(ref, param_int(0));
            break;
        case CODE_IZOPEN: {
            prompt_file_name("*.NDX");
            char *name = param_text(0);
            cztrim(name, PROMPT_SLOT_SIZE);
            int_result() = izopen(name);
            file_chooser_free();
            break;
        }
        case CODE_IZREF:
            prompt("file name");
            int_result() = izref(param_text(0));
            break;
        case CODE_IZREINDEX:
            prompt("Index Ref. No.");
            int_result() = izreindex(param_int(0));
            break;
        case CODE_IZSEEK: {
            prompt("key_ptr");
            TypedKey k{};
            int_result() = typed_key(ref, param_text(0), k) ? izseek(ref, k.key) : -1;
            break;
        }
        case CODE_IZSEEK_REF: int_result() = izseek_ref(); break;
        case CODE_IZSELECT:
            prompt("index_ref");
            int_result() = izselect(param_int(0));
            break;
        case CODE_IZSKIP:
            prompt("n");
            show_long(izskip(ref, param_long(0)));
            break;
        case CODE_IZTOP: int_result() = iztop(ref); break;
        case CODE_IZTYPE:
            char_result() = iztype(ref);
            return_type() = RETURN_CHAR;
            break;
        case CODE_IZUNLOCK: int_result() = izunlock(ref); break;
        case CODE_IZUNSELECT:
            izunselect();
            int_result() = 0;
            break;
        default: break;
    }
}

}  // namespace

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
    if (!known(code)) return -1;
    if (dzcurrent() == nullptr) {
        wzmessage_box(" User Error: ", "Open a database before executing an index file routine.", "",
                      "Press any key to continue.", nullptr);
        return 0;
    }
    int16_t ref = izseek_ref();
    if (ref < 0 && !runs_without_index(code)) {
        wzmessage_box(" User Error: ", "quorix will not execute this routine until an index",
                      "file is opened or created for the selected database.", nullptr);
        return 0;
    }
    command_begin(item);
    run_command(code, ref);
    int16_t key = show_results();
    wzhide(parameter_window());
    command_reset();
    return key;
}
