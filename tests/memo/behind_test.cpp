// Memo writes under the database's whole-file lock: texts for the end of
// the file wait in memory with the records that name them.  Whatever waits,
// the files on the disk are always a state that the text-by-text writes
// without the lock pass through, no record ever stands on the disk before
// its text, every flush point leaves the files byte for byte as those
// writes leave them, and a kill loses only texts and records still waiting.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

// WIDE: NAME C 250 and TEXT M, so that the database's own buffer fills
// after 249 records.
constexpr int kRecordLength = 1 + 250 + 10;
constexpr int kRecordsPerBuffer = DZ_BLOCK_BYTES / kRecordLength;

// The length of the nth text of a run: mostly one or two blocks, now and
// then ten, so that the memo buffer fills at varying points.
size_t length_of(int n) { return n % 40 == 0 ? 5000 : static_cast<size_t>(1 + n * 37 % 700); }

class MemoBehind : public MemoTest {
protected:
    int32_t make_wide() {
        FIELD_INFO f[] = {{"NAME", 'C', 250, 0, 0}, {"TEXT", 'M', 10, 0, 0}};
        EXPECT_GE(dzcreate("wide", 2, f, 0), 0);
        return fzref("TEXT");
    }
    // Both files as they are on the disk now.
    static std::pair<Bytes, Bytes> files(const char *name) {
        const std::string base(name);
        return {slurp(base + ".DBF"), slurp(base + ".DBT")};
    }
};

// The states the text-by-text writes pass through: after write j the memo
// file is the final one up to its length then, with the chain head of
// then, and the database the final one up to record j, with the end mark
// and the count j.
struct States {
    Bytes dbf, dbt;                    // after the last write
    std::vector<size_t> dbt_length;    // per write j (0: before the first)
    std::vector<uint32_t> chain_head;  // per write j

    // The write after which the memo file stands as bytes, or -1.
    int dbt_state(const Bytes &bytes) const {
        for (size_t j = 0; j < dbt_length.size(); ++j) {
            if (dbt_length[j] != bytes.size()) continue;
            Bytes want(dbt.begin(), dbt.begin() + static_cast<long>(bytes.size()));
            put32(want, 0, chain_head[j]);
            if (want == bytes) return static_cast<int>(j);
        }
        return -1;
    }
    // The write after which the database stands as bytes, or -1.
    int dbf_state(const Bytes &bytes, int header) const {
        if (bytes.size() < static_cast<size_t>(header) + 1) return -1;
        const size_t j = (bytes.size() - 1 - static_cast<size_t>(header)) / kRecordLength;
        if (bytes.size() != header + j * kRecordLength + 1 || j + 1 > dbt_length.size()) return -1;
        Bytes want(dbf.begin(), dbf.begin() + static_cast<long>(bytes.size()) - 1);
        want.push_back(DZ_END_OF_FILE);
        put32(want, 4, static_cast<uint32_t>(j));
        return want == bytes ? static_cast<int>(j) : -1;
    }
};

