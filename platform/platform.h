// The platform layer: the only code that talks to the operating system.
//
// It stands in for the PC and DOS services the library was designed for:
// a 25 x 80 text display held as two-byte cells, a keyboard giving PC key
// codes, shared files with byte-range locks, DOS-like names, a directory
// search, the clock, processes and temporary names.  Nothing above this
// folder includes an operating-system header.
//
// These routines lie beneath the error report: none of them reports an
// error number.  A file routine that fails returns -1 (or false) and keeps
// the system's reason for pl_os_reason; the caller reports.  Only
// pl_lock and pl_lock_shared take byte-range locks; pl_unlock and pl_close
// give them back, and the system drops every lock of a killed program.
// Files are written straight through to the system (no buffer here), so a
// kill leaves every pl_write that returned, and a full disk is a pl_write
// that returns -1.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Display memory.  None of these routines reports, touches a file or locks.
// ---------------------------------------------------------------------------
// Rows of the display.
constexpr int PL_ROWS = 25;
// Columns of the display.
constexpr int PL_COLS = 80;

// The display memory: PL_ROWS x PL_COLS cells of two bytes each, character
// (code page 437) then attribute.  Cell (r, c) is at byte r * 160 + c * 2.
// The screen routines read and write it directly; the console backend shows
// it when the program is about to wait for a key.  It starts as blanks in
// attribute 7.
uint8_t *pl_display();

// Video mode: 3 (colour, 80 columns) normally, 7 (monochrome) only when a
// test asks for it with pl_set_monochrome.
int pl_video_mode();
// Columns of the video mode: 80.
int pl_video_columns();
// Tests: switches the video mode to 7 (mono set) or back to 3.
void pl_set_monochrome(bool mono);

// Moves the cursor to row and col; a position off the display (a negative
// row or column) hides it.
void pl_cursor_move(int row, int col);
// The cursor's row and column and whether it is shown (on the display),
// stored at row, col and visible (any pointer may be null).
void pl_cursor_get(int *row, int *col, bool *visible);
// Sets the cursor shape as PC scan lines first to last (not checked); the
// terminal maps it to a block, underline or bar cursor (pl_cursor_style).
void pl_cursor_shape(int first, int last);
// The cursor shape as set by pl_cursor_shape (6, 7 at the start; 11, 12 in
// mode 7 after a script start), stored at first and last (null: not stored).
void pl_cursor_shape_get(int *first, int *last);

// Scrolls the rectangle top, left to bottom, right (inclusive bounds, cut
// to the display; an empty one does nothing) by lines: positive up,
// negative down; 0, or at least its height, clears it.  New cells are
// blanks in attr.
void pl_scroll(int top, int left, int bottom, int right, int lines, uint8_t attr);

// ---------------------------------------------------------------------------
// Keyboard and console.  None of these reports, touches a file or locks.
// ---------------------------------------------------------------------------
// Waits for one key and returns its PC key code: 1..255 for a character, scan
// code x 256 for an extended key (platform/keycodes.h).  Shows the display
// first.  Keys typed while the terminal is too small for the display are
// dropped (Esc excepted); a typed character the display cannot show rings
// the bell and is dropped.  The headless console returns Esc (27) at once;
// the script console ends the program (exit code 99) when its keys have run
// out; the terminal ends it (exit code 1) when its input has ended.
int32_t pl_key_read();
// True when a key is waiting (never blocks; always false on the headless
// console).
bool pl_key_waiting();
// Drops the keys typed ahead that the program has not read yet, on the real
// terminal (and those kept from a lock wait): a box that asks for a key
// then closes only on a key pressed while it is shown.
void pl_key_drop_typed();

// Pasted text (the terminal's bracketed paste) reaches only a data-entry
// field: while pl_paste_accept is on, pl_key_read gives the pasted
// characters up to the first line end or other control key and drops the
// rest of the paste; while it is off (menus, results, messages), pasted
// text is dropped whole.  on switches it (off at the start).
void pl_paste_accept(bool on);
// True when the key pl_key_read gave last came from a paste.
bool pl_key_pasted();
// Drops what is left of the paste in progress (a field that is full).
void pl_paste_drop();

// Writes the n bytes at bytes to the console (the bell 7, the no-window
// error text, a headless report's lines): on the headless console to
// standard error (or the console sink) with every control byte but the
// line end as \xNN and bells dropped; on the terminal where the cursor is;
// on the script console into pl_script_console_text.  Nothing for null or
// n 0.
void pl_console_write(const char *bytes, size_t n);

// Sends the display cells that changed since the last time (terminal backend;
// nothing for the script backend).  pl_key_read does this itself.
void pl_flush();

