// Deleting, recalling, packing and zapping on real files: the records that
// survive, the record count, the end mark, the file length, the locks and
// the current record afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Layout of the test databases: ID N7, NAME C12.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 7 + 12;
constexpr int64_t kLockBase = 1000000000;

// The record with number id, as the test writes it: flag, ID, NAME.
std::string record_text(char flag, int id) {
    char text[64];  // room for any int, then cut to the record's width
    std::snprintf(text, sizeof text, "%c%7d%-12s", flag, id, ("N" + std::to_string(id)).c_str());
    return std::string(text, kRecord);
}

class DeletePack : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        ASSERT_EQ(dzinit_default(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        pl_fault_reset();
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }

    // T.DBF holding one record per flag character, record i with ID i, made
    // by writing the file directly (fast for large files) and then opened.
    static void make_db(const std::string &flags) {
        FIELD_INFO f[2] = {{"ID", 'N', 7, 0, 0}, {"NAME", 'C', 12, 0, 0}};
        ASSERT_GE(dzcreate("T", 2, f, 0), 0);
        ASSERT_EQ(dzclose(), 0);
        std::string records;
        records.reserve(flags.size() * kRecord + 1);
        for (size_t i = 0; i < flags.size(); ++i) records += record_text(flags[i], static_cast<int>(i + 1));
        records += '\x1a';
        std::fstream file("T.DBF", std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(kHeader);
        file.write(records.data(), static_cast<std::streamsize>(records.size()));
        uint8_t count[4];
        uzput32(count, static_cast<uint32_t>(flags.size()));
        file.seekp(4);
        file.write(reinterpret_cast<const char *>(count), 4);
        file.close();
        ASSERT_GE(dzuse("T"), 0);
    }
    static std::string file_bytes() {
        std::ifstream in("T.DBF", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Checks that the file holds exactly the records with these IDs, all
    // present, in this order, with count, end mark and length to match.
    static void expect_records(const std::vector<int> &ids) {
        std::string file = file_bytes();
        size_t n = ids.size();
        ASSERT_EQ(file.size(), kHeader + n * kRecord + 1);
        EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(file.data()) + 4), n);
        EXPECT_EQ(file.back(), '\x1a');
        for (size_t i = 0; i < n; ++i) {
            if (file.compare(kHeader + i * kRecord, kRecord, record_text(' ', ids[i])) != 0) {
                ADD_FAILURE() << "record " << i + 1 << " is \"" << file.substr(kHeader + i * kRecord, kRecord)
                              << "\", expected ID " << ids[i];
                return;
            }
        }
        EXPECT_EQ(dzreccount(), static_cast<int32_t>(n));
    }
    // After a finished pack or zap: no current record and no lock held, as
    // a second open of the file (standing in for another program) sees.
    static void expect_released() {
        EXPECT_EQ(dzcurrent()->current_record, 0);
        EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE);
        EXPECT_EQ(dzcurrent()->locked_record, 0);
        int other = pl_open("T.DBF", PL_OPEN_SHARED);
        ASSERT_GE(other, 0);
        EXPECT_EQ(pl_lock(other, kLockBase, kLockBase, PL_LOCK_NOWAIT), 0);
        pl_unlock(other, kLockBase, kLockBase);
        pl_close(other);
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(i);
        return v;
    }
};

