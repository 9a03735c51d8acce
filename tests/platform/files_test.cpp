// Files, byte-range locks and fault injection.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using FilesTest = TempDirTest;

TEST_F(FilesTest, OpenModes) {
    EXPECT_EQ(pl_open("missing.dbf", PL_OPEN_SHARED), -1);

    int h = pl_open("new.dbf", PL_CREATE_NEW);
    // Handles start at 3 at the lowest, which keeps them clear of 0 to 2, the descriptors of the
    // standard streams.
    ASSERT_GE(h, 3);
    EXPECT_EQ(pl_write(h, 0, "hello", 5), 5);
    EXPECT_EQ(pl_close(h), 0);
    EXPECT_EQ(pl_open("new.dbf", PL_CREATE_NEW), -1) << "create-new must not replace";
    EXPECT_EQ(pl_open("NEW.DBF", PL_CREATE_NEW), -1) << "the same file in another case exists too";
    EXPECT_EQ(read_file("new.dbf"), "hello");

    // Shared opens read and write the existing bytes; writes do not append.
    h = pl_open("NEW.DBF", PL_OPEN_SHARED);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pl_write(h, 0, "J", 1), 1);
    // The length tells an overwrite from an append: "J" replaces the "h" at offset 0 and leaves 5
    // bytes, where an append would leave 6.
    EXPECT_EQ(pl_length(h), 5);
    pl_close(h);
    EXPECT_EQ(read_file("new.dbf"), "Jello");

    // Replacing empties the file under its existing name.
    h = pl_open("New.Dbf", PL_CREATE_REPLACE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pl_length(h), 0);
    pl_close(h);
    // These two checks compare exact spellings and so need a file system that tells case apart.
    // The replace was asked for as "New.Dbf" but must reuse the name found on disk, not create a
    // second file beside it.
    EXPECT_TRUE(std::filesystem::exists("new.dbf"));
    EXPECT_FALSE(std::filesystem::exists("New.Dbf"));

    std::filesystem::create_directory("adir");
    EXPECT_EQ(pl_open("adir", PL_OPEN_SHARED), -1) << "a directory is not a file";
    EXPECT_EQ(pl_open("x", 7), -1);
    EXPECT_EQ(pl_close(-1), -1);
}

TEST_F(FilesTest, CreatedFilesFollowTheUmask) {
    // A mask of 027 takes write from the group and everything from others. The old mask is put
    // back before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // pass the mask on to later tests.
    const mode_t old = ::umask(027);
    const int h = pl_open("perm.dat", PL_CREATE_NEW);
    ::umask(old);
    ASSERT_GE(h, 0);
    pl_close(h);
    const auto perms = std::filesystem::status("perm.dat").permissions();
    // 0666 with the bits of 027 cleared is 0640. A file created with a fixed private mode such as
    // 0600 would fail here.
    EXPECT_EQ(perms, std::filesystem::perms(0640));
}

TEST_F(FilesTest, ReadWriteAtOffsetsAndLength) {
    const int h = pl_open("data.bin", PL_CREATE_NEW);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pl_write(h, 10, "xyz", 3), 3);  // a hole before it
    EXPECT_EQ(pl_length(h), 13);
    char buf[20];
    // The filler proves that the zeros checked below were written by the read and were not in the
    // buffer before.
    std::memset(buf, '?', sizeof buf);
    EXPECT_EQ(pl_read(h, 0, buf, 20), 13) << "a read past the end returns what there is";
    EXPECT_EQ(std::string(buf, 13), std::string(10, '\0') + "xyz");
    // Offset 13 is exactly the end of the file. Reading there or beyond gives 0 bytes, which
    // callers can tell from the -1 of an error.
    EXPECT_EQ(pl_read(h, 13, buf, 5), 0);
    EXPECT_EQ(pl_read(h, 100, buf, 5), 0);
    EXPECT_EQ(pl_write(h, 11, "Q", 1), 1);
    EXPECT_EQ(pl_read(h, 10, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "xQz");
    EXPECT_EQ(pl_write(h, 0, buf, 0), 0);

    EXPECT_EQ(pl_set_length(h, 4), 0);
    EXPECT_EQ(pl_length(h), 4);
    // Growing from 4 bytes to 1000 must fill the new part with zeros; the last byte, at offset
    // 999, stands for all of it.
    EXPECT_EQ(pl_set_length(h, 1000), 0);
    EXPECT_EQ(pl_length(h), 1000);
    EXPECT_EQ(pl_read(h, 999, buf, 1), 1);
    EXPECT_EQ(buf[0], '\0');

    EXPECT_EQ(pl_read(h, -1, buf, 1), -1);
    EXPECT_EQ(pl_set_length(h, -1), -1);
    pl_close(h);
    EXPECT_EQ(pl_read(h, 0, buf, 1), -1) << "closed handle";
    EXPECT_EQ(pl_length(h), -1);
}

