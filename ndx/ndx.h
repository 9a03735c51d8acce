// Index files (.NDX) and the block cache shared by all open index files.
//
// An open index file is one INDEX_FILE entry of the index-file pool (see
// dzindex_pool in dbf/dbf.h); its entry number is the index reference
// number.  The index files of one database are chained through the pool's
// link words, the most recently opened being the database's index list.
// Locks: every routine that reads or changes the tree first takes the index
// lock (the byte at IZ_LOCK_OFFSET, waiting for another program; Esc gives
// the wait up with 400), and the lock then stays held until izunlock,
// izunselect, izclose, a rebuild or the database's unlock routines let it
// go.  Changed blocks and the new update counter reach the file at that
// unlock.  A program killed while it holds changes leaves the change mark
// (IZ_CHANGE_MARK) in the header: the next program to take the lock reports
// 330 until the file is rebuilt (izreindex).  A full disk gives 160 with
// the system's reason; the mark stays, so the next user rebuilds.
//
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
constexpr int IZH_NEXT_FREE = 4;  // header: next free block
constexpr int IZH_COUNTER = 8;  // header: update counter
constexpr int IZH_KEY_LENGTH = 12;  // header: key length
constexpr int IZH_KEYS_PER_BLOCK = 14;  // header: keys per block
constexpr int IZH_KEY_TYPE = 16;  // header: key type
constexpr int IZH_GROUP_LENGTH = 18;  // header: group length
constexpr int IZH_UNIQUE = 22;  // header: unique flag
constexpr int IZH_EXPRESSION = 24;  // header: key expression
constexpr int IZH_CHANGE_MARK = 280;  // header: change mark
constexpr int IZ_EXPRESSION_SIZE = 256;  // bytes of the key expression
constexpr int IZ_KEY_MAX = 100;  // longest key
constexpr int IZN_KEY_COUNT = 0;  // node: key count
constexpr int IZN_ENTRIES = 4;  // node: first entry
constexpr int IZE_CHILD = 0;  // entry: child block
constexpr int IZE_RECORD = 4;  // entry: record number
constexpr int IZE_KEY = 8;  // entry: key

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
constexpr int IZ_BLOCK = 512;  // bytes of a block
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
    int16_t saved_count;  // blocks on the saved list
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
constexpr int16_t IZ_MARK_OWN = 1;  // written by this program in this lock period
constexpr int16_t IZ_MARK_LEFT = 2;  // found when the lock was taken

// One cached block (an entry of the index-block pool, after the link words).
struct INDEX_BLOCK {
    int16_t changed;         // nonzero when the image differs from the file
    int32_t block_number;  // the block's number in the file
    int16_t position;        // current entry within the node
    uint8_t image[IZ_BLOCK];  // the block as on file
};
static_assert(std::is_trivially_copyable_v<INDEX_BLOCK>, "pool records are moved with memcpy");

// Opening, creating, closing and selecting.
int16_t izopen(const char *name);
// Creates the index file name (".NDX" added when it has no extension) for the
// selected database with the key expression (at most 100 bytes per key;
// unique 1 keeps each key once) and builds it from every record.  With
// safety 1 an existing file is refused (100); with 0 it is replaced, keeping
// its mode and owner, unless another program has it open (100).  The file is
// built beside the name and put in place whole, so a kill or a full disk
// leaves the old file (or none).  Takes the database's whole-file lock for
// the build and leaves it held (dzunlock(-1) or dzclose gives it back); the
// new index is selected and unlocked.  The index reference number, or -1
// after a report (100, 300, 340, 370, 5xx), or -2 when the progress
// routine (izprogress) asked the build to stop: the named file is then as
// before.
int16_t izindex(const char *name, const char *expression, int16_t unique, int16_t safety);
// Writes the changed blocks, unlocks and closes the index file and frees its
// entry: 0, or -1 (160 or 180 reported; the file then stays open).
int16_t izclose(int16_t index_ref);
// The reference number of the open index file of that name, or -1.
int16_t izref(const char *name);
// Makes index_ref the selected index of its database: the index selected before, -1 none.
int16_t izselect(int16_t index_ref);
// Unlocks and unselects the selected database's selected index.
void izunselect();
// The index in use for the selected database (its selected, else its last opened one), or -1.
int16_t izseek_ref();
// The key's value type: 'C', 'N', 'F' or 'D'.
char iztype(int16_t index_ref);
// The key of the current record of the index's database: key length
// characters, or the bytes of a double.  Null on failure.
char *izeval(int16_t index_ref);
// Takes the index lock (wait 1 waits; Esc gives up with 400), reading the
// header again and dropping the cached blocks when another program changed
// the file: 0 (also when already held), -2 held elsewhere and not waiting,
// -1 after a report (400; 330 for a change mark left by a killed program).
// Index locks rank after every database and memo lock, and among
// themselves by file identity: a wait for one first gives back the index
// locks this program holds on files that rank after it (their changes
// written), so that no two programs ever wait for each other.
int16_t izlock(int16_t index_ref, int16_t wait);
// Writes the changed blocks and the header, clears the change mark and gives
// the lock back (negative index_ref: every index of the selected database):
// 0, or -1 after 160 or 450.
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
// Positions on the last key: 0, 3 for an empty index, -1 after a report.  Takes the index lock.
int16_t izbottom(int16_t index_ref);
// Finds the first key not less than key_ptr (a text, or the address of a
// double for numeric and date keys): 0 exact, 1 partial match, 2 the next
// greater key, 3 none (end), -1 after a report.  Takes the index lock.
int16_t izseek(int16_t index_ref, const void *key_ptr);
// Positions on the entry of key_ptr with record rec_num: 0 found, 1 the key is
// there with other records, 2 the key is absent, 3 end of the index, 4 the
// key's equal entries run to the end, -1 after a report.  Takes the index
// lock.
int16_t izgo(int16_t index_ref, const void *key_ptr, int32_t rec_num);
// Moves n keys (negative: back): the keys moved, fewer at either end; -1 when
// the lock failed, -n after another failure.  Takes the index lock.
int32_t izskip(int16_t index_ref, int32_t n);

