// Crash tests: a child appends or rewrites records in a loop and tells the
// parent through a pipe about every call that returned success; the parent
// kills it with SIGKILL at a random moment, then a fresh program must open
// the file, every acknowledged record must be there, whole, exactly once,
// and nothing may be doubled.  The same file goes through every kill, so
// the repairs of one opening meet the next interruption.
//
// QX_CRASH_KILLS (default 15) sets the kills per test, QX_CRASH_SEED the
// seed (printed; by default taken from the clock).
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <sys/select.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_util.h"
#include "memo/memo.h"

namespace {

// SEQ N8, REC N4, VER N8, CHK N6, PAD C24: a record carries a check number
// and a pad made from its other fields, so a torn or mixed record shows.
constexpr int kHeader = 32 * 6 + 1;
constexpr int kRecord = 1 + 8 + 4 + 8 + 6 + 24;

int32_t check_of(int32_t seq, int32_t rec, int32_t ver) {
    return static_cast<int32_t>((seq * 7919LL + rec * 104729LL + ver * 31LL) % 999983);
}
std::string pad_of(int32_t seq, int32_t ver) {
    char pad[32];
    std::snprintf(pad, sizeof pad, "S%010dV%010d", seq, ver);
    return std::string(pad).substr(0, 22) + "##";
}

struct Row {
    int32_t seq, rec, ver, chk;
    std::string pad;
    bool whole() const { return chk == check_of(seq, rec, ver) && pad == pad_of(seq, ver); }
};

void create_database() {
    pl_start_script("");
    FIELD_INFO f[] = {{"SEQ", 'N', 8, 0, 0},
                      {"REC", 'N', 4, 0, 0},
                      {"VER", 'N', 8, 0, 0},
                      {"CHK", 'N', 6, 0, 0},
                      {"PAD", 'C', 24, 0, 0}};
    if (dzcreate("C", 5, f, 1) < 0) _exit(2);
}

bool put(int32_t seq, int32_t rec, int32_t ver) {
    double s = seq, r = rec, v = ver, c = check_of(seq, rec, ver);
    std::string pad = pad_of(seq, ver);
    return fzreplace(fzref("SEQ"), &s) == 0 && fzreplace(fzref("REC"), &r) == 0 &&
           fzreplace(fzref("VER"), &v) == 0 && fzreplace(fzref("CHK"), &c) == 0 &&
           fzreplace(fzref("PAD"), pad.c_str()) == 0;
}

int32_t number_at(const std::string &bytes, size_t at, int width) {
    return static_cast<int32_t>(std::strtol(bytes.substr(at, static_cast<size_t>(width)).c_str(), nullptr, 10));
}

// The records of C.DBF as the file holds them (whole ones only).
std::vector<Row> rows_of(const std::string &file) {
    std::vector<Row> rows;
    for (size_t at = kHeader; at + kRecord <= file.size(); at += kRecord) {
        Row r{number_at(file, at + 1, 8), number_at(file, at + 9, 4), number_at(file, at + 13, 8),
              number_at(file, at + 21, 6), file.substr(at + 27, 24)};
        rows.push_back(r);
    }
    return rows;
}

uint32_t seed_for_test() {
    uint32_t seed = static_cast<uint32_t>(fault::env_number("QX_CRASH_SEED", 0));
    if (seed == 0) seed = static_cast<uint32_t>(::time(nullptr)) ^ static_cast<uint32_t>(::getpid());
    std::printf("crash test seed %u (QX_CRASH_SEED=%u repeats it)\n", seed, seed);
    return seed;
}

// Starts a child running body with its pipe, kills it after delay_us, and
// returns everything it sent.
std::string run_and_kill(const fault::fs::path &dir, const std::function<void()> &body, long delay_us) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        fault::report_fd() = fds[1];
        if (::chdir(dir.c_str()) != 0) _exit(98);
        ::alarm(60);
        body();
        _exit(0);
    }
    ::close(fds[1]);
    // Read while waiting, so that a child never blocks on a full pipe.
    std::string data;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000;
        if (elapsed >= delay_us) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fds[0], &set);
        timeval tv{0, delay_us - elapsed};
        if (::select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
            char buffer[4096];
            ssize_t k = ::read(fds[0], buffer, sizeof buffer);
            if (k <= 0) break;
            data.append(buffer, static_cast<size_t>(k));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    char buffer[4096];
    for (;;) {
        ssize_t k = ::read(fds[0], buffer, sizeof buffer);
        if (k <= 0) break;
        data.append(buffer, static_cast<size_t>(k));
    }
    ::close(fds[0]);
    return data;
}

