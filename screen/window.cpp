// Windows and the keyboard: stacked windows on the character screen, output
// to a window or to a file handle, the message box, the cursor, the display
// cell primitives and the one routine that reads keys.

#include "screen/window.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "platform/platform.h"
#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen_internal.h"

// Keeps a stack of windows over a character display and writes characters and attributes straight
// into its memory. Most routines act on the selected window: wzcreate makes and selects one, the
// setting calls fill in its record, and wzshow paints it and puts it on top. Text goes through
// wzput, which wraps it at the window's edges and passes each piece to wzscreen_write_attr, where
// clip cuts it to display memory; a window with an output handle sends its text to a file instead.
// Records live in a pool that moves them when it grows, so window numbers are kept and pointers
// are looked up again.
const char WZ_DOUBLE_BORDER[8] = {'\xCD', '\xCD', '\xBA', '\xBA', '\xC9', '\xBB', '\xC8', '\xBC'};
// Both border strings hold top, bottom, left, right and then the four corners, the order that
// BorderChar indexes. They are eight bytes without a closing zero, so they must be read by
// position and not as strings.
const char WZ_SINGLE_BORDER[8] = {'\xC4', '\xC4', '\xB3', '\xB3', '\xDA', '\xBF', '\xC0', '\xD9'};

namespace {

// The row count is fixed, while the column count is read from the display in wzcreate.
constexpr int16_t kScreenRows = 25;
constexpr int kMonochromeMode = 7;

// Positions within a border string.
enum BorderChar { kTop, kBottom, kLeft, kRight, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// Everything the window module keeps for the whole run.
struct ScreenState {
    // The three pools stay null until wzinit makes them, and a null pool is how the other routines
    // know that there is nothing to look up.
    char *windows = nullptr;  // WINDOW_INFO entries
    char *fields = nullptr;   // GET_INFO entries
    char *items = nullptr;    // MENU_ITEM entries
    // The window that output and setting calls work on; it need not be the top one, nor be on the
    // screen.
    int16_t selected = -1;
    // The list runs from the back of the stack to the front: wzcreate and wzhide put a window at
    // the head, and wzshow moves one behind the present top.
    int16_t list_head = -1;
    // The front end of the list. The first window created becomes top before it is shown, so code
    // that saves or selects the top window also tests on_screen.
    int16_t top = -1;
    int16_t error_window = -1;
    int16_t default_exits[4] = {27, 3, 0, 0};
    // The lock-wait message while one is shown, and the window selected
    // before it.
    int16_t wait_box = -1;
    // Kept between the two calls of show_lock_wait_box, which opens the box in one call and closes
    // it in another.
    int16_t wait_previous = -1;
    // Screen geometry, set again from the display mode at each wzcreate.
    int16_t columns = PL_COLS;
    int16_t rows = kScreenRows;
    // With 80 columns a row takes 160 bytes and the screen 4000, since each cell is a character
    // byte followed by an attribute byte. clip measures against these two values.
    int16_t bytes_per_row = PL_COLS * 2;
    int16_t bytes_per_screen = PL_COLS * 2 * kScreenRows;
};
ScreenState g_screen;

// The selected window's record, or null when none is selected.  Looked up
// each time, because growing the window pool moves every record.
WINDOW_INFO *sel() { return wzinfo(g_screen.selected); }

// area_bytes is derived from width and height, so code that changes either must call this
// afterwards.
void set_area(WINDOW_INFO *w) {
    w->area_bytes = static_cast<int16_t>(w->width * w->height * 2);
}

// A bordered window's rectangle grows by one cell on each side for the
// routines that draw the border, the title or the whole area, and shrinks
// back afterwards.  Without a border both do nothing.
void enlarge(WINDOW_INFO *w) {
    // A bordered window with its inside at row 10, column 15, 5 rows by 50 columns, becomes row 9,
    // column 14, 7 by 52. Each call needs a matching shrink with the same border setting, or the
    // window stays one cell too large on each side.
    if (w->border == nullptr) return;
    w->top_row--;
    w->left_column--;
    w->width += 2;
    w->height += 2;
    set_area(w);
}

void shrink(WINDOW_INFO *w) {
    if (w->border == nullptr) return;
    w->top_row++;
    w->left_column++;
    w->width -= 2;
    w->height -= 2;
    set_area(w);
}

// Replaces a buffer by a zero-filled one of the window's present area (null
// when the area is empty).
void reallocate(WINDOW_INFO *w, char *&buffer) {
    // The old cells are dropped and not copied. The buffer also stays null when the area is larger
    // than a pool block may be, and the window then works as if it had not asked for one.
    if (buffer != nullptr) hzrelease(buffer);
    buffer = nullptr;
    // The size is worked out in 32 bits so that the limit is tested before the value is narrowed
    // to 16 bits.
    int32_t bytes = static_cast<int32_t>(w->width) * w->height * 2;
    if (bytes > 0 && bytes <= HZ_MAX_BLOCK) buffer = static_cast<char *>(hzalloc(static_cast<uint16_t>(bytes)));
}

// A run of blanks for clearing cells and for padding file output.
constexpr std::array<char, 160> kBlanks = [] {
    std::array<char, 160> b{};
    b.fill(' ');
    return b;
}();

// Clears the rectangle to blanks in the attribute, directly in display memory.
void clear_rect(int16_t top, int16_t left, int16_t height, int16_t width, int32_t attr) {
    // This goes past wzput, so the window's write position does not move. Widths above 160 are
    // cleared in pieces because kBlanks holds no more.
    for (int16_t i = 0; i < height; i++) {
        for (int16_t done = 0; done < width;) {
            int16_t piece = std::min<int16_t>(static_cast<int16_t>(width - done), static_cast<int16_t>(kBlanks.size()));
            wzscreen_write_attr(static_cast<int16_t>(top + i), static_cast<int16_t>(left + done), kBlanks.data(), piece,
                                attr);
            done = static_cast<int16_t>(done + piece);
        }
    }
}

// Clears the rectangle as the record has it at the moment: between enlarge and shrink that
// includes the border cells, otherwise just the inside.
void clear_window(const WINDOW_INFO *w) {
    clear_rect(w->top_row, w->left_column, w->height, w->width, w->text_attr);
}

// Appends bytes to the selected file window's handle.  The file position is
// the end of the file, so several windows writing to one handle interleave
// in order.  A failed write (a full disk) is reported once, 160, and stops
// the window's file output: false then, and the caller stops too (the
// report may have moved the window records).
bool file_write(const char *bytes, int32_t count) {
    WINDOW_INFO *info = sel();
    if (info == nullptr || info->output_failed) return false;
    if (count <= 0) return true;
    const int16_t handle = info->output_handle;
    int64_t at = pl_length(handle);
    if (at >= 0 && pl_write(handle, at, bytes, count) == count) return true;
    info->output_failed = 1;
    uzreport(ERR_WRITING_FILE, uzhandle_name(handle), uzos_reason(), nullptr);
    return false;
}

// Draws the border around the selected window's (enlarged) rectangle with
// the border attribute.
void draw_border(int16_t w) {
    // The window must be both selected and enlarged, because wzput draws on the selected window
    // and counts rows and columns from the record's present corner. The border colour is lent to
    // text_attr for the time of the drawing and the old value put back at the end.
    WINDOW_INFO *info = wzinfo(w);
    const char *b = info->border;
    int16_t width = info->width;
    int16_t height = info->height;
    int32_t saved = info->text_attr;
    info->text_attr = info->border_attr;
    int16_t last_row = static_cast<int16_t>(height - 1);
    int16_t last_col = static_cast<int16_t>(width - 1);
    wzfill_char(0, 1, b[kTop], static_cast<int16_t>(width - 2));
    wzfill_char(last_row, 1, b[kBottom], static_cast<int16_t>(width - 2));
    for (int16_t r = 1; r < last_row; r++) {
        wzput(r, 0, &b[kLeft], 1);
        wzput(r, last_col, &b[kRight], 1);
    }
    wzput(0, 0, &b[kTopLeft], 1);
    wzput(0, last_col, &b[kTopRight], 1);
    wzput(last_row, 0, &b[kBottomLeft], 1);
    // The bottom right corner comes last: writing it fills the last row, so wzput wraps the
    // position round to row 0, column 0.
    wzput(last_row, last_col, &b[kBottomRight], 1);
    info = wzinfo(w);
    info->text_attr = saved;
}

// Writes the title of the selected window on its (enlarged) rectangle.
void draw_title(int16_t w) {
    WINDOW_INFO *info = wzinfo(w);
    int16_t length = static_cast<int16_t>(std::strlen(info->title));
    int16_t column = info->title_column;
    // A negative column centres the title. A 20-character title on a rectangle 52 wide starts at
    // column (52 - 20) / 2 = 16. Row 0 is the border's top line here, so the title has to be drawn
    // after the border.
    if (column < 0) column = static_cast<int16_t>((info->width - length) / 2);
    wzput_attr(info->title_row, column, info->title, length, info->title_attr);
}

int16_t message_box(const char *title, const char *const *lines, int16_t n) {
    int16_t remembered = g_screen.selected;
    size_t longest = std::strlen(title);
    for (int16_t i = 0; i < n; i++) longest = std::max(longest, std::strlen(lines[i]));
    int16_t m = static_cast<int16_t>(std::min<size_t>(longest, 32000));
    int16_t top = static_cast<int16_t>((kScreenRows - n - 3) / 2);
    int16_t left = static_cast<int16_t>((g_screen.columns - m - 5) / 2);
    int16_t box = wzcreate(top, left, static_cast<int16_t>(top + n + 3), static_cast<int16_t>(left + m + 5));
    if (box < 0) return -1;
    wzheading(0, -1, title, 0x0F);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();
    wzcaret(-1, -1);
    wzshow(box);
    for (int16_t i = 0; i < n; i++) wzput_string(static_cast<int16_t>(i + 1), 2, lines[i]);
    // Only a key pressed while the box is shown closes it: keys typed ahead
    // were meant for what the user expected instead of the box.
    pl_key_drop_typed();
    int16_t key = gzreadkey();
    wzhide(box);
    wzdelete(box);
    wzcurrent(remembered);
    return key;
}

// The part of a display access that lies inside display memory: the byte
// offset of the first cell touched and how many cells or bytes to skip in
// the caller's buffer.  False when nothing remains.
struct Span {
    // offset is in bytes, while skip and count are in the caller's units: single bytes for plain
    // copies, whole cells for characters written with an attribute.
    int32_t offset;
    int32_t skip;
    int32_t count;
};

// Row 0, column -3 with 10 cells (unit 2) gives offset -6, so 3 cells are skipped and 7 remain at
// offset 0. At row 24, column 78 of an 80-column screen the offset is 3996 and just 2 cells fit.
// The test is against the two ends of display memory and not the sides of a row, so a run past the
// right edge goes on in the next row.
bool clip(int16_t row, int16_t column, int32_t count, int32_t unit, Span *span) {
    int32_t offset = static_cast<int32_t>(row) * g_screen.bytes_per_row + static_cast<int32_t>(column) * 2;
    int32_t skip = 0;
    if (offset < 0) {
        // The division rounds up, so the first unit kept starts at or after the beginning of
        // display memory.
        skip = (-offset + unit - 1) / unit;
        offset += skip * unit;
    }
    count -= skip;
    int32_t room = (g_screen.bytes_per_screen - offset) / unit;
    if (count > room) count = room;
    // This also catches a run that lies wholly before the screen, where count has become zero or
    // negative.
    if (count <= 0) return false;
    *span = {offset, skip, count};
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Screen state for the other screen modules
// ---------------------------------------------------------------------------
char *&wzwindow_pool() { return g_screen.windows; }
// The pools are handed out by reference, so a caller sees the current pointer even if a pool is
// created later or replaced.
char *&wzitem_pool() { return g_screen.items; }
char *&wzfield_pool() { return g_screen.fields; }
int16_t wzlist_head() { return g_screen.list_head; }
int16_t wztop_window() { return g_screen.top; }
int16_t wzerror_window() { return g_screen.error_window; }
int16_t wzcolumns() { return g_screen.columns; }
int16_t *wzdefault_exits() { return g_screen.default_exits; }

// Gives null for a negative number, a number past the pool's count, or before the pool exists. It
// does not look whether the window is in the list; wzin_list does. The pointer must not be kept
// across a call that can create a window.
WINDOW_INFO *wzinfo(int16_t w) {
    if (g_screen.windows == nullptr || w < 0 || w >= hzcount(g_screen.windows)) return nullptr;
    return hzrecord<WINDOW_INFO>(g_screen.windows, w);
}

int16_t wzin_list(int16_t w) {
    if (g_screen.windows == nullptr || w < 0) return 0;
    // The walk takes at most as many steps as the pool has entries, so it ends even if the links
    // form a ring.
    int16_t steps = hzcount(g_screen.windows);
    for (int16_t n = g_screen.list_head; n >= 0 && steps-- > 0; n = *hznext(g_screen.windows, n)) {
        if (n == w) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The error window's report
// ---------------------------------------------------------------------------
namespace {

constexpr int16_t kReportColumn = 10;

// Writes one line at column 10 of row and returns the last row it used (a
// text longer than the window continues on the next row).
int16_t put_report_line(int16_t row, const char *text) {
    wzput_string(row, kReportColumn, text);
    // When a text ends exactly at the right edge, wzput has already moved on to column 0 of the
    // next row. In an 80-column window 70 characters from column 10 do this, and the last row used
    // is then one above the write position.
    if (text[0] != '\0' && wzcol_now() == 0) return static_cast<int16_t>(wzrow_now() - 1);
    return wzrow_now();
}

// The error module's window routine (see uzset_error_window): "Error
// Number:" and the number on row 1, the message on row 3, each extra text on
// the rows below, then "Press a key ..." two rows further down with the
// cursor behind it.
int16_t show_error_report(int16_t number, const char *message, const char *const *texts, bool fatal) {
    // The argument -1 changes nothing and just returns the selected window, which is put back
    // after the report.
    const int16_t previous = wzcurrent(-1);
    wzshow(g_screen.error_window);
    // wzshow returns early when the error window is already on top, so the text of an earlier
    // report has to be cleared here.
    wzerase(0);
    wzput_string(1, kReportColumn, UZ_NUMBER_LABEL);
    wzput_int(1, static_cast<int16_t>(kReportColumn + sizeof(UZ_NUMBER_LABEL) - 1), number, 7);
    wzmove(2, kReportColumn);

    // Starting at 2 puts the first text on row 3, whether it is the message or, without one, an
    // extra text. A message that fits on row 3 alone puts the prompt on row 5.
    int16_t last = 2;
    if (message != nullptr) last = put_report_line(static_cast<int16_t>(last + 1), message);
    for (const char *const *text = texts; text != nullptr && *text != nullptr; ++text)
        last = put_report_line(static_cast<int16_t>(last + 1), *text);

    wzput_string(static_cast<int16_t>(last + 2), kReportColumn, "Press a key ...");
    wzcaret(wzrow_now(), wzcol_now());
    const int16_t key = gzreadkey();
    wzcaret(-1, -1);

    // The program ends after the key and not before it, so that a fatal error can be read.
    if (fatal) wzexit(1);

    // wzinit gives the error window no buffer for the cells beneath it, so wzhide blanks its area
    // and repaints the shown windows that keep their contents.
    wzhide(g_screen.error_window);
    wzcurrent(previous);
    return key;
}

constexpr char kWaitTitle[] = " Waiting for a Lock ";
constexpr char kWaitLine1[] = "Another program holds a lock on";
constexpr char kWaitLine3[] = "Waiting until it lets go.  Press Esc to give up.";

// The file module's lock-wait routine (see uzset_lock_wait_window): a box
// in the middle of the screen naming the file while the wait lasts.
void show_lock_wait_box(const char *name, bool waiting) {
    // The closing call does nothing when no box is open, for instance because wzcreate failed when
    // the wait began.
    if (!waiting) {
        if (g_screen.wait_box >= 0) {
            wzhide(g_screen.wait_box);
            wzdelete(g_screen.wait_box);
            wzcurrent(g_screen.wait_previous);
        }
        g_screen.wait_box = -1;
        return;
    }
    int16_t width = static_cast<int16_t>(sizeof kWaitLine3 - 1);
    // At most 74 characters of the name are shown. The frame and one blank column on each side add
    // 4, so the box is never wider than 78 columns. The name is written by length below, because
    // it may be cut before its closing zero.
    int16_t name_width = static_cast<int16_t>(strnlen(name, 74));
    if (name_width > width) width = name_width;
    // With a short name the width is that of the last line, 48, so left is (80 - 48 - 4) / 2 = 14
    // and the right side is at column 65.
    int16_t left = static_cast<int16_t>((80 - width - 4) / 2);
    // This must be read before wzcreate, which selects the new box.
    g_screen.wait_previous = wzcurrent(-1);
    int16_t box = wzcreate(9, left, 15, static_cast<int16_t>(left + width + 3));
    if (box < 0) return;
    g_screen.wait_box = box;
    wzheading(0, -1, kWaitTitle, 0x0F);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();
    wzshow(box);
    wzput_string(1, 1, kWaitLine1);
    wzput(2, 1, name, name_width);
    wzput_string(4, 1, kWaitLine3);
}

}  // namespace

// ---------------------------------------------------------------------------
// Window system
// ---------------------------------------------------------------------------
int16_t wzinit(int16_t windows, int16_t fields, int16_t items) {
    // Each pool is made by the first call that asks for it, and later calls leave it as it is
    // whatever count they give. wzcreate calls this routine itself, so a program may start with
    // wzcreate; menus and fields need their own counts here.
    if (g_screen.windows == nullptr) {
        if (hzcreate(g_screen.windows, windows > 0 ? windows : 1, hzsize_of<WINDOW_INFO>(), 5) < 0) return -1;
        // The window pool already exists at this point, so the nested wzinit call in wzcreate
        // returns at once and does not come back here.
        g_screen.error_window = wzcreate(0, 0, 24, 79);
        if (g_screen.error_window < 0) return -1;
        uzset_error_window(show_error_report);
        uzset_lock_wait_window(show_lock_wait_box);
    }
    if (fields > 0 && g_screen.fields == nullptr) {
        if (hzcreate(g_screen.fields, fields, hzsize_of<GET_INFO>(), 10) < 0) return -1;
    }
    if (items > 0 && g_screen.items == nullptr) {
        if (hzcreate(g_screen.items, items, hzsize_of<MENU_ITEM>(), 15) < 0) return -1;
    }
    return 0;
}

// The corners are inclusive: rows 9 to 15 make a height of 7. The new window is selected but stays
// off the screen until wzshow, and the result is its number or -1.
int16_t wzcreate(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    if (wzinit(10, 0, 0) < 0) return -1;
    int16_t w = hztake(g_screen.windows, -1);
    if (w < 0) return -1;
    hzlink(g_screen.windows, g_screen.list_head, w, 1);
    g_screen.list_head = w;
    if (g_screen.top < 0) g_screen.top = w;
    g_screen.selected = w;

    g_screen.columns = static_cast<int16_t>(pl_video_columns());
    g_screen.rows = kScreenRows;
    g_screen.bytes_per_row = static_cast<int16_t>(g_screen.columns * 2);
    g_screen.bytes_per_screen = static_cast<int16_t>(g_screen.bytes_per_row * g_screen.rows);
    // A bottom above the top, or a right edge left of the left one, stands for the last row or
    // column of the screen.
    if (bottom < top) bottom = static_cast<int16_t>(kScreenRows - 1);
    if (right < left) right = static_cast<int16_t>(g_screen.columns - 1);

    // The record is looked up only now, after hztake, which may have moved the pool.
    WINDOW_INFO *info = wzinfo(w);
    *info = WINDOW_INFO{};
    // Handles from 0 upwards mean file output, so the zero of the cleared record would not do. The
    // list ends below are -1 for the same reason: 0 is a valid entry number.
    info->output_handle = -1;
    info->top_row = top;
    info->left_column = left;
    info->height = static_cast<int16_t>(bottom - top + 1);
    info->width = static_cast<int16_t>(right - left + 1);
    set_area(info);
    info->text_attr = 7;
    info->first_field = -1;
    info->last_field = -1;
    info->release_fields = -1;
    info->field_attr = 0x70;
    info->first_item = -1;
    info->last_item = -1;
    info->initial_item = -1;
    info->search_mode = 1;
    info->ignore_case = 1;
    info->item_attr = 7;
    info->current_item_attr = 0x70;
    info->exit_key1 = g_screen.default_exits[0];
    info->exit_key2 = g_screen.default_exits[1];
    info->exit_low = g_screen.default_exits[2];
    info->exit_high = g_screen.default_exits[3];
    return w;
}

int16_t wzcurrent(int16_t w) {
    int16_t before = g_screen.selected;
    // A negative number makes this a plain query. Other numbers are not checked; one outside the
    // pool leaves sel() null, and the routines that test for it then do nothing.
    if (w >= 0) g_screen.selected = w;
    return before;
}

// Selects the window, saves the cells about to be covered, paints it and moves it to the front of
// the stack. A window already on top, or one that writes to a file, is just selected.
void wzshow(int16_t w) {
    if (w < 0) return;
    g_screen.selected = w;
    WINDOW_INFO *info = wzinfo(w);
    if (info == nullptr) return;
    if (w == g_screen.top && info->on_screen) return;
    if (info->output_handle >= 0) return;

    // Keep the cells of the window that is about to be covered.
    WINDOW_INFO *top = wzinfo(g_screen.top);
    // Text is written to the screen and not to the contents buffer, so the top window's buffer has
    // to be brought up to date before its cells are covered.
    if (top != nullptr && top->on_screen) {
        enlarge(top);
        wzsave_area(g_screen.top, top->contents);
        shrink(top);
    }

    enlarge(info);
    // A rectangle that starts off the screen is replaced by the whole screen, border included. A
    // message box of 30 lines gets there, as its top works out at -4. The buffers are made anew
    // because the area has changed.
    if (info->top_row < 0 || info->left_column < 0 || info->height < 0 || info->width < 0) {
        info->top_row = 0;
        info->left_column = 0;
        info->height = static_cast<int16_t>(kScreenRows - info->top_row);
        info->width = static_cast<int16_t>(g_screen.columns - info->left_column);
        set_area(info);
        if (info->under != nullptr) reallocate(info, info->under);
        if (info->contents != nullptr) reallocate(info, info->contents);
    }
    // This must come before any painting, or the window's own cells would be saved instead of
    // those beneath it.
    wzsave_area(w, info->under);
    // A covered window that kept its contents gets its text back when it is brought to the front.
    // One that is new, was hidden, or keeps no contents starts blank with its border and title.
    if (info->contents != nullptr && info->on_screen) {
        wzrestore_area(w, info->contents);
    } else {
        clear_window(info);
        if (info->border != nullptr) draw_border(w);
        info = wzinfo(w);
        if (info->title != nullptr) draw_title(w);
        info = wzinfo(w);
    }
    shrink(info);
    info->on_screen = 1;

    if (w != g_screen.top) {
        if (g_screen.top < 0) {
            g_screen.top = w;
            return;
        }
        // The head's successor has to be read before the unlink takes the window out of the list.
        if (w == g_screen.list_head) g_screen.list_head = *hznext(g_screen.windows, w);
        hzunlink(g_screen.windows, w);
        hzlink(g_screen.windows, g_screen.top, w, 0);
        g_screen.top = w;
    }
}

void wzhide(int16_t w) {
    WINDOW_INFO *info = wzinfo(w);
    if (info == nullptr || !info->on_screen) return;
    // Noted first, because the list changes below make another window the top.
    bool was_top = w == g_screen.top;
    int16_t remembered = g_screen.selected;

    WINDOW_INFO *top = wzinfo(g_screen.top);
    g_screen.selected = g_screen.top;
    // The top window's latest text is on the screen alone, so it is saved before the area is
    // blanked and repainted from the buffers.
    if (top != nullptr && top->on_screen && top->contents != nullptr) {
        enlarge(top);
        wzsave_area(g_screen.top, top->contents);
        shrink(top);
    }

    g_screen.selected = w;
    info->on_screen = 0;
    if (w != g_screen.list_head) {
        // The window just behind becomes the top; its number must be read while the links are
        // still whole.
        if (w == g_screen.top) g_screen.top = *hzprevious(g_screen.windows, w);
        hzunlink(g_screen.windows, w);
        hzlink(g_screen.windows, g_screen.list_head, w, 1);
        g_screen.list_head = w;
    }

    // Nothing lies over the top window, so putting back the saved cells is enough.
    if (was_top && info->under != nullptr) {
        enlarge(info);
        wzrestore_area(w, info->under);
        shrink(info);
    } else {
        // Otherwise the area is blanked and the shown windows are painted again from their
        // buffers, from the back of the list to the front so that nearer ones overlie farther
        // ones. Windows without a contents buffer are not repainted.
        enlarge(info);
        clear_window(info);
        shrink(info);
        int16_t steps = hzcount(g_screen.windows);
        for (int16_t n = g_screen.list_head; n >= 0 && steps-- > 0; n = *hznext(g_screen.windows, n)) {
            WINDOW_INFO *other = wzinfo(n);
            if (other->on_screen && other->contents != nullptr) {
                enlarge(other);
                wzrestore_area(n, other->contents);
                shrink(other);
            }
        }
    }

    top = wzinfo(g_screen.top);
    // Selection passes to the new top window if it is on the screen; if not, it stays as it was
    // before the call.
    g_screen.selected = (top != nullptr && top->on_screen) ? g_screen.top : remembered;
}

// Gives back the window's buffers, menu items, data-entry fields and pool entry. The screen is not
// touched, so a visible window is to be hidden first, as message_box does.
void wzdelete(int16_t w) {
    WINDOW_INFO *info = wzinfo(w);
    if (info == nullptr) return;
    if (info->contents != nullptr) hzrelease(info->contents);
    if (info->under != nullptr) hzrelease(info->under);
    info->contents = nullptr;
    info->under = nullptr;
    if (info->last_item >= 0 && g_screen.items != nullptr) hzfree_list(g_screen.items, info->last_item);
    if (info->last_field >= 0 && g_screen.fields != nullptr) hzfree_list(g_screen.fields, info->last_field);
    info->last_item = info->first_item = -1;
    info->last_field = info->first_field = -1;
    // The neighbour that hzfree reports takes over as head or top where this window was one; error
    // values below -1 are turned into -1, the mark for no window.
    int16_t neighbour = hzfree(g_screen.windows, w);
    if (neighbour < -1) neighbour = -1;
    if (w == g_screen.list_head) g_screen.list_head = neighbour;
    if (w == g_screen.top) g_screen.top = neighbour;
    if (w == g_screen.selected) g_screen.selected = g_screen.top;
}

// ---------------------------------------------------------------------------
// Settings of the selected window
// ---------------------------------------------------------------------------
void wzframe(const char *border, int32_t attr) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    // enlarge goes by the old border and shrink by the new one. The first border given to a window
    // therefore moves its inside in by one cell, keeping the outer edge where wzcreate put it,
    // while replacing one border by another leaves the size alone.
    enlarge(info);
    info->border = border;
    info->border_attr = attr;
    shrink(info);
}

// Just the pointer is kept, so the text must last as long as the window may be painted. The title
// appears the next time wzshow paints the window afresh.
void wzheading(int16_t row, int16_t column, const char *title, int32_t attr) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    info->title_row = row;
    info->title_column = column;
    info->title = title;
    info->title_attr = attr;
}

int32_t wzcolor(int32_t attr) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return -1;
    // A negative attribute asks for the present one without changing it.
    if (attr >= 0) info->text_attr = attr;
    return info->text_attr;
}

// Call this after the border is set, since the size includes it, and before wzshow, which fills
// the buffer. wzhide can then restore the screen without repainting other windows.
void wzkeep_under() {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    enlarge(info);
    reallocate(info, info->under);
    shrink(info);
}

// Without this buffer a window's text is lost once another window covers it.
void wzkeep_contents() {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    enlarge(info);
    reallocate(info, info->contents);
    shrink(info);
}

// Stores a new size and gives existing buffers the new size too.  A query
// (0 or less) or the same size leaves the buffers as they are.
static int16_t set_size(int16_t WINDOW_INFO::*field, int16_t value) {
    // The pointer to member lets one routine serve both width and height. The result is the size
    // now in force, or -1 without a window; rebuilt buffers start empty.
    WINDOW_INFO *info = sel();
    if (info == nullptr) return -1;
    if (value > 0 && value != info->*field) {
        info->*field = value;
        set_area(info);
        if (info->under != nullptr) wzkeep_under();
        if (info->contents != nullptr) wzkeep_contents();
    }
    return info->*field;
}

int16_t wzset_width(int16_t width) { return set_size(&WINDOW_INFO::width, width); }
int16_t wzset_height(int16_t height) { return set_size(&WINDOW_INFO::height, height); }

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------
void wzput(int16_t row, int16_t column, const char *text, int16_t length) {
    WINDOW_INFO *info = sel();
    if (info == nullptr || info->width <= 0 || info->height <= 0) return;
    if (row < 0) row = 0;
    if (column < 0) column = 0;
    if (column >= info->width) {
        row = static_cast<int16_t>(row + column / info->width);
        column = static_cast<int16_t>(column % info->width);
    }
    if (length <= 0 || text == nullptr) {
        wzmove(row, column);
        return;
    }
    bool file = info->output_handle >= 0;
    while (length > 0) {
        int16_t piece = std::min<int16_t>(length, static_cast<int16_t>(info->width - column));
        if (file) {
            wzmove(row, column);
            if (!file_write(text, piece)) return;
            info = sel();
            info->write_column = static_cast<int16_t>(info->write_column + piece);
        } else {
            if (row >= info->height) row = static_cast<int16_t>(row % info->height);
            wzscreen_write_attr(static_cast<int16_t>(info->top_row + row),
                                static_cast<int16_t>(info->left_column + column), text, piece, info->text_attr);
        }
        text += piece;
        length = static_cast<int16_t>(length - piece);
        column = static_cast<int16_t>(column + piece);
        if (column >= info->width) {
            row++;
            column = 0;
            if (!file && row >= info->height) row = static_cast<int16_t>(row % info->height);
        }
    }
    info->write_row = row;
    info->write_column = column;
}

void wzput_string(int16_t row, int16_t column, const char *text) {
    if (text == nullptr) return;
    wzput(row, column, text, static_cast<int16_t>(std::min<size_t>(std::strlen(text), 32767)));
}

void wzput_centred(int16_t row, const char *text) {
    WINDOW_INFO *info = sel();
    if (info == nullptr || text == nullptr) return;
    int16_t length = static_cast<int16_t>(std::min<size_t>(std::strlen(text), 32767));
    // An 11-character text in a window 50 wide starts at column 19. A text wider than the window
    // starts at column 0 and wraps.
    int16_t column = static_cast<int16_t>((info->width - length) / 2);
    if (column < 0) column = 0;
    wzput(row, column, text, length);
}

void wzput_here(const char *text) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    wzput_string(info->write_row, info->write_column, text);
}

void wzput_attr(int16_t row, int16_t column, const char *text, int16_t length, int32_t attr) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    int32_t saved = info->text_attr;
    // The attribute holds for this one call; the window's own colour is put back afterwards.
    info->text_attr = attr;
    wzput(row, column, text, length);
    info->text_attr = saved;
}

