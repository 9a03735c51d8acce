// Building and checking index files: the shape of small trees, builds that
// go through runs in the temporary file, unique builds, key types, the
// check's result codes, and opening, selecting and closing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <chrono>
#include <cstdlib>

#include "dbf/dbf_internal.h"
#include "ndx/ndx_env.h"
#include "ndx/ndx_internal.h"

using namespace ndxtest;

namespace {

namespace fs = std::filesystem;

bool temp_files_left() {
    for (const auto &e : fs::directory_iterator(fs::current_path()))
        if (e.path().filename().string().rfind("DT", 0) == 0) return true;
    return false;
}

std::vector<Rec> wide_records(int n) {
    std::vector<Rec> recs;
    for (int i = 1; i <= n; ++i) {
        Rec r;
        r.name = "N" + std::to_string(i);
        r.wide = "W" + std::to_string(100000 + (i * 7919) % n);
        r.qty = (i * 31) % 17;  // many equal numeric keys
        recs.push_back(r);
    }
    return recs;
}

TEST_F(IndexTest, BuildOfKAndKPlusOneRecords) {
    for (int n : {4, 5}) {
        SCOPED_TRACE(n);
        ASSERT_GE(make_db(wide_records(n)), 0);
        int16_t ix = izindex("W", "WIDE", 0, 0);
        ASSERT_GE(ix, 0);
        ASSERT_EQ(izunlock(ix), 0);
        NdxFile f = read_ndx("W.NDX");
        ASSERT_EQ(f.per_block(), 4);
        if (n == 4) {
            EXPECT_EQ(f.root(), 1u);
            EXPECT_EQ(f.next_free(), 2u);
            EXPECT_EQ(f.node(1).count, 4);
        } else {
            EXPECT_EQ(f.root(), 3u);
            EXPECT_EQ(f.next_free(), 4u);
            Node root = f.node(3);
            EXPECT_EQ(root.count, 1);
            EXPECT_EQ(root.child, (std::vector<uint32_t>{1, 2}));
            EXPECT_EQ(root.key[0], f.node(1).key[3]);
            EXPECT_EQ(f.node(2).count, 1);
        }
        EXPECT_EQ(f.bytes.size(), 512u * f.next_free());
        EXPECT_EQ(izcheck(ix), 0);
        ASSERT_EQ(dzclose(), 0);
    }
}

// The same keys in the same order whatever the build's run structure, for
// character, numeric and date keys; runs go through the temporary file
// and it is gone afterwards.
TEST_F(IndexTest, BuildsWithRunsGiveOrderedCompleteTrees) {
    std::vector<Rec> recs = wide_records(3000);
    for (size_t i = 0; i < recs.size(); ++i) {
        char date[9];
        std::snprintf(date, sizeof date, "%04d%02d%02d", 1990 + static_cast<int>(i % 30), 1 + static_cast<int>(i % 12),
                      1 + static_cast<int>(i % 28));
        recs[i].born = i % 50 == 0 ? "        " : date;
    }
    ASSERT_GE(make_db(recs), 0);
    const struct {
        const char *expression;
        char type;
    } cases[] = {{"WIDE", 'C'}, {"QTY", 'N'}, {"BORN", 'D'}, {"NAME", 'C'}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        int16_t ix = izindex("B", c.expression, 0, 0);
        ASSERT_GE(ix, 0);
        EXPECT_FALSE(temp_files_left());
        EXPECT_EQ(iztype(ix), c.type);
        EXPECT_EQ(izcheck(ix), 0);
        auto order = skip_order(ix);
        ASSERT_EQ(order.size(), recs.size());
        for (size_t i = 1; i < order.size(); ++i) {
            if (c.type == 'C') {
                EXPECT_LE(order[i - 1].first, order[i].first);
            } else {
                double a = uzget_double(reinterpret_cast<const uint8_t *>(order[i - 1].first.data()));
                double b = uzget_double(reinterpret_cast<const uint8_t *>(order[i].first.data()));
                EXPECT_LE(a, b);
            }
        }
        ASSERT_EQ(izclose(ix), 0);
    }
    EXPECT_EQ(uzlast_error(), 0);
}

TEST_F(IndexTest, UniqueBuildKeepsTheFirstOrReportsDuplicates) {
    ASSERT_GE(make_db(named({"B", "A", "B", "C", "A"})), 0);
    EXPECT_EQ(izindex("U", "NAME", 1, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_KEY_NOT_UNIQUE);
    EXPECT_EQ(izref("U"), -1);

    dzunique_check() = 0;
    int16_t ix = izindex("U", "NAME", 1, 0);
    ASSERT_GE(ix, 0);
    auto order = skip_order(ix);
    ASSERT_EQ(order.size(), 3u);
    // In the sorted run equal keys are in record order: the first is kept.
    EXPECT_EQ(order[0].second, 2);
    EXPECT_EQ(order[1].second, 1);
    EXPECT_EQ(order[2].second, 4);
}

TEST_F(IndexTest, KeysThatCannotBeIndexed) {
    ASSERT_GE(make_db(named({"A"})), 0);
    const struct {
        const char *expression;
        int16_t error;
    } cases[] = {
        {"QTY > 1", ERR_KEY_TOO_LONG},  // a logical key
        {"WIDE + 'X'", ERR_KEY_TOO_LONG},
        {"NAME +", ERR_UNKNOWN_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        uzset_last_error(0);
        EXPECT_EQ(izindex("X", c.expression, 0, 0), -1);
        EXPECT_EQ(uzlast_error(), c.error);
        EXPECT_EQ(izref("X"), -1);
    }
}

TEST_F(IndexTest, CheckFindsEachKindOfDamage) {
    ASSERT_GE(make_db(named({"C", "A", "B", "D"})), 0);
    int16_t ix = izindex("C", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(izcheck(ix), 0);

    // A record's key changed behind the index's back.
    ASSERT_EQ(dzunlock(-1), 0);
    poke("T.DBF", kHeader + 2 * kRecord + 1, "Z");
    EXPECT_EQ(izcheck(ix), -5);
    poke("T.DBF", kHeader + 2 * kRecord + 1, "B");
    EXPECT_EQ(izcheck(ix), 0);

    // A key removed: its record is the answer.
    ASSERT_EQ(izremove(ix, "A", 2), 0);
    EXPECT_EQ(izcheck(ix), 2);
    ASSERT_EQ(izadd(ix, "A", 2), 0);
    // Two keys for one record.
    ASSERT_EQ(izadd(ix, "C", 3), 0);
    EXPECT_EQ(izcheck(ix), -4);
    ASSERT_EQ(izremove(ix, "C", 3), 0);
    // A record number outside the database.
    ASSERT_EQ(izadd(ix, "A", 9), 0);
    EXPECT_EQ(izcheck(ix), -3);
    ASSERT_EQ(izreindex(ix), 0);
    EXPECT_EQ(izcheck(ix), 0);
}

TEST_F(IndexTest, CheckOrderAndBranchKeys) {
    std::vector<Rec> recs = wide_records(40);
    ASSERT_GE(make_db(recs), 0);
    int16_t ix = izindex("W", "WIDE", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(izcheck(ix), 0);
    ASSERT_EQ(dzclose(), 0);
    NdxFile f = read_ndx("W.NDX");
    Node root = f.node(f.root());
    ASSERT_FALSE(root.leaf());
    // A separator that no longer matches the largest key below it.
    uint32_t sep_at = 512 * f.root() + 4 + 8;
    poke("W.NDX", sep_at, "W0");
    ASSERT_GE(dzuse("T"), 0);
    ix = izopen("W");
    ASSERT_GE(ix, 0);
    EXPECT_EQ(izcheck(ix), -8);
    ASSERT_EQ(dzclose(), 0);
    // Two keys of one leaf exchanged.
    f = read_ndx("W.NDX");
    uint32_t leaf = f.node(f.node(f.root()).child[0]).child.empty() ? 0 : f.node(f.root()).child[0];
    while (!f.node(leaf).leaf()) leaf = f.node(leaf).child[0];
    std::string e0 = f.bytes.substr(512 * leaf + 4, 108), e1 = f.bytes.substr(512 * leaf + 4 + 108, 108);
    poke("W.NDX", 512 * leaf + 4, e1 + e0);
    ASSERT_GE(dzuse("T"), 0);
    ix = izopen("W");
    EXPECT_EQ(izcheck(ix), -6);
}

TEST_F(IndexTest, CheckRefusesMoreRecordsThanItsBitmapHolds) {
    FIELD_INFO f[1] = {{"C", 'C', 1, 0, 0}};
    ASSERT_GE(dzcreate("BIG", 1, f, 0), 0);
    int16_t ix = izindex("BIG", "C", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(dzclose(), 0);
    {
        std::fstream out("BIG.DBF", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(65);
        std::string records(2 * 524033, ' ');
        out.write(records.data(), static_cast<std::streamsize>(records.size()));
    }
    poke("BIG.DBF", 4, le32(524033));
    ASSERT_GE(dzuse("BIG"), 0);
    ix = izopen("BIG");
    ASSERT_GE(ix, 0);
    EXPECT_EQ(izcheck(ix), -2);
}

// One index file under two spellings is one index file: izopen of
// ./PROBE.NDX after izindex of PROBE used to give a second entry, whose
// lock the first one's lock refused.
TEST_F(IndexTest, OneFileUnderTwoSpellingsIsOneIndex) {
    ASSERT_GE(make_db(named({"A", "B"})), 0);
    int16_t a = izindex("PROBE", "NAME", 0, 1);
    ASSERT_GE(a, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    std::filesystem::create_directories("sub");
    std::filesystem::create_symlink("../PROBE.NDX", "sub/ALIAS.NDX");
    int16_t other = izindex("OTHER", "NAME", 0, 1);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    const std::string whole = std::filesystem::absolute("PROBE.NDX").string();
    for (const char *name : {"./PROBE.NDX", "./probe", "sub/../probe.ndx", "sub/alias", whole.c_str()}) {
        EXPECT_EQ(izref(name), a) << name;
        EXPECT_EQ(izopen(name), a) << name;
        EXPECT_EQ(izseek_ref(), other) << name;  // not even the selection changes
    }
    EXPECT_EQ(dzcurrent()->index_list, other);
    EXPECT_EQ(*hzprevious(dzindex_pool(), other), a);
    EXPECT_EQ(*hzprevious(dzindex_pool(), a), -1);  // no third entry
    EXPECT_EQ(izlock(a, 0), 0);
    EXPECT_EQ(izunlock(a), 0);
    // A safe create of the same file under another spelling is refused.
    uzset_last_error(0);
    EXPECT_EQ(izindex("./probe", "NAME", 0, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(izref("PROBE"), a);
}

TEST_F(IndexTest, OpeningFindingSelectingAndClosing) {
    ASSERT_GE(make_db(named({"A", "B"})), 0);
    int16_t a = izindex("test", "NAME", 0, 1);
    ASSERT_GE(a, 0);
    EXPECT_STREQ(izname(a), "TEST.NDX");
    EXPECT_EQ(izref("test.ndx"), a);
    EXPECT_EQ(izref("TEST.NDXX"), -1);
    int16_t b = izindex("SECOND", "QTY", 0, 1);
    ASSERT_GE(b, 0);
    EXPECT_EQ(izseek_ref(), b);
    ASSERT_EQ(izselect(a), b);
    // Opening an open index changes nothing, not even the selection.
    EXPECT_EQ(izopen("SECOND"), b);
    EXPECT_EQ(izseek_ref(), a);
    // Safety refuses an existing file and leaves it; without it the file is replaced.
    EXPECT_EQ(izindex("TEST", "QTY", 0, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(izref("TEST"), a);
    ASSERT_EQ(izclose(a), 0);
    EXPECT_EQ(izindex("TEST", "QTY", 0, 1), -1);
    EXPECT_GE(izindex("TEST", "QTY", 0, 0), 0);
    EXPECT_EQ(iztype(izref("TEST")), 'N');
    ASSERT_EQ(izclose(izref("TEST")), 0);

    // Closing the selected index leaves none selected; the one opened
    // before the closed last one becomes the last opened.
    a = izopen("TEST");
    ASSERT_GE(a, 0);
    EXPECT_EQ(izseek_ref(), a);
    ASSERT_EQ(izclose(a), 0);
    EXPECT_EQ(izseek_ref(), b);
    EXPECT_EQ(dzcurrent()->selected_index, -1);

    // An index of another database cannot be selected here.
    ASSERT_GE(make_db(named({"X"}), "OTHER"), 0);
    EXPECT_EQ(izselect(b), -1);
    EXPECT_EQ(izseek_ref(), -1);
    uzset_last_error(0);
    EXPECT_EQ(izclose(b + 7), -1);
    EXPECT_EQ(uzlast_error(), ERR_CLOSING_INDEX);
}

// An open index file carries a shared open mark; izindex does not replace a
// file that another program has open (that program would go on with the
// replaced file), and replaces it once nobody else has it open.
TEST_F(IndexTest, IndexFileOpenElsewhereIsNotReplaced) {
    ASSERT_GE(make_db(named({"A", "B"})), 0);
    ASSERT_GE(izindex("R", "NAME", 0, 0), 0);
    PlFileId before{}, after{};
    ASSERT_EQ(pl_name_id("R.NDX", &before), 0);

    // The other program: its own open of the file, with the mark izopen takes.
    int other = pl_open("R.NDX", 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(pl_lock_shared(other, UZ_OPEN_MARK, 1, false), 0);
    uzset_last_error(0);
    EXPECT_EQ(izindex("R", "QTY", 0, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    ASSERT_EQ(pl_name_id("R.NDX", &after), 0);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(read_ndx("R.NDX").expression(), "NAME");
    ASSERT_EQ(pl_close(other), 0);

    int16_t ix = izindex("R", "QTY", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(iztype(ix), 'N');
    // This program's open holds the mark now: nobody may take it exclusively.
    other = pl_open("R.NDX", 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(pl_lock(other, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT), -2);
    ASSERT_EQ(izclose(ix), 0);
    ASSERT_GE(izopen("R"), 0);
    EXPECT_EQ(pl_lock(other, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT), -2);
    ASSERT_EQ(izclose(izref("R")), 0);
    EXPECT_EQ(pl_lock(other, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT), 0);
    pl_close(other);
}

TEST_F(IndexTest, CharacterKeyOfAnotherLengthIsRefused) {
    ASSERT_GE(make_db(named({"A"})), 0);
    ASSERT_GE(izindex("L", "SUBSTR(NAME,1,3)", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    poke("L.NDX", 12, le16(5) + le16(36) + le16(0) + le16(14));
    ASSERT_GE(dzuse("T"), 0);
    EXPECT_EQ(izopen("L"), -1);
    EXPECT_EQ(uzlast_error(), ERR_KEY_CHANGED);
}

// Damaged index files are refused with their error numbers; none crashes
// or hangs, and a descent never runs longer than the file has blocks.
TEST_F(IndexTest, DamagedIndexFilesGiveTheirErrors) {
    std::vector<Rec> recs = wide_records(40);
    ASSERT_GE(make_db(recs), 0);
    ASSERT_GE(izindex("W", "WIDE", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    const std::string good = file_bytes("W.NDX");
    NdxFile f{good};
    const uint32_t root = f.root();
    const uint32_t child = f.node(root).child[0];
    const struct {
        const char *what;
        long offset;
        std::string bytes;
        bool at_open;   // refused by izopen, else by the first descent
        int16_t error;
    } cases[] = {
        {"key length 0", 12, le16(0), true, ERR_NOT_INDEX},
        {"key length 101", 12, le16(101), true, ERR_NOT_INDEX},
        {"keys per block 3", 14, le16(3), true, ERR_NOT_INDEX},
        {"keys per block 51", 14, le16(51), true, ERR_NOT_INDEX},
        {"group below key length + 8", 18, le16(107), true, ERR_NOT_INDEX},
        {"nodes larger than a block", 14, le16(5), true, ERR_NOT_INDEX},
        {"root outside the file", 0, le32(9999), true, ERR_NOT_INDEX},
        {"root 0", 0, le32(0), true, ERR_NOT_INDEX},
        {"child outside the file", static_cast<long>(512 * root + 4), le32(f.next_free()), false, ERR_NOT_INDEX},
        {"key count above keys per block", static_cast<long>(512 * child), le16(5), false, ERR_NOT_INDEX},
        {"negative key count", static_cast<long>(512 * child), le16(0xFFFF), false, ERR_NOT_INDEX},
        {"child loop", static_cast<long>(512 * child + 4), le32(root), false, ERR_NOT_INDEX},
        {"next free beyond the file", 4, le32(f.next_free() + 5), true, ERR_NOT_INDEX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream(std::string("W.NDX"), std::ios::binary) << good;
        }
        poke("W.NDX", c.offset, c.bytes);
        ASSERT_GE(dzuse("T"), 0);
        uzset_last_error(0);
        int16_t ix = izopen("W");
        if (c.at_open) {
            EXPECT_EQ(ix, -1);
        } else {
            ASSERT_GE(ix, 0);
            EXPECT_EQ(iztop(ix), -1);
            EXPECT_EQ(izseek(ix, "W1"), -1);
            EXPECT_EQ(izcheck(ix), -1);
        }
        EXPECT_EQ(uzlast_error(), c.error);
        ASSERT_EQ(dzclose(), 0);
    }
    // A header shorter than 280 bytes.
    std::ofstream(std::string("W.NDX"), std::ios::binary) << good.substr(0, 100);
    ASSERT_GE(dzuse("T"), 0);
    EXPECT_EQ(izopen("W"), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
}

// Moving within cached blocks reads nothing; with the pool full and every
// index file holding saved blocks, blocks are taken from the saved lists
// and the pool does not grow.
TEST_F(IndexTest, CachedBlocksAreNotReadAgainAndSavedBlocksAreReused) {
    ASSERT_GE(make_db(wide_records(300)), 0);
    int16_t w = izindex("W", "WIDE", 0, 0);
    int16_t n = izindex("N", "NAME + SUBSTR(WIDE,1,20)", 0, 0);
    int16_t q = izindex("Q", "SUBSTR(WIDE,1,20) + NAME", 0, 0);
    ASSERT_GE(w, 0);
    ASSERT_GE(n, 0);
    ASSERT_GE(q, 0);
    ASSERT_EQ(iztop(w), 0);
    pl_fault_reset();
    EXPECT_EQ(izskip(w, 3), 3);
    EXPECT_EQ(izskip(w, -2), -2);
    ASSERT_EQ(izseek(w, "W100150"), 1);
    int reads = pl_fault_calls(PL_FAULT_READ);
    ASSERT_EQ(izseek(w, "W100150"), 1);
    ASSERT_EQ(izseek(w, "W100151"), 1);
    EXPECT_EQ(pl_fault_calls(PL_FAULT_READ), reads);

    int pool_size = hzcount(dzblock_pool());
    for (int round = 0; round < 30; ++round) {
        for (int16_t ix : {w, n, q}) {
            ASSERT_EQ(round % 2 ? izbottom(ix) : iztop(ix), 0);
            ASSERT_EQ(izskip(ix, round % 2 ? -37 : 37), round % 2 ? -37 : 37);
        }
    }
    EXPECT_EQ(hzcount(dzblock_pool()), pool_size);
    for (int16_t ix : {w, n, q}) EXPECT_EQ(izcheck(ix), 0);
}

// Index file names are never cut: one longer than 63 characters used to be
// cut there (and one with a blank at the blank) and the cut name created.
TEST_F(IndexTest, LongIndexNamesAreKeptWholeOrRefused) {
    ASSERT_GE(make_db(named({"b", "a"})), 0);
    const std::string folder(70, 'F');
    fs::create_directories(folder);
    const std::string name = folder + "/by name";
    int16_t ix = izindex(name.c_str(), "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(std::string(izname(ix)), folder + "/BY NAME.NDX");
    EXPECT_TRUE(fs::exists(folder + "/BY NAME.NDX"));
    EXPECT_EQ(izref(name.c_str()), ix);
    EXPECT_EQ(izref((folder + "/by").c_str()), -1);

    const std::string too_long = folder + "/" + std::string(200, 'x');
    uzset_last_error(0);
    EXPECT_EQ(izindex(too_long.c_str(), "NAME", 0, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    uzset_last_error(0);
    EXPECT_EQ(izopen(too_long.c_str()), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace

namespace {

// A large database with a 20-character key builds through runs in the
// temporary file and the merge, and the file is gone afterwards; every key
// is in the tree, in order, each record once.  Slow under the sanitizers,
// so it builds 100,000 records in runs of 30,000 unless asked for more:
// QX_NDX_MILLION=1 builds 1,000,000 records, QX_BIG_BUILD=1 10,000,000
// (some 210 MB of database; runs of the build's own size, in the
// temporary file), QX_NDX_BUILD_RECORDS=n n records.  The time and the
// program's peak memory are printed.
TEST_F(IndexTest, LargeBuildGoesThroughTheTemporaryFile) {
    const char *asked = std::getenv("QX_NDX_BUILD_RECORDS");
    const int n = asked != nullptr                          ? std::atoi(asked)
                  : std::getenv("QX_BIG_BUILD") != nullptr   ? 10000000
                  : std::getenv("QX_NDX_MILLION") != nullptr ? 1000000
                                                             : 100000;
    const bool full = n > 100000;
    // The small build still goes through runs in the temporary file.
    struct Limits {
        explicit Limits(bool small) { ndx::build_limits(small ? 30000 : 0, 0); }
        ~Limits() { ndx::build_limits(0, 0); }
    } limits(!full);
    FIELD_INFO f[1] = {{"KEY", 'C', 20, 0, 0}};
    ASSERT_GE(dzcreate("BIG", 1, f, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    {
        // Written 100,000 records at a time, so that a large database
        // never sits in the test's memory.
        std::fstream out("BIG.DBF", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(32 * 2 + 1);
        std::string records;
        uint32_t x = 12345;
        char key[32];
        for (int i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            std::snprintf(key, sizeof key, " K%09u%09u", x % 1000000000u, static_cast<unsigned>(i));
            records.append(key, 21);
            if (records.size() >= 2100000u || i == n - 1) {
                if (i == n - 1) records += '\x1a';
                out.write(records.data(), static_cast<std::streamsize>(records.size()));
                records.clear();
            }
        }
    }
    poke("BIG.DBF", 4, le32(static_cast<uint32_t>(n)));
    ASSERT_GE(dzuse("BIG"), 0);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    // The progress routine looks for the sort files while the build runs.
    static bool sort_file_seen;
    sort_file_seen = false;
    izprogress([](int64_t, int64_t, void *) -> int16_t {
        sort_file_seen = sort_file_seen || temp_files_left();
        return 0;
    }, nullptr);
    int16_t ix = izindex("BIG", "KEY", 0, 0);
    izprogress(nullptr, nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(ix, 0);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("built an index of %d records with a 20-character key in %.2f s (peak memory of the test %ld KB, "
                "%ld KB before the build)\n",
                n, seconds, usage.ru_maxrss, before.ru_maxrss);
    EXPECT_TRUE(sort_file_seen);
    EXPECT_FALSE(temp_files_left());
    ASSERT_EQ(izunlock(ix), 0);
    // Every leaf key in tree order: as many as records, ascending, each
    // record once.  Blocks are read one at a time.
    std::ifstream in("BIG.NDX", std::ios::binary);
    auto read_block = [&in](uint32_t block, uint8_t *out) {
        in.seekg(static_cast<std::streamoff>(512ull * block));
        in.read(reinterpret_cast<char *>(out), 512);
        return in.gcount() == 512;
    };
    uint8_t head[512];
    ASSERT_TRUE(read_block(0, head));
    const int group = uzget16(head + IZH_GROUP_LENGTH);
    std::vector<bool> seen(static_cast<size_t>(n) + 1);
    std::string previous;
    size_t keys = 0;
    std::function<void(uint32_t, int)> walk = [&](uint32_t block, int depth) {
        ASSERT_LT(depth, 20);
        uint8_t b[512];
        ASSERT_TRUE(read_block(block, b)) << block;
        int count = static_cast<int16_t>(uzget16(b));
        bool leaf = uzget32(b + 4) == 0;
        for (int i = 0; i < count + (leaf ? 0 : 1); ++i) {
            const uint8_t *e = b + 4 + i * group;
            if (!leaf) {
                walk(uzget32(e), depth + 1);
                continue;
            }
            std::string key(reinterpret_cast<const char *>(e + 8), 20);
            uint32_t rec = uzget32(e + 4);
            ASSERT_LE(previous, key) << keys;
            ASSERT_TRUE(rec >= 1 && rec <= static_cast<uint32_t>(n) && !seen[rec]) << rec;
            seen[rec] = true;
            previous = key;
            ++keys;
        }
    };
    walk(uzget32(head + IZH_ROOT), 0);
    EXPECT_EQ(keys, static_cast<size_t>(n));
    if (!full) {
        EXPECT_EQ(izcheck(ix), 0);
    }
}

}  // namespace

namespace {

// A build leaves the current record (the last one read) in the record
// buffer as it stands in the file, and a rebuild too: a field changed and
// written back blanks none of the others.
TEST_F(IndexTest, AfterABuildTheBufferHoldsTheRecordAsInTheFile) {
    std::vector<Rec> recs = named({"Ann", "Bob", "Carl"});
    ASSERT_GE(make_db(recs), 0);
    auto buffer = [] { return std::string(dzcurrent()->buffer, static_cast<size_t>(dzcurrent()->record_length)); };
    ASSERT_EQ(dzgo(2), 0);
    int16_t ix = izindex("N", "NAME", 0, 0);
    ASSERT_GE(ix, 0);
    EXPECT_EQ(dzcurrent()->current_record, 3);
    EXPECT_EQ(buffer(), record_bytes(recs[2]));
    ASSERT_EQ(dzgo(1), 0);
    ASSERT_EQ(izreindex(-1), 0);
    EXPECT_EQ(buffer(), record_bytes(recs[2]));

    ASSERT_EQ(fzreplace(fzref("NAME"), "Cleo"), 0);
    ASSERT_EQ(dzwrite(dzcurrent()->current_record), 0);
    ASSERT_EQ(dzgo(3), 0);
    Rec changed = recs[2];
    changed.name = "Cleo";
    EXPECT_EQ(buffer(), record_bytes(changed));
    EXPECT_EQ(izcheck(ix), 0);
}

}  // namespace

namespace {

// Sets the build's run and merge limits for one test.
struct BuildLimits {
    BuildLimits(int32_t run_entries, int fan_in) { ndx::build_limits(run_entries, fan_in); }
    ~BuildLimits() { ndx::build_limits(0, 0); }
};

std::string tree_blocks(const std::string &file) { return file.substr(IZ_BLOCK); }

// Runs of 7 entries merged 3 at a time: 3,000 records make 429 runs and
// five merge passes before the last.  The tree is the same, block for
// block, as the one a build in one merge writes, and the temporary files
// are gone.
TEST_F(IndexTest, ManyMergePassesBuildTheSameTree) {
    ASSERT_GE(make_db(wide_records(3000)), 0);
    int16_t wide = izindex("W", "WIDE", 0, 0);
    int16_t qty = izindex("Q", "QTY", 0, 0);
    ASSERT_GE(wide, 0);
    ASSERT_GE(qty, 0);
    ASSERT_EQ(izunlock(-1), 0);
    const std::string one_merge = read_ndx("W.NDX").bytes;
    const auto qty_keys = [&] {
        std::vector<std::string> keys;
        for (const auto &e : skip_order(qty)) keys.push_back(e.first);
        return keys;
    };
    const std::vector<std::string> one_merge_qty = qty_keys();
    for (int fan_in : {3, 2, 600}) {
        SCOPED_TRACE(fan_in);
        BuildLimits limits(7, fan_in);
        ASSERT_EQ(izreindex(-1), 0);
        ASSERT_EQ(izunlock(-1), 0);
        EXPECT_EQ(izcheck(wide), 0);
        EXPECT_EQ(izcheck(qty), 0);
        const std::string passes = read_ndx("W.NDX").bytes;
        EXPECT_TRUE(tree_blocks(passes) == tree_blocks(one_merge)) << "the trees differ";
        EXPECT_EQ(qty_keys(), one_merge_qty);
        EXPECT_FALSE(temp_files_left());
    }
}

// A build removes the temporary files that killed builds left (named with
// a process number that no longer runs, or with its own, and whose open
// mark nobody holds) and leaves those of a running build and other files.
TEST_F(IndexTest, ABuildRemovesTheTemporaryFilesOfDeadBuildsOnly) {
    auto temp_name = [](pid_t pid) {
        char name[16];
        std::snprintf(name, sizeof name, "DT%06lX.T00", static_cast<unsigned long>(pid) & 0xFFFFFFul);
        return std::string(name);
    };
    pid_t dead = ::fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // A running build: a child that made its file and holds its mark until
    // the parent closes the pipe.
    int hold[2], ready[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t live = ::fork();
    if (live == 0) {
        ::close(hold[1]);
        int h = pl_open(temp_name(::getpid()).c_str(), PL_CREATE_NEW);
        if (h < 0 || pl_lock_shared(h, UZ_OPEN_MARK, 1, false) != 0) _exit(2);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) _exit(3);
        (void)::read(hold[0], &c, 1);
        _exit(0);
    }
    ASSERT_GT(live, 0);
    ::close(hold[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    for (const std::string &name : {temp_name(dead), temp_name(::getpid()), std::string("DTNOTHEX.T00"),
                                    std::string("DT123456.TMP")})
        std::ofstream(name, std::ios::binary) << "left behind";

    ASSERT_GE(make_db(wide_records(200)), 0);
    {
        BuildLimits limits(7, 0);
        ASSERT_GE(izindex("W", "WIDE", 0, 0), 0);
    }
    EXPECT_FALSE(fs::exists(temp_name(dead))) << "a dead build's file stays";
    EXPECT_FALSE(fs::exists(temp_name(::getpid()))) << "the file of a dead program with this number stays";
    EXPECT_TRUE(fs::exists(temp_name(live))) << "a running build's file was removed";
    EXPECT_TRUE(fs::exists("DTNOTHEX.T00"));
    EXPECT_TRUE(fs::exists("DT123456.TMP"));
    ::close(hold[1]);
    ASSERT_EQ(::waitpid(live, nullptr, 0), live);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace

namespace {

// izbuild called on its own, outside izreindex, builds through the
// temporary file as well.
TEST_F(IndexTest, BuildOnItsOwnGoesThroughRunsToo) {
    ASSERT_GE(make_db(wide_records(3000)), 0);
    int16_t ix = izindex("W", "WIDE", 0, 0);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(izlock(ix, 1), 0);
    EXPECT_EQ(izbuild(ix), 0);
    ASSERT_EQ(izunlock(ix), 0);
    EXPECT_EQ(izcheck(ix), 0);
    EXPECT_FALSE(temp_files_left());
}

}  // namespace

namespace {

bool sort_files_left() {
    for (const auto &e : fs::directory_iterator(fs::current_path())) {
        std::string n = e.path().filename().string();
        if (n.size() == 12 && n.rfind("DT", 0) == 0 && n.compare(8, 2, ".T") == 0) return true;
    }
    return false;
}

// A build killed in the middle leaves its sort files; the next build
// removes them.  Each child builds through many small runs and passes and
// is killed after a delay that grows each round, until one dies with its
// files on the disk.
TEST_F(IndexTest, SortFilesOfAKilledBuildAreRemovedByTheNextBuild) {
    ASSERT_GE(make_db(wide_records(3000)), 0);
    ASSERT_EQ(dzclose(), 0);
    bool left = false;
    for (int round = 0; round < 200 && !left; ++round) {
        pid_t child = ::fork();
        if (child == 0) {
            ndx::build_limits(7, 3);
            if (dzuse("T") < 0) _exit(2);
            izindex("K", "WIDE", 0, 0);
            _exit(0);
        }
        ASSERT_GT(child, 0);
        ::usleep(static_cast<useconds_t>(500 + 500 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        left = WIFSIGNALED(status) && sort_files_left();
    }
    ASSERT_TRUE(left) << "no child was killed while its sort files existed";
    ASSERT_GE(dzuse("T"), 0);
    BuildLimits limits(7, 3);
    ASSERT_GE(izindex("K", "WIDE", 0, 0), 0);
    EXPECT_FALSE(sort_files_left());
}

}  // namespace