std::vector<int32_t> numbers_in(const std::string &data) {
    std::vector<int32_t> v(data.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), data.data(), v.size() * 4);
    return v;
}

TEST(Crash, KilledAppendsKeepEveryAcknowledgedRecordOnce) {
    fault::Folder folder("append");
    fault::ChildEnd made = fault::run_child(folder.path, create_database);
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();
    std::mt19937 rng(seed_for_test());
    const long kills = fault::env_number("QX_CRASH_KILLS", 15);
    std::set<int32_t> acknowledged;
    size_t total_acknowledged = 0;
    int32_t next_seq = 1;
    long k = 0;
    for (; k < kills; ++k) {
        const int32_t first = next_seq;
        long delay = std::uniform_int_distribution<long>(2000, 40000)(rng);
        std::string data = run_and_kill(folder.path, [first] {
            pl_start_script("");
            if (dzuse("C") < 0) _exit(2);
            for (int32_t seq = first;; ++seq) {
                if (!put(seq, 0, 0) || dzwrite(0) != 0) _exit(3);
                fault::send(&seq, 4);
            }
        }, delay);
        for (int32_t s : numbers_in(data)) acknowledged.insert(s);

        fault::Snapshot s = fault::check_folder(folder.path);
        ASSERT_TRUE(s.ok) << "kill " << k << " after " << delay << " us: " << s.problem;
        std::vector<Row> rows = rows_of(fault::read_file(folder / "C.DBF"));
        std::map<int32_t, int> seen;
        for (const Row &r : rows) {
            EXPECT_TRUE(r.whole()) << "kill " << k << ": torn record with SEQ " << r.seq;
            ++seen[r.seq];
            next_seq = std::max(next_seq, r.seq + 1);
        }
        for (const auto &[seq, n] : seen) EXPECT_EQ(n, 1) << "kill " << k << ": SEQ " << seq << " doubled";
        for (int32_t a : acknowledged) EXPECT_EQ(seen.count(a), 1u) << "kill " << k << ": acknowledged SEQ " << a << " lost";
        if (!acknowledged.empty()) next_seq = std::max(next_seq, *acknowledged.rbegin() + 1);
        if (HasFailure()) break;
        // Long runs start over on an empty file now and then, so that the
        // checks stay quick.
        if (rows.size() > 20000) {
            ASSERT_EQ(fault::run_child(folder.path, [] {
                pl_start_script("");
                _exit(dzuse("C") >= 0 && dzzap(1, 2000000000) == 0 && dzclose() == 0 ? 0 : 1);
            }).code, 0);
            total_acknowledged += acknowledged.size();
            acknowledged.clear();
        }
    }
    std::printf("%ld kills, %zu acknowledged appends\n", k, total_acknowledged + acknowledged.size());
    EXPECT_GT(total_acknowledged + acknowledged.size(), 0u);
}

