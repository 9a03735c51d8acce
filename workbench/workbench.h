// The workbench: the start routine, the menu tree of library routines, the
// help screen, and one command handler per drop-down menu.
//
// Every routine item of a drop-down calls its drop-down's handler with the
// item's command code and the item's reference number.  A handler returns a
// key code: positive is handled as the next key the user pressed, 0 makes
// the menu wait for a key, negative closes the drop-down and then the bar.
#pragma once

#include <cstdint>

// The drop-down menus, in bar order.
enum : int16_t {
    WB_CONV = 0,
    WB_DATABASE = 1,
    WB_EXPRESSION = 2,
    WB_FIELD = 3,
    WB_INDEX = 4,
    WB_MEMO = 5,
    WB_EXTENDED = 6,
    WB_MENUS = 7,
};

// Starts the window system and the library, builds the screen and the menu
// tree, runs the menu bar until the user quits, and ends the program with
// exit code 0.  Needs a console backend (terminal or script) started first.
[[noreturn]] void workbench_start();

// Windows made at start: -1 before the start routine has made them.
int16_t parameter_window();
int16_t result_window();
int16_t bar_window();
int16_t menu_window(int16_t menu);  // WB_CONV .. WB_EXTENDED

// The parameter window's title text: at most 80 characters, empty at start.
constexpr int PARAMETER_TITLE_SIZE = 81;
char *parameter_title();

// The action of "Help": shows the help box; the key that closed it.
int16_t help_screen();

// The help items of the Field and Index drop-downs: a help box each; 0.
int16_t field_ref_help();
int16_t index_ref_help();

// The command handlers, one per drop-down: (command code, item reference
// number) -> key code.
int16_t conversion_command(int16_t code, int16_t item);
int16_t database_command(int16_t code, int16_t item);
int16_t expression_command(int16_t code, int16_t item);
int16_t field_command(int16_t code, int16_t item);
int16_t index_command(int16_t code, int16_t item);
int16_t memo_command(int16_t code, int16_t item);
int16_t extended_command(int16_t code, int16_t item);

// The Extended drop-down's filter: filter_prompt asks for a logical
// expression and installs filter_routine for the selected database (0 done
// or nothing entered, -1 the expression failed or is not logical);
// filter_routine gives the expression's truth for the current record, and a
// true record is passed over.
int16_t filter_prompt();
int16_t filter_routine();

// One row of the menu tree.  The start routine walks the table in order:
// first the bar's items, then each drop-down (a MENU_OPEN row naming its
// handler) followed by its items.
enum : int16_t {
    MENU_BAR_DROP = 0,  // bar item that opens the next drop-down in order
    MENU_BAR_HELP = 1,  // bar item "Help"
    MENU_BAR_QUIT = 2,  // bar item "Quit"
    MENU_OPEN = 3,      // starts a drop-down; its items follow
    MENU_ROUTINE = 4,   // routine item: the drop-down's handler with the code
    MENU_HELP = 5,      // help item: its help routine
    MENU_SEPARATOR = 6, // skip item
};

struct MENU_ROW {
    int16_t kind;
    const char *text;
    int16_t hot_key;       // key code that makes the item current
    int16_t emphasis;      // position of the emphasised letter
    int16_t code;          // command code (bar Quit: -1)
    int16_t initial;       // 1: the initial item of its menu
    int16_t (*handler)(int16_t, int16_t);  // MENU_OPEN: the drop-down's handler
    int16_t (*help)();     // MENU_HELP: the help routine
};

// The menu tree and its number of rows.
const MENU_ROW *menu_tree(int *rows);
