// The change mark of index files: a program that ends while its key
// changes are still in the block cache leaves the mark, and the next
// program to lock the index reports that it needs rebuilding.
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "fault/fault_util.h"
#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

uint32_t mark_on_file(const char *name) { return read_ndx(name).bytes.size() < 284 ? 0 : uzget32(read_ndx(name).at(280)); }

// Appends records through dzwrite (keys into T.NDX), leaving the index
// locked with its changes in the cache.
void append_names(int first, int count) {
    for (int i = first; i < first + count; ++i) {
        std::string name = "N" + std::to_string(i);
        ASSERT_EQ(fzreplace(fzref("NAME"), name.c_str()), 0);
        ASSERT_EQ(dzwrite(0), 0);
    }
}

// An error window that sends each report (number and lines) to the parent.
int16_t send_report(int16_t number, const char *message, const char *const *texts, bool fatal) {
    std::string text = "report " + std::to_string(number) + "\n" + (message ? message : "") + "\n";
    for (const char *const *t = texts; t != nullptr && *t != nullptr; ++t) text += std::string(*t) + "\n";
    fault::send(text);
    if (fatal) pl_exit(1);
    return 13;
}

TEST_F(IndexTest, MarkOfAProgramKilledWhileChangingIsReportedOnceAndKeptUntilRebuilt) {
    make_db(named({"A", "B", "C"}));
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);

    // A child adds keys and ends without unlocking: its database records
    // are on the file, the index lacks their keys.
    fault::ChildEnd killed = fault::run_child(std::filesystem::current_path(), [] {
        if (dzuse("T") < 0 || izopen("T") < 0) _exit(2);
        append_names(1, 200);
        if (::testing::Test::HasFailure()) _exit(3);
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.describe();
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);

    // The reports of one open, as another program sees them: one, at the
    // first lock, which goes on.
    fault::ChildEnd seen = fault::run_child(std::filesystem::current_path(), [] {
        uzset_error_window(send_report);
        int16_t ix = dzuse("T") < 0 ? -1 : izopen("T");
        fault::send("opened\n");
        if (ix < 0 || izlock(ix, 1) != 0 || izunlock(ix) != 0 || izlock(ix, 1) != 0) _exit(2);
        fault::send("locked\n");
    });
    ASSERT_TRUE(seen.exited && seen.code == 0) << seen.describe() << seen.data;
    EXPECT_EQ(seen.data,
              "opened\nreport 330\nIndex File is Missing a Key\nT.NDX\n"
              "A program changing it ended before its changes were written: rebuild it (izreindex)\nlocked\n");

    ASSERT_GE(dzuse("T"), 0);
    int16_t ix = izopen("T");
    ASSERT_GE(ix, 0);
    ASSERT_EQ(izlock(ix, 1), 0) << "the report does not fail the lock";
    EXPECT_EQ(uzlast_error(), ERR_INDEX_MISSING_KEY);
    ASSERT_EQ(izunlock(ix), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK) << "an unlock without changes keeps it";

    // Once per open: neither a second lock nor the check reports it again,
    // and changes of this program do not clear it.
    uzset_last_error(0);
    EXPECT_GT(izcheck(ix), 0);
    EXPECT_EQ(uzlast_error(), 0);
    append_names(500, 3);
    ASSERT_EQ(izunlock(ix), 0);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);

    ASSERT_EQ(izreindex(ix), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u);
    EXPECT_EQ(izcheck(ix), 0);
    EXPECT_EQ(uzlast_error(), 0);
    ASSERT_EQ(dzclose(), 0);

    // A fresh open of the rebuilt file reports nothing.
    ASSERT_GE(dzuse("T"), 0);
    ix = izopen("T");
    ASSERT_GE(ix, 0);
    ASSERT_EQ(izlock(ix, 1), 0);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(izcheck(ix), 0);
}