// Writes a number formatted in |width| characters; the text buffers of the
// integer routines are bounded, so wider requests are cut to their size.
static void put_number(int16_t row, int16_t column, int32_t value, int16_t width, int16_t limit) {
    char text[40];
    int16_t w = static_cast<int16_t>(std::min<int>(width < 0 ? -width : width, limit));
    if (w == 0) return;
    // The sign of the width goes on to czltoa, while its size sets how many characters are
    // written: -30 from wzput_int is cut to 18, and czltoa gets -18.
    czltoa(value, text, static_cast<int16_t>(width < 0 ? -w : w));
    wzput(row, column, text, w);
}

void wzput_int(int16_t row, int16_t column, int16_t value, int16_t width) { put_number(row, column, value, width, 18); }

void wzput_long(int16_t row, int16_t column, int32_t value, int16_t width) { put_number(row, column, value, width, 40); }

void wzput_double(int16_t row, int16_t column, double value, int16_t width, int16_t decimals) {
    int16_t w = static_cast<int16_t>(std::min<int>(width < 0 ? -width : width, CZ_RESULT_SIZE - 1));
    if (w == 0) return;
    const char *text = czdtoa(value, static_cast<int16_t>(width < 0 ? -w : w), decimals);
    wzput(row, column, text, w);
}

