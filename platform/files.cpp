// Files and byte-range locks on file descriptors.
//
// Locks are open-file-description locks: they belong to one open of a file,
// so two opens conflict even inside one process (as DOS locks did), and
// closing some other descriptor of the file does not drop them.  Classic
// process-owned POSIX locks are never used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

struct FaultState {
    int calls[PL_FAULT_KINDS];
    int fail_at[PL_FAULT_KINDS];
    bool persistent[PL_FAULT_KINDS];
};

FaultState g_fault{};

// File epochs (see pl_file_epoch): one counter for the whole program, moved
// by deletes, renames and re-creating opens, and one per handle, moved by
// unlocks, length changes and closes.  Both start at 1, so a record that
// never learnt an epoch (0) never matches.
struct EpochState {
    uint64_t global = 1;
    std::vector<uint64_t> handle;
};
EpochState g_epoch;

void move_epoch(int handle) {
    if (handle < 0) return;
    size_t h = static_cast<size_t>(handle);
    if (h >= g_epoch.handle.size()) g_epoch.handle.resize(h + 1, 1);
    ++g_epoch.handle[h];
}

bool valid_kind(int kind) { return kind >= 0 && kind < PL_FAULT_KINDS; }

int lock_command(bool wait) { return wait ? F_OFD_SETLKW : F_OFD_SETLK; }

// One lock or unlock request: 0 done, -2 held elsewhere, -1 error.  A file
// system without locking (EINVAL, ENOLCK) counts as done.
int lock_once(int handle, int64_t offset, int64_t length, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for OFD locks
    for (;;) {
        if (fcntl(handle, lock_command(wait), &fl) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EACCES || errno == EAGAIN) return -2;
        if (errno == EINVAL || errno == ENOLCK) return 0;
        return -1;
    }
}

void sleep_one_second() {
    timespec left{1, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool valid_range(int64_t offset, int64_t length) {
    // A length of 0 would mean "to the end of the file" to fcntl.
    return offset >= 0 && length > 0;
}

}  // namespace

bool pl_fault_hit(int kind) {
    if (!valid_kind(kind)) return false;
    const int n = ++g_fault.calls[kind];
    const int at = g_fault.fail_at[kind];
    if (at <= 0) return false;
    return n == at || (g_fault.persistent[kind] && n > at);
}

void pl_fail_nth(int kind, int n, bool persistent) {
    if (!valid_kind(kind)) return;
    g_fault.calls[kind] = 0;
    g_fault.fail_at[kind] = n > 0 ? n : 0;
    g_fault.persistent[kind] = persistent;
}

int pl_fault_calls(int kind) { return valid_kind(kind) ? g_fault.calls[kind] : 0; }

void pl_fault_reset() { g_fault = FaultState{}; }

int pl_open(const char *name, int mode) {
    if (!name || !*name) {
        errno = ENOENT;
        return -1;
    }
    if (pl_fault_hit(PL_FAULT_OPEN)) {
        errno = EIO;
        return -1;
    }
    int flags = O_RDWR | O_CLOEXEC;
    switch (mode) {
        case PL_OPEN_SHARED: break;
        case PL_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case PL_CREATE_REPLACE: flags |= O_CREAT | O_TRUNC; break;
        default: errno = EINVAL; return -1;
    }
    if (mode == PL_CREATE_REPLACE) ++g_epoch.global;
    auto open_path = [flags](const char *path) {
        int fd;
        do {
            fd = ::open(path, flags, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // A file that exists exactly as typed is what resolving the name would
    // give, so an open of an existing file tries that first.
    int fd = -1;
    bool missing = false;
    if (mode == PL_OPEN_SHARED && std::strchr(name, '\\') == nullptr) {
        fd = open_path(name);
        missing = fd < 0 && errno == ENOENT;
    }
    if (fd < 0) fd = open_path(pl_resolve(name, missing).c_str());
    if (fd < 0) return -1;
    // Only ordinary files: a directory or device is not a database file.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int pl_close(int handle) {
    if (handle < 0) return -1;
    move_epoch(handle);
    return ::close(handle) == 0 ? 0 : -1;
}

int pl_delete(const char *name) {
    if (!name || !*name) return -1;
    ++g_epoch.global;
    return ::unlink(pl_resolve(name).c_str()) == 0 ? 0 : -1;
}

// The new name keeps its directory resolved; an existing file of that name
// (in any case) is replaced, as POSIX rename does.
int pl_rename(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return -1;
    const std::string src = pl_resolve(from);
    const std::string dst = pl_resolve(to);
    ++g_epoch.global;
    return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : -1;
}

bool pl_exists(const char *name) {
    if (!name || !*name) return false;
    struct stat st {};
    return ::stat(pl_resolve(name).c_str(), &st) == 0;
}

int32_t pl_read(int handle, int64_t offset, void *buf, int32_t count) {
    if (handle < 0 || offset < 0 || count < 0 || (count > 0 && !buf)) return -1;
    if (pl_fault_hit(PL_FAULT_READ)) {
        errno = EIO;
        return -1;
    }
    char *p = static_cast<char *>(buf);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t pl_write(int handle, int64_t offset, const void *buf, int32_t count) {
    if (handle < 0 || offset < 0 || count < 0 || (count > 0 && !buf)) return -1;
    if (pl_fault_hit(PL_FAULT_WRITE)) {
        errno = EIO;
        return -1;
    }
    const char *p = static_cast<const char *>(buf);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return -1;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t pl_length(int handle) {
    struct stat st {};
    if (handle < 0 || pl_fault_hit(PL_FAULT_LENGTH) || ::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

uint64_t pl_file_epoch(int handle) {
    uint64_t own = 1;
    if (handle >= 0 && static_cast<size_t>(handle) < g_epoch.handle.size())
        own = g_epoch.handle[static_cast<size_t>(handle)];
    return g_epoch.global + own;
}

int pl_set_length(int handle, int64_t length) {
    if (handle < 0 || length < 0) return -1;
    move_epoch(handle);
    if (pl_fault_hit(PL_FAULT_SET_LENGTH)) {
        errno = EIO;
        return -1;
    }
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int pl_lock(int handle, int64_t offset, int64_t length, int mode) {
    if (handle < 0 || !valid_range(offset, length)) {
        errno = EINVAL;
        return -1;
    }
    if (pl_fault_hit(PL_FAULT_LOCK)) {
        errno = EIO;
        return -1;
    }
    if (pl_fault_hit(PL_FAULT_LOCK_BUSY)) return -2;
    switch (mode) {
        case PL_LOCK_NOWAIT: return lock_once(handle, offset, length, F_WRLCK, false);
        case PL_LOCK_WAIT: {
            // Show the screen before a wait that may last long, so the user
            // sees what the program is waiting in.
            const int rc = lock_once(handle, offset, length, F_WRLCK, false);
            if (rc != -2) return rc;
            pl_flush();
            return lock_once(handle, offset, length, F_WRLCK, true);
        }
        case PL_LOCK_RETRY: {
            int rc = -2;
            for (int attempt = 0; attempt < 10; ++attempt) {
                if (attempt == 1) pl_flush();
                if (attempt > 0) sleep_one_second();
                rc = lock_once(handle, offset, length, F_WRLCK, false);
                if (rc != -2) break;
            }
            return rc;
        }
        default: errno = EINVAL; return -1;
    }
}

int pl_unlock(int handle, int64_t offset, int64_t length) {
    if (handle < 0 || !valid_range(offset, length)) {
        errno = EINVAL;
        return -1;
    }
    move_epoch(handle);
    return lock_once(handle, offset, length, F_UNLCK, false);
}
