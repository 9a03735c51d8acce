// Several processes appending to one database at once: the record-count lock
// must give every append its own record number, so that the file ends up
// with every record exactly once, whole, and the right count in its header.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/tempdir.h"
#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "platform/platform.h"

namespace {

constexpr int kWriters = 4;
constexpr int kAppends = 1000;
// WRITER C2, SEQ N6: record length 9, header 32 x 3 + 1.
constexpr int kHeader = 97;
constexpr int kRecord = 9;

class AppendTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("");
    }
};

// One writer: opens the database itself (its own open of the file, so its
// locks conflict with the other writers') and appends its records.  Any
// error report ends the child through the empty key script.
[[noreturn]] void writer(int id) {
    if (dzuse("T") < 0) _exit(2);
    const std::string name = std::to_string(id);
    for (int i = 1; i <= kAppends; ++i) {
        double seq = i;
        if (fzreplace(fzref("WRITER"), name.c_str()) != 0 || fzreplace(fzref("SEQ"), &seq) != 0) _exit(3);
        if (dzwrite(0) != 0) _exit(4);
    }
    if (dzclose() != 0) _exit(5);
    _exit(0);
}

TEST_F(AppendTest, ConcurrentAppendsEachGetTheirOwnRecord) {
    FIELD_INFO f[] = {{"WRITER", 'C', 2, 0, 0}, {"SEQ", 'N', 6, 0, 0}};
    ASSERT_GE(dzcreate("T", 2, f, 0), 0);
    ASSERT_EQ(dzclose(), 0);

    std::vector<pid_t> children;
    for (int id = 0; id < kWriters; ++id) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writer(id);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with status " << status;
    }

    std::ifstream in("T.DBF", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    const int total = kWriters * kAppends;
    ASSERT_EQ(file.size(), static_cast<size_t>(kHeader + total * kRecord + 1));
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(file.data()) + 4), static_cast<uint32_t>(total));
    EXPECT_EQ(file.back(), '\x1A');

    // Every (writer, sequence) pair once, each writer's in its own order.
    std::set<std::pair<int, int>> seen;
    std::vector<int> last(kWriters, 0);
    for (int r = 0; r < total; ++r) {
        const std::string rec = file.substr(static_cast<size_t>(kHeader + r * kRecord), kRecord);
        ASSERT_EQ(rec[0], ' ') << "record " << r + 1;
        int id = -1, seq = -1;
        ASSERT_EQ(std::sscanf(rec.c_str() + 1, "%2d%6d", &id, &seq), 2) << "record " << r + 1 << ": " << rec;
        ASSERT_TRUE(id >= 0 && id < kWriters) << rec;
        EXPECT_TRUE(seen.insert({id, seq}).second) << "written twice: " << rec;
        EXPECT_GT(seq, last[static_cast<size_t>(id)]) << "out of order: " << rec;
        last[static_cast<size_t>(id)] = seq;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(total));

    // The library agrees.
    ASSERT_GE(dzuse("T"), 0);
    EXPECT_EQ(dzreccount(), total);
    EXPECT_EQ(dzclose(), 0);
}

}  // namespace
