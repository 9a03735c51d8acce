// Record, record-count and whole-file locks of a database.  A second open
// of the same file stands in for another program: its locks conflict with
// the database's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBase = 1000000000;

class DbfLock : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        ASSERT_EQ(dzinit_default(), 0);
        FIELD_INFO f{"A", 'C', 3, 0, 0};
        ref_ = dzcreate("locks", 1, &f, 0);
        ASSERT_GE(ref_, 0);
        other_ = pl_open("LOCKS.DBF", PL_OPEN_SHARED);
        ASSERT_GE(other_, 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        pl_close(other_);
        while (dzselected() >= 0) dzclose();
        pl_fault_reset();
        TempDirTest::TearDown();
    }
    // Whether the other program could take the range right now (it lets go
    // again at once).
    bool other_can_lock(int64_t offset, int64_t length) {
        if (pl_lock(other_, offset, length, PL_LOCK_NOWAIT) != 0) return false;
        pl_unlock(other_, offset, length);
        return true;
    }
    bool record_free(int32_t n) { return other_can_lock(kBase + n, 1); }
    bool count_free() { return other_can_lock(kBase, 1); }
    bool nothing_held() { return other_can_lock(kBase, kBase); }
    static DATABASE *db() { return dzcurrent(); }

    int16_t ref_ = -1;
    int other_ = -1;
};

TEST_F(DbfLock, OneRecordLockPerDatabase) {
    EXPECT_TRUE(nothing_held());  // opening and creating keep no lock
    ASSERT_EQ(dzlock(5, 0), 0);
    EXPECT_EQ(db()->locked_record, 5);
    EXPECT_FALSE(record_free(5));
    EXPECT_TRUE(count_free());

    ASSERT_EQ(dzlock(7, 0), 0);
    EXPECT_EQ(db()->locked_record, 7);
    EXPECT_TRUE(record_free(5));
    EXPECT_FALSE(record_free(7));
    EXPECT_EQ(dzlock(7, 0), 0);  // already held

    // Any positive code releases whatever record is locked.
    EXPECT_EQ(dzunlock(4), 0);
    EXPECT_EQ(db()->locked_record, 0);
    EXPECT_TRUE(nothing_held());
}

