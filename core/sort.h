// uzsort: the in-place quicksort of fixed-size entries that the index build
// sorts its runs with.  It works in memory only: no file, no lock, no report.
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
