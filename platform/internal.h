// Shared state of the platform layer's own sources (not for callers above
// platform/): the active console backend and the display bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One console backend: the keyboard, the console text and the display
// output.  The script console and the terminal each fill one in.
struct PlBackend {
    int32_t (*key_read)();
    bool (*key_waiting)();
    void (*console_write)(const char *bytes, size_t n);
    void (*flush)();
    // Gives the terminal back before the process ends (may be null).
    void (*restore)();
    // Around an external program: give the terminal back in its normal
    // mode, then take it again and redraw everything (both may be null).
    void (*suspend)();
    void (*resume)();
    // Drops the keys typed so far that the program has not read (may be
    // null: a key script has no keys typed ahead of the screen).
    void (*drop_typed)();
};

// Pasted keys carry this flag in the backends' key queues; pl_key_read
// takes it off (see pl_paste_accept).  PL_PASTE_END ends one paste.
constexpr int32_t PL_PASTED = 0x10000;
constexpr int32_t PL_PASTE_END = 0x20000;

// The size of the screen the console shows the display on: the terminal's
// own, or the one a key script presents (PL_PRESENT_SIZE | rows << 8 | cols
// in its key queue).  While it is smaller than the display nothing readable
// can be shown, so pl_key_read gives the program no key but Esc, the way
// back out of every prompt, box, editor and wait.  Starting a backend
// presents the full display again.
constexpr int32_t PL_PRESENT_SIZE = 0x40000;
void pl_console_set_size(int rows, int cols);
bool pl_console_too_small();

// During a lock wait: reads the keys that are waiting, keeps them for
// pl_key_read, and answers true (dropping it) when one of them is Esc, the
// key that gives the wait up.
bool pl_key_give_up_pressed();

// Makes the backend the active one (the record must outlive the run).
void pl_set_backend(const PlBackend *backend);
const PlBackend *pl_backend();

// Resets display memory to blanks in attribute 7, the cursor to (0, 0)
// shown with the default shape.
void pl_display_reset();

// Cursor state as the terminal needs it.
struct PlCursorState {
    int row, col;
    bool visible;
    int first, last;
};
PlCursorState pl_cursor_state();

// The name on disk for a typed name (see pl_resolve_name), as a string.
// A caller that has just found that the typed name does not exist as it
// stands says so with typed_missing, which saves asking again.
std::string pl_resolve(const char *typed, bool typed_missing = false);

// Fault injection: true when this call of the kind is the one (or one of
// those) a test asked to fail.  Counts the call.
bool pl_fault_hit(int kind);
