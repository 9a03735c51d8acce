// Parameter entry, the result slots and the results display with the status
// panel of the selected database and its index file.

#include "workbench/params.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "platform/keycodes.h"
#include "screen/screen.h"
#include "workbench/workbench.h"

namespace {

// What leaving the prompts with Esc must clean up, and the text it shows.
struct EscCleanup {
    int16_t field_menu;       // the field-name menu of the command, -1 none
    char not_executed[96];
};

// Layout of the prompts on the parameter window (window coordinates).
constexpr int16_t LABEL_COLUMN = 10;
constexpr int16_t FIELD_END = 65;          // one past the last column of a field
constexpr int16_t LONG_LABEL = 40;         // longer labels put the field below
constexpr int16_t SHORT_LABEL = 13;        // labels up to this share one width
constexpr int16_t SHORT_FIELD_DATA = 79;   // characters edited behind a label
constexpr int16_t LONG_FIELD_DATA = 80;    // characters edited below a label
constexpr size_t LABEL_MAX = 80;

// Status panel.
constexpr int16_t NUMBER_WIDTH = 10;       // numbers right-aligned behind labels
constexpr int16_t BUFFER_SHOWN = 130;      // record characters shown at most
constexpr int16_t TEXT_SHOWN = RESULT_BUFFER_SIZE - 1;


// The file-name chooser's list has 14 characters per name.
constexpr int32_t NAME_PLACE = UZ_FIND_BUFFER;
constexpr int32_t MAX_NAMES = HZ_MAX_BLOCK / NAME_PLACE;

// The parameter course, the result slots and the status panel's buffers,
// kept for the whole run.
struct ParamsState {
    int16_t return_type;
    int16_t int_result;
    int32_t long_result;
    char char_result;
    double double_result;
    const char *text_result;
    const char *result_message;
    int16_t prompt_count;
    char slots[PROMPT_SLOTS][PROMPT_SLOT_SIZE];
    char scratch[RESULT_BUFFER_SIZE];
    char display[RESULT_BUFFER_SIZE];
    double double_value;
    char *file_names;   // NAME_PLACE characters per chooser item, or null
    int16_t chooser;    // window of the file-name chooser, -1 none
    int16_t parameter;  // windows named by use_windows, -1: the start routine's
    int16_t result;
    char kept[RESULT_BUFFER_SIZE];  // the text result, copied before the panel runs
    EscCleanup leave;
};

ParamsState g_params = {RETURN_INT, 0, 0, 0, 0.0, nullptr, nullptr, 0, {}, {}, {}, 0.0, nullptr, -1, -1, -1, {}, {-1, {}}};

int16_t param_window() { return g_params.parameter >= 0 ? g_params.parameter : parameter_window(); }
int16_t res_window() { return g_params.result >= 0 ? g_params.result : result_window(); }

// Height and width of a window's interior, 0 for a window that does not exist.
int16_t height_of(int16_t w) {
    const WINDOW_INFO *info = wzinfo(w);
    return info != nullptr ? info->height : 0;
}
int16_t width_of(int16_t w) {
    const WINDOW_INFO *info = wzinfo(w);
    return info != nullptr ? info->width : 0;
}

char *slot(int16_t k) {
    if (k < 0) k = 0;
    if (k >= PROMPT_SLOTS) k = PROMPT_SLOTS - 1;
    return g_params.slots[k];
}

// ---------------------------------------------------------------------------
// Status panel
// ---------------------------------------------------------------------------

// The last row that n characters written from column c of row r reach in a
// window of the given width (r itself for no characters).
int16_t last_row(int16_t r, int16_t c, int32_t n, int16_t width) {
    if (n <= 0 || width <= 0) return r;
    return static_cast<int16_t>(r + (c + n - 1) / width);
}

// A label at column 10 of row r and a number right-aligned behind it.
void put_number(int16_t r, const char *label, int32_t value) {
    wzput_string(r, LABEL_COLUMN, label);
    wzput_long(r, static_cast<int16_t>(LABEL_COLUMN + std::strlen(label)), value, NUMBER_WIDTH);
}

// A label at column 10 of row r and a text behind it; the last row used.
int16_t put_text(int16_t r, const char *label, const char *text, int32_t length, int16_t width) {
    int16_t column = static_cast<int16_t>(LABEL_COLUMN + std::strlen(label));
    wzput_string(r, LABEL_COLUMN, label);
    if (length > 0) wzput(r, column, text, static_cast<int16_t>(length));
    return last_row(r, column, length, width);
}

// The lines of the selected database from row 1 on; the last row used.
int16_t show_database(const DATABASE *db, int16_t width) {
    int16_t r = 1;
    wzput_here(db->name);
    if (db->lock_state == DZ_LOCK_FILE) wzput_here("   Locked");
    put_number(++r, "Number of Fields:  ", fznum_fields());
    put_number(++r, "Current Record No: ", dzrecno());
    if (db->locked_record > 0) put_number(++r, "Record Locked:     ", db->locked_record);
    if (db->lock_state == DZ_LOCK_COUNT) wzput_string(++r, LABEL_COLUMN, "The Record Count Bytes are Locked");
    const char *buffer = fzrecord();
    int32_t length = 0;
    if (buffer != nullptr) length = fzrecord_width() < BUFFER_SHOWN ? static_cast<int32_t>(std::strlen(buffer)) : BUFFER_SHOWN;
    return put_text(++r, "Database Buffer:   ", buffer, length, width);
}

// A key of the index made readable in the display buffer: key bytes as the
// index stores them for a character key, a double for the others.
void readable_key(const char *key, int16_t key_length, char type) {
    std::memset(g_params.display, 0, sizeof g_params.display);
    if (type == 'C') {
        char text[IZ_KEY_MAX + 1];
        std::memcpy(text, key, static_cast<size_t>(key_length));
        text[key_length] = '\0';
        czvalue_str(text, g_params.display, type);
    } else {
        czvalue_str(key, g_params.display, type);
    }
}

struct IndexView {
    char type;
    int16_t key_length;
    const char *key;         // key of the current entry, or null
    int32_t record;          // its record number
};

// What the panel shows of index t; false when t names no open index file.
bool view_index(int16_t t, IndexView &v) {
    if (!izin_use(t)) return false;
    v.type = iztype(t);
    v.key_length = izkey_length(t);
    v.key = izcurrent_key(t, &v.record);
    return true;
}

// Rows the lines of the index take in a window of the given width.
int16_t index_rows(const DATABASE *db, int16_t t, const IndexView &v, int16_t width) {
    int32_t length = static_cast<int32_t>(strnlen(izexpression(t), IZ_EXPRESSION_SIZE));
    int16_t rows = static_cast<int16_t>(1 + last_row(1, 32, length, width));
    if (db->current_record > 0) ++rows;
    if (v.key != nullptr) rows = static_cast<int16_t>(rows + 2);
    return rows;
}

// The lines of index file t from row r on; the last row used.
int16_t show_index(const DATABASE *db, int16_t t, const IndexView &v, int16_t r, int16_t width) {
    wzput_string(r, LABEL_COLUMN, db->selected_index >= 0 ? "Selected Index File:  " : "Default Index File:   ");
    wzput_here(izname(t));
    if (izlocked(t)) wzput_here("   Locked");

    std::memset(g_params.display, 0, sizeof g_params.display);
    std::memcpy(g_params.display, izexpression(t), strnlen(izexpression(t), IZ_EXPRESSION_SIZE - 1));
    ++r;
    r = put_text(r, "Key Expression:       ", g_params.display, static_cast<int32_t>(std::strlen(g_params.display)), width);

    if (db->current_record > 0) {
        const char *key = izeval(t);
        const char *label = "Evaluated Index Expression: ";
        ++r;
        if (key != nullptr) {
            readable_key(key, v.key_length, v.type);
            r = put_text(r, label, g_params.display, static_cast<int32_t>(std::strlen(g_params.display)), width);
        } else {
            wzput_string(r, LABEL_COLUMN, label);
        }
    }
    if (v.key != nullptr) {
        if (v.type == 'C') {
            readable_key(v.key, v.key_length, v.type);
        } else {
            // Numeric and date keys are little-endian doubles in the file.
            double value = uzget_double(reinterpret_cast<const uint8_t *>(v.key));
            readable_key(reinterpret_cast<const char *>(&value), v.key_length, v.type);
        }
        ++r;
        r = put_text(r, "Current Key Value:    ", g_params.display, static_cast<int32_t>(std::strlen(g_params.display)), width);
        put_number(++r, "Index Key's Record No:", v.record);
    }
    return r;
}

// Copies the text result before the status panel is written.  Text results
// often live in the conversions' shared result buffer or in the expression
// work area, and evaluating the index key and making keys readable for the
// panel go through both, which would show the key in place of the result.
void keep_text_result() {
    if (g_params.text_result == nullptr) return;
    std::strncpy(g_params.kept, g_params.text_result, TEXT_SHOWN);
    g_params.kept[TEXT_SHOWN] = '\0';
}

// The kept text result copied into the display buffer, or "NULL POINTER".
const char *shown_text() {
    if (g_params.text_result == nullptr) return "NULL POINTER";
    std::memcpy(g_params.display, g_params.kept, sizeof g_params.display);
    return g_params.display;
}

// The double result as czdtoa writes it with 16 decimals, trailing zeros
// cut (the decimal point stays) and leading blanks skipped: the display
// text of a numeric value.
const char *shown_double(double value) {
    czvalue_str(&value, g_params.display, 'N');
    return g_params.display;
}

// The row of the return value below the panel's last row r: one blank row
// between them, none when that would leave the window, and the window's last
// row when even that would.
int16_t return_row(int16_t r, int16_t last) {
    if (r + 2 <= last) return static_cast<int16_t>(r + 2);
    if (r + 1 <= last) return static_cast<int16_t>(r + 1);
    return last;
}

// The return value at column 10 of row r.
void show_return(int16_t r) {
    const char *label = "";
    const char *value = "";
    switch (g_params.return_type) {
        case RETURN_INT:
            label = "(int) Function Return: ";
            std::snprintf(g_params.display, sizeof g_params.display, "%d    In Hex: %x", g_params.int_result,
                          static_cast<unsigned>(static_cast<uint16_t>(g_params.int_result)));
            value = g_params.display;
            break;
        case RETURN_LONG:
            label = "(long) Function Return: ";
            std::snprintf(g_params.display, sizeof g_params.display, "%ld    In Hex: %lx", static_cast<long>(g_params.long_result),
                          static_cast<unsigned long>(static_cast<uint32_t>(g_params.long_result)));
            value = g_params.display;
            break;
        case RETURN_CHAR:
            label = "(char) Function Return: ";
            g_params.display[0] = g_params.char_result;
            g_params.display[1] = '\0';
            value = g_params.display;
            break;
        case RETURN_TEXT:
            label = "(char *) Function Return: ";
            value = shown_text();
            break;
        case RETURN_DOUBLE:
            label = "(double) Function Return: ";
            value = shown_double(g_params.double_result);
            break;
        case RETURN_DATE:
            label = "(DATE) Function Return: ";
            value = shown_text();
            break;
        case RETURN_VOID:
            label = "Void Return";
            break;
        case RETURN_MESSAGE:
            label = g_params.result_message != nullptr ? g_params.result_message : "";
            value = shown_text();
            break;
        default:
            break;
    }
    wzmove(r, 0);
    wzput_string(r, LABEL_COLUMN, label);
    // A char result takes its one cell even when it is 0.
    if (g_params.return_type == RETURN_CHAR) {
        wzput(r, static_cast<int16_t>(LABEL_COLUMN + std::strlen(label)), value, 1);
    } else {
        wzput_here(value);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

int16_t &return_type() { return g_params.return_type; }
int16_t &int_result() { return g_params.int_result; }
int32_t &long_result() { return g_params.long_result; }
char &char_result() { return g_params.char_result; }
double &double_result() { return g_params.double_result; }
const char *&text_result() { return g_params.text_result; }
const char *&result_message() { return g_params.result_message; }
char *scratch_buffer() { return g_params.scratch; }
char *display_buffer() { return g_params.display; }
int16_t prompt_count() { return g_params.prompt_count; }

void use_windows(int16_t parameter, int16_t result) {
    g_params.parameter = parameter < 0 ? -1 : parameter;
    g_params.result = result < 0 ? -1 : result;
}

// ---------------------------------------------------------------------------
// Parameter entry
// ---------------------------------------------------------------------------

void command_begin(int16_t item) {
    g_params.leave.field_menu = -1;
    const char *text = nzitem_text(item);
    std::snprintf(parameter_title(), PARAMETER_TITLE_SIZE, "PARAMETER ENTRY: %s", text != nullptr ? text : "");
    wzshow(param_window());
    wzmove(0, 0);
}

char *prompt(const char *label) { return prompt_value(label, nullptr, 0); }

char *prompt_value(const char *label, const char *initial, int16_t length) {
    // A sixth and later prompt reuse the last slot; prompts after the
    // parameters were read start a new set.
    if (g_params.prompt_count > PROMPT_SLOTS - 1) g_params.prompt_count = PROMPT_SLOTS - 1;
    if (g_params.prompt_count < 0) g_params.prompt_count = 0;
    if (label == nullptr) label = "";

    int16_t w = param_window();
    wzcurrent(w);
    int16_t label_length = static_cast<int16_t>(strnlen(label, LABEL_MAX));
    bool below = label_length > LONG_LABEL;
    // A new set of prompts, or one that would not fit, starts on a clear
    // window; a long label needs a second row for its field.
    int16_t row = wzrow_now();
    int16_t last = static_cast<int16_t>(height_of(w) - 1);
    if (row == 0 || row >= last || (below && row + 2 > last)) {
        wzerase(0);
        row = 0;
    }
    wzput_string(static_cast<int16_t>(row + 1), LABEL_COLUMN, label);

    char *s = g_params.slots[g_params.prompt_count];
    std::memset(s, ' ', PROMPT_SLOT_SIZE);
    if (initial != nullptr && length > 0) {
        size_t n = strnlen(initial, static_cast<size_t>(length < PROMPT_SLOT_SIZE ? length : PROMPT_SLOT_SIZE));
        std::memcpy(s, initial, n);
    }
    s[PROMPT_SLOT_SIZE - 1] = '\0';

    if (below) {
        int16_t field_row = static_cast<int16_t>(row + 2);
        if (gzchar(field_row, LABEL_COLUMN, s) != nullptr) gzwidth(LONG_FIELD_DATA, FIELD_END - LABEL_COLUMN);
        // The field takes the label's next row: the next prompt goes below it.
        wzmove(field_row, LABEL_COLUMN);
    } else {
        int16_t offset = label_length <= SHORT_LABEL ? 15 : static_cast<int16_t>(label_length + 2);
        int16_t column = static_cast<int16_t>(LABEL_COLUMN + offset);
        if (gzchar(static_cast<int16_t>(row + 1), column, s) != nullptr) gzwidth(SHORT_FIELD_DATA, static_cast<int16_t>(FIELD_END - column));
    }
    ++g_params.prompt_count;
    return s;
}

int16_t prompt_field_name() {
    int16_t menu = wzcreate(-1, -1, -1, -1);
    g_params.leave.field_menu = menu;
    if (menu >= 0) {
        int16_t n = fznum_fields();
        for (int16_t j = 1; j <= n; ++j) {  // field positions count from 1
            const FIELD_INFO *f = fzname(fzj_ref(j));
            if (f != nullptr) nzadd(f->name);
        }
    }
    int16_t w = param_window();
    wzcurrent(w);
    prompt("Field Name");
    if (menu >= 0) {
        gzkey_routine(gzmenu, menu);
        nzget_menus(w);
    }
    return menu;
}

char *prompt_file_name(const char *pattern) {
    file_chooser_free();
    if (pattern == nullptr) pattern = "";
    char name[UZ_FIND_BUFFER];
    int32_t count = 0;
    if (uzfind_first(pattern, name) == 0) {
        do ++count;
        while (count < MAX_NAMES && uzfind_next(name) == 0);
    }

    int16_t w = param_window();
    if (count == 0) {
        wzmessage_box(" Informative Message: ", "There are no files for wildcard pattern", pattern,
                      "in the current directory.", "", "Press a key.", nullptr);
        wzcurrent(w);
        return prompt("File Name");
    }

    g_params.chooser = wzcreate(-1, -1, -1, -1);
    if (g_params.chooser >= 0) g_params.file_names = static_cast<char *>(hzalloc(static_cast<uint16_t>(count * NAME_PLACE)));
    if (g_params.chooser >= 0 && g_params.file_names != nullptr) {
        // The directory may have changed since the count: take what is found.
        int32_t found = 0;
        for (int16_t r = uzfind_first(pattern, name); r == 0 && found < count; r = uzfind_next(name)) {
            char *place = g_params.file_names + found * NAME_PLACE;
            std::memcpy(place, name, NAME_PLACE);
            place[NAME_PLACE - 1] = '\0';
            if (nzadd(place) < 0) break;
            nzhotkey(static_cast<unsigned char>(place[0]), 0, 0);
            ++found;
        }
    }
    wzcurrent(w);
    char *s = prompt("File Name");
    if (g_params.chooser >= 0) {
        gzmessage("Press <F1> for a menu of choices");
        gzkey_routine(gzmenu_key, g_params.chooser);
        nzget_menus(w);
    }
    return s;
}

void file_chooser_free() {
    if (g_params.chooser >= 0) {
        wzhide(g_params.chooser);
        wzdelete(g_params.chooser);
        g_params.chooser = -1;
    }
    if (g_params.file_names != nullptr) {
        hzrelease(g_params.file_names);
        g_params.file_names = nullptr;
    }
}

char *param_text(int16_t k) {
    if (g_params.prompt_count >= 0) {
        g_params.prompt_count = -1;
        wzcurrent(param_window());
        if (gzread() == plkey::Esc) throw PromptsLeft{};
    }
    return slot(k);
}

namespace {

// The decimal number at the start of a slot, held within low .. high.
long slot_number(int16_t k, long low, long high) {
    long n = std::strtol(param_text(k), nullptr, 10);
    return n < low ? low : n > high ? high : n;
}

}  // namespace

int16_t param_int(int16_t k) { return static_cast<int16_t>(slot_number(k, INT16_MIN, INT16_MAX)); }

int32_t param_long(int16_t k) { return static_cast<int32_t>(slot_number(k, INT32_MIN, INT32_MAX)); }

// The decimal grammar of the conversions and the expressions: hexadecimal,
// "inf" and "nan" are no numbers here either.
double *param_double(int16_t k) {
    const char *text = param_text(k);
    int32_t used = 0;
    g_params.double_value = czdecimal(text, static_cast<int32_t>(std::strlen(text)), &used);
    return &g_params.double_value;
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

int16_t show_results() {
    keep_text_result();
    int16_t t = izseek_ref();
    int16_t w = res_window();
    wzshow(w);
    int16_t width = width_of(w);
    int16_t last = static_cast<int16_t>(height_of(w) - 1);

    wzput_string(1, LABEL_COLUMN, "Selected Database: ");
    const DATABASE *db = dzcurrent();
    int16_t r = 1;
    if (db == nullptr) {
        wzput_here("NONE");
    } else {
        r = show_database(db, width);
        IndexView v{};
        if (t >= 0 && view_index(t, v)) {
            // One blank row separates the blocks; when everything would not
            // fit, none, so that the return value stays on the window.
            int16_t rows = index_rows(db, t, v, width);
            int16_t gap = static_cast<int16_t>(r + 2 + rows - 1 + 2 > last ? 1 : 2);
            r = show_index(db, t, v, static_cast<int16_t>(r + gap), width);
        }
    }
    show_return(return_row(r, last));

    int16_t key = gzreadkey();
    wzhide(w);
    // The handlers hand this key to the menu as its next key, and a menu
    // ends on a negative result.  Keys with scan codes from 0x80 up (F11,
    // F12, Ctrl-PgUp, ...) are negative as 16-bit values and would end every
    // menu and the program; they count as no key instead.
    return key < 0 ? 0 : key;
}

void command_reset() {
    g_params.prompt_count = 0;
    g_params.return_type = RETURN_INT;
    // A text result may point into a record buffer that a later command
    // frees (fzptr, then dzclose): it never outlives its command.
    g_params.text_result = nullptr;
    wzmove(0, 0);
}

int16_t run_command(int16_t (*handler)(int16_t, int16_t), int16_t code, int16_t item) {
    try {
        return handler(code, item);
    } catch (const PromptsLeft &) {
        file_chooser_free();
        if (g_params.leave.field_menu >= 0 && wzin_list(g_params.leave.field_menu)) wzdelete(g_params.leave.field_menu);
        g_params.leave.field_menu = -1;
        // The routine's name is the item's text up to its parameters.
        const char *text = nzitem_text(item);
        if (text == nullptr) text = "";
        int n = static_cast<int>(std::strcspn(text, "( "));
        std::snprintf(g_params.leave.not_executed, sizeof g_params.leave.not_executed, "'%.*s' was not executed.", n, text);
        return_type() = RETURN_MESSAGE;
        result_message() = g_params.leave.not_executed;
        text_result() = "";
        int16_t key = show_results();
        wzhide(param_window());
        command_reset();
        return key;
    }
}