void wzfill_char(int16_t row, int16_t column, char ch, int16_t count) {
    if (count < 0) return;
    char buffer[120];
    std::memset(buffer, static_cast<unsigned char>(ch), sizeof buffer);
    // A write of length 0 sets the starting position, with wzput's rules for negative and overlong
    // columns. A count of 0 ends with this move.
    wzput(row, column, buffer, 0);
    for (int16_t left = count; left > 0;) {
        WINDOW_INFO *info = sel();
        if (info == nullptr) return;
        int16_t piece = std::min<int16_t>(left, 120);
        // Each piece goes on where the last one ended, so 250 characters are written as 120, 120
        // and 10, wrapping at the window's edge like other text.
        wzput(info->write_row, info->write_column, buffer, piece);
        left = static_cast<int16_t>(left - piece);
    }
}

void wzmove(int16_t row, int16_t column) {
    WINDOW_INFO *info = sel();
    if (info == nullptr || info->width <= 0 || info->height <= 0) return;
    if (column >= info->width) {
        row = static_cast<int16_t>(row + column / info->width);
        column = static_cast<int16_t>(column % info->width);
    }
    if (info->output_handle < 0) {
        if (row >= info->height) row = static_cast<int16_t>(row % info->height);
        info->write_row = row;
        info->write_column = column;
        return;
    }
    if (row < info->write_row || (row == info->write_row && column < info->write_column)) {
        wzpage_eject();
        if ((info = sel())->output_failed) return;
    }
    while (info->write_row < row) {
        if (!file_write("\r\n", 2)) return;
        info = sel();
        info->write_row++;
        info->write_column = 0;
    }
    while (info->write_column < column) {
        int16_t n = std::min<int16_t>(static_cast<int16_t>(column - info->write_column), 80);
        if (!file_write(kBlanks.data(), n)) return;
        info = sel();
        info->write_column = static_cast<int16_t>(info->write_column + n);
    }
}

