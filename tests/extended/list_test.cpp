// Record buffers, sums and the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "e2e/harness.h"
#include "extended/ext_env.h"
#include "extended/extended.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

using Buffers = ExtTest;

// L.DBF: one field TEXT C 99, so a record is 100 bytes; record i holds "L<i>".
int16_t make_long_records(int n) {
    FIELD_INFO f[1] = {{"TEXT", 'C', 99, 0, 0}};
    int16_t ref = dzcreate("L", 1, f, 0);
    for (int i = 1; i <= n; ++i) {
        fzreplace(fzref("TEXT"), ("L" + std::to_string(i)).c_str());
        dzwrite(0);
    }
    return ref;
}

// Each case gives a start record, a buffer length, and the count and first record expected. With
// 100-byte records, 250 bytes hold two whole records and 99 hold none. From record 9 of 10, a
// 500-byte buffer still gets only two, and a start of 0 or -5 counts as record 1.
TEST_F(Buffers, CopiesWholeRecordsThatFitFromTheStartRecord) {
    make_long_records(10);
    const std::vector<std::string> file = records_on_file("L.DBF");
    ASSERT_EQ(file.size(), 10u);
    struct Case {
        int32_t start;
        uint16_t length;
        int32_t copied;
        int first;  // first record copied (from 1)
    };
    const Case cases[] = {
        {1, 250, 2, 1}, {1, 99, 0, 0}, {9, 500, 2, 9}, {11, 500, 0, 0}, {0, 200, 2, 1}, {-5, 100, 1, 1}, {4, 1000, 7, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " length " + std::to_string(c.length));
        // Releasing the locks before each case means the file lock checked below was taken by this
        // call and not left by an earlier one.
        dzunlock(-1);
        // Set directly, without a move, so the check below can tell that xzbuffer leaves the
        // position alone.
        dzcurrent()->current_record = 3;
        std::string buffer(c.length, '#');
        EXPECT_EQ(xzbuffer(c.start, buffer.data(), c.length), c.copied);
        // The vector counts from 0 and records from 1: for start 9 the two slots are compared with
        // file[8] and file[9].
        for (int k = 0; k < c.copied; ++k) EXPECT_EQ(buffer.substr(k * 100, 100), file[c.first - 1 + k]);
        // Bytes beyond the whole records are not touched.
        EXPECT_EQ(buffer.substr(c.copied * 100), std::string(c.length - c.copied * 100, '#'));
        EXPECT_EQ(dzcurrent()->current_record, 3);
        if (c.copied > 0) { EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_FILE); }
    }

    // One record of the buffer into the record buffer.
    std::string buffer(500, ' ');
    ASSERT_EQ(xzbuffer(5, buffer.data(), 500), 5);
    // The index counts from 0 within the buffer. The buffer starts at record 5, so index 1 is
    // record 6, which is file[5]. Only the record buffer changes; the current record number stays
    // 3.
    xzbuffer_copy(1, buffer.data());
    EXPECT_EQ(std::string(dzcurrent()->buffer, 100), file[5]);
    EXPECT_EQ(dzcurrent()->current_record, 3);
}

