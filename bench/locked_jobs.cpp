// Bulk jobs under the whole-file lock, the library against skeletons that
// move 64 KB blocks and against SQLite doing the same work in one
// transaction: appending, rewriting, deleting, a scan that reads every
// field, xzsum, and a skip through a filter.  Whoever holds the whole-file lock is the only program
// reading or writing the file until it lets go, so the records may move in
// blocks: the skeleton reads 64 KB at a time, and collects appended records
// into 64 KB writes, each followed by the end mark and the count.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/skeleton.h"
#include "bench/sqlite_util.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "expr/expr.h"
#include "extended/extended.h"

namespace bench {
namespace {

constexpr int64_t kBlockRecords = 65536 / kRecord;

// ---------------------------------------------------------------------------
// Appending
// ---------------------------------------------------------------------------
Measure lib_append_locked(const Data &d) {
    make_empty(d, "APPEND.DBF");
    use("APPEND");
    Fields f;
    Measure m = timed_library(d.n, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (int64_t i = 0; i < d.n; ++i) {
            fzreplace(f.name, d.names[i].c_str());
            fzreplace(f.city, d.cities[i].c_str());
            fzreplace(f.amount, &d.amounts[i]);
            fzreplace(f.born, d.borns[i].c_str());
            if (dzwrite(0) != 0) die("dzwrite(0)");
        }
        if (dzunlock(-1) != 0) die("dzunlock(-1)");
    });
    if (dzreccount() != d.n) die("append under the lock lost records");
    close_all();
    return m;
}

// One length query under the lock; records collected into 64 KB, each block
// written with the end mark behind it, then the count.
Measure skel_append_locked(const Data &d) {
    make_empty(d, "APPEND.DBF");
    int fd = open_rw("APPEND.DBF");
    std::vector<char> block(static_cast<size_t>(kBlockRecords * kRecord + 1));
    Measure m = timed(d.n, [&] {
        lock_file(fd);
        int64_t count = count_of(d, fd), first = count + 1, held = 0;
        char rec[kRecord];
        rec[0] = ' ';
        auto flush = [&] {
            if (held == 0) return;
            block[static_cast<size_t>(held * kRecord)] = 0x1A;
            write_exact(fd, block.data(), static_cast<size_t>(held * kRecord + 1), place(d, first));
            put_count(fd, count);
            first = count + 1;
            held = 0;
        };
        for (int64_t i = 0; i < d.n; ++i) {
            put_text(rec + kOffName, d.names[i], 20);
            put_text(rec + kOffCity, d.cities[i], 15);
            put_number(rec + kOffAmount, 12, 2, d.amounts[i]);
            std::memcpy(rec + kOffBorn, d.borns[i].data(), 8);
            std::memcpy(block.data() + held * kRecord, rec, kRecord);
            ++held;
            ++count;
            if (held == kBlockRecords) flush();
        }
        flush();
        unlock_file(fd);
    });
    ::close(fd);
    return m;
}

Measure sqlite_append(const Data &d) {
    std::string path = d.dir + "/append.db";
    std::remove(path.c_str());
    Db db(path);
    db.exec("CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT)");
    Stmt ins(db, "INSERT INTO t VALUES(?, ?, ?, ?)");
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t i = 0; i < d.n; ++i) {
        sqlite3_bind_text(ins.s, 1, d.names[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins.s, 2, d.cities[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(ins.s, 3, d.amounts[i]);
        sqlite3_bind_text(ins.s, 4, d.borns[i].c_str(), -1, SQLITE_STATIC);
        ins.rows();
    }
    db.exec("COMMIT");
    Measure m{w.seconds(), d.n, kNoHeap};
    std::remove(path.c_str());
    return m;
}

// ---------------------------------------------------------------------------
// Rewriting and deleting
// ---------------------------------------------------------------------------
Measure lib_rewrite_locked(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    Fields f;
    Measure m = timed_library(d.n, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (int64_t i = 0; i < d.n; ++i) {
            int32_t n = static_cast<int32_t>(i + 1);
            double v = d.amounts[i] + 1.0;
            if (dzgo(n) != 0) die("dzgo");
            fzreplace(f.amount, &v);
            if (dzwrite(n) != 0) die("dzwrite(n)");
        }
        if (dzunlock(-1) != 0) die("dzunlock(-1)");
    });
    close_all();
    return m;
}

// Each 64 KB block read, its records changed, and written back in one write.
template <typename F>
void skeleton_rewrite_blocks(const Data &d, int fd, F change) {
    std::vector<char> block(static_cast<size_t>(kBlockRecords * kRecord));
    lock_file(fd);
    int64_t count = count_of(d, fd);
    for (int64_t first = 1; first <= count; first += kBlockRecords) {
        int64_t n = std::min(kBlockRecords, count - first + 1);
        read_exact(fd, block.data(), static_cast<size_t>(n * kRecord), place(d, first));
        for (int64_t i = 0; i < n; ++i) change(first + i, block.data() + i * kRecord);
        write_exact(fd, block.data(), static_cast<size_t>(n * kRecord), place(d, first));
    }
    unlock_file(fd);
}

Measure skel_rewrite_locked(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    Measure m = timed(d.n, [&] {
        skeleton_rewrite_blocks(d, fd, [&](int64_t n, char *r) {
            put_number(r + kOffAmount, 12, 2, d.amounts[static_cast<size_t>(n - 1)] + 1.0);
        });
    });
    ::close(fd);
    return m;
}

Measure lib_delete_locked(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    use("WORK");
    Measure m = timed_library((d.n + 1) / 2, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (int64_t n = 1; n <= d.n; n += 2)
            if (dzdelete(static_cast<int32_t>(n)) != 0) die("dzdelete");
        if (dzunlock(-1) != 0) die("dzunlock(-1)");
    });
    close_all();
    return m;
}

// The block written back whole, as the library writes the rewritten
// records of a block from the first to the last.
Measure skel_delete_locked(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    int fd = open_rw("WORK.DBF");
    Measure m = timed((d.n + 1) / 2, [&] {
        skeleton_rewrite_blocks(d, fd, [](int64_t n, char *r) {
            if (n % 2 == 1) r[0] = '*';
        });
    });
    ::close(fd);
    return m;
}

// ---------------------------------------------------------------------------
// Scanning, reading every field
// ---------------------------------------------------------------------------
// What a reader takes from a record: the three texts where they lie and
// the number.
struct Sink {
    volatile double total = 0;
    void take(const char *name, const char *city, double amount, const char *born) {
        total = total + name[0] + city[0] + amount + born[0];
    }
};

Measure lib_scan_locked(const Data &d) {
    use("MASTER");
    Fields f;
    Sink sink;
    Measure m = timed_library(d.n, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        int64_t seen = 0;
        for (int16_t r = dztop(); r == 0; r = dzskip(1)) {
            sink.take(fzptr(f.name), fzptr(f.city), *fzvalue(f.amount), fzptr(f.born));
            ++seen;
        }
        dzunlock(-1);
        if (seen != d.n) die("scan saw the wrong number of records");
    });
    close_all();
    return m;
}

