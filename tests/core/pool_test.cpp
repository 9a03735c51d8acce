// Memory pools: entry numbers, lists, growth, reuse and the fatal reports.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/pool.h"
#include "report_child.h"

namespace {

// A payload of mixed field sizes. hzsize_of gives the entry size for it, and hzrecord finds it
// inside an entry by the entry's number.
struct Rec {
    int32_t id;
    double value;
    char name[10];
};

// A pool that gives its block back when the test ends.
struct Pool {
    // This points behind the block's header, not at the start of the allocation. The pool calls
    // take it by reference, since growth needs a new block and must change it.
    char *p = nullptr;
    ~Pool() {
        // The allocation starts HZ_HEADER_BYTES earlier, and that address is the one to release.
        if (p) hzrelease(p - HZ_HEADER_BYTES);
    }
};

// The members of the list containing n, from its head.
std::vector<int16_t> list_of(char *pool, int16_t n) {
    // Bounded by the entry count, so a broken chain fails instead of looping.
    for (int steps = hzcount(pool); *hzprevious(pool, n) >= 0 && steps-- > 0;) n = *hzprevious(pool, n);
    // The loop below stops at one member more than the pool has entries, so a chain that runs in a
    // circle gives a list that is too long and fails the comparison.
    std::vector<int16_t> out;
    for (; n >= 0 && out.size() <= static_cast<size_t>(hzcount(pool)); n = *hznext(pool, n)) out.push_back(n);
    return out;
}

// Free entries are chained through their next links. The chain ends at a negative number or at the
// entry count, which is what the last entry of a fresh pool holds; the set also stops the walk at
// a repeated number.
std::set<int16_t> free_entries(char *pool) {
    std::set<int16_t> out;
    for (int16_t n = hzfree_head(pool); n >= 0 && n < hzcount(pool) && out.insert(n).second; n = *hznext(pool, n)) {
    }
    return out;
}

TEST(Pool, CreateTakesSmallArgumentsAsMinimums) {
    struct Case {
        int16_t count, size, growth;
        int16_t want_count, want_size;
    };
    // An entry always holds its two link words, so sizes below 4 become 4.
    const Case cases[] = {
        {0, 0, 0, 1, 4}, {-3, -1, -2, 1, 4}, {1, 2, 1, 1, 4}, {3, 24, 2, 3, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " size " << c.size << " growth " << c.growth);
        Pool pool;
        ASSERT_EQ(hzcreate(pool.p, c.count, c.size, c.growth), 0);
        EXPECT_EQ(hzcount(pool.p), c.want_count);
        EXPECT_EQ(hzentry_size(pool.p), c.want_size);
        EXPECT_EQ(hzfree_head(pool.p), 0);
        // A growth of 0 or less grows by one entry.
        for (int16_t k = 0; k < c.want_count; ++k) ASSERT_EQ(hztake(pool.p, -1), k);
        // All entries are taken by now, so the next take has to grow the pool: one entry becomes
        // two and the new one is number 1.
        if (c.growth <= 0) {
            EXPECT_EQ(hztake(pool.p, -1), c.want_count);
            EXPECT_EQ(hzcount(pool.p), c.want_count + 1);
        }
    }
}

// Entry numbers stay valid when the pool grows, but addresses do not. This is why each record is
// looked up again by number after the third take.
TEST(Pool, GrowthKeepsNumbersContentsAndLinks) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 2, hzsize_of<Rec>(), 3), 0);
    int16_t a = hztake(pool.p, -1);
    int16_t b = hztake(pool.p, a);
    hzrecord<Rec>(pool.p, a)->id = 11;
    hzrecord<Rec>(pool.p, b)->value = 2.5;
    std::strcpy(hzrecord<Rec>(pool.p, b)->name, "second");

    // Both entries are in use, so this take grows the pool from 2 to 5. It gets number 2, which
    // leaves 3 and 4 free.
    int16_t c = hztake(pool.p, b);
    EXPECT_EQ(c, 2);  // the old entry count
    EXPECT_EQ(hzcount(pool.p), 5);
    EXPECT_EQ(hzrecord<Rec>(pool.p, a)->id, 11);
    EXPECT_EQ(hzrecord<Rec>(pool.p, b)->value, 2.5);
    EXPECT_STREQ(hzrecord<Rec>(pool.p, b)->name, "second");
    EXPECT_EQ(list_of(pool.p, a), (std::vector<int16_t>{a, b, c}));
    EXPECT_EQ(free_entries(pool.p), (std::set<int16_t>{3, 4}));
}

