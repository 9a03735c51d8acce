// The Expression drop-down's command handler: evaluates a typed expression
// and shows its value with the type it has, shows the priority of an
// operator character, or shows the type of the expression evaluated last.

#include <algorithm>
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// Copies a text or date result out of the expression work area into the
// scratch buffer.  The status panel evaluates the index key in that same
// work area before the return value is shown, which would otherwise show the
// key in place of the result.  The copy ends at the result's zero byte, at
// the end of the work area or at the buffer's size, whichever comes first.
const char *kept_text(const char *value) {
    char *kept = scratch_buffer();
    const auto room = static_cast<size_t>(std::max<ptrdiff_t>(dzwork_end() - value, 0));
    const size_t limit = std::min<size_t>(room, RESULT_BUFFER_SIZE - 1);
    const void *zero = std::memchr(value, '\0', limit);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - value) : limit;
    std::memcpy(kept, value, length);
    kept[length] = '\0';
    return kept;
}

// Puts the value at the address that ezeval returned into the result slot of
// the expression's type.  A numeric result is an 8-byte double and a logical
// one a 16-bit truth value, both possibly unaligned in the work area, so they
// are copied out bytewise.  Dates and texts are shown as the text itself.
void take_value(const char *value) {
    text_result() = value;
    return_type() = RETURN_TEXT;
    if (value == nullptr) return;  // already reported: shows "NULL POINTER"
    switch (eztype()) {
        case 'N':
        case 'F': {
            double number = 0.0;
            std::memcpy(&number, value, sizeof number);
            double_result() = number;
            return_type() = RETURN_DOUBLE;
            break;
        }
        case 'L': {
            int16_t truth = 0;
            std::memcpy(&truth, value, sizeof truth);
            int_result() = truth;
            return_type() = RETURN_INT;
            break;
        }
        case 'D':
            text_result() = kept_text(value);
            return_type() = RETURN_DATE;
            break;
        default: text_result() = kept_text(value); break;
    }
}

void evaluate() {
    return_type() = RETURN_TEXT;
    prompt("expression");
    // The slot holds the typed text and the field's trailing blanks; the
    // expression routines treat those blanks as the end of the text.
    take_value(ezeval(param_text(0)));
}

// The typed character's own code is what ezpriority gets; an empty field
// holds a blank.
void priority() {
    prompt("operator character");
    const char *text = param_text(0);
    int_result() = ezpriority(static_cast<int8_t>(text[0]));
    return_type() = RETURN_INT;
}

void type_of_last() {
    char_result() = static_cast<char>(eztype());
    return_type() = RETURN_CHAR;
}

}  // namespace

int16_t expression_command(int16_t code, int16_t item) {
    command_begin(item);
    switch (code) {
        case CODE_EZEVAL: evaluate(); break;
        case CODE_EZPRIORITY: priority(); break;
        case CODE_EZTYPE: type_of_last(); break;
        default:
            // Not an item of this drop-down: give the screen back unchanged.
            wzhide(parameter_window());
            return -1;
    }
    int16_t key = show_results();
    wzhide(parameter_window());
    command_reset();
    return key;
}
