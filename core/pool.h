// Memory pools: one block of at most 65,504 bytes holding a header of four
// 16-bit words and an array of fixed-size entries.  An entry is known by its
// number, which is the reference number handed to callers (database, index
// file, window, menu item, data-entry field ...).  Entries in use are chained
// into doubly linked lists by number; free entries form a chain through their
// next word.  Also the library's allocation routines.
//
// Pools live in memory only: no routine here touches a file or takes a lock.
// The errors they report (900, 920, 950) are fatal: the report ends the
// program with exit code 1, so a -1 or null after one reaches a caller only
// in a program whose error window routine returns (see core/error.h).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Block layout (native byte order, in memory only):
//   offset -8  free head        int16  first free entry; == entry count when none
//   offset -6  entry count      int16
//   offset -4  entry size       int16  bytes per entry, link words included
//   offset -2  growth increment int16
//   offset  0  entry 0, entry 1, ...   entry n at n * entry size
// The pool variable holds the address of entry 0 (null: no pool).
// Largest pool block in bytes, header included.
constexpr int32_t HZ_MAX_BLOCK = 65504;
// Bytes of the header in front of entry 0.
constexpr int HZ_HEADER_BYTES = 8;

// One entry: the two link words, then the owner's record.  The record is
// aligned for its own members, so an entry's size is sizeof(HZ_ENTRY<T>).
template <class T>
struct HZ_ENTRY {
    int16_t next;  // next entry of the list (or of the free chain), -1 none
    int16_t previous;  // previous entry of the list, -1 none
    T record;  // the owner's record
};

// Makes a pool of count entries of entry_size bytes (link words included)
// that grows by growth entries when full, and stores the address of its
// entry 0 in pool (whose old value is not looked at; an old pool there is
// not freed).  A count or growth below 1 counts as 1, an entry_size below 4
// (the link words) as 4.  Every entry starts free.  0, or -1 after
// reporting 920 (the block would exceed HZ_MAX_BLOCK or hold more than
// 32,767 entries) or 900 (no memory); pool is left as it was then.
int16_t hzcreate(char *&pool, int16_t count, int16_t entry_size, int16_t growth);
// Takes a free entry of pool, growing the pool by its growth increment when
// none is left (which moves the block and so changes pool: record addresses
// taken before are stale), zero-fills its record and links it behind
// link_after (negative: it starts a list of its own).  The entry's number,
// or -1: pool null or link_after beyond the last entry (nothing reported),
// or the pool cannot grow (920: it would exceed HZ_MAX_BLOCK; 900: no
// memory), the pool then as it was.
int16_t hztake(char *&pool, int16_t link_after);
// Unlinks entry from its list and puts it on the free chain of pool (its
// number is the next one hztake gives).  Its neighbour (the previous entry,
// else the next one; -1 when it was alone), or -2 after reporting 950 for a
// number outside the pool or a null pool.  The record's bytes are left.
int16_t hzfree(char *&pool, int16_t entry);
// Frees (as hzfree) member and every entry of the list it belongs to; a
// negative member frees nothing.  Reports 950 as hzfree for a number
// outside the pool.
void hzfree_list(char *&pool, int16_t member);
// Takes entry out of its list of pool without freeing it (both its link
// words become -1).  Its neighbour as for hzfree, or -1 (it was alone, or
// entry is outside the pool or pool is null: nothing changed).  Reports
// nothing.
int16_t hzunlink(char *&pool, int16_t entry);
// Links entry of pool, which must be unlinked (hzunlink, or a fresh
// hztake with a negative link), behind link_to (before it when before is
// nonzero); a negative link_to leaves it a list of its own.  entry (also,
// with nothing done, when entry equals link_to or is negative), or -1 when
// entry or link_to is beyond the pool (nothing changed).  Reports nothing.
int16_t hzlink(char *&pool, int16_t link_to, int16_t entry, int16_t before);
// A zero-filled block of bytes bytes (0 counts as 1) from the heap, or null
// after reporting 900.  Give it back with hzrelease.
void *hzalloc(uint16_t bytes);
// As hzalloc, but the contents are undefined and a failure is not reported:
// null (the index build probes for the largest block it can get this way).
void *hzalloc_quiet(uint16_t bytes);
// As hzalloc_quiet, for the few large work areas that do not fit the
// heap's 65,504-byte blocks (an index build's sort memory): bytes of any
// size, contents undefined, null without a report when the memory is not
// there (0 bytes count as 1).  It counts for hzfail_allocation and
// hzallocations as hzalloc does.  Give it back with hzrelease.
void *hzalloc_large(size_t bytes);
// Gives back block, one of hzalloc, hzalloc_quiet or hzalloc_large (null:
// nothing).  Reports nothing.
void hzrelease(void *block);