// The second argument of hztake names the entry to link behind; -1 starts a list of its own.
TEST(Pool, TakeLinksBehindTheGivenEntry) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 4, hzsize_of<Rec>(), 1), 0);
    int16_t a = hztake(pool.p, -1);
    int16_t c = hztake(pool.p, a);
    // c already follows a, so b has to be put between them, and the links of both neighbours
    // change.
    int16_t b = hztake(pool.p, a);  // between a and c
    EXPECT_EQ(list_of(pool.p, c), (std::vector<int16_t>{a, b, c}));
    EXPECT_EQ(*hzprevious(pool.p, c), b);
    int16_t lone = hztake(pool.p, -1);
    EXPECT_EQ(*hznext(pool.p, lone), -1);
    EXPECT_EQ(*hzprevious(pool.p, lone), -1);
}

// Freed entries are used again in reverse order, and their old contents must not show through in
// the new use.
TEST(Pool, LastFreedIsTakenFirstAndComesBackZeroed) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 4, hzsize_of<Rec>(), 1), 0);
    int16_t e[4];
    for (int16_t &n : e) {
        n = hztake(pool.p, -1);
        Rec *r = hzrecord<Rec>(pool.p, n);
        // The record is filled with a value other than zero, so bytes that are not cleared on the
        // next take are noticed.
        std::memset(r, 0xAB, sizeof *r);
    }
    hzfree(pool.p, e[1]);
    hzfree(pool.p, e[3]);
    EXPECT_EQ(hztake(pool.p, -1), e[3]);
    EXPECT_EQ(hztake(pool.p, -1), e[1]);
    // hznext gives the address of the entry's start. Bytes 0 to 3 hold the two link words, which
    // are -1 in an entry without neighbours, so the check for zeros starts at byte 4.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(hznext(pool.p, e[1]));
    for (int i = 4; i < hzentry_size(pool.p); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // The pool was full again, so the next take grows it.
    EXPECT_EQ(hztake(pool.p, -1), 4);
}

// The result lets a caller carry on with the list after its current entry is gone: the previous
// entry if there is one, otherwise the next, and a negative number once the list is empty.
TEST(Pool, FreeReturnsTheNeighbour) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 6, hzsize_of<Rec>(), 1), 0);
    int16_t only = hztake(pool.p, -1);
    EXPECT_LT(hzfree(pool.p, only), 0);

    int16_t a = hztake(pool.p, -1);
    int16_t b = hztake(pool.p, a);
    int16_t c = hztake(pool.p, b);
    EXPECT_EQ(hzfree(pool.p, b), a);  // the previous entry
    EXPECT_EQ(list_of(pool.p, a), (std::vector<int16_t>{a, c}));
    EXPECT_EQ(hzfree(pool.p, a), c);  // the head: the new head
    EXPECT_EQ(*hzprevious(pool.p, c), -1);
}