// Adding and removing keys.
int16_t izadd(int16_t index_ref, const void *key_ptr, int32_t rec_num);
// Removes the entry of key_ptr and rec_num: 0, 1 when there is none, -1 after
// a report.  Takes the index lock and sets the change mark until the unlock.
int16_t izremove(int16_t index_ref, const void *key_ptr, int32_t rec_num);

// Building and checking.
// Rebuilds index_ref (negative: every index file of the selected database,
// the last opened first) from every record of its database, under the
// database's whole-file lock (taken, waiting, and left held) and each index
// lock in turn (given back after its rebuild).  0; -1 when a build failed
// (reported; the next index file is still rebuilt); -2 when the progress
// routine asked for a stop (see izprogress), no more index files then
// being rebuilt.
int16_t izreindex(int16_t index_ref);
// Builds the index file afresh from every record of its database (the index
// lock and the database's whole-file lock held by the caller): 0, or -1
// after a report (300, 160, 340), or -2 when the progress routine asked
// for a stop before the file was touched.  A failed build leaves the file
// open, to be rebuilt.  A build takes at most about 70 MB of memory
// whatever the number of records (runs of up to 64 MB of sort memory, then
// merges from temporary files in the current directory) and refuses (300)
// only a tree of more block numbers than the file format holds.
int16_t izbuild(int16_t index_ref);

// A routine that hears how far a build is: done of total records (half a
// record for each key read from the database, half for each key written
// into the tree), with the data word given to izprogress.  It is called
// when a build starts, after about every 65,536 records and when the
// records are read.  A nonzero answer asks the build to stop: a rebuild
// (izbuild, izreindex) stops while the keys are read and sorted, and
// leaves the index file as it was (once the new tree is being written it
// goes on to the end, so the file is whole either way); a build of izindex
// stops at any point, and the named file stays as it was (or absent).  The
// stopped routine returns -2 without a report.
using IZ_PROGRESS = int16_t (*)(int64_t done, int64_t total, void *data);
// Sets the progress routine of every later build (null: none) and its data
// word.  The library keeps one setting, for all index files.
void izprogress(IZ_PROGRESS routine, void *data);
// Checks the index against its database: 0 consistent; n > 0 record n has no
// key; -1 error; -2 too many records (over 524,032) or no memory; -3 a
// record number outside the database, or keys in an empty database's
// index; -4 a record with two keys; -5 a key that differs from its record's
// key; -6 keys out of order; -8 a branch key that is not the largest key
// below it.  Leaves the index lock and the database's whole-file lock held
// (the caller gives them back) and the database on the last record read.
int32_t izcheck(int16_t index_ref);

// Block cache.  Every routine takes the index reference number first.
// The path of an index file is the chain of cached blocks from the root
// down to the current block (each block's previous link names its parent);
// its saved list holds the blocks left while moving up, oldest first.
int16_t bzget(int16_t index_ref);
// Descends from the current entry to its child block (direction 1: to its
// first entry, -1: its last): the new current block; -1 no child, -2 after
// a read error, -3 no block entry.
int16_t bzdown(int16_t index_ref, int16_t direction);
// Moves to the parent block: it, or -1 at the root, -2 for an empty path.
int16_t bzup(int16_t index_ref);
// Writes a cached block to the file: 0, or -1 after 160.
int16_t bzwrite(int16_t index_ref, int16_t block);
// Writes every changed block of the index and releases its cached blocks: 0, or -1.
int16_t bzflush(int16_t index_ref);
// The index file that follows index_ref in the eviction order.
int16_t bznext_index(int16_t index_ref);
// The current entry (child block at 0, record number at 4, key at 8,
// little-endian), or null when the path is empty or the position lies
// outside 0 .. key count.
char *bzentry(int16_t index_ref);
// 1 when the current block is a leaf, else 0.
int16_t bzleaf(int16_t index_ref);
// Moves the position within the current block by n: the positions moved.
int32_t bzmove(int16_t index_ref, int32_t n);
// Descends from the root to the first key not less than key: 0, 1, 2 or 3 as izseek, -1 when no root could be read.
int16_t bzsearch(int16_t index_ref, const void *key);
// Inserts an entry at the current position, splitting full blocks upwards: 0, or -1.
int16_t bzinsert(int16_t index_ref, const char *entry);
// Removes the current entry: the entries left in the block, or -1 for an empty path.
int16_t bzdelete(int16_t index_ref);
// Compares two keys of the index's type: -1, 0 or 1.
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
// The key expression text.
const char *izexpression(int16_t index_ref);
// 1 while this program holds the index lock, else 0.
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
