// What the memo sources share: the field and record steps every routine
// begins with, exact reads and writes, and the memo reports.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dbf/dbf.h"
#include "memo/memo.h"

// Room for a memo or database file name and its extension.
constexpr int MZ_NAME_BUFFER = UZ_PATH_ROOM;
// The report line of a name that does not fit.
constexpr char MZ_NAME_TOO_LONG[] = "File Name is too Long";

// The database reference number a field reference names, or -1 after
// reporting 240 when it names no field of an open database.
int16_t mzfield_database(int32_t field_ref);
// Positions the field's database on rec_num without changing the selected
// database: dzgo's result, 0 for a record beyond the last (the record buffer
// blanked), -1 after a report.
int16_t mzposition(int32_t field_ref, int32_t rec_num);
// The block number the field holds in its database's record buffer.
int32_t mzfield_block(int32_t field_ref);
// Stores a block number in the field: zero-filled (dBASE IV), blank-filled
// (dBASE III), or blanks for 0.
void mzput_block(int32_t field_ref, int32_t block, bool zero_filled);
// A write killed part-way stops at a page boundary of the file: what lies
// before it is new, what lies behind it old.  A memo field that spans such a
// boundary could then name neither text: the new number's first characters
// before the old one's last ("0" before "     1322" reads as 0).
constexpr int64_t MZ_TEAR_BOUNDARY = 4096;
// Stores block in the field of the current record, which is record `record`
// on the file and holds the old number: zero-filled (blanks for 0), unless
// the field spans a page boundary and a write cut there would leave a
// number that is neither the old one nor the new; the number right-aligned
// with blanks, as mtwrite writes it, is then taken if a cut leaves one of
// the two.  When no form survives the cut (both numbers have digits on both
// sides of it) the zero-filled form is stored.
void mzput_block_torn_safe(int32_t field_ref, int32_t record, int32_t block);
// Writes the current record of the field's database as record rec_num
// (dzwrite), selecting that database for the call: dzwrite's result.
int16_t mzwrite_record(int32_t field_ref, int32_t rec_num);

bool mzread_exact(int16_t handle, int64_t offset, void *buffer, int32_t count);
bool mzwrite_exact(int16_t handle, int64_t offset, const void *buffer, int32_t count);
// How many blocks beyond the end of the file the end of the chain may lie:
// those of one longest entry, which a killed write at the end of the file
// may leave.
uint32_t mzend_slack(int32_t block_size);
// Number of blocks in a file (the first block beyond its end), -1 when its
// length cannot be had.
int64_t mzend_block(int16_t handle, int32_t block_size);

// name with its extension replaced by extension (directory kept), in
// destination (MZ_NAME_BUFFER bytes): 0, or -1 when it would not fit (the
// destination is then empty).
int16_t mzname_with(char *destination, const char *name, const char *extension);

// The bare name of a file name (no directory, no extension, at most 8
// characters, upper case) in bare (9 bytes).
void mzbare_name(char *bare, const char *name);

// True, after reporting 120 with what the form is, when the database's
// version byte names a memo form the library does not read (the FoxPro
// forms with their .FPT files): no memo routine then reads or writes it.
bool mzform_unknown(int16_t database);
// The forms a memo file shows; header holds the first MZ_HEADER_REWRITE
// bytes of the file.  The dBASE IV form is named by the database's version
// byte 0x8B or by the dBASE IV marks in the memo header (bytes 18 and 19):
// either is enough, and the dBASE III routines do not write such a file.
// A dBASE III file never converted is named by the version byte 0x83 with
// no marks: the dBASE IV routines do not write it.  Files of other programs
// (other version bytes, no marks) are written by both.
bool mzdbase4_form(int16_t database, const uint8_t *header);
bool mzdbase3_form(int16_t database, const uint8_t *header);
// The report lines of a write refused for the form of the file.
constexpr char kMemoFormIV[] = "The Memo File is in the dBASE IV Form: mtwrite does not write it";
constexpr char kMemoFormIII[] = "The Memo File is in the dBASE III Form: mzconvert it before mzwrite";
// The report line when a walk along a file finds no memory for its list.
constexpr char kNoRoomForTheWalk[] = "Not Enough Memory for the Walk";

// The length of the dBASE III text at offset: up to its first 0x1A, or to
// the end of the file when it has none; *pair tells whether a second 0x1A
// follows the first.  0, or -1 after a report.
int16_t mzdbase3_text_length(int16_t handle, const char *name, int64_t offset, int64_t file_length,
                             int64_t *length, bool *pair);
