// The database routines' internal plumbing, shared by the library's own
// sources (the database, index, memo, expression and extended routines) but
// not part of the public interface of dbf/dbf.h: the file layout, the
// header helpers, the library's pool variables and work area.
#pragma once

#include <cstdint>

#include "core/file.h"
#include "dbf/dbf.h"

// .DBF file layout, little-endian: the one table of it, for every source
// that reads or writes the file.
//
// File header (32 bytes):
//   offset  size  content
//        0     1  version: 0x03; with memo fields 0x8B when the memo file is in
//                 the dBASE IV form, 0x83 in the dBASE III form (not examined
//                 on reading)
//        1     3  date of last update: year - 1900, month, day
//        4     4  number of records (unsigned)
//        8     2  header length = 32 x (fields + 1) + 1
//       10     2  record length = 1 + sum of the field widths (recomputed on
//                 reading)
//       12     4  zero (kept as they are by pack and zap)
//       16    12  zero, or the progress record of a pack, zap, insert or
//                 write of appended records under way (its fields in
//                 dbf/delete.cpp); byte 26 is then 'P', 'Z', 'I' or 'A' and
//                 byte 27 the mark 0xA5
//       28     1  zero
//       29     1  code page mark: 0x01 (code page 437) in new databases
//       30     2  zero
//       32  32 n  field descriptors, then 0x0D
// Field descriptor (32 bytes):
//        0    11  name, "A"-"Z", "0"-"9", "_", zero-padded; byte 10 always 0
//       11     1  type letter C, N, F, D, L or M
//       12     4  zero
//       16     1  width (type C: low byte of the width)
//       17     1  decimals (type C: high byte of the width)
//       18    14  zero
// The records follow at the header length, then the end-of-file mark 0x1A.
constexpr int DZ_OFF_VERSION = 0;
constexpr uint8_t DZ_VERSION_PLAIN = 0x03;
constexpr uint8_t DZ_VERSION_DBT3 = 0x83;
constexpr uint8_t DZ_VERSION_DBT4 = 0x8B;
constexpr int DZ_OFF_DATE = 1;
constexpr int DZ_OFF_COUNT = 4;
constexpr int DZ_OFF_HEADER_LENGTH = 8;
constexpr int DZ_OFF_RECORD_LENGTH = 10;
constexpr int DZ_OFF_PROGRESS = 16;
constexpr int DZ_PROGRESS_BYTES = 12;
constexpr int DZ_OFF_PROGRESS_MODE = 26;
constexpr int DZ_OFF_PROGRESS_MARK = 27;
constexpr uint8_t DZ_PROGRESS_MARK = 0xA5;
// Code page mark (language driver) of new databases: 0x01 is code page 437.
// Existing files keep theirs.
constexpr int DZ_OFF_CODE_PAGE = 29;
constexpr uint8_t DZ_CODE_PAGE_437 = 0x01;
constexpr int DZ_DESCRIPTOR = 32;
constexpr int DZ_OFF_FIELD_TYPE = 11;
constexpr int DZ_OFF_FIELD_WIDTH = 16;
constexpr int DZ_OFF_FIELD_DECIMALS = 17;
// Most decimals a numeric field gets: the number conversions write no more.
constexpr uint8_t DZ_MAX_DECIMALS = 15;
constexpr int DZ_FIELD_NAME_CHARS = 10;
constexpr uint8_t DZ_END_OF_FIELDS = 0x0D;
constexpr uint8_t DZ_END_OF_FILE = 0x1A;

// Header length and record count from the header copy of a database.
inline int32_t dzheader_length(const DATABASE *db) { return uzget16(db->header + DZ_OFF_HEADER_LENGTH); }
inline uint32_t dzheader_count(const DATABASE *db) { return uzget32(db->header + DZ_OFF_COUNT); }
// Puts today's date into the date bytes of the header copy; dzclose writes
// it to the file when it is later than the file's.
void dzstamp_today(DATABASE *db);
// Writes a new record count to the file and the header copy, together with
// the header length and the record length computed from the descriptors
// (file bytes 4 to 11 in one write), so that other programs never read a
// stale or zero record-length word.  0, or -1 (not reported here).
int16_t dzput_count(DATABASE *db, uint32_t count);
// Finishes a pack or zap that was interrupted (a crash), undoes an insert
// that was, or cuts away the uncounted records of an interrupted write of
// appended records (dzappend_progress), as dzuse does when
// the header's progress record says one was under way; the caller holds the
// whole-file lock.  header is the whole file header.  1 finished, 0 none
// was under way, -2 the progress record does not fit the file (damage),
// -1 after a report.
int16_t dzfinish_move(int16_t handle, const char *name, const uint8_t *header, int32_t header_length,
                      int32_t record_length);

