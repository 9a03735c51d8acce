// Thousands of writes of random sizes to random records, checked against an
// in-memory model: every text reads back, and the check finds the free
// chain and the used blocks covering the whole file, with no lost blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

class MemoModel : public MemoTest {};

int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v ? std::atoi(v) : fallback;
}

TEST_F(MemoModel, RandomWritesMatchTheModel) {
    const unsigned seed = static_cast<unsigned>(env_int("QX_MEMO_MODEL_SEED", 12345));
    const int writes = env_int("QX_MEMO_MODEL_WRITES", 4000);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Mostly texts of a few blocks, some empty, some of many blocks.
    auto random_length = [&]() {
        int kind = uniform(0, 19);
        if (kind == 0) return 0;
        if (kind < 12) return uniform(1, 520);
        if (kind < 19) return uniform(500, 3000);
        return uniform(3000, 20000);
    };

    int32_t field = make_notes();
    std::map<int32_t, std::string> model;  // record -> text
    int32_t records = 0;
    for (int i = 1; i <= writes; ++i) {
        std::string text = text_of(static_cast<size_t>(random_length()), static_cast<unsigned>(i));
        int32_t record = records == 0 || uniform(0, 9) == 0 ? 0 : uniform(1, records);
        ASSERT_EQ(write(field, record, text), static_cast<int16_t>(text.size())) << "write " << i;
        if (record == 0) record = ++records;
        model[record] = text;
        ASSERT_EQ(read(field, record), text) << "write " << i << " record " << record;
        ASSERT_EQ(mzexist(field), text.empty() ? 0 : 1);

        if (i % 250 == 0 || i == writes) {
            const MEMO_CHECK *s = mzcheck(field);
            ASSERT_NE(s, nullptr) << "write " << i;
            EXPECT_EQ(s->lost_blocks, 0) << "write " << i;
            int64_t length = static_cast<int64_t>(slurp("NOTES.DBT").size());
            EXPECT_EQ(s->used_blocks + s->free_blocks + 1, (length + 511) / 512) << "write " << i;
            int32_t used = 0;
            for (const auto &[r, t] : model) {
                ASSERT_EQ(read(field, r), t) << "write " << i << " record " << r;
                if (!t.empty()) used += static_cast<int32_t>((t.size() + 8 + 511) / 512);
            }
            EXPECT_EQ(s->used_blocks, used) << "write " << i;
        }
    }
    EXPECT_EQ(dzreccount(), records);
    EXPECT_EQ(uzlast_error(), 0);
}

}  // namespace
