// Small SQLite helpers shared by the benchmark's SQLite jobs.
#pragma once

#include <sqlite3.h>

#include <string>

#include "bench/bench.h"

namespace bench {

// An open database with synchronous=OFF (the library does not flush either).
struct Db {
    sqlite3 *db = nullptr;
    explicit Db(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            die("sqlite3_open " + path);
        exec("PRAGMA synchronous=OFF");
    }
    ~Db() { sqlite3_close(db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    void exec(const std::string &sql) {
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
            die(std::string("sqlite: ") + (err ? err : sql.c_str()));
    }
};

// A prepared statement, stepped to its end as often as asked.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(Db &db, const char *sql) {
        if (sqlite3_prepare_v2(db.db, sql, -1, &s, nullptr) != SQLITE_OK) die(std::string("prepare: ") + sql);
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    // Steps to the end and resets; returns the rows seen, each of whose
    // columns is read as text, as a caller reading the row would.
    int64_t rows() {
        int64_t n = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) sqlite3_column_text(s, c);
            ++n;
        }
        if (rc != SQLITE_DONE) die("sqlite step");
        sqlite3_reset(s);
        return n;
    }
};

// Steps to the end and resets; returns the rows seen, each of whose four
// columns (name, city, amount, born) is read in its own type, as the
// library's jobs read the fields: texts where they lie, the number.
inline int64_t native_rows(Stmt &st) {
    int64_t n = 0;
    int rc;
    volatile double sink = 0;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        sink = sink + sqlite3_column_text(st.s, 0)[0] + sqlite3_column_text(st.s, 1)[0] +
               sqlite3_column_double(st.s, 2) + sqlite3_column_text(st.s, 3)[0];
        ++n;
    }
    if (rc != SQLITE_DONE) die("sqlite step");
    sqlite3_reset(st.s);
    return n;
}

// The SQLite copy with indexes on name and amount (made by prepare_ndx_jobs).
inline std::string indexed_sqlite(const Data &d) { return d.dir + "/indexed.db"; }

}  // namespace bench
