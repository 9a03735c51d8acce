// Shared accessors of the index routines: the records of the index-file and
// block pools, the header fields of an index file, and the entries of a
// cached node.  Only the files of ndx/ include this.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx.h"

namespace ndx {

// Bytes of a node after its key count and unused word.
constexpr int ENTRY_AREA = IZ_BLOCK - IZN_ENTRIES;
// keys per block x group length may use this much of the entry area, so
// that a branch's rightmost child (4 more bytes) still fits in the block.
constexpr int KEYS_AREA = ENTRY_AREA - 4;
// The deepest path a descent may build: a path lives in the block pool,
// which cannot hold more entries than this.
constexpr int MAX_DEPTH = 100;

// Creates the index-file and block pools (with the sizes dzinit was given)
// and installs the index companion of the database routines, when that has
// not been done yet: izopen and izindex call it, as an index file comes to
// exist only through them.  False when a pool could not be made (reported).
bool install();

// The eviction cursor forgets an index file that is being closed.
void forget_cursor(int16_t ix);

inline INDEX_FILE *file(int16_t ix) { return hzrecord<INDEX_FILE>(dzindex_pool(), ix); }
inline INDEX_BLOCK *block(int16_t b) { return hzrecord<INDEX_BLOCK>(dzblock_pool(), b); }
// The parent of a block on a path (or the older neighbour on a saved list).
inline int16_t before(int16_t b) { return *hzprevious(dzblock_pool(), b); }
inline int16_t after(int16_t b) { return *hznext(dzblock_pool(), b); }

// Header fields, from the header copy.
inline int key_length(const INDEX_FILE *f) { return izheader_key_length(f->header); }
inline int group_length(const INDEX_FILE *f) { return uzget16(f->header + IZH_GROUP_LENGTH); }
inline int keys_per_block(const INDEX_FILE *f) { return uzget16(f->header + IZH_KEYS_PER_BLOCK); }
inline bool numeric(const INDEX_FILE *f) { return uzget16(f->header + IZH_KEY_TYPE) == 1; }
inline bool unique(const INDEX_FILE *f) { return uzget16(f->header + IZH_UNIQUE) != 0; }
inline uint32_t root(const INDEX_FILE *f) { return uzget32(f->header + IZH_ROOT); }
inline uint32_t next_free(const INDEX_FILE *f) { return uzget32(f->header + IZH_NEXT_FREE); }
inline void set_root(INDEX_FILE *f, uint32_t n) { uzput32(f->header + IZH_ROOT, n); }
inline void set_next_free(INDEX_FILE *f, uint32_t n) { uzput32(f->header + IZH_NEXT_FREE, n); }
inline uint32_t counter(const INDEX_FILE *f) { return uzget32(f->header + IZH_COUNTER); }
// Every change of the tree marks the header: the update counter becomes the
// counter last seen plus 1, which reaches the file at the next unlock.
inline void mark_changed(INDEX_FILE *f) {
    uzput32(f->header + IZH_COUNTER, static_cast<uint32_t>(f->seen_counter) + 1);
}

// Room for the text that says what is wrong with a damaged index file.
constexpr size_t WHY_ROOM = 160;

// The number of whole or partial blocks in a file of this length.
inline uint32_t blocks_of(int64_t length) {
    if (length <= 0) return 0;
    int64_t blocks = (length + IZ_BLOCK - 1) / IZ_BLOCK;
    return blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
}

// True when the header carries a change mark: a program is changing the
// file (or ended while it did), so its root and size may be in flux.
inline bool header_marked(const uint8_t *h) { return uzget32(h + IZH_CHANGE_MARK) == IZ_CHANGE_MARK; }

// True (and in why what is wrong) when a header's key length, keys per
// block and group length do not give nodes that fit in a block.
bool shape_fault(const uint8_t *h, char *why);
// True (and in why what is wrong) when a header's root and next free block
// do not fit a file of file_blocks blocks.
bool tree_fault(const uint8_t *h, uint32_t file_blocks, char *why);
// Reports a damaged index file: 320 with its name and what is wrong.
void report_damage(const char *name, const char *why);
// The same with the text made from a format.
void report_damage_f(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));

// True when a new node of index file ix can go to the header's next free
// block; otherwise reported (320): it lies beyond the end of the file,
// which only a damaged header can make, and a split must never write far
// past the end.
bool room_for_block(int16_t ix);
// The number of a new node: the header's next free block, which moves on.
inline int32_t take_block(INDEX_FILE *f) {
    uint32_t next = next_free(f);
    set_next_free(f, next + 1);
    if (f->file_blocks < next + 1) f->file_blocks = next + 1;
    return static_cast<int32_t>(next);
}

// Puts the change mark on the file before the first change of the tree in
// a lock period (one 4-byte write; nothing when the mark is there already
// or the index is not locked).  False after a report when the write fails:
// the change must then not be made.
bool begin_change(int16_t ix);

// For tests: builds make runs of at most run_entries entries and merge at
// most fan_in runs at a time (0: their own sizes), so that small databases
// go through many runs and merge passes.
void build_limits(int32_t run_entries, int fan_in);
// izindex: the index file being built is a new one that replaces the named
// file only when complete, so a stop may come at any point of its build.
void build_fresh_file(bool fresh);

// Node fields.
inline int key_count(const INDEX_BLOCK *b) { return static_cast<int16_t>(uzget16(b->image + IZN_KEY_COUNT)); }
inline void set_key_count(INDEX_BLOCK *b, int n) { uzput16(b->image + IZN_KEY_COUNT, static_cast<uint16_t>(n)); }
inline bool is_leaf(const INDEX_BLOCK *b) { return uzget32(b->image + IZN_ENTRIES + IZE_CHILD) == 0; }
inline uint8_t *entry_at(INDEX_BLOCK *b, int group, int i) { return b->image + IZN_ENTRIES + i * group; }

// Number of blocks on the path of an index file.
inline int path_depth(const INDEX_FILE *f) {
    int depth = 0;
    for (int16_t b = f->path_tail; b >= 0 && depth <= MAX_DEPTH; b = before(b)) ++depth;
    return depth;
}

// Debug builds check what an open index file's record must always hold:
// the lock flag is 0 or -1, the change mark one of its states, the path no
// deeper than a descent may go, the saved list as long as its count.
inline void check_state(const INDEX_FILE *f) {
    assert(f->locked == 0 || f->locked == -1);
    assert(f->change_mark == IZ_MARK_NONE || f->change_mark == IZ_MARK_OWN || f->change_mark == IZ_MARK_LEFT);
    assert(f->change_mark != IZ_MARK_OWN || f->locked);
    assert(path_depth(f) <= MAX_DEPTH);
#ifndef NDEBUG
    int saved = 0;
    for (int16_t b = f->newest_saved; b >= 0 && saved <= f->saved_count; b = before(b)) ++saved;
    assert(saved == f->saved_count);
    assert((f->oldest_saved < 0) == (f->newest_saved < 0));
#endif
    (void)f;
}

// Copies a key given by a caller into key length bytes: a numeric key as its
// 8 bytes, a character key as its text, blank-padded when shorter.
inline void full_key(const INDEX_FILE *f, const void *key, uint8_t *out) {
    int length = key_length(f);
    if (numeric(f)) {
        std::memcpy(out, key, 8);
        return;
    }
    size_t given = strnlen(static_cast<const char *>(key), static_cast<size_t>(length));
    std::memcpy(out, key, given);
    std::memset(out + given, ' ', static_cast<size_t>(length) - given);
}

}  // namespace ndx
