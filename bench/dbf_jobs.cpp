// Library jobs and their skeletons.
//
// A skeleton does with plain system calls exactly what the behaviour of the
// routine needs: the same open-file-description locks (a record lock moves
// by unlocking the old record and locking the new one; appends hold the
// record-count lock around reading the length and writing the count), the
// same reads and writes, and a file-length query wherever the record count
// can have changed since it was last known.  Field texts are formatted with
// std::to_chars and read with std::from_chars, the fastest exact conversions
// the standard library has.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/skeleton.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "expr/expr.h"

namespace bench {
namespace {

// The byte every open database holds a shared lock on (DZ_OPEN_MARK).
constexpr off_t kOpenMark = 4000000000LL;
constexpr int kFolderFiles = 2000;  // files in the large folder

// Appends one record as the library's append does: count lock, length,
// record, end mark, count, release.
void skeleton_append(const Data &d, int fd, const char *rec) {
    lock_count(fd);
    int64_t n = count_of(d, fd) + 1;
    write_exact(fd, rec, kRecord, place(d, n));
    const char mark = 0x1A;
    write_exact(fd, &mark, 1, place(d, n) + kRecord);
    put_count(fd, n);
    unlock_count(fd);
}

// ---------------------------------------------------------------------------
// Appending
// ---------------------------------------------------------------------------
Measure lib_append(const Data &d) {
    // The file name is relative while master_path() is absolute, so the working file lands in the
    // current folder. Recreating it for each run makes the append start from zero records.
    make_empty(d, "APPEND.DBF");
    use("APPEND");
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            // The finished record is copied straight into the library's record buffer, leaving the
            // append as the main cost. lib_append_replace measures the same append with the fields
            // filled one by one.
            std::memcpy(fzrecord(), d.record(i), kRecord);
            if (dzwrite(0) != 0) die("dzwrite(0)");
        }
    });
    close_all();
    return m;
}

// The first n records appended one by one (the sync rows, where every
// append may cost a sync, take at most a thousand).
Measure lib_append_some(const Data &d, int64_t n) {
    make_empty(d, "APPEND.DBF");
    use("APPEND");
    Measure m = timed_library(n, [&] {
        for (int64_t i = 0; i < n; ++i) {
            std::memcpy(fzrecord(), d.record(i), kRecord);
            if (dzwrite(0) != 0) die("dzwrite(0)");
        }
    });
    close_all();
    return m;
}

// Runs a job in a sync mode and goes back to off.
template <typename F>
Measure in_sync_mode(int16_t mode, F job) {
    uzsync_mode(mode);
    Measure m = job();
    uzsync_mode(UZ_SYNC_OFF);
    return m;
}

Measure skel_append(const Data &d) {
    make_empty(d, "APPEND.DBF");
    int fd = open_rw("APPEND.DBF");
    Measure m = timed(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) skeleton_append(d, fd, d.record(i));
    });
    ::close(fd);
    return m;
}

Measure lib_append_replace(const Data &d) {
    make_empty(d, "APPEND.DBF");
    use("APPEND");
    Fields f;
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            fzreplace(f.name, d.names[i].c_str());
            fzreplace(f.city, d.cities[i].c_str());
            // The numeric field is given the address of a double, while the other three fields are
            // given C strings.
            fzreplace(f.amount, &d.amounts[i]);
            fzreplace(f.born, d.borns[i].c_str());
            if (dzwrite(0) != 0) die("dzwrite(0)");
        }
    });
    close_all();
    return m;
}

