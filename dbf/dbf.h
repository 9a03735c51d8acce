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
    int32_t known_record;
    uint64_t known_record_epoch;  // 0: no record known
    int16_t memo_handle;      // .DBT file, -1 until a memo routine opens it
    int16_t memo_block_size;  // read from the memo header by the memo routines
    int16_t memo_locked;      // 1: the memo file's whole-file lock is held until dzunlock
    int32_t current_record;   // in the buffer; 0 none; -1 end of file
    int16_t record_length;    // 1 + sum of the field widths, at most 32,767
    char *old_buffer;         // record_length bytes: the old record (dzwrite)
    char *buffer;             // record_length bytes and a zero: the current record
    int16_t num_fields;
    FIELD_INFO *fields;       // num_fields entries in record order
    int16_t index_list;       // most recently opened index file, -1 none
    int16_t selected_index;   // -1 none
    int16_t filter_list;      // last filter, -1 none
    int16_t relation_list;    // last relation, -1 none
    uint8_t header[DZ_HEADER_COPY];  // version, date (3), record count (4), header length (2)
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
int16_t &dzblock_quota();

// ---------------------------------------------------------------------------
// Starting, opening, creating and closing
// ---------------------------------------------------------------------------
int16_t dzinit(int16_t databases, int16_t index_files, int16_t index_blocks, int16_t work_bytes);
int16_t dzuse(const char *name);
int16_t dzcreate(const char *name, int16_t num_fields, const FIELD_INFO *fields, int16_t safety);
int16_t dzclose();
int16_t dzref(const char *name);
int16_t dzselect(int16_t ref);
DATABASE *dzcurrent();

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
int16_t dzgo(int32_t record);
int16_t dztop();
int16_t dzbottom();
int16_t dzskip(int32_t count);
// The value is a text for character and date keys, the address of a double
// for numeric keys.
int16_t dzseek(const void *value);
int16_t dzwrite(int32_t record);
int32_t dzreccount();
int32_t dzrecno();

// ---------------------------------------------------------------------------
// Deleting, recalling, packing and zapping
// ---------------------------------------------------------------------------
int16_t dzdelete(int32_t record);
int16_t dzrecall(int32_t record);
int16_t dzdeleted();
int16_t dzpack();
int16_t dzzap(int32_t first, int32_t last);

// ---------------------------------------------------------------------------
// Locking: code n > 0 record n, 0 the record-count bytes, -1 (or less) the
// whole file.
// ---------------------------------------------------------------------------
int16_t dzlock(int32_t code, int16_t wait);
int16_t dzunlock(int32_t code);

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------
int32_t fzref(const char *name);
int32_t fzj_ref(int16_t j);
FIELD_INFO *fzname(int32_t field_ref);
char fztype(int32_t field_ref);
int16_t fzwidth(int32_t field_ref);
int16_t fzdecimals(int32_t field_ref);
char *fzptr(int32_t field_ref);
char *fzstr(int32_t field_ref);
double *fzvalue(int32_t field_ref);
int16_t fztrue(int32_t field_ref);
// The value is a text (C, D), the address of a double (N, F) or of an
// int16_t truth value (L).
int16_t fzreplace(int32_t field_ref, const void *value);
int16_t fznum_fields();
char *fzrecord();
int16_t fzrecord_width();
