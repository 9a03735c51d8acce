// Memo jobs, the library against SQLite: writing memo texts of 100 and
// 5,000 bytes into new records, and reading them back in random order (a
// TEXT column written by INSERT and read by rowid).  A run writes a tenth
// (100 bytes) or a hundredth (5,000 bytes) of the records, so that every
// size stays within a few seconds and some tens of megabytes.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/skeleton.h"
#include "bench/sqlite_util.h"
#include "dbf/dbf.h"
#include "memo/memo.h"

namespace bench {
namespace {

int64_t memo_count(const Data &d, int bytes) { return bytes <= 100 ? d.n / 10 : d.n / 100; }

// ---------------------------------------------------------------------------
// Memo texts
// ---------------------------------------------------------------------------
std::string memo_text(int bytes, int64_t i) {
    std::string t(static_cast<size_t>(bytes), ' ');
    for (int k = 0; k < bytes; ++k) t[static_cast<size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    return t;
}

// MEMO.DBF (NAME C20, NOTES M10) with count records, each with a text.
void make_memo_db(const Data &d, int bytes, int64_t count, bool fill) {
    std::remove("MEMO.DBF");
    std::remove("MEMO.DBT");
    FIELD_INFO f[2] = {{"NAME", 'C', 20, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    if (dzcreate("MEMO", 2, f, 0) < 0) die("dzcreate MEMO");
    if (!fill) return;
    int32_t notes = fzref("NOTES");
    for (int64_t i = 0; i < count; ++i) {
        std::string t = memo_text(bytes, i);
        fzreplace(fzref("NAME"), d.names[i].c_str());
        if (mzwrite(notes, 0, t.c_str(), static_cast<int16_t>(bytes)) != bytes) die("mzwrite");
    }
}

template <bool kLocked>
Measure lib_memo_write(const Data &d, int bytes) {
    int64_t count = memo_count(d, bytes);
    make_memo_db(d, bytes, count, false);
    int32_t notes = fzref("NOTES");
    std::vector<std::string> texts;
    for (int64_t i = 0; i < count; ++i) texts.push_back(memo_text(bytes, i));
    Measure m = timed_library(count, [&] {
        if (kLocked && dzlock(-1, 1) != 0) die("dzlock(-1)");
        for (int64_t i = 0; i < count; ++i)
            if (mzwrite(notes, 0, texts[static_cast<size_t>(i)].c_str(), static_cast<int16_t>(bytes)) != bytes)
                die("mzwrite");
        if (kLocked) dzunlock(-1);
    });
    close_all();
    return m;
}

Measure lib_memo_read(const Data &d, int bytes) {
    int64_t count = memo_count(d, bytes);
    make_memo_db(d, bytes, count, true);
    int32_t notes = fzref("NOTES");
    std::vector<char> buf(static_cast<size_t>(bytes) + 1);
    Measure m = timed_library(count, [&] {
        for (int64_t i = 0; i < count; ++i) {
            int32_t n = static_cast<int32_t>(d.random_order[i] % count) + 1;
            if (mzread(notes, n, buf.data(), static_cast<int16_t>(bytes + 1)) != bytes) die("mzread");
        }
    });
    close_all();
    return m;
}

Measure sqlite_memo_write(const Data &d, int bytes) {
    int64_t count = memo_count(d, bytes);
    std::string path = d.dir + "/memo.db";
    std::remove(path.c_str());
    Db db(path);
    db.exec("CREATE TABLE m(name TEXT, notes TEXT)");
    Stmt ins(db, "INSERT INTO m VALUES(?, ?)");
    std::vector<std::string> texts;
    for (int64_t i = 0; i < count; ++i) texts.push_back(memo_text(bytes, i));
    Stopwatch w;
    db.exec("BEGIN");
    for (int64_t i = 0; i < count; ++i) {
        sqlite3_bind_text(ins.s, 1, d.names[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins.s, 2, texts[static_cast<size_t>(i)].c_str(), bytes, SQLITE_STATIC);
        ins.rows();
    }
    db.exec("COMMIT");
    return Measure{w.seconds(), count, kNoHeap};
}

Measure sqlite_memo_read(const Data &d, int bytes) {
    Measure ignored = sqlite_memo_write(d, bytes);
    (void)ignored;
    int64_t count = memo_count(d, bytes);
    Db db(d.dir + "/memo.db");
    Stmt sel(db, "SELECT notes FROM m WHERE rowid = ?");
    Stopwatch w;
    for (int64_t i = 0; i < count; ++i) {
        sqlite3_bind_int64(sel.s, 1, d.random_order[i] % count + 1);
        if (sel.rows() != 1) die("memo read");
    }
    return Measure{w.seconds(), count, kNoHeap};
}

}  // namespace

void add_memo_jobs(std::vector<Job> &jobs) {
    auto add = [&](const char *op, JobFn lib, JobFn sql) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "sqlite", std::move(sql)});
    };
    add(
        "memo write, 100 bytes", [](const Data &d) { return lib_memo_write<false>(d, 100); },
        [](const Data &d) { return sqlite_memo_write(d, 100); });
    add(
        "memo write, 100 bytes, whole-file lock", [](const Data &d) { return lib_memo_write<true>(d, 100); },
        [](const Data &d) { return sqlite_memo_write(d, 100); });
    add(
        "memo read, 100 bytes", [](const Data &d) { return lib_memo_read(d, 100); },
        [](const Data &d) { return sqlite_memo_read(d, 100); });
    add(
        "memo write, 5,000 bytes", [](const Data &d) { return lib_memo_write<false>(d, 5000); },
        [](const Data &d) { return sqlite_memo_write(d, 5000); });
    add(
        "memo read, 5,000 bytes", [](const Data &d) { return lib_memo_read(d, 5000); },
        [](const Data &d) { return sqlite_memo_read(d, 5000); });
}

}  // namespace bench