Measure skel_append_replace(const Data &d) {
    make_empty(d, "APPEND.DBF");
    int fd = open_rw("APPEND.DBF");
    char rec[kRecord];
    // Byte 0 is the deletion flag, and a blank means not deleted. It is set once because the loop
    // writes only from offset 1 on; the four fields fill offsets 1 to 55 completely, so nothing of
    // the previous record remains.
    rec[0] = ' ';
    Measure m = timed(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            put_text(rec + kOffName, d.names[i], 20);
            put_text(rec + kOffCity, d.cities[i], 15);
            put_number(rec + kOffAmount, 12, 2, d.amounts[i]);
            std::memcpy(rec + kOffBorn, d.borns[i].data(), 8);
            skeleton_append(d, fd, rec);
        }
    });
    ::close(fd);
    return m;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
template <bool kRandom>
Measure lib_go(const Data &d) {
    // kRandom picks the record number at compile time: either the shuffled list, which already
    // holds numbers from 1, or i + 1 for file order. The open and the close stay outside the timed
    // part.
    use("MASTER");
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i)
            if (dzgo(kRandom ? d.random_order[i] : static_cast<int32_t>(i + 1)) != 0) die("dzgo");
    });
    close_all();
    return m;
}

template <bool kRandom>
Measure skel_go(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    char rec[kRecord];
    Measure m = timed(d.n, [&] {
        // 0 means that no record is locked yet, which works because record numbers start at 1. At
        // most one record lock is held at a time, and closing the file releases the last one.
        int64_t locked = 0;
        for (int64_t i = 0; i < d.n; ++i) {
            int64_t n = kRandom ? d.random_order[i] : i + 1;
            if (n != locked) {
                if (locked) unlock_record(fd, locked);
                lock_record(fd, n);
                locked = n;
            }
            read_exact(fd, rec, kRecord, place(d, n));
        }
    });
    ::close(fd);
    return m;
}

Measure lib_top_skip(const Data &d) {
    use("MASTER");
    Measure m = timed_library(d.n, [&] {
        // dztop() supplies the first record and each successful dzskip(1) one more, until the skip
        // fails at the end. Comparing the total with d.n catches a scan that stops early, which
        // would otherwise show up as a very good time.
        int64_t seen = dztop() == 0 ? 1 : 0;
        while (dzskip(1) == 0) ++seen;
        if (seen != d.n) die("top + skip saw the wrong number of records");
    });
    close_all();
    return m;
}

// Without the whole-file lock another program may append at any time, so
// every forward skip asks for the length.
Measure skel_top_skip(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    char rec[kRecord];
    Measure m = timed(d.n, [&] {
        int64_t n = 1;
        if (count_of(d, fd) < 1) die("empty");
        lock_record(fd, 1);
        read_exact(fd, rec, kRecord, place(d, 1));
        // The length is asked for again on every pass, also on the one that finds the end. Three
        // records therefore cost four length queries: one before the first record and one after
        // each of the three.
        while (n + 1 <= count_of(d, fd)) {
            unlock_record(fd, n);
            ++n;
            lock_record(fd, n);
            read_exact(fd, rec, kRecord, place(d, n));
        }
    });
    ::close(fd);
    return m;
}

Measure lib_skip_locked(const Data &d) {
    use("MASTER");
    Measure m = timed_library(d.n, [&] {
        // Taking and releasing the whole-file lock are part of the timed work, as in the skeleton.
        // The difference from lib_top_skip is thus the price of skipping without that lock.
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        int64_t seen = dztop() == 0 ? 1 : 0;
        while (dzskip(1) == 0) ++seen;
        dzunlock(-1);
        if (seen != d.n) die("skip saw the wrong number of records");
    });
    close_all();
    return m;
}

// Under the whole-file lock nobody else can read or change the file: one
// length query, then reads of 64 KB blocks.
Measure skel_skip_locked(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    constexpr int64_t kBlockRecords = 65536 / kRecord;
    std::vector<char> block(static_cast<size_t>(kBlockRecords * kRecord));
    char rec[kRecord];
    volatile char sink = 0;
    Measure m = timed(d.n, [&] {
        lock_file(fd);
        int64_t count = count_of(d, fd);
        for (int64_t first = 1; first <= count; first += kBlockRecords) {
            int64_t n = std::min(kBlockRecords, count - first + 1);
            read_exact(fd, block.data(), static_cast<size_t>(n * kRecord), place(d, first));
            for (int64_t i = 0; i < n; ++i) {
                std::memcpy(rec, block.data() + i * kRecord, kRecord);
                sink = static_cast<char>(sink + rec[1]);
            }
        }
        unlock_file(fd);
    });
    ::close(fd);
    return m;
}

