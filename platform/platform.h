// The platform layer: the only code that talks to the operating system.
//
// It stands in for the PC and DOS services the library was designed for:
// a 25 x 80 text display held as two-byte cells, a keyboard giving PC key
// codes, shared files with byte-range locks, DOS-like names, a directory
// search, the clock, processes and temporary names.  Nothing above this
// folder includes an operating-system header.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Display memory
// ---------------------------------------------------------------------------
constexpr int PL_ROWS = 25;
// Columns of the display.
constexpr int PL_COLS = 80;

// The display memory: PL_ROWS x PL_COLS cells of two bytes each, character
// (code page 437) then attribute.  Cell (r, c) is at byte r * 160 + c * 2.
// The screen routines read and write it directly; the console backend shows
// it when the program is about to wait for a key.
uint8_t *pl_display();

// Video mode: 3 (colour, 80 columns) normally, 7 (monochrome) only when a
// test asks for it with pl_set_monochrome.
int pl_video_mode();
// Columns of the video mode: 80.
int pl_video_columns();
// Tests: switches the video mode to 7 (mono) or back to 3.
void pl_set_monochrome(bool mono);

// Cursor.  A negative row or column hides the cursor.
void pl_cursor_move(int row, int col);
// The cursor's row and column and whether it is shown (any pointer may be null).
void pl_cursor_get(int *row, int *col, bool *visible);
// Cursor shape as PC scan lines (first, last); the terminal maps it to a
// block, underline or bar cursor.
void pl_cursor_shape(int first, int last);
// The cursor shape as set by pl_cursor_shape.
void pl_cursor_shape_get(int *first, int *last);

// Scroll the rectangle (inclusive bounds) by lines: positive up, negative
// down; 0, or at least its height, clears it.  New cells are blanks in attr.
void pl_scroll(int top, int left, int bottom, int right, int lines, uint8_t attr);

// ---------------------------------------------------------------------------
// Keyboard and console
// ---------------------------------------------------------------------------
// Waits for one key and returns its PC key code: 1..255 for a character, scan
// code x 256 for an extended key.  Shows the display first.
int32_t pl_key_read();
// True when a key is waiting (never blocks).
bool pl_key_waiting();
// Drops the keys typed ahead that the program has not read yet, on the real
// terminal (and those kept from a lock wait): a box that asks for a key
// then closes only on a key pressed while it is shown.
void pl_key_drop_typed();

// Pasted text (the terminal's bracketed paste) reaches only a data-entry
// field: while pl_paste_accept is on, pl_key_read gives the pasted
// characters up to the first line end or other control key and drops the
// rest of the paste; while it is off (menus, results, messages), pasted
// text is dropped whole.
void pl_paste_accept(bool on);
// True when the key pl_key_read gave last came from a paste.
bool pl_key_pasted();
// Drops what is left of the paste in progress (a field that is full).
void pl_paste_drop();

// Writes bytes to the console (the bell 7, the no-window error text).
void pl_console_write(const char *bytes, size_t n);

// Sends the display cells that changed since the last time (terminal backend;
// nothing for the script backend).  pl_key_read does this itself.
void pl_flush();

// Ends the process with the exit code, after giving the terminal back in its
// normal mode (terminal backend) or calling the exit hook (tests).
[[noreturn]] void pl_exit(int code);

// A routine called by pl_exit just before the process ends, with the exit
// code: tests use it to hand the final screen to their parent process.
void pl_set_exit_hook(void (*hook)(int code));

// ---------------------------------------------------------------------------
// Console backends
// ---------------------------------------------------------------------------
// The headless console, which a program has until it starts another one
// (and again after the terminal is stopped): console text goes to standard
// error, and a wait for a key returns Esc at once.  An error report then
// writes its lines to standard error and the routine returns its error
// result as usual.
void pl_start_headless();
// True while the headless console is the backend.
bool pl_console_headless();
// Hands the headless console's text (the lines of error reports, as they
// are written, control bytes raw) to sink instead of standard error; null
// gives it back to standard error.  For programs that format reports
// themselves.
void pl_set_console_sink(void (*sink)(const char *bytes, size_t n));
// Copies n bytes to out with every control byte (0x00-0x1F, 0x7F, and the
// C1 controls U+0080-U+009F written in UTF-8) as the four characters \xNN,
// line ends kept when keep_line_ends is set.  out needs room for 4 * n
// bytes; returns the number written.  The headless console writes all its
// text this way.
size_t pl_escape_controls(const char *bytes, size_t n, char *out, bool keep_line_ends);
// True when the stream (0 standard input, 1 output, 2 error) is a terminal.
bool pl_is_terminal(int stream);

