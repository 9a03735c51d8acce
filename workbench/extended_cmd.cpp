// The Extended drop-down's command handler: relations, filters, moves that
// honour both, record buffers, sums, the listing and the record editor.
//
// Two commands keep something between commands: xzfilter keeps the typed
// filter expression (offered again while the same database stays selected)
// and its compiled code, which the workbench's own filter routine runs;
// xzbuffer keeps the buffer it filled for later xzbuffer_copy commands.
#include <cstring>

#include "convert/convert.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "expr/expr.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/keycodes.h"
#include "screen/screen.h"
#include "workbench/menu_codes.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

// Characters of the filter text, and of it that the prompt lets be typed.
constexpr int FILTER_TEXT = 100;
constexpr int16_t FILTER_TYPED = 54;
constexpr int16_t LABEL_COLUMN = 10;
// Characters of a prompt slot that a number is read from.
constexpr int16_t SLOT_TEXT = PROMPT_SLOT_SIZE - 1;

struct ExtendedCmdState {
    char filter_text[FILTER_TEXT + 1];
    int16_t filter_database;  // database the filter text was typed for, -1 none
    EXPR_CODE *filter_code;   // compiled filter expression, or null
    char *record_buffer;      // buffer of the last xzbuffer command, or null
    uint16_t buffer_length;   // its bytes
    bool filter_fresh;        // the filter prompt has had no key yet
};
ExtendedCmdState g_extended_cmd = {{}, -1, nullptr, nullptr, 0, false};

void release_filter_code() {
    if (g_extended_cmd.filter_code != nullptr) hzrelease(g_extended_cmd.filter_code);
    g_extended_cmd.filter_code = nullptr;
}

// xzbuffer: a new buffer of the entered length, filled from the entered
// start record.
void buffer_records() {
    prompt("Start Record");
    prompt("Buffer Length");
    int32_t start = param_long(0);
    int16_t length = param_int(1);
    if (g_extended_cmd.record_buffer != nullptr) hzrelease(g_extended_cmd.record_buffer);
    g_extended_cmd.record_buffer = nullptr;
    g_extended_cmd.buffer_length = 0;
    uint16_t bytes = length > 0 ? static_cast<uint16_t>(length) : 0;
    char *buffer = static_cast<char *>(hzalloc_quiet(bytes));
    if (buffer == nullptr) {
        text_result() = "quorix Error:  Out of Memory";
        return_type() = RETURN_TEXT;
        return;
    }
    std::memset(buffer, 0, bytes > 0 ? bytes : 1);
    g_extended_cmd.record_buffer = buffer;
    g_extended_cmd.buffer_length = bytes;
    int_result() = static_cast<int16_t>(xzbuffer(start, buffer, bytes));
}

// xzbuffer_copy: only a record that lies wholly inside the kept buffer is
// copied; any other offset would read past its end.
void copy_from_buffer() {
    prompt("offset_record");
    int16_t offset = param_int(0);
    return_type() = RETURN_VOID;
    const DATABASE *db = dzcurrent();
    if (g_extended_cmd.record_buffer == nullptr || db == nullptr || offset < 0) return;
    int64_t end = (static_cast<int64_t>(offset) + 1) * db->record_length;
    if (end > g_extended_cmd.buffer_length) return;
    xzbuffer_copy(offset, g_extended_cmd.record_buffer);
}

// xzlist on the whole screen (the window the error reports use), until a key.
void list_records() {
    int16_t w = wzerror_window();
    wzshow(w);
    int_result() = xzlist();
    gzreadkey();
    wzhide(w);
    wzcaret(-1, -1);
}

// The field-name menu's window, deleted on every way out of a command
// (leaving the prompts with Esc included).
struct FieldMenu {
    int16_t window;
    ~FieldMenu() {
        if (window >= 0) wzdelete(window);
    }
};

// xzreplace with the value in the form the field's type takes.
void replace_value() {
    FieldMenu menu{prompt_field_name()};
    prompt("record_number");
    prompt("value");
    int32_t field = fzref(param_text(0));
    int32_t record = param_long(1);
    const char *text = param_text(2);
    switch (fztype(field)) {
        case 'N':
        case 'F': {
            double value = czatod(text, SLOT_TEXT);
            int_result() = xzreplace(field, record, &value);
            break;
        }
        case 'L': {
            int16_t truth = std::strchr("YyTt", text[0]) != nullptr && text[0] != '\0' ? 1 : 0;
            int_result() = xzreplace(field, record, &truth);
            break;
        }
        default: int_result() = xzreplace(field, record, text); break;
    }
}

void seek_value() {
    int16_t ix = izseek_ref();
    if (ix < 0) {
        wzmessage_box(" User Error: ", "No index file has been opened.", nullptr);
        int_result() = 0;
        return;
    }
    prompt("Search Value");
    char *text = param_text(0);
    char type = iztype(ix);
    if (type == 'N' || type == 'F') {
        double value = czatod(text, SLOT_TEXT);
        int_result() = xzseek(&value);
    } else {
        int_result() = xzseek(text);
    }
}

