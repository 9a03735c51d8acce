// Index jobs, the library against SQLite: building an index on a
// 20-character, a numeric and a date key (CREATE INDEX); seek and read
// (point lookup); skipping in key order (ORDER BY scan); rewriting records
// of a database with two open indexes (UPDATE with two indexes).
//
// Index files are made once per size (NAMES and AMOUNTS beside MASTER.DBF)
// for the jobs that use them; the build jobs make their own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/skeleton.h"
#include "bench/sqlite_util.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"

namespace bench {
namespace {

// Records rewritten per run of the two-index job: a tenth of the records,
// so that the job stays within a few seconds at every size.
int64_t rewrites(const Data &d) { return d.n / 10; }

int16_t open_index(const char *name) {
    int16_t ix = izopen(name);
    if (ix < 0) die(std::string("izopen failed: ") + name);
    return ix;
}

// The name key of record i as the index holds it: padded to 20 characters.
std::string name_key(const Data &d, int64_t i) {
    std::string k = d.names[i];
    k.resize(20, ' ');
    return k;
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------
Measure lib_build(const Data &d, const char *expression) {
    use("MASTER");
    Measure m = timed_library(d.n, [&] {
        int16_t ix = izindex("BUILT", expression, 0, 0);
        if (ix < 0) die(std::string("izindex failed on ") + expression);
        izclose(ix);
    });
    close_all();
    std::remove("BUILT.NDX");
    return m;
}

Measure sqlite_build(const Data &d, const char *column) {
    copy_file(sqlite_path(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    Stopwatch w;
    db.exec(std::string("CREATE INDEX built ON t(") + column + ")");
    return Measure{w.seconds(), d.n, kNoHeap};
}

// ---------------------------------------------------------------------------
// Seeking and skipping on the name index
// ---------------------------------------------------------------------------
template <bool kLocked>
Measure lib_seek(const Data &d) {
    use("MASTER");
    izselect(open_index("NAMES"));
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(d.n));
    for (int64_t i = 0; i < d.n; ++i) keys.push_back(name_key(d, d.random_order[i] - 1));
    Fields f;
    volatile double sink = 0;
    Measure m = timed_library(d.n, [&] {
        if (kLocked && dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (const std::string &k : keys) {
            if (dzseek(k.c_str()) != 0) die("dzseek did not find a name");
            sink = sink + fzptr(f.name)[0] + fzptr(f.city)[0] + *fzvalue(f.amount) + fzptr(f.born)[0];
        }
        if (kLocked) dzunlock(-1);
    });
    close_all();
    return m;
}

// Each lookup its own statement (and so its own read transaction), or all
// of them in one read transaction.
template <bool kOneTransaction>
Measure sqlite_seek(const Data &d) {
    Db db(indexed_sqlite(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t WHERE name = ?");
    Stopwatch w;
    if (kOneTransaction) db.exec("BEGIN");
    for (int64_t i = 0; i < d.n; ++i) {
        sqlite3_bind_text(sel.s, 1, d.names[d.random_order[i] - 1].c_str(), -1, SQLITE_STATIC);
        if (native_rows(sel) < 1) die("point lookup found nothing");
    }
    if (kOneTransaction) db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

template <bool kLocked>
Measure lib_key_order(const Data &d) {
    use("MASTER");
    izselect(open_index("NAMES"));
    Fields f;
    volatile double sink = 0;
    Measure m = timed_library(d.n, [&] {
        if (kLocked && dzlock(-1, 1) != 0) die("dzlock(-1)");
        int64_t seen = 0;
        for (int16_t r = dztop(); r == 0; r = dzskip(1)) {
            sink = sink + fzptr(f.name)[0] + fzptr(f.city)[0] + *fzvalue(f.amount) + fzptr(f.born)[0];
            ++seen;
        }
        if (kLocked) dzunlock(-1);
        if (seen != d.n) die("skip in key order saw the wrong number of records");
    });
    close_all();
    return m;
}

Measure sqlite_key_order(const Data &d) {
    Db db(indexed_sqlite(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t ORDER BY name");
    Stopwatch w;
    db.exec("BEGIN");
    if (native_rows(sel) != d.n) die("ORDER BY scan");
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

// ---------------------------------------------------------------------------
// Rewriting with two open indexes (the AMOUNT key changes each time)
// ---------------------------------------------------------------------------
Measure lib_rewrite_indexed(const Data &d) {
    copy_file(master_path(d), "WORK.DBF");
    copy_file(d.dir + "/NAMES.NDX", "WORKN.NDX");
    copy_file(d.dir + "/AMOUNTS.NDX", "WORKA.NDX");
    use("WORK");
    open_index("WORKN");
    open_index("WORKA");
    int32_t amount = fzref("AMOUNT");
    int64_t k = rewrites(d);
    Measure m = timed_library(k, [&] {
        for (int64_t j = 0; j < k; ++j) {
            int32_t n = d.random_order[j];
            double v = d.amounts[n - 1] + 1.0 + static_cast<double>(j);
            if (dzgo(n) != 0) die("dzgo");
            fzreplace(amount, &v);
            if (dzwrite(n) != 0) die("dzwrite with two indexes");
        }
    });
    close_all();
    return m;
}

Measure sqlite_rewrite_indexed(const Data &d) {
    copy_file(indexed_sqlite(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    Stmt up(db, "UPDATE t SET amount = ? WHERE rowid = ?");
    int64_t k = rewrites(d);
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t j = 0; j < k; ++j) {
        int32_t n = d.random_order[j];
        sqlite3_bind_double(up.s, 1, d.amounts[n - 1] + 1.0 + static_cast<double>(j));
        sqlite3_bind_int64(up.s, 2, n);
        up.rows();
    }
    db.exec("COMMIT");
    return Measure{w.seconds(), k, kNoHeap};
}

}  // namespace

void prepare_ndx_jobs(const Data &d) {
    use("MASTER");
    for (auto [name, expression] : {std::pair{"NAMES", "NAME"}, std::pair{"AMOUNTS", "AMOUNT"}}) {
        int16_t ix = izindex(name, expression, 0, 0);
        if (ix < 0) die(std::string("izindex ") + name);
        izclose(ix);
    }
    close_all();
    copy_file(sqlite_path(d), indexed_sqlite(d));
    Db db(indexed_sqlite(d));
    db.exec("CREATE INDEX by_name ON t(name)");
    db.exec("CREATE INDEX by_amount ON t(amount)");
}

void add_ndx_jobs(std::vector<Job> &jobs) {
    auto add = [&](const char *op, JobFn lib, JobFn sql) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "sqlite", std::move(sql)});
    };
    add(
        "index build, 20-character key", [](const Data &d) { return lib_build(d, "NAME"); },
        [](const Data &d) { return sqlite_build(d, "name"); });
    add(
        "index build, numeric key", [](const Data &d) { return lib_build(d, "AMOUNT"); },
        [](const Data &d) { return sqlite_build(d, "amount"); });
    add(
        "index build, date key", [](const Data &d) { return lib_build(d, "BORN"); },
        [](const Data &d) { return sqlite_build(d, "born"); });
    add("dzseek + read, 20-character key", lib_seek<false>, sqlite_seek<false>);
    jobs.push_back({"dzseek + read, 20-character key", "sqlite_tx", sqlite_seek<true>});
    add("dzseek + read, 20-character key, whole-file lock", lib_seek<true>, sqlite_seek<false>);
    jobs.push_back({"dzseek + read, 20-character key, whole-file lock", "sqlite_tx", sqlite_seek<true>});
    // One ORDER BY statement is one read transaction either way.
    add("dzskip(1) in key order", lib_key_order<false>, sqlite_key_order);
    add("dzskip(1) in key order, whole-file lock", lib_key_order<true>, sqlite_key_order);
    add("dzgo + fzreplace + dzwrite(n), two indexes", lib_rewrite_indexed, sqlite_rewrite_indexed);
}

}  // namespace bench
