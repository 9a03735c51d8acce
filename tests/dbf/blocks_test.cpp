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
    // REF.DBF: what record-by-record writes leave for records 1..count.
    static std::string reference(int count) {
        const int16_t home = dzselected();
        make("REF", count);
        dzclose();
        dzselect(home);
        return file_bytes("REF.DBF");
    }
};

// Every flush point: the appended records wait until it, and afterwards the
// file holds exactly what the record-by-record writes would have left.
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
        {"error report", [] {
             EXPECT_EQ(dzgo(1000), -1);  // beyond the end: reported
             EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
         }},
    };
    for (const auto &p : points) {
        SCOPED_TRACE(p.point);
        const std::string want = reference(8);
        make("T", 3);
        ASSERT_EQ(dzlock(-1, 1), 0);
        append(4, 8);
        EXPECT_EQ(dzreccount(), 8);
        EXPECT_EQ(records_on_file("T.DBF"), 3u) << "the appends did not wait";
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