// Rebuilds the free chain as mzrebuild_chain does, for a caller that holds
// the whole memo file locked: the number of free blocks, or -1.
int32_t mzrebuild_locked(int16_t database);

// The whole memo file locked for a write, waiting: 0, or -1 after a report.
// Under the database's whole-file lock the memo lock is taken once and kept
// (DATABASE memo_locked) until dzunlock gives both back; mzunlock_whole
// then leaves it held.
int16_t mzlock_whole(int16_t database, int16_t handle);
int16_t mzunlock_whole(int16_t database, int16_t handle);

// Error 140 for a damaged memo file: "Memo File:", the name and what is wrong.
void mzreport_damaged(const char *memo_name, const char *what);

// ---------------------------------------------------------------------------
// Texts waiting under the database's whole-file lock (memo/behind.cpp)
// ---------------------------------------------------------------------------
// Under the database's whole-file lock the memo file is this program's
// alone until dzunlock.  A write that puts a new text at the end of the file
// (no free run has room, no old entry goes back to the chain) for a record
// that waits in the database's write-behind buffer then writes nothing: the
// file's length and the chain entry that points to the end stay in memory,
// and the entry waits in a buffer of its own.  What waits is written, the
// chain entry first and then the texts in one write, before the database's
// waiting records (its flush calls mzbehind_flush first), when the buffer
// is full, and before any memo routine that works on the file as it stands.
// The file then holds the bytes the text-by-text writes would have left.
// A kill loses texts that no record on the disk names; the chain's end may
// then lie beyond the end of the file, by no more than a killed write of
// one longest entry leaves it (mzend_slack): the buffer holds no more.
constexpr int32_t MZ_BEHIND_BYTES = 65024;
constexpr int MZ_BEHIND_SLOTS = 4;  // databases under the lock at once with texts waiting

struct MEMO_BEHIND {
    bool taken;          // the slot belongs to database
    bool known;          // the fields from length on hold for the file
    bool failed;         // a flush failed: nothing more is written until the lock goes
    bool last_changed;   // the chain entry's next block is not yet written
    int16_t database;
    int16_t handle;      // the memo file's
    int32_t block_size;
    int64_t length;      // the file's length with the texts waiting
    uint32_t end_block;  // the first block beyond that: the end of the chain
    uint32_t last_block;  // the chain entry that points to the end: its block,
    uint32_t last_run;    // its run length
    uint32_t longest_run;  // the longest free run of the chain
    int64_t start;       // file offset of the first byte waiting
    int32_t used;        // bytes waiting, 0 none
    char *buffer;        // MZ_BEHIND_BYTES from hzalloc_quiet
};
static_assert(std::is_trivially_copyable_v<MEMO_BEHIND>, "a plain record");

// The slot of a database whose memo lock is kept under its whole-file lock,
// taken (with its buffer) when take is true and the database has none yet;
// null when there is none (or no memory for the buffer).
MEMO_BEHIND *mzbehind_of(int16_t database, bool take);
// Writes what waits in a slot: 0, or -1 after a report.
int16_t mzbehind_flush(MEMO_BEHIND *b);
// Before a text at block is read: what waits is written when the text may
// be among it.  0, or -1 after a report.
int16_t mzbehind_before_read(int16_t database, uint32_t block);
// Before a routine changes the memo file in its own way: what waits is
// written and nothing more is taken as known.  database -1: every slot.
// 0, or -1 after a report.
int16_t mzbehind_settle(int16_t database);
// A write made the ordinary way under the lock left the chain as its walk
// found it (no run taken, no old entry given back): the file's length, the
// chain entry that points to the end (block and run) and the longest free
// run are known from now on.
void mzbehind_learn(int16_t database, int64_t length, uint32_t last_block, uint32_t last_run, uint32_t longest_run);
// mzwrite's steps after the old block is known, when the text can wait:
// the text in the slot, the field and the record written.  1 done (the
// record written, or -1 when that failed), 0 when the write is to go the
// ordinary way (nothing done).
int16_t mzbehind_write(int32_t field_ref, int32_t rec_num, int16_t database, int32_t old, const char *str,
                       int16_t str_len);
// The lock goes or the file closes: the slot is given back without writing
// (dzunlock and dzclose flush first).
void mzbehind_drop(int16_t database);

// The memo module's state: the static results and the waiting texts.
struct MemoState {
    char file_name[MZ_NAME_BUFFER];  // mzfile_name
    MEMO_CHECK check;                // mzcheck
    MEMO_BEHIND behind[MZ_BEHIND_SLOTS];
};
extern MemoState g_memo;
