// Index files (.NDX) and the block cache shared by all open index files.
//
// An open index file is one INDEX_FILE entry of the index-file pool (made
// with the block pool by the first izopen or izindex, in the sizes dzinit
// was given); its entry number is the index reference number.  The index
// files of one database are chained through the pool's link words, the
// most recently opened being the database's index list.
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
// The iz routines given a number that names no open index file return their
// failure result (-1, 0, null or an empty text, as each one says) without a
// report (izclose reports 310); the bz routines must be given an open one.
// The memory errors 900 and 920 (a pool or a buffer that cannot be had) end
// the program; a routine that reports them does not return.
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
constexpr int IZH_ROOT = 0;  // header: root block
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

// Bytes of the index header kept in INDEX_FILE: the fields and the change
// mark (IZ_BLOCK is the bytes of one block).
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
    char value_type;         // the key's type: C, N or D (a date key is its day number)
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

// ---------------------------------------------------------------------------
// Opening, creating, closing and selecting
// ---------------------------------------------------------------------------
// Opens the index file name (".NDX" added when it has no extension) for the
// selected database, compiles its key expression and tries it on a blank
// record, and makes it the database's selected index file (the one selected
// before stays locked as it was).  A file open already (of any database,
// under any spelling of its name: izref) keeps its reference number, which
// is returned at once and nothing else changes.
// The index reference number, or -1 after 120 (a name too long, or the file
// cannot be opened), 240 (no database selected), 140 (the header cannot be
// read or is cut short), 320 (a header whose key length, keys per block,
// group length, root or next free block cannot be; a marked header is
// checked only at the lock), 350 (the key is logical), 360 (the key's type
// or length is not the one the header gives), 400 (the wait for the open
// mark failed) or an error of the key expression (500-590).  Takes no index
// lock; takes the shared open mark, waiting while a program making the file
// holds it, and keeps it until izclose.  Writes nothing.
int16_t izopen(const char *name);
// Creates the index file name (".NDX" added when it has no extension) for the
// selected database with the key expression (at most 100 bytes per key;
// unique 1 keeps each key once) and builds it from every record.  With
// safety 1 an existing file is refused (100); with 0 it is replaced, keeping
// its mode and owner, unless another program has it open (100); an index
// file open here as that file (izref) is closed first (refused with
// safety 1).
// In a unique index a key met twice is kept once (for the first record),
// or refused with 340 while dzunique_check is on.  The file is built beside
// the name and put in place whole, so a kill or a full disk leaves the old
// file (or none); a kill also leaves the build's sort files (DT and the
// process number in hexadecimal, .T00 and .T01), which the next build that
// needs sort files removes.  Takes the database's whole-file lock (waiting)
// for the build and leaves it held (dzunlock(-1) or dzclose gives it back);
// the new index holds its open mark, is selected and is unlocked.  The index
// reference number, or -1 after a report: 100 (a name too long or empty,
// refused as above, no database selected, a sort file or the new file that
// cannot be made or renamed), 120 (the old file cannot be opened), 160 (a
// write or sync failed: a full disk; when only the folder's sync failed,
// the new file is in place under the name but not open), 140 (a record or
// sort file read failed), 180 (a sort file could not be removed), 300
// (block numbers would run out), 310 (the index closed first would not
// close), 340, 370 (a key longer than 100 characters, or a logical key),
// 400 (a lock wait failed or was given up) or an error of the key
// expression (500-590); -2 without a report when the progress routine
// (izprogress) asked the build to stop: the named file is then as before
// (or absent).
int16_t izindex(const char *name, const char *expression, int16_t unique, int16_t safety);
// Writes the index file's changed blocks and releases them, gives back its
// index lock (izunlock: the header written and the change mark cleared),
// closes the file (the open mark goes with it) and frees its entry; a
// selected index leaves its database with none selected.  0, or -1 after
// 310 (index_ref is not an open index file, or the file would not close),
// 160 (a block or the header could not be written: the file then stays
// open, locked and marked) or 450 (the unlock failed).  A kill before the
// header is written leaves the change mark on the file (330 at the next
// lock).
int16_t izclose(int16_t index_ref);
// The reference number of the open index file (of any database) that is
// the file the name names (".NDX" added when it has no extension, upper
// case), or -1 (also for a name too long).  The file's identity is
// compared, so another spelling or a link to the same file finds it; a
// name that names no file matches only an index stored under exactly that
// name.  Reports nothing, takes no lock.
int16_t izref(const char *name);
// Makes index_ref the selected index of the selected database, first giving
// back the lock of the one selected before (izunselect); a number that is
// not an open index file of the selected database leaves none selected.
// The index selected before, -1 for none or when no database is selected
// (nothing changes then).  An unlock failure is reported (160, 450) but
// not returned.
int16_t izselect(int16_t index_ref);
// Gives back the lock of the selected database's selected index (izunlock:
// its changed blocks and header written) and leaves the database with no
// selected index.  Does nothing when no database or no index is selected.
// Reports what izunlock reports (160, 450); the index is unselected anyway.
void izunselect();
// The index in use for the selected database: its selected index file,
// else its most recently opened one; -1 for none or no database selected.
// Reports nothing, takes no lock.
int16_t izseek_ref();
// The key's value type: 'C', 'N' or 'D' (a date key is kept as its day
// number), or 0 for a bad reference.  Reports nothing, takes no lock.
char iztype(int16_t index_ref);
// Evaluates the key expression on the current record buffers of the open
// databases: key length characters (a shorter text padded with blanks) and a
// terminator for character keys, the 8 bytes of a double for numeric keys
// and for date keys (the day number).  The result lies in the expression
// work area, valid until the next evaluation.  Null for a bad reference, or
// after 515 (a date key's value is not a date) or an error of the
// evaluation (500-590).  Takes no lock.
char *izeval(int16_t index_ref);
// Takes the index lock (wait 1 waits; Esc gives up with 400), reading the
// header again and dropping the cached blocks when another program changed
// the file: 0 (also when already held), -2 held elsewhere and not waiting
// (no report), -1 after a report: 400 (the lock failed or the wait was given
// up), 140 (the header or the file length cannot be read), 320 (the header
// is damaged, or its key length, key type or group length changed while
// the file was open), 160 (a cached block could not be written); after
// 140 and 320 the lock byte is given back, after 160 the lock is held.  A
// change mark left by a program that ended while changing the file is
// reported (330, once per open, with the advice to rebuild) and the lock is
// still taken and 0 returned, so that the file can be rebuilt and checked.
// Index locks rank after every database and memo lock, and among
// themselves by file identity: a wait for one first gives back the index
// locks this program holds on files that rank after it (their changes
// written), so that no two programs ever wait for each other.  The lock
// stays held until izunlock or a routine that calls it.
int16_t izlock(int16_t index_ref, int16_t wait);
// Writes the changed blocks, then (when this program changed the tree in
// this lock period, or its update counter moved) the header with the new
// update counter and the change mark cleared, and gives the lock back
// (negative index_ref: every index of the selected database, stopping at
// the first failure; 0 when no database is selected).  Blocks are written
// also when the lock is not held.  In sync modes normal and full the
// database's records and the blocks reach the disk before the header that
// clears the mark.  0, or -1 after 160 (a block, the header or a sync
// failed: the lock stays held and the mark on the file) or 450 (the unlock
// failed); -1 without a report for a bad reference.  A kill before the
// header is written leaves the change mark (330 at the next lock).
int16_t izunlock(int16_t index_ref);
// Gives back every index lock this program holds, on the index files of
// every open database (their changed blocks and headers written first): a
// routine that is about to wait for a database or memo lock calls it, as
// those rank before the index locks.  0 (also before the first index file),
// or -1 when one would not unlock (reported as izunlock does: 160, 450; it
// stays locked, and the others are still given back).
int16_t izrelease_locks();
// Takes the index lock of every index file of the selected database, in
// the lock order (lowest file identity first), waiting: 0, or -1 after the
// reports of izlock (400, 140, 320, 160; a given-up wait included), with
// every index lock of the database given back (izunlock(-1)), also those
// held before the call; -1 without a report when no database is selected.
int16_t izlock_all();
// Puts the change mark on an index file, which this program must have
// locked, before a change that may be only partly written: a rewrite, an
// append, or a move of records.  With keep set the mark stays on the file
// when the lock is given back, until a rebuild writes a fresh header (a
// pack, a zap or an insert that moves records marks every index file so
// until its rebuild; a key change that failed half-way leaves it so), and
// this program does not report it as left (330).  Writes the 4 mark bytes
// (once per lock period), in sync modes normal and full before any changed
// block.  0, or -1 after 160 (the mark could not be written or synced: the
// change must then not be made); -1 without a report when the index is not
// open or not locked.
int16_t izmark(int16_t index_ref, int16_t keep);

