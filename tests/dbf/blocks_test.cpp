// Records under the whole-file lock: appends wait in a buffer and reads come
// from blocks, until a flush point puts the file where the record-by-record
// writes would have put it, byte for byte.  Without the lock every write
// reaches the file at once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

// NAME C10, QTY N5.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 10 + 5;
constexpr int kPerBlock = DZ_BLOCK_BYTES / kRecord;

std::string file_bytes(const char *name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Records on the file as its length says.
size_t records_on_file(const char *name) { return (file_bytes(name).size() - kHeader - 1) / kRecord; }

class BlocksTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        uzset_last_error(0);
    }
    void TearDown() override {
        pl_fault_reset();
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
    // A database with records 1..count ("R1", 1), ("R2", 2), ...
    static int16_t make(const char *name, int count) {
        FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
        int16_t ref = dzcreate(name, 2, f, 0);
        EXPECT_GE(ref, 0);
        append(1, count);
        return ref;
    }
    static void put(int i) {
        std::string text = "R" + std::to_string(i);
        double qty = i;
        fzreplace(fzref("NAME"), text.c_str());
        fzreplace(fzref("QTY"), &qty);
    }
    static void append(int from, int to) {
        for (int i = from; i <= to; ++i) {
            put(i);
            ASSERT_EQ(dzwrite(0), 0) << i;
        }
    }
    // REF.DBF: what record-by-record writes leave for records 1..count,
    // then the changes (made without the whole-file lock).
    static std::string reference(int count, const std::function<void()> &changes = [] {}) {
        const int16_t home = dzselected();
        make("REF", count);
        changes();
        dzclose();
        dzselect(home);
        return file_bytes("REF.DBF");
    }
    // Rewrites of records 2 and 6 (on the file, and appended under the lock).
    static void change_two_and_six() {
        for (int n : {2, 6}) {
            ASSERT_EQ(dzgo(n), 0);
            put(n * 10);
            ASSERT_EQ(dzwrite(n), 0);
        }
    }
    static std::string name_of(int32_t n) {
        EXPECT_EQ(dzgo(n), 0);
        std::string name = fzstr(fzref("NAME"));
        return name.substr(0, name.find(' '));
    }
};

// Every flush point: the appended records and the rewrites wait until it,
// and afterwards the file holds exactly what the record-by-record writes
// would have left.
TEST_F(BlocksTest, EachFlushPointWritesWhatWaited) {
    const struct {
        const char *point;
        std::function<void()> flush;
    } points[] = {
        {"dzunlock", [] { ASSERT_EQ(dzunlock(-1), 0); }},
        {"dzclose", [] { ASSERT_EQ(dzclose(), 0); }},
        {"dzpack", [] { ASSERT_EQ(dzpack(), 0); }},
        {"dzzap of nothing", [] { ASSERT_EQ(dzzap(0, -1), 0); }},
        {"index build", [] {
             const int16_t ix = izindex("T", "NAME", 0, 0);
             ASSERT_GE(ix, 0);
             ASSERT_EQ(izclose(ix), 0);
         }},
        {"index check", [] {
             const int16_t ix = izindex("T", "NAME", 0, 0);
             ASSERT_GE(ix, 0);
             ASSERT_EQ(izcheck(ix), 0);
             ASSERT_EQ(izclose(ix), 0);
         }},
        {"xzbuffer", [] {
             char buffer[4 * kRecord];
             EXPECT_EQ(xzbuffer(1, buffer, sizeof buffer), 4);
         }},
        {"error report", [] {
             EXPECT_EQ(dzgo(1000), -1);  // beyond the end: reported
             EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
         }},
    };
    for (const auto &p : points) {
        SCOPED_TRACE(p.point);
        const std::string want = reference(8, change_two_and_six);
        make("T", 3);
        const std::string before = file_bytes("T.DBF");
        ASSERT_EQ(dzlock(-1, 1), 0);
        append(4, 8);
        change_two_and_six();
        EXPECT_EQ(dzreccount(), 8);
        EXPECT_EQ(file_bytes("T.DBF"), before) << "the writes did not wait";
        p.flush();
        EXPECT_EQ(file_bytes("T.DBF"), want);
        while (dzselected() >= 0) dzclose();
        EXPECT_EQ(file_bytes("T.DBF"), want);
        std::remove("T.DBF");
        std::remove("T.NDX");
        std::remove("REF.DBF");
    }
}

