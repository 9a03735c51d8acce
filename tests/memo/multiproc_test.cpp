// Several processes writing memo texts into one memo file at once: each
// keeps the whole file locked while it walks the free chain, so no text is
// lost or mixed with another, and the chain stays whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

class MemoProcesses : public MemoTest {};

// The text a writer gives its record in round k.
std::string text_for(int writer, int32_t record, int round, int length) {
    std::string head = "w" + std::to_string(writer) + " r" + std::to_string(record) + " k" + std::to_string(round) + " ";
    std::string s = head + std::string(static_cast<size_t>(length), static_cast<char>('a' + writer));
    return s;
}

// One writer: appends its own records and rewrites them with texts of
// random sizes (so that blocks are freed and reused by everyone); at the
// end it writes "record round length" for each of its records to its log.
[[noreturn]] void writer_process(int writer, int rounds) {
    pl_start_script("");
    if (dzuse("notes") < 0) _exit(2);
    int32_t field = fzref("TEXT");
    std::mt19937 rng(static_cast<unsigned>(1000 + writer));
    std::map<int32_t, std::pair<int, int>> mine;  // record -> round, length
    for (int k = 0; k < rounds; ++k) {
        int length = std::uniform_int_distribution<int>(0, 1500)(rng);
        int32_t record = 0;
        if (!mine.empty() && k % 3 != 0) {
            auto it = mine.begin();
            std::advance(it, std::uniform_int_distribution<size_t>(0, mine.size() - 1)(rng));
            record = it->first;
        }
        // The record number an append gets is known only after it; the
        // text names the record, so an append is written again at once.
        std::string text = text_for(writer, record, k, length);
        if (mzwrite(field, record, text.data(), static_cast<int16_t>(text.size())) < 0) _exit(3);
        if (record == 0) {
            record = dzrecno();
            text = text_for(writer, record, k, length);
            if (mzwrite(field, record, text.data(), static_cast<int16_t>(text.size())) < 0) _exit(3);
        }
        mine[record] = {k, length};
    }
    std::ofstream log("LOG" + std::to_string(writer));
    for (const auto &[record, rl] : mine) log << record << ' ' << rl.first << ' ' << rl.second << '\n';
    log.close();
    dzclose();
    _exit(0);
}

TEST_F(MemoProcesses, ConcurrentWritersKeepEveryText) {
    constexpr int kWriters = 4, kRounds = 150;
    make_notes();
    ASSERT_EQ(dzclose(), 0);
    std::fflush(nullptr);
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) writer_process(w, kRounds);
    }
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        ASSERT_EQ(waitpid(pids[w], &status, 0), pids[w]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " status " << status;
    }

    ASSERT_GE(dzuse("notes"), 0);
    int32_t field = fzref("TEXT");
    int32_t total = 0;
    for (int w = 0; w < kWriters; ++w) {
        std::ifstream log("LOG" + std::to_string(w));
        int32_t record;
        int round, length;
        while (log >> record >> round >> length) {
            ++total;
            ASSERT_EQ(read(field, record), text_for(w, record, round, length)) << "writer " << w;
        }
    }
    EXPECT_EQ(total, dzreccount());
    const MEMO_CHECK *s = mzcheck(field);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lost_blocks, 0);
}

}  // namespace

namespace {

// Whether another program could take the memo file's whole-file lock now.
bool memo_free_for_others() {
    pid_t child = fork();
    if (child == 0) {
        int handle = pl_open("NOTES.DBT", PL_OPEN_SHARED);
        _exit(handle >= 0 && pl_lock(handle, 0, 0x7FFFFFFF, PL_LOCK_NOWAIT) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under the database's whole-file lock the memo writes take the memo
// file's lock once and keep it until dzunlock (the files are this
// program's alone until then); reads then lock nothing.  Without it every
// write and read takes and gives back its own lock.
TEST_F(MemoProcesses, WritesUnderTheWholeFileLockLockTheMemoFileOnce) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "first"), 5);
    pl_fail_nth(PL_FAULT_LOCK, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(write(field, 0, text_of(100, i)), 100);
    const int unlocked_calls = pl_fault_calls(PL_FAULT_LOCK);
    EXPECT_TRUE(memo_free_for_others());

    ASSERT_EQ(dzlock(-1, 1), 0);
    pl_fail_nth(PL_FAULT_LOCK, 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(write(field, 0, text_of(100, 20 + i)), 100);
        ASSERT_EQ(read(field, 12 + i), text_of(100, 20 + i));
    }
    ASSERT_EQ(write(field, 1, text_of(2000, 3)), 2000);
    EXPECT_EQ(pl_fault_calls(PL_FAULT_LOCK), 1) << "without the whole-file lock: " << unlocked_calls;
    EXPECT_FALSE(memo_free_for_others());
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_TRUE(memo_free_for_others());
    EXPECT_GE(unlocked_calls, 10);

    // Held again by the next write under a new whole-file lock, and given
    // back when the database closes.
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(write(field, 2, "again"), 5);
    EXPECT_FALSE(memo_free_for_others());
    ASSERT_EQ(dzclose(), 0);
    EXPECT_TRUE(memo_free_for_others());
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read(field, 1), text_of(2000, 3));
    EXPECT_EQ(read(field, 2), "again");
    EXPECT_EQ(check(field)[3], 0);
}

}  // namespace
