// Index files (.NDX) and the block cache shared by all open index files.
//
// An open index file is one INDEX_FILE entry of the index-file pool (see
// dzindex_pool in dbf/dbf.h); its entry number is the index reference
// number.  The index files of one database are chained through the pool's
// link words, the most recently opened being the database's index list.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/file.h"

// The .NDX layout, all numbers little-endian.  Block 0 is the header:
//   offset size  field
//     0     4    root block
//     4     4    next free block (= number of blocks in the file)
//     8     4    update counter
//    12     2    key length, 1 to 100
//    14     2    keys per block
//    16     2    key type: 0 character, 1 numeric and date
//    18     2    group length (one entry's bytes)
//    20     2    reserved
//    22     2    unique: 256 when each key is kept once, else 0
//    24   256    key expression, zero-terminated and zero-filled
//   280     4    change mark: IZ_CHANGE_MARK while a program's changes of
//                  the tree may be only partly written, else 0
//   284   228    unused
// Every other block is a node:
//     0     2    key count
//     2     2    unused
//     4          entries of group length bytes each:
//                  0  4  child block (branch nodes), 0 in leaves
//                  4  4  record number (leaf nodes), 0 in branches
//                  8     key, key length bytes
constexpr int IZH_ROOT = 0;
constexpr int IZH_NEXT_FREE = 4;
constexpr int IZH_COUNTER = 8;
constexpr int IZH_KEY_LENGTH = 12;
constexpr int IZH_KEYS_PER_BLOCK = 14;
constexpr int IZH_KEY_TYPE = 16;
constexpr int IZH_GROUP_LENGTH = 18;
constexpr int IZH_UNIQUE = 22;
constexpr int IZH_EXPRESSION = 24;
constexpr int IZH_CHANGE_MARK = 280;
constexpr int IZ_EXPRESSION_SIZE = 256;
constexpr int IZ_KEY_MAX = 100;
constexpr int IZN_KEY_COUNT = 0;
constexpr int IZN_ENTRIES = 4;
constexpr int IZE_CHILD = 0;
constexpr int IZE_RECORD = 4;
constexpr int IZE_KEY = 8;

// The key length of an index header, held within 1 .. IZ_KEY_MAX so that a
// damaged header cannot make a key overrun its buffers.
inline int izheader_key_length(const uint8_t *header) {
    int length = uzget16(header + IZH_KEY_LENGTH);
    return length < 1 ? 1 : (length > IZ_KEY_MAX ? IZ_KEY_MAX : length);
}

// The change mark, a little-endian word at IZH_CHANGE_MARK.  A program
// writes it before the first change of the tree in a lock period and clears
// it with the header it writes when it unlocks, after every changed block;
// other programs leave these bytes alone (they are unused in the format).
// A program that takes the lock and finds the mark knows that the last
// holder ended in the middle of its changes: the file may lack keys.
constexpr uint32_t IZ_CHANGE_MARK = 0x1CA7D0E5;

// Bytes of the index header kept in INDEX_FILE (the fields and the change
// mark), and of one block.
constexpr int IZ_HEADER_COPY = 284;
constexpr int IZ_BLOCK = 512;
// Offset of the index lock byte.
constexpr int32_t IZ_LOCK_OFFSET = 1000000000;
// Every program that has an index file open holds a shared lock on the
// byte UZ_OPEN_MARK (core/file.h), far beyond the lock byte, so that
// izindex can tell that another program has the file open and refuse to
// replace it under that program (which would go on reading and changing the
// replaced file, under a lock byte nobody else takes).

// One open index file (an entry of the index-file pool, after the link words).
struct INDEX_FILE {
    char name[UZ_PATH_ROOM];  // with extension, upper case, zero-terminated
    int16_t handle;          // the open file
    int16_t locked;          // -1 while this program holds the index lock
    int16_t database;        // reference number of the owning database
    char *key_code;          // compiled key expression, or null
    int16_t path_tail;       // current block, -1 when the path is empty
    int16_t oldest_saved;    // first block of the saved list, -1 none
    int16_t newest_saved;    // last block of the saved list, -1 none
    int16_t saved_count;
    int16_t quota;           // copy of the block quota
    char value_type;         // C, N, F or D
    int32_t seen_counter;    // update counter as last read or written
    int16_t change_mark;     // IZ_MARK_NONE, IZ_MARK_OWN or IZ_MARK_LEFT
    int16_t mark_reported;   // nonzero once a left mark was reported
    int16_t write_failed;    // nonzero after a block write failed, until an
                             // unlock or flush has written every changed block
    uint32_t file_blocks;    // blocks the file is known to hold: its length
                             // when opened or when another program changed
                             // it, raised by the blocks this program adds
    uint8_t header[IZ_HEADER_COPY];  // first 284 bytes of block 0, file layout
    uint64_t file_device;    // identity of the open file: the index locks
    uint64_t file_inode;     // are waited for in the order of these
};
static_assert(std::is_trivially_copyable_v<INDEX_FILE>, "pool records are moved with memcpy");

// What the change mark of an index file is to this program: not on the
// file, written by this program in the present lock period, or found when
// the lock was taken (left by a program that ended while changing the
// file; it stays until a rebuild writes a fresh header).
constexpr int16_t IZ_MARK_NONE = 0;
constexpr int16_t IZ_MARK_OWN = 1;
constexpr int16_t IZ_MARK_LEFT = 2;

