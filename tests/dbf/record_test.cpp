// Record positioning, reading and writing on databases without index files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

// Layout of the test database: NAME C10, QTY N5.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 10 + 5;

class RecordTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Keys to dismiss the error reports a test provokes.
        pl_start_script("Enter*40");
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        uzset_last_error(0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        pl_pin_clock(0, 0, 0, 0, 0, 0);
        TempDirTest::TearDown();
    }

    // T.DBF with n records; record i has NAME "R<i>" and QTY i.
    static int16_t make_db(int n) {
        FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
        int16_t ref = dzcreate("T", 2, f, 0);
        EXPECT_GE(ref, 0);
        for (int i = 1; i <= n; ++i) {
            std::string name = "R" + std::to_string(i);
            double qty = i;
            fzreplace(fzref("NAME"), name.c_str());
            fzreplace(fzref("QTY"), &qty);
            EXPECT_EQ(dzwrite(0), 0);
        }
        return ref;
    }
    static std::string name_field() { return fzstr(fzref("NAME")); }
    static bool buffer_blank() {
        const char *b = fzrecord();
        for (int i = 0; i < fzrecord_width(); ++i)
            if (b[i] != ' ') return false;
        return true;
    }
    static std::string file_bytes() {
        std::ifstream in("T.DBF", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static uint32_t count_bytes(const std::string &file) {
        return uzget32(reinterpret_cast<const uint8_t *>(file.data()) + 4);
    }
};

TEST_F(RecordTest, GoBelowOneBlanksBufferAndKeepsCurrentRecord) {
    make_db(3);
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(name_field(), "R2        ");
    for (int32_t n : {0, -5}) {
        EXPECT_EQ(dzgo(n), 1) << n;
        EXPECT_TRUE(buffer_blank()) << n;
        EXPECT_EQ(dzrecno(), 2) << n;
    }
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(RecordTest, GoOneBeyondLastRecordReportsReadError) {
    make_db(10);
    EXPECT_EQ(dzgo(11), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
    EXPECT_EQ(dzgo(10), 0);
    EXPECT_EQ(name_field(), "R10       ");
}

// A failed read once left the end mark 0x1A in the buffer's flag byte, and
// writing it back appended a record that dzdeleted called present and dzpack
// dropped.  Now the buffer is blank after a failed read, and a flag other
// than a blank or '*' is never written.
TEST_F(RecordTest, AFailedReadLeavesABlankBufferAndOnlyBlankOrStarFlagsAreWritten) {
    make_db(3);
    EXPECT_EQ(dzgo(4), -1);
    EXPECT_TRUE(buffer_blank());
    ASSERT_EQ(dzwrite(0), 0);
    EXPECT_EQ(dzreccount(), 4);
    ASSERT_EQ(dzgo(4), 0);
    EXPECT_EQ(dzdeleted(), 0);
    EXPECT_EQ(fzrecord()[0], ' ');

    const std::string before = file_bytes();
    for (char flag : {'\x1a', 'X', '\0'}) {
        ASSERT_EQ(dzgo(2), 0);
        fzrecord()[0] = flag;
        uzset_last_error(0);
        EXPECT_EQ(dzwrite(2), -1) << int(flag);
        EXPECT_EQ(dzwrite(0), -1) << int(flag);
        EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
        EXPECT_EQ(file_bytes(), before) << int(flag);
    }
    ASSERT_EQ(dzgo(2), 0);
    fzrecord()[0] = '*';
    EXPECT_EQ(dzwrite(2), 0);
    ASSERT_EQ(dzpack(), 0);
    EXPECT_EQ(dzreccount(), 3) << "the blank record stays, the deleted one goes";
}

// The report names the file and the record; read in a child whose key
// script is empty, so the process ends while the error window is up.
void dump_screen(int) {
    for (int r = 0; r < PL_ROWS; ++r) std::fprintf(stderr, "%.80s\n", pl_screen_row(r));
}

TEST_F(RecordTest, ReadErrorShowsFileNameAndRecordNumber) {
    make_db(10);
    EXPECT_EXIT(
        {
            pl_start_script("");
            pl_set_exit_hook(dump_screen);
            dzgo(11);
        },
        ::testing::ExitedWithCode(99), "Reading from File[^\n]*\n[^\n]*T\\.DBF[^\n]*\n[^\n]*Record: 11");
}

TEST_F(RecordTest, TopAndBottomOfEmptyDatabase) {
    make_db(0);
    for (auto *move : {dztop, dzbottom}) {
        std::memset(fzrecord(), 'x', static_cast<size_t>(fzrecord_width()));
        EXPECT_EQ(move(), 3);
        EXPECT_TRUE(buffer_blank());
        EXPECT_EQ(dzcurrent()->current_record, -1);
        EXPECT_EQ(dzrecno(), 0);
    }
    EXPECT_EQ(dzskip(1), 3);
    EXPECT_EQ(dzskip(-1), 3);
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(RecordTest, TopAndBottomOfRecords) {
    make_db(4);
    EXPECT_EQ(dzbottom(), 0);
    EXPECT_EQ(dzrecno(), 4);
    EXPECT_EQ(name_field(), "R4        ");
    EXPECT_EQ(dztop(), 0);
    EXPECT_EQ(dzrecno(), 1);
    EXPECT_EQ(name_field(), "R1        ");
}

TEST_F(RecordTest, SkipWithoutIndexFollowsRecordNumbers) {
    // start: 0 freshly opened, -1 at end of file, else the record read first.
    struct Case {
        int32_t start, n;
        int16_t result;
        int32_t recno;  // 0: end of file, buffer blank
    };
    const Case cases[] = {
        {0, 5, 0, 6},     {0, 0, 0, 1},    {0, -1, 1, 1},   {10, 1, 3, 0},  {-1, -1, 0, 10},
        {-1, 1, 3, 0},    {-1, -3, 0, 8},  {1, -1, 1, 1},   {5, -100, 1, 1}, {5, 3, 0, 8},
        {5, 6, 3, 0},     {5, 5, 0, 10},   {5, -4, 0, 1},   {5, 0, 0, 5},
    };
    make_db(10);
    for (const Case &c : cases) {
        dzclose();
        ASSERT_GE(dzuse("T"), 0);
        if (c.start > 0) {
            ASSERT_EQ(dzgo(c.start), 0);
        } else if (c.start < 0) {
            ASSERT_EQ(dzskip(11), 3);  // from the top past the end
        }
        EXPECT_EQ(dzskip(c.n), c.result) << "start " << c.start << " skip " << c.n;
        EXPECT_EQ(dzrecno(), c.recno) << "start " << c.start << " skip " << c.n;
        if (c.recno == 0)
            EXPECT_TRUE(buffer_blank()) << "start " << c.start << " skip " << c.n;
        else
            EXPECT_EQ(name_field(), ("R" + std::to_string(c.recno) + "         ").substr(0, 10))
                << "start " << c.start << " skip " << c.n;
    }
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(RecordTest, AppendWritesRecordEndMarkAndCount) {
    make_db(10);
    const std::string before = file_bytes();
    ASSERT_EQ(before.size(), static_cast<size_t>(kHeader + 10 * kRecord + 1));
    // 0, a number beyond the last record and a negative number all append.
    const int32_t forms[] = {0, 50, -3};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dzgo(3), 0);
        std::string name = "NEW" + std::to_string(i);
        fzreplace(fzref("NAME"), name.c_str());
        ASSERT_EQ(dzwrite(forms[i]), 0);
        int32_t n = 11 + i;
        EXPECT_EQ(dzrecno(), n);
        EXPECT_EQ(dzreccount(), n);
        const std::string file = file_bytes();
        ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + n * kRecord + 1));
        EXPECT_EQ(count_bytes(file), static_cast<uint32_t>(n));
        EXPECT_EQ(file.back(), '\x1A');
        EXPECT_EQ(file.substr(kHeader + (n - 1) * kRecord, kRecord), std::string(fzrecord(), kRecord));
        EXPECT_EQ(file.substr(kHeader, 10 * kRecord), before.substr(kHeader, 10 * kRecord));
    }
    EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(RecordTest, OverwriteChangesOnlyThatRecord) {
    make_db(10);
    const std::string before = file_bytes();
    ASSERT_EQ(dzgo(4), 0);
    fzreplace(fzref("NAME"), "CHANGED");
    ASSERT_EQ(dzwrite(4), 0);
    EXPECT_EQ(dzrecno(), 4);
    const std::string after = file_bytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(count_bytes(after), 10u);
    const size_t at = kHeader + 3 * kRecord;
    EXPECT_EQ(after.substr(at, kRecord), std::string(" ") + "CHANGED   " + "    4");
    EXPECT_EQ(after.substr(0, at), before.substr(0, at));
    EXPECT_EQ(after.substr(at + kRecord), before.substr(at + kRecord));
    // Reopened, the record reads back as written.
    dzclose();
    ASSERT_GE(dzuse("T"), 0);
    ASSERT_EQ(dzgo(4), 0);
    EXPECT_EQ(name_field(), "CHANGED   ");
}

TEST_F(RecordTest, WritingStampsTodayIntoHeaderCopy) {
    make_db(1);
    dzclose();
    // An old date in the file, then a write on a pinned day.
    {
        std::fstream f("T.DBF", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(1);
        f.write("\x5A\x01\x02", 3);  // 1990-01-02
    }
    pl_pin_clock(2031, 7, 9, 12, 0, 0);
    ASSERT_GE(dzuse("T"), 0);
    ASSERT_EQ(dzgo(1), 0);
    EXPECT_EQ(dzcurrent()->header[1], 90);
    ASSERT_EQ(dzwrite(1), 0);
    const uint8_t *h = dzcurrent()->header;
    EXPECT_EQ(h[1], 131);
    EXPECT_EQ(h[2], 7);
    EXPECT_EQ(h[3], 9);
    dzclose();
    EXPECT_EQ(file_bytes().substr(1, 3), std::string("\x83\x07\x09"));
}

// A failing write of the record (with its end mark) or the count is
// reported and gives the record-count lock back, so that other programs can
// append.
TEST_F(RecordTest, FailedAppendReportsAndReleasesCountLock) {
    make_db(2);
    for (int nth : {1, 2}) {
        uzset_last_error(0);
        pl_fail_nth(PL_FAULT_WRITE, nth);
        EXPECT_EQ(dzwrite(0), -1) << "write " << nth;
        pl_fault_reset();
        EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE) << "write " << nth;
        EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE) << "write " << nth;
    }
    // An overwrite that cannot write is reported too.
    ASSERT_EQ(dzgo(1), 0);
    uzset_last_error(0);
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(dzwrite(1), -1);
    pl_fault_reset();
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    // Reading a record that cannot be locked fails.
    uzset_last_error(0);
    pl_fail_nth(PL_FAULT_LOCK, 1);
    EXPECT_EQ(dzgo(2), -1);
    pl_fault_reset();
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);
}

