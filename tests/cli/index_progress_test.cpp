// quorix index and reindex on a terminal: the progress line while a build
// runs (not with --quiet, nor when standard error is not a terminal), and
// Ctrl-C, which ends the job with 130 and leaves the index file as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli_env.h"

namespace {

using cli_test::quorix;

namespace fs = std::filesystem;

// Enough records for a few seconds of build, fewer under the sanitizers,
// which make the key's evaluation many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRecords = 500000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRecords = 500000;
#else
constexpr int kRecords = 3000000;
#endif
#else
constexpr int kRecords = 3000000;
#endif
// A key of many number conversions, so that the build takes a few seconds.
constexpr const char *kSlowKey =
    "STR(VAL(STR(VAL(STR(VAL(C)+1,19,7))*2,19,7))*3,19,7)+STR(VAL(STR(VAL(STR(VAL(C)+4,19,7))*5,19,7))*6,19,7)"
    "+STR(VAL(STR(VAL(C)+7,19,7))*8,19,7)";

class CliIndexTerminal : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
        // MANY.DBF: one C 1 field holding a digit.
        constexpr FIELD_INFO one[] = {{"C", 'C', 1, 0, 0}};
        ASSERT_GE(dzcreate("MANY.DBF", 1, one, 0), 0);
        ASSERT_EQ(dzclose(), 0);
        std::string dbf = read_file("MANY.DBF");
        uzput32(reinterpret_cast<uint8_t *>(dbf.data()) + 4, kRecords);
        dbf.pop_back();
        dbf.reserve(dbf.size() + 2 * kRecords + 1);
        for (int i = 0; i < kRecords; ++i) {
            dbf += ' ';
            dbf += static_cast<char>('0' + i % 10);
        }
        write_file("MANY.DBF", dbf + "\x1a");
        write_file("key.txt", kSlowKey);
        // Without a terminal: no progress, nothing on standard error.
        const cli_test::Run r = quorix({"index", "MANY.DBF", kSlowKey, "SLOW.NDX"});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out + r.err, "");
        first_ = read_file("SLOW.NDX");
    }
    // A tmux server of its own for each run: the server ends with its one
    // session, and a new session on the socket of a server still going
    // away finds it gone.
    void fresh_server() { server_ = "qxcli_build_" + std::to_string(getpid()) + "_" + std::to_string(++runs_); }
    void TearDown() override {
        if (!server_.empty()) std::system(("tmux -L " + server_ + " kill-server 2>/dev/null").c_str());
        TempDirTest::TearDown();
    }

    struct Seen {
        bool progress = false;
        int code = -1;
    };
    // Runs quorix with the arguments (the key from key.txt for KEY) in a
    // terminal of tmux; with interrupt, Ctrl-C goes to it once its progress
    // line shows.
    Seen run(const std::string &args, bool interrupt) {
        fresh_server();
        const std::string command = "tmux -L " + server_ + " new-session -d -s job -x 100 -y 5 \"cd " + dir_.string() +
                                    " && " + cli_test::binary() + " " + args + "; echo done-\\$?; sleep 30\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        Seen seen;
        bool sent = false;
        for (int i = 0; i < 4800 && seen.code < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::system(("tmux -L " + server_ + " capture-pane -p -t job > pane.txt").c_str());
            const std::string pane = read_file("pane.txt");
            seen.progress = seen.progress || pane.find(" of " + std::to_string(kRecords) + " records, ") != std::string::npos;
            if (interrupt && seen.progress && !sent) {
                std::system(("tmux -L " + server_ + " send-keys -t job C-c").c_str());
                sent = true;
            }
            const size_t done = pane.find("done-");
            if (done != std::string::npos) seen.code = std::atoi(pane.c_str() + done + 5);
        }
        std::system(("tmux -L " + server_ + " kill-session -t job").c_str());
        return seen;
    }
    static bool sort_files_left() {
        for (const auto &e : fs::directory_iterator(fs::current_path()))
            if (e.path().filename().string().rfind("DT", 0) == 0) return true;
        return false;
    }
    std::string server_;
    int runs_ = 0;
    std::string first_;  // SLOW.NDX as first built
};