// Ends the process with the exit code, after calling the exit hook (tests)
// and giving the terminal back in its normal mode (terminal backend).  It
// ends the process at once: no static destructor or exit routine of the
// program runs, so whoever wants the databases closed calls uzclose_all
// first (wzexit does); open files are left as a kill leaves them.
[[noreturn]] void pl_exit(int code);

// Sets hook, a routine called by pl_exit just before the process ends,
// with the exit code (once; null: none): tests use it to hand the final
// screen to their parent process.
void pl_set_exit_hook(void (*hook)(int code));

// ---------------------------------------------------------------------------
// Console backends.  Starting one gives the terminal back first when it was
// the backend.
// ---------------------------------------------------------------------------
// The headless console, which a program has until it starts another one
// (and again after the terminal is stopped): console text goes to standard
// error, and a wait for a key returns Esc at once.  An error report then
// writes its lines to standard error and the routine returns its error
// result as usual.  The display memory stays as it is.
void pl_start_headless();
// True while the headless console is the backend (the one a program starts
// with).
bool pl_console_headless();
// Hands the headless console's text (the lines of error reports, as they
// are written, control bytes raw) to sink instead of standard error; null
// gives it back to standard error.  For programs that format reports
// themselves.
void pl_set_console_sink(void (*sink)(const char *bytes, size_t n));
// Copies the n bytes at bytes to out with every control byte (0x00-0x1F,
// 0x7F, and the C1 controls U+0080-U+009F written in UTF-8) as the four
// characters \xNN, line ends kept when keep_line_ends is set.  out needs
// room for 4 * n bytes; returns the number written.  The headless console
// writes all its text this way.
size_t pl_escape_controls(const char *bytes, size_t n, char *out, bool keep_line_ends);
// True when the stream (0 standard input, 1 output, 2 error, or any other
// open descriptor) is a terminal.
bool pl_is_terminal(int stream);

// The result of pl_start_terminal (and pl_start_terminal_fds) for a
// terminal that cannot address the cursor (such as "dumb").
constexpr int PL_TERMINAL_INCAPABLE = -2;
// Starts the real terminal on standard input and output: raw mode (so
// Ctrl+C, Ctrl+Z and Ctrl+\ are keys, not signals), diffed output, signal
// handling, following the capabilities of TERM's terminfo entry
// (platform/terminal.h starts it on other descriptors for tests;
// platform/keydecode.h holds the decoding of terminal input into key
// codes).  Returns 0; -1 when standard input or output is not a terminal;
// PL_TERMINAL_INCAPABLE when TERM names a terminal that cannot address the
// cursor; nothing is started then.  Installs handlers that give the
// terminal back in its normal mode: SIGTERM, SIGHUP, SIGINT, SIGQUIT and
// SIGABRT (then the signal's default action), SIGTSTP and SIGCONT (back
// while stopped, taken again after), SIGWINCH (redraw), and the crash
// signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGALRM, SIGUSR1 and
// SIGUSR2 (then the handler there before).  They stay until the terminal is
// given back (pl_exit, pl_stop_terminal, the end of main, another backend),
// which puts the crash signals' earlier handlers back and the default
// action for the others.
int pl_start_terminal();

