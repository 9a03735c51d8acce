// The bytes a build writes: a table of key types on records whose keys
// differ gives files equal, byte for byte, to those the earlier build wrote
// (their FNV-1a hashes, taken from that build), whatever the run sizes and
// merge passes; and equal keys stand in record-number order.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ndx/ndx_env.h"
#include "ndx/ndx_internal.h"

using namespace ndxtest;

namespace {

uint64_t fnv1a(const std::string &bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The date text of day d after 1 March 1900 (a plain civil calendar walk).
std::string date_text(int d) {
    int y = 1900, m = 3, day = 1;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < d; ++i) {
        int l = len[m - 1] + (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 1 : 0);
        if (++day > l) {
            day = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    return std::to_string(y * 10000 + m * 100 + day);
}

// 5,000 records, every key of every expression below different: the
// numbers are permutations (7919 is prime to 100003 and to 5003).
std::vector<Rec> distinct_records() {
    std::vector<Rec> recs;
    for (int i = 0; i < 5000; ++i) {
        const int p = static_cast<int>((static_cast<int64_t>(i) * 7919) % 100003);
        char name[16];
        std::snprintf(name, sizeof name, "%06d%c", p, 'A' + i % 26);
        Rec r;
        r.name = name;
        r.qty = (p - 50000) / 100.0;
        r.born = date_text(static_cast<int>((static_cast<int64_t>(i) * 7919) % 5003));
        r.wide = "W" + std::to_string(1000000 + p) + std::string(60, 'x') + std::to_string(i);
        recs.push_back(r);
    }
    return recs;
}

struct BuildLimits {
    BuildLimits(int32_t run_entries, int fan_in) { ndx::build_limits(run_entries, fan_in); }
    ~BuildLimits() { ndx::build_limits(0, 0); }
};

TEST_F(IndexTest, BuildsWriteTheBytesOfTheEarlierBuild) {
    std::vector<Rec> recs = distinct_records();
    ASSERT_GE(make_db(recs), 0);
    const struct {
        const char *expression;
        int16_t unique;
        uint64_t hash;
    } cases[] = {
        {"NAME", 0, 0x3b820351f1abd489ull},
        {"NAME", 1, 0x3a16ff22d53e196eull},
        {"SUBSTR(NAME,1,6)", 0, 0xde0823cb4cdd0c89ull},
        {"WIDE", 0, 0x546d3bbb252db122ull},
        {"QTY", 0, 0x578671f5fefdfb15ull},
        {"BORN", 0, 0xb55bbac52db5d176ull},
        {"QTY * -3 + 7", 1, 0xe0af787b55502274ull},
    };
    const struct {
        int32_t run_entries;
        int fan_in;
    } limits[] = {{0, 0}, {7, 3}, {1000, 2}};
    for (const auto &c : cases) {
        for (const auto &l : limits) {
            SCOPED_TRACE(std::string(c.expression) + " unique " + std::to_string(c.unique) + " runs of " +
                         std::to_string(l.run_entries) + ", fan-in " + std::to_string(l.fan_in));
            BuildLimits set(l.run_entries, l.fan_in);
            int16_t ix = izindex("G", c.expression, c.unique, 0);
            ASSERT_GE(ix, 0);
            ASSERT_EQ(izclose(ix), 0);
            EXPECT_EQ(fnv1a(file_bytes("G.NDX")), c.hash);
        }
    }
}

}  // namespace

namespace {

// Equal keys stand in record-number order, whatever the run sizes and
// merge passes: character keys shorter and longer than eight bytes,
// numeric keys (minus zero equal to zero, keeping its bytes) and dates
// (the blank date among them).  A unique build keeps the first record of
// each key.
TEST_F(IndexTest, EqualKeysStandInRecordOrderWhateverTheRuns) {
    std::vector<Rec> recs;
    for (int i = 0; i < 3000; ++i) {
        Rec r;
        r.name = "K" + std::to_string(i % 7);
        r.wide = "W" + std::to_string(i % 3);
        r.qty = (i % 5) - 2;
        r.born = i % 4 == 0 ? "        " : (i % 4 == 1 ? "19991231" : "20000101");
        r.flag = i % 3 == 0 ? '*' : ' ';
        recs.push_back(r);
    }
    ASSERT_GE(make_db(recs), 0);
    const char *expressions[] = {"NAME", "SUBSTR(NAME,1,2)", "WIDE", "QTY", "IIF(DELETED(), QTY * -1, QTY)", "BORN"};
    const struct {
        int32_t run_entries;
        int fan_in;
    } limits[] = {{0, 0}, {7, 3}, {1000, 2}};
    for (const char *expression : expressions) {
        // The expected order: every record's key as the index evaluates it,
        // sorted by key, equal keys in record order.
        int16_t ix = izindex("E", expression, 0, 0);
        ASSERT_GE(ix, 0);
        const bool number = iztype(ix) != 'C';
        const size_t bytes = static_cast<size_t>(izkey_bytes(ix));
        std::vector<std::pair<std::string, uint32_t>> expected;
        for (int32_t r = 1; r <= static_cast<int32_t>(recs.size()); ++r) {
            ASSERT_EQ(dzgo(r), 0);
            const char *key = izeval(ix);
            ASSERT_NE(key, nullptr);
            expected.push_back({std::string(key, bytes), static_cast<uint32_t>(r)});
        }
        ASSERT_EQ(izclose(ix), 0);
        std::stable_sort(expected.begin(), expected.end(), [number](const auto &a, const auto &b) {
            if (!number) return a.first < b.first;
            return uzget_double(reinterpret_cast<const uint8_t *>(a.first.data())) <
                   uzget_double(reinterpret_cast<const uint8_t *>(b.first.data()));
        });
        for (const auto &l : limits) {
            SCOPED_TRACE(std::string(expression) + ", runs of " + std::to_string(l.run_entries));
            BuildLimits set(l.run_entries, l.fan_in);
            ix = izindex("E", expression, 0, 0);
            ASSERT_GE(ix, 0);
            ASSERT_EQ(izclose(ix), 0);
            NdxFile f = read_ndx("E.NDX");
            std::vector<std::pair<std::string, uint32_t>> walked;
            f.walk(f.root(), walked);
            EXPECT_TRUE(walked == expected) << "the keys are not in key and record order";
        }
    }
    // Minus zero kept its bytes: the keys of deleted records of QTY 0.
    ASSERT_GE(izindex("Z", "IIF(DELETED(), QTY * -1, QTY)", 0, 0), 0);
    auto order = skip_order(izref("Z"));
    int minus_zero = 0;
    for (const auto &e : order) {
        const double v = uzget_double(reinterpret_cast<const uint8_t *>(e.first.data()));
        if (v == 0 && std::signbit(v)) ++minus_zero;
    }
    EXPECT_EQ(minus_zero, 200);

    dzunique_check() = 0;
    int16_t u = izindex("U", "NAME", 1, 0);
    ASSERT_GE(u, 0);
    order = skip_order(u);
    ASSERT_EQ(order.size(), 7u);
    for (const auto &e : order) EXPECT_EQ(e.second, std::stoi(e.first.substr(1)) + 1) << e.first;
}

}  // namespace