// One cached block (an entry of the index-block pool, after the link words).
struct INDEX_BLOCK {
    int16_t changed;         // nonzero when the image differs from the file
    int32_t block_number;
    int16_t position;        // current entry within the node
    uint8_t image[IZ_BLOCK];
};
static_assert(std::is_trivially_copyable_v<INDEX_BLOCK>, "pool records are moved with memcpy");

// Opening, creating, closing and selecting.
int16_t izopen(const char *name);
int16_t izindex(const char *name, const char *expression, int16_t unique, int16_t safety);
int16_t izclose(int16_t index_ref);
int16_t izref(const char *name);
int16_t izselect(int16_t index_ref);
void izunselect();
int16_t izseek_ref();
char iztype(int16_t index_ref);
// The key of the current record of the index's database: key length
// characters, or the bytes of a double.  Null on failure.
char *izeval(int16_t index_ref);
// The index lock.  Index locks rank after every database and memo lock,
// and among themselves by file identity: a wait for one first gives back
// the index locks this program holds on files that rank after it (their
// changes written), so that no two programs ever wait for each other.
int16_t izlock(int16_t index_ref, int16_t wait);
int16_t izunlock(int16_t index_ref);
// Gives back every index lock this program holds, on the index files of
// every open database (their changed blocks and headers written first): a
// routine that is about to wait for a database or memo lock calls it, as
// those rank before the index locks.  0, or -1 when one would not unlock
// (reported; it stays locked).
int16_t izrelease_locks();
// Takes the index lock of every index file of the selected database, in
// the lock order, waiting: 0, or -1 (reported; a given-up wait included),
// with none of them left locked.
int16_t izlock_all();
// Puts the change mark on an index file, which this program must have
// locked, before a change that may be only partly written: a rewrite, an
// append, or a move of records.  With keep set the mark stays on the file
// when the lock is given back, until a rebuild writes a fresh header (a
// pack, a zap or an insert that moves records marks every index file so
// until its rebuild; a key change that failed half-way leaves it so).
// 0, or -1 after a report (the change must then not be made).
int16_t izmark(int16_t index_ref, int16_t keep);

// Seeking and skipping.  Keys are texts for character indexes, the address
// of a double for numeric and date indexes.
int16_t iztop(int16_t index_ref);
int16_t izbottom(int16_t index_ref);
int16_t izseek(int16_t index_ref, const void *key_ptr);
int16_t izgo(int16_t index_ref, const void *key_ptr, int32_t rec_num);
int32_t izskip(int16_t index_ref, int32_t n);

// Adding and removing keys.
int16_t izadd(int16_t index_ref, const void *key_ptr, int32_t rec_num);
int16_t izremove(int16_t index_ref, const void *key_ptr, int32_t rec_num);

// Building and checking.
int16_t izreindex(int16_t index_ref);
int16_t izbuild(int16_t index_ref);
int32_t izcheck(int16_t index_ref);

// Block cache.  Every routine takes the index reference number first.
// The path of an index file is the chain of cached blocks from the root
// down to the current block (each block's previous link names its parent);
// its saved list holds the blocks left while moving up, oldest first.
int16_t bzget(int16_t index_ref);
int16_t bzdown(int16_t index_ref, int16_t direction);
int16_t bzup(int16_t index_ref);
int16_t bzwrite(int16_t index_ref, int16_t block);
int16_t bzflush(int16_t index_ref);
int16_t bznext_index(int16_t index_ref);
// The current entry (child block at 0, record number at 4, key at 8,
// little-endian), or null when the path is empty or the position lies
// outside 0 .. key count.
char *bzentry(int16_t index_ref);
int16_t bzleaf(int16_t index_ref);
int32_t bzmove(int16_t index_ref, int32_t n);
int16_t bzsearch(int16_t index_ref, const void *key);
int16_t bzinsert(int16_t index_ref, const char *entry);
int16_t bzdelete(int16_t index_ref);
int16_t izkey_compare(int16_t index_ref, const void *first, const void *second);
// The index file that gives up a cached block next, -1 none.
int16_t bzeviction_cursor();

// What the database routines and the workbench need to know of an open
// index file, so that none of them reads its records or node images.
// True when index_ref is an open index file.
bool izin_use(int16_t index_ref);
// The index file opened before this one in its database's list, or -1.
int16_t izprevious(int16_t index_ref);
// 1 when the index keeps each key once, else 0.
int16_t izunique(int16_t index_ref);
// Bytes of a key as izeval returns it: 8 for numeric and date keys, the
// key length for character keys.
int16_t izkey_bytes(int16_t index_ref);
// The header's key length.
int16_t izkey_length(int16_t index_ref);
// File name, key expression text, and whether this program holds the lock.
const char *izname(int16_t index_ref);
const char *izexpression(int16_t index_ref);
int16_t izlocked(int16_t index_ref);
// The key of the entry the index stands on, and its record number, or null
// when it stands on none (empty path, the place after the last key, or a
// branch's rightmost child).
const char *izcurrent_key(int16_t index_ref, int32_t *record);
// The record number of the leaf key the index stands on, 0 when none.
int32_t izcurrent_record(int16_t index_ref);
// Gives up every index file of a database without writing anything: files
// closed, cached blocks, compiled keys and entries released.  For a database
// whose index files would not close.
void izabandon(int16_t database_ref);
