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
// argument work on the selected window, and do nothing (or return -1) when
// no window is selected.  Window rows and columns count from 0 inside the
// window; screen rows 0-24 and columns 0-79.
//
// None of these routines takes a lock, and none reports an error but the
// memory errors of the pool (900, 920), which end the program.  Output to a
// file handle is appended at the end of the file; a failed write (a full
// disk) is not reported and loses that output.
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
    // File output.
    int16_t output_failed;    // 1 after a write to the output handle failed (reported once)
};
static_assert(std::is_trivially_copyable_v<WINDOW_INFO>, "pool records are moved with memcpy");

// Border strings, in the order top line, bottom line, left side, right side,
// top-left, top-right, bottom-left, bottom-right corner (code page 437).
// The double-line border.
extern const char WZ_DOUBLE_BORDER[8];
// The single-line border.
extern const char WZ_SINGLE_BORDER[8];

// ---------------------------------------------------------------------------
// Window system
// ---------------------------------------------------------------------------
// Starts the window system when it has not started yet: the window pool
// (room for windows entries, growing by 5), the full-screen error window
// (which the error reports and wzexit use) and the lock-wait box; and makes
// the data-entry field pool (fields entries) and the menu item pool (items
// entries) when those are above 0 and not made yet (each routine that
// needs one makes it otherwise).  Calling it again changes nothing made
// before.  0, or -1 when a pool or the error window could not be had.
int16_t wzinit(int16_t windows, int16_t fields, int16_t items);
// Makes a window over the rectangle (inclusive screen bounds of its
// interior; a bottom above the top means row 24, a right left of the left
// the last column), off the screen, and selects it, starting the window
// system first when needed.  Its settings start as: text attribute 7, no
// border, title or buffers, field attribute 0x70, the release flag on (a
// read frees the fields it ends), item attributes 7 and 0x70, hot-key
// search ignoring case, the default exit keys (nzdefault_exits; Esc and
// Ctrl-C at first).  Its number, or -1 (no pool entry: 900 or 920
// reported).
int16_t wzcreate(int16_t top, int16_t left, int16_t bottom, int16_t right);
// Selects window w (negative: only asks; the number is not checked): the
// window selected before, -1 none.
int16_t wzcurrent(int16_t w);
// Puts window w on the screen on top of the others and selects it (a
// window that writes to a file is only selected).  The cells of the window
// it covers go into that window's contents buffer, when it has one; the
// cells it covers itself into its under buffer, when it has one.  A window
// shown before whose contents were kept gets them back; otherwise it is
// cleared and its border and title are drawn.  A window already on top
// stays as it is.  A window with a negative position or size (its outer
// rectangle) is made to fill the screen.
void wzshow(int16_t w);
// Takes window w off the screen: a top window with an under buffer puts
// back what it covered; otherwise its cells are cleared and the windows
// still shown that keep contents are drawn again.  The top window shown
// becomes the selected one (with none shown the selection stays).
// Nothing for a window that is not shown.
void wzhide(int16_t w);
// Removes window w with its buffers, menu items and data-entry fields (a
// shown window is hidden first by the caller: its cells stay on the screen
// otherwise); the top window becomes selected when w was.  Nothing for a
// number that names no window.
void wzdelete(int16_t w);

// ---------------------------------------------------------------------------
// Settings of the selected window
// ---------------------------------------------------------------------------
// Sets the border (8 characters kept by address, as WZ_DOUBLE_BORDER; null:
// none) and its attribute.  The interior stays where it is; the border
// takes the cells around it when the window is next drawn.
void wzframe(const char *border, int32_t attr);
// Sets the title (kept by address; null: none), its place on the outer
// rectangle (a negative column centres it) and its attribute.
void wzheading(int16_t row, int16_t column, const char *title, int32_t attr);
// Sets the text attribute (negative: only asks): the attribute after the
// call, -1 with no window selected.
int32_t wzcolor(int32_t attr);
// Gives the selected window an under buffer for its present size (the
// outer rectangle), replacing one it had (900 on failure, which ends the
// program).
void wzkeep_under();
// Gives the selected window a contents buffer for its present size (900 on
// failure, which ends the program).
void wzkeep_contents();
// Sets the width (0 or less: only asks; its buffers get the new size): the
// width after the call, -1 with no window selected.
int16_t wzset_width(int16_t width);
// Sets the height (0 or less: only asks; its buffers get the new size): the
// height after the call, -1 with no window selected.
int16_t wzset_height(int16_t height);

