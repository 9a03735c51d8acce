// Windows and the keyboard.
//
// A window is a rectangle of the character screen with its own write
// position, text attribute, optional border and title, and optional buffers
// that keep its own cells (contents) and the cells it covers (under).  All
// windows live in one memory pool and form one doubly linked list: read from
// the head, the windows that are off the screen, then the windows on the
// screen in stacking order, bottom first.  A window's output can go to a file
// handle instead of the screen.  Menus and data-entry fields hang their item
// and field lists on a window, so its record carries their settings too.
//
// Rows, columns, counts and window numbers are signed 16-bit; attributes are
// 32-bit values of which the low byte counts.  Routines without a window
// argument work on the selected window.
#pragma once

#include <cstdint>
#include <type_traits>

// One entry of the window pool, after the two link words.  A window's row,
// column, width and height always describe its interior; a border takes the
// cells around it.  The contents and under buffers hold the outer rectangle.
struct WINDOW_INFO {
    int16_t output_handle;    // -1: the screen; 0 or more: a file handle
    int16_t top_row;          // screen row of the first (interior) row
    int16_t left_column;      // screen column of the first (interior) column
    int16_t write_row;        // write position, within the window
    int16_t write_column;  // write position's column, within the window
    int16_t width;            // columns
    int16_t area_bytes;       // width x height x 2
    int16_t height;           // rows
    int16_t on_screen;        // 1 while shown
    const char *border;       // 8 characters (see WZ_DOUBLE_BORDER), or null
    int32_t border_attr;  // attribute of the border
    int32_t text_attr;        // written text and cleared cells
    char *contents;           // the window's own cells while covered, or null
    char *under;              // the screen cells the window covers, or null
    int16_t title_row;        // on the outer rectangle (0: the top border line)
    int16_t title_column;     // on the outer rectangle; negative: centred
    const char *title;        // zero-terminated, or null
    int32_t title_attr;  // attribute of the title
    // Data-entry fields.
    int16_t first_field;
    int16_t last_field;  // the window's last data-entry field, -1 none (first_field: its first)
    int16_t release_fields;   // nonzero: a read frees the fields when it ends
    char field_delimiters[2]; // left, right; 0 for none
    int32_t field_attr;  // attribute of fields placed from now on
    // Menu settings.
    int16_t first_item;
    int16_t last_item;  // the window's last menu item, -1 none (first_item: its first)
    int16_t initial_item;     // -1: the first item
    int16_t horizontal;  // 1: the items stand in a row
    int16_t column_width;     // 0 or less: the window width minus 2
    int16_t search_mode;      // 0 none, 1 hot keys, 2 typed prefix
    int16_t ignore_case;  // 1: hot keys and prefixes match either case
    int32_t item_attr;  // attribute of the items
    int32_t current_item_attr;  // attribute of the current item
    int16_t redraw;           // 1 asks the running menu to redraw its items
    int16_t cross_exit;       // 1: arrows across the menu's direction end it
    int16_t exit_key1;  // a key that ends the menu (0 none)
    int16_t exit_key2;  // another key that ends the menu (0 none)
    int16_t exit_low;         // keys from low to high end the menu
    int16_t exit_high;  // (see exit_low)
};
static_assert(std::is_trivially_copyable_v<WINDOW_INFO>, "pool records are moved with memcpy");

// Border strings, in the order top line, bottom line, left side, right side,
// top-left, top-right, bottom-left, bottom-right corner (code page 437).
extern const char WZ_DOUBLE_BORDER[8];
// The single-line border.
extern const char WZ_SINGLE_BORDER[8];