TEST_F(MemoBehind, EveryStateOnTheDiskIsOneOfTheTextByTextWritesAndNoRecordRunsAheadOfItsText) {
    constexpr int kWrites = 2 * kRecordsPerBuffer + 30;
    States ref;
    int32_t field = make_wide();
    const int header = dzheader_length(dzdatabase(dzselected()));
    ref.dbt_length.push_back(slurp("WIDE.DBT").size());
    ref.chain_head.push_back(get32(slurp("WIDE.DBT"), 0));
    for (int i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(write(field, 0, text_of(length_of(i), i)), static_cast<int16_t>(length_of(i)));
        const Bytes dbt = slurp("WIDE.DBT");
        ref.dbt_length.push_back(dbt.size());
        ref.chain_head.push_back(get32(dbt, 0));
    }
    ASSERT_EQ(dzclose(), 0);
    std::tie(ref.dbf, ref.dbt) = files("WIDE");

    field = make_wide();
    ASSERT_EQ(dzlock(-1, 1), 0);
    int texts_waited = 0, records_waited = 0;
    for (int i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(write(field, 0, text_of(length_of(i), i)), static_cast<int16_t>(length_of(i)));
        const auto [dbf, dbt] = files("WIDE");
        const int texts = ref.dbt_state(dbt), records = ref.dbf_state(dbf, header);
        ASSERT_GE(texts, 0) << "after write " << i << " the memo file is no state of the writes";
        ASSERT_GE(records, 0) << "after write " << i << " the database is no state of the writes";
        ASSERT_LE(texts, i);
        ASSERT_LE(records, texts) << "after write " << i << " a record names a text not yet on the disk";
        if (texts < i) ++texts_waited;
        if (records < texts) ++records_waited;
    }
    EXPECT_GT(texts_waited, kWrites / 2);
    EXPECT_GT(records_waited, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    const auto [dbf, dbt] = files("WIDE");
    EXPECT_EQ(ref.dbt_state(dbt), kWrites);
    EXPECT_EQ(ref.dbf_state(dbf, header), kWrites);
    for (int i = 1; i <= kWrites; i += 7) EXPECT_EQ(read(field, i), text_of(length_of(i), i)) << i;
    EXPECT_EQ(check(field), (std::vector<int32_t>{0, 0, 0, 0, static_cast<int32_t>(dbt.size() / 512)}));
}

// Each point that writes what waits: after it the files are byte for byte
// those of the same calls without the whole-file lock (both files, or the
// memo file alone where the records may go on waiting).
TEST_F(MemoBehind, EachFlushPointLeavesTheFilesAsTheWritesWithoutTheLock) {
    struct Case {
        const char *name;
        std::function<void(int32_t field)> action;
        bool records_too;  // the database's waiting records are written as well
    };
    const std::vector<Case> cases = {
        {"dzunlock", [](int32_t) { ASSERT_EQ(dzunlock(-1), 0); }, true},
        {"dzclose", [](int32_t) { ASSERT_EQ(dzclose(), 0); }, true},
        {"reading a waiting text", [](int32_t field) { ASSERT_EQ(read(field, 4), text_of(300, 4)); }, false},
        {"mzcheck", [](int32_t field) { ASSERT_EQ(check(field)[3], 0); }, false},
        {"rewriting a text, whose old blocks go back to the chain",
         [](int32_t field) { ASSERT_EQ(write(field, 2, text_of(40, 9)), 40); }, true},
        {"an error report", [](int32_t) { ASSERT_EQ(dzgo(999), -1); }, true},
        {"mzrebuild_chain", [](int32_t field) { ASSERT_EQ(mzrebuild_chain(static_cast<int16_t>(field >> 16)), 0); },
         false},
        {"dzpack", [](int32_t) { ASSERT_EQ(dzpack(), 0); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::pair<Bytes, Bytes> want[2], got[2];  // at the point, after closing
        size_t written = 0;  // the memo file after the writes without the lock
        for (bool locked : {false, true}) {
            int32_t field = make_notes();
            if (locked) {
                ASSERT_EQ(dzlock(-1, 1), 0);
            }
            for (int i = 1; i <= 5; ++i) ASSERT_EQ(write(field, 0, text_of(300, i)), 300);
            if (locked) {
                ASSERT_LT(slurp("NOTES.DBT").size(), written) << "nothing waited";
            }
            written = slurp("NOTES.DBT").size();
            c.action(field);
            (locked ? got : want)[0] = files("NOTES");
            while (dzselected() >= 0) ASSERT_EQ(dzclose(), 0);
            (locked ? got : want)[1] = files("NOTES");
        }
        EXPECT_EQ(got[0].second, want[0].second) << "the memo file at the point";
        if (c.records_too) {
            EXPECT_EQ(got[0].first, want[0].first) << "the database at the point";
        }
        EXPECT_EQ(got[1].second, want[1].second) << "the memo file after closing";
        EXPECT_EQ(got[1].first, want[1].first) << "the database after closing";
    }
}

// Under the lock the file system is asked nothing while texts wait; without
// it a short text is read with its entry header in one read, and a write at
// the end of the file reads the chain head once.
TEST_F(MemoBehind, CallsOfTheFileSystem) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, text_of(100, 1)), 100);
    pl_fail_nth(PL_FAULT_READ, 0);
    ASSERT_EQ(write(field, 0, text_of(100, 2)), 100);
    EXPECT_EQ(pl_fault_calls(PL_FAULT_READ), 1) << "a write at the end";
    pl_fail_nth(PL_FAULT_READ, 0);
    ASSERT_EQ(read(field, 2, 101), text_of(100, 2));
    EXPECT_EQ(pl_fault_calls(PL_FAULT_READ), 2) << "the record and the entry";

    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(write(field, 0, text_of(100, 3)), 100);
    for (int kind : {PL_FAULT_READ, PL_FAULT_WRITE, PL_FAULT_LENGTH, PL_FAULT_LOCK}) pl_fail_nth(kind, 0);
    for (int i = 4; i < 40; ++i) ASSERT_EQ(write(field, 0, text_of(100, i)), 100);
    for (int kind : {PL_FAULT_READ, PL_FAULT_WRITE, PL_FAULT_LENGTH, PL_FAULT_LOCK})
        EXPECT_EQ(pl_fault_calls(kind), 0) << "kind " << kind;
    ASSERT_EQ(dzunlock(-1), 0);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(read(field, i), text_of(100, i)) << i;
}

