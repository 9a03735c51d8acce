// Data-entry fields: input fields placed on a window, bound to variables of
// the caller or to fields of the current database record, edited together in
// one pass by gzread.  A field may carry a picture, separate display and data
// widths (a narrow field scrolls sideways), a message, a key routine that
// supplies keys or opens a choice menu, and a check routine that can keep the
// cursor in the field.  Keys come from gzreadkey (screen/window.h).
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
    char type;              // 'C', 'N', 'D', 'L', 'd', 'i' or 'l'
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

// Placing.  Each returns the new field (it becomes the selected window's
// last field), or null when no pool entry could be had.
GET_INFO *gzplace(int16_t row, int16_t column, void *data, char type);
// gzplace of a character variable (type 'C').
GET_INFO *gzchar(int16_t row, int16_t column, char *text);
// gzplace of a number text (type 'N').
GET_INFO *gznumeric(int16_t row, int16_t column, char *text);
// gzplace of a dbf date text "CCYYMMDD" (type 'D').
GET_INFO *gzdate(int16_t row, int16_t column, char *dbf_date);
// gzplace of a 16-bit truth value (type 'L').
GET_INFO *gzlogical(int16_t row, int16_t column, int16_t *flag);
// gzplace of a double (type 'd').
GET_INFO *gzdouble(int16_t row, int16_t column, double *value);
// gzplace of a 16-bit integer (type 'i').
GET_INFO *gzint(int16_t row, int16_t column, int16_t *value);
// gzplace of a 32-bit integer (type 'l').
GET_INFO *gzlong(int16_t row, int16_t column, int32_t *value);

// Setters of the last field placed on the selected window (nothing when it
// has none).
void gzpicture(const char *picture);
// Sets the data width and the display width (each only when above 0).
void gzwidth(int16_t data_width, int16_t display_width);
// Typed letters are upper-cased.
void gzupper();
// Sets the message shown while the field is edited.
void gzmessage(const char *message);
// Sets the key routine and its parameter.
void gzkey_routine(GZ_KEY_ROUTINE routine, int16_t parameter);
// Sets the check routine.
void gzcheck_routine(GZ_CHECK_ROUTINE routine);

// Settings of the selected window for fields placed afterwards.
void gzattribute(int32_t attribute);
void gzdelimiters(const char *delimiters);  // left, right

// Stores the selected window's release flag; nonzero also frees its fields.
int16_t gzrelease(int16_t flag);
// The bell flag (a BEL on every field change); a flag of 0 or more sets it
// first, a negative flag only asks.
int16_t gzbell(int16_t flag);

// Shows every field of the selected window.
void gzdisplay();
// Edits the fields of the selected window; the key that ended the editing,
// 0 when the window has no fields.
int16_t gzread();

// A pull-down menu as a chooser for a field's value: usable as a key routine
// with the menu window as its parameter (opens the menu at once), or through
// gzmenu_key (opens it on F1 or Ctrl-L).
int16_t gzmenu(GET_INFO *field, char *buffer, int16_t menu_window);
// As gzmenu, opening the menu only on F1 or Ctrl-L: the key, or -1 for other keys.
int16_t gzmenu_key(GET_INFO *field, char *buffer, int16_t menu_window);
// Lays out and codes the choice menus of a window's fields.
void nzget_menus(int16_t window);
