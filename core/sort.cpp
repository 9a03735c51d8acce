// The quicksort of the index build.
//
// The partition advances over entries that compare less than the pivot and
// exchanges an entry that does not with one from the end that the pivot is
// greater than; the pivot then goes to the boundary when the entry there is
// less than it.  With a comparison that calls equal entries "less" (the
// numeric key comparison answers only greater or not greater), a range of
// equal keys makes every partition split off a single entry, which costs a
// full scan each time.  Such a step is recognised without the scan: when no
// entry of the range is greater than a known bound and the bound is below
// the pivot, every entry is less than the pivot and the partition is known
// to move the pivot to the end.  The result is the same permutation the
// plain algorithm makes, for any comparison that orders its entries
// consistently (transitively).
#include "core/sort.h"

#include <cstring>

namespace {

struct Sort {
    int16_t size;
    UZ_COMPARE compare;
    char *at(char *base, int64_t i) const { return base + i * size; }
    void exchange(char *a, char *b) const {
        if (a == b) return;
        char buffer[UZ_SORT_ENTRY_MAX];
        std::memcpy(buffer, a, static_cast<size_t>(size));
        std::memcpy(a, b, static_cast<size_t>(size));
        std::memcpy(b, buffer, static_cast<size_t>(size));
    }
};

// Sorts n entries from a.  bound, when not null, is an entry that no entry
// of the range compares greater than.
void sort_range(char *a, int64_t n, const Sort &s, const char *bound) {
    char bound_copy[UZ_SORT_ENTRY_MAX];
    char pivot[UZ_SORT_ENTRY_MAX];
    bool bounded = bound != nullptr;
    if (bounded) std::memcpy(bound_copy, bound, static_cast<size_t>(s.size));
    for (;;) {
        if (n < 3) {
            if (n == 2 && s.compare(s.at(a, 0), s.at(a, 1)) > 0) s.exchange(s.at(a, 0), s.at(a, 1));
            return;
        }
        int64_t middle = n / 2, last = n - 1;
        if (s.compare(s.at(a, middle), s.at(a, last)) > 0) s.exchange(s.at(a, middle), s.at(a, last));
        if (s.compare(s.at(a, middle), a) > 0)
            s.exchange(s.at(a, middle), a);
        else if (s.compare(a, s.at(a, last)) > 0)
            s.exchange(a, s.at(a, last));
        if (n == 3) {
            s.exchange(a, s.at(a, middle));
            return;
        }
        if (bounded && s.compare(bound_copy, a) < 0) {
            // Every entry is less than the pivot: it goes to the end.
            s.exchange(a, s.at(a, last));
            n = last;
            continue;
        }
        int64_t i = 1, j = last;
        while (i < j) {
            if (s.compare(s.at(a, i), a) < 0) {
                ++i;
                continue;
            }
            while (i < j) {
                if (s.compare(a, s.at(a, j)) > 0) {
                    s.exchange(s.at(a, i), s.at(a, j));
                    ++i;
                    --j;
                    break;
                }
                --j;
            }
        }
        std::memcpy(pivot, a, static_cast<size_t>(s.size));
        if (s.compare(s.at(a, i), a) < 0) s.exchange(s.at(a, i), a);
        // The two parts are disjoint, so the order in which they are sorted
        // does not matter: the smaller one is sorted by a call, the larger
        // one by the loop.  No entry before i is greater than the pivot.
        if (i <= n - i) {
            sort_range(a, i, s, pivot);
            a = s.at(a, i);
            n -= i;
        } else {
            sort_range(s.at(a, i), n - i, s, bounded ? bound_copy : nullptr);
            n = i;
            std::memcpy(bound_copy, pivot, static_cast<size_t>(s.size));
            bounded = true;
        }
    }
}

}  // namespace

void uzsort_prefix(UZ_PREFIX_ITEM *items, UZ_PREFIX_ITEM *scratch, int64_t count) {
    if (items == nullptr || scratch == nullptr || count < 2) return;
    if (count < 32) {
        // Insertion: stable, and cheaper than the passes for a few items.
        for (int64_t i = 1; i < count; ++i) {
            UZ_PREFIX_ITEM v = items[i];
            int64_t j = i;
            for (; j > 0 && items[j - 1].prefix > v.prefix; --j) items[j] = items[j - 1];
            items[j] = v;
        }
        return;
    }
    // The counts of every byte position, in one pass.
    int64_t counts[8][256] = {};
    for (int64_t i = 0; i < count; ++i) {
        uint64_t p = items[i].prefix;
        for (int b = 0; b < 8; ++b) ++counts[b][(p >> (8 * b)) & 0xFF];
    }
    UZ_PREFIX_ITEM *from = items, *to = scratch;
    for (int b = 0; b < 8; ++b) {
        int64_t *c = counts[b];
        // A byte the same in every item leaves the order as it is.
        if (c[(from[0].prefix >> (8 * b)) & 0xFF] == count) continue;
        int64_t at = 0;
        for (int v = 0; v < 256; ++v) {
            int64_t n = c[v];
            c[v] = at;
            at += n;
        }
        const int shift = 8 * b;
        for (int64_t i = 0; i < count; ++i) {
            const UZ_PREFIX_ITEM &e = from[i];
            to[c[(e.prefix >> shift) & 0xFF]++] = e;
        }
        UZ_PREFIX_ITEM *t = from;
        from = to;
        to = t;
    }
    if (from != items) std::memcpy(items, from, static_cast<size_t>(count) * sizeof *items);
}

void uzsort(void *first, int32_t count, int16_t size, UZ_COMPARE compare) {
    if (first == nullptr || count < 2 || size <= 0 || size > UZ_SORT_ENTRY_MAX) return;
    sort_range(static_cast<char *>(first), count, Sort{size, compare}, nullptr);
}
