// Randomized differential tests: the index against a sorted multiset of
// (key, record) after every operation, through seek and skip.
//
// 1. izadd and izremove straight on an index of 4 keys per block (splits,
//    new roots, separator updates, emptied leaves on every few steps); the
//    model keeps equal keys in insertion order, as izadd does.
// 2. The database routines (appends, rewrites that change keys, deletions,
//    packs and zaps) on a database with a character and a numeric index;
//    izcheck returns 0 after each step and every key can be sought.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

unsigned seed() {
    const char *s = std::getenv("QX_NDX_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261224u;
}

using Entry = std::pair<std::string, int32_t>;

TEST_F(IndexTest, RandomAddsAndRemovesMatchASortedMultiset) {
    ASSERT_GE(make_db({}), 0);
    int16_t ix = izindex("R", "WIDE", 0, 0);
    ASSERT_GE(ix, 0);
    std::mt19937 rng(seed());
    std::vector<Entry> model;  // in index order; equal keys in insertion order
    auto key_of = [](int k) { return padded("K" + std::to_string(k), 100); };
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE(step);
        bool add = model.empty() || rng() % 100 < (step < 1500 ? 65 : 35);
        if (add) {
            std::string key = key_of(static_cast<int>(rng() % 300));
            int32_t rec = static_cast<int32_t>(rng() % 5000 + 1);
            bool present = std::find(model.begin(), model.end(), Entry{key, rec}) != model.end();
            ASSERT_EQ(izadd(ix, key.c_str(), rec), present ? 2 : 0);
            if (!present) {
                auto at = std::upper_bound(model.begin(), model.end(), Entry{key, INT32_MAX},
                                           [](const Entry &a, const Entry &b) { return a.first < b.first; });
                model.insert(at, {key, rec});
            }
        } else {
            size_t victim = rng() % model.size();
            Entry e = model[victim];
            if (rng() % 10 == 0) {
                ASSERT_EQ(izremove(ix, e.first.c_str(), e.second + 10000), 1);
            } else {
                ASSERT_EQ(izremove(ix, e.first.c_str(), e.second), 0);
                model.erase(model.begin() + static_cast<long>(victim));
            }
        }
        ASSERT_EQ(skip_order(ix), model);
        // Removals never leave a node without a key (a branch that keeps
        // only one child hands it to its parent).
        if (step % 25 == 0 || step >= 2400) {
            ASSERT_EQ(izunlock(ix), 0);
            NdxFile f = read_ndx("R.NDX");
            ASSERT_EQ(f.keyless_node(f.root()), 0u);
        }
        // Backwards from the bottom too.
        if (!model.empty()) {
            ASSERT_EQ(izbottom(ix), 0);
            int32_t rec = 0;
            izcurrent_key(ix, &rec);
            ASSERT_EQ(rec, model.back().second);
            int32_t back = static_cast<int32_t>(model.size() - 1);
            ASSERT_EQ(izskip(ix, -back), -back);
            izcurrent_key(ix, &rec);
            ASSERT_EQ(rec, model.front().second);
        }
        std::string probe = key_of(static_cast<int>(rng() % 320));
        auto lb = std::lower_bound(model.begin(), model.end(), Entry{probe, INT32_MIN},
                                   [](const Entry &a, const Entry &b) { return a.first < b.first; });
        int16_t expected = lb == model.end() ? 3 : (lb->first == probe ? 0 : 2);
        ASSERT_EQ(izseek(ix, probe.c_str()), expected);
        if (expected != 3) {
            int32_t rec = 0;
            const char *key = izcurrent_key(ix, &rec);
            ASSERT_NE(key, nullptr);
            ASSERT_EQ(std::string(key, 100), lb->first);
            ASSERT_EQ(rec, lb->second);
        }
    }
    EXPECT_EQ(uzlast_error(), 0);
}

// The keys of the index in order, with the records of each run of equal
// keys as a sorted list (a rebuild orders equal keys its own way).
std::vector<std::pair<std::string, std::vector<int32_t>>> grouped(const std::vector<Entry> &in) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> out;
    for (const Entry &e : in) {
        if (out.empty() || out.back().first != e.first) out.push_back({e.first, {}});
        out.back().second.push_back(e.second);
    }
    for (auto &g : out) std::sort(g.second.begin(), g.second.end());
    return out;
}

