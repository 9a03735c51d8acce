// File utilities: the one open mode of the library, byte-range locks with
// the retry rule, default extensions, name pieces and the directory search.

#include "core/file.h"

#include <cctype>
#include <cstring>

#include "core/error.h"
#include "platform/platform.h"

namespace {

// Lock offsets and lengths are unsigned 32-bit quantities on the file; the
// routines take them as 32-bit words.
int64_t as_unsigned(int32_t v) { return static_cast<int64_t>(static_cast<uint32_t>(v)); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Room for a resolved path name.
constexpr size_t UZ_PATH_BUFFER = 4096;

}  // namespace

int16_t uzopen_file(const char *name, int16_t mode) {
    int handle;
    if (mode == UZ_CREATE_NEW) {
        handle = pl_open(name, PL_CREATE_NEW);
    } else if (mode == UZ_RECREATE) {
        // Re-creating keeps the name the old file has on disk (lower.dbf
        // stays lower.dbf when LOWER.DBF is asked for); the name resolves
        // only while the old file is still there.
        char on_disk[UZ_PATH_BUFFER];
        const char *target = pl_resolve_name(name, on_disk, sizeof on_disk) == 0 ? on_disk : name;
        pl_delete(target);  // a failed delete is of no consequence: the create replaces
        handle = pl_open(target, PL_CREATE_REPLACE);
    } else {
        handle = pl_open(name, PL_OPEN_SHARED);
    }
    if (handle < 0 || handle > INT16_MAX) {
        if (handle >= 0) pl_close(handle);
        bool creating = mode == UZ_CREATE_NEW || mode == UZ_RECREATE;
        uzreport(creating ? ERR_CREATING_FILE : ERR_OPENING_FILE, name, nullptr);
        return -1;
    }
    return static_cast<int16_t>(handle);
}

int16_t uzlock_bytes(int16_t handle, int32_t offset, int32_t length, int16_t wait) {
    int r = pl_lock(handle, as_unsigned(offset), as_unsigned(length), PL_LOCK_NOWAIT);
    if (r == -2 && wait) {
        // Held by another program: keep trying with the platform's short
        // retry until the holder lets go.  There is no time limit.
        do {
            r = pl_lock(handle, as_unsigned(offset), as_unsigned(length), PL_LOCK_RETRY);
        } while (r == -2);
    }
    if (r == 0 || r == -2) return static_cast<int16_t>(r);
    uzreport(ERR_LOCKING_FILE, nullptr);
    return -1;
}

int16_t uzunlock_bytes(int16_t handle, int32_t offset, int32_t length) {
    if (pl_unlock(handle, as_unsigned(offset), as_unsigned(length)) == 0) return 0;
    uzreport(ERR_UNLOCKING_FILE, nullptr);
    return -1;
}

void uzadd_ext(char *destination, const char *name, const char *extension) {
    size_t n = strnlen(name, UZ_NAME_MAX);
    memmove(destination, name, n);
    while (n > 0 && destination[n - 1] == ' ') --n;
    destination[n] = '\0';
    for (size_t i = 0; i < n; ++i)
        destination[i] = static_cast<char>(toupper(static_cast<unsigned char>(destination[i])));

    // Only the last path component can carry an extension; a dot in a
    // directory name does not count.
    for (size_t i = n; i-- > 0;) {
        if (is_separator(destination[i])) break;
        if (destination[i] == '.') return;
    }
    if (extension[0] != '.') {
        destination[n++] = '.';
        destination[n] = '\0';
    }
    strcpy(destination + n, extension);
}

void uzname_piece(char *destination, const char *name, int16_t keep_directory, int16_t keep_extension) {
    const char *start = name;
    if (!keep_directory) {
        for (const char *p = name; *p; ++p)
            if (*p == ':' || is_separator(*p)) start = p + 1;
    }
    size_t n = strlen(start);
    if (!keep_extension) {
        if (!keep_directory && n > 8) n = 8;
        size_t take = n;
        for (size_t p = n + 1; p-- > 0;) {
            if (start[p] == '.') {
                take = p;
                break;
            }
        }
        n = take;
    }
    memmove(destination, start, n);
    destination[n] = '\0';
}

int16_t uzname_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return 1;
    return (c == '\\' || c == '.' || c == '_' || c == ':') ? 1 : 0;
}

namespace {

// Copies a 13-byte name field of the search into the caller's 14 bytes.
void copy_found(char *buffer, const char found[13]) {
    memcpy(buffer, found, 13);
    buffer[12] = '\0';
    buffer[13] = '\0';
}

}  // namespace

int16_t uzfind_first(const char *pattern, char *buffer) {
    char found[13] = {};
    int r = pl_find_first(pattern, found);
    if (r != 0) {
        buffer[0] = '\0';
        return static_cast<int16_t>(r < 0 ? r : -r);
    }
    copy_found(buffer, found);
    return 0;
}

int16_t uzfind_next(char *buffer) {
    char found[13] = {};
    int r = pl_find_next(found);
    if (r != 0) {
        buffer[0] = '\0';
        return static_cast<int16_t>(r < 0 ? r : -r);
    }
    copy_found(buffer, found);
    return 0;
}