// ---------------------------------------------------------------------------
// Seeking and skipping.  Keys are texts for character indexes, the address
// of a double for numeric and date (day number) indexes.  Each routine
// takes the index lock first (waiting; izlock) and keeps it, and reports
// what izlock and the block reads report: 400, 140 (a block cut short or
// unreadable), 320 (a damaged node: a key count, a child block, a loop),
// 160 (a changed block written to make room in the cache).  None writes
// the file otherwise, none touches the database.
// ---------------------------------------------------------------------------
// Positions on the first key: 0 on it, 3 for an empty index, -1 after a
// report (see above) or for a bad reference.
int16_t iztop(int16_t index_ref);
// Positions on the last key: 0 on it, 3 for an empty index, -1 after a
// report (see above) or for a bad reference.
int16_t izbottom(int16_t index_ref);
// Finds the first key not less than key_ptr: a text compared over its own
// length (at most the key length; a shorter one finds the keys it begins),
// or a double.  0 exact, 1 partial match (the key begins with the shorter
// text), 2 on the next greater key, 3 none is greater or equal (positioned
// after the last key), -1 after a report (see above).
int16_t izseek(int16_t index_ref, const void *key_ptr);
// Positions on the entry of key_ptr (as izseek) with record rec_num,
// walking the equal keys: 0 found, 1 the key is there with other records
// (positioned on the first greater key), 2 the key is absent (on the next
// greater key), 3 end of the index, 4 the key's equal entries run to the
// end, -1 after a report (see above).
int16_t izgo(int16_t index_ref, const void *key_ptr, int32_t rec_num);
// Moves n keys (negative: back), from the current key; with no position it
// starts at the first key, from after the last key at the last one.  The
// keys moved: n, or fewer at either end (going forward past the last key
// leaves the index after it); 0 for an empty index; -1 when the lock failed
// (or a bad reference), -n after another failure (reported, see above).
int32_t izskip(int16_t index_ref, int32_t n);

