// File utilities shared by every module that handles files: opening and
// creating in the library's one mode, byte-range locks with the library's
// retry rule, default extensions, name pieces, file-name characters, the
// directory search, and little-endian byte access for on-disk layouts.
#pragma once

#include <cstdint>
#include <cstring>

// Modes of uzopen_file.
constexpr int16_t UZ_OPEN = 0;        // an existing file
constexpr int16_t UZ_CREATE_NEW = 1;  // fails when the file exists
constexpr int16_t UZ_RECREATE = 2;    // replaces an existing file

// Size of the buffer of uzfind_first / uzfind_next.
constexpr int UZ_FIND_BUFFER = 14;
// Characters of a name that uzadd_ext keeps before adding the extension.
constexpr int UZ_NAME_MAX = 64;
// Room for a file name kept by an open database, index or memo file: an
// ordinary Linux path with its extension and the terminator.  Names that do
// not fit are refused, never cut.
constexpr int UZ_PATH_ROOM = 260;

// The file handle, or -1 after reporting 100 (create) or 120 (open).
int16_t uzopen_file(const char *name, int16_t mode);
// The byte of a database or index file on which every program that has
// the file open holds a shared lock, far beyond every lock range of the
// formats; a program that replaces the file holds it exclusively meanwhile.
constexpr int64_t UZ_OPEN_MARK = 4000000000LL;
// Opens an existing file (as uzopen_file mode UZ_OPEN) and takes its shared
// open mark, waiting while a program that replaces the file holds it.  That
// wait ends on the file that was replaced, so the name is opened again until
// the file opened is the one the name names.  The handle, or -1 after a
// report (120 opening, 400 locking).
int16_t uzopen_marked(const char *name);

// Making a file under a name: the new file is written beside the name and
// put in its place in one step, so that a failure, a killed program or a
// power cut leaves either the old file (or none) or the new one whole, and
// never writes through a link planted under the name.
struct UZ_REPLACEMENT {
    int16_t handle;     // the new file, open for writing (stays open)
    int16_t old;        // the old file, holding its open mark exclusively; -1
    int16_t new_only;   // the name must still be free when the file is put in place
    int16_t in_place;   // 1 once the new file has the name (set by uzreplace_commit)
    char name[UZ_PATH_ROOM];          // the name the file is made under
    char beside[UZ_PATH_ROOM + 64];   // the new file's name until then
};
// Begins making name: with mode UZ_CREATE_NEW the name must not exist (100);
// with UZ_RECREATE an existing file is replaced only while no other program
// has it open (its open mark: 100 "The file is open in another program.")
// and while this user may write it, and the new file gets its permission
// bits (and its owner and group where this user may give them).  0 with the
// new file's handle in r->handle, or -1 after a report (nothing left).
int16_t uzreplace_begin(UZ_REPLACEMENT *r, const char *name, int16_t mode);
// Puts the new file in place: syncs it (sync mode normal or full), renames
// it over the name (UZ_CREATE_NEW: only while the name is still free), syncs
// the folder, and lets the old file go.  r->handle stays open for the
// caller in either case.  0; or -1 after a report, with nothing changed
// under the name and the new file deleted; or, when only the folder's sync
// failed, -1 with r->in_place set and the new file under the name, after
// reporting 160 "The new file is in place, but a power cut may still undo
// it (its folder was not synced):" with the reason (a power cut may bring
// back the old file, or no file).
int16_t uzreplace_commit(UZ_REPLACEMENT *r);
// Gives up: closes and deletes the new file, lets the old one go.
void uzreplace_abort(UZ_REPLACEMENT *r);

