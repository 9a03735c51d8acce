// The record editor beside another program on the same file: while the
// user looks at a record the editor holds no lock on it, and moving on does
// not write back a record the user did not change, so the other program's
// change made meanwhile survives.  A changed record is written.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dbf/dbf.h"
#include "extended/ext_env.h"
#include "extended/extended.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace {

using TwoPrograms = ExtTest;

// Reads the editor's terminal output until it contains text; false after
// the time limit.
bool wait_for_output(int fd, std::string &seen, const std::string &text, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Waits for a child while reading its terminal output (so that it never
// blocks on a full pipe); kills it after the time limit.  Its wait status.
int wait_for_exit(pid_t pid, int fd, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 100) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) ::usleep(100000);
    }
    return status;
}

void write_keys(int fd, const std::string &bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The other program: finds record 1 unlocked, changes its CITY and writes
// it.  Exit 0, 2 when the record was locked, 3 on any other failure.
[[noreturn]] void other_program_changes_record_1() {
    ::alarm(30);
    if (dzuse("T") < 0) _exit(3);
    int16_t lock = dzlock(1, 0);
    if (lock == -2) _exit(2);
    if (lock != 0 || dzgo(1) != 0) _exit(3);
    if (fzreplace(fzref("CITY"), "OTHER") != 0 || dzwrite(1) != 0) _exit(3);
    if (dzclose() != 0) _exit(3);
    _exit(0);
}

TEST_F(TwoPrograms, EditorNeitherLocksNorOverwritesARecordTheUserOnlyLookedAt) {
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"CITY", 'C', 10, 0, 0}};
    ASSERT_GE(dzcreate("T", 2, f, 0), 0);
    for (const char *name : {"ANN", "BOB", "CY"}) {
        fzreplace(fzref("NAME"), name);
        fzreplace(fzref("CITY"), "HOME");
        ASSERT_EQ(dzwrite(0), 0);
    }
    ASSERT_EQ(dzclose(), 0);

    int keys[2], screen[2];
    ASSERT_EQ(::pipe(keys), 0);
    ASSERT_EQ(::pipe(screen), 0);
    std::fflush(nullptr);
    pid_t editor = ::fork();
    ASSERT_GE(editor, 0);
    if (editor == 0) {
        ::alarm(60);
        ::close(keys[1]);
        ::close(screen[0]);
        PlTerminalOptions options{25, 80, 0, false, false};
        pl_start_terminal_fds(keys[0], screen[1], &options);
        wzinit(15, 6, 10);
        if (dzuse("T") < 0) pl_exit(3);
        pl_exit(50 + xzedit());
    }
    ::close(keys[0]);
    ::close(screen[1]);
    std::string seen;
    bool shown = wait_for_output(screen[0], seen, "for Help", 30);
    EXPECT_TRUE(shown) << seen;

    // Record 1 is on the editor's screen, waiting for the user.
    int other_status = -1;
    if (shown) {
        pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) other_program_changes_record_1();
        ::waitpid(other, &other_status, 0);
    }
    EXPECT_TRUE(WIFEXITED(other_status) && WEXITSTATUS(other_status) == 0)
        << "the other program ended with status " << other_status << " (exit 2: record 1 was locked)";

    // Next record without a change, "Z" over BOB, back to record 1 (which
    // writes record 2), then write and leave without a change.
    write_keys(keys[1], "\x1b[6~Z\x1b[5~\x17");
    int status = wait_for_exit(editor, screen[0], 30);
    ::close(keys[1]);
    ::close(screen[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "editor status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 50 + 23);

    std::vector<std::string> on_file = records_on_file("T.DBF");
    ASSERT_EQ(on_file.size(), 3u);
    EXPECT_EQ(on_file[0], " ANN       OTHER     ");  // the other program's change stays
    EXPECT_EQ(on_file[1], " ZOB       HOME      ");  // the user's change is written
    EXPECT_EQ(on_file[2], " CY        HOME      ");
}

}  // namespace
