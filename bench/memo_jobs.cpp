// Memo jobs, the library against its skeleton and SQLite: writing memo
// texts of 100 and 5,000 bytes into new records, and reading them back in
// random order (a TEXT column written by INSERT and read by rowid).  A run
// writes a tenth (100 bytes) or a hundredth (5,000 bytes) of the records,
// so that every size stays within a few seconds and some tens of megabytes.
//
// The skeletons work on the same files with plain system calls: a write
// locks the whole memo file, asks its length, reads and writes the chain
// head (the end of the file: no free runs), writes the entry, then appends
// the record under the count lock (length, record and end mark, count) and
// unlocks; under the whole-file lock the texts and the records are
// collected into 64 KB writes, the memo texts (after the chain head) before
// the records that name them.  A read asks the database's length, moves
// the record lock, reads the record, locks the text's range, reads the
// entry header and text in one read and unlocks.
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

// With 100,000 records this gives 10,000 short or 1,000 long texts. Very small data can give 0;
// the loops then do nothing, and the remainder by count in the read jobs is never computed.
int64_t memo_count(const Data &d, int bytes) { return bytes <= 100 ? d.n / 10 : d.n / 100; }

// ---------------------------------------------------------------------------
// Memo texts
// ---------------------------------------------------------------------------
std::string memo_text(int bytes, int64_t i) {
    std::string t(static_cast<size_t>(bytes), ' ');
    // The letters run through the alphabet from a start that depends on the record: text 25 begins
    // "zab". Neighbouring records therefore hold different texts, and equal ones return every 26
    // records.
    for (int k = 0; k < bytes; ++k) t[static_cast<size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    return t;
}

// MEMO.DBF (NAME C20, NOTES M10) with count records, each with a text.
void make_memo_db(const Data &d, int bytes, int64_t count, bool fill) {
    // Results are ignored because the files need not exist yet. Both go together, so that no old
    // memo file is left beside a new database.
    std::remove("MEMO.DBF");
    std::remove("MEMO.DBT");
    FIELD_INFO f[2] = {{"NAME", 'C', 20, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    if (dzcreate("MEMO", 2, f, 0) < 0) die("dzcreate MEMO");
    // The write job needs only the empty database and adds its own records inside the timed part;
    // the read job has them made here. Either way the database stays open for the caller.
    if (!fill) return;
    int32_t notes = fzref("NOTES");
    for (int64_t i = 0; i < count; ++i) {
        std::string t = memo_text(bytes, i);
        fzreplace(fzref("NAME"), d.names[i].c_str());
        // Record number 0 makes a new record, and NAME is put into the buffer beforehand so that
        // it goes in with it. The length is passed as an int16_t, which limits a text to 32,767
        // bytes.
        if (mzwrite(notes, 0, t.c_str(), static_cast<int16_t>(bytes)) != bytes) die("mzwrite");
    }
}

// ---------------------------------------------------------------------------
// Skeletons
// ---------------------------------------------------------------------------
constexpr int kMemoBlock = 512;
constexpr int kMemoHeader = 32 * 3 + 1;       // MEMO.DBF: two fields
constexpr int kMemoRecord = 1 + 20 + 10;      // NAME C20, NOTES M10
constexpr off_t kMemoLockAll = 0x7FFFFFFF;
constexpr int kBehindBytes = 65024;

void lock_memo(int fd, off_t start, off_t length, short type) { ofd(fd, start, length, type); }

void put_le32(char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// The entry of a text: FF FF, 8, its length + 8, the text.
void put_entry(char *p, const std::string &t) {
    p[0] = p[1] = static_cast<char>(0xFF);
    p[2] = 8;
    p[3] = 0;
    put_le32(p + 4, static_cast<uint32_t>(t.size() + 8));
    std::memcpy(p + 8, t.data(), t.size());
}

// A record that names block: a blank NAME and the number zero-filled.
void put_memo_record(char *rec, int64_t block) {
    std::memset(rec, ' ', kMemoRecord);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(block));
    std::memcpy(rec + 21, digits, 10);
}

int64_t blocks_of(int64_t bytes) { return (bytes + kMemoBlock - 1) / kMemoBlock; }

// Fresh MEMO files made by the library, opened for the skeleton.
void open_memo_files(const Data &d, int bytes, int64_t count, bool fill, int *dbf, int *dbt) {
    make_memo_db(d, bytes, count, fill);
    close_all();
    *dbf = open_rw("MEMO.DBF");
    *dbt = open_rw("MEMO.DBT");
}

template <bool kLocked>
Measure skel_memo_write(const Data &d, int bytes) {
    int64_t count = memo_count(d, bytes);
    int dbf = -1, dbt = -1;
    open_memo_files(d, bytes, count, false, &dbf, &dbt);
    std::vector<std::string> texts;
    for (int64_t i = 0; i < count; ++i) texts.push_back(memo_text(bytes, i));
    std::vector<char> entry(static_cast<size_t>(bytes) + 8), memo_block(kBehindBytes);
    constexpr int kRecords = kBehindBytes / kMemoRecord;
    std::vector<char> records(static_cast<size_t>(kRecords * kMemoRecord + 1));
    char head[8] = {};
    char rec[kMemoRecord + 1];
    Measure m = timed(count, [&] {
        if (!kLocked) {
            for (int64_t i = 0; i < count; ++i) {
                lock_memo(dbt, 0, kMemoLockAll, F_WRLCK);
                int64_t end = blocks_of(file_length(dbt));
                read_exact(dbt, head, 8, 0);
                int64_t entry_length = bytes + 8;
                put_le32(head, static_cast<uint32_t>(end + blocks_of(entry_length)));
                write_exact(dbt, head, 8, 0);
                put_entry(entry.data(), texts[static_cast<size_t>(i)]);
                write_exact(dbt, entry.data(), static_cast<size_t>(entry_length), end * kMemoBlock);
                lock_count(dbf);
                int64_t n = (file_length(dbf) - kMemoHeader) / kMemoRecord + 1;
                put_memo_record(rec, end);
                rec[kMemoRecord] = 0x1A;
                write_exact(dbf, rec, kMemoRecord + 1, kMemoHeader + (n - 1) * kMemoRecord);
                put_count(dbf, n);
                unlock_count(dbf);
                lock_memo(dbt, 0, kMemoLockAll, F_UNLCK);
            }
            return;
        }
        lock_file(dbf);
        lock_memo(dbt, 0, kMemoLockAll, F_WRLCK);
        int64_t length = file_length(dbt), end = blocks_of(length);
        int64_t n = (file_length(dbf) - kMemoHeader) / kMemoRecord, first_record = n + 1, held = 0;
        int64_t start = end * kMemoBlock, used = 0;
        read_exact(dbt, head, 8, 0);
        auto flush_texts = [&] {
            if (used == 0) return;
            put_le32(head, static_cast<uint32_t>(end));
            write_exact(dbt, head, 8, 0);
            write_exact(dbt, memo_block.data(), static_cast<size_t>(used), start);
            start = end * kMemoBlock;
            used = 0;
        };
        auto flush_records = [&] {
            flush_texts();
            if (held == 0) return;
            records[static_cast<size_t>(held * kMemoRecord)] = 0x1A;
            write_exact(dbf, records.data(), static_cast<size_t>(held * kMemoRecord + 1),
                        kMemoHeader + (first_record - 1) * kMemoRecord);
            put_count(dbf, n);
            first_record = n + 1;
            held = 0;
        };
        for (int64_t i = 0; i < count; ++i) {
            int64_t entry_length = bytes + 8, at = end * kMemoBlock;
            if (used > 0 && at + entry_length - start > kBehindBytes) flush_texts();
            if (used > 0) std::memset(memo_block.data() + (length - start), 0, static_cast<size_t>(at - length));
            put_entry(memo_block.data() + (at - start), texts[static_cast<size_t>(i)]);
            used = at + entry_length - start;
            length = at + entry_length;
            put_memo_record(records.data() + held * kMemoRecord, end);
            end += blocks_of(entry_length);
            ++held;
            ++n;
            if (held == kRecords) flush_records();
        }
        flush_records();
        lock_memo(dbt, 0, kMemoLockAll, F_UNLCK);
        unlock_file(dbf);
    });
    ::close(dbf);
    ::close(dbt);
    return m;
}

Measure skel_memo_read(const Data &d, int bytes) {
    int64_t count = memo_count(d, bytes);
    int dbf = -1, dbt = -1;
    open_memo_files(d, bytes, count, true, &dbf, &dbt);
    std::vector<char> buf(static_cast<size_t>(bytes) + 8 + 1);
    char rec[kMemoRecord];
    int64_t held_record = 0;
    Measure m = timed(count, [&] {
        for (int64_t i = 0; i < count; ++i) {
            int64_t n = d.random_order[i] % count + 1;
            if ((file_length(dbf) - kMemoHeader) / kMemoRecord < n) die("skeleton memo read past the end");
            if (held_record != 0) unlock_record(dbf, held_record);
            lock_record(dbf, n);
            held_record = n;
            read_exact(dbf, rec, kMemoRecord, kMemoHeader + (n - 1) * kMemoRecord);
            int64_t block = 0;
            std::from_chars(rec + 21, rec + 31, block);
            off_t at = block * kMemoBlock, length = static_cast<off_t>(buf.size());
            lock_memo(dbt, at, length, F_WRLCK);
            if (pread(dbt, buf.data(), buf.size(), at) < bytes + 8) die("skeleton memo read");
            lock_memo(dbt, at, length, F_UNLCK);
        }
    });
    ::close(dbf);
    ::close(dbt);
    return m;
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
    // One byte more than the text, leaving room for a terminator. mzread() is given this full size
    // but must return the text length alone.
    std::vector<char> buf(static_cast<size_t>(bytes) + 1);
    Measure m = timed_library(count, [&] {
        for (int64_t i = 0; i < count; ++i) {
            // The remainder brings a number from the whole data into 1..count: with count = 100,
            // 250 becomes 51 and 100 becomes 1. The same record can come up more than once.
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
    // An old file is removed first, since CREATE TABLE fails when the table already exists.
    std::remove(path.c_str());
    Db db(path);
    db.exec("CREATE TABLE m(name TEXT, notes TEXT)");
    Stmt ins(db, "INSERT INTO m VALUES(?, ?)");
    std::vector<std::string> texts;
    for (int64_t i = 0; i < count; ++i) texts.push_back(memo_text(bytes, i));
    Stopwatch w;
    // One transaction covers all inserts, and its COMMIT lies inside the timed part. Without it
    // SQLite would commit each row separately.
    db.exec("BEGIN");
    for (int64_t i = 0; i < count; ++i) {
        // SQLITE_STATIC tells SQLite not to copy the text, so the strings must stay unchanged
        // while the statement uses them. Both vectors outlive the loop.
        sqlite3_bind_text(ins.s, 1, d.names[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins.s, 2, texts[static_cast<size_t>(i)].c_str(), bytes, SQLITE_STATIC);
        ins.rows();
    }
    db.exec("COMMIT");
    return Measure{w.seconds(), count, kNoHeap};
}

Measure sqlite_memo_read(const Data &d, int bytes) {
    // Writes the table anew and drops the timing. The writer's connection is local to that call,
    // so reading starts on a new one.
    Measure ignored = sqlite_memo_write(d, bytes);
    (void)ignored;
    int64_t count = memo_count(d, bytes);
    Db db(d.dir + "/memo.db");
    Stmt sel(db, "SELECT notes FROM m WHERE rowid = ?");
    Stopwatch w;
    for (int64_t i = 0; i < count; ++i) {
        // Rows inserted into a new table get rowids from 1 upwards, so the calculation used for
        // the library's record numbers works here too.
        sqlite3_bind_int64(sel.s, 1, d.random_order[i] % count + 1);
        if (sel.rows() != 1) die("memo read");
    }
    return Measure{w.seconds(), count, kNoHeap};
}

}  // namespace

void add_memo_jobs(std::vector<Job> &jobs) {
    auto add = [&](const char *op, JobFn lib, JobFn skel, JobFn sql) {
        jobs.push_back({op, "library", std::move(lib)});
        jobs.push_back({op, "skeleton", std::move(skel)});
        jobs.push_back({op, "sqlite", std::move(sql)});
    };
    add(
        "memo write, 100 bytes", [](const Data &d) { return lib_memo_write<false>(d, 100); },
        [](const Data &d) { return skel_memo_write<false>(d, 100); },
        [](const Data &d) { return sqlite_memo_write(d, 100); });
    add(
        "memo write, 100 bytes, whole-file lock", [](const Data &d) { return lib_memo_write<true>(d, 100); },
        [](const Data &d) { return skel_memo_write<true>(d, 100); },
        [](const Data &d) { return sqlite_memo_write(d, 100); });
    add(
        "memo read, 100 bytes", [](const Data &d) { return lib_memo_read(d, 100); },
        [](const Data &d) { return skel_memo_read(d, 100); }, [](const Data &d) { return sqlite_memo_read(d, 100); });
    add(
        "memo write, 5,000 bytes", [](const Data &d) { return lib_memo_write<false>(d, 5000); },
        [](const Data &d) { return skel_memo_write<false>(d, 5000); },
        [](const Data &d) { return sqlite_memo_write(d, 5000); });
    add(
        "memo write, 5,000 bytes, whole-file lock", [](const Data &d) { return lib_memo_write<true>(d, 5000); },
        [](const Data &d) { return skel_memo_write<true>(d, 5000); },
        [](const Data &d) { return sqlite_memo_write(d, 5000); });
    add(
        "memo read, 5,000 bytes", [](const Data &d) { return lib_memo_read(d, 5000); },
        [](const Data &d) { return skel_memo_read(d, 5000); },
        [](const Data &d) { return sqlite_memo_read(d, 5000); });
}

}  // namespace bench
