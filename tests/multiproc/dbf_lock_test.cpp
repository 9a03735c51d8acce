// Database locks between real processes: a child process opens the same
// database file on its own and takes or waits for locks while the parent
// does the same.  The two talk through pipes, one byte per step.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/error.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process running a routine with a pipe to it and a pipe from it.
class Child {
public:
    explicit Child(const std::function<int(Child &)> &body) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            in_ = down[0];
            out_ = up[1];
            _exit(body(*this));
        }
        close(down[0]);
        close(up[1]);
        out_ = down[1];
        in_ = up[0];
    }
    // Closing the pipe first lets a child that still waits for a step end.
    ~Child() {
        close(out_);
        if (pid_ > 0) wait_exit();
        close(in_);
    }
    bool started() const { return pid_ > 0; }
    void send(char c) { EXPECT_EQ(write(out_, &c, 1), 1); }
    char receive() {
        char c = 0;
        return read(in_, &c, 1) == 1 ? c : '\0';
    }
    int wait_exit() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class DbfLockProcesses : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*10");
        ASSERT_EQ(dzinit_default(), 0);
        // The file must not be open here when a child starts: the child
        // would share this process's open of it, and with it its locks.
        FIELD_INFO f{"A", 'C', 3, 0, 0};
        ASSERT_GE(dzcreate("shared", 1, &f, 0), 0);
        ASSERT_EQ(dzclose(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
};

TEST_F(DbfLockProcesses, HeldRecordIsRefusedOrWaitedFor) {
    Child child([](Child &c) {
        if (dzuse("shared") < 0 || dzlock(8, 0) != 0) return 1;
        c.send('L');
        if (c.receive() != 'G') return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        if (dzunlock(8) != 0) return 3;
        return c.receive() == 'D' ? 0 : 4;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'L');

    ASSERT_GE(dzuse("shared"), 0);
    int keys = pl_script_keys_left();
    EXPECT_EQ(dzlock(8, 0), -2);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(pl_script_keys_left(), keys);
    EXPECT_EQ(dzcurrent()->locked_record, 0);
    EXPECT_EQ(dzlock(9, 0), 0);  // other records are free

    child.send('G');
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(dzlock(8, 1), 0);
    EXPECT_GE(seconds_since(t0), 1.0);
    EXPECT_EQ(dzcurrent()->locked_record, 8);
    child.send('D');
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(DbfLockProcesses, WholeFileLockExcludesRecordLocks) {
    // Opening takes the count bytes, which the whole-file lock covers: the
    // parent opens first, then the child locks.
    Child child([](Child &c) {
        if (c.receive() != 'P') return 5;
        if (dzuse("shared") < 0 || dzlock(-1, 1) != 0) return 1;
        c.send('F');
        if (c.receive() != 'R') return 2;
        if (dzunlock(-1) != 0) return 3;
        c.send('U');
        // The parent now holds record 3: the whole file cannot be had.
        if (c.receive() != 'T') return 4;
        int16_t r = dzlock(-1, 0);
        c.send(r == -2 ? 'B' : 'X');
        return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_GE(dzuse("shared"), 0);
    child.send('P');
    ASSERT_EQ(child.receive(), 'F');

    EXPECT_EQ(dzlock(3, 0), -2);
    EXPECT_EQ(dzlock(0, 0), -2);
    EXPECT_EQ(dzlock(-1, 0), -2);
    EXPECT_EQ(uzlast_error(), 0);

    child.send('R');
    ASSERT_EQ(child.receive(), 'U');
    EXPECT_EQ(dzlock(3, 0), 0);
    child.send('T');
    EXPECT_EQ(child.receive(), 'B');
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(DbfLockProcesses, OpeningWaitsWhileAnotherProgramHoldsTheCount) {
    Child child([](Child &c) {
        if (dzuse("shared") < 0 || dzlock(0, 1) != 0) return 1;
        c.send('C');
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        if (dzunlock(0) != 0) return 2;
        return c.receive() == 'D' ? 0 : 3;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'C');

    Clock::time_point t0 = Clock::now();
    EXPECT_GE(dzuse("shared"), 0);
    EXPECT_GE(seconds_since(t0), 1.0);
    EXPECT_EQ(dzcurrent()->lock_state, DZ_LOCK_NONE);
    child.send('D');
    EXPECT_EQ(child.wait_exit(), 0);
}

// A waiting lock is granted the moment its holder lets go (it used to be
// retried once a second), and the user can give the wait up with Esc.
TEST_F(DbfLockProcesses, LockWaitEndsAtTheReleaseOrWhenGivenUp) {
    Child child([](Child &c) {
        if (dzuse("shared") < 0 || dzlock(8, 0) != 0) return 1;
        c.send('L');
        if (c.receive() != 'G') return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (dzunlock(8) != 0) return 3;
        if (c.receive() != 'H' || dzlock(8, 0) != 0) return 4;
        c.send('L');
        return c.receive() == 'D' ? 0 : 5;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'L');
    ASSERT_GE(dzuse("shared"), 0);

    child.send('G');
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(dzlock(8, 1), 0);
    EXPECT_LT(seconds_since(t0), 0.9);
    ASSERT_EQ(dzunlock(8), 0);

    child.send('H');
    ASSERT_EQ(child.receive(), 'L');
    // Esc typed while the lock is waited for gives up: error 400, -1, and
    // dzgo returns -1 the same way.
    pl_start_script("Esc Enter Esc Enter");
    EXPECT_EQ(dzlock(8, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);
    EXPECT_EQ(dzcurrent()->locked_record, 0);
    uzset_last_error(0);
    EXPECT_EQ(dzgo(8), -1);
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);
    EXPECT_EQ(pl_script_keys_left(), 0);
    child.send('D');
    EXPECT_EQ(child.wait_exit(), 0);
}

// A database that another program has open is not re-created under it:
// dzcreate used to unlink the file and make a new one, and the other
// program's appends went on "succeeding" into a file nobody could see.
TEST_F(DbfLockProcesses, ReCreatingADatabaseAnotherProgramHasOpenIsRefused) {
    Child child([](Child &c) {
        if (dzuse("shared") < 0 || dzwrite(0) != 0) return 1;
        c.send('O');
        if (c.receive() != 'D') return 2;
        if (dzwrite(0) != 0 || dzclose() != 0) return 3;
        return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'O');
    const std::string before = read_file("SHARED.DBF");

    FIELD_INFO g{"B", 'N', 5, 0, 0};
    EXPECT_EQ(dzcreate("shared", 1, &g, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(read_file("SHARED.DBF"), before);

    child.send('D');
    EXPECT_EQ(child.wait_exit(), 0);
    // Both of the child's records reached the file everybody sees.
    ASSERT_GE(dzuse("shared"), 0);
    EXPECT_EQ(dzreccount(), 2);
    ASSERT_EQ(dzclose(), 0);

    // Once nobody has it open it is replaced.
    ASSERT_GE(dzcreate("shared", 1, &g, 0), 0);
    EXPECT_EQ(dzreccount(), 0);
    EXPECT_EQ(dzcurrent()->fields[0].type, 'N');
}

}  // namespace