// The real terminal: raw mode, diffed output, signal handling, following
// the capabilities of TERM's terminfo entry.  Returns 0; -1 when standard
// input or output is not a terminal; PL_TERMINAL_INCAPABLE when TERM names
// a terminal that cannot address the cursor (such as "dumb").  (platform/terminal.h
// starts it on other descriptors for tests; platform/keydecode.h holds the
// decoding of terminal input into key codes.)
constexpr int PL_TERMINAL_INCAPABLE = -2;
// Starts the terminal backend on standard input and output.  Installs
// handlers for SIGTERM, SIGHUP, SIGTSTP, SIGCONT and SIGWINCH (and the crash
// signals) that give the terminal back in its normal mode; they stay until
// the program ends.
int pl_start_terminal();

// The script console for tests.  Keys come from a script in a readable
// notation: quoted text types its characters ("dzuse"), names give keys
// (Enter, Esc, Tab, Shift-Tab, Backspace, Up, Down, Left, Right, Home, End,
// PgUp, PgDn, Ins, Del, Ctrl-Home, Ctrl-End, F1..F10, Alt-A..Alt-Z,
// Ctrl-A..Ctrl-Z, Space), a key may carry a repeat count (Down*3), a number
// like 0x3B00 gives a raw key code, Size=60x20 makes the console present a
// screen of 60 columns and 20 rows from there on (the full 80 x 25 until
// then; see the terminal's size rule).  Items are separated by blanks.  When the
// keys run out, pl_key_read writes a clear message to stderr and ends the
// process with exit code 99.  Starting again resets display, cursor, bells.
void pl_start_script(const char *script);
// Adds keys to the running script.
void pl_script_push(const char *script);
// Number of bells (character 7 written to the console) since the start.
int pl_script_bells();
// Number of keys still waiting in the script.
int pl_script_keys_left();
// Everything written with pl_console_write except bells, since the start.
const char *pl_script_console_text();
// One row of the display as text (CP437 bytes, 80 characters; a cell holding
// 0 reads as a blank), and the attribute of one cell: readable checks for
// tests.  The row text stays valid for the next seven calls, so two rows can
// be compared in one expression.
const char *pl_screen_row(int row);
// The attribute byte of cell (row, col).
uint8_t pl_screen_attr(int row, int col);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
// Handles are small non-negative integers; -1 means failure.  Names are
// resolved as DOS did: when a name does not exist exactly, each component is
// matched case-insensitively against its directory (an exact match wins);
// '\' counts as a path separator.
enum PlOpenMode : int {
    PL_OPEN_SHARED = 0,     // existing file, read and write, shared
    PL_CREATE_NEW = 1,      // create, fail if it exists
    PL_CREATE_REPLACE = 2,  // create, replacing an old file
};
// PL_OPEN_SHARED falls back to a read-only open when the file or its file
// system refuses writing (no write permission, a read-only mount): reading
// and locking then work, and every write or length change fails with the
// reason the read-write open was refused.
int pl_open(const char *name, int mode);
// Closes a handle, releasing its byte-range locks: 0, or -1.
int pl_close(int handle);
// True when the handle was opened read-only by that fallback.
bool pl_read_only(int handle);
// Deletes the file: 0, or -1 (pl_os_reason says why).
int pl_delete(const char *name);
// Renames from to to, replacing a file there: 0, or -1.
int pl_rename(const char *from, const char *to);
// True when the name (resolved as pl_open does) names a file.
bool pl_exists(const char *name);

// Byte counts at an absolute offset.  Return the count done, -1 on error.
int32_t pl_read(int handle, int64_t offset, void *buf, int32_t count);
// Writes count bytes at offset; the count written, or -1 (a full disk: -1 or fewer bytes).
int32_t pl_write(int handle, int64_t offset, const void *buf, int32_t count);
int64_t pl_length(int handle);                 // -1 on error
int pl_set_length(int handle, int64_t length);  // 0, or -1

// A number that moves whenever this program gives up a byte-range lock on
// the file, sets its length or closes it, and whenever it deletes, renames
// or re-creates any file.  While it stands still, every lock this program
// held on the file is still held and this program has not cut it, so what
// it learnt about the file's length under those locks is still true.
uint64_t pl_file_epoch(int handle);

