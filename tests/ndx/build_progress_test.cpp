// The progress routine of index builds: what it hears, and a stop it asks
// for, which leaves the index file as it was (or, once the new tree is being
// written in place, lets the rebuild finish a whole file).
#include <set>

#include "ndx/ndx_env.h"
#include "ndx/ndx_internal.h"

using namespace ndxtest;

namespace {

namespace fs = std::filesystem;

// BIG.DBF: one C 12 field, records keys in a scrambled order.
void make_big(int n) {
    FIELD_INFO f[1] = {{"KEY", 'C', 12, 0, 0}};
    ASSERT_GE(dzcreate("BIG", 1, f, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    std::string records;
    char key[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(key, sizeof key, " K%010u", static_cast<unsigned>((i * 2654435761u) % 1000000007u));
        records.append(key, 13);
    }
    records += '\x1a';
    poke("BIG.DBF", 32 * 2 + 1, records);
    poke("BIG.DBF", 4, le32(static_cast<uint32_t>(n)));
    ASSERT_GE(dzuse("BIG"), 0);
}

struct Heard {
    std::vector<std::pair<int64_t, int64_t>> calls;
    int64_t stop_after = -1;  // done above which the answer is "stop"; -1 never
};

int16_t listen(int64_t done, int64_t total, void *data) {
    Heard &h = *static_cast<Heard *>(data);
    h.calls.push_back({done, total});
    return h.stop_after >= 0 && done > h.stop_after ? 1 : 0;
}

struct Listening {
    explicit Listening(Heard &h) { izprogress(listen, &h); }
    ~Listening() { izprogress(nullptr, nullptr); }
};

bool sort_files_left() {
    for (const auto &e : fs::directory_iterator(fs::current_path()))
        if (e.path().filename().string().rfind("DT", 0) == 0) return true;
    return false;
}

constexpr int kRecords = 200000;

TEST_F(IndexTest, ProgressRunsFromNothingToEveryRecord) {
    make_big(kRecords);
    Heard heard;
    Listening on(heard);
    int16_t ix = izindex("P", "KEY", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_GE(heard.calls.size(), 5u);
    EXPECT_EQ(heard.calls.front(), std::make_pair(int64_t{0}, int64_t{kRecords}));
    for (size_t i = 1; i < heard.calls.size(); ++i) {
        EXPECT_LE(heard.calls[i - 1].first, heard.calls[i].first);
        EXPECT_EQ(heard.calls[i].second, kRecords);
    }
    // Half of the job is the reading: the call after it says so.
    std::set<int64_t> done;
    for (const auto &c : heard.calls) done.insert(c.first);
    EXPECT_TRUE(done.count(kRecords / 2));
    EXPECT_LE(heard.calls.back().first, kRecords);
    EXPECT_GT(heard.calls.back().first, kRecords / 2);
    // No routine: the build hears nothing and still builds.
    izprogress(nullptr, nullptr);
    heard.calls.clear();
    ASSERT_EQ(izreindex(ix), 0);
    EXPECT_TRUE(heard.calls.empty());
    EXPECT_EQ(izcheck(ix), 0);
}

// A stop asked while the keys are read leaves the index file byte for byte
// as it was, with no report and no sort file; a stop asked only while a
// rebuild writes its tree in place is not taken: the file is whole.
TEST_F(IndexTest, AStoppedBuildLeavesTheIndexFileAsItWas) {
    make_big(kRecords);
    ASSERT_GE(izindex("OLD", "SUBSTR(KEY,2,8)", 0, 0), 0);
    ASSERT_EQ(izunlock(-1), 0);
    const std::string before = file_bytes("OLD.NDX");
    const struct {
        const char *what;
        int32_t run_entries;  // 0: one run in memory; else runs in sort files
    } cases[] = {{"one run", 0}, {"runs in sort files", 30000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ndx::build_limits(c.run_entries, 0);
        Heard heard;
        heard.stop_after = kRecords / 8;
        Listening on(heard);
        uzset_last_error(0);
        EXPECT_EQ(izreindex(izref("OLD")), -2);
        EXPECT_EQ(uzlast_error(), 0);
        EXPECT_LT(heard.calls.back().first, kRecords / 2);
        ASSERT_EQ(izunlock(-1), 0);
        EXPECT_TRUE(file_bytes("OLD.NDX") == before) << "the stopped rebuild changed the file";
        EXPECT_FALSE(sort_files_left());
        // izindex over the old file, and under a new name.
        EXPECT_EQ(izindex("OLD", "KEY", 0, 0), -2);
        EXPECT_EQ(uzlast_error(), 0);
        EXPECT_TRUE(file_bytes("OLD.NDX") == before) << "the stopped build replaced the file";
        EXPECT_EQ(izindex("NEW", "KEY", 0, 0), -2);
        EXPECT_FALSE(fs::exists("NEW.NDX"));
        EXPECT_FALSE(sort_files_left());
        ndx::build_limits(0, 0);
        ASSERT_GE(izopen("OLD"), 0);
        EXPECT_EQ(izcheck(izref("OLD")), 0);
        ASSERT_EQ(izunlock(-1), 0);
    }
    // Asked only once the tree is being written: the rebuild goes on.
    Heard late;
    late.stop_after = kRecords / 2;
    Listening on(late);
    EXPECT_EQ(izreindex(izref("OLD")), 0);
    EXPECT_GT(late.calls.back().first, kRecords / 2);
    EXPECT_EQ(izcheck(izref("OLD")), 0);
}

}  // namespace