// Four field reads per record, the record already in the buffer.
Measure lib_field_reads(const Data &d) {
    use("MASTER");
    Fields f;
    // The volatile sink makes each sum an observable effect, so the compiler cannot drop the field
    // reads. Copying the record from memory keeps file access out of the measurement.
    volatile double sink = 0;
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            std::memcpy(fzrecord(), d.record(i), kRecord);
            sink = sink + fzstr(f.name)[0] + fzstr(f.city)[0] + *fzvalue(f.amount) + fzstr(f.born)[0];
        }
    });
    close_all();
    return m;
}

Measure skel_field_reads(const Data &d) {
    char rec[kRecord];
    // Each text field is copied out and given a terminator, so the widest needs 20 + 1 bytes. The
    // number goes through get_number() and needs no copy.
    char text[3][32];
    volatile double sink = 0;
    return timed(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            std::memcpy(rec, d.record(i), kRecord);
            std::memcpy(text[0], rec + kOffName, 20);
            text[0][20] = '\0';
            std::memcpy(text[1], rec + kOffCity, 15);
            text[1][15] = '\0';
            double v = get_number(rec + kOffAmount, 12);
            std::memcpy(text[2], rec + kOffBorn, 8);
            text[2][8] = '\0';
            sink = sink + text[0][0] + text[1][0] + v + text[2][0];
        }
    });
}

// ---------------------------------------------------------------------------
// Writing and deleting
// ---------------------------------------------------------------------------
Measure lib_rewrite(const Data &d) {
    // The job changes records, so it works on a fresh copy and leaves the master intact for the
    // jobs that read it.
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    Fields f;
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            int32_t n = static_cast<int32_t>(i + 1);
            double v = d.amounts[i] + 1.0;
            if (dzgo(n) != 0) die("dzgo");
            fzreplace(f.amount, &v);
            if (dzwrite(n) != 0) die("dzwrite(n)");
        }
    });
    close_all();
    return m;
}

// The first n records rewritten (the sync rows).
Measure lib_rewrite_some(const Data &d, int64_t count) {
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    Fields f;
    Measure m = timed_library(count, [&] {
        for (int64_t i = 0; i < count; ++i) {
            int32_t n = static_cast<int32_t>(i + 1);
            double v = d.amounts[i] + 1.0;
            if (dzgo(n) != 0) die("dzgo");
            fzreplace(f.amount, &v);
            if (dzwrite(n) != 0) die("dzwrite(n)");
        }
    });
    close_all();
    return m;
}

Measure skel_rewrite(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    char rec[kRecord];
    Measure m = timed(d.n, [&] {
        for (int64_t n = 1; n <= d.n; ++n) {
            // The lock moves one record forward and is then held across both the read and the
            // write, so nobody who respects the locks can change the record in between.
            if (n > 1) unlock_record(fd, n - 1);
            lock_record(fd, n);
            read_exact(fd, rec, kRecord, place(d, n));
            // The new amount comes from the generated data, not from the bytes just read. The read
            // supplies the rest of the record, which is written back unchanged.
            put_number(rec + kOffAmount, 12, 2, d.amounts[n - 1] + 1.0);
            write_exact(fd, rec, kRecord, place(d, n));
        }
    });
    ::close(fd);
    return m;
}

