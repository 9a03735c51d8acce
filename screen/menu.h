// Pull-down menus.
//
// A menu is a window (screen/window.h) with a list of items: lines of text
// with a hot key, an optional routine that runs each time the item becomes
// current, an optional routine that runs when the user chooses it, and an
// optional message.  nzrun shows the menu, lets the user move the highlight
// and choose, and returns a key or a code.  Items whose routine is nzrun on
// another window give nested menus: a bar with drop-downs (nzpulldown) or a
// one-line bar whose sub-bars replace it in place (nzbar_menu).
//
// The module also keeps the system's two message lines: the menu message
// line and the data-entry message line.
//
// Window numbers, item numbers, rows, columns and keys are signed 16-bit;
// attributes are 32-bit values of which the low byte counts.  Routines that
// take no window work on the selected window; those that take no item work
// on the selected window's last item and do nothing when it has none.
// Texts, messages and variables are kept by address: they must outlive the
// items.  None of these routines takes a lock; the only errors reported are
// 700 (a layout given a number that is not a window of the window list)
// and the memory errors of the pool (900, 920), which end the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The forms an on-current or action routine may take.  Each returns r:
// negative ends the menu, which returns r; 0 means nothing happened (the menu
// reads a key); positive is taken as the next key, as if the user typed it.
// An action routine given no arguments.
using NZ_PLAIN_ROUTINE = int16_t (*)();
// An action routine given the item's first two argument words.
using NZ_PAIR_ROUTINE = int16_t (*)(int16_t, int16_t);
// An action routine given the item's four argument words.
using NZ_WORD_ROUTINE = int16_t (*)(int16_t, int16_t, int16_t, int16_t);
// A sub-menu routine: the address of a variable and a 32-bit value (nzrun).
using NZ_MENU_ROUTINE = int16_t (*)(int16_t *, int32_t);

// Which member of MENU_CALL::routine holds the routine.
enum : int16_t {
    NZ_NO_ROUTINE = 0,  // none: choosing the item returns its code (word 0)
    NZ_PLAIN = 1,       // routine.plain
    NZ_PAIR = 2,        // routine.pair
    NZ_WORDS = 3,       // routine.words
    NZ_MENU = 4,        // routine.menu
};

// A routine address with its arguments.  A word routine gets the four
// argument words (a pair routine the first two); a sub-menu routine gets
// the address and the 32-bit value.  The first word of an item's action is
// the item's code, which a choice without a routine returns.
struct MENU_CALL {
    int16_t form;  // NZ_NO_ROUTINE .. NZ_MENU
    union {
        NZ_PLAIN_ROUTINE plain;  // form NZ_PLAIN
        NZ_PAIR_ROUTINE pair;    // form NZ_PAIR
        NZ_WORD_ROUTINE words;   // form NZ_WORDS
        NZ_MENU_ROUTINE menu;    // form NZ_MENU
    } routine;  // the routine, in the member form names
    int16_t word[4];  // the four argument words
    int16_t *address;  // a sub-menu routine's address argument
    int32_t value;  // a sub-menu routine's value argument
};

// One entry of the menu item pool, after the two link words.  The items of
// one window form one list in the order in which they were added.
struct MENU_ITEM {
    int16_t row;             // within the window; -1: the menu lays it out
    int16_t column;          // within the window; -1: the menu lays it out
    int16_t window;          // the window that holds the item
    const char *text;        // zero-terminated
    int16_t skip;            // nonzero: a separator, drawn but never current
    int16_t hot_key;         // key code that makes the item current (search mode 1)
    int16_t choose_at_once;  // nonzero: the hot key also chooses the item
    int16_t emphasis;        // index of the character drawn brighter (search mode 1); <0 none
    MENU_CALL on_current;    // called each time the item becomes current
    MENU_CALL action;        // called when the item is chosen
    const char *message;     // shown on the menu message line, or null
    int32_t attribute;       // low byte: the attribute when not current
};
static_assert(std::is_trivially_copyable_v<MENU_ITEM>, "pool records are moved with memcpy");

// The record of an item of the menu item pool, or null for a number that
// names no entry.  Valid until the next call that can grow the item pool.
MENU_ITEM *nzinfo(int16_t item);

