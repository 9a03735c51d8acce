// Files and byte-range locks on file descriptors.
//
// Locks are open-file-description locks: they belong to one open of a file,
// so two opens conflict even inside one process (as DOS locks did), and
// closing some other descriptor of the file does not drop them.  Classic
// process-owned POSIX locks are never used.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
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

// Fault injection: calls counted per kind, and the call that is to fail.
struct FaultCounts {
    int calls[PL_FAULT_KINDS];
    int fail_at[PL_FAULT_KINDS];
    bool persistent[PL_FAULT_KINDS];
};

// File epochs (see pl_file_epoch): one counter for the whole program, moved
// by deletes, renames and re-creating opens, and one per handle, moved by
// unlocks, length changes and closes.  Both start at 1, so a record that
// never learnt an epoch (0) never matches.
struct Epochs {
    uint64_t global = 1;
    std::vector<uint64_t> handle;
};

// Handles opened read-only because writing was refused, with the reason.
constexpr int kMaxHandles = 1024;
struct FilesState {
    FaultCounts fault;
    Epochs epoch;
    int read_only_reason[kMaxHandles];  // 0: read-write (or not open)
    // What pl_open learnt of each handle's file: its identity (from the
    // fstat that checks it is an ordinary file) and the name it was found
    // under on disk.
    bool id_known[kMaxHandles];
    PlFileId id[kMaxHandles];
    std::string opened_as[kMaxHandles];
    bool unsynced[kMaxHandles];         // written or cut since the last sync
    char os_reason[160];                // of the most recent failure
    void (*wait_hook)(int handle, bool waiting);
    volatile sig_atomic_t give_up;
    unsigned serial;  // of the last temporary name made beside a file
    void (*recorder)(const PlFileEvent *event);  // the crash tests' seam
};
FilesState g_files{};

// The crash tests' recording: each change that succeeded, as it happened.
// Names are made absolute so that a later change of folder does not
// confuse them.
std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

PlFileId id_of(int fd) {
    struct stat st {};
    PlFileId id{};
    if (::fstat(fd, &st) == 0) id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return id;
}

void record(int kind, int fd, int64_t offset, int32_t count, const void *data, const std::string &name = {},
            const std::string &name2 = {}) {
    if (g_files.recorder == nullptr) return;
    PlFileEvent e{};
    e.kind = kind;
    if (fd >= 0) e.file = id_of(fd);
    e.offset = offset;
    e.count = count;
    e.data = data;
    const std::string n1 = name.empty() ? name : absolute(name), n2 = name2.empty() ? name2 : absolute(name2);
    e.name = n1.c_str();
    e.name2 = n2.c_str();
    g_files.recorder(&e);
}

void move_epoch(int handle) {
    if (handle < 0) return;
    size_t h = static_cast<size_t>(handle);
    if (h >= g_files.epoch.handle.size()) g_files.epoch.handle.resize(h + 1, 1);
    ++g_files.epoch.handle[h];
}

bool valid_kind(int kind) { return kind >= 0 && kind < PL_FAULT_KINDS; }

int read_only_reason(int handle) {
    return handle >= 0 && handle < kMaxHandles ? g_files.read_only_reason[handle] : 0;
}

// Keeps the reason of a failed call for pl_os_reason, and gives it back in
// errno for the caller.
int failed(int error) {
    std::snprintf(g_files.os_reason, sizeof g_files.os_reason, "%s", std::strerror(error));
    errno = error;
    return -1;
}