// While a failed append is reported the count bytes must already be free:
// the report waits for a key, and other programs appending must not wait
// with it.  The child's key script is empty, so it ends inside the report
// and its exit hook looks at the lock from a second open of the file.
void say_whether_count_is_free(int code) {
    dump_screen(code);
    int h = pl_open("T.DBF", PL_OPEN_SHARED);
    int r = pl_lock(h, DZ_LOCK_BASE, 1, PL_LOCK_NOWAIT);
    std::fprintf(stderr, "count lock %s\n", r == 0 ? "free" : "held");
}

TEST_F(RecordTest, CountBytesAreFreeWhileAFailedAppendIsReported) {
    make_db(2);
    for (int nth : {1, 2}) {  // the record with the end mark, the count
        EXPECT_EXIT(
            {
                pl_start_script("");
                pl_set_exit_hook(say_whether_count_is_free);
                pl_fail_nth(PL_FAULT_WRITE, nth);
                dzwrite(0);
            },
            ::testing::ExitedWithCode(99), "Writing to File.*count lock free")
            << "write " << nth;
    }
}

TEST_F(RecordTest, RecordCountIgnoresPartialRecordAtEnd) {
    make_db(10);
    EXPECT_EQ(dzreccount(), 10);
    { std::ofstream("T.DBF", std::ios::binary | std::ios::app) << "stray"; }
    EXPECT_EQ(dzreccount(), 10);
    { std::ofstream("T.DBF", std::ios::binary | std::ios::app) << std::string(kRecord, 'x'); }
    EXPECT_EQ(dzreccount(), 11);
}

TEST_F(RecordTest, RoutinesWithoutSelectedDatabase) {
    ASSERT_EQ(dzselected(), -1);
    struct Case {
        const char *name;
        int16_t (*call)();
    };
    const Case cases[] = {
        {"dzgo", [] { return dzgo(1); }},
        {"dztop", dztop},
        {"dzbottom", dzbottom},
        {"dzskip", [] { return dzskip(1); }},
        {"dzseek", [] { return dzseek("A"); }},
        {"dzwrite", [] { return dzwrite(0); }},
    };
    for (const Case &c : cases) {
        uzset_last_error(0);
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE) << c.name;
    }
    uzset_last_error(0);
    EXPECT_EQ(dzreccount(), -1);
    EXPECT_EQ(dzrecno(), 0);
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(RecordTest, SeekWithoutIndexFileReports) {
    make_db(2);
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(dzseek("R1"), -1);
    EXPECT_EQ(uzlast_error(), ERR_SEEK_NO_INDEX);
    EXPECT_EQ(dzrecno(), 2);
}

}  // namespace