// ---------------------------------------------------------------------------
// Adding items to the selected window, and the settings of its last item
// ---------------------------------------------------------------------------
// Adds an item with text (null: an empty text) at (row, column) of the
// selected window (-1 for either: the menu lays the items out in slots;
// the window's items are placed only when every one has both) as the
// window's last item.  Its hot key is its first character, chosen at once,
// the first character emphasised; its attribute the window's item
// attribute; no routines, code 0.  The item number, or -1 with no window
// selected or no pool entry (900 or 920 reported).
int16_t nzadd_at(int16_t row, int16_t column, const char *text);
// As nzadd_at(-1, -1, text): the item goes where the layout puts it.
int16_t nzadd(const char *text);
// Sets the last item's hot key, whether it chooses the item at once (as if
// Enter followed), and the text position shown emphasised (negative: none).
void nzhotkey(int16_t hot_key, int16_t choose_at_once, int16_t emphasis);
// Sets the last item's action: no routine, with its argument words; the
// first is the item's code, which choosing it returns (a code of 0 makes
// the choice do nothing).
void nzaction(std::nullptr_t, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine (no arguments) and argument words
// (kept, not passed).
void nzaction(NZ_PLAIN_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine, called with the first two argument
// words.
void nzaction(NZ_PAIR_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine, called with the four argument words.
void nzaction(NZ_WORD_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action to a sub-menu routine with its two arguments
// (nzrun and the address of a variable holding a window number give a
// sub-menu, which the layouts place).
void nzaction(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value);
// Sets the routine run each time the last item becomes current, before a
// key is read (nzrun on a drop-down's window makes the drop-down open under
// a bar item as soon as the item is current).
void nzon_current(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value);
// Sets the last item's message (kept by address; null: none), shown on the
// menu message line while it is current.
void nzitem_message(const char *text);

// ---------------------------------------------------------------------------
// Settings of one item
// ---------------------------------------------------------------------------
// Makes the item a separator (flag nonzero: drawn, never current, not
// searched) or an item again (0): the old flag, -1 for a bad item.
int16_t nzitem_skip(int16_t item, int16_t flag);
// Makes item its window's initial item, current when the menu starts (a
// negative item: the selected window starts on its first item again;
// nothing for a bad item).
void nzinitial_item(int16_t item);
// The item's text, null for a bad item.
const char *nzitem_text(int16_t item);
// Sets the item's own attribute, used while it is not current (nothing for
// a bad item).
void nzitem_color(int16_t item, int32_t attr);
// The first non-separator item of the selected window whose text begins
// with text without its trailing blanks and holds blanks (or ends) under
// those blanks: "Apple  " finds "Apple" but not "Apple pie", "Apple" finds
// both.  -1 if none (or for a null text or no window selected).
int16_t nzfind_text(const char *text);

// ---------------------------------------------------------------------------
// Settings of the selected window
// ---------------------------------------------------------------------------
// Sets the width of one column of slots (0 or less: the window width minus
// 2, one column); items wider than it are cut when drawn.
void nzcolumn_width(int16_t width);
// Sets how typed keys find items (0 none; 1 hot keys, the next item with
// the key from the current one on; 2 typed prefix, up to 20 characters,
// the next item whose text begins with them) and whether case is ignored
// (ignore_case nonzero).
void nzsearch_mode(int16_t mode, int16_t ignore_case);
// Sets the attributes of the current item and of items added from now on
// (each item keeps its own, see nzitem_color).
void nzcolors(int32_t item_attr, int32_t current_attr);
// Arrows across the menu's direction end it (nzrun returns the arrow key).
void nzcross_exit();
// The items stand in a row: Left and Right move, slots fill rows first.
void nzset_horizontal();
// Asks the running menu of window to redraw its items before its next key
// (from an action routine that changed them); nothing for a bad window.
void nzrefresh(int16_t window);
// Exit key 1, exit key 2 and the exit range (keys low to high that no item
// takes) that windows created from now on get; 0 for a key means none.
// At program start Esc, Ctrl-C and no range.
void nzdefault_exits(int16_t key1, int16_t key2, int16_t low, int16_t high);

// ---------------------------------------------------------------------------
// Layouts: a bar with drop-downs below its items, or a one-line bar whose
// sub-bars cover it.  Each lays out window and, through the items' sub-menu
// routines (nzrun on a window variable), the windows below it; each gives
// them under buffers and reports 700 for a number that is not a window of
// the window list.
// ---------------------------------------------------------------------------
// Lays window out as a menu bar at its place (negative row or column: 0),
// one row high, its items in a row with three columns between them, and
// each item's sub-menu as a drop-down under it (single border unless it has
// one; its own sub-menus beside its items) whose arrows across end it.
void nzpulldown(int16_t window);
// Lays window out as a one-line bar menu at its place, to the right edge of
// the screen, whose sub-bars lie on the same row; exit keys Esc and '/'
// and no exit range.  The menu message line moves to the row below it.
void nzbar_menu(int16_t window);
// Lays a window out as a drop-down whose border box starts at the row and
// column (moved left when it would pass the right edge), as nzpulldown does
// below each bar item; its own sub-menus go beside its items.
void nzdrop_down(int16_t window, int16_t row, int16_t column);

// Runs the menu of the window whose number *window holds: shows the window
// (wzshow), makes its initial item current (else its first item that is no
// separator), and reads keys until one ends it.  Arrows along the menu move
// (round at the ends), Home, End, PgUp and PgDn jump, typed keys search
// (nzsearch_mode), Enter chooses: an action routine runs (its result as
// described at NZ_PLAIN_ROUTINE), else the item's code ends the menu.
// Returns the key or code that ended it: a negative routine result, the
// chosen item's code, an exit key, a key of the exit range that found no
// item, or an arrow across with cross exit on; 0 at once when *window is
// not a window of the list or has no items (no report).  At the end the
// menu message line is cleared, the window hidden and the window selected
// before selected again.  The 32-bit value is not used (it lets nzrun be an
// item's sub-menu routine).
int16_t nzrun(int16_t *window, int32_t unused = 0);

// ---------------------------------------------------------------------------
// The two message lines (row 24 unless a bar menu moved the menu line):
// the text, at most 80 characters, in the selected window's item attribute,
// blanks over what a longer text before left.
// ---------------------------------------------------------------------------
// Shows text (null or "": clears) on the menu message line.
void nzshow_message(const char *text);
// Shows text (null or "": clears) on the data-entry message line.
void gzshow_message(const char *text);