TEST_F(FilesTest, DeleteRenameExistIgnoreCase) {
    // The name on disk has mixed case and the calls below spell it differently, so each has to
    // find the file by a search that ignores case. The new name, in contrast, is stored just as
    // given.
    write_file("Old.Txt", "x");
    EXPECT_TRUE(pl_exists("OLD.TXT"));
    EXPECT_EQ(pl_rename("OLD.TXT", "new.txt"), 0);
    EXPECT_FALSE(std::filesystem::exists("Old.Txt"));
    EXPECT_EQ(read_file("new.txt"), "x");
    EXPECT_EQ(pl_delete("NEW.TXT"), 0);
    EXPECT_FALSE(pl_exists("new.txt"));
    EXPECT_EQ(pl_delete("new.txt"), -1);
    EXPECT_EQ(pl_rename("nothing", "other"), -1);
}

TEST_F(FilesTest, LocksConflictBetweenTwoOpensInOneProcess) {
    write_file("shared.dbf", std::string(100, 'a'));
    // Two opens of one file in one process must behave like two users. That works only if a lock
    // belongs to the open and not to the process.
    const int a = pl_open("shared.dbf", PL_OPEN_SHARED);
    const int b = pl_open("shared.dbf", PL_OPEN_SHARED);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The locked byte lies far beyond the 100 bytes of the file; a lock range need not cover
    // existing data. Busy is reported as -2, apart from the -1 of an error, so a caller can tell
    // when trying again makes sense.
    EXPECT_EQ(pl_lock(a, 1000000000, 1, PL_LOCK_NOWAIT), 0);
    EXPECT_EQ(pl_lock(a, 1000000000, 1, PL_LOCK_NOWAIT), 0) << "the holder may lock again";
    EXPECT_EQ(pl_lock(b, 1000000000, 1, PL_LOCK_NOWAIT), -2);
    EXPECT_EQ(pl_lock(b, 999999999, 1, PL_LOCK_NOWAIT), 0) << "the byte before is free";
    // The range covers bytes 999999999 and 1000000000. The second is a's own, but b holds the
    // first, and one foreign byte is enough to refuse the whole range.
    EXPECT_EQ(pl_lock(a, 999999999, 2, PL_LOCK_NOWAIT), -2) << "overlap with b's byte";

    // Closing another descriptor of the file keeps a's locks (unlike
    // process-owned locks).
    const int c = pl_open("shared.dbf", PL_OPEN_SHARED);
    pl_close(c);
    EXPECT_EQ(pl_lock(b, 1000000000, 1, PL_LOCK_NOWAIT), -2);

    EXPECT_EQ(pl_unlock(a, 1000000000, 1), 0);
    EXPECT_EQ(pl_lock(b, 1000000000, 1, PL_LOCK_NOWAIT), 0);
    // Closing the holder releases its locks.
    pl_close(b);
    // By now b had held both bytes, so this two-byte lock succeeds only if closing b released the
    // two of them.
    EXPECT_EQ(pl_lock(a, 999999999, 2, PL_LOCK_NOWAIT), 0);

    // In fcntl a length of 0 means up to the end of the file and beyond, so passing it on would
    // lock far more than was asked.
    EXPECT_EQ(pl_lock(a, 0, 0, PL_LOCK_NOWAIT), -1) << "an empty range is an error";
    EXPECT_EQ(pl_lock(-1, 0, 1, PL_LOCK_NOWAIT), -1);
    EXPECT_EQ(pl_lock(a, 0, 1, 9), -1);
    pl_close(a);
}