TEST(Crash, KilledRewritesKeepEveryRecordWholeAtItsLastOrNextVersion) {
    constexpr int32_t kRecords = 20;
    fault::Folder folder("rewrite");
    fault::ChildEnd made = fault::run_child(folder.path, [] {
        create_database();
        for (int32_t r = 1; r <= kRecords; ++r)
            if (!put(r, r, 0) || dzwrite(0) != 0) _exit(3);
        dzclose();
    });
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();
    std::mt19937 rng(seed_for_test());
    const long kills = fault::env_number("QX_CRASH_KILLS", 15);
    std::map<int32_t, int32_t> acked;  // record -> last acknowledged version
    int32_t next_version = 1;
    long writes = 0;
    long k = 0;
    for (; k < kills; ++k) {
        const int32_t first = next_version;
        long delay = std::uniform_int_distribution<long>(2000, 40000)(rng);
        std::string data = run_and_kill(folder.path, [first] {
            pl_start_script("");
            if (dzuse("C") < 0) _exit(2);
            for (int32_t v = first;; ++v) {
                int32_t r = v % kRecords + 1;
                if (dzgo(r) != 0 || !put(r, r, v) || dzwrite(r) != 0) _exit(3);
                fault::send(&v, 4);
            }
        }, delay);
        int32_t last = first - 1;
        for (int32_t v : numbers_in(data)) {
            acked[v % kRecords + 1] = v;
            last = v;
            ++writes;
        }

        fault::Snapshot s = fault::check_folder(folder.path);
        ASSERT_TRUE(s.ok) << "kill " << k << ": " << s.problem;
        std::vector<Row> rows = rows_of(fault::read_file(folder / "C.DBF"));
        ASSERT_EQ(rows.size(), static_cast<size_t>(kRecords)) << "kill " << k;
        for (int32_t i = 0; i < kRecords; ++i) {
            const Row &row = rows[static_cast<size_t>(i)];
            EXPECT_TRUE(row.whole()) << "kill " << k << ": record " << i + 1 << " torn";
            EXPECT_EQ(row.rec, i + 1) << "kill " << k << ": a record moved";
            int32_t want = acked.count(i + 1) ? acked[i + 1] : 0;
            // The one write in flight at the kill may have landed.
            EXPECT_TRUE(row.ver == want || (row.ver == last + 1 && (last + 1) % kRecords + 1 == i + 1))
                << "kill " << k << ": record " << i + 1 << " has version " << row.ver << ", acknowledged " << want;
            acked[i + 1] = row.ver;
        }
        next_version = last + 2;
        if (HasFailure()) break;
    }
    std::printf("%ld kills, %ld acknowledged rewrites\n", k, writes);
    EXPECT_GT(writes, 0);
}

// Appends, deletes and removes in a loop: four appends, the two oldest
// records deleted, then a pack or a zap of those two, by turns.  The child
// says "A seq" after an append returned and "D seq" before it deletes a
// record, so a record may vanish only once its deletion was asked for.
TEST(Crash, KilledPacksAndZapsNeitherLoseNorDoubleRecords) {
    fault::Folder folder("pack");
    fault::ChildEnd made = fault::run_child(folder.path, create_database);
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();
    std::mt19937 rng(seed_for_test());
    const long kills = fault::env_number("QX_CRASH_KILLS", 15);
    std::set<int32_t> appended, deleting;
    int32_t next_seq = 1;
    long removals = 0, k = 0;
    for (; k < kills; ++k) {
        const int32_t first = next_seq;
        long delay = std::uniform_int_distribution<long>(2000, 40000)(rng);
        std::string data = run_and_kill(folder.path, [first] {
            pl_start_script("");
            if (dzuse("C") < 0) _exit(2);
            // What an earlier kill left deleted goes first.
            if (dzpack() != 0) _exit(3);
            int32_t seq = first;
            for (int round = 0;; ++round) {
                for (int a = 0; a < 4; ++a, ++seq) {
                    if (!put(seq, 0, 0) || dzwrite(0) != 0) _exit(4);
                    int32_t msg[2] = {'A', seq};
                    fault::send(msg, sizeof msg);
                }
                for (int32_t r = 1; r <= 2; ++r) {
                    if (dzgo(r) != 0) _exit(5);
                    int32_t msg[2] = {'D', static_cast<int32_t>(*fzvalue(fzref("SEQ")))};
                    fault::send(msg, sizeof msg);
                    if (dzdelete(r) != 0) _exit(6);
                }
                if ((round % 2 == 0 ? dzpack() : dzzap(1, 2)) != 0) _exit(7);
                int32_t msg[2] = {'R', 0};
                fault::send(msg, sizeof msg);
            }
        }, delay);
        std::vector<int32_t> words = numbers_in(data);
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
            if (words[i] == 'A') appended.insert(words[i + 1]);
            if (words[i] == 'D') deleting.insert(words[i + 1]);
            if (words[i] == 'R') ++removals;
        }

        fault::Snapshot s = fault::check_folder(folder.path);
        ASSERT_TRUE(s.ok) << "kill " << k << " after " << delay << " us: " << s.problem;
        std::vector<Row> rows = rows_of(fault::read_file(folder / "C.DBF"));
        std::map<int32_t, int> seen;
        for (const Row &r : rows) {
            EXPECT_TRUE(r.whole()) << "kill " << k << ": torn record with SEQ " << r.seq;
            ++seen[r.seq];
            next_seq = std::max(next_seq, r.seq + 1);
        }
        for (const auto &[seq, n] : seen) EXPECT_EQ(n, 1) << "kill " << k << ": SEQ " << seq << " doubled";
        for (int32_t a : appended) {
            if (!deleting.count(a)) {
                EXPECT_EQ(seen.count(a), 1u) << "kill " << k << ": acknowledged SEQ " << a << " lost";
            }
        }
        if (!appended.empty()) next_seq = std::max(next_seq, *appended.rbegin() + 1);
        if (HasFailure()) break;
    }
    std::printf("%ld kills, %zu acknowledged appends, %ld packs and zaps done\n", k, appended.size(), removals);
    EXPECT_GT(removals, 0);
}

