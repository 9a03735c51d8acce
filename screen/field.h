// Data-entry fields: input fields placed on a window, bound to variables of
// the caller or to fields of the current database record, edited together in
// one pass by gzread.  A field may carry a picture, separate display and data
// widths (a narrow field scrolls sideways), a message, a key routine that
// supplies keys or opens a choice menu, and a check routine that can keep the
// cursor in the field.  Keys come from gzreadkey (screen/window.h).
//
// A picture holds one character per position of the data: a template
// character takes input (9 a digit, # a digit, sign or blank, A a letter, N
// a letter or digit, X or none any character, ! any character in upper
// case, L one of T F Y N, Y one of Y N; in a date C, Y, D a digit or blank,
// M a digit (MM) or a letter (MMM)), any other character is shown in its
// place and passed over.  A number takes its decimals from the position of
// the point in its picture or its text.
//
// Pictures, messages and variables are kept by address: they must outlive
// the fields.  None of these routines takes a lock; the only errors
// reported are the memory errors of the pool (900, 920) and 950 (a field
// whose data width lies outside its buffer), which end the program, and
// 700 from nzget_menus.
#pragma once

#include <cstdint>
#include <type_traits>

struct GET_INFO;

// Called instead of reading a key: routine(field, edit buffer, key parameter).
// Returns a key code, 0 (read a key from the keyboard) or -1 (no key this
// time: redisplay and call again).  The edit buffer holds the field's text,
// terminated after its length; the routine may change it.
using GZ_KEY_ROUTINE = int16_t (*)(GET_INFO *field, char *buffer, int16_t parameter);
// Called when the cursor leaves the field, after its text was stored into
// the variable: 0 lets the cursor leave, nonzero keeps the field current.
using GZ_CHECK_ROUTINE = int16_t (*)(GET_INFO *field);
// Asked about every key that would end a read (one that leaves the last
// field or has no destination field): nonzero lets it end the read, 0 makes
// it do nothing.
using GZ_END_ROUTINE = int16_t (*)(int16_t key);

// One data-entry field: an entry of the data-entry field pool, linked into
// its window's field list by the pool's two link words.
struct GET_INFO {
    int16_t row;            // first character, relative to the window
    int16_t column;  // first character's column, relative to the window
    int16_t display_width;  // characters shown on the screen
    int16_t window;         // window selected when the field was placed
    const char *picture;    // picture text, or null
    int16_t decimals;       // decimals of a numeric field; -1 until known
    int16_t upper;          // nonzero: typed characters 0x20..0xFF upper-cased
    GZ_KEY_ROUTINE key_routine;  // called for every key, or null
    int16_t key_parameter;  // third argument of the key routine
    GZ_CHECK_ROUTINE check_routine;  // called before the cursor leaves, or null
    char type;              // C text, N number text, D date text, L truth, d double, i int16_t, l int32_t
    void *data;             // the variable
    int16_t data_width;     // characters of the variable that are edited
    int32_t attribute;      // low byte: attribute of the field's text
    char left_delimiter;    // shown just left of the field; 0 for none
    char right_delimiter;   // shown just right of the field; 0 for none
    const char *message;    // shown on the data-entry message line, or null
};
static_assert(std::is_trivially_copyable_v<GET_INFO>, "pool records are moved with memcpy");

// The edit buffer and the picture buffer hold this many characters; a
// field's data width must lie between 1 and GZ_BUFFER - 1.
constexpr int GZ_BUFFER = 258;
// The picture of a date field without one of its own, and of a date shown
// by gzshow_field.
constexpr char GZ_DEFAULT_DATE[] = "MMM/DD/YY";

// ---------------------------------------------------------------------------
// Placing.  Each returns the new field (it becomes the selected window's
// last field), or null with no window selected or when no pool entry
// could be had (900 or 920 reported).  The widths, decimals and picture are
// left open and worked out when the field is shown: the picture's length,
// else the variable's text length (a date 9, a double 8 with 2 decimals, a
// 16-bit integer 4, a 32-bit one 8 characters).  A field takes the
// window's field attribute and delimiters as they stand.
// ---------------------------------------------------------------------------
// Places a field over the variable data of the type letter (see GET_INFO)
// at (row, column) of the selected window.
GET_INFO *gzplace(int16_t row, int16_t column, void *data, char type);
// gzplace of a character variable (type 'C').
GET_INFO *gzchar(int16_t row, int16_t column, char *text);
// gzplace of a number text (type 'N': edited with its point in place,
// stored right-aligned with its decimals).
GET_INFO *gznumeric(int16_t row, int16_t column, char *text);
// gzplace of a dbf date text "CCYYMMDD" (type 'D', shown in the picture's
// form, GZ_DEFAULT_DATE without one; a two-digit year keeps the century
// the date had, or takes the current one).
GET_INFO *gzdate(int16_t row, int16_t column, char *dbf_date);
// gzplace of a 16-bit truth value (type 'L').
GET_INFO *gzlogical(int16_t row, int16_t column, int16_t *flag);
// gzplace of a double (type 'd').
GET_INFO *gzdouble(int16_t row, int16_t column, double *value);
// gzplace of a 16-bit integer (type 'i').
GET_INFO *gzint(int16_t row, int16_t column, int16_t *value);
// gzplace of a 32-bit integer (type 'l').
GET_INFO *gzlong(int16_t row, int16_t column, int32_t *value);