// How far the library goes to keep the files whole through a power cut or
// a machine stop (a killed program never loses what a routine reported
// written, in any mode):
//   UZ_SYNC_OFF     no syncs.  A power cut may leave files that no longer
//                   open, lose or double records, or leave a memo record
//                   naming a text that never reached the disk.
//   UZ_SYNC_NORMAL  a sync wherever the order of writes matters: a new file
//                   before it is renamed into place and the folder after
//                   it, a pack or zap progress record before the moves it
//                   covers, a memo text before the record names it, an
//                   index's change mark before its first changed block and
//                   the blocks before the mark is cleared.  A power cut
//                   leaves files that open (or that the next open mends)
//                   and may lose the last writes reported done.
//   UZ_SYNC_FULL    as normal, and every write routine that reports success
//                   has its data on disk when it returns, or, for writes
//                   made under the whole-file lock, when that lock is given
//                   back (dzunlock, dzclose).
// The mode is read from the environment variable QUORIX_SYNC ("off",
// "normal", "full") when the program starts; normal when it is not set, and
// normal with a message on standard error when it holds anything else.
constexpr int16_t UZ_SYNC_OFF = 0;
// Sync mode normal (see above).
constexpr int16_t UZ_SYNC_NORMAL = 1;
// Sync mode full (see above).
constexpr int16_t UZ_SYNC_FULL = 2;
// Sets the sync mode (UZ_SYNC_OFF, UZ_SYNC_NORMAL or UZ_SYNC_FULL) and returns
// the mode before; any other value (-1) only returns the mode in force.
int16_t uzsync_mode(int16_t mode);
// "off", "normal" or "full".
const char *uzsync_name(int16_t mode);
// Sets the mode from QUORIX_SYNC again (done once at program start).
void uzsync_from_environment();
// An ordering point: in modes normal and full, what was written to the file
// reaches the disk before anything written after this call.  0, or -1 after
// reporting 160 with name (with name null nothing is reported: the caller
// reports, uzos_reason holds the reason).
int16_t uzsync_order(int16_t handle, const char *name);
// A completion point: in mode full, what was written to the file since it
// was last synced is on the disk when this returns.  0, or -1 after
// reporting 160 (name null: as for uzsync_order).
int16_t uzsync_done(int16_t handle, const char *name);
// After a file was made, renamed or deleted in a folder: in modes normal and
// full the folder that holds name reaches the disk.  0, or -1 after a report.
int16_t uzsync_folder(const char *name);

// 0 locked, -2 held by another program and wait is 0, -1 after reporting 400.
// With wait set a conflict is waited for without time limit: the lock is
// granted the moment the other program lets go.  Meanwhile the screen says
// which file is waited for, and Esc gives the wait up (400, -1).
int16_t uzlock_bytes(int16_t handle, int32_t offset, int32_t length, int16_t wait);
// The message shown while a lock is waited for is drawn by the window
// routines, which install it here when they start: called with the file's
// name and true when a wait begins, with false when it ends.
using UzLockWaitWindow = void (*)(const char *name, bool waiting);
// Installs the routine (see UzLockWaitWindow); null: no message.
void uzset_lock_wait_window(UzLockWaitWindow show);
// The routine that closes every open database, with its index and memo
// files, at the normal end of the program: installed by the database
// routines when they start, run by wzexit with exit code 0 (and at the
// return from main) before the process ends, at most once.
using UzCloseAll = void (*)();
// Installs the routine (null: none).
void uzset_close_all(UzCloseAll close_all);
// Runs the installed routine, once; later calls do nothing.
void uzclose_all();
// 0, or -1 after reporting 450.
int16_t uzunlock_bytes(int16_t handle, int32_t offset, int32_t length);
// destination (UZ_NAME_MAX + 2 + the extension's length bytes at least)
// receives the first UZ_NAME_MAX characters of name, trailing blanks cut, in
// upper case, with the default extension added when its last path component
// has none.
void uzadd_ext(char *destination, const char *name, const char *extension);
// As uzadd_ext, but nothing is ever cut: 0 with the built name in
// destination (room bytes), or -1 (destination empty) when the name with
// its extension would not fit.
int16_t uzfile_name(char *destination, int32_t room, const char *name, const char *extension);
// 1 when name names no file of its own: nothing but blanks, or a folder
// (ending in a path separator).  Building a file name from it would give a
// hidden name made of the extension alone.
int16_t uzname_empty(const char *name);
// The operating system's reason for the most recent failed file call, one
// line for an error window.
const char *uzos_reason();
// The name under which uzopen_file opened a handle (for the lock-wait
// message), or "" when it is not known.
const char *uzhandle_name(int16_t handle);
// destination receives the name without its directory (keep_directory 0)
// and/or without its extension (keep_extension 0); with both 0 at most 8
// characters.
void uzname_piece(char *destination, const char *name, int16_t keep_directory, int16_t keep_extension);
// 1 when c may stand in a file name: letters, digits, '\', '.', '_', ':'.
int16_t uzname_char(char c);
// 0 and the first matching name in buffer (UZ_FIND_BUFFER bytes), nonzero
// when no ordinary file matches the pattern.
int16_t uzfind_first(const char *pattern, char *buffer);
// 0 and the next matching name in buffer, nonzero when the search is over.
int16_t uzfind_next(char *buffer);

// Little-endian access to the bytes of on-disk layouts.
inline uint16_t uzget16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The 32-bit little-endian word at p.
inline uint32_t uzget32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Writes v at p as a 16-bit little-endian word.
inline void uzput16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Writes v at p as a 32-bit little-endian word.
inline void uzput32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// An IEEE double as eight little-endian bytes (numeric keys, compiled
// expressions).
inline double uzget_double(const uint8_t *p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// Writes value at p as eight little-endian bytes.
inline void uzput_double(uint8_t *p, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
