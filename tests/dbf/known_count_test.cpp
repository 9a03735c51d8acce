// The record count and the existence of a record, known without asking the
// file's length: under the count or whole-file lock for the count, under the
// record lock for a record read or written whole.  What other programs and
// this program's own cuts do must still be seen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

// NAME C10, QTY N5.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 10 + 5;

class KnownCountTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        uzset_last_error(0);
        FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
        ASSERT_GE(dzcreate("T", 2, f, 0), 0);
        for (int i = 1; i <= 10; ++i) {
            std::string name = "R" + std::to_string(i);
            double qty = i;
            fzreplace(fzref("NAME"), name.c_str());
            fzreplace(fzref("QTY"), &qty);
            ASSERT_EQ(dzwrite(0), 0);
        }
    }
    void TearDown() override {
        pl_fault_reset();
        while (dzselected() >= 0) dzclose();
        if (other_ >= 0) pl_close(other_);
        TempDirTest::TearDown();
    }

    static std::string name_field() { return fzstr(fzref("NAME")); }
    // Counts the file-length queries from now on.
    static void length_queries_from_now() { pl_fail_nth(PL_FAULT_LENGTH, 0); }
    static int length_queries() { return pl_fault_calls(PL_FAULT_LENGTH); }

    // Another program on the same file: its own open, so its locks conflict
    // with ours as another process's would.
    int other() {
        if (other_ < 0) other_ = pl_open("T.DBF", PL_OPEN_SHARED);
        EXPECT_GE(other_, 0);
        return other_;
    }
    // Appends a record the way the library does, under the count lock.
    void other_appends(const char *name) {
        int h = other();
        ASSERT_EQ(pl_lock(h, DZ_LOCK_BASE, 1, PL_LOCK_NOWAIT), 0);
        int64_t n = (pl_length(h) - kHeader) / kRecord + 1;
        char rec[kRecord + 1];
        std::memset(rec, ' ', kRecord);
        std::memcpy(rec + 1, name, std::strlen(name));
        rec[kRecord] = 0x1A;
        ASSERT_EQ(pl_write(h, kHeader + (n - 1) * kRecord, rec, kRecord + 1), kRecord + 1);
        uint8_t count[4];
        uzput32(count, static_cast<uint32_t>(n));
        ASSERT_EQ(pl_write(h, DZ_OFF_COUNT, count, 4), 4);
        ASSERT_EQ(pl_unlock(h, DZ_LOCK_BASE, 1), 0);
    }
    // Cuts the file to k records as a pack would, under the whole-file lock.
    void other_cuts_to(int64_t k) {
        int h = other();
        ASSERT_EQ(pl_lock(h, DZ_LOCK_BASE, DZ_LOCK_BASE, PL_LOCK_NOWAIT), 0);
        const uint8_t mark = 0x1A;
        ASSERT_EQ(pl_write(h, kHeader + k * kRecord, &mark, 1), 1);
        uint8_t count[4];
        uzput32(count, static_cast<uint32_t>(k));
        ASSERT_EQ(pl_write(h, DZ_OFF_COUNT, count, 4), 4);
        ASSERT_EQ(pl_set_length(h, kHeader + k * kRecord + 1), 0);
        ASSERT_EQ(pl_unlock(h, DZ_LOCK_BASE, DZ_LOCK_BASE), 0);
    }

    int other_ = -1;
};

TEST_F(KnownCountTest, RewritesAndLockedSkipsDoNotAskTheLength) {
    // Under the whole-file lock the count is asked once for the whole pass.
    ASSERT_EQ(dzlock(-1, 1), 0);
    length_queries_from_now();
    int seen = dztop() == 0 ? 1 : 0;
    while (dzskip(1) == 0) ++seen;
    EXPECT_EQ(seen, 10);
    EXPECT_LE(length_queries(), 1);
    ASSERT_EQ(dzunlock(-1), 0);

    // A record read under its lock is known to exist: rewriting and deleting
    // it, and skipping back, need no length.
    length_queries_from_now();
    for (int32_t n = 1; n <= 10; ++n) {
        ASSERT_EQ(dzgo(n), 0);
        double qty = 100 + n;
        fzreplace(fzref("QTY"), &qty);
        ASSERT_EQ(dzwrite(n), 0);
    }
    ASSERT_EQ(dzdelete(4), 0);
    ASSERT_EQ(dzskip(-2), 0);
    EXPECT_EQ(dzrecno(), 2);
    EXPECT_EQ(length_queries(), 0);

    EXPECT_EQ(dzreccount(), 10);
    ASSERT_EQ(dzgo(4), 0);
    EXPECT_EQ(dzdeleted(), 1);
    EXPECT_EQ(*fzvalue(fzref("QTY")), 104);
}

TEST_F(KnownCountTest, AnotherProgramsAppendIsSeen) {
    // Holding only the lock of the last record: the count can grow.
    ASSERT_EQ(dzgo(10), 0);
    other_appends("OTHER11");
    ASSERT_EQ(dzskip(1), 0);
    EXPECT_EQ(dzrecno(), 11);
    EXPECT_EQ(name_field(), "OTHER11   ");

    // A count learnt under the whole-file lock ends with that lock.
    ASSERT_EQ(dzlock(-1, 1), 0);
    EXPECT_EQ(dzreccount(), 11);
    ASSERT_EQ(dzunlock(-1), 0);
    other_appends("OTHER12");
    EXPECT_EQ(dzreccount(), 12);
    ASSERT_EQ(dzbottom(), 0);
    EXPECT_EQ(name_field(), "OTHER12   ");

    // So does one learnt under the count lock.
    ASSERT_EQ(dzlock(0, 1), 0);
    EXPECT_EQ(dzreccount(), 12);
    ASSERT_EQ(dzunlock(0), 0);
    other_appends("OTHER13");
    EXPECT_EQ(dzreccount(), 13);
}

TEST_F(KnownCountTest, CutsAreSeen) {
    // This program's own cut under the whole-file lock it keeps.
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(dzreccount(), 10);
    DATABASE *db = dzcurrent();
    ASSERT_EQ(pl_set_length(db->handle, kHeader + 7 * kRecord + 1), 0);
    EXPECT_EQ(dzreccount(), 7);
    ASSERT_EQ(dzbottom(), 0);
    EXPECT_EQ(name_field(), "R7        ");
    ASSERT_EQ(dzzap(1, 2), 0);
    EXPECT_EQ(dzreccount(), 5);

    // Another program's pack after this program gave its record lock up:
    // record 5 was read whole, but that lock is gone, so writing it again
    // under a fresh lock is an append behind the remaining records.
    ASSERT_EQ(dzgo(5), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    other_cuts_to(3);
    ASSERT_EQ(dzlock(5, 1), 0);
    ASSERT_EQ(dzwrite(5), 0);
    EXPECT_EQ(dzreccount(), 4);
    EXPECT_EQ(pl_length(dzcurrent()->handle), kHeader + 4 * kRecord + 1);
}

TEST_F(KnownCountTest, ALockWithoutAReadProvesNothing) {
    // Record 12 locked but never read: writing it appends as record 11.
    ASSERT_EQ(dzlock(12, 1), 0);
    fzreplace(fzref("NAME"), "NEW");
    ASSERT_EQ(dzwrite(12), 0);
    EXPECT_EQ(dzreccount(), 11);
    EXPECT_EQ(dzrecno(), 11);
    EXPECT_EQ(pl_length(dzcurrent()->handle), kHeader + 11 * kRecord + 1);
    ASSERT_EQ(dzgo(11), 0);
    EXPECT_EQ(name_field(), "NEW       ");
}

}  // namespace
