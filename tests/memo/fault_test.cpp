// A write that fails part-way through mzwrite (the nth write of the file
// system refused, for every n until a run sees no failure) leaves a memo
// file whose chain holds together: every other text reads as before, the
// record names its old text or its new one, the check walks the chain, and
// the next write works.  At worst some blocks are neither used nor free.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

class MemoFault : public MemoTest {
protected:
    // Records 1-4 with texts of 1, 3, 1 and 2 blocks; record 2 then emptied,
    // so blocks 2-4 are one free run: header -> 2 (3 blocks) -> end.
    std::map<int32_t, std::string> build() {
        int32_t field = make_notes();
        std::map<int32_t, std::string> texts = {
            {1, text_of(300, 1)}, {2, text_of(1200, 2)}, {3, text_of(100, 3)}, {4, text_of(700, 4)}};
        for (auto &[r, t] : texts) EXPECT_EQ(write(field, 0, t), static_cast<int16_t>(t.size()));
        EXPECT_EQ(write(field, 2, ""), 0);
        texts[2] = "";
        EXPECT_EQ(dzclose(), 0);
        return texts;
    }

    // After a stopped conversion: every record of the open NOTES still names
    // the whole text it had, read as a dBASE III text.
    static void expect_texts_as_before(const std::vector<std::string> &texts) {
        int32_t field = fzref("TEXT");
        for (size_t r = 0; r < texts.size(); ++r) {
            std::string buffer(2000, '\0');
            int16_t got = mtread(field, static_cast<int32_t>(r + 1), &buffer[0], 2000);
            ASSERT_EQ(got >= 0 ? buffer.substr(0, static_cast<size_t>(got)) : "<error>", texts[r])
                << "record " << r + 1 << " names block [" << field_text(field, static_cast<int32_t>(r + 1)) << "]";
        }
    }
};

TEST_F(MemoFault, FailedWritesLeaveAChainThatHoldsTogether) {
    struct Case {
        const char *what;
        int32_t record;
        size_t length;
    } cases[] = {
        {"a one-block text grows to the end of the file", 1, 1500},
        {"a two-block text shrinks in its place", 4, 100},
        {"a new text takes the front of the free run", 0, 400},
        {"a new text takes the whole free run", 0, 1500},
        {"a text moves into the free run before it", 3, 900},
        {"a text is emptied", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fresh = text_of(c.length, 9);
        int runs = 0;
        for (int n = 1; n < 40; ++n) {
            SCOPED_TRACE("write " + std::to_string(n));
            std::map<int32_t, std::string> texts = build();
            ASSERT_GE(dzuse("notes"), 0);
            int32_t field = fzref("TEXT");
            pl_fail_nth(PL_FAULT_WRITE, n);
            int16_t r = write(field, c.record, fresh);
            bool fired = pl_fault_calls(PL_FAULT_WRITE) >= n;
            pl_fault_reset();
            ASSERT_EQ(dzclose(), 0);
            ++runs;

            ASSERT_GE(dzuse("notes"), 0);
            field = fzref("TEXT");
            const int32_t target = c.record == 0 ? 5 : c.record;
            if (!fired) {
                ASSERT_EQ(r, static_cast<int16_t>(fresh.size()));
            }
            uzset_last_error(0);
            ASSERT_NE(mzcheck(field), nullptr) << "the chain does not hold together";
            for (const auto &[rec, t] : texts) {
                if (rec != target) {
                    EXPECT_EQ(read(field, rec), t) << "record " << rec;
                }
            }
            if (target <= dzreccount()) {
                std::string now = read(field, target);
                const std::string before = texts.count(target) ? texts[target] : "";
                EXPECT_TRUE(now == before || now == fresh) << "record " << target << " holds neither text";
                if (r >= 0) {
                    EXPECT_EQ(now, fresh);
                }
            }
            // The next write works and the chain still holds.
            ASSERT_EQ(write(field, 0, "after"), 5);
            EXPECT_EQ(read(field, dzreccount()), "after");
            EXPECT_NE(mzcheck(field), nullptr);
            EXPECT_EQ(uzlast_error(), 0);
            ASSERT_EQ(dzclose(), 0);
            if (!fired) break;
        }
        EXPECT_GT(runs, 2) << "the sweep never reached a write of the memo file";
    }
}

// A write of a text at the end of the file killed while the text is only
// partly written (the file-size limit here: SIGXFSZ) leaves at most lost
// blocks: the chain, the other texts and the next writes are whole.  Such a
// kill once left a chain that every later write and check refused.
TEST_F(MemoFault, KillWhileATextExtendsTheFileLeavesOnlyLostBlocks) {
    for (long room : {0L, 8L, 700L, 2500L}) {
        SCOPED_TRACE(room);
        std::map<int32_t, std::string> texts = build();
        const long size = static_cast<long>(slurp("NOTES.DBT").size());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + room);
            setrlimit(RLIMIT_FSIZE, &limit);
            if (dzuse("notes") < 0) _exit(2);
            write(fzref("TEXT"), 0, text_of(3000, 8));  // needs 6 blocks: only the end has them
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

        ASSERT_GE(dzuse("notes"), 0);
        int32_t field = fzref("TEXT");
        uzset_last_error(0);
        ASSERT_NE(mzcheck(field), nullptr) << "the chain is refused";
        for (const auto &[rec, t] : texts) EXPECT_EQ(read(field, rec), t) << rec;
        ASSERT_EQ(write(field, 0, text_of(3000, 9)), 3000);
        ASSERT_EQ(write(field, 1, text_of(1000, 10)), 1000);
        EXPECT_EQ(read(field, 5), text_of(3000, 9));
        EXPECT_EQ(read(field, 1), text_of(1000, 10));
        std::vector<int32_t> counts = check(field);
        EXPECT_GE(counts[3], 0);
        EXPECT_LE(counts[3], 6) << "more than the killed text's blocks lost";
        EXPECT_EQ(uzlast_error(), 0);
        ASSERT_EQ(dzclose(), 0);
    }
}

}  // namespace