// The progress record of xzinsert (mode 'I'), which moves the records from
// place `place` on one place up, the last first, and writes the new record
// into `place`: written before the first copy with complete false (count:
// the records before the insert), again with complete true once every copy
// is made, and cleared when the new record is in place.  The next opening
// undoes an insert that was not complete (dzfinish_move).  Each copy must
// reach the disk before the next one is made (uzsync_order): the file then
// always holds the records of before with exactly one of them standing
// twice, in two neighbouring places.  0, or -1 after a report.
int16_t dzinsert_progress(DATABASE *db, uint32_t place, uint32_t count, bool complete);
int16_t dzinsert_clear(DATABASE *db);

// The progress record of a write of the records appended under the
// whole-file lock (mode 'A'): count the records counted before it, after
// the records once it is done; written before the records.  dzappend_done
// writes the new count together with a cleared progress record (one write;
// the header copy's count too).  The next opening cuts a file whose record
// says a write was under way back to count records (dzfinish_move).  0, or
// -1 (dzappend_progress reports, dzappend_done does not).
int16_t dzappend_progress(DATABASE *db, uint32_t count, uint32_t after);
int16_t dzappend_done(DATABASE *db, uint32_t after);

// Takes a database or memo lock (a byte range of handle), waiting in the
// lock order (docs/ARCHITECTURE.md, "The lock order"): when another program
// holds the range, every index lock this program holds is given back
// before the wait, since index locks rank after database and memo locks.
// 0, or -1 after a report (a given-up wait included).
int16_t dzlock_bytes(int16_t handle, int32_t offset, int32_t length);
// Gives back the memo file's lock that memo writes took under the
// database's whole-file lock (when the whole-file lock is given back): 0,
// or -1 after a report.
int16_t dzmemo_unlock(DATABASE *db);

// The pool variables of the database, index-file and index-block pools.
char *&dzdatabase_pool();
char *&dzindex_pool();
char *&dzblock_pool();
// The index-file and block pool sizes that dzinit was given; the index
// routines make those pools when they first open an index file.
void dzindex_pool_sizes(int16_t *index_files, int16_t *index_blocks);
// Runs dzinit(10, 10, 12, 3000) when the library is not initialised yet:
// 0, or -1 when that failed.
int16_t dzinit_default();
// What the expression and field routines read on every run or call: the
// expression work area (first byte and one past the last byte) and the open
// generation, which moves each time a database entry is taken for an
// opening or given back.  While the generation stands still, every open
// database is the one it was, at the same reference number and the same
// DATABASE address (the pool moves only when an entry is taken), with the
// same field table and record buffers.  Kept where inline readers see it,
// so that the readers make no call; only dbf/database.cpp changes it.
struct DzRunState {
    char *work_start;
    char *work_end;
    uint32_t open_generation;
};
extern DzRunState g_dz_run;
inline char *dzwork_start() { return g_dz_run.work_start; }
inline char *dzwork_end() { return g_dz_run.work_end; }
inline uint32_t dzopen_generation() { return g_dz_run.open_generation; }
// The counter that dzopen_generation reads, at a fixed address for the
// whole run.
inline const uint32_t &dzopen_generation_counter() { return g_dz_run.open_generation; }

// Records move in blocks of at most this many bytes under the whole-file
// lock (dbf/record.cpp).
constexpr int32_t DZ_BLOCK_BYTES = 65024;
// Writes the appended records that wait under the whole-file lock (with
// the end mark behind them, then the count) and forgets the records read
// ahead, so that the file stands as the record-by-record writes would have
// left it: for every routine that works on the file itself.  0, or -1 after
// a report.
int16_t dzflush(DATABASE *db);
// dzflush, then the two buffers given back: when the whole-file lock goes.
int16_t dzflush_release(DATABASE *db);
// With allowed false, records are read and written one by one until the
// matching call with true (nested calls count), for routines that must see
// each read and write reach the file or fail in turn; the records waiting
// are written first.
// 0, or -1 after a report (the writes are direct either way).
int16_t dzwrite_behind(DATABASE *db, bool allowed);
// For a reader that goes through the records in record-number order under
// the whole-file lock and looks at nothing else meanwhile (xzsum): the
// records that follow the current record and are in memory already (read
// ahead, or waiting to be written), the first's bytes and their number in
// *count; null and 0 when the next record is not in memory, the database
// goes in index order or the lock is not held.  dzpass_ahead(db, k) then
// makes the kth of them the current record in the record buffer, as k
// skips of one would have.
const char *dzrecords_ahead(const DATABASE *db, int32_t *count);
void dzpass_ahead(DATABASE *db, int32_t count);
// dzflush for every open database: before any error report.
void dzflush_all();
// Record n of db, rewritten under the whole-file lock and waiting in the
// block, written to the file now (the others keep waiting): for a routine
// that must have the record on the file before it goes on (a memo write,
// before the old text's blocks go back to the free chain).  A waiting
// append stays waiting: the file holds no record yet that could name
// anything.  0, or -1 after a report.
int16_t dzwrite_through(DATABASE *db, int32_t n);
