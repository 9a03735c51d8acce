// Clock, process number, temporary files and running a program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

struct ClockState {
    bool pinned;
    int year, month, day, hour, minute, second;
    // The local time of the last second asked for: a record routine asks
    // for today's date at every write, and the conversion is dear.
    time_t known_second;
    tm known;
};

ClockState g_clock{};

// Local time now, with hundredths.
void now(tm *out, int *hundredths) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    if (secs != g_clock.known_second || secs == 0) {
        ::localtime_r(&secs, &g_clock.known);
        g_clock.known_second = secs;
    }
    *out = g_clock.known;
    if (hundredths) *hundredths = static_cast<int>(ts.tv_nsec / 10000000);
}

}  // namespace

void pl_today(int *year, int *month, int *day) {
    int y, m, d;
    if (g_clock.pinned) {
        y = g_clock.year;
        m = g_clock.month;
        d = g_clock.day;
    } else {
        tm t{};
        now(&t, nullptr);
        // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        y = t.tm_year + 1900;
        m = t.tm_mon + 1;
        d = t.tm_mday;
    }
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
}

void pl_time_of_day(int *hour, int *minute, int *second, int *hundredths) {
    int h, mi, s, hs;
    if (g_clock.pinned) {
        h = g_clock.hour;
        mi = g_clock.minute;
        s = g_clock.second;
        // A pinned clock stands still, so repeated readings are identical.
        hs = 0;
    } else {
        tm t{};
        now(&t, &hs);
        h = t.tm_hour;
        mi = t.tm_min;
        // tm_sec can be 60 in a leap second; callers get at most 59.
        s = t.tm_sec > 59 ? 59 : t.tm_sec;
    }
    if (hour) *hour = h;
    if (minute) *minute = mi;
    if (second) *second = s;
    if (hundredths) *hundredths = hs;
}

void pl_pin_clock(int year, int month, int day, int hour, int minute, int second) {
    if (year == 0) {
        g_clock = ClockState{};
        return;
    }
    g_clock = ClockState{true, year, month, day, hour, minute, second, 0, tm{}};
}

int32_t pl_pid() { return static_cast<int32_t>(::getpid()); }

// kill with signal 0 delivers nothing: it only asks whether the process
// exists (EPERM: it does, under another user).
bool pl_process_alive(int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Like mkstemp: the six X characters become letters and digits until a new
// file can be created with O_EXCL.  The template keeps the name made.
int pl_temp_file(char *name_template) {
    if (!name_template) return -1;
    const size_t len = std::strlen(name_template);
    if (len < 6 || std::strcmp(name_template + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Mixing in the process number gives processes that start at the same moment different first
    // names.
    uint64_t seed = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20) ^
                    static_cast<uint64_t>(ts.tv_sec);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint64_t v = seed;
        for (size_t i = len - 6; i < len; ++i) {
            // Writes the seed as six base-36 digits, lowest first: 37 becomes BBAAAA.
            name_template[i] = kChars[v % 36];
            v /= 36;
        }
        // O_EXCL makes the existence check and the creation one step. The caller owns the
        // descriptor, which a program started by exec does not inherit.
        const int fd = ::open(name_template, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Another name helps only when this one is taken; other errors end the search.
        if (errno != EEXIST) break;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    // Puts the X characters back so that the caller can use the template again.
    std::memcpy(name_template + len - 6, "XXXXXX", 6);
    return -1;
}

// The child reports a failed exec through a close-on-exec pipe: the pipe
// closes without data when exec succeeds.
int pl_run(const char *program, const char *argument) {
    if (!program || !*program) return -1;
    const PlBackend *backend = pl_backend();
    backend->flush();
    int fds[2];
    // Made before the suspend, so a failure here can return with nothing to undo.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (backend->suspend) backend->suspend();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The argument is passed as one word, with no shell to split it; a null one simply ends
        // the list early.
        char *argv[3] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
        ::execvp(program, argv);
        const int err = errno;
        ssize_t w = ::write(fds[1], &err, sizeof err);
        (void)w;
        ::_exit(127);
    }
    ::close(fds[1]);
    // Like system(): while the program runs, Ctrl+C and Ctrl+Backslash are its own.
    struct sigaction ignore {}, old_int {}, old_quit {};
    // Set after the fork because ignored signals stay ignored across exec, and the child would
    // inherit that.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    int rc = 0;
    // A failed fork still runs through the cleanup below, which restores the signals and resumes
    // the console.
    if (pid < 0) {
        rc = -1;
    } else {
        int err = 0;
        ssize_t n;
        do {
            n = ::read(fds[0], &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        // The read blocks until exec succeeds, giving 0 bytes, or the child sends its errno. This
        // relies on the parent having closed its own write end.
        if (n > 0) rc = -1;
        int status = 0;
        // Waits for the child in both cases, so no zombie remains. Its exit status is not passed
        // on: 0 from pl_run means that the program was started.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (backend->resume) backend->resume();
    return rc;
}
