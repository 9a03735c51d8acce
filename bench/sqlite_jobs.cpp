// The same jobs in SQLite, for comparison.  The table t(name, city, amount,
// born) holds the same values as MASTER.DBF with the rowid as record
// number.  Writing jobs run in one transaction with synchronous=OFF (the
// library does not flush either); reading jobs use one prepared statement
// per job, so each record costs a step, not a parse.
#include <sqlite3.h>

#include <cstdio>

#include <string>

#include "bench/bench.h"
#include "bench/sqlite_util.h"

namespace bench {
namespace {

// Builds the SQLite databases and times the jobs that run on them. make_sqlite_data must run
// before the jobs, because it leaves the full table at sqlite_path and a copy without the odd
// rowids in half.db. Jobs that change existing rows first copy one of these to work.db, so the
// shared files stay as built. Setup comes before the Stopwatch starts, and a job returns the
// seconds, a record count and kNoHeap.
std::string half_sqlite(const Data &d) { return d.dir + "/half.db"; }

Measure insert_all(const Data &d) {
    std::string path = d.dir + "/append.db";
    // A leftover append.db would already hold t, and CREATE TABLE would then end the program
    // through die.
    std::remove(path.c_str());
    Db db(path);
    db.exec("CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT)");
    Stmt ins(db, "INSERT INTO t VALUES(?, ?, ?, ?)");
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t i = 0; i < d.n; ++i) {
        // SQLITE_STATIC makes SQLite use the bytes in place, so the strings in d must stay
        // unchanged while they are bound.
        sqlite3_bind_text(ins.s, 1, d.names[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins.s, 2, d.cities[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(ins.s, 3, d.amounts[i]);
        sqlite3_bind_text(ins.s, 4, d.borns[i].c_str(), -1, SQLITE_STATIC);
        // rows() also resets the statement; SQLite refuses new bindings on one that has been
        // stepped and not reset.
        ins.rows();
    }
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

// Each lookup its own statement (its own read transaction), or all of them
// in one read transaction.
template <bool kRandom, bool kOneTransaction>
Measure point_reads(const Data &d) {
    Db db(sqlite_path(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t WHERE rowid = ?");
    Stopwatch w;
    if (kOneTransaction) db.exec("BEGIN");
    for (int64_t i = 0; i < d.n; ++i) {
        // insert_all gave no rowids, so SQLite numbered the rows from 1: i = 0 reads rowid 1.
        sqlite3_bind_int64(sel.s, 1, kRandom ? d.random_order[i] : i + 1);
        if (sel.rows() != 1) die("point read");
    }
    if (kOneTransaction) db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

Measure scan(const Data &d) {
    Db db(sqlite_path(d));
    Stmt sel(db, "SELECT name, city, amount, born FROM t ORDER BY rowid");
    Stopwatch w;
    if (sel.rows() != d.n) die("scan");
    return Measure{w.seconds(), d.n, kNoHeap};
}

Measure updates(const Data &d) {
    copy_file(sqlite_path(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    Stmt up(db, "UPDATE t SET amount = ? WHERE rowid = ?");
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t i = 0; i < d.n; ++i) {
        sqlite3_bind_double(up.s, 1, d.amounts[i] + 1.0);
        sqlite3_bind_int64(up.s, 2, i + 1);
        up.rows();
    }
    db.exec("COMMIT");
    return Measure{w.seconds(), d.n, kNoHeap};
}

Measure deletes(const Data &d) {
    copy_file(sqlite_path(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    Stmt del(db, "DELETE FROM t WHERE rowid = ?");
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t n = 1; n <= d.n; n += 2) {
        sqlite3_bind_int64(del.s, 1, n);
        del.rows();
    }
    db.exec("COMMIT");
    // The odd rowids go, so the count rounds up: d.n = 5 deletes 1, 3 and 5, which is 3.
    return Measure{w.seconds(), (d.n + 1) / 2, kNoHeap};
}

Measure vacuum(const Data &d) {
    copy_file(half_sqlite(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    Stopwatch w;
    // VACUUM cannot run inside a transaction, hence no BEGIN here.
    db.exec("VACUUM");
    return Measure{w.seconds(), d.n, kNoHeap};
}

Measure delete_range(const Data &d) {
    copy_file(sqlite_path(d), d.dir + "/work.db");
    Db db(d.dir + "/work.db");
    std::string sql = "DELETE FROM t WHERE rowid <= " + std::to_string(d.n / 2);
    Stopwatch w;
    db.exec(sql.c_str());
    // Counts the rows that stay: with d.n = 5, rowids 1 and 2 are deleted and 3 is returned.
    return Measure{w.seconds(), d.n - d.n / 2, kNoHeap};
}

Measure open_close(const Data &d) {
    std::string path = sqlite_path(d);
    Stopwatch w;
    for (int i = 0; i < open_calls(d); ++i) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open");
        // Opening is lazy: reading the schema is what reads the header.
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE rowid = 1", -1, &s, nullptr);
        sqlite3_step(s);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    return Measure{w.seconds(), open_calls(d), kNoHeap};
}

// The condition goes into the SQL as it stands, so it must be valid SQL on t's columns. The query
// yields a single row, but the measure counts the d.n rows of the table.
Measure where(const Data &d, const char *condition) {
    Db db(sqlite_path(d));
    std::string sql = std::string("SELECT count(*) FROM t WHERE ") + condition;
    Stmt sel(db, sql.c_str());
    Stopwatch w;
    sel.rows();
    return Measure{w.seconds(), d.n, kNoHeap};
}

}  // namespace

void make_sqlite_data(const Data &d) {
    Measure ignored = insert_all(d);
    (void)ignored;
    // insert_all has closed its database on return, so the file is complete when it gets its final
    // name.
    std::rename((d.dir + "/append.db").c_str(), sqlite_path(d).c_str());
    copy_file(sqlite_path(d), half_sqlite(d));
    Db half(half_sqlite(d));
    half.exec("DELETE FROM t WHERE rowid % 2 = 1");
}

void add_sqlite_jobs(std::vector<Job> &jobs) {
    auto add = [&](const char *op, JobFn fn) { jobs.push_back({op, "sqlite", std::move(fn)}); };
    add("append with 4 fzreplace", insert_all);
    add("dzgo in order", point_reads<false, false>);
    add("dzgo random", point_reads<true, false>);
    jobs.push_back({"dzgo in order", "sqlite_tx", point_reads<false, true>});
    jobs.push_back({"dzgo random", "sqlite_tx", point_reads<true, true>});
    add("dztop + dzskip(1)", scan);
    add("dzgo + fzreplace + dzwrite(n)", updates);
    add("dzdelete every other record", deletes);
    // A SQLite write transaction locks the whole database anyway, so the same functions serve the
    // whole-file lock jobs.
    add("dzgo + fzreplace + dzwrite(n), whole-file lock", updates);
    add("dzdelete every other record, whole-file lock", deletes);
    add("dzpack (half deleted)", vacuum);
    add("dzzap of the first half", delete_range);
    add("dzuse + dzclose, upper-case name", open_close);
    // NOT binds looser than > in SQLite, so amounts above 24995 and up to 90000 match.
    add("expression: arithmetic and logical",
        [](const Data &d) { return where(d, "amount * 2 + 10 > 50000 AND NOT amount > 90000"); });
    add("expression: string functions",
        [](const Data &d) { return where(d, "substr(upper(city), 1, 3) = 'BER' OR born > '19991231'"); });
    // Padding to 12 columns makes text order follow number order for amounts that fit and are not
    // negative: a blank sorts before a digit, so 9000.00 stays below 50000.00.
    add("expression: STR(AMOUNT,12,2) > text",
        [](const Data &d) { return where(d, "printf('%12.2f', amount) > '    50000.00'"); });
}

}  // namespace bench