Measure lib_delete(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    // Records 1, 3, 5 and so on are deleted, so the number handled is rounded up: with d.n = 5 it
    // is 3.
    Measure m = timed_library((d.n + 1) / 2, [&] {
        for (int64_t n = 1; n <= d.n; n += 2)
            if (dzdelete(static_cast<int32_t>(n)) != 0) die("dzdelete");
    });
    close_all();
    return m;
}

Measure skel_delete(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    char rec[kRecord];
    Measure m = timed((d.n + 1) / 2, [&] {
        for (int64_t n = 1; n <= d.n; n += 2) {
            // The loop advances by two, so the record still locked is n - 2.
            if (n > 1) unlock_record(fd, n - 2);
            lock_record(fd, n);
            read_exact(fd, rec, kRecord, place(d, n));
            // Deleting only sets the flag in byte 0 to '*'. The record keeps its place and the
            // file its length until a pack removes it.
            rec[0] = '*';
            write_exact(fd, rec, kRecord, place(d, n));
        }
    });
    ::close(fd);
    return m;
}

// Cuts the file to k records as pack and zap do: end mark, count, length.
void skeleton_cut(const Data &d, int fd, int64_t k) {
    const char mark = 0x1A;
    write_exact(fd, &mark, 1, place(d, k + 1));
    put_count(fd, k);
    if (ftruncate(fd, place(d, k + 1) + 1) != 0) die("ftruncate");
}

Measure lib_pack(const Data &d) {
    copy_file(half_path(d), "WORK.DBF");
    use("WORK");
    Measure m = timed_library(d.n, [&] {
        if (dzpack() != 0) die("dzpack");
    });
    // Only d.n / 2 records may remain, so with five records two are kept. The measure still counts
    // d.n, because the pack has to look at every record.
    if (dzreccount() != d.n / 2) die("pack kept the wrong number of records");
    close_all();
    return m;
}

// Records move in windows of about 32 KB: one read per window, one write
// of the records it keeps.
constexpr int64_t kWindow = 32000 / kRecord;

// Moves records first..count down to start at record to, keeping those
// keep() accepts; returns the records in place afterwards.
template <typename Keep>
int64_t skeleton_move(const Data &d, int fd, int64_t first, int64_t count, int64_t to, Keep keep) {
    // A window holds 32000 / 56 = 571 records, or 31,976 bytes. Kept records are gathered in a
    // second buffer so that each window needs at most one write.
    std::vector<char> window(static_cast<size_t>(kWindow * kRecord)), kept(window.size());
    // done is the number of the last record in place. The move works within one file because to is
    // not beyond first and a window never writes more records than it read, so writing cannot
    // overtake the part still to be read.
    int64_t done = to - 1;
    for (int64_t start = first; start <= count; start += kWindow) {
        // The last window may be smaller: 1,000 records are read as 571 and then 429. Without this
        // limit the read would run past the end of the file and be fatal.
        int64_t n = std::min<int64_t>(kWindow, count - start + 1);
        read_exact(fd, window.data(), static_cast<size_t>(n * kRecord), place(d, start));
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            const char *r = window.data() + i * kRecord;
            if (!keep(r)) continue;
            std::memcpy(kept.data() + k * kRecord, r, kRecord);
            ++k;
        }
        // A window in which nothing was kept causes no write, and done stays where it was.
        if (k > 0) write_exact(fd, kept.data(), static_cast<size_t>(k * kRecord), place(d, done + 1));
        done += k;
    }
    return done;
}