// Fault injection for tests: the nth allocation from now through hzalloc,
// hzalloc_quiet or hzalloc_large (1: the next one) fails once as if the
// heap were exhausted (hzalloc then reports 900).  nth 0 or less switches
// it off.
void hzfail_allocation(int32_t nth);
// Allocations asked of hzalloc, hzalloc_quiet and hzalloc_large since the
// program started, failed ones included: a fault sweep learns from it
// whether its nth allocation was reached.  Reports nothing.
int32_t hzallocations();

// Header words of a pool.  These read the header of pool, which must not
// be null; they report nothing.
// The first free entry of pool (equal to the entry count when none is free).
int16_t hzfree_head(const char *pool);
// The number of entries of pool, free ones included.
int16_t hzcount(const char *pool);
// Offset of the entry-size word of a pool's header, before entry 0.
constexpr int HZ_OFF_ENTRY_SIZE = -4;
// The bytes of one entry of pool (not null), link words included (inline:
// every record look-up of every routine asks it).
inline int16_t hzentry_size(const char *pool) {
    int16_t v;
    std::memcpy(&v, pool + HZ_OFF_ENTRY_SIZE, sizeof v);
    return v;
}

// The two link words of entry n of pool (not null; n is not checked): the
// address of its next-entry word, the previous-entry word following it.
inline int16_t *hznext(char *pool, int16_t n) {
    return reinterpret_cast<int16_t *>(pool + static_cast<int32_t>(n) * hzentry_size(pool));
}
// The address of the previous-entry word of entry n of pool (not checked).
inline int16_t *hzprevious(char *pool, int16_t n) { return hznext(pool, n) + 1; }

// Bytes of one entry of a pool of T records (links included).
template <class T>
// The entry size to give hzcreate for a pool of HZ_ENTRY<T> (checked at
// compile time to fit 16 bits and to need no more than 8-byte alignment).
constexpr int16_t hzsize_of() {
    static_assert(sizeof(HZ_ENTRY<T>) < 32768, "pool entry too large");
    // Entry 0 starts 8 bytes into a heap block, so entries are 8-aligned.
    static_assert(alignof(HZ_ENTRY<T>) <= 8, "pool records must not need more than 8-byte alignment");
    return static_cast<int16_t>(sizeof(HZ_ENTRY<T>));
}

// The owner's record of entry n of pool, whose entries are HZ_ENTRY<T>.
// Valid until the next hztake on the pool (which may move it).  Only debug
// builds check n and the entry size (an assertion); reports nothing.
template <class T>
inline T *hzrecord(char *pool, int16_t n) {
    static_assert(std::is_trivially_copyable_v<T>, "pool records are moved with memcpy");
    static_assert(alignof(HZ_ENTRY<T>) <= 8, "pool records must not need more than 8-byte alignment");
    // Debug builds check that the entry is one of the pool's and the pool
    // has room for this record in each entry.
    assert(pool != nullptr && n >= 0 && n < hzcount(pool));
    assert(hzentry_size(pool) >= hzsize_of<T>());
    return &reinterpret_cast<HZ_ENTRY<T> *>(pool + static_cast<int32_t>(n) * hzentry_size(pool))->record;
}
