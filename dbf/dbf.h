// Database files and fields: the library's main public header.
//
// An open database is one DATABASE entry of the database pool; its entry
// number is the database reference number.  Exactly one open database (or
// none) is selected, and almost every dz, fz, index and memo routine works on
// it.  A field is named by a field reference number: the database reference
// number in the high 16 bits, the field's position in the field table (from
// 0) in the low 16 bits.
//
// Results: 0 success, -1 an error already reported, -2 a refusal that is not
// an error (a lock held by another program, a key that breaks a unique index).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/file.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One field of an open database, and the element of the field array given to
// dzcreate.
struct FIELD_INFO {
    char name[11];     // zero-padded, 10 characters and a terminator
    char type;         // C, N, F, D, L or M
    int16_t width;     // bytes in the record
    int16_t decimals;  // 0 for C, D, L, M
    int16_t offset;    // position in the record; the deletion flag is 0
};
static_assert(std::is_trivially_copyable_v<FIELD_INFO>, "pool records are moved with memcpy");

// Size of the header copy kept in DATABASE: file bytes 0 to 9.
constexpr int DZ_HEADER_COPY = 10;

// One open database (an entry of the database pool, after the link words).
struct DATABASE {
    char name[UZ_PATH_ROOM];  // as opened, upper case, with extension, zero-terminated
    int16_t handle;           // the open .DBF file
    int32_t locked_record;    // record this program has locked, 0 none
    int16_t lock_state;       // DZ_LOCK_NONE, DZ_LOCK_FILE or DZ_LOCK_COUNT
    // What this program knows about the file without asking it again (see
    // dzreccount): the record count learnt under the count or whole-file
    // lock, and a record read or written whole under the record lock; each
    // holds while pl_file_epoch of the handle still gives its epoch.
    int32_t known_count;
    uint64_t known_count_epoch;  // 0: no count known
    int32_t known_record;  // the record known whole, 0 none (see known_count)
    uint64_t known_record_epoch;  // 0: no record known
    int16_t memo_handle;      // .DBT file, -1 until a memo routine opens it
    int16_t memo_block_size;  // read from the memo header by the memo routines
    int16_t memo_locked;      // 1: the memo file's whole-file lock is held until dzunlock
    int32_t current_record;   // in the buffer; 0 none; -1 end of file
    int16_t record_length;    // 1 + sum of the field widths, at most 32,767
    char *old_buffer;         // record_length bytes: the old record (dzwrite)
    char *buffer;             // record_length bytes and a zero: the current record
    int16_t num_fields;  // entries of fields
    FIELD_INFO *fields;       // num_fields entries in record order
    int16_t index_list;       // most recently opened index file, -1 none
    int16_t selected_index;   // -1 none
    int16_t filter_list;      // last filter, -1 none
    int16_t relation_list;    // last relation, -1 none
    uint8_t header[DZ_HEADER_COPY];  // version, date (3), record count (4), header length (2)
    // Under the whole-file lock only (dbf/record.cpp): records read ahead
    // (rewrites of them change them there and wait to be written back), and
    // appended records waiting to be written; each buffer takes
    // DZ_BLOCK_BYTES (+ 1 for the end mark) from hzalloc on first use and
    // goes back when the lock does.
    char *block;              // null until used
    int32_t block_first;      // first record in it
    int32_t block_count;      // 0: nothing read ahead
    int32_t block_last;       // the record dzgo read last, 0 none
    int32_t dirty_first;      // first rewritten record of the block not yet on the file, 0 none
    int32_t dirty_last;       // last one (the records between are written back with them)
    char *pending;            // null until used
    int32_t pending_first;    // first record waiting
    int32_t pending_count;    // 0: nothing waiting
    uint64_t file_device;     // identity of the open file: dzref knows it
    uint64_t file_inode;      // by these, whatever name or spelling is used
};
static_assert(std::is_trivially_copyable_v<DATABASE>, "pool records are moved with memcpy");