// Byte-range locks: open-file-description locks, which conflict between two
// opens of one file even inside one process.  A file system without locking
// counts as success.
enum PlLockMode : int {
    PL_LOCK_NOWAIT = 0,  // one try
    PL_LOCK_RETRY = 1,   // the platform's short retry: ten tries one second apart
    PL_LOCK_WAIT = 2,    // wait until granted
};
// 0 when locked, -2 when another open holds a conflicting lock, -1 on error.
// (On a read-only handle the lock is a shared one: it still excludes every
// other program's lock on the range but not another reader's.)  PL_LOCK_WAIT
// waits in the kernel and is granted the moment the holder lets go; while
// it waits, the wait hook (if one is set) is called with the handle, and the
// wait ends with -3 when pl_lock_give_up is called (from a signal handler or
// the hook's key watch).
int pl_lock(int handle, int64_t offset, int64_t length, int mode);
// Releases this open's lock on the range: 0, or -1.
int pl_unlock(int handle, int64_t offset, int64_t length);
// A shared lock, which any number of opens may hold together and which
// keeps every other open from taking an exclusive one on the range: 0, -2
// when another open holds an exclusive lock there and wait is false, -1 on
// error.  With wait the call returns once the exclusive holder lets go (no
// message, no giving up: such locks are held only for moments).  pl_unlock
// or closing the handle releases it.
int pl_lock_shared(int handle, int64_t offset, int64_t length, bool wait);

// Called once when a PL_LOCK_WAIT has to wait (with true) and once when the
// wait is over (with false), so the program can say what it waits for.
void pl_set_lock_wait_hook(void (*hook)(int handle, bool waiting));
// Ends the lock wait in progress (or the next one) with -3.
void pl_lock_give_up();

// The identity of a file itself, whatever name or spelling reaches it.
struct PlFileId {
    uint64_t device;  // the file system's device number
    uint64_t inode;  // the file's number on it
};
// 0 and the identity, or -1 (no such file / bad handle).
int pl_file_id(int handle, PlFileId *id);
// As pl_file_id for the file a name reaches.
int pl_name_id(const char *name, PlFileId *id);
// The identity of the file that the name a handle was opened by (as pl_open
// found it on disk) names now: 0, or -1 (no such file, or a handle pl_open
// did not make).  One look at the name, without resolving it again.
int pl_opened_name_id(int handle, PlFileId *id);

// Creates a new, empty file with a unique name in the directory of name
// (resolved as pl_open resolves it) and returns its handle, its name in out;
// -1 when it cannot.  The file is made exclusively and never through a
// symbolic link (a name that exists, link or not, is passed over for
// another), so whoever else can write the folder cannot make it land
// elsewhere.  A file made there can replace name with pl_rename, or take a
// name that is still free with pl_rename_new.
int pl_create_beside(const char *name, char *out, size_t out_size);
// Creates a new file under exactly this name (not resolved, no link
// followed), readable and writable by the user alone, and returns its
// handle; -2 when the name exists already (a file, a link, anything), -1
// when the file cannot be made.  For work files in folders others may
// write to.
int pl_create_private(const char *name);
// Renames from to to only while to names nothing (not even a dangling
// link): 0, or -1 (EEXIST when it does).  The check and the rename are one
// step.
int pl_rename_new(const char *from, const char *to);
// Gives the file of handle the permission bits of the file of old_handle,
// and its owner and group where this user may set them (a group this user
// belongs to; any owner for the super-user).  -1 with the reason when the
// old file may not be written by this user (pl_read_only), so that a
// replacement never makes a file writable that was not, or when the bits
// cannot be set.
int pl_copy_access(int handle, int old_handle);
// Makes what was written to the file durable (its data and its length):
// 0, or -1.
int pl_sync(int handle);
// True when this program wrote to the file or set its length through the
// handle since the handle's last pl_sync (or its opening).
bool pl_unsynced(int handle);
// Makes the folder that holds name durable: the files made, renamed and
// deleted in it.  0, or -1.
int pl_sync_folder(const char *name);

