// The terminal backend's own interface, beyond pl_start_terminal: starting
// it on given descriptors (so a test can capture what it sends), stopping
// it, and the mapping of PC cursor shapes.  None of these routines reports
// through uzreport (they lie below it), touches a file or takes a lock.
#pragma once

#include <cstdint>

// How pl_start_terminal_fds drives the terminal.
struct PlTerminalOptions {
    int rows;          // the terminal's rows; 0 asks the output descriptor
    int cols;          // the terminal's columns; 0 asks the output descriptor
    int utf8;          // 1 UTF-8, 0 ASCII stand-ins, -1 from the locale
    bool raw_mode;     // put the input terminal into raw mode (when it is a terminal)
    bool signals;      // install the signal handlers (see pl_start_terminal)
    // The terminfo entry whose capabilities the output follows (null: as
    // for an unset TERM, xterm-compatible).  pl_start_terminal passes TERM.
    const char *term = nullptr;
};

// What the output relies on, from the terminal's terminfo entry.
struct PlTermCaps {
    bool known;          // the entry was found
    bool can_address;    // it can move the cursor (cup); false for "dumb"
    int colours;         // below 16, bright colours are shown as bold
    bool cursor_styles;  // it has DECSCUSR cursor shapes (Ss)
    // A known entry without colours (vt100, vt220): the PC attributes are
    // shown as bold, reverse and blink only, and it is sent no UTF-8.
    bool attributes_only;
    // Its line-drawing set, padding removed (empty: no line drawing, ASCII
    // stand-ins): smacs switches it on,
    char acs_on[16];
    char acs_off[16];     // rmacs switches it off,
    char acs_enable[24];  // enacs makes it available (sent with the modes);
    char acs_map[128];    // the character that draws each VT100 letter (acsc; 0: none)
};
// The capabilities of the terminfo entry term (fd: the terminal's
// descriptor, or -1), padding removed from the strings.  An unset or empty
// term, or one without an entry, is taken as xterm-compatible (known
// false): it addresses the cursor, has 256 colours and the cursor shapes.
// A known entry of fewer than 8 colours is attributes_only.
PlTermCaps pl_terminal_caps(const char *term, int fd);

// Starts the terminal backend reading keys from in_fd and sending output to
// out_fd, as options says (null: the size asked of out_fd, UTF-8 from the
// locale, raw mode, signal handlers, an xterm-compatible terminal); a
// terminal backend running already is stopped first.  The display is sent
// whole at the first key wait.  The terminal is given back in its normal
// mode at pl_exit, at the return from main and on the signals it handles.
// Returns 0, or PL_TERMINAL_INCAPABLE (and starts nothing) when the
// terminfo entry of options->term cannot address the cursor.
int pl_start_terminal_fds(int in_fd, int out_fd, const PlTerminalOptions *options);

// Gives the terminal back in its normal mode (as at exit: the last screen
// stays, the cursor at the start of row 23), removes its signal handlers
// and makes the headless console the backend again; a test's way to end a
// run.  Nothing happens when the terminal is not running.
void pl_stop_terminal();

// A new terminal size of rows and cols (either 0 or less: the size stays),
// as after SIGWINCH: the next output redraws all.
void pl_terminal_resize(int rows, int cols);

// The DECSCUSR cursor style for the PC cursor shape first, last (scan lines
// of an 8-line colour cell; with mono set they are scaled from 14 lines):
//   a start line with bit 5 set, a negative one, or start after end: hidden (0);
//   covering at most 2 lines: the PC underline, steady underline (4);
//   covering 6 lines or more: the full block, steady block (2);
//   anything between, such as the half block of insert mode: steady bar (6).
int pl_cursor_style(int first, int last, bool mono);

// True when the locale variables (LC_ALL, then LC_CTYPE, then LANG: the first
// one set and not empty) name UTF-8 ("UTF-8" or "utf8" in any case).
bool pl_locale_is_utf8();