// Lock states of a database.
constexpr int16_t DZ_LOCK_NONE = 0;
constexpr int16_t DZ_LOCK_FILE = 1;   // the whole file
constexpr int16_t DZ_LOCK_COUNT = 2;  // the record-count bytes

// Byte ranges of the locks in a .DBF file: record n at DZ_LOCK_BASE + n
// (one byte), the record-count bytes at DZ_LOCK_BASE (one byte), the whole
// file DZ_LOCK_BASE for DZ_LOCK_BASE bytes.  Far beyond any real data, so
// the locks never hinder reading and writing.
constexpr int32_t DZ_LOCK_BASE = 1000000000;
// Every program that has a .DBF file open holds a shared lock on the byte
// UZ_OPEN_MARK (core/file.h), beyond all of the ranges above (records reach
// DZ_LOCK_BASE + 2^31), so that dzcreate can tell that another program has
// the file open and refuse to replace it under that program.

// ---------------------------------------------------------------------------
// Library state (one set per program)
// ---------------------------------------------------------------------------
// The most recently opened database that is still open (the open databases
// are walked backwards from it through the previous links), -1 none.
int16_t dzlast_database();
// The selected database, -1 none.
int16_t dzselected();
// The DATABASE record of an open database, or null when ref is not open.
// Valid until the next call that can grow the database pool.
DATABASE *dzdatabase(int16_t ref);
// 1 until dzinit has run.
int16_t dznot_initialised();
// Library settings: the unique-key check (1, on) and the block quota of the
// block cache (20).  Writable.
int16_t &dzunique_check();
// The block quota of the block cache (see above).
int16_t &dzblock_quota();

// ---------------------------------------------------------------------------
// Starting, opening, creating and closing
// ---------------------------------------------------------------------------
// Starts the library: the database pool (databases entries), the sizes of
// the index-file and block pools (made by the index routines with the first
// index file), the window routines (wzinit(5, 0, 0), which does nothing
// when they run already), and the expression work area of work_bytes.
// Installs the closing of every database at the normal end of the program.
// 0; -1 when it ran before or a pool or the work area could not be had.
// No locks.
int16_t dzinit(int16_t databases, int16_t index_files, int16_t index_blocks, int16_t work_bytes);
// Opens the database file name (default extension .DBF) in the shared mode
// and selects it; a database open already under any spelling of the file
// keeps its reference number and the selection does not change.  Finishes
// a pack or zap that was interrupted, and mends what an interrupted append
// leaves (one record fewer than the header counts, or whole records beyond
// it up to dzuncounted_limit, which are cut away: their count was never
// written).  The reference
// number, or -1 after 120 (cannot open), 200 (not a database, or a count
// that disagrees with the file beyond such a mend), 260 (record length above
// 32,767) or 280 (the mend failed).  Takes the count lock (and for an
// interrupted move the whole-file lock) while it reads the header, waiting,
// and gives them back; leaves the shared open mark held until dzclose.
int16_t dzuse(const char *name);
// The most whole records beyond the header's record count that dzuse takes
// for appends whose count never reached the file, and cuts away: the records
// of one write of the buffer that collects appends under the whole-file lock
// (at least 1, the one record of an append without that lock).  Any more is
// a damaged header, which dzuse refuses.
int32_t dzuncounted_limit(int32_t record_length);
// Creates the database file name with num_fields fields as given (names,
// types, widths and decimals normalised), with an empty memo file when a
// field has type M, and opens and selects it (dzuse).  With safety set an
// existing file or an open database of the name is refused; without it an
// open one is closed and the file replaced, unless another program has it
// open.  The new file is written beside the name and renamed over it, so a
// failure leaves the old file as it was.  The reference number, or -1 after
// 100 (too many fields, a name that exists or is open elsewhere, no memo
// file), 160 (a write failed; or the new files are in place, with their
// memo file, but their folder could not be synced, so that a power cut may
// still undo them) or 260 (record too long).  Locks as dzuse.
int16_t dzcreate(const char *name, int16_t num_fields, const FIELD_INFO *fields, int16_t safety);
// Closes the selected database: drops its relations and filters and every
// relation into it, closes its index files (written and unlocked) and its
// memo file, writes the date of its last change into the header (under the
// count lock, waiting) when it is later than the file's, gives back every
// lock and the open mark, and selects the most recently opened database
// still open.  0; -1 after 240 (none selected), 140 or 160 (the date) or a
// failed index close; the database is closed in any case.
int16_t dzclose();
// The reference number of the open database whose file the name (default
// extension .DBF) names, or -1.  Reports nothing, takes no lock.
int16_t dzref(const char *name);
// Selects the open database ref (any other number changes nothing) and
// returns the one selected before.  Reports nothing, takes no lock.
int16_t dzselect(int16_t ref);
// The selected database's record, or null.  Valid until the next call that
// can grow the database pool.
DATABASE *dzcurrent();