// One lock or unlock request: 0 done, -2 held elsewhere, -1 error, -3 the
// wait was given up.  A file system without locking (EINVAL, ENOLCK) counts
// as done.  A read-only handle can only hold shared locks.
int lock_once(int handle, int64_t offset, int64_t length, short type, bool wait) {
    struct flock fl {};
    if (type == F_WRLCK && read_only_reason(handle) != 0) type = F_RDLCK;
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for OFD locks
    for (;;) {
        if (fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
        if (errno == EINTR) {
            if (wait && g_files.give_up) return -3;
            if (wait) return -4;  // woken to look at the keyboard
            continue;
        }
        if (errno == EACCES || errno == EAGAIN) return -2;
        if (errno == EINVAL || errno == ENOLCK) return 0;
        return failed(errno);
    }
}

// While a lock wait blocks in the kernel, a timer interrupts it a few times
// a second so that the keyboard can be looked at; the lock itself is granted
// by the kernel the moment its holder lets go.
constexpr int kWakeSignalOffset = 3;  // SIGRTMIN + 3
void on_wake(int) {}

struct WaitTimer {
    timer_t timer{};
    bool armed = false;
    struct sigaction old {};
    WaitTimer() {
        struct sigaction sa {};
        sa.sa_handler = on_wake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
        const int sig = SIGRTMIN + kWakeSignalOffset;
        ::sigaction(sig, &sa, &old);
        sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = sig;
        if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return;
        itimerspec its{};
        its.it_value.tv_nsec = 200 * 1000 * 1000;
        its.it_interval.tv_nsec = 200 * 1000 * 1000;
        armed = ::timer_settime(timer, 0, &its, nullptr) == 0;
        if (!armed) ::timer_delete(timer);
    }
    ~WaitTimer() {
        if (armed) ::timer_delete(timer);
        ::sigaction(SIGRTMIN + kWakeSignalOffset, &old, nullptr);
    }
};

// A blocking wait for an exclusive lock: 0, -1, or -3 when given up (by
// pl_lock_give_up, or by the Esc key read from the console meanwhile).
int wait_for_lock(int handle, int64_t offset, int64_t length) {
    if (g_files.wait_hook) g_files.wait_hook(handle, true);
    pl_flush();
    int rc;
    {
        WaitTimer timer;
        for (;;) {
            if (g_files.give_up || pl_key_give_up_pressed()) {
                rc = -3;
                break;
            }
            rc = lock_once(handle, offset, length, F_WRLCK, true);
            if (rc != -4) break;
        }
    }
    g_files.give_up = 0;
    if (g_files.wait_hook) g_files.wait_hook(handle, false);
    return rc;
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
    const int n = ++g_files.fault.calls[kind];
    const int at = g_files.fault.fail_at[kind];
    if (at <= 0) return false;
    return n == at || (g_files.fault.persistent[kind] && n > at);
}

void pl_fail_nth(int kind, int n, bool persistent) {
    if (!valid_kind(kind)) return;
    g_files.fault.calls[kind] = 0;
    g_files.fault.fail_at[kind] = n > 0 ? n : 0;
    g_files.fault.persistent[kind] = persistent;
}

int pl_fault_calls(int kind) { return valid_kind(kind) ? g_files.fault.calls[kind] : 0; }

void pl_fault_reset() { g_files.fault = FaultCounts{}; }

const char *pl_os_reason() { return g_files.os_reason; }

bool pl_read_only(int handle) { return read_only_reason(handle) != 0; }

void pl_set_lock_wait_hook(void (*hook)(int handle, bool waiting)) { g_files.wait_hook = hook; }

void pl_lock_give_up() { g_files.give_up = 1; }

int pl_open(const char *name, int mode) {
    if (!name || !*name) {
        errno = ENOENT;
        return -1;
    }
    if (pl_fault_hit(PL_FAULT_OPEN)) return failed(EIO);
    int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case PL_OPEN_SHARED: break;
        case PL_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case PL_CREATE_REPLACE: flags |= O_CREAT | O_TRUNC; break;
        default: return failed(EINVAL);
    }
    if (mode == PL_CREATE_REPLACE) ++g_files.epoch.global;
    auto open_path = [](const char *path, int how) {
        int fd;
        do {
            fd = ::open(path, how, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Only ordinary files: a directory, FIFO or device is not a database
    // file (and opening a FIFO could block).
    struct stat st {};
    auto not_ordinary = [&st](const char *path) { return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode); };
    // A file that exists exactly as typed is what resolving the name would
    // give, so an open of an existing file tries that first.
    int fd = -1;
    bool missing = false;
    std::string path;
    if (mode == PL_OPEN_SHARED && std::strchr(name, '\\') == nullptr) {
        path = name;
        const bool seen = ::stat(name, &st) == 0;
        if (seen && !S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
        if (!seen && errno == ENOENT) {
            missing = true;  // resolved below, without an open that would fail too
        } else {
            fd = open_path(name, flags);
            missing = fd < 0 && errno == ENOENT;
        }
    }
    int refused = 0;
    if (fd < 0 && (path.empty() || missing)) {
        path = pl_resolve(name, missing);
        if (not_ordinary(path.c_str())) return failed(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
        fd = open_path(path.c_str(), flags);
    }
    if (fd < 0 && mode == PL_OPEN_SHARED && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Writing is refused: open for reading, and let the first write
        // fail with this reason.
        refused = errno;
        fd = open_path(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) errno = refused;
    }
    if (fd < 0) return failed(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    }
    // Of the status flags F_SETFL changes, the open set only O_NONBLOCK.
    ::fcntl(fd, F_SETFL, 0);
    if (fd >= kMaxHandles) {
        ::close(fd);
        return failed(EMFILE);
    }
    g_files.read_only_reason[fd] = refused;
    g_files.id_known[fd] = true;
    g_files.id[fd] = PlFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    g_files.opened_as[fd] = path;
    if (mode != PL_OPEN_SHARED && g_files.recorder != nullptr) {
        // A replacing create of an existing file empties it: for the
        // record, a new file under the name (the old one's bytes gone).
        record(PL_EVENT_CREATE, fd, 0, 0, nullptr, path);
    }
    return fd;
}

int pl_close(int handle) {
    if (handle < 0) return -1;
    move_epoch(handle);
    if (handle < kMaxHandles) {
        g_files.read_only_reason[handle] = 0;
        g_files.unsynced[handle] = false;
        g_files.id_known[handle] = false;
        g_files.opened_as[handle].clear();
    }
    return ::close(handle) == 0 ? 0 : -1;
}

int pl_delete(const char *name) {
    if (!name || !*name) return -1;
    ++g_files.epoch.global;
    const std::string path = pl_resolve(name);
    if (::unlink(path.c_str()) == 0) {
        record(PL_EVENT_DELETE, -1, 0, 0, nullptr, path);
        return 0;
    }
    return failed(errno);
}

// The new name keeps its directory resolved; an existing file of that name
// (in any case) is replaced, as POSIX rename does.
int pl_rename(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return -1;
    const std::string src = pl_resolve(from);
    const std::string dst = pl_resolve(to);
    ++g_files.epoch.global;
    if (::rename(src.c_str(), dst.c_str()) == 0) {
        record(PL_EVENT_RENAME, -1, 0, 0, nullptr, src, dst);
        return 0;
    }
    return failed(errno);
}

// renameat2 with RENAME_NOREPLACE; where the file system does not offer it,
// a hard link under the new name (which also refuses an existing name)
// and the removal of the old one.
int pl_rename_new(const char *from, const char *to) {
    if (!from || !to || !*from || !*to) return failed(EINVAL);
    const std::string src = pl_resolve(from);
    const std::string dst = pl_resolve(to);
    ++g_files.epoch.global;
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
        record(PL_EVENT_RENAME, -1, 0, 0, nullptr, src, dst);
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return failed(errno);
    if (::link(src.c_str(), dst.c_str()) != 0) return failed(errno);
    ::unlink(src.c_str());
    record(PL_EVENT_RENAME, -1, 0, 0, nullptr, src, dst);
    return 0;
}

int pl_copy_access(int handle, int old_handle) {
    if (handle < 0 || old_handle < 0) return failed(EINVAL);
    if (read_only_reason(old_handle) != 0) return failed(read_only_reason(old_handle));
    struct stat old {}, now {};
    if (::fstat(old_handle, &old) != 0 || ::fstat(handle, &now) != 0) return failed(errno);
    if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
        // The owner only where this user may give it; else at least the
        // group.  Neither is a reason to refuse: the bits below keep what
        // others of the old file's group and the world may do.
        if (::fchown(handle, old.st_uid, old.st_gid) != 0) (void)::fchown(handle, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(handle, old.st_mode & 07777) != 0) return failed(errno);
    return 0;
}

int pl_file_id(int handle, PlFileId *id) {
    // An open file keeps its identity: what the open saw holds.
    if (handle >= 0 && handle < kMaxHandles && g_files.id_known[handle]) {
        *id = g_files.id[handle];
        return 0;
    }
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return -1;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int pl_name_id(const char *name, PlFileId *id) {
    struct stat st {};
    if (!name || !*name) return -1;
    // A name that names a file as typed is what resolving it would give.
    bool found = false, missing = false;
    if (std::strchr(name, '\\') == nullptr) {
        found = ::stat(name, &st) == 0;
        missing = !found && errno == ENOENT;
    }
    if (!found) found = ::stat(pl_resolve(name, missing).c_str(), &st) == 0;
    if (!found) return -1;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int pl_opened_name_id(int handle, PlFileId *id) {
    if (handle < 0 || handle >= kMaxHandles || g_files.opened_as[handle].empty()) return -1;
    struct stat st {};
    if (::stat(g_files.opened_as[handle].c_str(), &st) != 0) return -1;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int pl_create_private(const char *name) {
    if (!name || !*name) return failed(EINVAL);
    if (pl_fault_hit(PL_FAULT_OPEN)) return failed(EIO);
    int fd;
    do {
        fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST || errno == ELOOP) {
            failed(errno);
            return -2;
        }
        return failed(errno);
    }
    if (fd >= kMaxHandles) {
        ::close(fd);
        ::unlink(name);
        return failed(EMFILE);
    }
    g_files.id_known[fd] = false;
    g_files.opened_as[fd].clear();
    record(PL_EVENT_CREATE, fd, 0, 0, nullptr, name);
    return fd;
}

int pl_create_beside(const char *name, char *out, size_t out_size) {
    if (!name || !*name || !out) return failed(EINVAL);
    std::string path = pl_resolve(name);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        char tail[48];
        std::snprintf(tail, sizeof tail, ".qx%d_%u_%ld.tmp", static_cast<int>(::getpid()), ++g_files.serial,
                      static_cast<long>(ts.tv_nsec));
        const std::string candidate = dir + tail;
        if (candidate.size() + 1 > out_size) return failed(ENAMETOOLONG);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (fd >= kMaxHandles) {
                ::close(fd);
                ::unlink(candidate.c_str());
                return failed(EMFILE);
            }
            std::memcpy(out, candidate.c_str(), candidate.size() + 1);
            g_files.id_known[fd] = false;
            g_files.opened_as[fd].clear();
            record(PL_EVENT_CREATE, fd, 0, 0, nullptr, candidate);
            return fd;
        }
        if (errno != EEXIST && errno != ELOOP) return failed(errno);
    }
    return failed(EEXIST);
}

int pl_sync(int handle) {
    if (handle < 0) return failed(EBADF);
    if (pl_fault_hit(PL_FAULT_SYNC)) return failed(EIO);
    int rc;
    do {
        rc = ::fdatasync(handle);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return failed(errno);
    if (handle < kMaxHandles) g_files.unsynced[handle] = false;
    record(PL_EVENT_SYNC, handle, 0, 0, nullptr);
    return 0;
}

int pl_sync_folder(const char *name) {
    if (!name || !*name) return failed(EINVAL);
    if (pl_fault_hit(PL_FAULT_SYNC_FOLDER)) return failed(EIO);
    const std::string path = pl_resolve(name);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    // A folder that cannot be synced on its own (some file systems refuse
    // it) has its entries made durable with its files' syncs.
    if (rc != 0 && error != EINVAL) return failed(error);
    record(PL_EVENT_SYNC_FOLDER, -1, 0, 0, nullptr, path);
    return 0;
}

void pl_set_file_recorder(void (*recorder)(const PlFileEvent *event)) { g_files.recorder = recorder; }

bool pl_exists(const char *name) {
    if (!name || !*name) return false;
    struct stat st {};
    return ::stat(pl_resolve(name).c_str(), &st) == 0;
}

int32_t pl_read(int handle, int64_t offset, void *buf, int32_t count) {
    if (handle < 0 || offset < 0 || count < 0 || (count > 0 && !buf)) return -1;
    if (pl_fault_hit(PL_FAULT_READ)) return failed(EIO);
    char *p = static_cast<char *>(buf);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t pl_write(int handle, int64_t offset, const void *buf, int32_t count) {
    if (handle < 0 || offset < 0 || count < 0 || (count > 0 && !buf)) return -1;
    if (pl_fault_hit(PL_FAULT_WRITE)) return failed(EIO);
    if (read_only_reason(handle) != 0) return failed(read_only_reason(handle));
    const char *p = static_cast<const char *>(buf);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(handle, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What did reach the file is part of the record all the same.
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0) record(PL_EVENT_WRITE, handle, offset, done, buf);
            return failed(error);
        }
        done += static_cast<int32_t>(n);
    }
    if (handle < kMaxHandles) g_files.unsynced[handle] = true;
    record(PL_EVENT_WRITE, handle, offset, done, buf);
    return done;
}

bool pl_unsynced(int handle) { return handle >= 0 && handle < kMaxHandles && g_files.unsynced[handle]; }

int64_t pl_length(int handle) {
    struct stat st {};
    if (handle < 0 || pl_fault_hit(PL_FAULT_LENGTH) || ::fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

uint64_t pl_file_epoch(int handle) {
    uint64_t own = 1;
    if (handle >= 0 && static_cast<size_t>(handle) < g_files.epoch.handle.size())
        own = g_files.epoch.handle[static_cast<size_t>(handle)];
    return g_files.epoch.global + own;
}

int pl_set_length(int handle, int64_t length) {
    if (handle < 0 || length < 0) return -1;
    move_epoch(handle);
    if (pl_fault_hit(PL_FAULT_SET_LENGTH)) return failed(EIO);
    if (read_only_reason(handle) != 0) return failed(read_only_reason(handle));
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return failed(errno);
    if (handle < kMaxHandles) g_files.unsynced[handle] = true;
    record(PL_EVENT_SET_LENGTH, handle, length, 0, nullptr);
    return 0;
}

int pl_lock(int handle, int64_t offset, int64_t length, int mode) {
    if (handle < 0 || !valid_range(offset, length)) {
        errno = EINVAL;
        return -1;
    }
    if (pl_fault_hit(PL_FAULT_LOCK)) return failed(EIO);
    if (pl_fault_hit(PL_FAULT_LOCK_BUSY)) return -2;
    switch (mode) {
        case PL_LOCK_NOWAIT: return lock_once(handle, offset, length, F_WRLCK, false);
        case PL_LOCK_WAIT: {
            const int rc = lock_once(handle, offset, length, F_WRLCK, false);
            if (rc != -2) return rc;
            return wait_for_lock(handle, offset, length);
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

int pl_lock_shared(int handle, int64_t offset, int64_t length, bool wait) {
    if (handle < 0 || !valid_range(offset, length)) return failed(EINVAL);
    for (;;) {
        const int rc = lock_once(handle, offset, length, F_RDLCK, wait);
        if (rc != -4 && rc != -3) return rc;  // woken by a signal: go on waiting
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
