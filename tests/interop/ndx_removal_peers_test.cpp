// Index files that have lost many keys, read by Perl XBase::Index.  Removals
// that empty a node used to leave a branch with no key and only its
// rightmost child; the peer takes such a branch for an empty leaf and skips
// every key below it.  After thousands of random rewrites (each removes a
// key and adds one) and appends, on 100-byte keys (four to a block, so
// that the tree is deep and nodes empty often), the peer must read every
// key of the index, in the library's order, and no node but an empty root
// may be without a key.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "interop/peers.h"
#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

const std::string kDump = peers::kScripts + "xbase_index_dump.pl";

bool have_xbase_index() { return peers::have(std::string(peers::kPerl) + " -MXBase::Index -e 1"); }

class NdxRemovalPeer : public IndexTest {
protected:
    void SetUp() override {
        IndexTest::SetUp();
        REQUIRE_PEER(have_xbase_index(), "Perl XBase::Index (Debian package libdbd-xbase-perl)");
    }
    // Key and record lines as the peer prints them, in index order.
    static std::vector<std::string> peer_keys(const std::string &file) {
        int status = 0;
        std::string out = peers::run(std::string(peers::kPerl) + " " + kDump + " " + file + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> keys;
        size_t start = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\n') continue;
            std::string line = out.substr(start, i - start);
            if (line.rfind("K\t", 0) == 0) keys.push_back(line.substr(2));
            start = i + 1;
        }
        return keys;
    }
    // The same lines from the library's own walk.
    static std::vector<std::string> own_keys(int16_t ix) {
        std::vector<std::string> keys;
        for (const auto &e : skip_order(ix)) keys.push_back(e.first + "\t" + std::to_string(e.second));
        return keys;
    }
    // The peer and the library agree key for key, and the file has no
    // keyless node below the root.
    static void expect_peer_finds_every_key(int16_t ix, size_t records) {
        ASSERT_EQ(izunlock(-1), 0);
        ASSERT_EQ(dzunlock(-1), 0);
        std::vector<std::string> own = own_keys(ix);
        ASSERT_EQ(izunlock(-1), 0);
        EXPECT_EQ(own.size(), records);
        std::vector<std::string> peer = peer_keys(izname(ix));
        EXPECT_EQ(peer.size(), own.size()) << "the peer reads " << peer.size() << " of " << own.size() << " keys";
        for (size_t i = 0; i < peer.size() && i < own.size(); ++i) {
            if (peer[i] != own[i]) {
                ADD_FAILURE() << "key " << i << ": the peer reads \"" << peer[i] << "\", the library \"" << own[i]
                              << "\"";
                break;
            }
        }
        NdxFile f = read_ndx(izname(ix));
        EXPECT_EQ(f.keyless_node(f.root()), 0u) << "a node without a key";
    }
    static void rewrite(int32_t n, const std::string &wide) {
        if (n > 0) {
            ASSERT_EQ(dzgo(n), 0);
        }
        ASSERT_EQ(fzreplace(fzref("WIDE"), wide.c_str()), 0);
        ASSERT_EQ(dzwrite(n), 0);
    }
};

std::string wide_key(std::mt19937 &rng) { return "P" + std::to_string(rng() % 100000); }

TEST_F(NdxRemovalPeer, EveryKeyIsFoundAfterManyRandomRewrites) {
    std::mt19937 rng(19);
    std::vector<Rec> recs;
    for (int i = 0; i < 600; ++i) {
        Rec r;
        r.name = "N" + std::to_string(i);
        r.wide = wide_key(rng);
        recs.push_back(r);
    }
    ASSERT_GE(make_db(recs), 0);
    int16_t ix = izindex("PW", "WIDE", 0, 0);
    ASSERT_GE(ix, 0);
    int32_t count = 600;
    for (int step = 0; step < 3000; ++step) {
        // Mostly rewrites that move a key far away, some appends; keys
        // drawn from a narrowing range empty whole subtrees.
        bool append = rng() % 5 == 0;
        int32_t n = append ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(count) + 1);
        std::string wide = step < 1500 ? wide_key(rng) : "Q" + std::to_string(rng() % (3000 - step + 50));
        rewrite(n, wide);
        if (append) ++count;
    }
    EXPECT_EQ(izcheck(ix), 0);
    expect_peer_finds_every_key(ix, static_cast<size_t>(count));
}

// Twelve records: moving the keys of the first leaves above every other
// key empties them one after another, down to a root with one child.
TEST_F(NdxRemovalPeer, EveryKeyIsFoundAfterTheFirstLeavesEmpty) {
    std::vector<Rec> recs;
    for (int i = 1; i <= 12; ++i) {
        Rec r;
        r.name = "N" + std::to_string(i);
        r.wide = "K" + std::to_string(100 + i);
        recs.push_back(r);
    }
    ASSERT_GE(make_db(recs), 0);
    int16_t ix = izindex("PS", "WIDE", 0, 0);
    ASSERT_GE(ix, 0);
    for (int32_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        rewrite(n, "Z" + std::to_string(100 + n));
        expect_peer_finds_every_key(ix, 12);
    }
    for (int32_t n = 12; n >= 1; --n) {
        SCOPED_TRACE(n);
        rewrite(n, "A" + std::to_string(200 - n));
        expect_peer_finds_every_key(ix, 12);
    }
}

}  // namespace
