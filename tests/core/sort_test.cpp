// uzsort gives exactly the permutation of the plain median-of-three
// quicksort it is built on (the order of entries its comparison does not
// tell apart is part of the index files it builds), and runs of equal
// numeric keys no longer take quadratic time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "core/file.h"
#include "core/sort.h"

namespace {

constexpr int16_t kSize = 12;  // an 8-byte double and a 4-byte record number

int16_t numeric(const void *a, const void *b) {
    return uzget_double(static_cast<const uint8_t *>(a)) > uzget_double(static_cast<const uint8_t *>(b)) ? 1 : -1;
}
int16_t bytes(const void *a, const void *b) {
    int r = std::memcmp(a, b, kSize);
    return static_cast<int16_t>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

// The algorithm as plainly written, without any shortcut.
void reference(char *a, long n, UZ_COMPARE cmp) {
    auto at = [&](long i) { return a + i * kSize; };
    auto swap = [&](long i, long j) {
        char t[kSize];
        std::memcpy(t, at(i), kSize);
        std::memcpy(at(i), at(j), kSize);
        std::memcpy(at(j), t, kSize);
    };
    if (n < 3) {
        if (n == 2 && cmp(at(0), at(1)) > 0) swap(0, 1);
        return;
    }
    long mid = n / 2, last = n - 1;
    if (cmp(at(mid), at(last)) > 0) swap(mid, last);
    if (cmp(at(mid), at(0)) > 0)
        swap(mid, 0);
    else if (cmp(at(0), at(last)) > 0)
        swap(0, last);
    if (n == 3) {
        swap(0, mid);
        return;
    }
    long i = 1, j = last;
    while (i < j) {
        if (cmp(at(i), at(0)) < 0) {
            ++i;
            continue;
        }
        while (i < j) {
            if (cmp(at(0), at(j)) > 0) {
                swap(i, j);
                ++i;
                --j;
                break;
            }
            --j;
        }
    }
    if (cmp(at(i), at(0)) < 0) swap(i, 0);
    reference(at(i), n - i, cmp);
    reference(a, i, cmp);
}

std::vector<char> entries(const std::vector<double> &keys) {
    std::vector<char> v(keys.size() * kSize);
    for (size_t i = 0; i < keys.size(); ++i) {
        uzput_double(reinterpret_cast<uint8_t *>(&v[i * kSize]), keys[i]);
        uzput32(reinterpret_cast<uint8_t *>(&v[i * kSize + 8]), static_cast<uint32_t>(i + 1));
    }
    return v;
}

TEST(Sort, SamePermutationAsThePlainAlgorithm) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        size_t n = rng() % 300;
        int distinct = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 2 : 40));
        std::vector<double> keys(n);
        for (double &k : keys) k = static_cast<double>(rng() % distinct);
        if (round % 7 == 0)
            for (size_t i = 0; i < n; ++i) keys[i] = static_cast<double>(i % 3 == 0 ? 5 : i);  // runs and steps
        for (UZ_COMPARE cmp : {numeric, bytes}) {
            std::vector<char> mine = entries(keys), plain = mine;
            uzsort(mine.data(), static_cast<int32_t>(n), kSize, cmp);
            reference(plain.data(), static_cast<long>(n), cmp);
            ASSERT_EQ(mine, plain) << "round " << round << " n " << n << " distinct " << distinct;
        }
    }
}

TEST(Sort, EqualNumericKeysSortInLinearishTime) {
    // 20,000 equal keys: the plain algorithm makes some 200 million
    // comparisons here; the shortcut a few tens of thousands.
    static int calls = 0;
    auto counting = [](const void *a, const void *b) -> int16_t {
        ++calls;
        return numeric(a, b);
    };
    std::vector<double> keys(20000, 3.0);
    keys[123] = 1.0;  // one smaller key keeps the range from being uniform
    std::vector<char> v = entries(keys);
    calls = 0;
    uzsort(v.data(), static_cast<int32_t>(keys.size()), kSize, counting);
    EXPECT_LT(calls, 200000);
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(uzget_double(reinterpret_cast<uint8_t *>(&v[(i - 1) * kSize])),
                  uzget_double(reinterpret_cast<uint8_t *>(&v[i * kSize])));
}

}  // namespace