TEST_F(CliIndexTerminal, ProgressOnlyOnATerminalAndNotWithQuiet) {
    Seen s = run("reindex MANY.DBF SLOW.NDX", false);
    EXPECT_TRUE(s.progress);
    EXPECT_EQ(s.code, 0);
    s = run("reindex MANY.DBF SLOW.NDX --quiet", false);
    EXPECT_FALSE(s.progress);
    EXPECT_EQ(s.code, 0);
    s = run("index MANY.DBF \\\"\\$(cat key.txt)\\\" OTHER.NDX 2>err.txt", false);
    EXPECT_FALSE(s.progress);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(read_file("err.txt"), "");
    // The same key over the same records: the bytes of the first build.
    EXPECT_TRUE(read_file("OTHER.NDX") == first_) << "the build on a terminal wrote other bytes";
}

// Ctrl-C during a rebuild, a replacing build and a new build: exit 130,
// the index file byte for byte as before (or still absent), no sort files.
TEST_F(CliIndexTerminal, CtrlCStopsABuildAndLeavesTheIndexFile) {
    const std::string before = read_file("SLOW.NDX");
    Seen s = run("reindex MANY.DBF SLOW.NDX", true);
    EXPECT_TRUE(s.progress);
    EXPECT_EQ(s.code, 130);
    EXPECT_TRUE(read_file("SLOW.NDX") == before) << "the stopped rebuild changed the index file";
    s = run("index MANY.DBF \\\"\\$(cat key.txt)\\\" SLOW.NDX --replace", true);
    EXPECT_EQ(s.code, 130);
    EXPECT_TRUE(read_file("SLOW.NDX") == before) << "the stopped build replaced the index file";
    s = run("index MANY.DBF \\\"\\$(cat key.txt)\\\" NEW.NDX", true);
    EXPECT_EQ(s.code, 130);
    EXPECT_FALSE(fs::exists("NEW.NDX"));
    EXPECT_FALSE(sort_files_left());
}

// repair's rebuild of a marked index shows the build's own progress line
// ("records indexed", after the record check's "records") and stops on
// Ctrl-C with 130, the index file as it was; left alone it rebuilds it.
TEST_F(CliIndexTerminal, RepairRebuildShowsProgressAndStopsOnCtrlC) {
    std::string marked = read_file("SLOW.NDX");
    uzput32(reinterpret_cast<uint8_t *>(marked.data()) + IZH_CHANGE_MARK, IZ_CHANGE_MARK);
    write_file("SLOW.NDX", marked);
    const std::string building = " of " + std::to_string(kRecords) + " records indexed, ";
    auto repair = [&](bool interrupt) {
        fresh_server();
        const std::string command = "tmux -L " + server_ + " new-session -d -s job -x 100 -y 5 \"cd " + dir_.string() +
                                    " && " + cli_test::binary() + " repair MANY.DBF SLOW.NDX; echo done-\\$?; sleep 30\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        Seen seen;
        for (int i = 0; i < 4800 && seen.code < 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::system(("tmux -L " + server_ + " capture-pane -p -t job > pane.txt").c_str());
            const std::string pane = read_file("pane.txt");
            if (!seen.progress && pane.find(building) != std::string::npos) {
                seen.progress = true;
                if (interrupt) std::system(("tmux -L " + server_ + " send-keys -t job C-c").c_str());
            }
            const size_t done = pane.find("done-");
            if (done != std::string::npos) seen.code = std::atoi(pane.c_str() + done + 5);
        }
        std::system(("tmux -L " + server_ + " kill-session -t job").c_str());
        return seen;
    };
    Seen s = repair(true);
    EXPECT_TRUE(s.progress);
    EXPECT_EQ(s.code, 130);
    EXPECT_TRUE(read_file("SLOW.NDX") == marked) << "the stopped rebuild changed the index file";
    EXPECT_FALSE(sort_files_left());
    s = repair(false);
    EXPECT_TRUE(s.progress);
    EXPECT_EQ(s.code, 0);
    // Rebuilt: the mark gone, the tree of the first build.
    const std::string rebuilt = read_file("SLOW.NDX");
    ASSERT_EQ(rebuilt.size(), first_.size());
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(rebuilt.data()) + IZH_CHANGE_MARK), 0u);
    EXPECT_TRUE(rebuilt.compare(512, std::string::npos, first_, 512, std::string::npos) == 0)
        << "the rebuild wrote another tree than the first build";
}

}  // namespace