Measure skel_pack(const Data &d) {
    copy_file(half_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    Measure m = timed(d.n, [&] {
        // The whole-file lock is taken before the count is read and released only after the cut.
        // An append in between would be missed by the move and then cut off.
        lock_file(fd);
        int64_t count = count_of(d, fd);
        int64_t kept = skeleton_move(d, fd, 1, count, 1, [](const char *r) { return r[0] == ' '; });
        skeleton_cut(d, fd, kept);
        unlock_file(fd);
    });
    ::close(fd);
    return m;
}

Measure lib_zap(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    // The half is rounded down: of five records, 1 and 2 go and three remain. The measure counts
    // the records that remain, since those are the ones to be moved.
    int32_t half = static_cast<int32_t>(d.n / 2);
    Measure m = timed_library(d.n - half, [&] {
        if (dzzap(1, half) != 0) die("dzzap");
    });
    if (dzreccount() != d.n - half) die("zap kept the wrong number of records");
    close_all();
    return m;
}

Measure skel_zap(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    int64_t half = d.n / 2;
    Measure m = timed(d.n - half, [&] {
        lock_file(fd);
        int64_t count = count_of(d, fd);
        // Every record after the first half is accepted, so the move returns count - half, the
        // same figure that is passed to skeleton_cut().
        skeleton_move(d, fd, half + 1, count, 1, [](const char *) { return true; });
        skeleton_cut(d, fd, count - half);
        unlock_file(fd);
    });
    ::close(fd);
    return m;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------
// Folders for the open jobs: SMALL/ holds one database under an upper-case
// name and one under a lower-case name; LARGE/ holds the lower-case one
// among kFolderFiles other files.
void make_open_folders(const Data &d) {
    std::string small = d.dir + "/SMALL", large = d.dir + "/LARGE";
    // The database in LARGE serves as the sign that the folders exist. That makes the calls inside
    // the open jobs cheap once prepare_dbf_jobs() has run.
    if (std::filesystem::exists(large + "/open.dbf")) return;
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(large);
    make_empty(d, (small + "/OPEN.DBF").c_str());
    make_empty(d, (small + "/open2.dbf").c_str());
    make_empty(d, (large + "/open.dbf").c_str());
    for (int i = 0; i < kFolderFiles; ++i) {
        char name[32];
        // The names run from /file0000.dbf to /file1999.dbf. The leading slash joins them to the
        // folder, and the files stay empty because they only have to lengthen the directory
        // listing.
        std::snprintf(name, sizeof name, "/file%04d.dbf", i);
        FILE *f = std::fopen((large + name).c_str(), "wb");
        if (!f) die("cannot create the large folder");
        std::fclose(f);
    }
}

Measure lib_open(const Data &d, const char *folder, const char *typed) {
    make_open_folders(d);
    // The folder is given relative to the current one, so the process must be in the size's folder
    // when the job starts. It is still in the subfolder when the job returns.
    if (::chdir(folder) != 0) die("chdir");
    Measure m = timed_library(open_calls(d), [&] {
        for (int i = 0; i < open_calls(d); ++i) {
            if (dzuse(typed) < 0) die("dzuse");
            dzclose();
        }
    });
    return m;
}

// What opening and closing need: a look at the name before opening it (a
// device or FIFO is refused without being opened, since opening one can
// have effects of its own), an open that cannot block (the name may have
// come to name a FIFO or device since that look) and the flag that made it
// so cleared again, a look at the opened file (an ordinary file, and which
// one), the shared open mark that tells a program about to replace the file
// that it is open, one look at the name to see that it still names that
// file, the count lock around reading the header and the length; on closing
// the count lock around reading the date (closing the file drops the
// mark).  A name whose case differs on disk costs one failed look-up of the
// typed name and one look at its folder in addition.
Measure skel_open(const Data &d, const char *folder, const char *on_disk, bool other_case) {
    make_open_folders(d);
    if (::chdir(folder) != 0) die("chdir");
    std::string typed = on_disk;
    for (char &c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return timed(open_calls(d), [&] {
        for (int i = 0; i < open_calls(d); ++i) {
            if (other_case) {
                struct stat st {};
                if (::stat(typed.c_str(), &st) == 0 || ::stat(".", &st) != 0) die("stat");
            }
            struct stat before {};
            if (::stat(on_disk, &before) != 0 || !S_ISREG(before.st_mode)) die("stat before the open");
            int fd = ::open(on_disk, O_RDWR | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) die("open");
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) die("fstat");
            if (fcntl(fd, F_SETFL, 0) != 0) die("F_SETFL");
            struct flock mark {};
            mark.l_type = F_RDLCK;
            mark.l_whence = SEEK_SET;
            mark.l_start = kOpenMark;
            mark.l_len = 1;
            if (fcntl(fd, F_OFD_SETLK, &mark) != 0) die("open mark");
            struct stat named {};
            if (::stat(on_disk, &named) != 0 || named.st_ino != st.st_ino) die("name re-check");
            lock_count(fd);
            char head[512];
            read_exact(fd, head, 10, 0);
            read_exact(fd, head, static_cast<size_t>(d.header_length), 0);
            file_length(fd);
            unlock_count(fd);
            lock_count(fd);
            read_exact(fd, head, 3, 1);
            unlock_count(fd);
            ::close(fd);
        }
    });
}

// ---------------------------------------------------------------------------
// Expressions, evaluated on records already in the buffer, against a
// hand-written test of the same condition
// ---------------------------------------------------------------------------
double amount_of(const char *rec) { return get_number(rec + kOffAmount, 12); }

// True for amounts above 24,995 and up to 90,000: 24,995 * 2 + 10 is exactly 50,000 and fails the
// first comparison, while 90,000 still passes the second.
bool cond_arith(const char *rec) {
    double a = amount_of(rec);
    return a * 2 + 10 > 50000 && !(a > 90000);
}
// Capitals are made for ASCII letters only, so "Berlin" gives "BER". Dates are stored as CCYYMMDD,
// so comparing their bytes puts them in order of time.
bool cond_string(const char *rec) {
    char city[3];
    for (int k = 0; k < 3; ++k) {
        char c = rec[kOffCity + k];
        city[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    return std::memcmp(city, "BER", 3) == 0 || std::memcmp(rec + kOffBorn, "19991231", 8) > 0;
}
// Both texts are right-justified in 12 characters and a blank sorts below a digit, so byte order
// matches numeric order for amounts that are not negative. 9999.99 has a blank where the constant
// has its 5 and is therefore smaller.
bool cond_str(const char *rec) {
    char text[12];
    put_number(text, 12, 2, amount_of(rec));
    return std::memcmp(text, "    50000.00", 12) > 0;
}

// Each expression text has to state the same condition as its cond_ function. Change them in
// pairs, since lib_expr() stops the benchmark when one record gives different answers.
const char *kExprArith = "AMOUNT * 2 + 10 > 50000 .AND. .NOT. (AMOUNT > 90000)";
const char *kExprString = "SUBSTR(UPPER(CITY), 1, 3) = \"BER\" .OR. DTOS(BORN) > \"19991231\"";
const char *kExprStr = "STR(AMOUNT, 12, 2) > \"    50000.00\"";

// Both variants store each record's truth in a byte of their own (the same
// work); the library's are compared with the hand-written test's after the
// timed part, so the library's time holds the expression alone.
Measure lib_expr(const Data &d, const char *text, bool (*check)(const char *)) {
    use("MASTER");
    EXPR_CODE *code = nullptr;
    if (ezcompile(text, &code) < 0) die(std::string("ezcompile: ") + text);
    std::vector<uint8_t> truths(static_cast<size_t>(d.n));
    char *buffer = fzrecord();
    Measure m = timed_library(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            std::memcpy(buffer, d.record(i), kRecord);
            const char *r = ezrun(code);
            int16_t truth;
            std::memcpy(&truth, r, 2);
            truths[static_cast<size_t>(i)] = truth != 0;
        }
    });
    hzrelease(code);
    close_all();
    for (int64_t i = 0; i < d.n; ++i)
        if ((truths[static_cast<size_t>(i)] != 0) != check(d.record(i)))
            die(std::string("expression and hand-written test disagree: ") + text);
    return m;
}

Measure skel_expr(const Data &d, bool (*check)(const char *)) {
    char rec[kRecord];
    std::vector<uint8_t> truths(static_cast<size_t>(d.n));
    Measure m = timed(d.n, [&] {
        for (int64_t i = 0; i < d.n; ++i) {
            std::memcpy(rec, d.record(i), kRecord);
            truths[static_cast<size_t>(i)] = check(rec);
        }
    });
    volatile uint8_t sink = truths[static_cast<size_t>(d.n / 2)];
    (void)sink;
    return m;
}

}  // namespace

void prepare_dbf_jobs(const Data &d) { make_open_folders(d); }

void add_dbf_jobs(std::vector<Job> &jobs) {
    auto both = [&](const char *op, JobFn lib, JobFn skel) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "skeleton", std::move(skel)});
    };
    both("append (dzwrite(0))", lib_append, skel_append);
    both("append with 4 fzreplace", lib_append_replace, skel_append_replace);
    both("dzgo in order", lib_go<false>, skel_go<false>);
    both("dzgo random", lib_go<true>, skel_go<true>);
    both("dztop + dzskip(1)", lib_top_skip, skel_top_skip);
    both("dzskip(1) under whole-file lock", lib_skip_locked, skel_skip_locked);
    both("4 field reads", lib_field_reads, skel_field_reads);
    both("dzgo + fzreplace + dzwrite(n)", lib_rewrite, skel_rewrite);
    both("dzdelete every other record", lib_delete, skel_delete);
    both("dzpack (half deleted)", lib_pack, skel_pack);
    // The cost of the sync modes (off is the row without a mode).
    for (int16_t mode : {UZ_SYNC_NORMAL, UZ_SYNC_FULL}) {
        const std::string tail = std::string(", sync ") + uzsync_name(mode);
        jobs.push_back({"append (dzwrite(0))" + tail, "library", [mode](const Data &d) {
                            return in_sync_mode(mode, [&] { return lib_append_some(d, std::min<int64_t>(d.n, 1000)); });
                        }});
        jobs.push_back({"dzgo + fzreplace + dzwrite(n)" + tail, "library", [mode](const Data &d) {
                            return in_sync_mode(mode, [&] { return lib_rewrite_some(d, std::min<int64_t>(d.n, 1000)); });
                        }});
        jobs.push_back({"dzpack (half deleted)" + tail, "library",
                        [mode](const Data &d) { return in_sync_mode(mode, [&] { return lib_pack(d); }); }});
    }
    both("dzzap of the first half", lib_zap, skel_zap);
    both(
        "dzuse + dzclose, upper-case name", [](const Data &d) { return lib_open(d, "SMALL", "OPEN"); },
        [](const Data &d) { return skel_open(d, "SMALL", "OPEN.DBF", false); });
    both(
        "dzuse + dzclose, lower-case name", [](const Data &d) { return lib_open(d, "SMALL", "open2"); },
        [](const Data &d) { return skel_open(d, "SMALL", "open2.dbf", true); });
    both(
        "dzuse + dzclose, lower-case, 2,000 files", [](const Data &d) { return lib_open(d, "LARGE", "open"); },
        [](const Data &d) { return skel_open(d, "LARGE", "open.dbf", true); });
    both(
        "expression: arithmetic and logical", [](const Data &d) { return lib_expr(d, kExprArith, cond_arith); },
        [](const Data &d) { return skel_expr(d, cond_arith); });
    both(
        "expression: string functions", [](const Data &d) { return lib_expr(d, kExprString, cond_string); },
        [](const Data &d) { return skel_expr(d, cond_string); });
    both(
        "expression: STR(AMOUNT,12,2) > text", [](const Data &d) { return lib_expr(d, kExprStr, cond_str); },
        [](const Data &d) { return skel_expr(d, cond_str); });
}

}  // namespace bench