// ---------------------------------------------------------------------------
// Adding and removing keys.  Keys as for izseek; a shorter text is padded
// with blanks to the key length.  Both take the index lock (waiting) and
// keep it, and write the change mark before the first change of the lock
// period; the changed blocks stay in the cache until izunlock.  A kill
// before that leaves the file without the change (and marked: 330).
// ---------------------------------------------------------------------------
// Adds the entry of key_ptr and rec_num after the entries of equal keys,
// splitting full blocks (new blocks at the header's next free block, a new
// root when the root splits).  0 added; 1 a unique index has the key
// already (nothing added, no report); 2 the entry (key and record) is there
// already; -1 for a bad reference or after a report: those of izseek, 160
// (the change mark could not be written), 320 (the next free block lies
// beyond the file: no block is added).
int16_t izadd(int16_t index_ref, const void *key_ptr, int32_t rec_num);
// Removes the entry of key_ptr and rec_num: 0, 1 when there is none (no
// report), -1 for a bad reference or after a report (those of izseek; 160:
// the change mark could not be written).  A node that loses its last key
// leaves the tree, its block unused until the next rebuild.
int16_t izremove(int16_t index_ref, const void *key_ptr, int32_t rec_num);

// ---------------------------------------------------------------------------
// Building and checking
// ---------------------------------------------------------------------------
// Rebuilds the index file index_ref, or with -1 (any negative number) every
// index file of the selected database, from every record: writes the
// changed blocks of every open index file first, selects the database for
// the call (the selection is put back at the end), takes the database's
// whole-file lock (waiting) and writes the records waiting under it, then
// for each index file takes its lock, builds it (izbuild) and gives the
// lock back (the header written).  The record buffer then holds the current
// record as the file has it (read again), or blanks when there is none.  0,
// or -1 after a report: 240 (-1 and no database selected), 400, 160, 140,
// 320 (izlock), 100, 180, 300, 340, 370 or 500-590 (as izindex), 950 (the
// tree got another number of keys than records); -1 without a report for a
// bad reference.  Leaves the whole-file lock held (dzunlock(-1) gives it
// back).  A kill or a failure after the tree is cut leaves an index file
// that opens, carries the change mark (330 at the next lock) and is mended
// by a rebuild; a kill leaves sort files as izindex says.  -2 without a
// report when the progress routine asked for a stop (see izprogress): no
// more index files are then rebuilt.
int16_t izreindex(int16_t index_ref);
// Builds the index file afresh from every record of its database (the index
// lock and the database's whole-file lock held by the caller; waiting
// records are written first): the key is compiled and measured again, the
// keys of the records read and sorted, then the change mark written, the
// tree cut and written bottom-up behind the header, then the header.  0,
// or -1 after a report (those of izreindex but 240 and 400), or -2 without
// a report when the progress routine asked for a stop before the file was
// touched.  A failed build leaves the file open and marked (the mark kept
// until a build succeeds), to be rebuilt.  A build takes at most about
// 70 MB of memory whatever the number of records (runs of up to 64 MB of
// sort memory, then merges through sort files in the current directory)
// and refuses (300) only a tree of more block numbers than the file format
// holds.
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
// word.  The library keeps one setting, for all index files.  Reports
// nothing, takes no lock.
void izprogress(IZ_PROGRESS routine, void *data);
// Checks the index against its database: 0 consistent; n > 0 record n has no
// key; -1 error (after a report: 400, 160, 140, 320; none for a bad
// reference); -2 too many records (over 524,032) or no memory; -3 a
// record number outside the database, or keys in an empty database's
// index; -4 a record with two keys; -5 a key that differs from its record's
// key; -6 keys out of order; -8 a branch key that is not the largest key
// below it.  Selects the index's database and the index (izselect), which
// stay selected.  Takes the database's whole-file lock, then the index
// lock (both waiting), and leaves both held (the caller gives them back)
// and the database on the last record read.  Writes nothing but the
// records waiting under the whole-file lock.
int32_t izcheck(int16_t index_ref);