// Window system.
int16_t wzinit(int16_t windows, int16_t fields, int16_t items);
// Makes a window over the rectangle (inclusive screen bounds of its
// interior), off the screen, and selects it: its number, or -1 (no pool
// entry: 900 or 920 reported).
int16_t wzcreate(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Selects window w (negative: only asks): the window selected before.
int16_t wzcurrent(int16_t w);
// Puts window w on the screen on top of the others, keeping what it covers when it has an under buffer.
void wzshow(int16_t w);
// Takes window w off the screen, restoring what it covered.
void wzhide(int16_t w);
// Removes window w with its buffers, menu items and data-entry fields (a
// shown window is hidden first by the caller).
void wzdelete(int16_t w);

// Settings of the selected window.
void wzframe(const char *border, int32_t attr);
// Sets the title, its place on the outer rectangle (a negative column centres it) and its attribute.
void wzheading(int16_t row, int16_t column, const char *title, int32_t attr);
// Sets the text attribute (negative: only asks): the attribute after the call.
int32_t wzcolor(int32_t attr);
// Gives the selected window an under buffer for its present size (900 on failure).
void wzkeep_under();
// Gives the selected window a contents buffer for its present size (900 on failure).
void wzkeep_contents();
// Sets the width (0 or less: only asks): the width after the call.
int16_t wzset_width(int16_t width);
// Sets the height (0 or less: only asks): the height after the call.
int16_t wzset_height(int16_t height);

// Output to the selected window.
void wzput(int16_t row, int16_t column, const char *text, int16_t length);
// Writes a zero-terminated text at (row, column) of the window, cut at its edge.
void wzput_string(int16_t row, int16_t column, const char *text);
// Writes a zero-terminated text centred on the row.
void wzput_centred(int16_t row, const char *text);
// Writes a zero-terminated text at the write position, which moves behind it.
void wzput_here(const char *text);
// Writes length characters with the attribute; the window's attribute stays.
void wzput_attr(int16_t row, int16_t column, const char *text, int16_t length, int32_t attr);
// Writes value right-aligned in width characters.
void wzput_int(int16_t row, int16_t column, int16_t value, int16_t width);
// Writes value right-aligned in width characters.
void wzput_long(int16_t row, int16_t column, int32_t value, int16_t width);
// Writes value in width characters with decimals decimals (czdtoa; "*" when it does not fit).
void wzput_double(int16_t row, int16_t column, double value, int16_t width, int16_t decimals);
// Writes the character count times from (row, column).
void wzfill_char(int16_t row, int16_t column, char ch, int16_t count);
// Sets the write position.
void wzmove(int16_t row, int16_t column);
// The write position's row.
int16_t wzrow_now();
// The write position's column.
int16_t wzcol_now();
// Clears the window from row down (negative: the whole window) in its attribute.
void wzerase(int16_t row);
// Scrolls the window's interior by lines (positive up, negative down).
void wzscroll(int16_t lines);

// Cursor.
void wzcaret(int16_t row, int16_t column);
// Sets the cursor shape as PC scan lines.
void wzcaret_shape(int16_t first, int16_t last);

// A centred box with a title and lines (ended by a null text) that waits for
// one key; the key, or -1 for a null title.
int16_t wzmessage_box(const char *title, ...);

// File output.
int16_t wzoutput_handle(int16_t handle);
// Writes a form feed to the selected window's file handle.
void wzpage_eject();

// Ends the program with the cursor on row 23 of the error window.
[[noreturn]] void wzexit(int16_t code);

// Screen areas and display cells.
void wzsave_area(int16_t w, char *buffer);
// Copies a buffer of wzsave_area back into window w's screen area.
void wzrestore_area(int16_t w, const char *buffer);
// Copies bytes of display memory from (row, column) into buffer.
void wzscreen_read(int16_t row, int16_t column, char *buffer, int16_t bytes);
// Copies bytes of buffer into display memory at (row, column).
void wzscreen_write(int16_t row, int16_t column, const char *buffer, int16_t bytes);
// Writes count characters at (row, column) with one attribute.
void wzscreen_write_attr(int16_t row, int16_t column, const char *chars, int16_t count, int32_t attr);
// Copies bytes from a display address.
void wzvideo_read(const uint8_t *address, char *buffer, int16_t bytes);
// Copies bytes to a display address.
void wzvideo_write(uint8_t *address, const char *buffer, int16_t bytes);
// Writes count characters with one attribute at a display address.
void wzvideo_write_attr(uint8_t *address, const char *chars, int16_t count, int32_t attr);

// The keyboard: the next key code (a character 1-255, or scan code x 256).
int16_t gzreadkey();

// A window's record, or null; whether w is a window of the window list; the
// full-screen error window (-1 until the window system starts).
WINDOW_INFO *wzinfo(int16_t w);
// 1 when w is a window of the window list, else 0.
int16_t wzin_list(int16_t w);
// The full-screen error window, -1 until wzinit.
int16_t wzerror_window();
