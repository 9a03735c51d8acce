// Display memory, video mode, cursor and scrolling.
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Keeps an in-memory text screen as character and attribute pairs, along with the video mode and
// the cursor's position and shape. pl_display hands out the cell array itself, so whatever a
// caller writes through that pointer is what pl_screen_row and pl_screen_attr read back and what
// pl_scroll moves. Nothing here draws on a terminal; the functions only change or report this
// shared state.
constexpr int kRowBytes = PL_COLS * 2;

struct DisplayState {
    // Row by row, two bytes a cell, character first and attribute second: row 2, column 5 starts
    // at 2 * kRowBytes + 10.
    uint8_t cells[PL_ROWS * kRowBytes];
    bool mono;
    int cursor_row, cursor_col;
    int shape_first, shape_last;
    // pl_screen_row hands out these in turn, so that two rows can be
    // compared in one expression.
    char row_text[8][PL_COLS + 1];
    int next_row_text;
};

DisplayState g_display = [] {
    DisplayState d{};
    for (int i = 0; i < PL_ROWS * PL_COLS; ++i) {
        d.cells[i * 2] = ' ';
        d.cells[i * 2 + 1] = 7;
    }
    d.shape_first = 6;
    d.shape_last = 7;
    return d;
}();

bool in_screen(int row, int col) { return row >= 0 && row < PL_ROWS && col >= 0 && col < PL_COLS; }

// Both ends are inclusive and nothing is clipped, so callers must pass a range already inside the
// screen.
void fill_row(int row, int left, int right, uint8_t attr) {
    uint8_t *p = g_display.cells + row * kRowBytes + left * 2;
    for (int c = left; c <= right; ++c) {
        *p++ = ' ';
        *p++ = attr;
    }
}

}  // namespace

uint8_t *pl_display() { return g_display.cells; }

int pl_video_mode() { return g_display.mono ? 7 : 3; }
int pl_video_columns() { return PL_COLS; }
// Changes only the reported mode; the cursor shape follows at the next pl_display_reset.
void pl_set_monochrome(bool mono) { g_display.mono = mono; }

void pl_display_reset() {
    for (int r = 0; r < PL_ROWS; ++r) fill_row(r, 0, PL_COLS - 1, 7);
    g_display.cursor_row = 0;
    g_display.cursor_col = 0;
    g_display.shape_first = g_display.mono ? 11 : 6;
    g_display.shape_last = g_display.mono ? 12 : 7;
}

// The position is stored unclipped: one outside the screen is kept as given and reported as not
// visible.
void pl_cursor_move(int row, int col) {
    g_display.cursor_row = row;
    g_display.cursor_col = col;
}

void pl_cursor_get(int *row, int *col, bool *visible) {
    if (row) *row = g_display.cursor_row;
    if (col) *col = g_display.cursor_col;
    if (visible) *visible = in_screen(g_display.cursor_row, g_display.cursor_col);
}

void pl_cursor_shape(int first, int last) {
    g_display.shape_first = first;
    g_display.shape_last = last;
}

void pl_cursor_shape_get(int *first, int *last) {
    if (first) *first = g_display.shape_first;
    if (last) *last = g_display.shape_last;
}

PlCursorState pl_cursor_state() {
    return {g_display.cursor_row, g_display.cursor_col,
            in_screen(g_display.cursor_row, g_display.cursor_col), g_display.shape_first,
            g_display.shape_last};
}

// Like the video BIOS scroll: the rectangle is clipped to the screen, lines
// moved within it, and the freed lines filled with blanks in attr.
void pl_scroll(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (bottom >= PL_ROWS) bottom = PL_ROWS - 1;
    if (right >= PL_COLS) right = PL_COLS - 1;
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    const size_t width_bytes = static_cast<size_t>(right - left + 1) * 2;
    // Comparing with -height before negating keeps the most negative int from overflowing. With
    // height 5, lines -2 gives 2 and -9 gives 5, which clears the whole rectangle below.
    const int n = lines < -height ? height : (lines < 0 ? -lines : lines);
    if (n == 0 || n >= height) {
        for (int r = top; r <= bottom; ++r) fill_row(r, left, right, attr);
        return;
    }
    uint8_t *base = g_display.cells + left * 2;
    if (lines > 0) {
        // Going from the top down reads each source row before it is overwritten: for rows 0-4 and
        // n = 2, rows 2, 3, 4 land on 0, 1, 2, then 3 and 4 are blanked.
        for (int r = top; r + n <= bottom; ++r)
            std::memmove(base + r * kRowBytes, base + (r + n) * kRowBytes, width_bytes);
        for (int r = bottom - n + 1; r <= bottom; ++r) fill_row(r, left, right, attr);
    } else {
        // Moving down needs the opposite order, bottom row first, for the same reason.
        for (int r = bottom; r - n >= top; --r)
            std::memmove(base + r * kRowBytes, base + (r - n) * kRowBytes, width_bytes);
        for (int r = top; r < top + n; ++r) fill_row(r, left, right, attr);
    }
}

// A cell holding character 0 shows as a blank, as on the PC screen, so that
// the row stays one 80-character string.
const char *pl_screen_row(int row) {
    // The returned text lasts until the eighth later call reuses its buffer; an off-screen row
    // uses up a turn too.
    char *out = g_display.row_text[g_display.next_row_text];
    g_display.next_row_text = (g_display.next_row_text + 1) % 8;
    if (row < 0 || row >= PL_ROWS) {
        out[0] = '\0';
        return out;
    }
    for (int c = 0; c < PL_COLS; ++c) {
        const uint8_t ch = g_display.cells[row * kRowBytes + c * 2];
        out[c] = ch == 0 ? ' ' : static_cast<char>(ch);
    }
    out[PL_COLS] = '\0';
    return out;
}

// Off-screen positions give 0, which a real cell's attribute can also be.
uint8_t pl_screen_attr(int row, int col) {
    if (!in_screen(row, col)) return 0;
    return g_display.cells[row * kRowBytes + col * 2 + 1];
}
