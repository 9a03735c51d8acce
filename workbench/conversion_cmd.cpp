// The Conv. drop-down's command handler: one course per conversion routine.
// Lengths the user gives are limited to 70 characters; routines that write
// into a destination the user is not asked for write into the scratch
// buffer.

#include "convert/convert.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

constexpr int16_t LENGTH_LIMIT = 70;
// Characters the scratch buffer holds before its terminator.
constexpr int16_t SCRATCH_TEXT = RESULT_BUFFER_SIZE - 1;

// Parameter k read as a length: above the limit it is the limit.
int16_t length_param(int16_t k) {
    int16_t n = param_int(k);
    return n > LENGTH_LIMIT ? LENGTH_LIMIT : n;
}

// The text of a number conversion: the first characters of parameter 1,
// as many as parameter 2 says.
void text_and_length(const char **text, int16_t *length) {
    prompt("char_string");
    prompt("len_string");
    *text = param_text(0);
    *length = length_param(1);
}

void show_text(const char *text) {
    text_result() = text;
    return_type() = RETURN_TEXT;
}

// czltoa writes |length| characters into the scratch buffer.  A zero-filled
// (negative) length passes the limit unchanged, but never more characters
// than the scratch buffer holds with its terminator.
void long_to_text() {
    prompt("long_value");
    prompt("len_string");
    int32_t value = param_long(0);
    int16_t length = length_param(1);
    if (length < -SCRATCH_TEXT) length = -SCRATCH_TEXT;
    char *scratch = scratch_buffer();
    czltoa(value, scratch, length);
    scratch[length < 0 ? -length : length] = '\0';
    show_text(scratch);
}

constexpr int16_t CODES[] = {CODE_CZATOD,      CODE_CZATOI,        CODE_CZATOL,   CODE_CZDTOA,
                             CODE_CZDT_FORMAT, CODE_CZDT_UNFORMAT, CODE_CZENCODE, CODE_CZLTOA};

bool known(int16_t code) {
    for (int16_t c : CODES)
        if (c == code) return true;
    return false;
}

// The command's prompts, the call and its result.
void run_command(int16_t code) {
    const char *text = nullptr;
    int16_t length = 0;
    switch (code) {
        case CODE_CZATOD:
            text_and_length(&text, &length);
            double_result() = czatod(text, length);
            return_type() = RETURN_DOUBLE;
            break;
        case CODE_CZATOI:
            text_and_length(&text, &length);
            int_result() = czatoi(text, length);
            break;
        case CODE_CZATOL:
            text_and_length(&text, &length);
            long_result() = czatol(text, length);
            return_type() = RETURN_LONG;
            break;
        case CODE_CZDTOA: {
            prompt("double_value");
            prompt("len_string");
            prompt("dec");
            double value = *param_double(0);
            length = length_param(1);
            // czdtoa ends its text after the |length| characters it wrote.
            show_text(czdtoa(value, length, param_int(2)));
            break;
        }
        case CODE_CZDT_FORMAT:
            prompt("dbf_date (Ex. 19880430)");
            prompt("picture (Ex. CCYY.MM.DD)");
            show_text(czdt_format(param_text(0), param_text(1)));
            break;
        case CODE_CZDT_UNFORMAT:
            prompt("date_data");
            prompt("picture");
            show_text(czdt_unformat(param_text(0), param_text(1)));
            break;
        case CODE_CZENCODE:
            prompt("from");
            prompt("t_to");
            prompt("t_from");
            czencode(scratch_buffer(), param_text(0), param_text(1), param_text(2));
            show_text(scratch_buffer());
            break;
        case CODE_CZLTOA: long_to_text(); break;
        default: break;
    }
}

}  // namespace

int16_t conversion_command(int16_t code, int16_t item) {
    if (!known(code)) return -1;
    command_begin(item);
    run_command(code);
    int16_t key = show_results();
    wzhide(parameter_window());
    command_reset();
    return key;
}
