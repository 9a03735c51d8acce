// File utilities: the one open mode of the library, byte-range locks with
// the retry rule, default extensions, name pieces and the directory search.

#include "core/file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/error.h"
#include "platform/platform.h"

namespace {

// The names of the handles that uzopen_file opened, for the lock-wait
// message, and the routine that shows that message (installed by the window
// routines; none until they start).
constexpr int kKnownHandles = 256;
struct FileState {
    char *names[kKnownHandles];
    UzLockWaitWindow wait_window;
    int16_t sync_mode;
    UzCloseAll close_all;  // installed by dzinit
};
FileState g_file = [] {
    FileState s{};
    s.wait_window = nullptr;
    s.close_all = nullptr;
    s.sync_mode = UZ_SYNC_NORMAL;
    return s;
}();

// The sync mode is read from the environment once, as the program starts.
[[maybe_unused]] const bool g_sync_read = [] {
    uzsync_from_environment();
    return true;
}();

// Attempts of uzopen_marked at opening the file the name names: each one
// that fails saw the name replaced once more while it waited.
constexpr int kMarkedOpenTries = 20;
constexpr const char *kOpenElsewhere = "The file is open in another program.";
constexpr const char *kNotDurable = "The new file is in place, but a power cut may still undo it (its folder was not synced):";

void remember_name(int handle, const char *name) {
    if (handle < 0 || handle >= kKnownHandles) return;
    size_t n = strlen(name);
    char *copy = static_cast<char *>(realloc(g_file.names[handle], n + 1));
    if (copy == nullptr) return;
    memcpy(copy, name, n + 1);
    g_file.names[handle] = copy;
}

// Shows (waiting) or takes away the message that says which file the
// program waits for, so that a long wait is not mistaken for a hang.
void show_lock_wait(int handle, bool waiting) {
    if (g_file.wait_window != nullptr) g_file.wait_window(uzhandle_name(static_cast<int16_t>(handle)), waiting);
}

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
        uzreport(creating ? ERR_CREATING_FILE : ERR_OPENING_FILE, name, uzos_reason(), nullptr);
        return -1;
    }
    remember_name(handle, name);
    return static_cast<int16_t>(handle);
}

const char *uzos_reason() { return pl_os_reason(); }

int16_t uzopen_marked(const char *name) {
    for (int attempt = 1;; ++attempt) {
        int16_t handle = uzopen_file(name, UZ_OPEN);
        if (handle < 0) return -1;
        if (pl_lock_shared(handle, UZ_OPEN_MARK, 1, true) == -1) {
            uzreport(ERR_LOCKING_FILE, name, uzos_reason(), nullptr);
            pl_close(handle);
            return -1;
        }
        PlFileId opened{}, named{};
        if (pl_file_id(handle, &opened) != 0) {
            uzreport(ERR_OPENING_FILE, name, uzos_reason(), nullptr);
            pl_close(handle);
            return -1;
        }
        // A name that no longer names any file (deleted meanwhile) keeps
        // the file that was opened.  The name is looked at as the open found
        // it on disk, without resolving the typed name again.
        if (attempt >= kMarkedOpenTries || pl_opened_name_id(handle, &named) != 0 ||
            (opened.device == named.device && opened.inode == named.inode))
            return handle;
        pl_close(handle);
    }
}