TEST_F(DbfLock, CountLockIsIndependentOfTheRecordLock) {
    ASSERT_EQ(dzlock(3, 0), 0);
    ASSERT_EQ(dzlock(0, 0), 0);
    EXPECT_EQ(db()->lock_state, DZ_LOCK_COUNT);
    EXPECT_EQ(db()->locked_record, 3);
    EXPECT_FALSE(count_free());

    EXPECT_EQ(dzunlock(0), 0);
    EXPECT_EQ(db()->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(db()->locked_record, 3);
    EXPECT_TRUE(count_free());
    EXPECT_FALSE(record_free(3));

    ASSERT_EQ(dzlock(0, 0), 0);
    EXPECT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(db()->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(db()->locked_record, 0);
    EXPECT_TRUE(nothing_held());
}

TEST_F(DbfLock, WholeFileCoversEverything) {
    for (int32_t code : {-1, -5}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(dzlock(3, 1), 0);
        ASSERT_EQ(dzlock(code, 1), 0);
        EXPECT_EQ(db()->lock_state, DZ_LOCK_FILE);
        EXPECT_EQ(db()->locked_record, 0);
        EXPECT_FALSE(record_free(3));
        EXPECT_FALSE(record_free(999));
        EXPECT_FALSE(count_free());

        // Under the whole-file lock other locks are already covered.
        EXPECT_EQ(dzlock(9, 1), 0);
        EXPECT_EQ(dzlock(0, 1), 0);
        EXPECT_EQ(db()->locked_record, 0);
        EXPECT_EQ(db()->lock_state, DZ_LOCK_FILE);

        // Only code -1 (or below) releases it.
        EXPECT_EQ(dzunlock(0), 0);
        EXPECT_EQ(dzunlock(9), 0);
        EXPECT_EQ(db()->lock_state, DZ_LOCK_FILE);
        EXPECT_EQ(dzunlock(code), 0);
        EXPECT_EQ(db()->lock_state, DZ_LOCK_NONE);
        EXPECT_TRUE(nothing_held());
    }
    EXPECT_EQ(dzunlock(-1), 0);  // nothing locked
}

TEST_F(DbfLock, ConflictsReturnMinusTwoWithoutAReport) {
    ASSERT_EQ(pl_lock(other_, kBase + 8, 1, PL_LOCK_NOWAIT), 0);
    ASSERT_EQ(dzlock(2, 0), 0);
    int keys = pl_script_keys_left();

    EXPECT_EQ(dzlock(8, 0), -2);
    // The lock on record 2 was given up first and stays given up.
    EXPECT_EQ(db()->locked_record, 0);
    EXPECT_TRUE(record_free(2));

    EXPECT_EQ(dzlock(-1, 0), -2);
    EXPECT_EQ(db()->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(dzlock(0, 0), 0);  // the count bytes are not record 8
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(pl_script_keys_left(), keys);

    pl_unlock(other_, kBase + 8, 1);
    EXPECT_EQ(dzlock(8, 0), 0);
}

TEST_F(DbfLock, ErrorsAreReported) {
    pl_fail_nth(PL_FAULT_LOCK, 1);
    EXPECT_EQ(dzlock(4, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);
    EXPECT_EQ(db()->locked_record, 0);

    ASSERT_EQ(dzclose(), 0);
    uzset_last_error(0);
    EXPECT_EQ(dzlock(1, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
    uzset_last_error(0);
    EXPECT_EQ(dzunlock(-1), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
}

TEST_F(DbfLock, CloseReleasesEveryLock) {
    ASSERT_EQ(dzlock(6, 0), 0);
    ASSERT_EQ(dzlock(0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_TRUE(nothing_held());

    ASSERT_GE(dzuse("locks"), 0);
    ASSERT_EQ(dzlock(-1, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_TRUE(nothing_held());
}

// The locks the routines take by themselves: reading a record locks it and
// lets the one before go, overwriting locks the record written, appending
// holds the count bytes only while it appends, and under the whole-file
// lock nothing further is taken.
TEST_F(DbfLock, ReadingAndWritingTakeTheirOwnLocks) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dzwrite(0), 0);
    EXPECT_TRUE(nothing_held());
    EXPECT_EQ(db()->lock_state, DZ_LOCK_NONE);

    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(db()->locked_record, 2);
    EXPECT_FALSE(record_free(2));
    ASSERT_EQ(dzskip(1), 0);
    EXPECT_EQ(db()->locked_record, 3);
    EXPECT_TRUE(record_free(2));
    EXPECT_FALSE(record_free(3));

    ASSERT_EQ(dzwrite(1), 0);
    EXPECT_EQ(db()->locked_record, 1);
    EXPECT_TRUE(record_free(3));
    ASSERT_EQ(dzwrite(0), 0);
    EXPECT_EQ(db()->locked_record, 1);  // an append takes no record lock
    EXPECT_TRUE(count_free());

    // Under the whole-file lock reading takes no record lock of its own.
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(db()->locked_record, 0);
    EXPECT_EQ(db()->lock_state, DZ_LOCK_FILE);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_TRUE(nothing_held());
}

TEST_F(DbfLock, OpeningWaitsForTheCountLock) {
    ASSERT_EQ(dzclose(), 0);
    // Opening takes the count bytes waiting: the platform answering "busy"
    // once makes the open retry, and then it succeeds.
    pl_fail_nth(PL_FAULT_LOCK_BUSY, 1);
    EXPECT_GE(dzuse("locks"), 0);
    EXPECT_EQ(pl_fault_calls(PL_FAULT_LOCK_BUSY), 2);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