// ---------------------------------------------------------------------------
// Block cache.  Every routine takes the index reference number of an open
// index file first, and works on its path: the chain of cached blocks from
// the root down to the current block (each block's previous link names its
// parent); its saved list holds the blocks left while moving up, oldest
// first.  None takes or gives back a lock: the caller holds the index lock
// (the index routines above take it).  Cached block numbers are entries of
// the block pool; their addresses stay valid until the next bzget.
// ---------------------------------------------------------------------------
// Takes a block entry for the path and makes it the current block (its
// image is not read: bzdown fills it).  When the pool is full the oldest
// saved block of an index file (each in turn) is given up, written first
// when changed (160 when that fails: the block stays, and the pool grows
// instead).  The new entry, or -1 when the pool gives none (900 or 920
// reported, which end the program).
int16_t bzget(int16_t index_ref);
// Descends from the current entry to its child block, or with an empty path
// reads the root: direction -1 positions on its first entry, 1 on its last
// (a leaf's last key, a branch's rightmost child).  A block on the saved
// list is taken from there, any other is read.  The new current block; -1
// no child (the current block is a leaf, or no entry is current; no
// report); -2 after 140 (the block is cut short or cannot be read) or 320
// (a branch entry with no child, a child outside the tree, a path deeper
// than the file, a node whose key count or children cannot be); -3 no
// block entry.
int16_t bzdown(int16_t index_ref, int16_t direction);
// Moves to the parent block (the current block goes to the saved list): the
// parent, or -1 at the root (nothing changes), -2 for an empty path.
// Reports nothing.
int16_t bzup(int16_t index_ref);
// Writes the cached block (an entry of the block pool) to its place in the
// file, in one write: 0, or -1 after 160 (the block stays changed and the
// index file gives up no cached block until all are written).
int16_t bzwrite(int16_t index_ref, int16_t block);
// Writes every changed block of the index file's path and saved list and
// releases the blocks (the path is then empty; the header is not written):
// 0, or -1 after 160 (the blocks from the one that failed on stay cached).
// A kill leaves the blocks written so far and the change mark that the
// first change of the lock period put on the file (330 at the next lock).
int16_t bzflush(int16_t index_ref);
// The index file that follows index_ref in the eviction order: the one
// opened before it for the same database, else the most recently opened
// index file of the database opened before (round to the last one), else
// index_ref itself.  Reports nothing.
int16_t bznext_index(int16_t index_ref);
// The current entry (child block at 0, record number at 4, key at 8,
// little-endian) inside the cached block, or null when the path is empty
// or the position lies outside 0 .. key count.  Reports nothing.
char *bzentry(int16_t index_ref);
// 1 when the current block is a leaf, else 0 (also for an empty path).
int16_t bzleaf(int16_t index_ref);
// Moves the position within the current block by n, as far as the block
// allows (in a leaf from the first to the last key, in a branch to its
// rightmost child): the positions moved, n when all fit; -n for an empty
// path.  Reports nothing.
int32_t bzmove(int16_t index_ref, int32_t n);
// Positions the current block (the root, read first when the path is empty)
// on its first key not less than key, compared as izseek does; it does not
// descend (izseek does).  0 exact, 1 partial match, 2 a greater key, 3 no
// key is greater or equal in the block (positioned at its key count), -1
// when the root could not be read (reported by bzdown: 140, 320).
int16_t bzsearch(int16_t index_ref, const void *key);
// Inserts an entry (group length bytes: child, record number, key) at the
// current position, splitting full blocks upwards along the path (new
// blocks at the header's next free block, a new root when the root splits);
// the change mark is written first when the index is locked.  0, or -1:
// an empty path (no report), 160 (the mark), 320 (the next free block lies
// beyond the file), no block entry.
int16_t bzinsert(int16_t index_ref, const char *entry);
// Removes the current entry (the change mark written first when the index
// is locked): the entries left in the block (a branch counts its rightmost
// child), 0 when it had none; -1 for an empty path (no report) or after 160
// (the mark).
int16_t bzdelete(int16_t index_ref);
// Compares two keys of the index's type, doubles for numeric and date
// indexes, the key length's bytes for character ones: -1, 0 or 1.
int16_t izkey_compare(int16_t index_ref, const void *first, const void *second);
// The index file that gives up a cached block next, -1 none.
int16_t bzeviction_cursor();

