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
// 0 locked, -2 held by another program and wait is 0, -1 after reporting 400.
// With wait set a conflict is waited for without time limit: the lock is
// granted the moment the other program lets go.  Meanwhile the screen says
// which file is waited for, and Esc gives the wait up (400, -1).
int16_t uzlock_bytes(int16_t handle, int32_t offset, int32_t length, int16_t wait);
// The message shown while a lock is waited for is drawn by the window
// routines, which install it here when they start: called with the file's
// name and true when a wait begins, with false when it ends.
using UzLockWaitWindow = void (*)(const char *name, bool waiting);
void uzset_lock_wait_window(UzLockWaitWindow show);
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
// The operating system's reason for the most recent failed file call, one
// line for an error window.
const char *uzos_reason();
// The name under which uzopen_file opened a handle (for the lock-wait
// message), or "" when it is not known.
const char *uzhandle_name(int16_t handle);
// Names a handle that was not opened by uzopen_file (a file created beside
// its name and renamed to it), for the lock-wait message and reports.
void uzname_handle(int16_t handle, const char *name);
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
inline uint32_t uzget32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void uzput16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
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
inline void uzput_double(uint8_t *p, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}