// ---------------------------------------------------------------------------
// Records.  Every routine here but dzreccount and dzrecno reports 240 and
// returns -1 with no database selected.
// ---------------------------------------------------------------------------
// Reads record n into the record buffer and makes it the current record.
// 0; 1 for n of 0 or less (buffer blank, current record kept); -1 after 140
// (the record is not there or not whole: the buffer is left blank) or a
// failed lock (400).  Takes the lock of record n, waiting, and keeps it
// (giving back the database's previous record lock); with the whole file
// locked it takes none.  A wait gives back the index locks first.
int16_t dzgo(int32_t record);
// The first (dztop) or last (dzbottom) record, in the order of the selected
// index file when there is one: 0 on it; 3 when there is none (buffer
// blank, current record -1); -1 after a report (335: an index key names no
// record; the index routines' errors).  Locks as dzgo, and keeps the index
// lock of the selected index file.
int16_t dztop();
// As dztop, for the last record.
int16_t dzbottom();
// Moves count records (negative: back), in index order with a selected index
// file: 0 on the record reached; 1 moved back past the first (now on it); 3
// moved past the last (buffer blank, current record -1); -1 after a report
// (330: the current record's key is missing from the index).  From no
// current record it starts at the top, from end of file at the bottom.
// Locks as dztop.
int16_t dzskip(int32_t count);
// Seeks value through the selected index file (else the most recently
// opened one): a text for character keys, a "CCYYMMDD" text for date keys,
// the address of a double for numeric keys.  0 exact, 1 partial match, 2 on
// the next greater key (the record read each time); 3 no key is greater or
// equal (buffer blank, current record 0); -1 after 380 (no index file), 515
// (an illegal date) or an index error.  Locks as dztop.
int16_t dzseek(const void *value);
// Writes the record buffer as record n, or appends it when n is 0 or less
// or beyond the last record, and keeps every index file current.  Every lock
// is taken first, in the lock order (the count lock for an append or the
// record lock for a rewrite, then every index lock), and everything that can
// be checked is checked before the first byte is written: the deletion flag
// (a blank or '*'), every key, the places the keys go, the unique check.
// 0 (also for a rewrite of unchanged bytes, which writes nothing); -2 after
// 340 (the key is in a unique index on another record: nothing written); -1
// after a report: 160 (a bad flag, or a write failed), a given-up or failed
// lock (400), an index error; when the record was written but a key could
// not be, 330 says so and the index files concerned stay marked until they
// are rebuilt.  The count lock is given back before it returns; the record
// lock (rewrite) and the index locks are kept.
int16_t dzwrite(int32_t record);
// The number of whole records in the file, or -1 with no database selected
// (no report); 950 (fatal) when the file length cannot be had.  No locks.
int32_t dzreccount();
// The current record, or 0 when there is none (or no database).  No locks.
int32_t dzrecno();

