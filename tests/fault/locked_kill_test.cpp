// A program killed while it appends under the whole-file lock loses the
// records still waiting in its buffer, and only those: every record written
// out before (two full buffers here) is on the file, whole, in its place,
// once, and the file opens with exactly that count.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "dbf/dbf_internal.h"
#include "fault/fault_util.h"

namespace {

// SEQ N8, PAD C20.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 8 + 20;
constexpr int kPerBlock = DZ_BLOCK_BYTES / kRecord;

std::string pad_of(int seq) { return "P" + std::to_string(seq * 7919 % 100003); }

TEST(LockedKill, AKillLosesOnlyTheRecordsStillWaiting) {
    fault::Folder folder("locked_kill");
    fault::ChildEnd end = fault::run_child(folder.path, [] {
        pl_start_script("");
        FIELD_INFO f[] = {{"SEQ", 'N', 8, 0, 0}, {"PAD", 'C', 20, 0, 0}};
        if (dzcreate("K", 2, f, 0) < 0) _exit(2);
        if (dzlock(-1, 1) != 0) _exit(3);
        for (int seq = 1; seq <= 2 * kPerBlock + 100; ++seq) {
            double s = seq;
            const std::string pad = pad_of(seq);
            fzreplace(fzref("SEQ"), &s);
            fzreplace(fzref("PAD"), pad.c_str());
            if (dzwrite(0) != 0) _exit(4);
        }
        fault::send("appended\n");
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_FALSE(end.exited) << end.describe();
    ASSERT_EQ(end.data, "appended\n");

    const std::string file = fault::read_file(folder.path / "K.DBF");
    ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + 2 * kPerBlock * kRecord + 1));
    EXPECT_EQ(static_cast<uint8_t>(file.back()), DZ_END_OF_FILE);
    for (int seq = 1; seq <= 2 * kPerBlock; ++seq) {
        const std::string rec = file.substr(static_cast<size_t>(kHeader + (seq - 1) * kRecord), kRecord);
        ASSERT_EQ(std::stoi(rec.substr(1, 8)), seq);
        std::string pad = pad_of(seq);
        pad.resize(20, ' ');
        ASSERT_EQ(rec.substr(9), pad) << "record " << seq;
    }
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
