// Locks held by a program that is killed: the kernel drops its
// open-file-description locks with its files, so another program gets a
// record, count or whole-file lock at once.  A decoy check first shows the
// lock really held while the holder lives.
#include <gtest/gtest.h>
#include <signal.h>

#include "fault/fault_util.h"

namespace {

TEST(DeadProgramLocks, AreReleasedForTheNextProgramAtOnce) {
    fault::Folder folder("locks");
    fault::ChildEnd made = fault::run_child(folder.path, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"NAME", 'C', 8, 0, 0}};
        if (dzcreate("T", 1, f, 1) < 0) _exit(2);
        for (int i = 0; i < 9; ++i)
            if (fzreplace(fzref("NAME"), "X") != 0 || dzwrite(0) != 0) _exit(3);
        dzclose();
    });
    ASSERT_TRUE(made.exited && made.code == 0) << made.describe();

    struct Case {
        const char *what;
        int32_t code;  // dzlock code
        int64_t offset, length;
    };
    const Case cases[] = {{"record 5", 5, DZ_LOCK_BASE + 5LL, 1},
                          {"record-count bytes", 0, DZ_LOCK_BASE, 1},
                          {"whole file", -1, DZ_LOCK_BASE, DZ_LOCK_BASE}};
    for (const Case &c : cases) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            if (::chdir(folder.path.c_str()) != 0) _exit(98);
            pl_start_script("");
            if (dzuse("T") < 0 || dzlock(c.code, 0) != 0) _exit(2);
            char ok = 'L';
            if (::write(ready[1], &ok, 1) != 1) _exit(3);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1) << c.what << ": the holder did not take the lock";
        ::close(ready[0]);

        // While the holder lives the range is taken (a plain open of the
        // file, as another program would have).
        fault::ChildEnd decoy = fault::run_child(folder.path, [&] {
            int h = pl_open("T.DBF", PL_OPEN_SHARED);
            _exit(h >= 0 && pl_lock(h, c.offset, c.length, PL_LOCK_NOWAIT) == -2 ? 0 : 1);
        });
        EXPECT_TRUE(decoy.exited && decoy.code == 0) << c.what << ": not held while the holder lives";

        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        // Opening takes the count lock itself, waiting; then the lock asked
        // without waiting must be granted.
        fault::ChildEnd next = fault::run_child(folder.path, [&] {
            pl_start_script("");
            _exit(dzuse("T") >= 0 && dzlock(c.code, 0) == 0 ? 0 : 1);
        }, 20);
        EXPECT_TRUE(next.exited && next.code == 0) << c.what << ": not free after the holder died: " << next.describe();
    }
}

}  // namespace