// ---------------------------------------------------------------------------
// Deleting, recalling, packing and zapping
// ---------------------------------------------------------------------------
// Marks record n deleted ('*'; dzrecall: present, a blank) by reading and
// writing it back (dzgo, dzwrite).  0; 1 for n of 0 or less (nothing done);
// -1 after the reports of those routines.  Locks as dzgo and dzwrite.
int16_t dzdelete(int32_t record);
// As dzdelete, blanking the flag (see above).
int16_t dzrecall(int32_t record);
// 1 when the record buffer's flag is '*', 0 when not; -1 after 240.
int16_t dzdeleted();
// Removes every record whose flag is not a blank (dzpack), or records first
// to last (dzzap; first below 1 counts as 1, last above the count as the
// count), moving the rest down in an order that a crash cannot turn into a
// lost or doubled record, cuts the file, and rebuilds every index file
// (marked from before the first move until its rebuild).  Current record 0.
// 0; -1 after a report (240 from dzpack; dzzap with no database reports
// nothing; 160, 140, the index routines' errors).  Takes the whole-file lock,
// waiting; gives back every lock on success, keeps the whole-file lock after
// a failure.
int16_t dzpack();
// As dzpack, for records first to last (see above).
int16_t dzzap(int32_t first, int32_t last);

// ---------------------------------------------------------------------------
// Locking: code n > 0 record n, 0 the record-count bytes, -1 (or less) the
// whole file.
// ---------------------------------------------------------------------------
// Takes the lock of code for the selected database: 0 locked (or held
// already, or covered by the whole-file lock); -2 held by another program
// and wait is 0 (no report); -1 after 240 or 400 (a failed or given-up
// wait).  A record lock gives back the database's previous record lock
// first, the whole-file lock everything the database holds.  A wait first
// gives back every index lock of the program (they rank after the database
// locks).
int16_t dzlock(int32_t code, int16_t wait);
// Gives back the lock of code: -1 everything of the selected database,
// its index locks included; 0 the count lock; n > 0 whatever record is
// locked.  0, or -1 after 240, 450 or a failed index unlock.
int16_t dzunlock(int32_t code);

// ---------------------------------------------------------------------------
// Fields.  A field reference names its own database, so these work on that
// database whichever is selected; none reports, none takes a lock.
// ---------------------------------------------------------------------------
// The reference of the selected database's field of that name (up to the
// first blank, at most 10 characters, any case), or -1.
int32_t fzref(const char *name);
// The reference of the selected database's field number j (from 1), or -1.
int32_t fzj_ref(int16_t j);
// The field's description, or null for a bad reference.
FIELD_INFO *fzname(int32_t field_ref);
// Its type letter ('\0'), width (-1) and decimals (-1); in parentheses the
// result for a bad reference.
char fztype(int32_t field_ref);
// The field's width (-1 for a bad reference).
int16_t fzwidth(int32_t field_ref);
// The field's decimals (-1 for a bad reference).
int16_t fzdecimals(int32_t field_ref);
// The field's bytes in the record buffer, or null.
char *fzptr(int32_t field_ref);
// The field's text (at most 256 characters) in a static buffer that the
// next call overwrites, or null.
char *fzstr(int32_t field_ref);
// The field's text as a number in a static double that the next call
// overwrites (0.0 for a bad reference).
double *fzvalue(int32_t field_ref);
// 1 when the field is true (a logical Y, y, T, t or 1; a number or text
// that is not 0), 0 when not, -1 for a bad reference or a date or memo.
int16_t fztrue(int32_t field_ref);
// Puts value into the field in the record buffer (nothing is written to the
// file): a text (C, D), the address of a double (N, F) or of an int16_t
// truth value (L).  0; -2 an illegal date (the field is left blank); -3 a
// number that does not fit (the field is filled with '*'); -4 a null value;
// -5 a bad reference or a memo field.
int16_t fzreplace(int32_t field_ref, const void *value);
// The selected database's number of fields, its record buffer and record
// length: -1, null and -1 with no database selected.
int16_t fznum_fields();
// The selected database's record buffer, or null (see above).
char *fzrecord();
// The selected database's record length, or -1 (see above).
int16_t fzrecord_width();