namespace {

// The file changes a child may still make before it stops dead (as a kill
// would stop it: nothing more is written, nothing closed).
int g_changes_left = 0;
void stop_at_change(const PlFileEvent *event) {
    if (event->kind != PL_EVENT_WRITE && event->kind != PL_EVENT_SET_LENGTH) return;
    if (--g_changes_left == 0) _exit(4);
}

// A conversion killed right after its nth change of a file, for every n
// until one runs to its end, leaves every record naming a whole text that
// reads as before; converting again finishes it with no lost block.
TEST_F(MemoFault, ConversionKilledAfterAnyChangeIsFinishedByTheNext) {
    std::vector<std::string> texts;
    for (int i = 0; i < 24; ++i) texts.push_back(i % 7 == 3 ? "" : text_of(static_cast<size_t>(433 * i % 1300), i));
    int32_t field = make_notes3();
    for (const std::string &t : texts)
        ASSERT_EQ(mtwrite(field, 0, t.data(), static_cast<int16_t>(t.size())), static_cast<int16_t>(t.size()));
    ASSERT_EQ(dzclose(), 0);
    const Bytes dbf = slurp("NOTES.DBF"), dbt = slurp("NOTES.DBT");
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("killed after change " + std::to_string(n));
        spit("NOTES.DBF", dbf);
        spit("NOTES.DBT", dbt);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pl_start_script("");
            g_changes_left = n;
            pl_set_file_recorder(stop_at_change);
            _exit(mzconvert("notes") == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 0 || code == 4) << "the conversion failed: " << code;

        ASSERT_GE(dzuse("notes"), 0);
        ASSERT_NO_FATAL_FAILURE(expect_texts_as_before(texts));
        ASSERT_EQ(dzclose(), 0);
        uzset_last_error(0);
        ASSERT_EQ(mzconvert("notes"), 0);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        for (size_t r = 0; r < texts.size(); ++r) EXPECT_EQ(read(field, static_cast<int32_t>(r + 1)), texts[r]);
        EXPECT_EQ(check(field)[3], 0) << "lost blocks";
        EXPECT_EQ(dzcurrent()->header[0], 0x8B);
        EXPECT_EQ(uzlast_error(), 0);
        ASSERT_EQ(dzclose(), 0);
        if (code == 0) break;
    }
    // Each converted text is an entry and a record written, then the chain.
    EXPECT_GT(n, 2 * 20) << "the walk never reached the conversion's writes";
}

