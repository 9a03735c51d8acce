// Index files exchanged with Perl XBase::Index: trees that the library
// builds, grows by thousands of adds and removes with splits, and rebuilds
// are read back by the peer key for key, in order, with their record
// numbers, for character, numeric and date keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

const std::string kScript = QX_SOURCE_DIR "/tests/interop/xbase_index_dump.pl";

std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    *status = pclose(p);
    return out;
}

bool have_xbase_index() {
    int status = 0;
    run("/usr/bin/perl -MXBase::Index -e 1 >/dev/null 2>&1", &status);
    return status == 0;
}

// What the peer reads.
std::string peer_view(const std::string &file) {
    int status = 0;
    std::string out = run("/usr/bin/perl " + kScript + " " + file + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// What the library's own skip order says, in the peer's notation.
std::string own_view(int16_t ix) {
    std::string out = "X\t" + std::string(izexpression(ix)) + "\n";
    char type = iztype(ix);
    for (const auto &e : skip_order(ix)) {
        std::string key = e.first;
        if (type != 'C') {
            char text[64];
            std::snprintf(text, sizeof text, "%.10g", uzget_double(reinterpret_cast<const uint8_t *>(key.data())));
            key = text;
        }
        out += "K\t" + key + "\t" + std::to_string(e.second) + "\n";
    }
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

class NdxPeer : public IndexTest {
protected:
    void SetUp() override {
        IndexTest::SetUp();
        if (!have_xbase_index()) {
            if (std::getenv("CI") != nullptr) FAIL() << "Perl XBase (libdbd-xbase-perl) is missing in CI";
            GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is missing";
        }
    }
    // The peer's view of an index file equals the library's.
    void expect_same(int16_t ix, size_t keys) {
        ASSERT_EQ(izunlock(-1), 0);
        ASSERT_EQ(dzunlock(-1), 0);
        std::string own = own_view(ix);
        ASSERT_EQ(izunlock(-1), 0);
        std::string peer = peer_view(izname(ix));
        std::vector<std::string> a = lines(peer), b = lines(own);
        EXPECT_EQ(a.size(), keys + 1);
        EXPECT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (a[i] != b[i]) {
                ADD_FAILURE() << "line " << i << ": the peer reads \"" << a[i] << "\", the library \"" << b[i] << "\"";
                break;
            }
        }
    }
};

// Blank dates among them only when dated is false.
std::vector<Rec> records(int n, unsigned seed, bool dated = false) {
    std::mt19937 rng(seed);
    std::vector<Rec> recs;
    for (int i = 1; i <= n; ++i) {
        Rec r;
        r.name = "P" + std::to_string(rng() % 900);
        r.qty = static_cast<double>(static_cast<int>(rng() % 2000) - 1000) / 4;
        char date[9];
        std::snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(1900 + rng() % 200),
                      static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
        r.born = !dated && rng() % 20 == 0 ? "        " : date;
        recs.push_back(r);
    }
    return recs;
}

TEST_F(NdxPeer, BuiltTreesReadBackKeyForKey) {
    ASSERT_GE(make_db(records(4000, 1)), 0);
    for (const char *expression : {"NAME", "QTY", "BORN", "UPPER(NAME)+DTOS(BORN)"}) {
        SCOPED_TRACE(expression);
        int16_t ix = izindex("P", expression, 0, 0);
        ASSERT_GE(ix, 0);
        expect_same(ix, 4000);
        ASSERT_EQ(izclose(ix), 0);
    }
}

TEST_F(NdxPeer, IncrementallyChangedAndRebuiltTreesReadBack) {
    ASSERT_GE(make_db(records(300, 2)), 0);
    int16_t by_name = izindex("PN", "NAME", 0, 0);
    int16_t by_qty = izindex("PQ", "QTY", 0, 0);
    int16_t by_born = izindex("PB", "BORN", 0, 0);
    ASSERT_GE(by_name, 0);
    ASSERT_GE(by_qty, 0);
    ASSERT_GE(by_born, 0);
    ASSERT_EQ(dzunlock(-1), 0);
    // Thousands of appends and rewrites that change keys: every one removes
    // and adds a key in each index, with splits all along.
    std::mt19937 rng(3);
    std::vector<Rec> fresh = records(3000, 4, true);
    int32_t count = 300;
    for (const Rec &r : fresh) {
        int32_t n = rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % count + 1);
        if (n > 0) {
            ASSERT_EQ(dzgo(n), 0);
        }
        ASSERT_EQ(fzreplace(fzref("NAME"), r.name.c_str()), 0);
        ASSERT_EQ(fzreplace(fzref("QTY"), &r.qty), 0);
        ASSERT_EQ(fzreplace(fzref("BORN"), r.born.c_str()), 0);
        ASSERT_EQ(dzwrite(n), 0);
        if (n == 0) ++count;
    }
    for (int16_t ix : {by_name, by_qty, by_born}) {
        SCOPED_TRACE(izname(ix));
        EXPECT_EQ(izcheck(ix), 0);
        expect_same(ix, static_cast<size_t>(count));
    }
    ASSERT_EQ(izreindex(-1), 0);
    for (int16_t ix : {by_name, by_qty, by_born}) {
        SCOPED_TRACE(izname(ix));
        expect_same(ix, static_cast<size_t>(count));
    }
}

}  // namespace
