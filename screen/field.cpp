// Data-entry fields: placing, sizing, formatting, storing and the read loop.
//
// A field's text is edited in an edit buffer laid over a picture buffer: a
// position whose picture character is a template character (or NUL, beyond
// the picture) takes input; any other picture character is a literal that is
// shown in place and passed over by the cursor.
#include "screen/field.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/pool.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/menu.h"
#include "screen/screen_internal.h"
#include "screen/window.h"

namespace {

// Module state, kept for the whole run.
struct EntryState {
    int16_t insert = 0;      // typed characters push the rest of their run right
    int16_t bell = 0;        // a BEL each time the cursor leaves a field
    int16_t confirm = 0;     // a full field waits for a leaving key
    GZ_END_ROUTINE ends = nullptr;  // which keys may end a read; null: all
    int32_t saved_attr = 7;  // the window's own text attribute (delimiters)
};
EntryState g_entry;

constexpr char kTemplates[] = "!9#ALNYXCMD";
constexpr int16_t kMaxData = GZ_BUFFER - 1;
// The edit buffer has room beyond the 258 characters so that showing a
// display width from any scroll offset never reads past it.
constexpr int kEditSize = 2 * GZ_BUFFER + 2;

void beep() { pl_console_write("\a", 1); }

bool is_template(unsigned char c) { return c != 0 && std::strchr(kTemplates, c) != nullptr; }
// A literal is shown in place and skipped; codes below 0x20 never are.
bool is_literal(unsigned char c) { return c >= 0x20 && !is_template(c); }


int16_t text_length(const char *text, int16_t limit) {
    return text == nullptr ? 0 : static_cast<int16_t>(strnlen(text, static_cast<size_t>(limit)));
}

char *field_pool() { return wzfield_pool(); }
GET_INFO *field_at(int16_t n) { return hzrecord<GET_INFO>(wzfield_pool(), n); }
WINDOW_INFO *selected_window() { return wzinfo(wzcurrent(-1)); }

// The most recently placed field of the selected window, or null.
GET_INFO *last_field() {
    WINDOW_INFO *w = selected_window();
    if (w == nullptr || w->last_field < 0 || field_pool() == nullptr) return nullptr;
    return field_at(w->last_field);
}

void free_fields(WINDOW_INFO *w) {
    if (w->last_field >= 0 && field_pool() != nullptr) hzfree_list(wzfield_pool(), w->last_field);
    w->first_field = w->last_field = -1;
}

// ---------------------------------------------------------------------------
// Sizing and formatting
// ---------------------------------------------------------------------------

// Works out the widths and decimals that were left open when the field was
// placed.  Data widths are kept within the edit buffer.
void size_field(GET_INFO &f) {
    int16_t p = text_length(f.picture, SHRT_MAX);
    switch (f.type) {
    case 'C':
    case 'N':
    case 'D':
        if (f.data_width <= 0) f.data_width = p;
        if (f.data_width <= 0)
            f.data_width = f.type == 'D' ? 9 : text_length(static_cast<const char *>(f.data), kMaxData);
        if (f.data_width <= 0) f.data_width = 1;
        if (f.data_width > kMaxData) f.data_width = kMaxData;
        if (f.display_width <= 0 || f.display_width > f.data_width) f.display_width = f.data_width;
        if (f.type == 'N') {
            const char *src = f.picture != nullptr ? f.picture : static_cast<const char *>(f.data);
            for (int16_t k = 0; src != nullptr && k < f.data_width && src[k] != 0; ++k) {
                if (src[k] == '.') {
                    f.decimals = static_cast<int16_t>(f.data_width - k - 1);
                    break;
                }
            }
        }
        if (f.decimals < 0) f.decimals = 0;
        break;
    case 'L':
        f.display_width = f.data_width = 1;
        break;
    case 'd':
        if (f.picture != nullptr) {
            const char *dot = std::strchr(f.picture, '.');
            f.decimals = dot == nullptr ? 0 : static_cast<int16_t>(p - (dot - f.picture) - 1);
            f.display_width = p;
        } else {
            if (f.display_width <= 0) f.display_width = 8;
            if (f.decimals < 0) f.decimals = 2;
            if (f.decimals >= f.display_width) f.decimals = 0;
        }
        if (f.display_width > kMaxData) f.display_width = kMaxData;
        f.data_width = f.display_width;
        break;
    case 'i':
    case 'l':
        if (f.display_width <= 0) f.display_width = p > 0 ? p : (f.type == 'l' ? 8 : 4);
        if (f.display_width > kMaxData) f.display_width = kMaxData;
        f.data_width = f.display_width;
        break;
    default:
        break;
    }
}

// The date picture in use, cut to what the conversions' result buffer holds.
void date_picture(const GET_INFO &f, char (&out)[CZ_RESULT_SIZE]) {
    const char *pic = f.picture != nullptr ? f.picture : GZ_DEFAULT_DATE;
    size_t n = strnlen(pic, CZ_RESULT_SIZE - 1);
    std::memcpy(out, pic, n);
    out[n] = 0;
}

// Copies a result of the conversions into exactly width characters,
// padding with blanks where the result is shorter.
void copy_padded(char *out, const char *from, int16_t width) {
    size_t n = strnlen(from, static_cast<size_t>(width));
    std::memcpy(out, from, n);
    std::memset(out + n, ' ', static_cast<size_t>(width) - n);
}

// The field's text as it is shown and edited; returns its length.
int16_t format_field(GET_INFO &f, char *out) {
    switch (f.type) {
    case 'd':
        copy_padded(out, czdtoa(*static_cast<double *>(f.data), f.display_width, f.decimals), f.display_width);
        return f.display_width;
    case 'l':
        czltoa(*static_cast<int32_t *>(f.data), out, f.display_width);
        return f.display_width;
    case 'i':
        czltoa(static_cast<int32_t>(*static_cast<int16_t *>(f.data)), out, f.display_width);
        return f.display_width;
    case 'D': {
        char pic[CZ_RESULT_SIZE];
        date_picture(f, pic);
        int16_t n = static_cast<int16_t>(std::strlen(pic));
        copy_padded(out, czdt_format(static_cast<const char *>(f.data), pic), n);
        return n;
    }
    case 'L': {
        bool truth = *static_cast<int16_t *>(f.data) != 0;
        if (f.picture == nullptr || f.picture[0] == 'L')
            out[0] = truth ? 'T' : 'F';
        else
            out[0] = truth ? 'Y' : 'N';
        return 1;
    }
    case 'C':
    case 'N': {
        // The decimal point of a number is shown in its place but not
        // written into the variable: a blank number stays blank until the
        // user types into it.
        const char *data = static_cast<const char *>(f.data);
        int16_t point = static_cast<int16_t>(f.data_width - f.decimals - 1);
        std::memcpy(out, data, static_cast<size_t>(f.data_width));
        if (f.type == 'N' && f.decimals > 0 && point >= 0) out[point] = '.';
        for (int16_t k = 0; f.picture != nullptr && k < f.data_width && f.picture[k] != 0; ++k)
            if (is_literal(static_cast<unsigned char>(f.picture[k]))) out[k] = f.picture[k];
        return f.data_width;
    }
    default:
        return 0;
    }
}

// Writes the field from its variable, with its delimiters in the window's
// own text attribute.
void show_field(GET_INFO &f) {
    char text[kEditSize] = {};
    format_field(f, text);
    int32_t before = wzcolor(-1);
    if (f.left_delimiter != 0) {
        wzcolor(g_entry.saved_attr);
        wzput(f.row, static_cast<int16_t>(f.column - 1), &f.left_delimiter, 1);
    }
    wzcolor(f.attribute);
    wzput(f.row, f.column, text, f.display_width);
    if (f.right_delimiter != 0) {
        wzcolor(g_entry.saved_attr);
        wzput(f.row, static_cast<int16_t>(f.column + f.display_width), &f.right_delimiter, 1);
    }
    wzcolor(before);
}

// Reads a decimal long from the first width characters of text, as the
// standard conversion does (saturating at the limits of 32 bits).
int32_t read_long(const char *text, int16_t width) {
    char work[GZ_BUFFER + 1];
    size_t n = strnlen(text, static_cast<size_t>(width < 0 ? 0 : width));
    if (n > GZ_BUFFER) n = GZ_BUFFER;
    std::memcpy(work, text, n);
    work[n] = 0;
    long long v = std::strtoll(work, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A picture without century letters shows a two-digit year; reading it
// back would put every date into the 1900s.  The date then keeps the century
// of the stored value, or takes the current one when the stored value has
// none (the blank date).
void keep_century(char *date, const char *stored, const char *pic) {
    if (std::strchr(pic, 'C') != nullptr) return;
    if (std::memcmp(date, "        ", 8) == 0) return;
    if (uzis_digit(static_cast<unsigned char>(stored[0])) && uzis_digit(static_cast<unsigned char>(stored[1]))) {
        date[0] = stored[0];
        date[1] = stored[1];
        return;
    }
    int year = 0, month = 0, day = 0;
    pl_today(&year, &month, &day);
    int century = (year / 100) % 100;
    date[0] = static_cast<char>('0' + century / 10);
    date[1] = static_cast<char>('0' + century % 10);
}

// Stores the edited text into the field's variable.  pic is the picture in
// use (the default date picture for a date field without one).
void store_field(GET_INFO &f, const char *text, const char *pic) {
    switch (f.type) {
    case 'D': {
        char date[9];
        std::memcpy(date, czdt_unformat(text, pic), sizeof date);
        keep_century(date, static_cast<const char *>(f.data), pic);
        std::memcpy(f.data, date, 8);
        break;
    }
    case 'L': {
        char c = text[0];
        *static_cast<int16_t *>(f.data) = (c == 'Y' || c == 'T' || c == 'y' || c == 't') ? 1 : 0;
        break;
    }
    case 'N':
        copy_padded(static_cast<char *>(f.data), czdtoa(czatod(text, f.data_width), f.data_width, f.decimals),
                    f.data_width);
        break;
    case 'd':
        *static_cast<double *>(f.data) = czatod(text, f.display_width);
        break;
    case 'i':
        *static_cast<int16_t *>(f.data) = czatoi(text, f.display_width);
        break;
    case 'l':
        *static_cast<int32_t *>(f.data) = read_long(text, f.display_width);
        break;
    case 'C':
        std::memcpy(f.data, text, static_cast<size_t>(f.data_width));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The read loop
// ---------------------------------------------------------------------------

struct Edit {
    int16_t window;  // the window being read
    int16_t field;   // entry number of the current field
    int16_t pos;     // cursor position within the text
    int16_t scroll;  // first text position shown
    int16_t len;     // length of the text
    bool full;       // confirm mode: the last position was typed into
    char buf[kEditSize];
    char loaded[kEditSize];  // the text as the field was loaded
    char pic[GZ_BUFFER + 1];
};

// The cursor stands on the last template position of the field.
bool at_last_position(const Edit &e, const GET_INFO &f);

bool template_at(const Edit &e, int16_t p) { return !is_literal(static_cast<unsigned char>(e.pic[p])); }

// The first template position after p below the data width; when there is
// none, the last template position from 1 on, or 0.  So the cursor never
// moves past the last template position by itself.
int16_t next_position(const Edit &e, const GET_INFO &f, int16_t p) {
    for (int16_t q = static_cast<int16_t>(p + 1); q < f.data_width; ++q)
        if (q >= 0 && template_at(e, q)) return q;
    for (int16_t q = static_cast<int16_t>(f.data_width - 1); q >= 1; --q)
        if (template_at(e, q)) return q;
    return 0;
}

// The nearest template position before p, or -1.
int16_t previous_position(const Edit &e, int16_t p) {
    for (int16_t q = static_cast<int16_t>(p - 1); q >= 0; --q)
        if (template_at(e, q)) return q;
    return -1;
}

// The number of template positions from p on, up to a literal or the data
// width.
int16_t run_length(const Edit &e, const GET_INFO &f, int16_t p) {
    int16_t n = 0;
    while (p + n < f.data_width && template_at(e, static_cast<int16_t>(p + n))) ++n;
    return n;
}

bool at_last_position(const Edit &e, const GET_INFO &f) {
    for (int16_t q = static_cast<int16_t>(e.pos + 1); q < f.data_width; ++q)
        if (template_at(e, q)) return false;
    return true;
}

void load_text(GET_INFO &f, Edit &e) {
    e.pos = 0;
    e.scroll = 0;
    e.full = false;
    gzshow_message(f.message);
    std::memset(e.buf, 0, sizeof e.buf);
    e.len = format_field(f, e.buf);
    e.buf[e.len] = 0;
    std::memset(e.pic, 0, sizeof e.pic);
    if (f.picture != nullptr) {
        std::memcpy(e.pic, f.picture, strnlen(f.picture, GZ_BUFFER));
        return;
    }
    switch (f.type) {
    case 'D':
        std::memcpy(e.pic, GZ_DEFAULT_DATE, sizeof GZ_DEFAULT_DATE - 1);
        break;
    case 'L':
        e.pic[0] = 'L';
        break;
    case 'N':
    case 'd':
    case 'i': {
        int16_t n = f.display_width < GZ_BUFFER ? f.display_width : static_cast<int16_t>(GZ_BUFFER);
        if (n > 0) std::memset(e.pic, '#', static_cast<size_t>(n));
        int16_t point = static_cast<int16_t>(f.display_width - f.decimals - 1);
        if (f.decimals > 0 && point >= 0 && point < GZ_BUFFER) {
            e.pic[point] = '.';
            e.buf[point] = '.';
        }
        break;
    }
    default:
        break;
    }
}

void load_field(GET_INFO &f, Edit &e) {
    load_text(f, e);
    std::memcpy(e.loaded, e.buf, sizeof e.loaded);
}

// Whether the user changed the field's text since it was loaded.
bool edited(const Edit &e) { return std::memcmp(e.buf, e.loaded, static_cast<size_t>(e.len)) != 0; }

// Del: the run of template positions at the cursor closes up by one.
void delete_at(Edit &e, const GET_INFO &f) {
    int16_t n = run_length(e, f, e.pos);
    if (n <= 0) return;
    std::memmove(e.buf + e.pos, e.buf + e.pos + 1, static_cast<size_t>(n - 1));
    e.buf[e.pos + n - 1] = ' ';
}

// Whether the picture character t takes the key c (which may be turned into
// upper case on the way).
bool accepts(const Edit &e, const GET_INFO &f, unsigned char t, int &c) {
    bool date = f.type == 'D';
    bool point = c == '.' && f.decimals > 0;
    switch (t) {
    case 0:
    case 'X':
        return true;
    case '!':
        c = uzupper(c);
        return true;
    case '9':
        return uzis_digit(c) || point;
    case '#':
        return uzis_digit(c) || c == '+' || c == '-' || c == ' ' || point;
    case 'A':
        return uzis_letter(c);
    case 'N':
        return uzis_letter(c) || uzis_digit(c);
    case 'L':
        c = uzupper(c);
        return c == 'Y' || c == 'N' || c == 'T' || c == 'F';
    case 'Y':
        if (date) return uzis_digit(c) || c == ' ';
        c = uzupper(c);
        return c == 'Y' || c == 'N';
    case 'C':
    case 'D':
        return date && (uzis_digit(c) || c == ' ');
    case 'M': {
        if (!date) return false;
        if (c == ' ') return true;
        int months = 0;
        for (int k = 0; k < GZ_BUFFER && e.pic[k] != 0; ++k) months += e.pic[k] == 'M';
        return months <= 2 ? uzis_digit(c) : uzis_letter(c);
    }
    default:
        return false;
    }
}

// Types the character c at the cursor.
void type_char(Edit &e, const GET_INFO &f, int c) {
    if (e.full) {
        // A full field in confirm mode takes no more: the rest of a paste
        // is dropped, a typed key is refused.
        if (pl_key_pasted()) {
            pl_paste_drop();
        } else {
            beep();
        }
        return;
    }
    unsigned char t = static_cast<unsigned char>(e.pic[e.pos]);
    if (!accepts(e, f, t, c)) {
        beep();
        return;
    }
    if (c == '.' && (t == '9' || t == '#') && f.decimals > 0) {
        // The point goes to its fixed place; the integer digits typed so far
        // are right-aligned before it and the decimals start as zeros.
        int16_t d = f.decimals;
        int16_t dp = static_cast<int16_t>(f.display_width - d - 1);
        if (dp >= 0 && dp + d < GZ_BUFFER) {
            int16_t s = static_cast<int16_t>(dp - e.pos);
            e.pos = static_cast<int16_t>(e.pos > 0 ? e.pos - 1 : 0);
            if (s > 0 && e.buf[e.pos] != ' ') {
                std::memmove(e.buf + s, e.buf, static_cast<size_t>(f.display_width - s));
                std::memset(e.buf, ' ', static_cast<size_t>(s));
            }
            e.pos = dp;
            std::memset(e.buf + dp + 1, '0', static_cast<size_t>(d));
        }
    }
    if (g_entry.insert) {
        int16_t n = run_length(e, f, e.pos);
        if (n > 1) std::memmove(e.buf + e.pos + 1, e.buf + e.pos, static_cast<size_t>(n - 1));
    }
    e.buf[e.pos] = static_cast<char>(c);
    if (g_entry.confirm && at_last_position(e, f)) {
        // The cursor stays in the field until a key leaves it, so that
        // keys typed on never reach the next field.
        e.full = true;
        if (pl_key_pasted()) pl_paste_drop();
        return;
    }
    ++e.pos;
}

// The keys that make the cursor leave the field.
bool is_leaving(int16_t key) {
    switch (key) {
    case plkey::Enter: case plkey::Tab: case plkey::ctrl('B'): case plkey::ctrl('Z'): case plkey::Esc: case plkey::ctrl('W'): case plkey::ctrl('Q'):
        return true;
    default:
        // Extended keys with scan codes from 0x80 (F11, F12, Ctrl-PgUp, ...)
        // are negative as 16-bit values; they end the read like the others.
        return static_cast<uint16_t>(key) > 0xFF;
    }
}

// Handles a key that keeps the field current; false for a leaving key.
bool edit_key(Edit &e, const GET_INFO &f, int16_t key) {
    if (e.full && !(key >= 0x20 && key <= 0xFF) && key != plkey::Ins && key != plkey::ctrl('V')) {
        e.full = false;
        // Backspace in a full field takes back the last character typed,
        // which stands under the cursor.
        if (key == plkey::Backspace) {
            delete_at(e, f);
            return true;
        }
    }
    switch (key) {
    case plkey::Home:
    case plkey::ctrl('A'):
        e.pos = 0;
        return true;
    case plkey::Right:
    case plkey::ctrl('D'):
        e.pos = next_position(e, f, e.pos);
        return true;
    case plkey::End:
    case plkey::ctrl('F'): {
        int16_t p = static_cast<int16_t>(f.data_width - 1);
        while (p >= 0 && (e.buf[p] == ' ' || e.buf[p] == 0)) --p;
        e.pos = next_position(e, f, p);
        return true;
    }
    case plkey::Left:
    case plkey::ctrl('S'): {
        int16_t q = previous_position(e, e.pos);
        if (q >= 0) e.pos = q;
        return true;
    }
    case plkey::Backspace: {
        int16_t q = previous_position(e, e.pos);
        if (q >= 0) {
            e.pos = q;
            delete_at(e, f);
        }
        return true;
    }
    case plkey::Del:
    case plkey::ctrl('G'):
        delete_at(e, f);
        return true;
    case plkey::ctrl('Y'): {
        int16_t n = run_length(e, f, e.pos);
        if (n > 0) std::memset(e.buf + e.pos, ' ', static_cast<size_t>(n));
        return true;
    }
    case plkey::Ins:
    case plkey::ctrl('V'):
        g_entry.insert = g_entry.insert ? 0 : 1;
        wzcaret_shape(g_entry.insert ? 4 : 6, 7);
        return true;
    default:
        break;
    }
    if (key >= 0x20 && key <= 0xFF) {
        type_char(e, f, key);
        return true;
    }
    return !is_leaving(key);  // other control keys are ignored
}

// The field the cursor goes to for a leaving key, or -1 when the read ends.
int16_t destination(const Edit &e, int16_t key) {
    WINDOW_INFO *w = wzinfo(e.window);
    switch (key) {
    case plkey::Enter:
    case plkey::Tab:
    case plkey::ctrl('B'):
    case plkey::Down:
        return *hznext(wzfield_pool(), e.field);
    case plkey::ShiftTab:
    case plkey::Up:
    case plkey::ctrl('Z'): {
        int16_t p = *hzprevious(wzfield_pool(), e.field);
        return p >= 0 ? p : e.field;
    }
    case plkey::CtrlHome:
        return w->first_field;
    case plkey::CtrlEnd:
        return w->last_field;
    default:
        return -1;
    }
}

// A key typed (or pasted) into a field: pasted text is accepted here and
// nowhere else, so that a paste never turns into menu keys.
int16_t read_field_key() {
    pl_paste_accept(true);
    int16_t key = gzreadkey();
    pl_paste_accept(false);
    return key;
}

// The next key for the current field: from its key routine, or from the
// keyboard.  False when the key routine asked for a redisplay.
bool next_key(Edit &e, int16_t &key) {
    GET_INFO *f = field_at(e.field);
    key = 0;
    if (f->key_routine != nullptr) {
        e.buf[e.len] = 0;
        int16_t r = f->key_routine(f, e.buf, f->key_parameter);
        if (r == -1) return false;
        key = r;
        f = field_at(e.field);
    }
    if (key == 0) key = read_field_key();
    if ((f->upper != 0 || e.pic[e.pos] == '!') && key >= 0x20 && key <= 0xFF)
        key = static_cast<int16_t>(uzupper(key));
    return true;
}

// Shows the text from the scroll offset and puts the cursor on pos.
void show_edit(Edit &e, const GET_INFO &f) {
    if (e.scroll <= e.pos - f.display_width) e.scroll = static_cast<int16_t>(e.pos - f.display_width + 1);
    if (e.pos < e.scroll) e.scroll = e.pos;
    wzput(f.row, f.column, e.buf + e.scroll, f.display_width);
    wzcaret(f.row, static_cast<int16_t>(f.column + e.pos - e.scroll));
}

// The leaving steps.  True when the cursor may leave the field.
bool leave_field(Edit &e, int16_t key) {
    GET_INFO *f = field_at(e.field);
    if (g_entry.bell) beep();
    wzcolor(g_entry.saved_attr);
    // A field the user did not change keeps its variable exactly as it
    // was: storing the shown text back could change what it does not show
    // (a two-digit year's century, a blank number's blanks, a double's
    // decimals beyond the display).
    if (edited(e)) store_field(*f, e.buf, e.pic);
    if (key == plkey::Esc || key == plkey::ctrl('Q')) return true;
    bool stay = false;
    if (f->check_routine != nullptr && f->check_routine(f) != 0) {
        stay = true;
    } else {
        f = field_at(e.field);
        double julian = 0;
        if (f->type == 'D' && czdbf_julian(static_cast<const char *>(f->data), &julian) == -1) {
            char line[GZ_BUFFER + 1];
            std::memcpy(line, e.buf, static_cast<size_t>(e.len));
            line[e.len] = 0;
            wzmessage_box(" Illegal Date: ", line, nullptr);
            stay = true;
        }
    }
    if (stay) {
        // Typing into the last position left the cursor behind the text,
        // which would end the field again at once; put it back on the last
        // template position so that the text can be corrected.
        f = field_at(e.field);
        if (e.pos >= e.len) e.pos = next_position(e, *f, static_cast<int16_t>(f->data_width - 1));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Placing and setting
// ---------------------------------------------------------------------------

GET_INFO *gzplace(int16_t row, int16_t column, void *data, char type) {
    if (wzfield_pool() == nullptr && hzcreate(wzfield_pool(), 20, hzsize_of<GET_INFO>(), 10) < 0) return nullptr;
    int16_t win = wzcurrent(-1);
    WINDOW_INFO *w = wzinfo(win);
    if (w == nullptr) return nullptr;
    int16_t n = hztake(wzfield_pool(), w->last_field);
    if (n < 0) return nullptr;
    w->last_field = n;
    if (w->first_field < 0) w->first_field = n;
    GET_INFO *f = field_at(n);
    f->row = row;
    f->column = column;
    f->window = win;
    f->decimals = -1;
    f->attribute = w->field_attr;
    f->left_delimiter = w->field_delimiters[0];
    f->right_delimiter = w->field_delimiters[1];
    f->data = data;
    f->type = type;
    return f;
}

GET_INFO *gzchar(int16_t row, int16_t column, char *text) { return gzplace(row, column, text, 'C'); }
GET_INFO *gznumeric(int16_t row, int16_t column, char *text) { return gzplace(row, column, text, 'N'); }
GET_INFO *gzdate(int16_t row, int16_t column, char *dbf_date) { return gzplace(row, column, dbf_date, 'D'); }
GET_INFO *gzlogical(int16_t row, int16_t column, int16_t *flag) { return gzplace(row, column, flag, 'L'); }
GET_INFO *gzdouble(int16_t row, int16_t column, double *value) { return gzplace(row, column, value, 'd'); }
GET_INFO *gzint(int16_t row, int16_t column, int16_t *value) { return gzplace(row, column, value, 'i'); }
GET_INFO *gzlong(int16_t row, int16_t column, int32_t *value) { return gzplace(row, column, value, 'l'); }

void gzpicture(const char *picture) {
    if (GET_INFO *f = last_field()) f->picture = picture;
}

void gzwidth(int16_t data_width, int16_t display_width) {
    GET_INFO *f = last_field();
    if (f == nullptr) return;
    if (data_width > 0) f->data_width = data_width;
    if (display_width > 0) f->display_width = display_width;
}

void gzupper() {
    if (GET_INFO *f = last_field()) f->upper = 1;
}

void gzmessage(const char *message) {
    if (GET_INFO *f = last_field()) f->message = message;
}

void gzkey_routine(GZ_KEY_ROUTINE routine, int16_t parameter) {
    GET_INFO *f = last_field();
    if (f == nullptr) return;
    f->key_routine = routine;
    f->key_parameter = parameter;
}

void gzcheck_routine(GZ_CHECK_ROUTINE routine) {
    if (GET_INFO *f = last_field()) f->check_routine = routine;
}

void gzattribute(int32_t attribute) {
    if (WINDOW_INFO *w = selected_window()) w->field_attr = attribute;
}

void gzdelimiters(const char *delimiters) {
    WINDOW_INFO *w = selected_window();
    if (w == nullptr || delimiters == nullptr) return;
    w->field_delimiters[0] = delimiters[0];
    w->field_delimiters[1] = delimiters[1];
}

int16_t gzrelease(int16_t flag) {
    WINDOW_INFO *w = selected_window();
    if (w == nullptr) return 0;
    w->release_fields = flag;
    if (flag != 0) free_fields(w);
    return 0;
}

int16_t gzbell(int16_t flag) {
    if (flag >= 0) g_entry.bell = flag;
    return g_entry.bell;
}

int16_t gzconfirm(int16_t flag) {
    if (flag >= 0) g_entry.confirm = flag;
    return g_entry.confirm;
}

GZ_END_ROUTINE gzend_routine(GZ_END_ROUTINE routine) {
    GZ_END_ROUTINE before = g_entry.ends;
    g_entry.ends = routine;
    return before;
}

// ---------------------------------------------------------------------------
// Showing and reading
// ---------------------------------------------------------------------------

void gzdisplay() {
    WINDOW_INFO *w = selected_window();
    if (w == nullptr) return;
    g_entry.saved_attr = wzcolor(-1);
    for (int16_t n = w->last_field; n >= 0 && field_pool() != nullptr; n = *hzprevious(wzfield_pool(), n)) {
        GET_INFO *f = field_at(n);
        size_field(*f);
        show_field(*f);
    }
    wzcolor(g_entry.saved_attr);
}

int16_t gzread() {
    gzdisplay();
    Edit e;
    e.window = wzcurrent(-1);
    WINDOW_INFO *w = wzinfo(e.window);
    if (w == nullptr) return 0;
    g_entry.saved_attr = wzcolor(-1);
    if (w->first_field < 0 || field_pool() == nullptr) return 0;
    e.field = w->first_field;
    bool load = true;
    int16_t key = 0;
    for (;;) {
        GET_INFO *f = field_at(e.field);
        if (load) {
            load = false;
            load_field(*f, e);
        }
        wzcolor(f->attribute);
        if (e.pos >= e.len && g_entry.confirm) {
            // Literals at the end of the picture were passed: the cursor
            // goes back to the last template position and waits there.
            e.pos = next_position(e, *f, static_cast<int16_t>(f->data_width - 1));
            e.full = true;
            continue;
        }
        bool filled = e.pos >= e.len;  // typing filled the field
        if (filled) {
            // A paste that filled the field ends here: the rest of it must
            // not run on into the next field.
            if (pl_key_pasted()) pl_paste_drop();
            key = plkey::Enter;
            wzput(f->row, f->column, e.buf, f->display_width);
        } else {
            if (is_literal(static_cast<unsigned char>(e.pic[e.pos]))) {
                e.buf[e.pos] = e.pic[e.pos];
                ++e.pos;
                continue;
            }
            show_edit(e, *f);
            if (!next_key(e, key)) continue;
            f = field_at(e.field);
            if (edit_key(e, *f, key)) continue;
        }
        int16_t dest = destination(e, key);
        if (dest < 0 && !filled && g_entry.ends != nullptr && g_entry.ends(key) == 0) continue;
        if (!leave_field(e, key)) continue;
        show_field(*field_at(e.field));
        if (dest < 0) break;
        e.field = dest;
        load = true;
    }
    w = wzinfo(e.window);
    if (w->release_fields != 0) free_fields(w);
    wzcolor(g_entry.saved_attr);
    gzshow_message(nullptr);
    wzcaret(-1, -1);
    return key;
}

// ---------------------------------------------------------------------------
// Choice menus
// ---------------------------------------------------------------------------

int16_t gzmenu(GET_INFO *field, char *buffer, int16_t menu_window) {
    gzshow_message(nullptr);
    int16_t remembered = wzcurrent(menu_window);
    if (field->data_width < 0 || field->data_width >= GZ_BUFFER) uzreport(ERR_OVERWRITTEN_MEMORY, "gzmenu", nullptr);
    int16_t found = nzfind_text(buffer);
    if (found >= 0) nzinitial_item(found);
    int16_t r = nzrun(&menu_window, 0);
    wzcurrent(remembered);
    if (r == 0x7FFF) r = 0;
    if (r <= 0) {
        std::memset(buffer, ' ', GZ_BUFFER);
        const char *text = nzitem_text(static_cast<int16_t>(-r));
        if (text != nullptr) std::memcpy(buffer, text, strnlen(text, GZ_BUFFER));
        gzshow_message(field->message);
        return plkey::Enter;
    }
    switch (r) {
    case plkey::Esc: case plkey::ctrl('B'): case plkey::ctrl('C'): case plkey::ctrl('N'): case plkey::ctrl('Q'): case plkey::ctrl('R'):
    case plkey::PgUp: case plkey::PgDn: case plkey::CtrlEnd: case plkey::CtrlHome:
        return r;
    case plkey::ctrl('E'): case plkey::ctrl('S'): case plkey::ctrl('Z'): case plkey::ShiftTab: case plkey::Up: case plkey::Left:
        return plkey::ShiftTab;
    default:
        return plkey::Enter;
    }
}

int16_t gzkey() { return read_field_key(); }

int16_t gzmenu_key(GET_INFO *field, char *buffer, int16_t menu_window) {
    int16_t key = read_field_key();
    if (key == plkey::F1 || key == plkey::ctrl('L')) {
        key = gzmenu(field, buffer, menu_window);
        if (key == plkey::Esc || key == plkey::ctrl('Q')) key = -1;
    }
    return key;
}

void nzget_menus(int16_t window) {
    WINDOW_INFO *w = wzinfo(window);
    if (w == nullptr || wzfield_pool() == nullptr) return;
    for (int16_t n = w->first_field; n >= 0; n = *hznext(wzfield_pool(), n)) {
        GET_INFO *f = field_at(n);
        if (f->key_routine != gzmenu && f->key_routine != gzmenu_key) continue;
        int16_t m = f->key_parameter;
        int16_t row = static_cast<int16_t>(w->top_row + f->row + 1);
        int16_t column = static_cast<int16_t>(w->left_column + f->column);
        if (wzin_list(m)) {
            WINDOW_INFO *menu = wzinfo(m);
            menu->exit_key1 = plkey::Esc;
            menu->exit_key2 = plkey::ShiftTab;
            menu->exit_low = 0;
            menu->exit_high = 127;
        }
        nzdrop_down(m, row, column);  // reports a window that does not exist
        if (wzin_list(m)) {
            for (int16_t k = wzinfo(m)->first_item; k >= 0; k = *hznext(wzitem_pool(), k))
                nzinfo(k)->action.word[0] = static_cast<int16_t>(k == 0 ? 0x7FFF : -k);
        }
        w = wzinfo(window);
    }
}