// The recording seam of the crash tests: while a recorder is set, every
// file change and sync that succeeded is handed to it as it happens, with
// the file's identity (and for names, the resolved path).  Writes carry
// their bytes; nothing is kept by the platform.
enum PlEventKind : int {
    PL_EVENT_CREATE = 0,      // name: a new file (identity file), empty
    PL_EVENT_WRITE = 1,       // file, offset, count bytes of data
    PL_EVENT_SET_LENGTH = 2,  // file, offset = the new length
    PL_EVENT_RENAME = 3,      // name -> name2 (replacing what name2 named)
    PL_EVENT_DELETE = 4,      // name
    PL_EVENT_SYNC = 5,        // file: its data and length are durable
    PL_EVENT_SYNC_FOLDER = 6, // name: the folder's entries are durable
};
// One recorded file change (see PlEventKind for the fields each kind sets).
struct PlFileEvent {
    int kind;  // a PlEventKind
    PlFileId file;  // the file changed or synced
    int64_t offset;  // where a write starts, or the new length
    int32_t count;  // bytes written
    const void *data;  // the bytes written, valid during the call
    const char *name;  // the name created, deleted or renamed, or the folder synced
    const char *name2;  // the new name of a rename
};
// Sets the recorder (null: none).  For tests.
void pl_set_file_recorder(void (*recorder)(const PlFileEvent *event));

// The operating system's reason for the most recent failed file call
// (open, read, write, set length, lock, rename, delete), as one line of
// text; empty when none failed yet.
const char *pl_os_reason();

// Fault injection for tests: make the nth call from now (1 = the next one)
// of a kind of file routine fail as if the system had refused it; with
// persistent set, that call and every later one fail.  n = 0 switches the
// kind back to normal.  A failed read, write or set-length returns -1
// (errno EIO); a failed open returns -1 (errno EIO); PL_FAULT_LOCK makes
// pl_lock return -1 and PL_FAULT_LOCK_BUSY makes it return -2 as if another
// open held the range; a failed pl_sync or pl_sync_folder returns -1 (errno
// EIO) and makes nothing durable.
enum PlFaultKind : int {
    PL_FAULT_READ = 0,
    PL_FAULT_WRITE = 1,
    PL_FAULT_LOCK = 2,
    PL_FAULT_SET_LENGTH = 3,
    PL_FAULT_LOCK_BUSY = 4,
    PL_FAULT_OPEN = 5,
    PL_FAULT_LENGTH = 6,  // pl_length returns -1
    PL_FAULT_SYNC = 7,  // pl_sync returns -1
    PL_FAULT_SYNC_FOLDER = 8,  // pl_sync_folder returns -1
    PL_FAULT_KINDS = 9,
};
// Arms the fault of kind (a PlFaultKind) for the nth call from now.
void pl_fail_nth(int kind, int n, bool persistent = false);
// Calls of the kind made since its last pl_fail_nth (or the start).
int pl_fault_calls(int kind);
// Every kind back to normal, counts to 0.
void pl_fault_reset();

// Resolves a typed name to the name on disk (case-insensitive, '\' as '/').
// A name that matches nothing comes back with only its separators mended.
// Returns 0, or -1 when out is too small.
int pl_resolve_name(const char *typed, char *out, size_t out_size);

// Directory search: ordinary files whose names match the wildcard pattern
// ('*' and '?', case-insensitive; the directory part is resolved as above),
// one after another, names as they are on disk.  Names longer than 12
// characters are left out.  0 with the name in name[13], -1 when no more.
int pl_find_first(const char *pattern, char name[13]);
// The next name of the search begun by pl_find_first: 0, or -1 when no more.
int pl_find_next(char name[13]);
// The same search with names of any length that fits size bytes with its
// terminator (longer names are left out), for a chooser that shows them.
int pl_find_all_first(const char *pattern, char *name, size_t size);
// The next name of that search: 0, or -1 when there are no more.
int pl_find_all_next(char *name, size_t size);

// ---------------------------------------------------------------------------
// Clock, processes, temporary names
// ---------------------------------------------------------------------------
void pl_today(int *year, int *month, int *day);
// The time of day (any pointer may be null).
void pl_time_of_day(int *hour, int *minute, int *second, int *hundredths);
// Tests pin the clock; a year of 0 unpins it.
void pl_pin_clock(int year, int month, int day, int hour, int minute, int second);

// The process number.
int32_t pl_pid();
// True when a process with this number runs on this machine.
bool pl_process_alive(int32_t pid);

// Replaces the trailing six X characters of the template (a writable string)
// with a unique suffix, creates the file in the current directory and
// returns its handle, or -1.
int pl_temp_file(char *name_template);

// Runs a program with one argument and waits for it, giving it the terminal
// for the duration.  0 when it ran (whatever its exit code), -1 when it could
// not be started.
int pl_run(const char *program, const char *argument);