void sum_field() {
    FieldMenu menu{prompt_field_name()};
    int32_t field = fzref(param_text(0));
    double_result() = *xzsum(field);
    return_type() = RETURN_DOUBLE;
}

bool run_command(int16_t code) {
    switch (code) {
        case CODE_XZBLANK: int_result() = xzblank(); break;
        case CODE_XZBOTTOM: int_result() = xzbottom(); break;
        case CODE_XZBUFFER: buffer_records(); break;
        case CODE_XZBUFFER_COPY: copy_from_buffer(); break;
        case CODE_XZEDIT: int_result() = xzedit(); break;
        case CODE_XZFILTER:
            filter_prompt();
            return_type() = RETURN_VOID;
            break;
        case CODE_XZGO:
            prompt("Record Number");
            int_result() = xzgo(param_long(0));
            break;
        case CODE_XZINSERT:
            prompt("Record Number");
            int_result() = xzinsert(param_long(0));
            break;
        case CODE_XZLIST: list_records(); break;
        case CODE_XZRELATE:
            prompt("Expression");
            prompt("Database Reference Number");
            prompt("Index File Reference Number");
            prompt("Miss Code");
            int_result() = xzrelate(param_text(0), param_int(1), param_int(2), param_long(3));
            break;
        case CODE_XZRELATE_RESET:
            xzrelate_reset();
            return_type() = RETURN_VOID;
            break;
        case CODE_XZREPLACE: replace_value(); break;
        case CODE_XZSEEK: seek_value(); break;
        case CODE_XZSKIP:
            prompt("Number of Records");
            int_result() = xzskip(param_long(0));
            break;
        case CODE_XZSUM: sum_field(); break;
        case CODE_XZTOP: int_result() = xztop(); break;
        default: return false;
    }
    return true;
}

}  // namespace

int16_t filter_routine() {
    if (g_extended_cmd.filter_code == nullptr) return 0;
    const char *result = ezrun(g_extended_cmd.filter_code);
    if (result == nullptr) return -1;
    int16_t truth;
    std::memcpy(&truth, result, sizeof truth);
    return truth;
}

namespace {

// The filter field's key routine: the first key typed, when it is a
// character, replaces the offered text instead of overtyping its start;
// any other first key (a move) keeps the text for editing.
int16_t filter_key(GET_INFO *, char *buffer, int16_t) {
    int16_t key = gzkey();
    if (g_extended_cmd.filter_fresh) {
        g_extended_cmd.filter_fresh = false;
        if (key >= 0x20 && key <= 0xFF) std::memset(buffer, ' ', FILTER_TEXT);
    }
    return key;
}

}  // namespace

int16_t filter_prompt() {
    int16_t w = parameter_window();
    wzcurrent(w);
    int16_t row = static_cast<int16_t>(wzrow_now() + 1);
    wzput_string(row, LABEL_COLUMN, "Enter a Logical dBASE Expression for Records to Filter");
    wzput_string(static_cast<int16_t>(row + 2), LABEL_COLUMN,
                 "Records for which it is true are passed over.");

    int16_t selected = dzselected();
    if (selected < 0 || selected != g_extended_cmd.filter_database) {
        std::memset(g_extended_cmd.filter_text, 0, sizeof g_extended_cmd.filter_text);
        g_extended_cmd.filter_database = selected;
    }

    // The text is edited in a copy: Esc leaves the installed filter and its
    // text as they were.  The field edits blanks behind the kept text,
    // never its terminator.
    char text[FILTER_TEXT + 1];
    size_t kept = strnlen(g_extended_cmd.filter_text, FILTER_TEXT);
    std::memcpy(text, g_extended_cmd.filter_text, kept);
    std::memset(text + kept, ' ', FILTER_TEXT - kept);
    text[FILTER_TEXT] = '\0';
    wzcurrent(w);
    gzrelease(1);
    gzchar(static_cast<int16_t>(row + 1), LABEL_COLUMN, text);
    gzwidth(FILTER_TYPED, FILTER_TEXT);
    gzkey_routine(filter_key, 0);
    g_extended_cmd.filter_fresh = kept > 0;
    int16_t key = read_prompts();
    g_extended_cmd.filter_fresh = false;
    if (key == plkey::Esc || key == plkey::ctrl('Q')) return 0;

    cztrim(text, FILTER_TEXT + 1);
    std::memcpy(g_extended_cmd.filter_text, text, sizeof g_extended_cmd.filter_text);
    xzfilter_reset();
    release_filter_code();
    if (text[0] == '\0') return 0;

    if (ezcompile(text, &g_extended_cmd.filter_code) < 0) {
        g_extended_cmd.filter_code = nullptr;
        return -1;
    }
    if (ezrun(g_extended_cmd.filter_code) == nullptr) {
        release_filter_code();
        return -1;
    }
    if (eztype() != 'L') {
        release_filter_code();
        wzmessage_box(" User Error: ", "Press a key ...", nullptr);
        return -1;
    }
    return xzfilter(filter_routine) == 0 ? 0 : -1;
}

int16_t extended_command(int16_t code, int16_t item) {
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