// The script console for tests.  Keys come from a script in a readable
// notation: quoted text types its characters ("dzuse"), names give keys
// (Enter, Esc, Tab, Shift-Tab, Backspace, Up, Down, Left, Right, Home, End,
// PgUp, PgDn, Ins, Del, Ctrl-Home, Ctrl-End, F1..F10, Alt-A..Alt-Z,
// Ctrl-A..Ctrl-Z, Space), a key may carry a repeat count (Down*3), a number
// like 0x3B00 gives a raw key code, Size=60x20 makes the console present a
// screen of 60 columns and 20 rows from there on (the full 80 x 25 until
// then; see the terminal's size rule), Paste"text" sends text as a
// bracketed paste (\r and \n are line ends there).  Items are separated by
// blanks.  When the keys run out, or the script is malformed, a clear
// message goes to stderr and the process ends with exit code 99.  Starting
// again resets display, cursor, bells and console text; script null starts
// with no keys.
void pl_start_script(const char *script);
// Adds the keys of script (the notation above; null: none) to the running
// script.
void pl_script_push(const char *script);
// Number of bells (character 7 written to the console) since the script
// console started.
int pl_script_bells();
// Number of keys still waiting in the script.
int pl_script_keys_left();
// Everything written with pl_console_write except bells, since the script
// console started (valid until the next write).
const char *pl_script_console_text();
// One row of the display as text (CP437 bytes, 80 characters; a cell holding
// 0 reads as a blank), and the attribute of one cell: readable checks for
// tests.  The row text stays valid for the next seven calls, so two rows can
// be compared in one expression; a row off the display reads as "".
const char *pl_screen_row(int row);
// The attribute byte of cell (row, col); 0 for a cell off the display.
uint8_t pl_screen_attr(int row, int col);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
// Handles are small non-negative integers (below 1024); -1 means failure.
// Names are resolved as DOS did: when a name does not exist exactly, each
// component is matched case-insensitively against its directory (an exact
// match wins, then the smallest of several); '\' counts as a path
// separator.  Only pl_lock and pl_lock_shared take locks.
// Modes of pl_open.
enum PlOpenMode : int {
    PL_OPEN_SHARED = 0,     // existing file, read and write, shared
    PL_CREATE_NEW = 1,      // create, fail if it exists
    PL_CREATE_REPLACE = 2,  // create, or empty an old file in place
};
// Opens the file name in mode (a PlOpenMode) for reading and writing;
// created files get read and write permission for all, less the umask.
// Only ordinary files open (a folder, device or FIFO gives EISDIR or
// ENODEV).  PL_OPEN_SHARED falls back to a read-only open when the file or
// its file system refuses writing (no write permission, a read-only mount):
// reading and locking then work, and every write or length change fails
// with the reason the read-write open was refused.  PL_CREATE_REPLACE
// empties an existing file where it is, so a kill or a full disk after it
// leaves the file short or empty.  The handle, or -1 (pl_os_reason says
// why; an empty name gives -1 without one).
int pl_open(const char *name, int mode);
// Closes handle, releasing its byte-range locks (and its open mark): 0, or
// -1 (a bad handle).
int pl_close(int handle);
// True when handle was opened read-only by that fallback.
bool pl_read_only(int handle);
// Deletes the file name (resolved): 0, or -1 (pl_os_reason says why; an
// empty name gives -1 without one).  Its locks go with the last handle.
int pl_delete(const char *name);
// Renames from to to (both resolved), replacing a file there in one step:
// 0, or -1 (pl_os_reason says why).
int pl_rename(const char *from, const char *to);
// True when the name (resolved as pl_open does) names a file or anything
// else that exists.
bool pl_exists(const char *name);

// Reads count bytes at offset of the file of handle into buf: the count
// read (fewer at the end of the file), or -1 (pl_os_reason says why; a bad
// handle, offset or count gives -1 without one).
int32_t pl_read(int handle, int64_t offset, void *buf, int32_t count);
// Writes the count bytes of buf at offset of the file of handle, extending
// it as needed: count, or -1 (pl_os_reason says why: a full disk is "No
// space left on device", a read-only handle the reason its write open was
// refused; a bad handle, offset or count gives -1 without one).  After a
// -1 any first part of the bytes may have reached the file.
int32_t pl_write(int handle, int64_t offset, const void *buf, int32_t count);
// The length of the file of handle in bytes, or -1 (a bad handle).
int64_t pl_length(int handle);
// Cuts or extends (with zeros) the file of handle to length bytes: 0, or -1
// (pl_os_reason says why; a bad handle or negative length gives -1 without
// one).  Moves the handle's epoch.
int pl_set_length(int handle, int64_t length);

// For the file of handle, a number that moves whenever this program gives
// up a byte-range lock on the file, sets its length or closes it, and
// whenever it deletes, renames, links or re-creates any file.  While it
// stands still, every lock this program held on the file is still held
// and this program has not cut it, so what it learnt about the file's
// length under those locks is still true.
uint64_t pl_file_epoch(int handle);

