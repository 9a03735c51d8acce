// Two processes sharing one database and its index file: each appends and
// rewrites records while the other seeks and skips, and each finds the
// other's keys once it takes the index lock (the update counter tells it
// that its cached blocks are stale).  The index checks clean at the end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/tempdir.h"
#include "core/error.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

constexpr int kRecords = 300;  // each process appends this many
constexpr int kSeconds = 120;  // generous: the machine may be loaded

class NdxShare : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("");
    }
};

std::string padded(const std::string &s) {
    std::string t = s;
    t.resize(10, ' ');
    return t;
}

// True once the key can be sought; the index lock is given back after the
// look.  The look goes through the index alone: reading the record would
// wait for its record lock while holding the index lock, which the other
// process, rewriting that record, may be waiting for.
bool sees(int16_t ix, const std::string &key) {
    int16_t r = izseek(ix, padded(key).c_str());
    if (r < 0) _exit(20);
    int32_t rec = 0;
    bool found = r == 0 && izcurrent_key(ix, &rec) != nullptr && rec > 0;
    if (izunlock(ix) != 0) _exit(21);
    return found;
}

// One process: appends its own keys (rewriting every tenth record it wrote
// to a new key), and after each step looks for the other's key of the
// same step, skipping through the index now and then.  Any error report
// ends the child through the empty key script.
[[noreturn]] void worker(char mine, char theirs) {
    int16_t ix = -1;
    if (dzuse("T") < 0 || (ix = izopen("T")) < 0) _exit(2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (int i = 1; i <= kRecords; ++i) {
        std::string key = std::string(1, mine) + std::to_string(1000 + i);
        if (fzreplace(fzref("NAME"), key.c_str()) != 0 || dzwrite(0) != 0) _exit(3);
        if (i % 10 == 0) {
            // Rewrite the record just written under a new key.
            int32_t n = dzrecno();
            std::string moved = std::string(1, mine) + "X" + std::to_string(i);
            if (dzgo(n) != 0 || fzreplace(fzref("NAME"), moved.c_str()) != 0 || dzwrite(n) != 0) _exit(4);
        }
        if (dzunlock(-1) != 0) _exit(5);
        if (i % 25 == 0) {
            // Through every key: at least the ones this process wrote.
            if (iztop(ix) != 0) _exit(6);
            int32_t keys = 1;
            while (izskip(ix, 1) == 1) ++keys;
            if (keys < i || izunlock(ix) != 0) _exit(7);
        }
        // The other process's key of a step a little behind this one.
        if (i > 20) {
            std::string wanted = std::string(1, theirs) + std::to_string(1000 + i - 20);
            if ((i - 20) % 10 == 0) wanted = std::string(1, theirs) + "X" + std::to_string(i - 20);
            while (!sees(ix, wanted)) {
                if (std::chrono::steady_clock::now() > deadline) _exit(9);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // The other's last key, written last.
    std::string last = std::string(1, theirs) + "X" + std::to_string(kRecords);
    while (!sees(ix, last)) {
        if (std::chrono::steady_clock::now() > deadline) _exit(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (dzclose() != 0) _exit(11);
    _exit(0);
}

TEST_F(NdxShare, EachProcessSeesTheOthersKeysAndTheIndexStaysWhole) {
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}};
    ASSERT_GE(dzcreate("T", 1, f, 0), 0);
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);

    pid_t children[2];
    children[0] = fork();
    ASSERT_GE(children[0], 0);
    if (children[0] == 0) worker('A', 'B');
    children[1] = fork();
    ASSERT_GE(children[1], 0);
    if (children[1] == 0) worker('B', 'A');
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker ended with status " << status;
    }

    ASSERT_GE(dzuse("T"), 0);
    int16_t ix = izopen("T");
    ASSERT_GE(ix, 0);
    EXPECT_EQ(dzreccount(), 2 * kRecords);
    EXPECT_EQ(izcheck(ix), 0);
    // Every key of both processes, in order.
    ASSERT_EQ(iztop(ix), 0);
    int32_t keys = 1;
    while (izskip(ix, 1) == 1) ++keys;
    EXPECT_EQ(keys, 2 * kRecords);
    ASSERT_EQ(dzclose(), 0);
}

}  // namespace
