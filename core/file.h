// File utilities shared by every module that handles files: opening and
// creating in the library's one mode, byte-range locks with the library's
// retry rule, default extensions, name pieces, file-name characters, the
// directory search, and little-endian byte access for on-disk layouts.
//
// Names are resolved as the platform layer does (platform/platform.h): a
// name that does not exist exactly is matched ignoring case, and '\'
// counts as a path separator.  The extra lines of a report are the file's
// name and the operating system's reason (uzos_reason).  Only
// uzopen_marked, uzreplace_begin and uzlock_bytes take locks (and
// uzclose_all, through the routine it runs); the name, extension and byte
// routines neither report nor touch a file.
#pragma once

#include <cstdint>
#include <cstring>

// Modes of uzopen_file and uzreplace_begin.
constexpr int16_t UZ_OPEN = 0;        // an existing file, read and write, shared
constexpr int16_t UZ_CREATE_NEW = 1;  // a new file; fails when the name exists
constexpr int16_t UZ_RECREATE = 2;    // a new, empty file, replacing an existing one

// Size in bytes of the buffer of uzfind_first / uzfind_next: a name of up
// to 12 characters, its terminator and one spare zero.
constexpr int UZ_FIND_BUFFER = 14;
// Characters of a name that uzadd_ext keeps before adding the extension.
constexpr int UZ_NAME_MAX = 64;
// Room for a file name kept by an open database, index or memo file: an
// ordinary Linux path with its extension and the terminator.  Names that do
// not fit are refused, never cut.
constexpr int UZ_PATH_ROOM = 260;

// Opens name in mode (UZ_OPEN, UZ_CREATE_NEW or UZ_RECREATE; any other value
// opens as UZ_OPEN) for reading and writing in the shared mode, and keeps
// the name for uzhandle_name.  UZ_OPEN falls back to a read-only handle
// when the file may not be written (pl_open), so the first write then
// fails.  UZ_RECREATE keeps the name the old file has on disk, deletes it
// and creates the new file empty: a kill or a full disk from then on
// leaves no file, or an empty or short one, and nothing of the old one
// (uzreplace_begin is the safe way to replace a file).  The file handle, or -1 after reporting 100 (create,
// mode UZ_CREATE_NEW or UZ_RECREATE: the name exists or cannot be made) or
// 120 (open: no such ordinary file, no permission, too many files open),
// with name and the reason.  Takes no lock.
int16_t uzopen_file(const char *name, int16_t mode);
// The byte of a database or index file on which every program that has
// the file open holds a shared lock, far beyond every lock range of the
// formats; a program that replaces the file holds it exclusively meanwhile.
constexpr int64_t UZ_OPEN_MARK = 4000000000LL;
// Opens the existing file name (as uzopen_file mode UZ_OPEN) and takes its
// shared open mark, waiting (without a message and without giving up:
// such a hold lasts only moments) while a program that replaces the file
// holds it exclusively.  That wait ends on the file that was replaced, so
// the name is opened again (up to 20 times) until the file opened is the
// one the name names.  The handle, or -1 after a report (120: the open
// failed, or the file's identity could not be had; 400: the mark could not
// be locked), with the handle closed.  Leaves the shared lock on
// UZ_OPEN_MARK held until the handle is closed.
int16_t uzopen_marked(const char *name);