// Byte-range locks: open-file-description locks, which conflict between two
// opens of one file even inside one process, and which the system drops
// when the last descriptor of the open is closed or the program is killed.
// A file system without locking counts as success.
// Modes of pl_lock.
enum PlLockMode : int {
    PL_LOCK_NOWAIT = 0,  // one try
    PL_LOCK_RETRY = 1,   // the platform's short retry: ten tries one second apart
    PL_LOCK_WAIT = 2,    // wait until granted
};
// Locks length bytes (above 0) from offset (0 or more) of the file of
// handle exclusively, in mode (a PlLockMode), and keeps the lock until
// pl_unlock of the range or pl_close.  0 when locked (or held already by
// this open), -2 when another open holds a conflicting lock (PL_LOCK_NOWAIT,
// or PL_LOCK_RETRY after its ten tries), -1 on error (pl_os_reason says why;
// a bad handle, range or mode gives -1 without one).  (On a read-only
// handle the lock is a shared one: it still excludes every other program's
// lock on the range but not another reader's.)  PL_LOCK_WAIT waits in the
// kernel and is granted the moment the holder lets go; while it waits, the
// wait hook (if one is set) is called with the handle, a timer signal
// (SIGRTMIN+3, every 200 ms; its earlier handler is put back after) wakes
// it to look at the keyboard, where Esc gives the wait up (the other keys
// typed are kept for pl_key_read), and the wait ends with -3 when
// pl_lock_give_up is called (from a signal handler or the hook's key watch).
int pl_lock(int handle, int64_t offset, int64_t length, int mode);
// Releases this open's lock on length bytes from offset of the file of
// handle (a range not locked is no error) and moves the handle's epoch: 0,
// or -1 (a bad handle or range; pl_os_reason for a refusal).
int pl_unlock(int handle, int64_t offset, int64_t length);
// A shared lock on length bytes from offset of the file of handle, which
// any number of opens may hold together and which keeps every other open
// from taking an exclusive one on the range: 0, -2 when another open holds
// an exclusive lock there and wait is false, -1 on error (a bad handle or
// range; pl_os_reason for a refusal).  With wait the call returns once the
// exclusive holder lets go (no message, no giving up: such locks are held
// only for moments).  pl_unlock or closing the handle releases it.
int pl_lock_shared(int handle, int64_t offset, int64_t length, bool wait);

// Sets hook (null: none), called once when a PL_LOCK_WAIT has to wait (with
// the handle and true) and once when the wait is over (with false), so the
// program can say what it waits for.  uzlock_bytes sets its own.
void pl_set_lock_wait_hook(void (*hook)(int handle, bool waiting));
// Ends the lock wait in progress (or the next one) with -3.  Safe to call
// from a signal handler.
void pl_lock_give_up();

// The identity of a file itself, whatever name or spelling reaches it.
struct PlFileId {
    uint64_t device;  // the file system's device number
    uint64_t inode;  // the file's number on it
};
// 0 and the identity of the file of handle stored at id (as the open found
// it), or -1 (a bad handle).
int pl_file_id(int handle, PlFileId *id);
// As pl_file_id for the file the name reaches (resolved): 0, or -1 (no
// such file).
int pl_name_id(const char *name, PlFileId *id);
// The identity of the file that the name a handle was opened by (as pl_open
// found it on disk) names now: 0, or -1 (no such file, or a handle pl_open
// did not make).  One look at the name, without resolving it again.
int pl_opened_name_id(int handle, PlFileId *id);

// Creates a new, empty file with a unique name in the directory of name
// (resolved as pl_open resolves it) and returns its handle, its name in out;
// -1 when it cannot (pl_os_reason says why: out_size too small, no such
// folder, no permission, a full disk).  The file is made exclusively and
// never through a symbolic link (a name that exists, link or not, is
// passed over for another), so whoever else can write the folder cannot
// make it land elsewhere.  A file made there can replace name with
// pl_rename, or take a name that is still free with pl_rename_new.  A
// killed program leaves it there (a hidden name beginning with ".qx" and
// ending in ".tmp").
int pl_create_beside(const char *name, char *out, size_t out_size);
// Creates a new file under exactly this name (not resolved, no link
// followed), readable and writable by the user alone, and returns its
// handle; -2 when the name exists already (a file, a link, anything), -1
// when the file cannot be made (pl_os_reason says why).  For work files in
// folders others may write to.
int pl_create_private(const char *name);
// Renames from to to only while to names nothing (not even a dangling
// link): 0, or -1 (pl_os_reason says why; EEXIST when it does).  The check
// and the rename are one step (where the file system cannot rename so, a
// link under the new name and the removal of the old one).
int pl_rename_new(const char *from, const char *to);
// Gives the file name also the name to (both resolved), so that either
// name leads to the same file, only while to names nothing: 0, or -1
// (pl_os_reason says why; EEXIST when to exists, EINVAL for an empty
// name).  For keeping a file under a second name while another takes its
// first.
int pl_link(const char *name, const char *to);
// Gives the file of handle the permission bits of the file of old_handle,
// and its owner and group where this user may set them (a group this user
// belongs to; any owner for the super-user).  -1 with the reason when the
// old file may not be written by this user (pl_read_only), so that a
// replacement never makes a file writable that was not, or when the bits
// cannot be set.
int pl_copy_access(int handle, int old_handle);
// Makes what was written to the file of handle durable (its data and its
// length): 0, or -1 (pl_os_reason says why).
int pl_sync(int handle);
// True when this program wrote to the file or set its length through the
// handle since the handle's last pl_sync (or its opening).
bool pl_unsynced(int handle);
// Makes the folder that holds name durable: the files made, renamed and
// deleted in it (a file system that cannot sync a folder counts as done).
// 0, or -1 (pl_os_reason says why).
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
    PL_EVENT_LINK = 7,        // name -> name2 (a second name of the same file)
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
// Sets recorder (null: none), called with each event as it happens.  For
// tests.
void pl_set_file_recorder(void (*recorder)(const PlFileEvent *event));