// ---------------------------------------------------------------------------
// Output to the selected window.  Text runs on to the next row at the
// window's right edge, and on the screen a row below the last one goes
// round to the top; the write position ends behind the text.  wzput, and
// every routine that writes through it, takes negative rows and columns as
// 0 and a column beyond the width as one on the rows below.  For a window
// that writes to a file, moving forwards writes line ends and blanks, and
// moving back before the write position starts a new page (a form feed).
// ---------------------------------------------------------------------------
// Writes length characters of text (a length of 0 or less, or a null text,
// only moves the write position) at (row, column) in the text attribute.
void wzput(int16_t row, int16_t column, const char *text, int16_t length);
// Writes a zero-terminated text at (row, column) of the window, as wzput
// (nothing for a null text).
void wzput_string(int16_t row, int16_t column, const char *text);
// Writes a zero-terminated text centred on the row (from column 0 when it is
// wider than the window).
void wzput_centred(int16_t row, const char *text);
// Writes a zero-terminated text at the write position, which moves behind it.
void wzput_here(const char *text);
// Writes length characters with the attribute; the window's attribute stays.
void wzput_attr(int16_t row, int16_t column, const char *text, int16_t length, int32_t attr);
// Writes value right-aligned in width characters (a negative width:
// zero-filled; at most 18 characters; "*" fill when it does not fit, as
// czltoa does).
void wzput_int(int16_t row, int16_t column, int16_t value, int16_t width);
// Writes value right-aligned in width characters (as wzput_int, at most 40).
void wzput_long(int16_t row, int16_t column, int32_t value, int16_t width);
// Writes value in width characters with decimals decimals (czdtoa; "*" when
// it does not fit; a width of 0 writes nothing).
void wzput_double(int16_t row, int16_t column, double value, int16_t width, int16_t decimals);
// Writes the character count times from (row, column) (nothing for a
// negative count).
void wzfill_char(int16_t row, int16_t column, char ch, int16_t count);
// Sets the write position (for a file window: writes up to it, see above).
void wzmove(int16_t row, int16_t column);
// The write position's row, -1 with no window selected.
int16_t wzrow_now();
// The write position's column, -1 with no window selected.
int16_t wzcol_now();
// Clears the window from row down in its attribute and puts the write
// position at the start of that row; a negative row clears the whole screen
// in attribute 7 (starting the window system when needed).
void wzerase(int16_t row);
// Scrolls the window's interior by lines (positive up, negative down); the
// rows that come in are blank in its attribute.
void wzscroll(int16_t lines);

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------
// Puts the cursor at (row, column) of the selected window; a negative row or
// column (or no window selected) hides it.
void wzcaret(int16_t row, int16_t column);
// Sets the cursor shape as PC scan lines of a colour display's 8-line cell
// (scaled for a monochrome display).
void wzcaret_shape(int16_t first, int16_t last);

// A centred box with a double border, a title and lines (ended by a null
// text; with none the title is shown as the only line) that waits for one
// key pressed while it is shown (keys typed ahead are dropped), then goes
// and selects the window selected before.  The key, or -1 for a null title
// or when the box could not be made.
int16_t wzmessage_box(const char *title, ...);

// ---------------------------------------------------------------------------
// File output
// ---------------------------------------------------------------------------
// Sends the selected window's output to the file handle (-1: back to the
// screen; -2 or less only asks): the handle before, -1 with no window.  A
// write to the handle that fails is reported (160 with the file's name and
// the system's reason) and sets the window's output_failed, after which the
// window writes nothing more to a file until its output is set again.
int16_t wzoutput_handle(int16_t handle);
// Writes a form feed to the selected window's file handle and puts the write
// position at (0, 0); nothing for a window on the screen.
void wzpage_eject();

// Ends the program with the exit code: with code 0 first closes every open
// database and index file as dzclose does (so no change waits in a cache);
// with another code (a fatal error) closes nothing.  Puts the cursor on row
// 23 of the error window and gives the terminal back.  Does not return.
[[noreturn]] void wzexit(int16_t code);

// ---------------------------------------------------------------------------
// Screen areas and display cells.  Display memory holds two bytes a cell,
// character then attribute, 160 bytes a row; accesses are cut to it.
// ---------------------------------------------------------------------------
// Copies window w's screen area (as its rectangle stands: its interior, or
// the outer rectangle while drawing) into buffer (width x height x 2 bytes);
// nothing for a bad window or a null buffer.
void wzsave_area(int16_t w, char *buffer);
// Copies a buffer of wzsave_area back into window w's screen area.
void wzrestore_area(int16_t w, const char *buffer);
// Copies bytes of display memory from (row, column) into buffer.
void wzscreen_read(int16_t row, int16_t column, char *buffer, int16_t bytes);
// Copies bytes of buffer into display memory at (row, column).
void wzscreen_write(int16_t row, int16_t column, const char *buffer, int16_t bytes);
// Writes count characters at (row, column) with one attribute.
void wzscreen_write_attr(int16_t row, int16_t column, const char *chars, int16_t count, int32_t attr);
// Copies bytes from a display address (nothing for a null address or
// buffer, or bytes of 0 or less).
void wzvideo_read(const uint8_t *address, char *buffer, int16_t bytes);
// Copies bytes to a display address (as wzvideo_read).
void wzvideo_write(uint8_t *address, const char *buffer, int16_t bytes);
// Writes count characters with one attribute at a display address.
void wzvideo_write_attr(uint8_t *address, const char *chars, int16_t count, int32_t attr);

// The keyboard: waits for the next key and returns its code (a character
// 1-255, or scan code x 256 for an extended key), after the display is
// brought up to date.  Pasted text is dropped here (data-entry fields read
// it through gzkey).  On the script console a script that runs out of keys
// ends the program.
int16_t gzreadkey();

// ---------------------------------------------------------------------------
// Facts about windows
// ---------------------------------------------------------------------------
// A window's record, or null for a number outside the pool.  Valid until
// the next call that can grow the window pool.
WINDOW_INFO *wzinfo(int16_t w);
// 1 when w is a window of the window list, else 0.
int16_t wzin_list(int16_t w);
// The full-screen error window, -1 until wzinit.
int16_t wzerror_window();