// Reads the records in 64 KB blocks under the whole-file lock and hands
// each to body.
template <typename F>
void skeleton_blocks(const Data &d, int fd, F body) {
    std::vector<char> block(static_cast<size_t>(kBlockRecords * kRecord));
    lock_file(fd);
    int64_t count = count_of(d, fd);
    for (int64_t first = 1; first <= count; first += kBlockRecords) {
        int64_t n = std::min(kBlockRecords, count - first + 1);
        read_exact(fd, block.data(), static_cast<size_t>(n * kRecord), place(d, first));
        for (int64_t i = 0; i < n; ++i) body(block.data() + i * kRecord);
    }
    unlock_file(fd);
}

// skeleton_blocks for a reader that moves from record to record: a skip
// leaves each record it reaches in the record buffer, where the caller (and
// a filter, which must look at every record) reads it and may change it, so
// each record is copied there before body reads it, as the skip skeleton
// does.
template <typename F>
void skeleton_records(const Data &d, int fd, F body) {
    std::vector<char> rec(kRecord);
    skeleton_blocks(d, fd, [&](const char *r) {
        std::memcpy(rec.data(), r, kRecord);
        body(static_cast<const char *>(rec.data()));
    });
}

Measure skel_scan_locked(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    Sink sink;
    Measure m = timed(d.n, [&] {
        skeleton_records(d, fd, [&](const char *r) {
            sink.take(r + kOffName, r + kOffCity, get_number(r + kOffAmount, 12), r + kOffBorn);
        });
    });
    ::close(fd);
    return m;
}