int16_t uzreplace_begin(UZ_REPLACEMENT *r, const char *name, int16_t mode) {
    *r = UZ_REPLACEMENT{};
    r->handle = -1;
    r->old = -1;
    r->new_only = mode == UZ_CREATE_NEW ? 1 : 0;
    const size_t n = strlen(name);
    if (n + 1 > sizeof r->name) {
        uzreport(ERR_CREATING_FILE, name, "File Name is too Long", nullptr);
        return -1;
    }
    memcpy(r->name, name, n + 1);
    if (pl_exists(name)) {
        if (r->new_only) {
            uzreport(ERR_CREATING_FILE, name, nullptr);
            return -1;
        }
        // No other program may have the old file open while it is
        // replaced: it would go on working on the replaced file.
        r->old = uzopen_file(name, UZ_OPEN);
        if (r->old < 0) return -1;
        int lock = pl_lock(r->old, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT);
        if (lock != 0) {
            if (lock == -2)
                uzreport(ERR_CREATING_FILE, name, kOpenElsewhere, nullptr);
            else
                uzreport(ERR_LOCKING_FILE, name, uzos_reason(), nullptr);
            uzreplace_abort(r);
            return -1;
        }
    }
    int handle = pl_create_beside(name, r->beside, sizeof r->beside);
    if (handle < 0 || handle > INT16_MAX) {
        if (handle >= 0) {
            pl_close(handle);
            pl_delete(r->beside);
        }
        r->beside[0] = '\0';
        uzreport(ERR_CREATING_FILE, name, uzos_reason(), nullptr);
        uzreplace_abort(r);
        return -1;
    }
    r->handle = static_cast<int16_t>(handle);
    remember_name(handle, name);
    // The replacement keeps what the old file allowed: a file this user
    // may not write is not replaced by one anybody may.
    if (r->old >= 0 && pl_copy_access(handle, r->old) != 0) {
        uzreport(ERR_CREATING_FILE, name, "The old file may not be replaced by this user:", uzos_reason(), nullptr);
        uzreplace_abort(r);
        return -1;
    }
    return 0;
}

int16_t uzreplace_commit(UZ_REPLACEMENT *r) {
    // On failure the new file goes, its handle stays for the caller.
    auto fail = [r] {
        const int16_t handle = r->handle;
        r->handle = -1;
        uzreplace_abort(r);
        r->handle = handle;
        return static_cast<int16_t>(-1);
    };
    if (uzsync_order(r->handle, r->name) != 0) return fail();
    int moved = r->new_only ? pl_rename_new(r->beside, r->name) : pl_rename(r->beside, r->name);
    if (moved != 0) {
        uzreport(ERR_CREATING_FILE, r->name, uzos_reason(), nullptr);
        return fail();
    }
    r->beside[0] = '\0';
    r->in_place = 1;
    int16_t result = 0;
    // The rename cannot be taken back: the new file stays, and the caller
    // learns that it may not outlive a power cut.
    if (uzsync_mode(-1) != UZ_SYNC_OFF && pl_sync_folder(r->name) != 0) {
        uzreport(ERR_WRITING_FILE, r->name, kNotDurable, uzos_reason(), nullptr);
        result = -1;
    }
    if (r->old >= 0) pl_close(r->old);
    r->old = -1;
    return result;
}

void uzreplace_abort(UZ_REPLACEMENT *r) {
    if (r->handle >= 0) pl_close(r->handle);
    if (r->beside[0] != '\0') pl_delete(r->beside);
    if (r->old >= 0) pl_close(r->old);
    r->handle = r->old = -1;
    r->beside[0] = '\0';
}

// ---------------------------------------------------------------------------
// Sync modes
// ---------------------------------------------------------------------------
int16_t uzsync_mode(int16_t mode) {
    int16_t before = g_file.sync_mode;
    if (mode >= UZ_SYNC_OFF && mode <= UZ_SYNC_FULL) g_file.sync_mode = mode;
    return before;
}

const char *uzsync_name(int16_t mode) {
    switch (mode) {
        case UZ_SYNC_OFF: return "off";
        case UZ_SYNC_FULL: return "full";
        default: return "normal";
    }
}

void uzsync_from_environment() {
    const char *value = getenv("QUORIX_SYNC");
    g_file.sync_mode = UZ_SYNC_NORMAL;
    if (value == nullptr || *value == '\0') return;
    for (int16_t mode = UZ_SYNC_OFF; mode <= UZ_SYNC_FULL; ++mode) {
        if (strcmp(value, uzsync_name(mode)) == 0) {
            g_file.sync_mode = mode;
            return;
        }
    }
    fprintf(stderr, "quorix: QUORIX_SYNC=\"%s\" is not one of off, normal, full; using normal\n", value);
}