// Making a file under a name: the new file is written beside the name and
// put in its place in one step, so that a failure, a killed program or a
// power cut leaves either the old file (or none) or the new one whole, and
// never writes through a link planted under the name.  A killed program
// leaves the old file (or none) under the name, and the new file under its
// temporary name beside it (a hidden name beginning with ".qx" and ending
// in ".tmp"), which nothing deletes later.  The caller writes the new file
// through handle between uzreplace_begin and uzreplace_commit; a write that
// fails (a full disk: 160) is followed by uzreplace_abort.
struct UZ_REPLACEMENT {
    int16_t handle;     // the new file, open for writing (stays open); -1 none
    int16_t old;        // the old file, holding its open mark exclusively; -1 none
    int16_t new_only;   // 1: the name must still be free when the file is put in place
    int16_t in_place;   // 1 once the new file has the name (set by uzreplace_commit)
    char name[UZ_PATH_ROOM];          // the name the file is made under
    char beside[UZ_PATH_ROOM + 64];   // the new file's name until then ("" none)
};
// Begins making name, filling in r (whose old contents are not looked at):
// with mode UZ_CREATE_NEW the name must not exist (100); with UZ_RECREATE
// (or any other mode) an existing file is replaced only while no other
// program has it open (its open mark: 100 "The file is open in another
// program.") and while this user may write it (100 "The old file may not
// be replaced by this user:" and the reason), and the new file gets its
// permission bits (and its owner and group where this user may give them).
// The new file is made empty beside name, exclusively and never through a
// link.  0 with the new file's handle in r->handle, or -1 after a report
// (also 100 "File Name is too Long" for a name longer than UZ_PATH_ROOM - 1,
// 100 when the new file cannot be made, 120 when the old file cannot be
// opened, 400 when its open mark cannot be locked for a reason other than
// another program), with nothing left open or made.  Takes the old file's
// open mark exclusively without waiting and keeps it until
// uzreplace_commit or uzreplace_abort.
int16_t uzreplace_begin(UZ_REPLACEMENT *r, const char *name, int16_t mode);
// Puts the new file of r in place: syncs it (sync mode normal or full),
// renames it over the name (UZ_CREATE_NEW: only while the name is still
// free), syncs the folder (modes normal and full), and lets the old file go
// (closes it, which gives back its open mark).  r->handle stays open for
// the caller in either case.  0; or -1 after a report: 160 (the sync of the
// file failed) or 100 (the rename failed, or the name was taken meanwhile),
// with nothing changed under the name and the new file deleted; or, when
// only the folder's sync failed, -1 with r->in_place set and the new file
// under the name, after reporting 160 "The new file is in place, but a power
// cut may still undo it (its folder was not synced):" with the reason (a
// power cut may bring back the old file, or no file).  A kill before the
// rename leaves the old file, after it the new one.
int16_t uzreplace_commit(UZ_REPLACEMENT *r);
// Gives up r: closes and deletes the new file, closes the old one (giving
// back its open mark); r->handle and r->old become -1.  Reports nothing;
// may be called again.
void uzreplace_abort(UZ_REPLACEMENT *r);

// How far the library goes to keep the files whole through a power cut or
// a machine stop (a killed program never loses what a routine reported
// written, in any mode, except the record writes still waiting in their
// buffers under a whole-file lock: see docs/api.md):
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
// Sets the sync mode to mode (UZ_SYNC_OFF, UZ_SYNC_NORMAL or UZ_SYNC_FULL)
// and returns the mode before; any other value (-1) only returns the mode
// in force.  Reports nothing.
int16_t uzsync_mode(int16_t mode);
// The name of mode: "off", "normal" or "full" ("normal" for any other
// value).  A static text.
const char *uzsync_name(int16_t mode);
// Sets the mode from QUORIX_SYNC again (done once at program start): normal
// when the variable is unset or empty, normal with a line on standard error
// when it is not one of the three names.
void uzsync_from_environment();
// An ordering point: in modes normal and full, what was written to the file
// of handle reaches the disk before anything written after this call
// (nothing is done in mode off, for a negative handle, or when nothing was
// written since its last sync).  0, or -1 after reporting 160 with name
// (an empty name: the handle's name; with name null nothing is reported:
// the caller reports, uzos_reason holds the reason).  No lock.
int16_t uzsync_order(int16_t handle, const char *name);
// A completion point: in mode full, what was written to the file of handle
// since it was last synced is on the disk when this returns (nothing is
// done in modes off and normal).  0, or -1 after reporting 160 (name empty
// or null: as for uzsync_order).  No lock.
int16_t uzsync_done(int16_t handle, const char *name);
// After a file was made, renamed or deleted in a folder: in modes normal and
// full the folder that holds name reaches the disk (a file system that
// cannot sync a folder counts as done).  0, or -1 after reporting 160 with
// name.  No lock.
int16_t uzsync_folder(const char *name);