TEST_F(FilesTest, RetryWaitsForAReleaseWithinItsTries) {
    write_file("r.dbf", "r");
    const int a = pl_open("r.dbf", PL_OPEN_SHARED);
    const int b = pl_open("r.dbf", PL_OPEN_SHARED);
    ASSERT_EQ(pl_lock(a, 50, 10, PL_LOCK_NOWAIT), 0);
    // The release after 1.3 seconds falls between two tries: those at about 0 and 1 seconds are
    // refused and the one at about 2 seconds gets the lock. Byte 55 lies inside the held range 50
    // to 59.
    std::thread release([a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        pl_unlock(a, 50, 10);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pl_lock(b, 55, 1, PL_LOCK_RETRY), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The join comes before the handles are closed, since the thread still uses a. No ASSERT
    // stands between start and join, because leaving the test with a joinable thread would end the
    // program.
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(1900)) << "tries are one second apart";
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    pl_close(a);
    pl_close(b);
}

// A child process: refused at once without waiting, then granted as soon as
// the parent lets go.
TEST_F(FilesTest, LocksBetweenProcesses) {
    write_file("multi.dbf", "m");
    const int a = pl_open("multi.dbf", PL_OPEN_SHARED);
    // The offset is above 2147483647, so it also shows that lock offsets are not cut to a signed
    // 32-bit value.
    ASSERT_EQ(pl_lock(a, 4000000000LL, 1, PL_LOCK_NOWAIT), 0);
    // The pipe sets the order: the child writes its byte only after the refused try, and the
    // parent keeps the lock until it has read that byte.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens the file for itself, because a descriptor inherited through fork shares
        // the parent's open file and would not compete with it.
        const int h = pl_open("multi.dbf", PL_OPEN_SHARED);
        // Failed checks in the child would not reach the parent's test result, so the exit status
        // carries them: 10, 11 or 12 names the last step that failed, 0 means all passed.
        int code = 0;
        if (pl_lock(h, 4000000000LL, 1, PL_LOCK_NOWAIT) != -2) code = 10;
        if (::write(ready[1], "r", 1) != 1) code = 11;
        if (pl_lock(h, 4000000000LL, 1, PL_LOCK_WAIT) != 0) code = 12;
        // _Exit skips destructors and exit handlers, so the child does not run the cleanup that
        // belongs to the parent's test.
        std::_Exit(code);
    }
    ASSERT_GT(pid, 0);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The pause gives the child time to enter the waiting lock. With WNOHANG, waitpid returns 0
    // while the child is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the child must still be waiting";
    EXPECT_EQ(pl_unlock(a, 4000000000LL, 1), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    pl_close(a);
}

TEST_F(FilesTest, FaultInjectionFailsTheNthCall) {
    const int h = pl_open("f.dat", PL_CREATE_NEW);
    ASSERT_GE(h, 0);
    char buf[4];
    // Each call returns a negative number on failure and 0 or more on success, so one loop can
    // check all kinds. The open case closes its handle again and reports 1.
    struct Case {
        int kind;
        int (*call)(int h, char *buf);
    };
    const Case cases[] = {
        {PL_FAULT_WRITE, [](int h, char *b) { return static_cast<int>(pl_write(h, 0, b, 1)); }},
        {PL_FAULT_READ, [](int h, char *b) { return static_cast<int>(pl_read(h, 0, b, 1)); }},
        {PL_FAULT_SET_LENGTH, [](int h, char *) { return pl_set_length(h, 1); }},
        {PL_FAULT_LOCK, [](int h, char *) { return pl_lock(h, 0, 1, PL_LOCK_NOWAIT); }},
        {PL_FAULT_OPEN, [](int, char *) { const int x = pl_open("f.dat", PL_OPEN_SHARED); if (x >= 0) pl_close(x); return x < 0 ? -1 : 1; }},
    };
    std::memcpy(buf, "abcd", 4);
    for (const Case &c : cases) {
        pl_fail_nth(c.kind, 2);
        EXPECT_GE(c.call(h, buf), 0) << "kind " << c.kind << " call 1";
        EXPECT_EQ(c.call(h, buf), -1) << "kind " << c.kind << " call 2";
        EXPECT_GE(c.call(h, buf), 0) << "kind " << c.kind << " call 3";
        // The failed call counts too. Counting starts at the arming: the open of f.dat at the top
        // of the test is not among the 3 for the open kind.
        EXPECT_EQ(pl_fault_calls(c.kind), 3);
        // With the third argument true the fault stays from the nth call onwards, until an n of 0
        // disarms it.
        pl_fail_nth(c.kind, 1, true);
        EXPECT_EQ(c.call(h, buf), -1);
        EXPECT_EQ(c.call(h, buf), -1) << "persistent";
        pl_fail_nth(c.kind, 0);
        EXPECT_GE(c.call(h, buf), 0);
    }
    // This kind imitates a lock held by someone else: the result is -2, not -1, and only the first
    // call is hit.
    pl_fail_nth(PL_FAULT_LOCK_BUSY, 1);
    EXPECT_EQ(pl_lock(h, 0, 1, PL_LOCK_NOWAIT), -2);
    EXPECT_EQ(pl_lock(h, 0, 1, PL_LOCK_NOWAIT), 0);
    pl_fault_reset();
    EXPECT_EQ(pl_fault_calls(PL_FAULT_LOCK_BUSY), 0);
    pl_close(h);
}

}  // namespace
