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
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The forms an on-current or action routine may take.  Each returns r:
// negative ends the menu, which returns r; 0 means nothing happened (the menu
// reads a key); positive is taken as the next key, as if the user typed it.
using NZ_PLAIN_ROUTINE = int16_t (*)();
// An action routine given the item's first two argument words.
using NZ_PAIR_ROUTINE = int16_t (*)(int16_t, int16_t);
// An action routine given the item's four argument words.
using NZ_WORD_ROUTINE = int16_t (*)(int16_t, int16_t, int16_t, int16_t);
// A sub-menu routine: the address of a variable and a 32-bit value (nzrun).
using NZ_MENU_ROUTINE = int16_t (*)(int16_t *, int32_t);

// Which member of MENU_CALL::routine holds the routine.
enum : int16_t {
    NZ_NO_ROUTINE = 0,
    NZ_PLAIN = 1,
    NZ_PAIR = 2,
    NZ_WORDS = 3,
    NZ_MENU = 4,
};

// A routine address with its arguments.  A word routine gets the four
// argument words (a pair routine the first two); a sub-menu routine gets
// the address and the 32-bit value.  The first word of an item's action is
// the item's code, which a choice without a routine returns.
struct MENU_CALL {
    int16_t form;  // NZ_NO_ROUTINE .. NZ_MENU
    union {
        NZ_PLAIN_ROUTINE plain;
        NZ_PAIR_ROUTINE pair;
        NZ_WORD_ROUTINE words;
        NZ_MENU_ROUTINE menu;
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
    int16_t hot_key;         // key code that makes the item current
    int16_t choose_at_once;  // nonzero: the hot key also chooses the item
    int16_t emphasis;        // index of the character drawn brighter; <0 none
    MENU_CALL on_current;    // called each time the item becomes current
    MENU_CALL action;        // called when the item is chosen
    const char *message;     // shown on the menu message line, or null
    int32_t attribute;       // low byte: the attribute when not current
};
static_assert(std::is_trivially_copyable_v<MENU_ITEM>, "pool records are moved with memcpy");

// The record of an item of the menu item pool, or null for a number that
// names no entry.
MENU_ITEM *nzinfo(int16_t item);

// Adding items to the selected window, and the settings of its last item.
int16_t nzadd_at(int16_t row, int16_t column, const char *text);
// As nzadd_at(-1, -1, text): the item goes where the layout puts it.
int16_t nzadd(const char *text);
// Sets the last item's hot key, whether it chooses the item at once, and the text position shown emphasised.
void nzhotkey(int16_t hot_key, int16_t choose_at_once, int16_t emphasis);
// Sets the last item's action: none, with its argument words (the first is the item's code).
void nzaction(std::nullptr_t, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine (no arguments) and argument words.
void nzaction(NZ_PLAIN_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine (two words) and argument words.
void nzaction(NZ_PAIR_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action routine (four words) and argument words.
void nzaction(NZ_WORD_ROUTINE routine, int16_t a1 = 0, int16_t a2 = 0, int16_t a3 = 0, int16_t a4 = 0);
// Sets the last item's action to a sub-menu routine with its two arguments.
void nzaction(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value);
// Sets the routine run while the last item is current (a drop-down under a bar item).
void nzon_current(NZ_MENU_ROUTINE routine, int16_t *address, int32_t value);
// Sets the last item's message, shown while it is current.
void nzitem_message(const char *text);

// Settings of one item.
int16_t nzitem_skip(int16_t item, int16_t flag);   // the old flag, -1 for a bad item
// Makes item its window's initial item.
void nzinitial_item(int16_t item);
const char *nzitem_text(int16_t item);             // null for a bad item
// Sets the item's own attribute.
void nzitem_color(int16_t item, int32_t attr);
// The first non-separator item of the selected window whose text matches,
// trailing blanks of the text ignored; -1 if none.
int16_t nzfind_text(const char *text);

// Settings of the selected window.
void nzcolumn_width(int16_t width);
// Sets how typed keys find items (0 none, 1 hot keys, 2 typed prefix) and whether case counts.
void nzsearch_mode(int16_t mode, int16_t ignore_case);
// Sets the attributes of items and of the current item.
void nzcolors(int32_t item_attr, int32_t current_attr);
// Arrows across the menu's direction end it.
void nzcross_exit();
// The items stand in a row.
void nzset_horizontal();
// Asks the running menu of window to redraw its items.
void nzrefresh(int16_t window);
// Exit key 1, exit key 2 and the exit range that windows created from now
// on get.
void nzdefault_exits(int16_t key1, int16_t key2, int16_t low, int16_t high);

// Layouts: a bar with drop-downs below its items, or a one-line bar whose
// sub-bars cover it.
void nzpulldown(int16_t window);
// Lays window out as a one-line bar menu whose sub-bars cover it.
void nzbar_menu(int16_t window);
// Lays a window out as a drop-down whose border box starts at the row and
// column (moved left when it would pass the right edge), as nzpulldown does
// below each bar item; its own sub-menus go beside its items.
void nzdrop_down(int16_t window, int16_t row, int16_t column);

// Runs the menu of the window whose number *window holds; the key or code
// that ended it.  The 32-bit value is not used (it lets nzrun be an item's
// sub-menu routine).
int16_t nzrun(int16_t *window, int32_t unused = 0);

// The two message lines (row 24 unless a bar menu moved the menu line).
void nzshow_message(const char *text);
// Shows text (null: clears) on the data-entry message line.
void gzshow_message(const char *text);
