// Memory pools and the library's allocation routines.
//
// A pool is one heap block: four 16-bit header words followed by the entries.
// The pool variable points at entry 0, so the header lies just before it:
//
//   offset  size  meaning
//   -8      2     free head: first free entry, == entry count when none
//   -6      2     entry count
//   -4      2     entry size in bytes, both link words included
//   -2      2     growth increment
//    0      ...   entry n at n * entry size: next (int16), previous (int16),
//                 then the owner's record
//
// The block lives in memory only and is never written to a file, so the words
// are kept in native order.  Free entries are chained through their next word;
// the chain ends with the value of the entry count.

#include "core/pool.h"

#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace {

struct PoolState {
    int32_t fail_countdown;  // hzfail_allocation: allocations until one fails
    int32_t allocations;     // hzallocations
};
PoolState g_pool = {0, 0};

constexpr int kFreeHead = -8;
constexpr int kCount = -6;
constexpr int kEntrySize = HZ_OFF_ENTRY_SIZE;
constexpr int kGrowth = -2;
// The two link words must fit in every entry.
constexpr int16_t kMinEntrySize = 4;
// Entry numbers are signed 16-bit words.
constexpr int32_t kMaxEntries = 32767;

int16_t get_word(const char *pool, int offset) {
    int16_t v;
    std::memcpy(&v, pool + offset, sizeof v);
    return v;
}

void set_word(char *pool, int offset, int16_t v) { std::memcpy(pool + offset, &v, sizeof v); }

char *entry_at(char *pool, int16_t n) { return pool + static_cast<int32_t>(n) * get_word(pool, kEntrySize); }

int16_t next_of(char *pool, int16_t n) { return get_word(entry_at(pool, n), 0); }
int16_t prev_of(char *pool, int16_t n) { return get_word(entry_at(pool, n), 2); }
void set_next(char *pool, int16_t n, int16_t v) { set_word(entry_at(pool, n), 0, v); }
void set_prev(char *pool, int16_t n, int16_t v) { set_word(entry_at(pool, n), 2, v); }

bool in_pool(const char *pool, int16_t n) { return pool != nullptr && n >= 0 && n < get_word(pool, kCount); }

// The size of a block holding count entries, or -1 after reporting 920 when
// it would not fit in one block (or the entry numbers would not fit 16 bits).
int32_t block_size(int32_t count, int32_t entry_size) {
    int32_t size = count * entry_size + HZ_HEADER_BYTES;
    if (size > HZ_MAX_BLOCK || count > kMaxEntries) {
        uzreport(ERR_MEMORY_ALLOCATION, "hzcreate()", nullptr);
        return -1;
    }
    return size;
}

// Chains the free entries first .. last-1 each to its successor.
void chain_free(char *pool, int32_t first, int32_t last) {
    for (int32_t k = first; k < last; ++k) set_next(pool, static_cast<int16_t>(k), static_cast<int16_t>(k + 1));
}

// Takes entry n out of its list and returns its neighbour: the previous entry
// if there is one, else the following entry (negative when there is none).
int16_t unlink_entry(char *pool, int16_t n) {
    int16_t next = next_of(pool, n);
    int16_t prev = prev_of(pool, n);
    if (next >= 0) set_prev(pool, next, prev);
    if (prev >= 0) {
        set_next(pool, prev, next);
        return prev;
    }
    return next;
}

// Links entry n behind entry a (a negative: n forms a list of its own).
void link_behind(char *pool, int16_t a, int16_t n) {
    set_prev(pool, n, a);
    if (a < 0) {
        set_next(pool, n, -1);
        return;
    }
    int16_t after = next_of(pool, a);
    set_next(pool, n, after);
    set_next(pool, a, n);
    if (after >= 0) set_prev(pool, after, n);
}

// Grows a full pool by its growth increment: 0, or -1 after a report.
int16_t grow(char *&pool) {
    int32_t count = get_word(pool, kCount);
    int32_t size = get_word(pool, kEntrySize);
    int32_t growth = get_word(pool, kGrowth);
    int32_t bytes = block_size(count + growth, size);
    if (bytes < 0) return -1;
    char *block = static_cast<char *>(hzalloc(static_cast<uint16_t>(bytes)));
    if (block == nullptr) return -1;
    std::memcpy(block, pool - HZ_HEADER_BYTES, static_cast<size_t>(HZ_HEADER_BYTES + count * size));
    hzrelease(pool - HZ_HEADER_BYTES);
    pool = block + HZ_HEADER_BYTES;
    chain_free(pool, count, count + growth);
    set_word(pool, kCount, static_cast<int16_t>(count + growth));
    return 0;
}