TEST_F(DeletePack, DeleteAndRecallMarkTheRecordOnDisk) {
    make_db("     ");
    std::string before = file_bytes();
    for (int32_t n : {0, -3}) {
        EXPECT_EQ(dzdelete(n), 1) << n;
        EXPECT_EQ(dzrecall(n), 1) << n;
    }
    EXPECT_EQ(file_bytes(), before);

    ASSERT_EQ(dzdelete(3), 0);
    EXPECT_EQ(dzdeleted(), 1);
    EXPECT_EQ(file_bytes()[kHeader + 2 * kRecord], '*');
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(dzdeleted(), 0);
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(dzdeleted(), 1);
    ASSERT_EQ(dzrecall(3), 0);
    EXPECT_EQ(dzdeleted(), 0);
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(uzlast_error(), 0);

    // A record that does not exist is reported by the read and not written.
    EXPECT_EQ(dzdelete(6), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(DeletePack, PackKeepsUnmarkedRecordsInOrder) {
    struct Case {
        const char *flags;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {" * * ", {1, 3, 5}},
        {"     ", {1, 2, 3, 4, 5}},
        {"*****", {}},
        {"", {}},
        // Any flag other than a blank counts as deleted when packing.
        {" X?* ", {1, 5}},
        {"** ", {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("flags \"") + c.flags + "\"");
        make_db(c.flags);
        ASSERT_EQ(dzpack(), 0);
        expect_records(c.kept);
        expect_released();
        ASSERT_EQ(dzclose(), 0);
    }
}

TEST_F(DeletePack, DeletedReadsOnlyTheStarFlagOfTheBuffer) {
    make_db(" X*");
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(dzdeleted(), 0);
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(dzdeleted(), 1);
    dzcurrent()->buffer[0] = ' ';  // the buffer, not the file, decides
    EXPECT_EQ(dzdeleted(), 0);
}

TEST_F(DeletePack, ZapRemovesARangeByNumber) {
    struct Case {
        int32_t first, last;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {2, 3, {1, 4, 5}}, {0, 0, {1, 2, 3, 4, 5}}, {4, 2, {1, 2, 3, 4, 5}}, {3, 100, {1, 2}},
        {-7, 1, {2, 3, 4, 5}}, {1, 5, {}}, {6, 9, {1, 2, 3, 4, 5}}, {5, 5, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("dzzap(" + std::to_string(c.first) + ", " + std::to_string(c.last) + ")");
        make_db("     ");
        // Spoil the end mark: even a zap that removes nothing writes it again.
        {
            std::fstream file("T.DBF", std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(kHeader + 5 * kRecord);
            file.put('\0');
        }
        ASSERT_EQ(dzzap(c.first, c.last), 0);
        expect_records(c.kept);
        expect_released();
        ASSERT_EQ(dzclose(), 0);
    }
}

TEST_F(DeletePack, WithoutDatabase) {
    EXPECT_EQ(dzzap(1, 2), -1);
    EXPECT_EQ(uzlast_error(), 0);  // zap says nothing
    EXPECT_EQ(dzpack(), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
    uzset_last_error(0);
    EXPECT_EQ(dzdeleted(), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
    uzset_last_error(0);
    EXPECT_EQ(dzdelete(1), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
}

TEST_F(DeletePack, PackAfterDeletingThroughTheLibrary) {
    make_db("      ");
    for (int32_t n : {2, 5, 6}) ASSERT_EQ(dzdelete(n), 0);
    ASSERT_EQ(dzrecall(5), 0);
    ASSERT_EQ(dzpack(), 0);
    expect_records({1, 3, 4, 5});
    // The packed database reads and grows normally.
    ASSERT_EQ(dzgo(4), 0);
    EXPECT_EQ(std::string(fzrecord(), kRecord), record_text(' ', 5));
    ASSERT_EQ(dzwrite(0), 0);
    expect_records({1, 3, 4, 5, 5});
}

// 100,000 records with every seventh and every 1000th-but-one marked, and a
// few odd flags: a pack and then a zap of a middle range keep exactly the
// records they should, in order.
TEST_F(DeletePack, LargeFilePackAndZapLoseNothing) {
    constexpr int n = 100000;
    std::string flags(n, ' ');
    for (int i = 1; i <= n; ++i) {
        if (i % 7 == 0) flags[i - 1] = '*';
        if (i % 1000 == 999) flags[i - 1] = 'x';
    }
    make_db(flags);
    ASSERT_EQ(dzpack(), 0);
    std::vector<int> kept;
    for (int i = 1; i <= n; ++i)
        if (flags[i - 1] == ' ') kept.push_back(i);
    expect_records(kept);
    expect_released();

    ASSERT_EQ(dzzap(20001, 70000), 0);
    kept.erase(kept.begin() + 20000, kept.begin() + 70000);
    expect_records(kept);
    expect_released();

    ASSERT_EQ(dzzap(1, 1), 0);
    kept.erase(kept.begin());
    expect_records(kept);
}

// A pack or zap that fails at any read, write or length change leaves the
// whole-file lock in place, and the next opening of the file shows every
// record it was to keep exactly once, in order: the interrupted move is
// finished there, or had not yet begun.  (Moving records down in place
// used to leave files that held live records twice.)
TEST_F(DeletePack, FailureAtAnyStepIsFinishedByTheNextOpening) {
    constexpr int n = 6000;
    std::string flags(n, ' ');
    for (int i = 3; i <= n; i += 3) flags[i - 1] = '*';
    flags[0] = '*';  // so that every record moves, overlapping its place

    struct Case {
        const char *what;
        int fault_kind;
        int32_t first, last;  // the zapped range; first 0: a pack
        int16_t error;
    };
    const Case cases[] = {
        {"pack, write fails", PL_FAULT_WRITE, 0, 0, ERR_WRITING_FILE},
        {"pack, read fails", PL_FAULT_READ, 0, 0, ERR_READING_FILE},
        {"pack, set length fails", PL_FAULT_SET_LENGTH, 0, 0, ERR_WRITING_FILE},
        {"zap, write fails", PL_FAULT_WRITE, 100, 4099, ERR_WRITING_FILE},
        {"zap, read fails", PL_FAULT_READ, 2, 3, ERR_READING_FILE},
    };
    for (const Case &c : cases) {
        std::vector<int> kept;
        for (int i = 1; i <= n; ++i)
            if (c.first == 0 ? flags[i - 1] == ' ' : (i < c.first || i > c.last)) kept.push_back(i);
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(c.what) + " at call " + std::to_string(at));
            pl_start_script("Enter*5");
            make_db(flags);
            uzset_last_error(0);
            pl_fail_nth(c.fault_kind, at);
            int16_t r = c.first == 0 ? dzpack() : dzzap(c.first, c.last);
            pl_fault_reset();
            if (r == 0) {
                ASSERT_GT(at, 1) << "no call of this kind was made";
                EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE);
            } else {
                ASSERT_LT(at, 200) << "the sweep does not end";
                EXPECT_EQ(uzlast_error(), c.error);
                EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_FILE);
            }
            ASSERT_EQ(dzclose(), 0);

            ASSERT_GE(dzuse("T"), 0);
            std::string file = file_bytes();
            std::vector<int> live;
            const uint32_t count = uzget32(reinterpret_cast<const uint8_t *>(file.data()) + 4);
            ASSERT_EQ(file.size(), kHeader + count * kRecord + 1);
            for (uint32_t i = 0; i < count; ++i) {
                const std::string rec = file.substr(kHeader + i * kRecord, kRecord);
                const int id = std::atoi(rec.substr(1, 7).c_str());
                ASSERT_EQ(rec.substr(1), record_text(' ', id).substr(1)) << "record " << i + 1 << " is torn";
                // A zap keeps the records outside its range whatever their flag.
                if (rec[0] == ' ' || (c.first != 0 && count == kept.size())) live.push_back(id);
            }
            if (count != kept.size()) {
                // Not begun: the file as it was made.
                ASSERT_NE(r, 0);
                EXPECT_EQ(count, static_cast<uint32_t>(n));
                if (c.first != 0) {
                    ASSERT_EQ(dzclose(), 0);
                    continue;
                }
            }
            ASSERT_EQ(live, kept);
            ASSERT_EQ(dzclose(), 0);
            if (r == 0) break;
        }
    }
}

// What an independent reader sees of a file; empty when the reader is not
// installed.
std::string peer_view(const char *interpreter, const char *script) {
    std::string command = std::string(interpreter) + " " + QX_SOURCE_DIR "/tests/interop/" + script + " T.DBF 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    return pclose(p) == 0 ? out : "";
}

// The records and deletion flags a delete, a zap and a pack leave are what
// python3-dbfread and Perl XBase read from the file.
TEST_F(DeletePack, PeersReadTheFlagsAndRecordsLeft) {
    make_db("      ");
    ASSERT_EQ(dzdelete(2), 0);
    ASSERT_EQ(dzdelete(5), 0);
    ASSERT_EQ(dzzap(6, 6), 0);
    ASSERT_EQ(dzclose(), 0);
    const std::string fields = "F\tID\tN\t7\t0\nF\tNAME\tC\t12\t0\n";
    auto row = [](char deleted, int id) {
        return std::string("R\t") + deleted + "\t" + std::to_string(id) + ".0000\tN" + std::to_string(id) + "\n";
    };
    struct Peer {
        const char *interpreter, *script, *module_check;
        bool deleted_last;  // dbfread lists the present records, then the deleted
    };
    const Peer peers[] = {{"/usr/bin/python3", "dbfread_dump.py", "/usr/bin/python3 -c 'import dbfread'", true},
                          {"/usr/bin/perl", "xbase_dump.pl", "/usr/bin/perl -MXBase -e 1", false}};
    int read = 0;
    for (const Peer &p : peers) {
        SCOPED_TRACE(p.script);
        if (std::system((std::string(p.module_check) + " >/dev/null 2>&1").c_str()) != 0) continue;
        ++read;
        std::string marked = p.deleted_last ? row('0', 1) + row('0', 3) + row('0', 4) + row('1', 2) + row('1', 5)
                                            : row('0', 1) + row('1', 2) + row('0', 3) + row('0', 4) + row('1', 5);
        EXPECT_EQ(peer_view(p.interpreter, p.script), fields + marked);
    }
    if (read == 0) {
        // CI installs the peers, so there a missing peer is a failure.
        if (std::getenv("CI") != nullptr) FAIL() << "neither python3-dbfread nor Perl XBase is installed in CI";
        GTEST_SKIP() << "neither python3-dbfread nor Perl XBase is installed";
    }

    ASSERT_GE(dzuse("T"), 0);
    ASSERT_EQ(dzpack(), 0);
    ASSERT_EQ(dzclose(), 0);
    for (const Peer &p : peers) {
        SCOPED_TRACE(p.script);
        if (std::system((std::string(p.module_check) + " >/dev/null 2>&1").c_str()) != 0) continue;
        EXPECT_EQ(peer_view(p.interpreter, p.script), fields + row('0', 1) + row('0', 3) + row('0', 4));
    }
}

// A zap went on moving records when its whole-file lock failed, so another
// program's writes could be lost: now the file is left untouched.
TEST_F(DeletePack, ZapWithoutTheWholeFileLockChangesNothing) {
    make_db("     ");
    std::string before = file_bytes();
    pl_fail_nth(PL_FAULT_LOCK, 1);  // only the whole-file lock fails
    EXPECT_EQ(dzzap(2, 3), -1);
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);
    pl_fault_reset();
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(dzreccount(), 5);
}

}  // namespace