// A write that fails while texts wait: the flush refuses, no record that
// names a lost text reaches the file, and after the lock every record on
// the disk names its whole text.
TEST_F(MemoBehind, AFailedFlushWritesNoRecordThatNamesALostText) {
    capture_reports();
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, text_of(300, 1)), 300);
    ASSERT_EQ(dzlock(-1, 1), 0);
    for (int i = 2; i <= 6; ++i) ASSERT_EQ(write(field, 0, text_of(300, i)), 300);
    pl_fail_nth(PL_FAULT_WRITE, 1, true);
    EXPECT_EQ(dzunlock(-1), -1);
    pl_fault_reset();
    EXPECT_NE(reports().find("160:"), std::string::npos) << reports();
    ASSERT_EQ(dzclose(), 0);
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    const int32_t count = dzreccount();
    EXPECT_LT(count, 6);
    for (int32_t r = 1; r <= count; ++r) EXPECT_EQ(read(field, r), text_of(300, static_cast<unsigned>(r))) << r;
    ASSERT_NE(mzcheck(field), nullptr) << reports();
}

// A program killed under the whole-file lock: the records its database
// buffer wrote out are on the disk, each naming its whole text; what still
// waited is lost, and lost blocks are all the memo file may show of it.
TEST_F(MemoBehind, AKillLosesOnlyWhatStillWaited) {
    constexpr int kWrites = kRecordsPerBuffer + 80;
    make_wide();
    ASSERT_EQ(dzclose(), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dzuse("wide") < 0 || dzlock(-1, 1) != 0) _exit(2);
        const int32_t field = fzref("TEXT");
        for (int i = 1; i <= kWrites; ++i)
            if (write(field, 0, text_of(length_of(i), i)) != static_cast<int16_t>(length_of(i))) _exit(3);
        ::kill(::getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    capture_reports();
    ASSERT_GE(dzuse("wide"), 0);
    const int32_t field = fzref("TEXT");
    EXPECT_EQ(dzreccount(), kRecordsPerBuffer);
    for (int32_t r = 1; r <= dzreccount(); ++r)
        ASSERT_EQ(read(field, r), text_of(length_of(r), static_cast<unsigned>(r))) << "record " << r;
    const std::vector<int32_t> counts = check(field);
    ASSERT_EQ(counts[0], 0) << reports();
    EXPECT_GT(counts[3], 0) << "texts that waited with their records";
    ASSERT_EQ(write(field, 0, text_of(900, 77)), 900);
    EXPECT_EQ(read(field, kRecordsPerBuffer + 1), text_of(900, 77));
    EXPECT_EQ(reports(), "");
}

}  // namespace