Measure sqlite_scan(const Data &d) {
    Db db(sqlite_path(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t");
    Stopwatch w;
    db.exec("BEGIN");
    if (native_rows(sel) != d.n) die("scan");
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

// ---------------------------------------------------------------------------
// Summing
// ---------------------------------------------------------------------------
Measure lib_sum_locked(const Data &d) {
    use("MASTER");
    Fields f;
    double sum = 0;
    Measure m = timed_library(d.n, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        const double *s = xzsum(f.amount);
        sum = s != nullptr ? *s : -1;
        dzunlock(-1);
    });
    close_all();
    double expected = 0;
    for (double a : d.amounts) expected += a;
    if (std::abs(sum - expected) > 1e-6 * std::abs(expected) + 1) die("xzsum gave the wrong sum");
    return m;
}

Measure skel_sum_locked(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    volatile double sum = 0;
    Measure m = timed(d.n, [&] {
        double s = 0;
        skeleton_blocks(d, fd, [&](const char *r) { s += get_number(r + kOffAmount, 12); });
        sum = s;
    });
    ::close(fd);
    return m;
}

Measure sqlite_sum(const Data &d) {
    Db db(sqlite_path(d));
    Stmt sel(db, "SELECT sum(amount) FROM t");
    Stopwatch w;
    db.exec("BEGIN");
    sel.rows();
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

// ---------------------------------------------------------------------------
// Skipping through a filter (AMOUNT > 50000), reading the fields of every
// record it lets through
// ---------------------------------------------------------------------------
struct FilterJob {
    EXPR_CODE *code = nullptr;
};
FilterJob g_filter_job;

int16_t amount_filter() {
    const char *r = ezrun(g_filter_job.code);
    if (r == nullptr) return -1;
    int16_t truth;
    std::memcpy(&truth, r, sizeof truth);
    return truth != 0 ? 0 : 1;  // 1 passes the record over
}

Measure lib_filter_locked(const Data &d) {
    use("MASTER");
    Fields f;
    if (ezcompile("AMOUNT > 50000", &g_filter_job.code) < 0) die("ezcompile");
    if (xzfilter(amount_filter) != 0) die("xzfilter");
    Sink sink;
    int64_t hits = 0;
    Measure m = timed_library(d.n, [&] {
        if (dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (int16_t r = xztop(); r == 0; r = xzskip(1)) {
            sink.take(fzptr(f.name), fzptr(f.city), *fzvalue(f.amount), fzptr(f.born));
            ++hits;
        }
        dzunlock(-1);
    });
    xzfilter_reset();
    hzrelease(g_filter_job.code);
    g_filter_job.code = nullptr;
    close_all();
    int64_t expected = 0;
    for (double a : d.amounts) expected += a > 50000;
    if (hits != expected) die("the filter let the wrong records through");
    return m;
}

Measure skel_filter_locked(const Data &d) {
    int fd = open_rw("MASTER.DBF");
    Sink sink;
    Measure m = timed(d.n, [&] {
        skeleton_records(d, fd, [&](const char *r) {
            double a = get_number(r + kOffAmount, 12);
            if (a > 50000) sink.take(r + kOffName, r + kOffCity, a, r + kOffBorn);
        });
    });
    ::close(fd);
    return m;
}

Measure sqlite_filter(const Data &d) {
    Db db(sqlite_path(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t WHERE amount > 50000");
    Stopwatch w;
    db.exec("BEGIN");
    native_rows(sel);
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

}  // namespace

void add_locked_jobs(std::vector<Job> &jobs) {
    auto all = [&](const char *op, JobFn lib, JobFn skel, JobFn sql) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "skeleton", std::move(skel)});
        jobs.push_back({op, "sqlite", std::move(sql)});
    };
    auto both_locked = [&](const char *op, JobFn lib, JobFn skel) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "skeleton", std::move(skel)});
    };
    all("append with 4 fzreplace, whole-file lock", lib_append_locked, skel_append_locked, sqlite_append);
    all("scan reading 4 fields, whole-file lock", lib_scan_locked, skel_scan_locked, sqlite_scan);
    // SQLite's jobs for these two are those of the rows without the lock
    // (one transaction each): bench/sqlite_jobs.cpp.
    both_locked("dzgo + fzreplace + dzwrite(n), whole-file lock", lib_rewrite_locked, skel_rewrite_locked);
    both_locked("dzdelete every other record, whole-file lock", lib_delete_locked, skel_delete_locked);
    all("xzsum, whole-file lock", lib_sum_locked, skel_sum_locked, sqlite_sum);
    all("xzskip(1) through a filter, whole-file lock", lib_filter_locked, skel_filter_locked, sqlite_filter);
}

}  // namespace bench