#ifdef QX_MOVING_POOLS
// Test build: every take moves the pool to a new block and poisons and
// frees the old one, so that an entry address kept across a take is caught
// (AddressSanitizer reports the freed block; without it the poison shows).
// The block comes straight from the heap: fault tests count and fail only
// the allocations the routines ask for.
void move_pool(char *&pool) {
    size_t bytes = static_cast<size_t>(HZ_HEADER_BYTES + static_cast<int32_t>(get_word(pool, kCount)) *
                                                             get_word(pool, kEntrySize));
    char *block = static_cast<char *>(std::malloc(bytes));
    if (block == nullptr) return;  // it stays where it is
    std::memcpy(block, pool - HZ_HEADER_BYTES, bytes);
    std::memset(pool - HZ_HEADER_BYTES, 0xDB, bytes);
    std::free(pool - HZ_HEADER_BYTES);
    pool = block + HZ_HEADER_BYTES;
}
#endif

// True when this allocation is the one a test asked to fail.
bool injected_failure() {
    ++g_pool.allocations;
    if (g_pool.fail_countdown <= 0) return false;
    return --g_pool.fail_countdown == 0;
}

}  // namespace

int16_t hzfree_head(const char *pool) { return get_word(pool, kFreeHead); }
int16_t hzcount(const char *pool) { return get_word(pool, kCount); }

int16_t hzcreate(char *&pool, int16_t count, int16_t entry_size, int16_t growth) {
    if (count <= 0) count = 1;
    if (entry_size < kMinEntrySize) entry_size = kMinEntrySize;
    if (growth <= 0) growth = 1;
    int32_t bytes = block_size(count, entry_size);
    if (bytes < 0) return -1;
    char *block = static_cast<char *>(hzalloc(static_cast<uint16_t>(bytes)));
    if (block == nullptr) return -1;
    char *entries = block + HZ_HEADER_BYTES;
    set_word(entries, kFreeHead, 0);
    set_word(entries, kCount, count);
    set_word(entries, kEntrySize, entry_size);
    set_word(entries, kGrowth, growth);
    chain_free(entries, 0, count);
    pool = entries;
    return 0;
}

int16_t hztake(char *&pool, int16_t link_after) {
    if (pool == nullptr) return -1;
    // Linking behind an entry outside the pool would write outside the block.
    if (link_after >= hzcount(pool)) return -1;
    if (hzfree_head(pool) >= hzcount(pool)) {
        if (grow(pool) < 0) return -1;
    } else {
#ifdef QX_MOVING_POOLS
        move_pool(pool);
#endif
    }
    int16_t b = hzfree_head(pool);
    set_word(pool, kFreeHead, next_of(pool, b));
    if (link_after < 0) {
        set_next(pool, b, -1);
        set_prev(pool, b, -1);
    } else {
        link_behind(pool, link_after, b);
    }
    std::memset(entry_at(pool, b) + 4, 0, static_cast<size_t>(hzentry_size(pool) - 4));
    return b;
}

int16_t hzfree(char *&pool, int16_t entry) {
    if (!in_pool(pool, entry)) {
        uzreport(ERR_OVERWRITTEN_MEMORY, "HZFREE", nullptr);
        return -2;
    }
    int16_t result = unlink_entry(pool, entry);
    set_next(pool, entry, hzfree_head(pool));
    set_word(pool, kFreeHead, entry);
    return result;
}

void hzfree_list(char *&pool, int16_t member) {
    while (member >= 0) member = hzfree(pool, member);
}

int16_t hzunlink(char *&pool, int16_t entry) {
    if (!in_pool(pool, entry)) return -1;
    int16_t result = unlink_entry(pool, entry);
    set_next(pool, entry, -1);
    set_prev(pool, entry, -1);
    return result < 0 ? -1 : result;
}

int16_t hzlink(char *&pool, int16_t link_to, int16_t entry, int16_t before) {
    if (entry == link_to || entry < 0) return entry;
    // Entry numbers outside the block are refused rather than written through.
    if (!in_pool(pool, entry) || link_to >= hzcount(pool)) return -1;
    link_behind(pool, link_to, entry);
    if (before != 0 && link_to >= 0) {
        hzunlink(pool, link_to);
        link_behind(pool, entry, link_to);
    }
    return entry;
}

void *hzalloc(uint16_t bytes) {
    void *block = hzalloc_quiet(bytes);
    if (block == nullptr) {
        uzreport(ERR_OUT_OF_MEMORY, nullptr);
        return nullptr;
    }
    std::memset(block, 0, bytes);
    return block;
}

void *hzalloc_quiet(uint16_t bytes) {
    if (injected_failure()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void *hzalloc_large(size_t bytes) {
    if (injected_failure()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void hzrelease(void *block) { std::free(block); }

void hzfail_allocation(int32_t nth) { g_pool.fail_countdown = nth > 0 ? nth : 0; }

int32_t hzallocations() { return g_pool.allocations; }