// Appends kept in an index file, with a rebuild of the index every 50
// appends, killed at random moments: the database keeps every acknowledged
// record once, and the index file always opens and is either consistent
// or mended by a rebuild (an append killed between its record and its key
// leaves the key out).
TEST(Crash, KilledIndexedAppendsAndRebuildsLeaveAnIndexThatOpensAndMends) {
    fault::Folder folder("indexed");
    fault::ChildEnd made = fault::run_child(folder.path, [] {
        create_database();
        if (izindex("CS", "STR(SEQ, 8) + PAD", 0, 1) < 0) _exit(3);
        dzclose();
    });
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();
    std::mt19937 rng(seed_for_test());
    const long kills = fault::env_number("QX_CRASH_KILLS", 15);
    std::set<int32_t> acknowledged;
    int32_t next_seq = 1;
    long k = 0, mended = 0, incomplete = 0, reported = 0;
    for (; k < kills; ++k) {
        const int32_t first = next_seq;
        long delay = std::uniform_int_distribution<long>(2000, 40000)(rng);
        std::string data = run_and_kill(folder.path, [first] {
            pl_start_script("Enter*20");
            if (dzuse("C") < 0) _exit(2);
            int16_t ix = izopen("CS");
            // A rebuild keeps the whole-file lock, under which appends would
            // wait in the buffer: each is given back, so that every append
            // is on the file when it is acknowledged.
            if (ix < 0 || izreindex(ix) != 0 || dzunlock(-1) != 0) _exit(3);
            for (int32_t seq = first;; ++seq) {
                if (!put(seq, 0, 0) || dzwrite(0) != 0) _exit(4);
                fault::send(&seq, 4);
                if (seq % 50 == 0 && (izreindex(ix) != 0 || dzunlock(-1) != 0)) _exit(5);
            }
        }, delay);
        for (int32_t s : numbers_in(data)) acknowledged.insert(s);

        fault::Snapshot s = fault::check_folder(folder.path);
        ASSERT_TRUE(s.ok) << "kill " << k << " after " << delay << " us: " << s.problem;
        if (s.files["CS.NDX"] == "index mended") ++mended;
        std::map<int32_t, int> seen;
        const std::vector<Row> rows = rows_of(fault::read_file(folder / "C.DBF"));
        // An index that lacks keys after a kill carries the change mark:
        // the first program to lock it reports that it needs rebuilding.
        // The one exception is the record in flight (never acknowledged)
        // when it is the first of a lock period: it is written before its
        // key, and the mark with that key.
        ASSERT_EQ(s.checks.count("CS.NDX"), 1u) << "kill " << k;
        const auto [found, error] = s.checks["CS.NDX"];
        const bool in_flight = !rows.empty() && found == static_cast<long>(rows.size()) &&
                               acknowledged.count(rows.back().seq) == 0;
        if (found != 0) ++incomplete;
        if (found != 0 && error == ERR_INDEX_MISSING_KEY) ++reported;
        if (found != 0 && !in_flight) {
            EXPECT_EQ(error, ERR_INDEX_MISSING_KEY) << "kill " << k << ": izcheck " << found << " without the report";
        }
        for (const Row &r : rows) {
            EXPECT_TRUE(r.whole()) << "kill " << k << ": torn record with SEQ " << r.seq;
            ++seen[r.seq];
            next_seq = std::max(next_seq, r.seq + 1);
        }
        for (const auto &[seq, n] : seen) EXPECT_EQ(n, 1) << "kill " << k << ": SEQ " << seq << " doubled";
        for (int32_t a : acknowledged) EXPECT_EQ(seen.count(a), 1u) << "kill " << k << ": acknowledged SEQ " << a << " lost";
        if (!acknowledged.empty()) next_seq = std::max(next_seq, *acknowledged.rbegin() + 1);
        if (HasFailure()) break;
    }
    std::printf("%ld kills, %zu acknowledged appends, the index mended by a rebuild after %ld of them "
                "(%ld lacking keys, %ld of them reported)\n", k, acknowledged.size(), mended, incomplete, reported);
    EXPECT_FALSE(acknowledged.empty());
}