// ---------------------------------------------------------------------------
// What the database routines and the workbench need to know of an open
// index file, so that none of them reads its records or node images.  None
// reports, takes a lock or reads the file.
// ---------------------------------------------------------------------------
// True when index_ref is an open index file.
bool izin_use(int16_t index_ref);
// The index file opened before this one in its database's list, or -1.
int16_t izprevious(int16_t index_ref);
// 1 when the index keeps each key once, else 0 (also for a bad reference).
int16_t izunique(int16_t index_ref);
// Bytes of a key as izeval returns it: 8 for numeric and date keys, the
// key length for character keys; 0 for a bad reference.
int16_t izkey_bytes(int16_t index_ref);
// The header's key length (held within 1 .. 100), 0 for a bad reference.
int16_t izkey_length(int16_t index_ref);
// The file name as stored (upper case, with extension), "" for a bad
// reference.
const char *izname(int16_t index_ref);
// The key expression text of the header, "" for a bad reference.
const char *izexpression(int16_t index_ref);
// 1 while this program holds the index lock, else 0.
int16_t izlocked(int16_t index_ref);
// The key of the entry the index stands on (key length bytes in the cached
// block, not terminated), with its record number in *record (0 for a
// branch entry), or null and *record 0 when it stands on none (empty path,
// the place after the last key, or a branch's rightmost child).
const char *izcurrent_key(int16_t index_ref, int32_t *record);
// The record number of the leaf key the index stands on, 0 when none.
int32_t izcurrent_record(int16_t index_ref);
// Gives up every index file of a database without writing anything: files
// closed (their locks and open marks go with them), cached blocks, compiled
// keys and entries released, no index selected.  For a database whose index
// files would not close; changes still in the cache are lost and the change
// mark stays on those files (330 at the next lock).  Does nothing for a
// database that is not open.
void izabandon(int16_t database_ref);
