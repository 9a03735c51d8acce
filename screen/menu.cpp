// Pull-down menus: items on windows, the run loop, the bar and drop-down
// layouts, and the two message lines.
//
// Items live in the window module's menu item pool; the items of a window
// form one list from the window's first to its last item.  The pool can
// move when it grows (an action routine may add items), so nothing here
// keeps an item's address across a call that may take an entry: items are
// looked up by number each time.

#include "screen/menu.h"

#include <cstring>
#include <initializer_list>

#include "core/ascii.h"
#include "core/error.h"
#include "core/pool.h"
#include "platform/keycodes.h"
#include "screen/screen_internal.h"
#include "screen/window.h"

namespace {

// The highest key code that is looked for among the items' hot keys (and
// in the exit range); keys above it are neither.
constexpr int16_t KEY_LAST_SEARCHED = 0x7F00;

// A letter search that found nothing.
constexpr int16_t NOT_FOUND = -2;

constexpr int PREFIX_MAX = 20;
constexpr int LINE_WIDTH = 80;
constexpr int16_t INTENSITY = 0x08;
constexpr int16_t INTENSITY_BLINK = 0x88;

struct MessageLine {
    int16_t row;
    int16_t column;
    int16_t shown;  // length of the text shown last
};

struct MenuState {
    char prefix[PREFIX_MAX + 1];  // typed prefix of search mode 2
    int16_t prefix_length;
    MessageLine menu_line;
    MessageLine entry_line;
};

MenuState g_menu = {{0}, 0, {24, 0, 0}, {24, 0, 0}};

void clear_prefix() {
    g_menu.prefix_length = 0;
    g_menu.prefix[0] = 0;
}

int16_t text_length(const char *text) {
    return text == nullptr ? 0 : static_cast<int16_t>(std::strlen(text));
}

int16_t next_item(int16_t n) { return *hznext(wzitem_pool(), n); }
int16_t previous_item(int16_t n) { return *hzprevious(wzitem_pool(), n); }
int16_t neighbour(int16_t n, int d) { return d > 0 ? next_item(n) : previous_item(n); }

WINDOW_INFO *selected_info() { return wzinfo(wzcurrent(-1)); }

// The selected window's last item, or null when it has none.
MENU_ITEM *last_item() {
    WINDOW_INFO *w = selected_info();
    return w == nullptr ? nullptr : nzinfo(w->last_item);
}

bool has_routine(const MENU_CALL &c) {
    switch (c.form) {
        case NZ_PLAIN: return c.routine.plain != nullptr;
        case NZ_PAIR: return c.routine.pair != nullptr;
        case NZ_WORDS: return c.routine.words != nullptr;
        case NZ_MENU: return c.routine.menu != nullptr;
        default: return false;
    }
}

// Calls a routine with its arguments.  The caller passes a copy, because the
// routine may add items and so move the pool.
int16_t call(MENU_CALL c) {
    switch (c.form) {
        case NZ_PLAIN: return c.routine.plain();
        case NZ_PAIR: return c.routine.pair(c.word[0], c.word[1]);
        case NZ_WORDS: return c.routine.words(c.word[0], c.word[1], c.word[2], c.word[3]);
        case NZ_MENU: return c.routine.menu(c.address, c.value);
        default: return 0;
    }
}

// The window of an item's sub-menu (a routine that is nzrun on a variable),
// or -1.
int16_t submenu_of(const MENU_ITEM *it) {
    for (const MENU_CALL *c : {&it->on_current, &it->action}) {
        if (c->form == NZ_MENU && c->routine.menu == nzrun && c->address != nullptr) return *c->address;
    }
    return -1;
}

MENU_CALL word_call(int16_t form, int16_t a1, int16_t a2, int16_t a3, int16_t a4) {
    MENU_CALL c{};
    c.form = form;
    c.word[0] = a1;
    c.word[1] = a2;
    c.word[2] = a3;
    c.word[3] = a4;
    return c;
}

MENU_CALL menu_call(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value) {
    MENU_CALL c = word_call(NZ_MENU, 0, 0, 0, 0);
    c.routine.menu = routine;
    c.address = address;
    c.value = value;
    return c;
}

void set_action(const MENU_CALL &c) {
    if (MENU_ITEM *it = last_item()) it->action = c;
}

// ---------------------------------------------------------------------------
// A running menu
// ---------------------------------------------------------------------------
struct Run {
    int16_t window;
    int16_t count;         // items on the window
    int16_t rows;          // the window's height
    int16_t columns;       // item columns
    int16_t column_width;
    int16_t slots;         // visible items
    bool placed;           // every item has its own row and column
    bool horizontal;
    int16_t current;       // the current item
    int16_t slot;          // its slot on the page
    int16_t first;
    int16_t last;
};

// Counts the items and works out the page.  False when the window has none.
bool lay_out(Run &r) {
    WINDOW_INFO *w = wzinfo(r.window);
    r.first = w->first_item;
    r.last = w->last_item;
    r.count = 0;
    r.placed = true;
    for (int16_t n = r.first; n >= 0; n = next_item(n)) {
        const MENU_ITEM *it = nzinfo(n);
        if (it->row < 0 || it->column < 0) r.placed = false;
        ++r.count;
    }
    r.rows = w->height;
    if (w->column_width <= 0) w->column_width = static_cast<int16_t>(w->width - 2);
    // A window too narrow for any column still gets one, so that the slot
    // arithmetic never divides by zero.
    r.column_width = w->column_width > 0 ? w->column_width : 1;
    r.columns = static_cast<int16_t>((w->width - 2) / r.column_width);
    if (r.columns < 1) r.columns = 1;
    r.horizontal = w->horizontal != 0;
    int32_t slots = r.placed ? r.count : static_cast<int32_t>(r.rows) * r.columns;
    if (slots > r.count) slots = r.count;
    if (slots < 0) slots = 0;
    r.slots = static_cast<int16_t>(slots);
    return r.count > 0 && r.slots > 0;
}

// The slot that fills the page as far as possible below item n.
int16_t fullest_slot(const Run &r, int16_t n) {
    int16_t remaining = 0;
    for (; n >= 0 && remaining < r.slots; n = next_item(n)) ++remaining;
    return static_cast<int16_t>(r.slots - remaining);
}

// Walks k items from n in direction d, stopping at the end of the list; the
// item reached and, in *moved, how many steps were taken.
int16_t walk(int16_t n, int k, int d, int *moved) {
    int steps = 0;
    while (steps < k) {
        int16_t m = neighbour(n, d);
        if (m < 0) break;
        n = m;
        ++steps;
    }
    if (moved != nullptr) *moved = steps;
    return n;
}

// The item drawn in the page's first (d < 0) or last (d > 0) slot, or -1
// when that slot is empty.
int16_t edge_item(const Run &r, int d) {
    int want = d < 0 ? r.slot : r.slots - 1 - r.slot;
    int moved = 0;
    int16_t n = walk(r.current, want, d, &moved);
    return moved == want ? n : static_cast<int16_t>(-1);
}

enum class Look { plain, current, typed };

// Draws item n in its slot (or at its own place in a placed menu).
void draw_item(const Run &r, int16_t n, int16_t slot, Look look, int16_t typed = 0) {
    const MENU_ITEM it = *nzinfo(n);
    const WINDOW_INFO *w = wzinfo(r.window);
    int16_t row, col;
    if (r.placed) {
        row = it.row;
        col = it.column;
    } else if (r.horizontal) {
        row = static_cast<int16_t>(slot / r.columns);
        col = static_cast<int16_t>((slot % r.columns) * r.column_width + 1);
    } else {
        row = static_cast<int16_t>(slot % r.rows);
        col = static_cast<int16_t>((slot / r.rows) * r.column_width + 1);
    }
    const char *text = it.text;
    int16_t len = text_length(text);
    int16_t full = len;
    if (len > r.column_width) len = r.column_width;
    switch (look) {
        case Look::plain:
            if (it.emphasis >= 0 && it.emphasis < full && it.emphasis < len && w->search_mode == 1 && !it.skip) {
                int16_t e = it.emphasis;
                wzput_attr(row, col, text, e, it.attribute);
                wzput_attr(row, static_cast<int16_t>(col + e), text + e, 1, it.attribute | INTENSITY);
                wzput_attr(row, static_cast<int16_t>(col + e + 1), text + e + 1, static_cast<int16_t>(len - e - 1),
                           it.attribute);
            } else {
                wzput_attr(row, col, text, len, it.attribute);
            }
            break;
        case Look::current:
            wzput_attr(row, col, text, len, w->current_item_attr);
            break;
        case Look::typed: {
            int16_t k = typed < len ? typed : len;
            wzput_attr(row, col, text, k, w->current_item_attr | INTENSITY_BLINK);
            wzput_attr(row, static_cast<int16_t>(col + k), text + k, static_cast<int16_t>(len - k),
                       w->current_item_attr);
            break;
        }
    }
}

// Draws the current item as current, or with the typed prefix emphasised.
void draw_current(const Run &r) {
    if (g_menu.prefix_length > 0) {
        draw_item(r, r.current, r.slot, Look::typed, g_menu.prefix_length);
    } else {
        draw_item(r, r.current, r.slot, Look::current);
    }
}

// Draws the old item plainly and the current one as current.
void draw_pair(const Run &r, int16_t old, int16_t old_slot) {
    draw_item(r, old, old_slot, Look::plain);
    draw_item(r, r.current, r.slot, Look::current);
}

void draw_page(Run &r) {
    wzerase(0);
    if (r.slot < 0) r.slot = 0;
    if (r.slot > r.slots - 1) r.slot = static_cast<int16_t>(r.slots - 1);
    draw_item(r, r.current, r.slot, Look::current);
    int16_t s = static_cast<int16_t>(r.slot + 1);
    for (int16_t n = next_item(r.current); n >= 0 && s < r.slots; n = next_item(n), ++s) {
        draw_item(r, n, s, Look::plain);
    }
    s = static_cast<int16_t>(r.slot - 1);
    for (int16_t n = previous_item(r.current); n >= 0 && s >= 0; n = previous_item(n), --s) {
        draw_item(r, n, s, Look::plain);
    }
}

// Moves the current item off separators in direction d.  At the end of the
// list the search turns once and goes back from that end; true when it had
// to turn.  A list of nothing but separators stops on one of them.
bool skip_separators(Run &r, int d) {
    bool turned = false;
    while (nzinfo(r.current)->skip) {
        int16_t m = neighbour(r.current, d);
        if (m >= 0) {
            r.current = m;
            r.slot = static_cast<int16_t>(r.slot + d);
            continue;
        }
        if (turned) break;
        turned = true;
        if (d < 0) {
            r.current = r.first;
            r.slot = 0;
        } else {
            r.current = r.last;
            r.slot = static_cast<int16_t>(r.slots - 1);
        }
        d = -d;
    }
    return turned;
}

bool slot_on_page(const Run &r) { return r.slot >= 0 && r.slot < r.slots; }

// Home (d < 0) or End (d > 0).
void go_end(Run &r, int d) {
    clear_prefix();
    int16_t edge_before = edge_item(r, d);
    int16_t old = r.current, old_slot = r.slot;
    if (d < 0) {
        r.current = r.first;
        r.slot = 0;
    } else {
        r.current = r.last;
        r.slot = static_cast<int16_t>(r.slots - 1);
    }
    skip_separators(r, d);
    if (!slot_on_page(r) || edge_item(r, d) != edge_before) {
        draw_page(r);
    } else {
        draw_pair(r, old, old_slot);
    }
}

// One step forward (d > 0) or back; wraps around at both ends.
void step(Run &r, int d) {
    int16_t m = neighbour(r.current, d);
    if (m < 0) {
        go_end(r, -d);
        return;
    }
    clear_prefix();
    int16_t old = r.current, old_slot = r.slot;
    r.current = m;
    r.slot = static_cast<int16_t>(r.slot + d);
    if (skip_separators(r, d)) {
        r.current = old;
        r.slot = old_slot;
        go_end(r, -d);
        return;
    }
    if (!slot_on_page(r)) {
        draw_page(r);
    } else {
        draw_pair(r, old, old_slot);
    }
}

// Page back (d < 0) or forward.
void page(Run &r, int d) {
    clear_prefix();
    int16_t edge_slot = d < 0 ? 0 : static_cast<int16_t>(r.slots - 1);
    int16_t old = r.current, old_slot = r.slot;
    if (r.slot != edge_slot) {
        int want = d < 0 ? r.slot : edge_slot - r.slot;
        int moved = 0;
        r.current = walk(r.current, want, d, &moved);
        r.slot = static_cast<int16_t>(r.slot + d * moved);
        skip_separators(r, d);
        if (slot_on_page(r)) {
            draw_pair(r, old, old_slot);
        } else {
            draw_page(r);
        }
        return;
    }
    r.current = walk(r.current, r.slots, d, nullptr);
    r.slot = edge_slot;
    skip_separators(r, d);
    draw_page(r);
}

char lower(int16_t k) { return static_cast<char>(k >= 'A' && k <= 'Z' ? k + ('a' - 'A') : k); }

// True when text begins with the typed prefix.
bool begins_with_prefix(const char *text, bool ignore_case) {
    for (int i = 0; i < g_menu.prefix_length; ++i) {
        char t = text[i];
        if (t == 0) return false;
        char p = g_menu.prefix[i];
        if (ignore_case ? lower(static_cast<unsigned char>(t)) != lower(static_cast<unsigned char>(p)) : t != p) {
            return false;
        }
    }
    return true;
}

// Looks for the item that key k selects.  The result is the key to handle
// next (13 to choose the item, or 0), or NOT_FOUND.
int16_t letter_search(Run &r, int16_t k) {
    const WINDOW_INFO *w = wzinfo(r.window);
    int16_t mode = w->search_mode;
    bool ignore_case = w->ignore_case != 0;
    int16_t k1 = k, k2 = k;
    if (ignore_case && k <= 0x7E) {
        k1 = static_cast<unsigned char>(uzupper(k));
        k2 = static_cast<unsigned char>(lower(k));
    }
    if (mode <= 0) return NOT_FOUND;
    if (mode == 2 && g_menu.prefix_length < PREFIX_MAX) {
        g_menu.prefix[g_menu.prefix_length++] = static_cast<char>(k);
        g_menu.prefix[g_menu.prefix_length] = 0;
    }
    int16_t n = r.current;
    int32_t slot = r.slot;
    bool wrapped = false;
    for (int steps = 0; steps <= r.count; ++steps) {
        const MENU_ITEM *it = nzinfo(n);
        if (!it->skip) {
            bool match;
            if (mode == 1) {
                match = (it->hot_key == k1 || it->hot_key == k2) && (n != r.current || wrapped);
            } else {
                match = begins_with_prefix(it->text, ignore_case);
            }
            if (match) {
                int16_t old = r.current, old_slot = r.slot;
                r.current = n;
                if (slot < 0 || slot >= r.slots) {
                    r.slot = fullest_slot(r, n);
                    draw_page(r);
                } else {
                    r.slot = static_cast<int16_t>(slot);
                    draw_item(r, old, old_slot, Look::plain);
                }
                if (mode == 1) {
                    draw_item(r, r.current, r.slot, Look::current);
                    return it->choose_at_once ? plkey::Enter : 0;
                }
                draw_item(r, r.current, r.slot, Look::typed, g_menu.prefix_length);
                return 0;
            }
        }
        int16_t m = next_item(n);
        if (m < 0) {
            m = r.first;
            wrapped = true;
        }
        n = m;
        ++slot;
    }
    if (g_menu.prefix_length > 0) g_menu.prefix[--g_menu.prefix_length] = 0;
    return NOT_FOUND;
}

// Ends a menu: clears the message line, takes the window off the screen and
// selects the window that was selected when the menu began.
int16_t end_menu(const Run &r, int16_t previous, int16_t value) {
    nzshow_message("");
    wzhide(nzinfo(r.current)->window);
    wzcurrent(previous);
    return value;
}

bool is_arrow(int16_t key) {
    switch (key) {
        case plkey::Up: case plkey::Down: case plkey::Left: case plkey::Right:
        case plkey::ctrl('E'): case plkey::ctrl('X'): case plkey::ctrl('S'): case plkey::ctrl('D'):
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------
void report_bad_window() { uzreport(ERR_WINDOW_REFERENCE, "(nzpulldown)", nullptr); }

// Lays window d out as a drop-down whose border box starts at row r,
// column c, moved left when it would run past the screen's right edge.
void drop_down(int16_t d, int16_t r, int16_t c) {
    if (!wzin_list(d)) {
        report_bad_window();
        return;
    }
    int16_t previous = wzcurrent(d);
    WINDOW_INFO *w = wzinfo(d);
    int32_t width = w->title != nullptr ? text_length(w->title) - 2 : 0;
    if (w->border == nullptr) wzframe(WZ_SINGLE_BORDER, 7);
    int32_t n = 0;
    for (int16_t k = w->first_item; k >= 0; k = next_item(k)) {
        MENU_ITEM *it = nzinfo(k);
        if (text_length(it->text) > width) width = text_length(it->text);
        it->row = -1;
        it->column = -1;
        ++n;
    }
    int16_t columns = wzcolumns();
    width += 2;
    int32_t height = n < 25 - r - 2 ? n : 25 - r - 2;
    if (width > columns - 2) width = columns - 2;
    w = wzinfo(d);
    w->width = static_cast<int16_t>(width);
    w->height = static_cast<int16_t>(height);
    w->area_bytes = static_cast<int16_t>(width * height * 2);
    if (c + width + 2 > columns) c = static_cast<int16_t>(columns - width - 2);
    w->top_row = static_cast<int16_t>(r + 1);
    w->left_column = static_cast<int16_t>(c + 1);
    int16_t i = 0;
    for (int16_t k = w->first_item; k >= 0; k = next_item(k), ++i) {
        int16_t sub = submenu_of(nzinfo(k));
        if (sub >= 0) drop_down(sub, static_cast<int16_t>(r + 2 + i), static_cast<int16_t>(wzinfo(d)->left_column + 1));
    }
    w = wzinfo(d);
    wzframe(w->border, w->border_attr);
    wzkeep_under();
    wzcurrent(previous);
}

// Lays window b out as a one-line bar at row r, column c; its sub-bars lie
// on the same cells.
void bar(int16_t b, int16_t r, int16_t c) {
    if (!wzin_list(b)) {
        report_bad_window();
        return;
    }
    int16_t previous = wzcurrent(b);
    WINDOW_INFO *w = wzinfo(b);
    w->top_row = r;
    w->left_column = c;
    w->exit_low = 0;
    w->exit_high = 0;
    w->exit_key1 = plkey::Esc;
    w->exit_key2 = '/';
    int16_t x = 0;
    for (int16_t k = w->first_item; k >= 0; k = next_item(k)) {
        MENU_ITEM *it = nzinfo(k);
        it->row = 0;
        it->column = x;
        x = static_cast<int16_t>(x + text_length(it->text) + 3);
        int16_t sub = submenu_of(it);
        if (sub >= 0) bar(sub, r, c);
    }
    w = wzinfo(b);
    w->height = 1;
    w->width = static_cast<int16_t>(wzcolumns() - c);
    w->area_bytes = static_cast<int16_t>(w->width * 2);
    wzkeep_under();
    wzinfo(b)->horizontal = 1;
    wzcurrent(previous);
}

// Shows text on a message line, blanking what a longer earlier text left.
void show_on_line(MessageLine &line, const char *text) {
    int16_t n = text_length(text);
    if (n > LINE_WIDTH) n = LINE_WIDTH;
    if (n == 0 && line.shown == 0) return;
    char buffer[LINE_WIDTH];
    std::memset(buffer, ' ', sizeof buffer);
    if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
    const WINDOW_INFO *w = selected_info();
    int32_t attr = w != nullptr ? w->item_attr : 7;
    wzscreen_write_attr(line.row, line.column, buffer, n > line.shown ? n : line.shown, attr);
    line.shown = n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------
MENU_ITEM *nzinfo(int16_t item) {
    char *pool = wzitem_pool();
    if (pool == nullptr || item < 0 || item >= hzcount(pool)) return nullptr;
    return hzrecord<MENU_ITEM>(pool, item);
}

int16_t nzadd_at(int16_t row, int16_t column, const char *text) {
    char *&pool = wzitem_pool();
    if (pool == nullptr && hzcreate(pool, 20, hzsize_of<MENU_ITEM>(), 20) != 0) return -1;
    int16_t window = wzcurrent(-1);
    WINDOW_INFO *w = wzinfo(window);
    if (w == nullptr) return -1;
    int16_t n = hztake(pool, w->last_item);
    if (n < 0) return -1;
    w->last_item = n;
    if (w->first_item < 0) w->first_item = n;
    MENU_ITEM *it = nzinfo(n);
    it->row = row;
    it->column = column;
    it->window = window;
    it->text = text != nullptr ? text : "";
    it->attribute = w->item_attr;
    nzhotkey(static_cast<unsigned char>(it->text[0]), 1, 0);
    return n;
}

int16_t nzadd(const char *text) { return nzadd_at(-1, -1, text); }

void nzhotkey(int16_t hot_key, int16_t choose_at_once, int16_t emphasis) {
    if (MENU_ITEM *it = last_item()) {
        it->hot_key = hot_key;
        it->choose_at_once = choose_at_once;
        it->emphasis = emphasis;
    }
}

void nzaction(std::nullptr_t, int16_t a1, int16_t a2, int16_t a3, int16_t a4) {
    set_action(word_call(NZ_NO_ROUTINE, a1, a2, a3, a4));
}

void nzaction(NZ_PLAIN_ROUTINE routine, int16_t a1, int16_t a2, int16_t a3, int16_t a4) {
    MENU_CALL c = word_call(NZ_PLAIN, a1, a2, a3, a4);
    c.routine.plain = routine;
    set_action(c);
}

void nzaction(NZ_PAIR_ROUTINE routine, int16_t a1, int16_t a2, int16_t a3, int16_t a4) {
    MENU_CALL c = word_call(NZ_PAIR, a1, a2, a3, a4);
    c.routine.pair = routine;
    set_action(c);
}

void nzaction(NZ_WORD_ROUTINE routine, int16_t a1, int16_t a2, int16_t a3, int16_t a4) {
    MENU_CALL c = word_call(NZ_WORDS, a1, a2, a3, a4);
    c.routine.words = routine;
    set_action(c);
}

void nzaction(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value) {
    set_action(menu_call(routine, address, value));
}

void nzon_current(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value) {
    if (MENU_ITEM *it = last_item()) it->on_current = menu_call(routine, address, value);
}

void nzitem_message(const char *text) {
    if (MENU_ITEM *it = last_item()) it->message = text;
}

int16_t nzitem_skip(int16_t item, int16_t flag) {
    MENU_ITEM *it = nzinfo(item);
    if (it == nullptr) return -1;
    int16_t old = it->skip;
    it->skip = flag;
    return old;
}

void nzinitial_item(int16_t item) {
    if (item < 0) {
        if (WINDOW_INFO *w = selected_info()) w->initial_item = -1;
        return;
    }
    if (MENU_ITEM *it = nzinfo(item)) {
        if (WINDOW_INFO *w = wzinfo(it->window)) w->initial_item = item;
    }
}

const char *nzitem_text(int16_t item) {
    MENU_ITEM *it = nzinfo(item);
    return it == nullptr ? nullptr : it->text;
}

void nzitem_color(int16_t item, int32_t attr) {
    if (MENU_ITEM *it = nzinfo(item)) it->attribute = attr;
}

int16_t nzfind_text(const char *text) {
    WINDOW_INFO *w = selected_info();
    if (w == nullptr || text == nullptr) return -1;
    size_t full = std::strlen(text);
    size_t significant = full;
    while (significant > 0 && text[significant - 1] == ' ') --significant;
    for (int16_t n = w->first_item; n >= 0; n = next_item(n)) {
        const MENU_ITEM *it = nzinfo(n);
        if (it->skip) continue;
        size_t len = std::strlen(it->text);
        if (len < significant || std::memcmp(it->text, text, significant) != 0) continue;
        size_t stop = len < full ? len : full;
        size_t i = significant;
        while (i < stop && it->text[i] == ' ') ++i;
        if (i >= stop) return n;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Window settings
// ---------------------------------------------------------------------------
void nzcolumn_width(int16_t width) {
    if (WINDOW_INFO *w = selected_info()) w->column_width = width;
}

void nzsearch_mode(int16_t mode, int16_t ignore_case) {
    if (WINDOW_INFO *w = selected_info()) {
        w->search_mode = mode;
        w->ignore_case = ignore_case;
    }
}

void nzcolors(int32_t item_attr, int32_t current_attr) {
    if (WINDOW_INFO *w = selected_info()) {
        w->item_attr = item_attr;
        w->current_item_attr = current_attr;
    }
}

void nzcross_exit() {
    if (WINDOW_INFO *w = selected_info()) w->cross_exit = 1;
}

void nzset_horizontal() {
    if (WINDOW_INFO *w = selected_info()) w->horizontal = 1;
}

void nzrefresh(int16_t window) {
    if (WINDOW_INFO *w = wzinfo(window)) w->redraw = 1;
}

void nzdefault_exits(int16_t key1, int16_t key2, int16_t low, int16_t high) {
    int16_t *exits = wzdefault_exits();
    exits[0] = key1;
    exits[1] = key2;
    exits[2] = low;
    exits[3] = high;
}

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------
void nzpulldown(int16_t window) {
    if (!wzin_list(window)) {
        report_bad_window();
        return;
    }
    int16_t previous = wzcurrent(window);
    WINDOW_INFO *w = wzinfo(window);
    if (w->top_row < 0) w->top_row = 0;
    if (w->left_column < 0) w->left_column = 0;
    int16_t top = w->top_row, left = w->left_column;
    int16_t x = 1;
    for (int16_t k = w->first_item; k >= 0; k = next_item(k)) {
        MENU_ITEM *it = nzinfo(k);
        it->row = 0;
        it->column = x;
        int16_t sub = submenu_of(it);
        x = static_cast<int16_t>(x + text_length(it->text) + 3);
        if (sub >= 0) {
            drop_down(sub, static_cast<int16_t>(top + 1), static_cast<int16_t>(left + it->column));
            if (WINDOW_INFO *s = wzinfo(sub)) s->cross_exit = 1;
        }
    }
    wzcurrent(window);
    w = wzinfo(window);
    w->width = static_cast<int16_t>(x - 2);
    w->height = 1;
    w->area_bytes = static_cast<int16_t>(w->width * 2);
    wzkeep_under();
    wzinfo(window)->horizontal = 1;
    wzcurrent(previous);
}

void nzdrop_down(int16_t window, int16_t row, int16_t column) { drop_down(window, row, column); }

void nzbar_menu(int16_t window) {
    if (!wzin_list(window)) {
        report_bad_window();
        return;
    }
    WINDOW_INFO *w = wzinfo(window);
    int16_t row = w->top_row < 0 ? 0 : w->top_row;
    int16_t col = w->left_column < 0 ? 0 : w->left_column;
    bar(window, row, col);
    g_menu.menu_line.row = static_cast<int16_t>(row + 1);
    g_menu.menu_line.column = col;
}

// ---------------------------------------------------------------------------
// The run loop
// ---------------------------------------------------------------------------
int16_t nzrun(int16_t *window, int32_t) {
    if (window == nullptr || !wzin_list(*window)) return 0;
    Run r{};
    r.window = *window;
    int16_t previous = wzcurrent(r.window);
    wzinfo(r.window)->redraw = 0;
    clear_prefix();
    if (!lay_out(r)) {
        wzcurrent(previous);
        return 0;
    }
    wzshow(r.window);

    int16_t initial = wzinfo(r.window)->initial_item;
    const MENU_ITEM *start = nzinfo(initial);
    if (start != nullptr && start->window == r.window) {
        r.current = initial;
        r.slot = fullest_slot(r, initial);
    } else {
        r.current = r.first;
        r.slot = 0;
        skip_separators(r, -1);
    }
    draw_page(r);

    const int16_t back1 = r.horizontal ? plkey::Left : plkey::Up;
    const int16_t back2 = r.horizontal ? plkey::ctrl('S') : plkey::ctrl('E');
    const int16_t next1 = r.horizontal ? plkey::Right : plkey::Down;
    const int16_t next2 = r.horizontal ? plkey::ctrl('D') : plkey::ctrl('X');

    int16_t pending = 0;
    for (;;) {
        wzcurrent(nzinfo(r.current)->window);
        if (WINDOW_INFO *w = wzinfo(r.window); w->redraw) {
            w->redraw = 0;
            draw_page(r);
        }
        int16_t key;
        if (pending != 0) {
            key = pending;
            pending = 0;
            if (key == wzinfo(r.window)->exit_key1) key = 0;
            nzshow_message(nzinfo(r.current)->message);
        } else {
            key = 0;
            MENU_CALL on_current = nzinfo(r.current)->on_current;
            if (has_routine(on_current)) {
                int16_t result = call(on_current);
                if (result < 0) return end_menu(r, previous, result);
                key = result;
            }
            if (key == 0) {
                nzshow_message(nzinfo(r.current)->message);
                key = gzreadkey();
            }
        }

        wzcurrent(nzinfo(r.current)->window);
        const WINDOW_INFO w = *wzinfo(r.window);
        if (key == back1 || key == back2) {
            step(r, -1);
        } else if (key == next1 || key == next2) {
            step(r, +1);
        } else if (is_arrow(key)) {
            if (w.cross_exit) return end_menu(r, previous, key);
        } else if (key == plkey::Home || key == plkey::ctrl('A')) {
            go_end(r, -1);
        } else if (key == plkey::End) {
            go_end(r, +1);
        } else if (key == plkey::PgUp || key == plkey::ctrl('R')) {
            page(r, -1);
        } else if (key == plkey::PgDn || key == plkey::ctrl('N')) {
            page(r, +1);
        } else if (key == plkey::Backspace) {
            if (g_menu.prefix_length > 0) {
                g_menu.prefix[--g_menu.prefix_length] = 0;
                draw_current(r);
            }
        } else if (key == plkey::Enter) {
            if (g_menu.prefix_length > 0) {
                clear_prefix();
                draw_current(r);
            }
            MENU_CALL action = nzinfo(r.current)->action;
            if (has_routine(action)) {
                int16_t result = call(action);
                if (result < 0) return end_menu(r, previous, result);
                pending = result;
                wzcurrent(nzinfo(r.current)->window);
                draw_current(r);
            } else if (action.word[0] != 0) {
                return end_menu(r, previous, action.word[0]);
            }
        } else if (key >= 1) {
            // A key of 0 (a swallowed exit key) is no key at all; it must not
            // match an exit key of 0, which stands for none.
            if (key == w.exit_key2 || key == w.exit_key1) return end_menu(r, previous, key);
            if (key <= KEY_LAST_SEARCHED) {
                int16_t found = letter_search(r, key);
                if (found != NOT_FOUND) {
                    pending = found;
                } else if (key >= w.exit_low && key <= w.exit_high) {
                    return end_menu(r, previous, key);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Message lines
// ---------------------------------------------------------------------------
void nzshow_message(const char *text) { show_on_line(g_menu.menu_line, text); }

void gzshow_message(const char *text) { show_on_line(g_menu.entry_line, text); }