// Two lists are taken in turns, so their numbers are mixed: x and y are 0 and 4, while a to d are
// 1, 2, 3 and 5. Freeing must therefore follow the links and not a range of numbers.
TEST(Pool, FreeListFromTheMiddleFreesThatListOnly) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 8, hzsize_of<Rec>(), 1), 0);
    int16_t x = hztake(pool.p, -1);
    int16_t a = hztake(pool.p, -1);
    int16_t b = hztake(pool.p, a);
    int16_t c = hztake(pool.p, b);
    int16_t y = hztake(pool.p, x);
    int16_t d = hztake(pool.p, c);
    // Starting at b also frees a, which stands before it, so the walk goes in both directions.
    hzfree_list(pool.p, b);
    std::set<int16_t> freed = free_entries(pool.p);
    // Entries 6 and 7 were never taken and are free from the start.
    EXPECT_EQ(freed, (std::set<int16_t>{a, b, c, d, 6, 7}));
    EXPECT_EQ(list_of(pool.p, y), (std::vector<int16_t>{x, y}));
    hzfree_list(pool.p, -1);  // an empty list: nothing happens
    EXPECT_EQ(free_entries(pool.p), freed);
}

// Unlinking takes an entry out of its list without freeing it. Its contents stay in use and both
// its links become -1, so hzlink can put it in elsewhere.
TEST(Pool, UnlinkAndLink) {
    Pool pool;
    ASSERT_EQ(hzcreate(pool.p, 5, hzsize_of<Rec>(), 1), 0);
    int16_t a = hztake(pool.p, -1);
    int16_t b = hztake(pool.p, a);
    int16_t c = hztake(pool.p, b);

    // Removing the head returns the entry that is now the head.
    EXPECT_EQ(hzunlink(pool.p, a), b);
    EXPECT_EQ(*hznext(pool.p, a), -1);
    EXPECT_EQ(*hzprevious(pool.p, a), -1);
    EXPECT_EQ(list_of(pool.p, c), (std::vector<int16_t>{b, c}));
    EXPECT_EQ(hzunlink(pool.p, -1), -1);

    // Before the head: a becomes the new head.
    EXPECT_EQ(hzlink(pool.p, b, a, 1), a);
    EXPECT_EQ(list_of(pool.p, c), (std::vector<int16_t>{a, b, c}));
    EXPECT_EQ(*hzprevious(pool.p, a), -1);

    // Behind the tail, and before a middle member.
    int16_t d = hztake(pool.p, -1);
    // The last argument picks the side: 0 links behind the given entry, 1 before it. The result is
    // the entry that was linked.
    EXPECT_EQ(hzlink(pool.p, c, d, 0), d);
    int16_t e = hztake(pool.p, -1);
    EXPECT_EQ(hzlink(pool.p, b, e, 1), e);
    EXPECT_EQ(list_of(pool.p, d), (std::vector<int16_t>{a, e, b, c, d}));
    // The lists above are compared along the next links only, so this loop checks that each
    // previous link agrees with them.
    for (int16_t n : list_of(pool.p, a)) {
        if (*hznext(pool.p, n) >= 0) {
            EXPECT_EQ(*hzprevious(pool.p, *hznext(pool.p, n)), n);
        }
    }

    // Linking to itself or a negative entry changes nothing.
    EXPECT_EQ(hzlink(pool.p, b, b, 1), b);
    EXPECT_EQ(hzlink(pool.p, b, -1, 0), -1);
    EXPECT_EQ(list_of(pool.p, d), (std::vector<int16_t>{a, e, b, c, d}));
}

TEST(Pool, BlockOfExactlyTheLimitIsAllowed) {
    Pool pool;
    // 8187 entries of 8 bytes plus the 8 header bytes make 65,504.
    ASSERT_EQ(hzcreate(pool.p, 8187, 8, 1), 0);
    EXPECT_EQ(hzcount(pool.p), 8187);
    // In a fresh pool each free entry points to the next number, so the last one, 8186, holds
    // 8187. That equals the entry count and marks the end.
    EXPECT_EQ(*hznext(pool.p, 8186), 8187);
}

