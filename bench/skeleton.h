// The pieces the benchmark's jobs share: the skeletons' system calls (the
// same open-file-description locks, reads and writes the routines make)
// and the library jobs' set-up and timing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "dbf/dbf.h"

namespace bench {

constexpr off_t kLockBase = 1000000000;

// ---------------------------------------------------------------------------
// Skeleton system calls
// ---------------------------------------------------------------------------
inline void ofd(int fd, off_t start, off_t len, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) die("skeleton lock failed");
}
inline void lock_record(int fd, int64_t n) { ofd(fd, kLockBase + n, 1, F_WRLCK); }
inline void unlock_record(int fd, int64_t n) { ofd(fd, kLockBase + n, 1, F_UNLCK); }
inline void lock_count(int fd) { ofd(fd, kLockBase, 1, F_WRLCK); }
inline void unlock_count(int fd) { ofd(fd, kLockBase, 1, F_UNLCK); }
inline void lock_file(int fd) { ofd(fd, kLockBase, kLockBase, F_WRLCK); }
inline void unlock_file(int fd) { ofd(fd, kLockBase, kLockBase, F_UNLCK); }

inline int64_t file_length(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) die("fstat");
    return st.st_size;
}

inline int64_t count_of(const Data &d, int fd) { return (file_length(fd) - d.header_length) / kRecord; }

inline off_t place(const Data &d, int64_t n) { return d.header_length + (n - 1) * static_cast<off_t>(kRecord); }

inline void read_exact(int fd, void *buf, size_t len, off_t at) {
    if (pread(fd, buf, len, at) != static_cast<ssize_t>(len)) die("skeleton read");
}
inline void write_exact(int fd, const void *buf, size_t len, off_t at) {
    if (pwrite(fd, buf, len, at) != static_cast<ssize_t>(len)) die("skeleton write");
}

// The record count in the header (bytes 4-7).
inline void put_count(int fd, int64_t n) {
    uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 24)};
    write_exact(fd, count, 4, 4);
}

inline int open_rw(const char *path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) die(std::string("cannot open ") + path);
    return fd;
}

// Right-justified fixed-point text of exactly width characters, "*" when it
// does not fit.
inline void put_number(char *dst, int width, int decimals, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    int len = static_cast<int>(r.ptr - buf);
    if (len > width) {
        std::memset(dst, '*', static_cast<size_t>(width));
        return;
    }
    std::memset(dst, ' ', static_cast<size_t>(width - len));
    std::memcpy(dst + width - len, buf, static_cast<size_t>(len));
}

// The number in a fixed-width field: blanks, an optional sign, digits.
inline double get_number(const char *field, int width) {
    const char *p = field, *end = field + width;
    while (p < end && *p == ' ') ++p;
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    double v = 0;
    std::from_chars(p, end, v);
    return negative ? -v : v;
}

inline void put_text(char *dst, const std::string &s, int width) {
    std::memset(dst, ' ', static_cast<size_t>(width));
    std::memcpy(dst, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(width)));
}

// An empty copy of the master: its header with a count of 0, and the end mark.
inline void make_empty(const Data &d, const char *path) {
    int in = open_rw(master_path(d).c_str());
    std::string head(static_cast<size_t>(d.header_length), '\0');
    read_exact(in, head.data(), head.size(), 0);
    ::close(in);
    std::memset(head.data() + 4, 0, 4);
    head += '\x1A';
    FILE *out = std::fopen(path, "wb");
    if (!out || std::fwrite(head.data(), 1, head.size(), out) != head.size() || std::fclose(out) != 0)
        die(std::string("cannot write ") + path);
}

// ---------------------------------------------------------------------------
// Library helpers
// ---------------------------------------------------------------------------
inline void use(const char *name) {
    if (dzuse(name) < 0) die(std::string("dzuse failed: ") + name);
}
inline void close_all() {
    while (dzselected() >= 0) dzclose();
}

// Runs body between two heap readings, timed.
template <typename F>
Measure timed_library(int64_t count, F body) {
    int64_t before = heap_in_use();
    Stopwatch w;
    body();
    Measure m{w.seconds(), count, 0};
    m.heap_kb = (heap_in_use() - before) / 1024;
    return m;
}
template <typename F>
Measure timed(int64_t count, F body) {
    Stopwatch w;
    body();
    return Measure{w.seconds(), count, kNoHeap};
}

// The field references of the generated database.
struct Fields {
    int32_t name, city, amount, born;
    Fields() : name(fzref("NAME")), city(fzref("CITY")), amount(fzref("AMOUNT")), born(fzref("BORN")) {}
};

}  // namespace bench
