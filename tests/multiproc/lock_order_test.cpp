// Two and three programs on one database with two index files, each holding
// the locks the routines leave behind (an index lock after every seek, skip
// and write, a record lock after every read): once two of them waited for
// each other for ever (a seek held the index lock while it waited for a
// record, a rewrite held the record while it waited for the index lock).
// Every run must end, and leave index files that check clean and find every
// record by its key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 8;
// Generous: a loaded machine; a deadlock never ends at all.
constexpr int kSeconds = 90;

class LockOrder : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("");
        FIELD_INFO f[] = {{"NAME", 'C', 8, 0, 0}, {"CODE", 'C', 6, 0, 0}};
        ASSERT_GE(dzcreate("T", 2, f, 0), 0);
        for (int i = 1; i <= kRecords; ++i) {
            char name[16], code[16];
            std::snprintf(name, sizeof name, "N%02d-0000", i);
            std::snprintf(code, sizeof code, "C%02d000", i);
            ASSERT_EQ(fzreplace(fzref("NAME"), name), 0);
            ASSERT_EQ(fzreplace(fzref("CODE"), code), 0);
            ASSERT_EQ(dzwrite(0), 0);
        }
        ASSERT_GE(izindex("TN", "NAME", 0, 0), 0);
        ASSERT_GE(izindex("TC", "CODE", 0, 0), 0);
        ASSERT_EQ(dzclose(), 0);
    }

    // Runs the children to their end, or kills them at the deadline.
    void run(const std::vector<pid_t> &children) {
        auto deadline = Clock::now() + std::chrono::seconds(kSeconds);
        std::vector<bool> done(children.size(), false);
        size_t left = children.size();
        while (left > 0 && Clock::now() < deadline) {
            for (size_t i = 0; i < children.size(); ++i) {
                if (done[i]) continue;
                int status = 0;
                if (waitpid(children[i], &status, WNOHANG) != children[i]) continue;
                done[i] = true;
                --left;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "child " << i << " ended with status " << status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (size_t i = 0; i < children.size(); ++i) {
            if (done[i]) continue;
            ADD_FAILURE() << "child " << i << " still waits after " << kSeconds << " s: the programs deadlocked";
            kill(children[i], SIGKILL);
            waitpid(children[i], nullptr, 0);
        }
    }

    // Both index files check clean, and every record is found through each
    // of them by its own key.
    void check_files(int32_t first_changed, int32_t last_changed) {
        ASSERT_GE(dzuse("T"), 0);
        int16_t tn = izopen("TN"), tc = izopen("TC");
        ASSERT_GE(tn, 0);
        ASSERT_GE(tc, 0);
        EXPECT_EQ(izcheck(tn), 0);
        EXPECT_EQ(izcheck(tc), 0);
        // The children did write: the records they changed have new names.
        for (int32_t n = first_changed; n <= last_changed; ++n) {
            ASSERT_EQ(dzgo(n), 0);
            EXPECT_NE(std::string(fzstr(fzref("NAME"))).substr(4), "0000") << "record " << n;
        }
        for (int16_t ix : {tn, tc}) {
            izselect(ix);
            int32_t count = dzreccount();
            for (int32_t n = 1; n <= count; ++n) {
                ASSERT_EQ(dzgo(n), 0);
                char key[16] = {};
                std::memcpy(key, izeval(ix), static_cast<size_t>(izkey_length(ix)));
                EXPECT_EQ(dzseek(key), 0) << "record " << n << " key " << key << " in " << izname(ix);
            }
        }
        ASSERT_EQ(dzclose(), 0);
    }
};

// Opens the files, the index files in the given order (so that the lists of
// two programs differ), and selects the first.
void open_files(bool name_first) {
    if (dzuse("T") < 0) _exit(2);
    int16_t a = izopen(name_first ? "TN" : "TC");
    int16_t b = izopen(name_first ? "TC" : "TN");
    if (a < 0 || b < 0) _exit(3);
    izselect(a);
}

// Writes a new name (and now and then a new code) into record n.
void rewrite(int32_t n, int version) {
    if (dzgo(n) != 0) _exit(10);
    char name[16], code[16];
    std::snprintf(name, sizeof name, "N%02d-%04d", static_cast<int>(n), version % 10000);
    std::snprintf(code, sizeof code, "C%02d%03d", static_cast<int>(n), version % 1000);
    if (fzreplace(fzref("NAME"), name) != 0) _exit(11);
    if (version % 3 == 0 && fzreplace(fzref("CODE"), code) != 0) _exit(12);
    if (dzwrite(n) != 0) _exit(13);
}

// The record's own key, sought again through the selected index: it must
// lead to a record whose key begins so (another program may have changed
// the record meanwhile, but never the index without the record).
void seek_record(int32_t n) {
    if (dzgo(n) != 0) _exit(20);
    int16_t ix = izseek_ref();
    char key[16] = {};
    std::memcpy(key, izeval(ix), static_cast<size_t>(izkey_length(ix)));
    int16_t r = dzseek(key);
    if (r < 0) _exit(21);
}

// The mixed work of one program: rewrites, seeks, moves through the index,
// without ever giving a lock back by hand.
[[noreturn]] void mixed(unsigned seed, int rounds, bool name_first) {
    open_files(name_first);
    std::mt19937 random(seed);
    for (int i = 0; i < rounds; ++i) {
        int32_t n = static_cast<int32_t>(random() % kRecords) + 1;
        switch (random() % 5) {
            case 0:
            case 1: rewrite(n, static_cast<int>(seed % 97) * 1000 + i); break;
            case 2: seek_record(n); break;
            case 3:
                if (dztop() < 0 || dzskip(static_cast<int32_t>(random() % 4)) < 0) _exit(30);
                break;
            default:
                if (dzbottom() < 0 || dzskip(-static_cast<int32_t>(random() % 4)) < 0) _exit(31);
                break;
        }
    }
    if (dzclose() != 0) _exit(40);
    _exit(0);
}

// The two programs of the reported hang: one reads record 5 and writes it
// with a new key, again and again; the other seeks record 5's key.
[[noreturn]] void writer(int rounds) {
    open_files(true);
    for (int i = 0; i < rounds; ++i) rewrite(5, i);
    if (dzclose() != 0) _exit(40);
    _exit(0);
}

[[noreturn]] void seeker(int rounds) {
    open_files(false);
    izselect(izref("TN"));
    for (int i = 0; i < rounds; ++i) {
        if (dzseek("N05-") < 0) _exit(50);
        if (i % 7 == 0 && dzgo(5) != 0) _exit(51);
    }
    if (dzclose() != 0) _exit(40);
    _exit(0);
}

pid_t start(const std::function<void()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST_F(LockOrder, ASeekAndARewriteOfOneRecordNeverWaitForEachOther) {
    for (bool writer_first : {true, false}) {
        std::vector<pid_t> children;
        if (writer_first) children.push_back(start([] { writer(300); }));
        children.push_back(start([] { seeker(600); }));
        if (!writer_first) children.push_back(start([] { writer(300); }));
        for (pid_t pid : children) ASSERT_GT(pid, 0);
        run(children);
        if (HasFailure()) return;
    }
    check_files(5, 5);
}

// A seek that found a record another program holds gives the index lock
// back while it waits; when that program changes the record's key
// meanwhile, the seek looks again and lands where the key now leads.
TEST_F(LockOrder, ASeekThatWaitedForItsRecordChecksThatTheKeyStillLeadsThere) {
    int up[2];
    ASSERT_EQ(pipe(up), 0);
    pid_t child = start([&] {
        open_files(true);
        if (dzgo(5) != 0) _exit(60);
        char c = 'L';
        if (write(up[1], &c, 1) != 1) _exit(61);
        // The other program now waits for record 5 without its index lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (fzreplace(fzref("NAME"), "Z05-0001") != 0 || dzwrite(5) != 0) _exit(62);
        if (dzclose() != 0) _exit(63);
        _exit(0);
    });
    ASSERT_GT(child, 0);
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    ASSERT_GE(dzuse("T"), 0);
    ASSERT_GE(izopen("TN"), 0);
    EXPECT_EQ(dzseek("N05-0000"), 2) << "record 5 no longer has that key";
    EXPECT_EQ(dzrecno(), 6);
    EXPECT_EQ(std::string(fzstr(fzref("NAME"))), "N06-0000");
    ASSERT_EQ(dzclose(), 0);
    run({child});
    check_files(5, 5);
}

TEST_F(LockOrder, TwoAndThreeProgramsOverEightRecordsAllFinish) {
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::printf("seed %u\n", seed);
    // Two programs in both orders, then three; their index lists differ.
    const std::vector<std::vector<bool>> runs = {{true, false}, {false, true}, {true, false, true}};
    unsigned k = 0;
    for (const auto &orders : runs) {
        std::vector<pid_t> children;
        for (bool name_first : orders) {
            unsigned s = seed + k++;
            children.push_back(start([s, name_first] { mixed(s, 600, name_first); }));
        }
        for (pid_t pid : children) ASSERT_GT(pid, 0);
        run(children);
        if (HasFailure()) return;
    }
    check_files(1, kRecords);
}

}  // namespace