// A kill that lands inside a write stops it at a page boundary of the file:
// the bytes before the boundary are new, those behind it as they were.
// The child keeps the database's bytes from before the conversion and, at
// the record write that crosses the boundary, puts the part behind it
// back and stops (the boundary at 16384: record 776's memo field).
Bytes g_database_before;
PlFileId g_database_id{};
void tear_record_write(const PlFileEvent *event) {
    if (event->kind != PL_EVENT_WRITE || event->file.device != g_database_id.device ||
        event->file.inode != g_database_id.inode)
        return;
    const int64_t boundary = 16384;
    if (event->offset >= boundary || event->offset + event->count <= boundary || event->offset + event->count > static_cast<int64_t>(g_database_before.size()))
        return;
    std::fstream file("NOTES.DBF", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(boundary);
    file.write(reinterpret_cast<const char *>(g_database_before.data() + boundary),
               static_cast<std::streamsize>(event->offset + event->count - boundary));
    file.close();
    _exit(4);
}

// Record 776 of NOTES has its memo field across the boundary at 16384: one
// character before it.  A conversion killed in the middle of that record's
// write leaves it naming its old text or its new entry, never no text.
TEST_F(MemoFault, ConversionKilledInsideARecordWriteKeepsItsText) {
    std::vector<std::string> texts;
    for (int i = 0; i < 780; ++i) texts.push_back(i % 7 == 3 ? "" : text_of(static_cast<size_t>(37 * i % 1300), i));
    int32_t field = make_notes3();
    for (const std::string &t : texts)
        ASSERT_EQ(mtwrite(field, 0, t.data(), static_cast<int16_t>(t.size())), static_cast<int16_t>(t.size()));
    ASSERT_EQ(dzclose(), 0);
    g_database_before = slurp("NOTES.DBF");
    ASSERT_EQ(pl_name_id("NOTES.DBF", &g_database_id), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pl_start_script("");
        pl_set_file_recorder(tear_record_write);
        _exit(mzconvert("notes") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "no record write crossed the boundary: " << status;
    ASSERT_NE(slurp("NOTES.DBF"), g_database_before) << "the torn write changed nothing";

    ASSERT_GE(dzuse("notes"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_texts_as_before(texts));
    ASSERT_EQ(dzclose(), 0);
    ASSERT_EQ(mzconvert("notes"), 0);
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    for (size_t r = 0; r < texts.size(); ++r) EXPECT_EQ(read(field, static_cast<int32_t>(r + 1)), texts[r]) << r + 1;
    EXPECT_EQ(check(field)[3], 0) << "lost blocks";
    ASSERT_EQ(dzclose(), 0);
}

// A conversion killed at a random moment leaves every record naming a whole
// text that reads as before; converting again finishes it with no lost
// block.  QX_CONVERT_KILLS sets the number of kills (default 20).
TEST_F(MemoFault, KilledConversionIsFinishedByTheNext) {
    const char *env = std::getenv("QX_CONVERT_KILLS");
    const int kills = env != nullptr ? std::atoi(env) : 20;
    std::vector<std::string> texts;
    for (int i = 0; i < 800; ++i) texts.push_back(i % 7 == 3 ? "" : text_of(static_cast<size_t>(37 * i % 1300), i));
    int32_t field = make_notes3();
    for (const std::string &t : texts)
        ASSERT_EQ(mtwrite(field, 0, t.data(), static_cast<int16_t>(t.size())), static_cast<int16_t>(t.size()));
    ASSERT_EQ(dzclose(), 0);
    const Bytes dbf = slurp("NOTES.DBF"), dbt = slurp("NOTES.DBT");
    const char *seed_env = std::getenv("QX_CONVERT_SEED");
    unsigned seed = seed_env != nullptr ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                                        : static_cast<unsigned>(::getpid());
    std::printf("conversion kill seed %u (QX_CONVERT_SEED replays it)\n", seed);
    int interrupted = 0, halfway = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(k);
        spit("NOTES.DBF", dbf);
        spit("NOTES.DBT", dbt);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pl_start_script("");
            _exit(mzconvert("notes") == 0 ? 0 : 1);
        }
        seed = seed * 1103515245u + 12345u;
        const unsigned delay = seed % 20000;
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
        ::usleep(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) ++interrupted;
        // Killed between the new header and the version byte: records part
        // switched.
        const Bytes left_dbt = slurp("NOTES.DBT"), left_dbf = slurp("NOTES.DBF");
        if (left_dbt[18] == 0x02 && left_dbf[0] == 0x83) ++halfway;
        // What the stop left, shown with any failure below.
        char state[120];
        std::snprintf(state, sizeof state, "stop left: child status %d, memo file %zu bytes, dBASE IV header %d, version 0x%02X",
                      status, left_dbt.size(), left_dbt[18] == 0x02 ? 1 : 0, left_dbf[0]);
        SCOPED_TRACE(state);

        ASSERT_GE(dzuse("notes"), 0);
        ASSERT_NO_FATAL_FAILURE(expect_texts_as_before(texts));
        ASSERT_EQ(dzclose(), 0);
        ASSERT_EQ(mzconvert("notes"), 0);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        for (size_t r = 0; r < texts.size(); ++r) EXPECT_EQ(read(field, static_cast<int32_t>(r + 1)), texts[r]);
        EXPECT_EQ(check(field)[3], 0) << "lost blocks";
        ASSERT_EQ(dzclose(), 0);
    }
    std::printf("%d of %d conversions killed before their end, %d of them half-way\n", interrupted, kills, halfway);
}

}  // namespace