// A full buffer is written at once, the lock still held.
TEST_F(BlocksTest, AFullBufferIsWrittenUnderTheLock) {
    const std::string want = reference(kPerBlock + 2);
    make("T", 1);
    ASSERT_EQ(dzlock(-1, 1), 0);
    append(2, kPerBlock);
    EXPECT_EQ(records_on_file("T.DBF"), 1u);
    append(kPerBlock + 1, kPerBlock + 1);  // fills it
    EXPECT_EQ(records_on_file("T.DBF"), static_cast<size_t>(kPerBlock + 1));
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(file_bytes("T.DBF").data()) + DZ_OFF_COUNT),
              static_cast<uint32_t>(kPerBlock + 1));
    append(kPerBlock + 2, kPerBlock + 2);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(file_bytes("T.DBF"), want);
}

// Under the lock the program reads what it wrote: waiting records, a
// rewritten waiting record, and a rewrite of a record read ahead in a block.
TEST_F(BlocksTest, ReadsSeeTheWritesMadeUnderTheLock) {
    make("T", 20);
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(dztop(), 0);
    ASSERT_EQ(dzskip(1), 0);  // records 1.. read ahead
    put(99);
    ASSERT_EQ(dzwrite(5), 0);  // a record of the block
    append(21, 25);
    put(77);
    ASSERT_EQ(dzwrite(23), 0);  // a waiting record
    const struct {
        int32_t record;
        const char *name;
    } seen[] = {{5, "R99"}, {4, "R4"}, {23, "R77"}, {25, "R25"}, {20, "R20"}, {6, "R6"}};
    for (const auto &s : seen) {
        ASSERT_EQ(dzgo(s.record), 0);
        EXPECT_STREQ(fzstr(fzref("NAME")), (std::string(s.name) + std::string(10 - std::strlen(s.name), ' ')).c_str())
            << "record " << s.record;
    }
    int count = 0;
    for (int16_t r = dztop(); r == 0; r = dzskip(1)) ++count;
    EXPECT_EQ(count, 25);
    for (int16_t r = dzbottom(); r == 0; r = dzskip(-1)) --count;
    EXPECT_EQ(count, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(records_on_file("T.DBF"), 25u);
    ASSERT_EQ(dzgo(23), 0);
    EXPECT_STREQ(fzstr(fzref("NAME")), "R77       ");
}

// A scan under the lock reads the file a block at a time, forwards and
// backwards, also when it starts after a jump elsewhere.
TEST_F(BlocksTest, AScanUnderTheLockReadsBlocks) {
    make("T", 3 * kPerBlock);
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(dzgo(2 * kPerBlock + 7), 0);
    pl_fail_nth(PL_FAULT_READ, 0);  // counts the reads from here
    int count = 0;
    for (int16_t r = dztop(); r == 0; r = dzskip(1)) ++count;
    EXPECT_EQ(count, 3 * kPerBlock);
    EXPECT_LE(pl_fault_calls(PL_FAULT_READ), 4);
    pl_fail_nth(PL_FAULT_READ, 0);
    for (int16_t r = dzbottom(); r == 0; r = dzskip(-1)) --count;
    EXPECT_EQ(count, 0);
    EXPECT_LE(pl_fault_calls(PL_FAULT_READ), 4);
    // Every third record, both ways: the same reads.
    pl_fail_nth(PL_FAULT_READ, 0);
    for (int32_t n = 1; n <= 3 * kPerBlock; n += 3) ASSERT_EQ(dzgo(n), 0);
    for (int32_t n = 3 * kPerBlock; n >= 1; n -= 3) ASSERT_EQ(dzgo(n), 0);
    EXPECT_LE(pl_fault_calls(PL_FAULT_READ), 8);
}

// Without the whole-file lock nothing waits and nothing is read ahead: each
// append is on the file when dzwrite returns, and a change another program
// makes is seen by the next read.
TEST_F(BlocksTest, WithoutTheLockEveryWriteAndReadGoesToTheFile) {
    make("T", 3);
    for (int i = 4; i <= 6; ++i) {
        append(i, i);
        EXPECT_EQ(records_on_file("T.DBF"), static_cast<size_t>(i));
    }
    ASSERT_EQ(dzgo(1), 0);
    const int other = pl_open("T.DBF", PL_OPEN_SHARED);
    ASSERT_GE(other, 0);
    ASSERT_EQ(pl_write(other, kHeader + kRecord + 1, "XX", 2), 2);  // record 2
    pl_close(other);
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_STREQ(fzstr(fzref("NAME")), "XX        ");
}

// Rewrites and deletes of records on the file under the lock change the
// block read ahead and go back with it, one write a block: reads see them
// at once, and the file ends as the record-by-record writes leave it.
TEST_F(BlocksTest, RewritesAndDeletesUnderTheLockGoBackABlockAtATime) {
    // Thousands of appends make the files: no syncs, which are not what is
    // looked at here.
    const int16_t mode = uzsync_mode(UZ_SYNC_OFF);
    const int count = 3 * kPerBlock;
    const auto job = [&] {
        for (int i = 1; i <= count; ++i) {
            ASSERT_EQ(dzgo(i), 0);
            put(i + 100000);
            ASSERT_EQ(dzwrite(i), 0);
            if (i % 2 == 0) {
                ASSERT_EQ(dzdelete(i), 0);
            }
            if (i % 6 == 0) {
                ASSERT_EQ(dzrecall(i), 0);
            }
        }
    };
    const std::string want = reference(count, job);
    make("T", count);
    ASSERT_EQ(dzlock(-1, 1), 0);
    pl_fail_nth(PL_FAULT_WRITE, 0);  // counts the writes from here
    job();
    EXPECT_LE(pl_fault_calls(PL_FAULT_WRITE), 3) << "a write per block read, no more";
    // What waits and what went back both read as written, either way.
    for (int i : {count, 2 * kPerBlock + 1, 5, 4, 6, kPerBlock})
        EXPECT_EQ(name_of(i), "R" + std::to_string(i + 100000)) << i;
    ASSERT_EQ(dzgo(4), 0);
    EXPECT_EQ(dzdeleted(), 1);
    ASSERT_EQ(dzgo(6), 0);
    EXPECT_EQ(dzdeleted(), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_LE(pl_fault_calls(PL_FAULT_WRITE), 4);
    EXPECT_EQ(file_bytes("T.DBF"), want);
    uzsync_mode(mode);
}

// With index files open the records wait too; their keys go to the index
// at once, which keeps its change mark on the file until the records are
// written (an index file unlocked before writes them first), so that a
// program ending meanwhile leaves an index that says it needs a rebuild.
TEST_F(BlocksTest, IndexedWritesWaitAndTheIndexKeepsItsMarkUntilTheyAreWritten) {
    const auto mark_on_file = [] {
        const std::string ndx = file_bytes("T.NDX");
        return uzget32(reinterpret_cast<const uint8_t *>(ndx.data()) + IZH_CHANGE_MARK) == IZ_CHANGE_MARK;
    };
    const auto job = [] {
        append(4, 8);
        ASSERT_EQ(dzgo(2), 0);
        put(20);
        ASSERT_EQ(dzwrite(2), 0);  // a new key
    };
    const std::string want = reference(3, job);
    make("T", 3);
    const int16_t ix = izindex("T", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    const std::string before = file_bytes("T.DBF");
    ASSERT_EQ(dzlock(-1, 1), 0);
    job();
    EXPECT_EQ(file_bytes("T.DBF"), before) << "the writes did not wait";
    EXPECT_TRUE(mark_on_file());
    // The index finds the waiting records and reads them.
    ASSERT_EQ(dzseek("R7        "), 0);
    EXPECT_EQ(dzrecno(), 7);
    EXPECT_EQ(name_of(7), "R7");
    ASSERT_EQ(dzseek("R20       "), 0);
    EXPECT_EQ(dzrecno(), 2);
    ASSERT_EQ(izunlock(-1), 0);
    EXPECT_EQ(file_bytes("T.DBF"), want) << "the index let its mark go before the records were written";
    EXPECT_FALSE(mark_on_file());
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(file_bytes("T.DBF"), want);
    EXPECT_EQ(izcheck(ix), 0);
}

// A write of waiting records that fails leaves the keys they gave the
// index files without their records: those keep their change marks.
TEST_F(BlocksTest, AFailedFlushLeavesTheIndexMarked) {
    make("T", 3);
    const int16_t ix = izindex("T", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    ASSERT_EQ(dzlock(-1, 1), 0);
    append(4, 6);
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(dzunlock(-1), -1);
    pl_fault_reset();
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(dzreccount(), 3);
    const std::string ndx = file_bytes("T.NDX");
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(ndx.data()) + IZH_CHANGE_MARK), IZ_CHANGE_MARK);
    // The next program to lock it hears that it needs a rebuild.
    ASSERT_EQ(dzclose(), 0);
    ASSERT_GE(dzuse("T"), 0);
    const int16_t again = izopen("T");
    ASSERT_GE(again, 0);
    uzset_last_error(0);
    ASSERT_EQ(izlock(again, 1), 0);
    EXPECT_EQ(uzlast_error(), ERR_INDEX_MISSING_KEY);
}

// A flush that fails is reported (not taken for success), and the lock is
// given back all the same.
TEST_F(BlocksTest, AFailedFlushIsReported) {
    make("T", 3);
    ASSERT_EQ(dzlock(-1, 1), 0);
    append(4, 6);
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(dzunlock(-1), -1);
    pl_fault_reset();
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(dzreccount(), 3);
}

}  // namespace