// Memo writes killed at random moments: a child rewrites the texts of ten
// records with texts of changing lengths (one to four blocks) that name
// their record and version.  Afterwards every text reads and is the one
// last acknowledged for its record, or the one in flight.
TEST(Crash, KilledMemoWritesLeaveEveryTextReadable) {
    constexpr int32_t kRecords = 10;
    fault::Folder folder("memo");
    fault::ChildEnd made = fault::run_child(folder.path, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
        if (dzcreate("M", 2, f, 1) < 0) _exit(2);
        for (int32_t r = 1; r <= kRecords; ++r)
            if (fzreplace(fzref("NAME"), "N") != 0 || dzwrite(0) != 0) _exit(3);
        dzclose();
    });
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();
    auto text_of = [](int32_t v) {
        std::string unit = "R" + std::to_string(v % kRecords + 1) + "V" + std::to_string(v) + ";";
        std::string t;
        size_t length = 100 + static_cast<size_t>(v * 37 % 1900);
        while (t.size() < length) t += unit;
        return t.substr(0, length);
    };
    std::mt19937 rng(seed_for_test());
    const long kills = fault::env_number("QX_CRASH_KILLS", 15);
    std::map<int32_t, int32_t> acked;  // record -> last acknowledged version
    int32_t next_version = 1;
    long k = 0, writes = 0, chain_damaged = 0, leaked = 0;
    for (; k < kills; ++k) {
        const int32_t first = next_version;
        long delay = std::uniform_int_distribution<long>(2000, 40000)(rng);
        std::string data = run_and_kill(folder.path, [first, &text_of] {
            pl_start_script("");
            if (dzuse("M") < 0) _exit(2);
            int32_t field = fzref("NOTES");
            for (int32_t v = first;; ++v) {
                std::string t = text_of(v);
                if (mzwrite(field, v % kRecords + 1, t.data(), static_cast<int16_t>(t.size())) < 0) _exit(3);
                fault::send(&v, 4);
            }
        }, delay);
        int32_t last = first - 1;
        for (int32_t v : numbers_in(data)) {
            acked[v % kRecords + 1] = v;
            last = v;
            ++writes;
        }
        fault::Snapshot s = fault::check_folder(folder.path);
        ASSERT_TRUE(s.ok) << "kill " << k << ": " << s.problem;
        const std::string &memo = s.files["M.DBT"];
        if (memo.find(" chain damaged") != std::string::npos) ++chain_damaged;
        if (memo.find(" lost 0") == std::string::npos && memo.find(" lost ") != std::string::npos) ++leaked;
        for (int32_t r = 1; r <= kRecords; ++r) {
            std::string want = acked.count(r) ? text_of(acked[r]) : "";
            std::string in_flight = (last + 1) % kRecords + 1 == r ? text_of(last + 1) : want;
            std::string got_old = std::to_string(r) + ":" + want + "|";
            std::string got_new = std::to_string(r) + ":" + in_flight + "|";
            bool old_there = memo.find(got_old) != std::string::npos;
            bool new_there = memo.find(got_new) != std::string::npos;
            EXPECT_TRUE(old_there || new_there) << "kill " << k << ": record " << r << " holds neither version";
            if (new_there && !old_there) acked[r] = last + 1;
        }
        next_version = last + 2;
        if (HasFailure()) break;
    }
    std::printf("%ld kills, %ld acknowledged memo writes; after %ld kills the free chain was damaged, after %ld "
                "blocks were lost\n", k, writes, chain_damaged, leaked);
    EXPECT_GT(writes, 0);
}

}  // namespace