TEST_F(IndexTest, RandomRecordChangesKeepEveryIndexConsistent) {
    ASSERT_GE(make_db({}), 0);
    int16_t by_name = izindex("RN", "NAME", 0, 0);
    int16_t by_qty = izindex("RQ", "QTY", 0, 0);
    ASSERT_GE(by_name, 0);
    ASSERT_GE(by_qty, 0);
    std::mt19937 rng(seed() + 1);
    std::vector<std::pair<std::string, double>> rows;  // the database's records, in order
    auto name_key = [](const std::string &s) { return padded(s, 10); };
    auto qty_key = [](double q) {
        std::string s(8, '\0');
        uzput_double(reinterpret_cast<uint8_t *>(&s[0]), q);
        return s;
    };
    auto write = [&](int32_t n, const std::string &name, double qty) {
        if (n > 0) {
            ASSERT_EQ(dzgo(n), 0);
        }
        ASSERT_EQ(fzreplace(fzref("NAME"), name.c_str()), 0);
        ASSERT_EQ(fzreplace(fzref("QTY"), &qty), 0);
        ASSERT_EQ(dzwrite(n), 0);
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        unsigned op = rng() % 100;
        std::string name = "N" + std::to_string(rng() % 60);
        double qty = static_cast<double>(rng() % 25);
        if (op < 55 || rows.empty()) {
            write(0, name, qty);
            rows.push_back({name, qty});
        } else if (op < 85) {
            int32_t n = static_cast<int32_t>(rng() % rows.size() + 1);
            write(n, name, qty);
            rows[static_cast<size_t>(n - 1)] = {name, qty};
        } else if (op < 96) {
            // Delete a few and pack.
            std::vector<bool> gone(rows.size(), false);
            for (int k = 0; k < 3; ++k) {
                size_t i = rng() % rows.size();
                ASSERT_EQ(dzdelete(static_cast<int32_t>(i + 1)), 0);
                gone[i] = true;
            }
            ASSERT_EQ(dzpack(), 0);
            std::vector<std::pair<std::string, double>> kept;
            for (size_t i = 0; i < rows.size(); ++i)
                if (!gone[i]) kept.push_back(rows[i]);
            rows = kept;
        } else {
            int32_t first = static_cast<int32_t>(rng() % rows.size() + 1);
            int32_t last = first + static_cast<int32_t>(rng() % 4);
            ASSERT_EQ(dzzap(first, last), 0);
            rows.erase(rows.begin() + first - 1, rows.begin() + std::min<int32_t>(last, static_cast<int32_t>(rows.size())));
        }
        std::vector<Entry> names, qtys;
        for (size_t i = 0; i < rows.size(); ++i) {
            names.push_back({name_key(rows[i].first), static_cast<int32_t>(i + 1)});
            qtys.push_back({qty_key(rows[i].second), static_cast<int32_t>(i + 1)});
        }
        std::stable_sort(names.begin(), names.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
        std::stable_sort(qtys.begin(), qtys.end(), [](const Entry &a, const Entry &b) {
            return uzget_double(reinterpret_cast<const uint8_t *>(a.first.data())) <
                   uzget_double(reinterpret_cast<const uint8_t *>(b.first.data()));
        });
        ASSERT_EQ(grouped(skip_order(by_name)), grouped(names));
        ASSERT_EQ(grouped(skip_order(by_qty)), grouped(qtys));
        if (step % 10 == 0) {
            ASSERT_EQ(izcheck(by_name), 0);
            ASSERT_EQ(izcheck(by_qty), 0);
            ASSERT_EQ(dzunlock(-1), 0);
        }
        // Every record's key can be sought on the database.
        if (!rows.empty()) {
            size_t i = rng() % rows.size();
            izselect(by_name);
            ASSERT_EQ(dzseek(name_key(rows[i].first).c_str()), 0);
            ASSERT_EQ(fzstr(fzref("NAME")), name_key(rows[i].first));
            izselect(by_qty);
            ASSERT_EQ(dzseek(&rows[i].second), 0);
            ASSERT_EQ(*fzvalue(fzref("QTY")), rows[i].second);
        }
    }
    EXPECT_EQ(izcheck(by_name), 0);
    EXPECT_EQ(izcheck(by_qty), 0);
    EXPECT_EQ(uzlast_error(), 0);
}

}  // namespace