TEST_F(IndexTest, MarkIsOnTheFileFromTheFirstChangeUntilTheUnlock) {
    make_db(named({"A", "B", "C"}));
    int16_t ix = izindex("T", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u) << "a build writes a header without it";
    const uint32_t counter = read_ndx("T.NDX").counter();

    ASSERT_EQ(izlock(ix, 1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u) << "locking alone changes nothing";
    append_names(1, 1);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK) << "from the first key on";
    append_names(2, 100);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);
    ASSERT_EQ(izunlock(ix), 0);
    NdxFile after = read_ndx("T.NDX");
    EXPECT_EQ(uzget32(after.at(280)), 0u);
    EXPECT_NE(after.counter(), counter);
    EXPECT_EQ(izcheck(ix), 0);
    EXPECT_EQ(uzlast_error(), 0);
}

// A block write that fails because the disk is full (a file-size limit:
// blocks added at the end cannot be written, the header in place can)
// leaves the block changed in the cache and the change mark on the file:
// the unlock and the close report it, and the next program is told that
// the index needs rebuilding.
TEST_F(IndexTest, AFailedBlockWriteKeepsTheMarkAndFailsTheUnlockAndTheClose) {
    make_db(named({"A", "B", "C"}));
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    fault::ChildEnd full = fault::run_child(std::filesystem::current_path(), [] {
        if (dzuse("T") < 0 || izopen("T") < 0) _exit(2);
        append_names(1, 200);
        if (::testing::Test::HasFailure()) _exit(3);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(read_ndx("T.NDX").bytes.size()), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
        int16_t unlocked = dzunlock(-1);
        int16_t unlock_error = uzlast_error();
        uzset_last_error(0);
        int16_t closed = dzclose();
        std::string said = std::to_string(unlocked) + " " + std::to_string(unlock_error) + " " +
                           std::to_string(closed) + " " + std::to_string(uzlast_error());
        fault::send(said);
    });
    ASSERT_TRUE(full.exited && full.code == 0) << full.describe();
    EXPECT_EQ(full.data, "-1 160 -1 160") << "unlock result and error, close result and error";
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);

    ASSERT_GE(dzuse("T"), 0);
    int16_t ix = izopen("T");
    ASSERT_GE(ix, 0);
    uzset_last_error(0);
    ASSERT_EQ(izlock(ix, 1), 0);
    EXPECT_EQ(uzlast_error(), ERR_INDEX_MISSING_KEY);
    ASSERT_EQ(izreindex(ix), 0);
    EXPECT_EQ(izcheck(ix), 0);
}

// A changed block that the cache gives up while writes fail is kept, not
// dropped as if written: once writes work again the unlock writes it and
// every key is there.
TEST_F(IndexTest, AFailedWriteOfAnEvictedBlockLosesNoKey) {
    make_db({});
    int16_t a = izindex("A", "WIDE", 0, 0);
    int16_t b = izindex("B", "WIDE", 0, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    auto key = [](int i) { return padded("K" + std::to_string(1000 + i), 100); };
    for (int i = 0; i < 60; ++i) ASSERT_EQ(izadd(b, key(i).c_str(), i + 1), 0);
    ASSERT_EQ(izunlock(b), 0);
    // The first add puts the mark on the file; then writes fail.  Four keys
    // to a block: the adds split leaves and fill the pool, whose blocks are
    // then asked back from both index files.
    ASSERT_EQ(izadd(a, key(0).c_str(), 1), 0);
    pl_fail_nth(PL_FAULT_WRITE, 1, true);
    for (int i = 1; i < 120; ++i) ASSERT_EQ(izadd(a, key(i).c_str(), i + 1), 0);
    ASSERT_EQ(iztop(b), 0);
    EXPECT_EQ(izskip(b, 30), 30);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(izunlock(a), -1);
    pl_fault_reset();
    EXPECT_EQ(mark_on_file("A.NDX"), IZ_CHANGE_MARK);
    ASSERT_EQ(izunlock(a), 0);
    EXPECT_EQ(mark_on_file("A.NDX"), 0u);
    ASSERT_EQ(izclose(a), 0);
    a = izopen("A");
    ASSERT_GE(a, 0);
    EXPECT_EQ(skip_order(a).size(), 120u);
}

}  // namespace
