// The terminal backend's own interface, beyond pl_start_terminal: starting
// it on given descriptors (so a test can capture what it sends), stopping
// it, and the mapping of PC cursor shapes.
#pragma once

#include <cstdint>

struct PlTerminalOptions {
    int rows;          // the terminal's rows; 0 asks the output descriptor
    int cols;          // the terminal's columns; 0 asks the output descriptor
    int utf8;          // 1 UTF-8, 0 ASCII stand-ins, -1 from the locale
    bool raw_mode;     // put the input terminal into raw mode
    bool signals;      // install the signal handlers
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
};
// The capabilities of entry term (fd: the terminal's descriptor, or -1).
// An unset term, or one without an entry, is taken as xterm-compatible:
// it addresses the cursor, has 256 colours and the cursor shapes.
PlTermCaps pl_terminal_caps(const char *term, int fd);

// Starts the terminal backend reading keys from in_fd and sending output to
// out_fd.  Returns 0, or PL_TERMINAL_INCAPABLE (and starts nothing) when the
// terminfo entry of options->term cannot address the cursor.
int pl_start_terminal_fds(int in_fd, int out_fd, const PlTerminalOptions *options);

// Gives the terminal back in its normal mode (as at exit) and makes the
// keyboard and console inactive again; a test's way to end a run.
void pl_stop_terminal();

// A new terminal size, as after SIGWINCH: the next output redraws all.
void pl_terminal_resize(int rows, int cols);

// DECSCUSR cursor styles for the PC cursor shapes (first, last scan line of
// an 8-line colour cell; monochrome values are scaled from 14 lines):
//   a start line with bit 5 set, or start after end: hidden (0);
//   covering at most 2 lines: the PC underline, steady underline (4);
//   covering 6 lines or more: the full block, steady block (2);
//   anything between, such as the half block of insert mode: steady bar (6).
int pl_cursor_style(int first, int last, bool mono);

// True when the locale variables (LC_ALL, then LC_CTYPE, then LANG: the first
// one set) name UTF-8.
bool pl_locale_is_utf8();
