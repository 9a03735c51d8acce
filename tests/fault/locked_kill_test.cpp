// A program killed while it appends under the whole-file lock loses the
// records still waiting in its buffer, and only those: every record written
// out before (two full buffers here) is on the file, whole, in its place,
// once, and the file opens with exactly that count.  With an index file
// open, the index keeps the keys of the lost records and says so: it
// carries its change mark, and a rebuild mends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/error.h"
#include "dbf/dbf_internal.h"
#include "fault/fault_util.h"
#include "ndx/ndx.h"

namespace {

// SEQ N8, PAD C20.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 8 + 20;
constexpr int kPerBlock = DZ_BLOCK_BYTES / kRecord;

std::string pad_of(int seq) { return "P" + std::to_string(seq * 7919 % 100003); }

// Appends records 1..count under the whole-file lock (SEQ, PAD).
void append_locked(int count) {
    if (dzlock(-1, 1) != 0) _exit(3);
    for (int seq = 1; seq <= count; ++seq) {
        double s = seq;
        const std::string pad = pad_of(seq);
        fzreplace(fzref("SEQ"), &s);
        fzreplace(fzref("PAD"), pad.c_str());
        if (dzwrite(0) != 0) _exit(4);
    }
}

// The file holds exactly records 1..count as appended, whole and in place.
void expect_records(const std::string &file, int count) {
    ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + count * kRecord + 1));
    EXPECT_EQ(static_cast<uint8_t>(file.back()), DZ_END_OF_FILE);
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(file.data()) + DZ_OFF_COUNT), static_cast<uint32_t>(count));
    for (int seq = 1; seq <= count; ++seq) {
        const std::string rec = file.substr(static_cast<size_t>(kHeader + (seq - 1) * kRecord), kRecord);
        ASSERT_EQ(std::stoi(rec.substr(1, 8)), seq);
        std::string pad = pad_of(seq);
        pad.resize(20, ' ');
        ASSERT_EQ(rec.substr(9), pad) << "record " << seq;
    }
}

TEST(LockedKill, AKillWithAnIndexLeavesTheWrittenRecordsAndAMarkedIndex) {
    fault::Folder folder("locked_kill_index");
    fault::ChildEnd end = fault::run_child(folder.path, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"SEQ", 'N', 8, 0, 0}, {"PAD", 'C', 20, 0, 0}};
        if (dzcreate("K", 2, f, 0) < 0 || izindex("K", "PAD", 0, 0) < 0 || dzunlock(-1) != 0) _exit(2);
        append_locked(2 * kPerBlock + 100);
        // Rewrites of written records with new keys wait in the block.
        for (int seq = 1; seq <= 50; ++seq) {
            if (dzgo(seq) != 0) _exit(5);
            fzreplace(fzref("PAD"), "REWRITTEN");
            if (dzwrite(seq) != 0) _exit(6);
        }
        fault::send("written\n");
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_FALSE(end.exited) << end.describe();
    ASSERT_EQ(end.data, "written\n");
    expect_records(fault::read_file(folder.path / "K.DBF"), 2 * kPerBlock);
    fault::ChildEnd opened = fault::run_child(folder.path, [] {
        pl_start_script("Enter*5");
        if (dzuse("K") < 0) _exit(2);
        const int16_t ix = izopen("K");
        if (ix < 0) _exit(3);
        uzset_last_error(0);
        if (izlock(ix, 1) != 0) _exit(4);
        const long marked = uzlast_error();
        if (izunlock(ix) != 0) _exit(5);
        const long rebuilt = izreindex(ix) == 0 ? izcheck(ix) : -99;
        fault::send(std::to_string(dzreccount()) + " " + std::to_string(marked) + " " + std::to_string(rebuilt));
        _exit(0);
    });
    ASSERT_TRUE(opened.exited) << opened.describe();
    EXPECT_EQ(opened.data, std::to_string(2 * kPerBlock) + " " + std::to_string(ERR_INDEX_MISSING_KEY) + " 0");
}

TEST(LockedKill, AKillLosesOnlyTheRecordsStillWaiting) {
    fault::Folder folder("locked_kill");
    fault::ChildEnd end = fault::run_child(folder.path, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"SEQ", 'N', 8, 0, 0}, {"PAD", 'C', 20, 0, 0}};
        if (dzcreate("K", 2, f, 0) < 0) _exit(2);
        append_locked(2 * kPerBlock + 100);
        fault::send("appended\n");
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_FALSE(end.exited) << end.describe();
    ASSERT_EQ(end.data, "appended\n");

    expect_records(fault::read_file(folder.path / "K.DBF"), 2 * kPerBlock);
    fault::ChildEnd opened = fault::run_child(folder.path, [] {
        pl_start_script("");
        if (dzuse("K") < 0) _exit(2);
        fault::send(std::to_string(dzreccount()));
        _exit(0);
    });
    ASSERT_TRUE(opened.exited) << opened.describe();
    EXPECT_EQ(opened.data, std::to_string(2 * kPerBlock));
}

}  // namespace
