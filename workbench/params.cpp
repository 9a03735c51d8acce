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
#include "platform/platform.h"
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


// The file-name chooser lists every matching name, each as its item shows
// it (cut, with CHOOSER_CUT last, when wider than a drop-down can be) and
// then as it stands on disk, in one block of the pool.
constexpr int32_t CHOOSER_TEXT = 76;  // the widest item a drop-down shows
constexpr size_t NAME_ROOM = 256;     // a name and its terminator
constexpr char CHOOSER_CUT = static_cast<char>(0xAF);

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

// The panel and the return value are laid out row by row before anything is
// written: every label and its value stay on rows of their own, a value that
// does not fit its row is cut with PANEL_CUT in its last cell, and a panel
// too long for the window is cut before the return value, never the other
// way round.  Each row is written across the whole window, so that no row
// shows another line's characters.
constexpr int16_t PANEL_WIDTH = 78;       // the result window's interior
constexpr int16_t PANEL_ROWS = 32;        // more than any panel needs
constexpr char PANEL_CUT = static_cast<char>(0xAF);  // the chevron that marks a cut

struct Rows {
    char text[PANEL_ROWS][PANEL_WIDTH];
    int16_t count;
    int16_t width;  // of the window, at most PANEL_WIDTH
    bool cut;       // rows were dropped
};

Rows g_rows;

void rows_begin(int16_t width) {
    std::memset(g_rows.text, ' ', sizeof g_rows.text);
    g_rows.count = 0;
    g_rows.width = width < PANEL_WIDTH ? (width > 0 ? width : 0) : PANEL_WIDTH;
    g_rows.cut = false;
}

// A new row; null when the rows are used up (the line is dropped).
char *new_row() {
    if (g_rows.count >= PANEL_ROWS) {
        g_rows.cut = true;
        return nullptr;
    }
    return g_rows.text[g_rows.count++];
}

void blank_row() { new_row(); }

// Copies length characters of text into row from column on, cut at the
// row's end; true when all of it fitted.
bool put_cut(char *row, int16_t column, const char *text, int32_t length) {
    int32_t room = g_rows.width - column;
    if (room <= 0) return length <= 0;
    int32_t n = length < room ? length : room;
    if (n > 0) std::memcpy(row + column, text, static_cast<size_t>(n));
    if (n < length) {
        row[g_rows.width - 1] = PANEL_CUT;
        return false;
    }
    return true;
}

// label at column 10, then the value on the same row, cut if it does not
// fit, then the suffix (kept whole when there is room for it).
void line(const char *label, const char *value, int32_t length, const char *suffix = "") {
    char *row = new_row();
    if (row == nullptr) return;
    int16_t column = static_cast<int16_t>(LABEL_COLUMN + strnlen(label, PANEL_WIDTH));
    put_cut(row, LABEL_COLUMN, label, static_cast<int32_t>(std::strlen(label)));
    int32_t tail = static_cast<int32_t>(std::strlen(suffix));
    int32_t room = g_rows.width - column - tail;
    if (length > room && room > 1) {
        // The value gives way to the suffix, with the cut marked.
        put_cut(row, column, value, room - 1);
        row[column + room - 1] = PANEL_CUT;
        put_cut(row, static_cast<int16_t>(column + room), suffix, tail);
        return;
    }
    if (put_cut(row, column, value, length)) put_cut(row, static_cast<int16_t>(column + length), suffix, tail);
}

// label at column 10 and a value that goes on over the rows below it from
// their first column, as far as it reaches.
void wrapped_line(const char *label, const char *value, int32_t length) {
    char *row = new_row();
    if (row == nullptr) return;
    int16_t column = static_cast<int16_t>(LABEL_COLUMN + strnlen(label, PANEL_WIDTH));
    put_cut(row, LABEL_COLUMN, label, static_cast<int32_t>(std::strlen(label)));
    int32_t room = g_rows.width - column;
    int32_t n = length < room ? length : (room > 0 ? room : 0);
    if (n > 0) std::memcpy(row + column, value, static_cast<size_t>(n));
    for (int32_t done = n; done < length && g_rows.width > 0; done += g_rows.width) {
        row = new_row();
        if (row == nullptr) return;
        int32_t k = length - done < g_rows.width ? length - done : g_rows.width;
        std::memcpy(row, value + done, static_cast<size_t>(k));
    }
}

// A label at column 10 and a number right-aligned in 10 characters behind it.
void number_line(const char *label, int32_t value) {
    char text[NUMBER_WIDTH + 1];
    czltoa(value, text, NUMBER_WIDTH);
    line(label, text, NUMBER_WIDTH);
}

