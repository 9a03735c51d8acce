// The course every command handler runs: title the parameter window with the
// chosen routine, prompt for its parameters, call it, record the result and
// its type, and show the result under a status panel describing the selected
// database and its index file.
//
// A handler's course, in this order:
//   command_begin (item);
//   prompt / prompt_value / prompt_field_name / prompt_file_name, one per
//     parameter, in the routine's parameter order (at most five slots);
//   param_text / param_int / param_long / param_double: the first of these
//     lets the user fill every prompt at once, later ones only read slots;
//   call the routine, store its result in the slot of its type and set
//     return_type (an int result needs no type: RETURN_INT is the default);
//   key = show_results (); wzhide (parameter_window ()); command_reset ();
//   return key.
#pragma once

#include <cstdint>

// Types of the value the results display shows.
enum : int16_t {
    RETURN_INT = 0,      // int_result, in decimal and hexadecimal
    RETURN_LONG = 1,     // long_result, in decimal and hexadecimal
    RETURN_CHAR = 2,     // char_result, one character
    RETURN_TEXT = 3,     // text_result
    RETURN_DOUBLE = 4,   // double_result
    RETURN_DATE = 5,     // text_result, a date text
    RETURN_VOID = 6,     // nothing
    RETURN_MESSAGE = 7,  // result_message as the label, then text_result
};

// Prompt slots: five of 80 characters and a terminator.
constexpr int PROMPT_SLOTS = 5;
constexpr int PROMPT_SLOT_SIZE = 81;
// Size of the scratch and display buffers.
constexpr int RESULT_BUFFER_SIZE = 258;

// The result slots and the return type, writable by the handlers.  They keep
// their values until the next command overwrites them; command_reset sets
// the return type back to RETURN_INT.
int16_t &return_type();
int16_t &int_result();
int32_t &long_result();
char &char_result();
double &double_result();
// Null shows "NULL POINTER".
const char *&text_result();
const char *&result_message();

// Destination for routines that write text the user is not asked for
// (RESULT_BUFFER_SIZE characters).
char *scratch_buffer();
// Working copy of a text before it is shown (RESULT_BUFFER_SIZE characters).
char *display_buffer();

// Prompts given since the last reset (0 to 5), or -1 once the parameters
// have been entered.
int16_t prompt_count();

// The windows the prompts and the results go to: the start routine's
// parameter and result windows, unless a program that lays out its own
// screen names others here (a negative number: back to the start routine's).
void use_windows(int16_t parameter, int16_t result);

// Copies "PARAMETER ENTRY: " and the item's text into the parameter title,
// shows the parameter window and moves its write position to (0, 0).
void command_begin(int16_t item);

// Adds a prompt on the next row of the parameter window: the label at column
// 10 and an input field over the next prompt slot behind it (ending at
// column 64), or on the row below for a label of more than 40 characters.
// The slot holds blanks, or the first length characters of initial; the
// slot's address.
char *prompt(const char *label);
char *prompt_value(const char *label, const char *initial, int16_t length);

// Adds the prompt "Field Name" whose field opens a menu of the selected
// database's field names at once; the menu window's number, which the
// handler deletes (wzdelete) after the command.
int16_t prompt_field_name();

// Adds the prompt "File Name" with a menu of the files matching the wildcard
// pattern behind F1 (or Ctrl+L); with no matching file, an informative box
// first and a plain prompt.  The slot's address.  The handler calls
// file_chooser_free after the routine.
char *prompt_file_name(const char *pattern);
// Removes the file-name chooser's menu and its list of names, if any.
void file_chooser_free();

// Prompt slot k (from 0), after letting the user fill every prompt of the
// command the first time a parameter is asked for.  A k beyond the last slot
// names the last slot, a negative k the first.
char *param_text(int16_t k);
// Reads the fields of the selected window as prompts: only Enter (on the
// last field), Ctrl-W and PgDn, which accept them, and Esc and Ctrl-Q, which
// leave them, end the read; the key that ended it.
int16_t read_prompts();
// Slot k read as a decimal number (leading blanks, optional sign, digits).
int16_t param_int(int16_t k);
int32_t param_long(int16_t k);
// Slot k read as a floating-point number, kept in one static double; its
// address.
double *param_double(int16_t k);

// Thrown by param_text (and the readers built on it) when the user leaves
// the prompts with Esc: the routine must not be called with what was typed.
// run_command catches it.
struct PromptsLeft {};

// Runs a drop-down handler for a routine item.  When the user leaves the
// prompts with Esc, the routine is not called: the results say, as
// "'dzzap' was not executed.", and the key after them is returned.
int16_t run_command(int16_t (*handler)(int16_t, int16_t), int16_t code, int16_t item);

// Shows the status panel and the return value in the result window, waits
// for a key, hides the window; the key (0 for a key code above 0x7FFF, which
// as a negative value would end the menus).
int16_t show_results();

// Prompt count 0, return type RETURN_INT, write position (0, 0) of the
// selected window.
void command_reset();