int16_t wzrow_now() {
    WINDOW_INFO *info = sel();
    return info == nullptr ? -1 : info->write_row;
}

int16_t wzcol_now() {
    WINDOW_INFO *info = sel();
    return info == nullptr ? -1 : info->write_column;
}

void wzerase(int16_t row) {
    // A negative row blanks the whole display in attribute 7, needs no selected window and leaves
    // write positions alone.
    if (row < 0) {
        if (wzinit(10, 0, 0) < 0) return;
        clear_rect(0, 0, kScreenRows, g_screen.columns, 7);
        return;
    }
    WINDOW_INFO *info = sel();
    if (info == nullptr) return;
    if (row < info->height) {
        clear_rect(static_cast<int16_t>(info->top_row + row), info->left_column,
                   static_cast<int16_t>(info->height - row), info->width, info->text_attr);
    }
    // The position is set even when the row lies below the window and nothing was cleared.
    info->write_row = row;
    info->write_column = 0;
}

// Just the inside moves, since the record's rectangle leaves out the border. The write position
// stays where it was.
void wzscroll(int16_t lines) {
    WINDOW_INFO *info = sel();
    if (info == nullptr || lines == 0) return;
    pl_scroll(info->top_row, info->left_column, info->top_row + info->height - 1,
              info->left_column + info->width - 1, lines, static_cast<uint8_t>(info->text_attr));
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------
void wzcaret(int16_t row, int16_t column) {
    WINDOW_INFO *info = sel();
    if (row < 0 || column < 0 || info == nullptr) {
        pl_cursor_move(-1, -1);
        return;
    }
    // The row and column count from the window's inside corner and are turned into display
    // positions here.
    pl_cursor_move(info->top_row + row, info->left_column + column);
}

// Scan lines are given for a colour display, whose character cell is 8
// lines high; a monochrome cell is 14 lines high, so they are scaled.
void wzcaret_shape(int16_t first, int16_t last) {
    if (pl_video_mode() == kMonochromeMode) {
        // A line number of 7 becomes 12 and 6 becomes 10, the fraction being dropped.
        first = static_cast<int16_t>(first * 12 / 7);
        last = static_cast<int16_t>(last * 12 / 7);
    }
    pl_cursor_shape(first, last);
}

// ---------------------------------------------------------------------------
// Message box
// ---------------------------------------------------------------------------
int16_t wzmessage_box(const char *title, ...) {
    if (title == nullptr) return -1;
    // The lines are counted first, then listed in a block of the pool: the
    // routine may fail, but never lets an exception out.
    constexpr int32_t kMostLines = HZ_MAX_BLOCK / static_cast<int32_t>(sizeof(const char *));
    va_list args;
    va_start(args, title);
    int32_t n = 0;
    {
        va_list count;
        va_copy(count, args);
        while (n < kMostLines && va_arg(count, const char *) != nullptr) ++n;
        va_end(count);
    }
    if (n == 0) {
        va_end(args);
        return message_box("", &title, 1);
    }
    auto *lines = static_cast<const char **>(hzalloc_quiet(static_cast<uint16_t>(n * sizeof(const char *))));
    if (lines == nullptr) {
        va_end(args);
        return -1;  // no room for the list of lines
    }
    for (int32_t i = 0; i < n; ++i) lines[i] = va_arg(args, const char *);
    va_end(args);
    int16_t key = message_box(title, lines, static_cast<int16_t>(n));
    hzrelease(lines);
    return key;
}

// ---------------------------------------------------------------------------
// File output
// ---------------------------------------------------------------------------
int16_t wzoutput_handle(int16_t handle) {
    WINDOW_INFO *info = sel();
    if (info == nullptr) return -1;
    int16_t before = info->output_handle;
    if (handle >= -1) {
        info->output_handle = handle;
        info->output_failed = 0;
    }
    return before;
}

void wzpage_eject() {
    WINDOW_INFO *info = sel();
    if (info == nullptr || info->output_handle < 0) return;
    if (!file_write("\f", 1)) return;
    info = sel();
    info->write_row = 0;
    info->write_column = 0;
}

void wzexit(int16_t code) {
    // The normal end of the program closes every database and index file
    // as dzclose does, so that no change waits in a cache.  A fatal end
    // does not: what is in memory may be what went wrong.
    if (code == 0) uzclose_all();
    if (g_screen.error_window >= 0) {
        g_screen.selected = g_screen.error_window;
        wzcaret(23, 0);
    }
    pl_exit(code);
}

// ---------------------------------------------------------------------------
// Screen areas and display cells
// ---------------------------------------------------------------------------
void wzsave_area(int16_t w, char *buffer) {
    // The buffer must hold the rectangle as the record has it now, two bytes a cell. wzshow and
    // wzhide enlarge the window first, because wzkeep_under and wzkeep_contents size their buffers
    // with the border. Cells off the screen are skipped, and their places in the buffer keep what
    // they held.
    WINDOW_INFO *info = wzinfo(w);
    if (info == nullptr || buffer == nullptr) return;
    int16_t bytes = static_cast<int16_t>(info->width * 2);
    for (int16_t i = 0; i < info->height; i++, buffer += bytes) {
        wzscreen_read(static_cast<int16_t>(info->top_row + i), info->left_column, buffer, bytes);
    }
}

void wzrestore_area(int16_t w, const char *buffer) {
    WINDOW_INFO *info = wzinfo(w);
    if (info == nullptr || buffer == nullptr) return;
    int16_t bytes = static_cast<int16_t>(info->width * 2);
    // The buffer advances by a full row even where part of the row is off the screen, so later
    // rows stay in step.
    for (int16_t i = 0; i < info->height; i++, buffer += bytes) {
        wzscreen_write(static_cast<int16_t>(info->top_row + i), info->left_column, buffer, bytes);
    }
}

void wzscreen_read(int16_t row, int16_t column, char *buffer, int16_t bytes) {
    Span s;
    if (buffer == nullptr || !clip(row, column, bytes, 1, &s)) return;
    wzvideo_read(pl_display() + s.offset, buffer + s.skip, static_cast<int16_t>(s.count));
}

void wzscreen_write(int16_t row, int16_t column, const char *buffer, int16_t bytes) {
    Span s;
    if (buffer == nullptr || !clip(row, column, bytes, 1, &s)) return;
    wzvideo_write(pl_display() + s.offset, buffer + s.skip, static_cast<int16_t>(s.count));
}

void wzscreen_write_attr(int16_t row, int16_t column, const char *chars, int16_t count, int32_t attr) {
    Span s;
    // The unit is a two-byte cell, but chars has one byte per cell, so the skip counts characters
    // directly.
    if (chars == nullptr || !clip(row, column, count, 2, &s)) return;
    wzvideo_write_attr(pl_display() + s.offset, chars + s.skip, static_cast<int16_t>(s.count), attr);
}

// The display memory here shows no snow, so colour and monochrome displays
// alike are copied without waiting for a retrace.
void wzvideo_read(const uint8_t *address, char *buffer, int16_t bytes) {
    if (address == nullptr || buffer == nullptr || bytes <= 0) return;
    std::memcpy(buffer, address, static_cast<size_t>(bytes));
}

void wzvideo_write(uint8_t *address, const char *buffer, int16_t bytes) {
    if (address == nullptr || buffer == nullptr || bytes <= 0) return;
    std::memcpy(address, buffer, static_cast<size_t>(bytes));
}

void wzvideo_write_attr(uint8_t *address, const char *chars, int16_t count, int32_t attr) {
    if (address == nullptr || chars == nullptr) return;
    for (int16_t i = 0; i < count; i++) {
        address[2 * i] = static_cast<uint8_t>(chars[i]);
        // The low byte of the attribute is stored in the odd byte, after its character.
        address[2 * i + 1] = static_cast<uint8_t>(attr);
    }
}

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------
int16_t gzreadkey() { return static_cast<int16_t>(pl_key_read()); }