// The lines of the selected database.
void database_rows(const DATABASE *db) {
    line("Selected Database: ", db->name, static_cast<int32_t>(strnlen(db->name, sizeof db->name)),
         db->lock_state == DZ_LOCK_FILE ? "   Locked" : "");
    number_line("Number of Fields:  ", fznum_fields());
    number_line("Current Record No: ", dzrecno());
    if (db->locked_record > 0) number_line("Record Locked:     ", db->locked_record);
    if (db->lock_state == DZ_LOCK_COUNT) line("The Record Count Bytes are Locked", "", 0);
    const char *buffer = fzrecord();
    int32_t length = 0;
    if (buffer != nullptr) length = fzrecord_width() < BUFFER_SHOWN ? static_cast<int32_t>(std::strlen(buffer)) : BUFFER_SHOWN;
    wrapped_line("Database Buffer:   ", buffer, length);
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

int32_t display_length() { return static_cast<int32_t>(strnlen(g_params.display, sizeof g_params.display)); }

// The lines of index file t.
void index_rows(const DATABASE *db, int16_t t) {
    const char *name = izname(t);
    line(db->selected_index >= 0 ? "Selected Index File:  " : "Default Index File:   ", name,
         static_cast<int32_t>(std::strlen(name)), izlocked(t) ? "   Locked" : "");
    const char *expression = izexpression(t);
    int32_t length = static_cast<int32_t>(strnlen(expression, IZ_EXPRESSION_SIZE));
    while (length > 0 && expression[length - 1] == ' ') --length;
    wrapped_line("Key Expression:       ", expression, length);

    const char type = iztype(t);
    const int16_t key_length = izkey_length(t);
    if (db->current_record > 0) {
        const char *key = izeval(t);
        const char *label = "Evaluated Index Expression: ";
        if (key != nullptr) {
            readable_key(key, key_length, type);
            wrapped_line(label, g_params.display, display_length());
        } else {
            line(label, "", 0);
        }
    }
    int32_t record = 0;
    const char *current = izcurrent_key(t, &record);
    if (current != nullptr) {
        if (type == 'C') {
            readable_key(current, key_length, type);
        } else {
            // Numeric and date keys are little-endian doubles in the file.
            double value = uzget_double(reinterpret_cast<const uint8_t *>(current));
            readable_key(reinterpret_cast<const char *>(&value), key_length, type);
        }
        wrapped_line("Current Key Value:    ", g_params.display, display_length());
        number_line("Index Key's Record No:", record);
    }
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

// The return value as rows of their own: its label at column 10, the value
// behind it and on over the rows below (a char result takes its one cell
// even when it is 0).
void return_rows() {
    const char *label = "";
    const char *value = "";
    int32_t length = -1;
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
            length = 1;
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
    if (length < 0) length = static_cast<int32_t>(strnlen(value, RESULT_BUFFER_SIZE));
    wrapped_line(label, value, length);
}

// Writes rows first .. first + n - 1 of g_rows at window rows from r on.
void write_rows(int16_t first, int16_t n, int16_t r) {
    for (int16_t i = 0; i < n; ++i) wzput(static_cast<int16_t>(r + i), 0, g_rows.text[first + i], g_rows.width);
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

namespace {

// Characters of a name its chooser item shows.
int32_t shown_length(size_t length) { return length > CHOOSER_TEXT ? CHOOSER_TEXT : static_cast<int32_t>(length); }

// The chooser field's key routine: the chooser's own (F1 or Ctrl-L opens
// it), and a name that its item shows cut is put into the field whole.
int16_t chooser_key(GET_INFO *field, char *buffer, int16_t menu) {
    int16_t key = gzmenu_key(field, buffer, menu);
    if (key != plkey::Enter || g_params.file_names == nullptr) return key;
    size_t typed = strnlen(buffer, GZ_BUFFER);
    while (typed > 0 && buffer[typed - 1] == ' ') --typed;
    for (const char *shown = g_params.file_names; *shown != '\0';) {
        const size_t n = std::strlen(shown);
        const char *full = shown + n + 1;
        if (n == typed && shown[n - 1] == CHOOSER_CUT && std::memcmp(shown, buffer, n) == 0) {
            std::memset(buffer, ' ', GZ_BUFFER);
            std::memcpy(buffer, full, strnlen(full, GZ_BUFFER));
            break;
        }
        shown = full + std::strlen(full) + 1;
    }
    return key;
}

}  // namespace

char *prompt_file_name(const char *pattern) {
    file_chooser_free();
    if (pattern == nullptr) pattern = "";
    // Every matching name, long ones too, as far as one block holds them.
    char name[NAME_ROOM];
    int32_t count = 0;
    int32_t bytes = 1;  // the list ends with an empty text
    for (int r = pl_find_all_first(pattern, name, sizeof name); r == 0; r = pl_find_all_next(name, sizeof name)) {
        const size_t n = std::strlen(name);
        const int32_t more = shown_length(n) + 1 + static_cast<int32_t>(n) + 1;
        if (bytes + more > HZ_MAX_BLOCK) break;
        bytes += more;
        ++count;
    }

    int16_t w = param_window();
    if (count == 0) {
        wzmessage_box(" Informative Message: ", "There are no files for wildcard pattern", pattern,
                      "in the current directory.", "", "Press a key.", nullptr);
        wzcurrent(w);
        return prompt("File Name");
    }

    g_params.chooser = wzcreate(-1, -1, -1, -1);
    if (g_params.chooser >= 0) g_params.file_names = static_cast<char *>(hzalloc(static_cast<uint16_t>(bytes)));
    if (g_params.chooser >= 0 && g_params.file_names != nullptr) {
        // The folder may have changed since the count: take what fits.
        char *place = g_params.file_names;
        const char *end = g_params.file_names + bytes - 1;
        int32_t found = 0;
        for (int r = pl_find_all_first(pattern, name, sizeof name); r == 0 && found < count;
             r = pl_find_all_next(name, sizeof name)) {
            const size_t n = std::strlen(name);
            const int32_t shown = shown_length(n);
            if (place + shown + 1 + n + 1 > end) break;
            std::memcpy(place, name, static_cast<size_t>(shown));
            if (static_cast<size_t>(shown) < n) place[shown - 1] = CHOOSER_CUT;
            place[shown] = '\0';
            std::memcpy(place + shown + 1, name, n + 1);
            if (nzadd(place) < 0) break;
            nzhotkey(static_cast<unsigned char>(place[0]), 0, 0);
            place += shown + 1 + n + 1;
            ++found;
        }
        *place = '\0';
    }
    wzcurrent(w);
    char *s = prompt("File Name");
    if (g_params.chooser >= 0) {
        gzmessage("Press <F1> for a menu of choices");
        gzkey_routine(gzmenu_key, g_params.chooser);
        nzget_menus(w);
        gzkey_routine(chooser_key, g_params.chooser);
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

namespace {

// The keys that end the parameter prompts: Enter on the last field, Ctrl-W
// and PgDn run the routine, Esc and Ctrl-Q leave without running it.
int16_t prompt_end_key(int16_t key) {
    return key == plkey::Enter || key == plkey::ctrl('W') || key == plkey::PgDn || key == plkey::Esc ||
           key == plkey::ctrl('Q');
}

}  // namespace

// Only the keys that accept the prompts (or leave them) end the read, and a
// full field waits for one of them: no other key, and no character typed
// past a field's end, runs the routine.
int16_t read_prompts() {
    const int16_t confirm = gzconfirm(1);
    const GZ_END_ROUTINE ends = gzend_routine(prompt_end_key);
    const int16_t key = gzread();
    gzend_routine(ends);
    gzconfirm(confirm);
    return key;
}

char *param_text(int16_t k) {
    if (g_params.prompt_count >= 0) {
        g_params.prompt_count = -1;
        wzcurrent(param_window());
        const int16_t key = read_prompts();
        if (key == plkey::Esc || key == plkey::ctrl('Q')) throw PromptsLeft{};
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
    int16_t last = static_cast<int16_t>(height_of(w) - 1);
    rows_begin(width_of(w));

    // The return value's rows first, so that the panel knows its room.
    return_rows();
    const int16_t result_rows = g_rows.count < last ? g_rows.count : last;
    const int16_t panel_first = g_rows.count;

    const DATABASE *db = dzcurrent();
    if (db == nullptr) {
        line("Selected Database: ", "NONE", 4);
    } else {
        database_rows(db);
        if (t >= 0 && izin_use(t)) {
            const int16_t before = g_rows.count;
            blank_row();
            index_rows(db, t);
            // One blank row separates the blocks; when everything would not
            // fit, none.
            if (g_rows.count - panel_first + 1 + result_rows > last) {
                std::memmove(g_rows.text[before], g_rows.text[before + 1],
                             static_cast<size_t>(g_rows.count - before - 1) * PANEL_WIDTH);
                std::memset(g_rows.text[g_rows.count - 1], ' ', PANEL_WIDTH);
                --g_rows.count;
            }
        }
    }
    // Panel rows from row 1; one blank row before the return value, none
    // when that would not fit, and the panel cut when even that would not.
    int16_t room = static_cast<int16_t>(last - result_rows);  // rows 1 .. room for the panel
    int16_t panel = static_cast<int16_t>(g_rows.count - panel_first);
    int16_t gap = 1;
    if (panel + 1 + result_rows > last) gap = 0;
    if (panel > room) {
        panel = room > 0 ? room : 0;
        g_rows.cut = true;
    }
    if (g_rows.cut && panel > 0) g_rows.text[panel_first + panel - 1][g_rows.width - 1] = PANEL_CUT;
    write_rows(panel_first, panel, 1);
    int16_t return_row = static_cast<int16_t>(1 + panel + gap);
    if (return_row + result_rows - 1 > last) return_row = static_cast<int16_t>(last - result_rows + 1);
    write_rows(0, result_rows, return_row);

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
