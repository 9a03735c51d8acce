// uzsort: the in-place quicksort of fixed-size entries; uzsort_prefix: the
// stable sort by a 64-bit key prefix that the index build sorts its runs
// with.  They work in memory only: no file, no lock, no report.
#pragma once

#include <cstdint>

// A comparison of the entries at first and second: positive when the first
// is greater, 0 or negative when not.  It must order the entries
// consistently (transitively) and must not change them.
using UZ_COMPARE = int16_t (*)(const void *first, const void *second);

// Largest entry, in bytes, the sort exchanges (larger entries are not sorted).
constexpr int UZ_SORT_ENTRY_MAX = 128;

// Sorts count entries of size bytes from first, in place, with compare.
// Nothing is done when first is null, count is below 2, or size is not 1 to
// UZ_SORT_ENTRY_MAX.  Needs no memory beyond the stack (the recursion goes
// only into the smaller part, so its depth stays below 32).  The pivot is the
// median of the first, middle and last entries; entries that compare less
// than the pivot go before it.  Equal entries end where that partitioning
// puts them, so the order of entries the comparison does not tell apart is
// fixed by the algorithm, not by their input order alone.
void uzsort(void *first, int32_t count, int16_t size, UZ_COMPARE compare);

// One key of a sort by prefix: the prefix, ordered as an unsigned number
// (the first key bytes, most significant first, or a number made
// sortable), and two words carried along.
struct UZ_PREFIX_ITEM {
    uint64_t prefix;  // what the sort orders by
    uint32_t record;  // carried along: the record number of the key
    uint32_t tag;     // carried along: the caller's word
};

// Sorts count items from items by prefix, keeping items of equal prefix in
// their order (stable): a radix sort of the prefix bytes, from the least
// significant, through scratch (room for count items); bytes that are the
// same in every item cost no pass.  The sorted items end in items; what
// scratch holds after is undefined.  Fewer than 32 items are sorted in
// place by insertion, without scratch.  Nothing is done when items or
// scratch is null or count is below 2.  Needs no memory beyond the stack
// (its byte counts take 16 KiB of it).
void uzsort_prefix(UZ_PREFIX_ITEM *items, UZ_PREFIX_ITEM *scratch, int64_t count);