TEST(Pool, AllocZeroFillsAndQuietAllocReportsNothing) {
    unsigned char *block = static_cast<unsigned char *>(hzalloc(300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0);
    hzrelease(block);
    // The next allocation fails, and only that one, so the second quiet request succeeds again.
    hzfail_allocation(1);
    EXPECT_EQ(hzalloc_quiet(100), nullptr);  // no report, no exit
    void *again = hzalloc_quiet(100);
    EXPECT_NE(again, nullptr);
    hzrelease(again);
}

// The fatal errors: each shows its window and ends the program with exit
// code 1 once a key is pressed.

const char *kRow1_920 = "          Error Number:    920";
// The report sets the number right-aligned in seven places, so four blanks come before its three
// digits.
const char *kRow1_950 = "          Error Number:    950";

// Row 2 stays empty, and one empty row separates the last text from the key prompt. The prompt is
// therefore on row 6 with an extra text and on row 5 without one, where row4 is null. This has to
// run inside the child process, whose screen is checked.
void expect_fatal_rows(const char *row1, const char *row3, const char *row4, int press_row) {
    report_child::expected_rows[1] = row1;
    report_child::expected_rows[3] = row3;
    report_child::expected_rows[4] = row4;
    report_child::expected_rows[press_row] = "          Press a key ...";
}

// One entry more than the limit allows: 8188 times 8 plus the 8 header bytes make 65,512, above
// 65,504.
TEST(PoolDeath, CreateBeyondTheLimitReports920) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            report_child::start("\"x\"");
            expect_fatal_rows(kRow1_920, "          Memory Allocation Error", "          hzcreate()", 6);
            char *p = nullptr;
            hzcreate(p, 8188, 8, 1);
        },
        testing::ExitedWithCode(1), "screen ok exit 1 cursor 23,0");
}

// The pool starts at its largest size, so the 8187 takes succeed without growth. The next one
// would need 8188 entries and ends the program; the report names hzcreate() although the call was
// hztake.
TEST(PoolDeath, GrowthBeyondTheLimitReports920) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            report_child::start("\"x\"");
            expect_fatal_rows(kRow1_920, "          Memory Allocation Error", "          hzcreate()", 6);
            char *p = nullptr;
            hzcreate(p, 8187, 8, 1);
            for (int k = 0; k < 8187; ++k) hztake(p, -1);
            // The pool is full and usable; one more entry would not fit.
            if (hztake(p, -1) >= 0) std::fprintf(stderr, "took an entry past the limit\n");
        },
        testing::ExitedWithCode(1), "screen ok exit 1 cursor 23,0");
}

TEST(PoolDeath, FreeOfABadNumberReports950) {
    report_child::use_fresh_children();
    // Valid numbers in a pool of 3 are 0 to 2, so these two lie just outside on either side.
    for (int16_t bad : {int16_t(-1), int16_t(3)}) {
        SCOPED_TRACE(bad);
        EXPECT_EXIT(
            {
                report_child::start("\"x\"");
                expect_fatal_rows(kRow1_950, "          Overwritten Memory", "          HZFREE", 6);
                char *p = nullptr;
                hzcreate(p, 3, 8, 1);
                hzfree(p, bad);
            },
            testing::ExitedWithCode(1), "screen ok exit 1 cursor 23,0");
    }
}

TEST(PoolDeath, FailedAllocationReports900) {
    report_child::use_fresh_children();
    // The failure is set only after the pool is created and both entries are taken. Set earlier,
    // it would hit the allocation in hzcreate and not the growth that is tested here.
    EXPECT_EXIT(
        {
            report_child::start("\"x\"");
            expect_fatal_rows("          Error Number:    900", "          Out of Memory", nullptr, 5);
            char *p = nullptr;
            hzcreate(p, 2, 8, 1);
            hztake(p, -1);
            hztake(p, -1);
            hzfail_allocation(1);
            hztake(p, -1);  // growth needs a new block
        },
        testing::ExitedWithCode(1), "screen ok exit 1 cursor 23,0");
}

}  // namespace