TEST_F(Buffers, FailuresAreReported) {
    char buffer[200];
    EXPECT_EQ(xzbuffer(1, buffer, sizeof buffer), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
    make_long_records(3);
    // Armed only after the records are written, so that the fault meets the read inside xzbuffer
    // and not the setup.
    pl_fail_nth(PL_FAULT_READ, 1);
    EXPECT_EQ(xzbuffer(1, buffer, sizeof buffer), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
}

// S.DBF: AMOUNT N 6 1 holding the given values.
int16_t make_amounts(std::initializer_list<double> values) {
    FIELD_INFO f[1] = {{"AMOUNT", 'N', 6, 1, 0}};
    int16_t ref = dzcreate("S", 1, f, 0);
    for (double v : values) {
        fzreplace(fzref("AMOUNT"), &v);
        dzwrite(0);
    }
    return ref;
}

// A filter returns 0 to keep a record, 1 to pass over it and -1 to fail. Both of these ask
// dzrecno, which answers for the selected database, so they work only while S is selected during
// the sum.
int16_t reject_second() { return dzrecno() == 2 ? 1 : 0; }
int16_t fail_on_third() { return dzrecno() == 3 ? -1 : 0; }

TEST_F(Buffers, SumAddsTheRecordsTheFiltersKeepOnceEach) {
    int16_t s = make_amounts({1.5, 2, 3});
    int16_t other = make_db("T", 2);
    // A field reference carries the database in its upper 16 bits and the field index in the lower
    // 16, so it can name a field of S while T is selected.
    int32_t amount = static_cast<int32_t>(s) << 16;  // AMOUNT is field 0 of S
    EXPECT_DOUBLE_EQ(*xzsum(amount), 6.5);
    EXPECT_EQ(dzselected(), other);
    dzselect(s);
    // xzfilter attaches to the selected database, hence the dzselect before it. Dropping record 2
    // leaves 1.5 + 3 = 4.5.
    ASSERT_EQ(xzfilter(reject_second), 0);
    dzselect(other);
    EXPECT_DOUBLE_EQ(*xzsum(amount), 4.5);
    EXPECT_EQ(dzdatabase(s)->current_record, -1);  // left at end of file

    dzselect(s);
    xzfilter_reset();
    ASSERT_EQ(xzfilter(fail_on_third), 0);
    // A filter failure gives 0 and not the partial sum of 3.5 from the first two records.
    EXPECT_DOUBLE_EQ(*xzsum(amount), 0.0);
    xzfilter_reset();
    // S is selected here, so this closes it before make_amounts creates S.DBF again.
    dzclose();

    make_amounts({});
    EXPECT_DOUBLE_EQ(*xzsum(fzref("AMOUNT")), 0.0);
}

// A field of a database that is not open sums to 0 and moves nothing: it
// used to walk the selected database to its end.
TEST_F(Buffers, SumOfAFieldOfNoOpenDatabaseMovesNothing) {
    make_amounts({1.5, 2, 3});
    const int16_t s = dzselected();
    ASSERT_EQ(dzgo(2), 0);
    for (int32_t ref : {static_cast<int32_t>(s + 5) << 16, (static_cast<int32_t>(s) << 16) | 7, int32_t{-1}}) {
        EXPECT_DOUBLE_EQ(*xzsum(ref), 0.0) << ref;
        EXPECT_EQ(dzselected(), s) << ref;
        EXPECT_EQ(dzrecno(), 2) << ref;
    }
}

// Under the whole-file lock the sum is taken over the records in memory
// where they lie: the same sum, bit for bit, added in the same order, and
// the same end, as record by record without the lock, over several blocks,
// with appended records still waiting, and for a bad reference.
TEST_F(Buffers, SumUnderTheWholeFileLockIsTheRecordByRecordSum) {
    FIELD_INFO f[2] = {{"AMOUNT", 'N', 9, 3, 0}, {"NOTE", 'C', 6, 0, 0}};
    int16_t s = dzcreate("S", 2, f, 0);
    ASSERT_GE(s, 0);
    const int32_t amount = fzref("AMOUNT"), note = fzref("NOTE");
    // Two and a half blocks of 16-byte records on file, in one locked run.
    ASSERT_EQ(dzlock(-1, 1), 0);
    auto append = [&](int i) {
        double v = (i % 97) * 0.001 + i * 0.1;
        ASSERT_EQ(fzreplace(amount, &v), 0);
        ASSERT_EQ(fzreplace(note, std::to_string(i % 1000).c_str()), 0);
        ASSERT_EQ(dzwrite(0), 0);
    };
    for (int i = 1; i <= 10000; ++i) append(i);
    ASSERT_EQ(dzunlock(-1), 0);

    struct Case {
        const char *what;
        bool locked;
        int waiting;  // records appended under the lock before the sum
        int32_t field;
    };
    const Case cases[] = {
        {"without the lock", false, 0, amount},     {"under the lock", true, 0, amount},
        {"appends waiting", true, 300, amount},     {"a text field", true, 0, note},
        {"a bad reference", true, 0, amount + 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.locked) { ASSERT_EQ(dzlock(-1, 1), 0); }
        for (int i = 0; i < c.waiting; ++i) append(10001 + i);
        const double locked_sum = *xzsum(c.field);
        EXPECT_EQ(dzcurrent()->current_record, -1);
        EXPECT_EQ(std::string(dzcurrent()->buffer, 16), std::string(16, ' '));
        // The last record is the one a skip back from the end reads.
        ASSERT_EQ(dzskip(-1), 0);
        EXPECT_EQ(dzrecno(), dzreccount());
        const std::string last(dzcurrent()->buffer, 16);
        ASSERT_EQ(dzunlock(-1), 0);
        ASSERT_EQ(dzgo(dzreccount()), 0);
        EXPECT_EQ(std::string(dzcurrent()->buffer, 16), last);
        // Record by record, without the lock (the appends written now).
        double plain = 0.0;
        for (int16_t r = dztop(); r == 0; r = dzskip(1)) plain += *fzvalue(c.field);
        const double unlocked_sum = *xzsum(c.field);
        EXPECT_EQ(std::memcmp(&locked_sum, &plain, sizeof plain), 0) << locked_sum << " against " << plain;
        EXPECT_EQ(std::memcmp(&unlocked_sum, &plain, sizeof plain), 0) << unlocked_sum << " against " << plain;
        if (c.field == amount) { EXPECT_GT(plain, 5000000.0); }
        dzunlock(-1);
    }
}

// ---------------------------------------------------------------------------
// The listing, on the script console in a child process
// ---------------------------------------------------------------------------

// The listing's own result, handed out through the exit code.
[[noreturn]] void end_with(int16_t result) { pl_exit(50 + result); }

void start_with_records(int n) {
    wzinit(10, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    dzcreate("T", 2, f, 0);
    for (int i = 1; i <= n; ++i) {
        fzreplace(fzref("NAME"), ("R" + std::to_string(i)).c_str());
        // A numeric field is replaced through a pointer to a double, so the int counter is
        // converted first.
        double q = i;
        fzreplace(fzref("QTY"), &q);
        dzwrite(0);
    }
}

void full_screen() {
    // The window covers 25 rows of 80 columns, leaving 24 rows for records and the last for the
    // page prompt. wzcurrent selects the window it is given; with -1 it only returns the current
    // one.
    wzcurrent(wzcreate(0, 0, 24, 79));
    wzshow(wzcurrent(-1));
}

void list_thirty() {
    start_with_records(30);
    full_screen();
    // The exit code is 50 plus the result, so a listing that returns 0 is seen by the test as 50.
    end_with(xzlist());
}

// The key that answers the page prompt is pressed only when the listing
// reaches record 25, so that it is not taken as a key typed during the
// listing.
int16_t press_at_25() {
    if (dzrecno() == 25) pl_script_push(getenv("QX_PAGE_KEY"));
    return 0;
}
void list_thirty_answering_the_prompt() {
    start_with_records(30);
    full_screen();
    // The filter serves as a hook that runs as the listing reaches each record; it returns 0 and
    // so rejects nothing.
    xzfilter(press_at_25);
    end_with(xzlist());
}

// The 19 cells of one listed row: the name padded to 10, two blanks, the quantity right-aligned in
// 5, two blanks.
std::string row_text(int i) {
    std::string s = "R" + std::to_string(i);
    s.resize(10, ' ');
    std::string q = std::to_string(i);
    return s + "  " + std::string(5 - q.size(), ' ') + q + "  ";
}

TEST(Listing, PagesAfterAFullWindowAndEscAtThePromptEndsIt) {
    e2e::Folder folder("xzlist");
    // No key is scripted, so the child is still waiting at the prompt when its screen is examined.
    e2e::Run run = e2e::run_child("", list_thirty, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    for (int r = 0; r < 24; ++r) EXPECT_EQ(run.cells(r, 0, 19), row_text(r + 1)) << run.screen();
    EXPECT_EQ(run.cells(24, 0, 31), "Press any key to continue ...  ");
    EXPECT_EQ(run.cursor_row, 24);
    EXPECT_EQ(run.cursor_col, 30);

    setenv("QX_PAGE_KEY", "Esc", 1);
    run = e2e::run_child("", list_thirty_answering_the_prompt, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50);
    // Esc leaves the first page standing: record 24 is still on row 23.
    EXPECT_EQ(run.cells(23, 0, 19), row_text(24));

    // Any other key: the window is cleared and the listing goes on to the end.
    setenv("QX_PAGE_KEY", "Space", 1);
    run = e2e::run_child("", list_thirty_answering_the_prompt, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50);
    // The first page took 24 of the 30 records, so the remaining six start again at row 0 and row
    // 6 must be blank.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(run.cells(r, 0, 19), row_text(25 + r)) << run.screen();
    EXPECT_EQ(run.row(6), std::string(80, ' '));
    EXPECT_EQ(run.cursor_row, 23);
    EXPECT_EQ(run.cursor_col, 0);
}

int16_t reject_even() { return dzrecno() % 2 == 0 ? 1 : 0; }
void list_odd_records_in_a_narrow_window() {
    wzinit(10, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"A", 'C', 4, 0, 0}, {"B", 'C', 6, 0, 0}};
    dzcreate("W", 2, f, 0);
    for (int i = 1; i <= 5; ++i) {
        fzreplace(fzref("A"), ("A" + std::to_string(i)).c_str());
        fzreplace(fzref("B"), ("BCDEF" + std::to_string(i)).c_str());
        dzwrite(0);
    }
    xzfilter(reject_even);
    // 10 columns: A fits with its two blanks, B is cut to 4 characters.
    wzcurrent(wzcreate(2, 10, 12, 19));
    wzshow(wzcurrent(-1));
    end_with(xzlist());
}

TEST(Listing, RejectedRecordsAreLeftOutAndAWideRecordIsCutAtTheEdge) {
    e2e::Folder folder("xzlist");
    e2e::Run run = e2e::run_child("", list_odd_records_in_a_narrow_window, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50);
    // The window spans columns 10 to 19. Reading 12 cells from column 9 takes in one cell on
    // either side, which must stay blank if the cut keeps to the window.
    EXPECT_EQ(run.cells(2, 9, 12), " A1    BCDE ") << run.screen();
    EXPECT_EQ(run.cells(3, 9, 12), " A3    BCDE ");
    EXPECT_EQ(run.cells(4, 9, 12), " A5    BCDE ");
    EXPECT_EQ(run.cells(5, 9, 12), std::string(12, ' '));
}

void list_with_esc_typed_ahead() {
    start_with_records(30);
    full_screen();
    int16_t r = xzlist();
    // The exit code carries only the listing's result, so the record it stopped on is passed to
    // the test through the screen.
    wzput_long(24, 0, dzrecno(), 4);
    end_with(r);
}

TEST(Listing, EscTypedDuringTheListingStopsIt) {
    e2e::Folder folder("xzlist");
    e2e::Run run = e2e::run_child("Esc", list_with_esc_typed_ahead, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50);
    EXPECT_EQ(run.cells(0, 0, 19), row_text(1));
    EXPECT_EQ(run.row(1), std::string(80, ' '));
    // The listing had already moved to record 2 when it took the key, but had not shown it, so row
    // 1 is blank.
    EXPECT_EQ(run.cells(24, 0, 4), "   2");  // stopped on the next record
}

void list_to_a_file() {
    start_with_records(30);
    full_screen();
    int handle = pl_open("OUT.TXT", PL_CREATE_REPLACE);
    wzoutput_handle(static_cast<int16_t>(handle));
    int16_t r = xzlist();
    pl_close(handle);
    end_with(r);
}

// A file that refuses every write (a full disk): the listing used to lose
// every record and return 0.  The failure is reported once, and the window
// tries no further write.
void list_to_a_full_file() {
    start_with_records(30);
    full_screen();
    int handle = uzopen_file("OUT.TXT", UZ_RECREATE);
    wzoutput_handle(static_cast<int16_t>(handle));
    dzflush(dzcurrent());
    pl_fail_nth(PL_FAULT_WRITE, 1, true);
    uzset_last_error(0);
    int16_t r = xzlist();
    const int writes = pl_fault_calls(PL_FAULT_WRITE);
    pl_fault_reset();
    if (uzlast_error() != ERR_WRITING_FILE || writes != 1) r = 9;
    pl_close(handle);
    end_with(r);
}

TEST(Listing, AFileThatTakesNoMoreIsReportedAndFailsTheListing) {
    e2e::Folder folder("xzlist");
    e2e::Run run = e2e::run_child("Esc", list_to_a_full_file, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 49) << run.errors;
    EXPECT_EQ(std::filesystem::file_size(folder.path / "OUT.TXT"), 0u);
}

TEST(Listing, ToAFileEveryRecordOnALineOfItsOwnWithoutPaging) {
    e2e::Folder folder("xzlist");
    e2e::Run run = e2e::run_child("", list_to_a_file, folder.path.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50);
    std::ifstream in(folder.path / "OUT.TXT", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string expected;
    // The line break comes before each record except the first, so the file does not end with one.
    for (int i = 1; i <= 30; ++i) expected += (i > 1 ? "\r\n" : "") + row_text(i);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(run.screen().find("Press any key"), std::string::npos);
}

}  // namespace