// Locks length bytes from offset (both taken as unsigned 32-bit values) of
// the file of handle exclusively.  0 locked (also on a file system without
// locking), -2 held by another program and wait is 0 (no report), -1 after
// reporting 400 with the file's name and the reason (a bad handle, a
// length of 0, the system's refusal).  With wait set a conflict is waited
// for without time limit: the lock is granted the moment the other program
// lets go.  Meanwhile the lock-wait window (see uzset_lock_wait_window)
// says which file is waited for, a timer signal (see docs/api.md) lets the
// keyboard be read, and Esc or pl_lock_give_up gives the wait up (400 "The
// wait for a lock held by another program was given up.", -1).  The lock
// stays held until uzunlock_bytes on the range or the handle is closed.
int16_t uzlock_bytes(int16_t handle, int32_t offset, int32_t length, int16_t wait);
// The message shown while a lock is waited for is drawn by the window
// routines, which install it here when they start: called with the file's
// name (uzhandle_name) and waiting true when a wait begins, with false when
// it ends.
using UzLockWaitWindow = void (*)(const char *name, bool waiting);
// Installs show as the lock-wait routine (see UzLockWaitWindow); null: no
// message.  Reports nothing.
void uzset_lock_wait_window(UzLockWaitWindow show);
// The routine that closes every open database, with its index and memo
// files, at the normal end of the program: installed by the database
// routines when they start, run by wzexit with exit code 0 (and at the
// return from main) before the process ends, at most once.
using UzCloseAll = void (*)();
// Installs close_all as the routine (null: none).  Reports nothing.
void uzset_close_all(UzCloseAll close_all);
// Runs the installed routine, once (it is forgotten before it runs); later
// calls do nothing.  Reports and locks as the routine does (dzclose).
void uzclose_all();
// Gives back this program's lock on length bytes from offset (unsigned
// 32-bit values) of the file of handle; a range not locked is no error.
// 0 (also on a file system without locking), or -1 after reporting 450
// (no extra lines: a bad handle, a length of 0, the system's refusal).
int16_t uzunlock_bytes(int16_t handle, int32_t offset, int32_t length);
// destination (UZ_NAME_MAX + 2 + the extension's length bytes at least)
// receives the first UZ_NAME_MAX characters of name, trailing blanks cut, in
// upper case, with the default extension added when its last path component
// has none (a "." is put before an extension that does not begin with
// one).  Reports nothing, touches no file.
void uzadd_ext(char *destination, const char *name, const char *extension);
// As uzadd_ext, but nothing is ever cut: 0 with the built name in
// destination (room bytes), or -1 (destination empty, when room is above
// 0) when the name with its extension would not fit, name is null or room
// is 0 or less.  Reports nothing, touches no file.
int16_t uzfile_name(char *destination, int32_t room, const char *name, const char *extension);
// 1 when name names no file of its own: nothing but blanks, or a folder
// (ending in a path separator).  Building a file name from it would give a
// hidden name made of the extension alone.  0 otherwise.  Reports nothing.
int16_t uzname_empty(const char *name);
// The operating system's reason for the most recent failed file call, one
// line for an error window (pl_os_reason; empty when none failed yet).
const char *uzos_reason();
// The name under which uzopen_file (or uzreplace_begin) opened handle, as
// the caller gave it (for the lock-wait message and the reports), or ""
// when it is not known.  Valid until that handle number is opened again.
const char *uzhandle_name(int16_t handle);
// destination (as long as name, and a terminator) receives name without
// its directory (keep_directory 0: from behind the last ':', '\' or '/')
// and/or without its extension (keep_extension 0: cut at the last '.',
// wherever it stands, so a dot in a directory name counts when the file
// name has none); with both 0 at most the first 8 characters before the
// cut.  Reports nothing.
void uzname_piece(char *destination, const char *name, int16_t keep_directory, int16_t keep_extension);
// 1 when c may stand in a file name: ASCII letters, digits, '\', '.', '_',
// ':'; 0 for every other character.
int16_t uzname_char(char c);
// Starts the directory search for pattern ('*' and '?', ignoring case; its
// directory part resolved as names are; names beginning with '.' only for
// a pattern that does): 0 and the first matching ordinary file's name in
// buffer (UZ_FIND_BUFFER bytes), in name order ignoring case, names longer
// than 12 characters left out; -1 (nonzero, buffer empty) when none
// matches or the folder cannot be read.  One search at a time: a new one
// ends the last.  Reports nothing, takes no lock.
int16_t uzfind_first(const char *pattern, char *buffer);
// 0 and the next matching name of the search in buffer (UZ_FIND_BUFFER
// bytes); -1 (nonzero, buffer empty) when the search is over.  Reports
// nothing.
int16_t uzfind_next(char *buffer);

// Little-endian access to the bytes of on-disk layouts (none of these
// checks p or reports).
// The 16-bit little-endian word at p.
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