namespace {

int16_t sync_now(int16_t handle, const char *name) {
    if (pl_sync(handle) == 0) return 0;
    if (name != nullptr) uzreport(ERR_WRITING_FILE, *name ? name : uzhandle_name(handle), uzos_reason(), nullptr);
    return -1;
}

}  // namespace

int16_t uzsync_order(int16_t handle, const char *name) {
    if (g_file.sync_mode == UZ_SYNC_OFF || handle < 0 || !pl_unsynced(handle)) return 0;
    return sync_now(handle, name);
}

int16_t uzsync_done(int16_t handle, const char *name) {
    if (g_file.sync_mode != UZ_SYNC_FULL || handle < 0 || !pl_unsynced(handle)) return 0;
    return sync_now(handle, name);
}

int16_t uzsync_folder(const char *name) {
    if (g_file.sync_mode == UZ_SYNC_OFF) return 0;
    if (pl_sync_folder(name) == 0) return 0;
    uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
    return -1;
}

void uzset_lock_wait_window(UzLockWaitWindow show) { g_file.wait_window = show; }

void uzset_close_all(UzCloseAll close_all) { g_file.close_all = close_all; }

void uzclose_all() {
    UzCloseAll close_all = g_file.close_all;
    g_file.close_all = nullptr;
    if (close_all != nullptr) close_all();
}

const char *uzhandle_name(int16_t handle) {
    if (handle < 0 || handle >= kKnownHandles || g_file.names[handle] == nullptr) return "";
    return g_file.names[handle];
}

int16_t uzlock_bytes(int16_t handle, int32_t offset, int32_t length, int16_t wait) {
    // Held by another program and waiting asked for: wait in the kernel
    // until the holder lets go; there is no time limit, but the user may
    // give up.
    pl_set_lock_wait_hook(show_lock_wait);
    int r;
    do {
        r = pl_lock(handle, as_unsigned(offset), as_unsigned(length), wait ? PL_LOCK_WAIT : PL_LOCK_NOWAIT);
    } while (r == -2 && wait);  // (a platform may still answer "busy" to a wait)
    if (r == 0 || r == -2) return static_cast<int16_t>(r);
    if (r == -3) {
        uzreport(ERR_LOCKING_FILE, uzhandle_name(handle), "The wait for a lock held by another program was given up.",
                 nullptr);
        return -1;
    }
    uzreport(ERR_LOCKING_FILE, uzhandle_name(handle), uzos_reason(), nullptr);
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
        destination[i] = uzupper(destination[i]);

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

int16_t uzfile_name(char *destination, int32_t room, const char *name, const char *extension) {
    destination[0] = '\0';
    if (name == nullptr || room <= 0) return -1;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    const size_t ext = strlen(extension) + 1;  // a dot may be added
    // Built in a buffer of its own size, then checked against the room.
    char *built = static_cast<char *>(malloc(n + ext + 1));
    if (built == nullptr) return -1;
    memcpy(built, name, n);
    built[n] = '\0';
    for (size_t i = 0; i < n; ++i) built[i] = uzupper(built[i]);
    bool has_extension = false;
    for (size_t i = n; i-- > 0;) {
        if (is_separator(built[i])) break;
        if (built[i] == '.') {
            has_extension = true;
            break;
        }
    }
    if (!has_extension) {
        if (extension[0] != '.') built[n++] = '.';
        strcpy(built + n, extension);
    }
    const size_t length = strlen(built);
    const bool fits = length + 1 <= static_cast<size_t>(room);
    if (fits) memcpy(destination, built, length + 1);
    free(built);
    return fits ? 0 : -1;
}

int16_t uzname_empty(const char *name) {
    if (name == nullptr) return 1;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ') --n;
    return n == 0 || is_separator(name[n - 1]) ? 1 : 0;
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
    if (uzis_letter(u) || uzis_digit(u)) return 1;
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