// The operating system's reason for the most recent failed file call
// (open, read, write, set length, lock, rename, delete), as one line of
// text (a static buffer); empty when none failed yet.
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
    PL_FAULT_READ = 0,        // pl_read
    PL_FAULT_WRITE = 1,       // pl_write
    PL_FAULT_LOCK = 2,        // pl_lock fails
    PL_FAULT_SET_LENGTH = 3,  // pl_set_length
    PL_FAULT_LOCK_BUSY = 4,   // pl_lock finds the range held
    PL_FAULT_OPEN = 5,        // pl_open and pl_create_private
    PL_FAULT_LENGTH = 6,  // pl_length returns -1
    PL_FAULT_SYNC = 7,    // pl_sync returns -1
    PL_FAULT_SYNC_FOLDER = 8,  // pl_sync_folder returns -1
    PL_FAULT_KINDS = 9,   // the number of kinds
};
// Arms the fault of kind (a PlFaultKind; others are ignored) for the nth
// call from now, and starts its count again (see above).
void pl_fail_nth(int kind, int n, bool persistent = false);
// Calls of the kind made since its last pl_fail_nth (or the start); 0 for
// a kind that is none.
int pl_fault_calls(int kind);
// Every kind back to normal, counts to 0.
void pl_fault_reset();

// Resolves the typed name to the name on disk (case-insensitive, '\' as
// '/') into out (out_size bytes).  A name that matches nothing comes back
// with only its separators mended (from the first component that matches
// nothing on).  Returns 0, or -1 when out is too small (out empty) or an
// argument is null.  Touches no file.
int pl_resolve_name(const char *typed, char *out, size_t out_size);

// Directory search: ordinary files whose names match the wildcard pattern
// ('*' and '?', case-insensitive; the directory part is resolved as above),
// one after another, names as they are on disk, sorted ignoring case;
// names beginning with '.' only for a pattern that does.  Names longer than
// 12 characters are left out.  0 with the first name in name[13], -1 when
// none matches or the folder cannot be read.  The names are listed when the
// search starts; one search at a time (each first call ends the last).
int pl_find_first(const char *pattern, char name[13]);
// The next name of the search begun by pl_find_first: 0, or -1 when no more.
int pl_find_next(char name[13]);
// The same search for pattern with names of any length that fits size
// bytes with its terminator (longer names are left out), for a chooser that
// shows them: 0 with the first name in name, -1 when none.
int pl_find_all_first(const char *pattern, char *name, size_t size);
// The next name of that search: 0, or -1 when there are no more.
int pl_find_all_next(char *name, size_t size);

// ---------------------------------------------------------------------------
// Clock, processes, temporary names
// ---------------------------------------------------------------------------
// Today's local date (or the pinned one), stored at year, month and day
// (any pointer may be null).
void pl_today(int *year, int *month, int *day);
// The local time of day (or the pinned one, with hundredths 0), stored at
// hour, minute, second (59 at most) and hundredths (any pointer may be
// null).
void pl_time_of_day(int *hour, int *minute, int *second, int *hundredths);
// Tests pin the clock to the date and time given; a year of 0 unpins it.
void pl_pin_clock(int year, int month, int day, int hour, int minute, int second);

// The process number of this program.
int32_t pl_pid();
// True when a process with the number pid runs on this machine (under any
// user); false for pid 0 or less.
bool pl_process_alive(int32_t pid);

// Replaces the trailing six X characters of name_template (a writable
// string) with letters and digits that make a new name, creates that file
// exclusively (read and write for all, less the umask; the name is taken
// as it stands, relative to the current directory) and returns its handle;
// -1 (the six X put back) when the template does not end in six X or no
// file can be made.  The caller deletes it.
int pl_temp_file(char *name_template);

// Runs program (found through PATH when it holds no '/') with the one
// argument and waits for it, giving it the terminal for the duration (and
// taking it back, redrawn, after).  Meanwhile SIGINT and SIGQUIT are
// ignored by this program, so that Ctrl+C and Ctrl+\ reach the program
// only.  0 when it ran (whatever its exit code), -1 when it could not be
// started (an empty name, no such program).
int pl_run(const char *program, const char *argument);