// ---------------------------------------------------------------------------
// Setters of the last field placed on the selected window (nothing when it
// has none)
// ---------------------------------------------------------------------------
// Sets the picture (see above; null: none).
void gzpicture(const char *picture);
// Sets the data width (characters of the variable edited, at most
// GZ_BUFFER - 1) and the display width (characters shown; a narrower field
// scrolls sideways), each only when above 0.
void gzwidth(int16_t data_width, int16_t display_width);
// Typed letters are upper-cased.
void gzupper();
// Sets the message shown on the data-entry message line while the field is
// edited (null: none).
void gzmessage(const char *message);
// Sets the key routine (see GZ_KEY_ROUTINE; null: none) and its parameter.
void gzkey_routine(GZ_KEY_ROUTINE routine, int16_t parameter);
// Sets the check routine (see GZ_CHECK_ROUTINE; null: none).
void gzcheck_routine(GZ_CHECK_ROUTINE routine);

// ---------------------------------------------------------------------------
// Settings of the selected window for fields placed afterwards
// ---------------------------------------------------------------------------
// Sets the attribute of the fields' text (0x70 for a new window).
void gzattribute(int32_t attribute);
// Sets the delimiters shown left and right of the fields: the first two
// characters of delimiters (0 for none; nothing for a null text).
void gzdelimiters(const char *delimiters);

// Stores the selected window's release flag (nonzero, as for a new window:
// each read frees the fields when it ends); nonzero also frees its fields
// now.  0.
int16_t gzrelease(int16_t flag);
// The bell flag (a BEL on every field change); a flag of 0 or more sets it
// first, a negative flag only asks.
int16_t gzbell(int16_t flag);
// The confirm flag: while it is set, typing into the last position of a
// field leaves the cursor there (further characters are refused with the
// bell) instead of moving on to the next field, so that only a leaving key
// ends a field.  0 at program start; a flag of 0 or more sets it first, a
// negative flag only asks.
int16_t gzconfirm(int16_t flag);
// The routine that decides which keys may end a read (null: every key that
// leaves a field without a destination ends it, as without one).  Returns
// the routine that was set before, so that a caller can put it back.
GZ_END_ROUTINE gzend_routine(GZ_END_ROUTINE routine);

// Shows every field of the selected window from its variable, with its
// delimiters in the window's own attribute.
void gzdisplay();
// Edits the fields of the selected window, from its first field: shows them
// all, then edits one at a time (typing, Ins, Del, Backspace, Ctrl-Y, Home,
// End, Left, Right; pasted text is accepted).  Enter, Tab, Ctrl-B and Down go
// to the next field (from the last one they end the read, as typing past its
// end does), Shift-Tab, Up and Ctrl-Z to the one before (the first field
// stays), Ctrl-Home and Ctrl-End to the first and last; every other leaving
// key (Esc, Ctrl-W, Ctrl-Q, PgUp, PgDn, extended keys) ends the read, as the
// end routine allows.  A field's text is stored into its variable when it
// leaves, only when it was changed; then (not for Esc and Ctrl-Q) its check
// routine runs, and a date field that holds no date shows " Illegal Date: "
// and keeps the cursor.  The key that ended the editing, 0 when no window is
// selected or the window has no fields.  At the end the fields are freed when
// the release flag says so, the message line is cleared and the cursor hidden.
int16_t gzread();

// A pull-down menu as a chooser for a field's value: usable as a key routine
// with the menu window as its parameter (opens the menu at once), or through
// gzmenu_key (opens it on F1 or Ctrl-L).  The menu's items must have been
// coded by nzget_menus; the item matching the field's text is made
// current.  A choice puts the item's text, blank-padded to GZ_BUFFER
// characters, into buffer and returns Enter; Esc, Ctrl-B, Ctrl-C, Ctrl-N,
// Ctrl-Q, Ctrl-R, PgUp, PgDn, Ctrl-Home and Ctrl-End are returned as they
// are, the keys that go back (Ctrl-E, Ctrl-S, Ctrl-Z, Shift-Tab, Up, Left)
// as Shift-Tab, any other key that ended the menu as Enter.
int16_t gzmenu(GET_INFO *field, char *buffer, int16_t menu_window);
// As gzmenu, opening the menu only on F1 or Ctrl-L (then -1 after Esc or
// Ctrl-Q, so that the field is shown again); any other key is returned as
// read, for the field to handle.
int16_t gzmenu_key(GET_INFO *field, char *buffer, int16_t menu_window);
// A key read as a field reads one (pasted text is accepted): for key
// routines that look at the key before the field does.
int16_t gzkey();
// Lays out and codes the choice menus of a window's fields: for every field
// whose key routine is gzmenu or gzmenu_key, its menu window (the key
// parameter) becomes a drop-down under the field (nzdrop_down: 700 for a
// number that is not a window), ended by Esc, Shift-Tab and keys 0-127,
// and its items are coded for gzmenu.  Nothing for a bad window.
void nzget_menus(int16_t window);
