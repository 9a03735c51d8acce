// uzsort: the in-place quicksort of fixed-size entries that the index build
// sorts its runs with.
#pragma once

#include <cstdint>

// A comparison of two entries: positive when the first is greater.
using UZ_COMPARE = int16_t (*)(const void *first, const void *second);

// Largest entry the sort exchanges.
constexpr int UZ_SORT_ENTRY_MAX = 128;

// Sorts count entries of size bytes from first, in place.  The pivot is the
// median of the first, middle and last entries; entries that compare less
// than the pivot go before it.  Equal entries end where that partitioning
// puts them, so the order of entries the comparison does not tell apart is
// fixed by the algorithm, not by their input order alone.
void uzsort(void *first, int32_t count, int16_t size, UZ_COMPARE compare);
