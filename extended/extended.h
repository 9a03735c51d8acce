// Extended routines: moves through the selected database that pass over the
// records its filter routines reject and position the databases related to
// it after every move; record buffers, sums and listing; the full-screen
// record editor.
//
// A relation joins the selected (controlling) database to a related database
// through a compiled expression evaluated on the controlling record: without
// an index file its value is a record number of the related database, with
// one it is a key sought in that index file.  The miss code says what
// happens when no related record is found:
//   0         the related buffer is blanked, its current record is -1 (end of
//             file), and the move goes on;
//   negative  as 0, then error 840 with "(No Record Located)"; the move fails;
//   positive  the related database goes to that record number.
//
// A filter routine looks at the selected database's record buffer and
// returns 0 to keep the record, a positive value to pass over it, a negative
// value for an error (the move fails with -1).
//
// Position results as the database routines: 0 on a record, 1 a boundary
// reached going backwards or a partial key match, 2 the next greater key,
// 3 end of file, -1 an error already reported.
//
// Locks: the moves take the locks of the database routines they call
// (dzgo, dztop, dzskip, dzseek: the record lock of the record reached, kept,
// and the index lock of the selected index file, kept), and a relation's
// move takes those of the related database while the controlling record's
// lock is held; programs that relate two databases both ways must take
// them in one order themselves.  Memory errors (900, 920) end the program.
#pragma once

#include <cstdint>
#include <type_traits>

#include "expr/expr.h"

// One relation: an entry of the relation pool.  The relations of one
// controlling database form one list; the DATABASE's relation list names the
// most recently made one, earlier ones are reached through previous links.
struct RELATION {
    int16_t controlling;     // database selected when the relation was made
    EXPR_CODE *expression;   // owned by the relation
    int16_t related;         // database that is positioned
    int16_t index;           // index file of the related database; -1: record numbers
    int32_t miss_code;       // what a value without a related record does (see above)
};
static_assert(std::is_trivially_copyable_v<RELATION>, "pool records are moved with memcpy");

// A filter: 0 keeps the current record, a positive value passes over it, a
// negative one is an error (the routine reports it, if it wants it seen).
using XZ_FILTER_ROUTINE = int16_t (*)();

// One filter: an entry of the filter pool, linked from the DATABASE's
// filter list (the most recently added).
struct FILTER_ENTRY {
    XZ_FILTER_ROUTINE routine;  // the filter routine
};
static_assert(std::is_trivially_copyable_v<FILTER_ENTRY>, "pool records are moved with memcpy");

// The pool of relations (entries RELATION), null until the first xzrelate.
char *&xzrelation_pool();
// The pool of filters (entries FILTER_ENTRY), null until the first xzfilter.
char *&xzfilter_pool();

// ---------------------------------------------------------------------------
// Relations and filters of the selected database
// ---------------------------------------------------------------------------
// Relates the selected database to base_ref (or, when index_ref is 0 or
// more, to that index file's database): after each move the related
// database is positioned on the record that the value of expr names,
// through index_ref (a key sought there: a number in a numeric index,
// otherwise the value as text), or as a record number when index_ref is -1
// (a number of 0 or less or above the related record count names none);
// miss_code is what a value without such a record does.  The expression is
// compiled for the selected database and tried once on the current
// records.  A related database that is not open is found only at the
// first move (840).  0, or -1 after 820 (no database selected), 800 (the
// database related to itself, also through an index file of its own, or
// an index file that is not open) or an error of the expression (500-590).
// Takes no lock, moves nothing.
int16_t xzrelate(const char *expr, int16_t base_ref, int16_t index_ref, int32_t miss_code);
// Removes every relation of the selected database, releasing their
// compiled expressions: 0, or -1 with no database selected (no report).
int16_t xzrelate_reset();
// Positions every related database on the record its relation names, the
// most recent relation first, each in its own way (dzgo, or dzseek through
// its index file, which is selected for the seek and unlocked after it);
// the selected database is the same after the call.  0 (also with no
// database selected or no relation), or -1 after 840 (a record-number
// relation whose value is not a number, a related database that is no
// longer open, an index file that cannot be selected, a miss with a
// negative miss code: "(No Record Located)"), an error of the expression,
// or the reports of dzgo and dzseek.  Locks as those routines, on the
// related databases.
int16_t xzrelate_update();
// Adds a filter routine to the selected database (the filters run most
// recent first): 0, or -1 with no database selected (no report).
int16_t xzfilter(XZ_FILTER_ROUTINE filter_routine);
// Removes every filter of the selected database: always -1 (nonzero), also
// with no database selected or before the first filter.  Reports nothing.
int16_t xzfilter_reset();
// Runs the filters of the selected database on the current record, most
// recent first, until one passes over it: 0 keep (also before the first
// filter), 1 pass over, -1 a filter's error, or no database selected (no
// report of its own).  Takes no lock; the filters look at the buffer.
int16_t xzfilter_check();

// ---------------------------------------------------------------------------
// Moves that honour filters and relations.  Each works on the selected
// database, runs xzrelate_update after the move (its errors fail the move)
// and reports what the database routines report.
// ---------------------------------------------------------------------------
// dzgo on the selected database, then the relations (the filters are not
// asked: the record is read whatever they say).  dzgo's result (0 on it, 1
// for a number of 0 or less), or -1 after a report.  Locks as dzgo.
int16_t xzgo(int32_t record_number);
// The first record the filters keep, in the order of the selected index
// file when there is one: 0 on it, 3 none (end of file), -1 after a report
// (or a filter's error).  Locks as dztop and dzskip.
int16_t xztop();
// The last record the filters keep: 0 on it, 3 none (end of file), -1
// after a report (or a filter's error).  Locks as dzbottom and dzskip.
int16_t xzbottom();
// Moves num_records kept records (negative: back), passing over the
// records the filters reject: 0 on the record reached; 1 the move back
// reached the first kept record (now on it); 3 moved past the last kept
// record (end of file); -1 after a report (240: no database selected) or a
// filter's error.  Locks as dzskip.
int16_t xzskip(int32_t num_records);
// Seeks the value through the selected index file (else the most recently
// opened one), as dzseek: a text for character keys, a "CCYYMMDD" text for
// date keys, the address of a double for numeric keys.  When the filters
// reject the record found, goes on to the next kept record (xzskip) and
// compares its key with the value.  0 exact, 1 partial match, 2 on a
// greater key, 3 none (end of file), -1 after a report (dzseek's: 380,
// 515, the index errors) or a filter's error.  Locks as dzseek and dzskip.
int16_t xzseek(const void *search_string);

// ---------------------------------------------------------------------------
// Changing records
// ---------------------------------------------------------------------------
// Inserts the record buffer as record record_number, moving the records
// from there on one place up, and rebuilds the index files.  A number of 0
// or less, or above the record count, appends.  Then reads the new record
// (xzgo: it is current, the relations follow).  0, or -1 with no database
// selected (no report) or after a report: 400 (a lock), 160 (a write, sync
// or the progress record failed), 140 (a record read failed), the errors
// of izlock_all, izmark and izreindex (the records then stand, the index
// files stay marked until rebuilt).
// Holds the database's whole-file lock while records move (a whole-file
// lock the caller held before stays; one it took is given back), and takes
// every index lock and marks every index file before the first move.  A
// failed read or write, or a full disk, moves the records back down and
// cuts the file to its old length and count; only if that undo fails too
// is the state reported (160 with the first record that stands one place
// up).  The move runs under a progress record in the header, so that after
// a kill the next dzuse puts the records of before back in place, each
// once (or, when it cannot tell the doubled record from an equal
// neighbour, leaves every record, one perhaps twice).  The index files
// carry the change mark while records move, so after a kill they report
// 330 until rebuilt.
int16_t xzinsert(int32_t record_number);
// fzreplace on record record_number of the field's database (read first
// with dzgo), written back with dzwrite; a number of 0 or less appends a
// blank record holding the value.  The selected database is the same after
// the call.  0; fzreplace's refusals -2 to -5 (nothing written); -1 after
// 240 (the field's database is not open), or the reports of dzgo (140: a
// number beyond the last record) and dzwrite (a key that breaks a unique
// index included).  Locks as dzgo and dzwrite, on the field's database.
// A kill or a full disk leaves what dzwrite leaves: the old record or the
// new one, whole (an append: at most the one record, which the next
// opening cuts off or completes).
int16_t xzreplace(int32_t field_ref, int32_t record_number, const void *value);
// 1 when every field of the selected database's record buffer is blank
// (the deletion flag not counted), else 0 (also with no database
// selected).  Reports nothing, takes no lock.
int16_t xzblank();

// ---------------------------------------------------------------------------
// Record buffers, sums and listing
// ---------------------------------------------------------------------------
// Copies as many whole records from start_record on (1 when it is 0 or
// less) as fit in buffer_length bytes into buffer, in one read under the
// database's whole-file lock, which it takes (waiting) and leaves held for
// the caller to release (dzunlock(-1)); the records waiting under a
// whole-file lock are written first.  The number of records copied (0 past
// the end, for a buffer too small for one record or a null buffer: no lock
// taken then), or -1 after 240, 160 (the waiting records), 400 or 140.
int32_t xzbuffer(int32_t start_record, char *buffer, uint16_t buffer_length);
// Copies record offset_record (from 0) of a buffer of xzbuffer into the
// selected database's record buffer (nothing for a negative number, a null
// buffer or no database selected).  The caller keeps offset_record within
// the records xzbuffer copied.  Reports nothing, takes no lock.
void xzbuffer_copy(int16_t offset_record, const char *buffer);
// The sum of a numeric field over the records of its database that the
// filters keep (xztop, xzskip: the relations follow each move), in a static
// double overwritten by the next call; 0 after a failed move (reported by
// it), and 0 without a move or a report for a reference that names no
// field of an open database (as fzvalue gives for it).  Leaves that
// database at end of file; the selected database is the same after the
// call.  Locks as xztop and xzskip.
double *xzsum(int32_t field_ref);
// Writes the kept records of the selected database to the selected window,
// one line each (memo fields left out, two blanks between fields, a line
// cut at the window's edge), from the top in index order; the relations do
// not follow.  On the screen the window is cleared first, and a full
// window shows "Press any key to continue ... " and waits for a key.  Esc
// (at that prompt, or typed while the records are written) stops the
// listing.  0 (also when stopped), or -1 after a report (dztop, dzskip;
// 160 when a write to the window's output file failed, which ends the
// listing after that record), a filter's error, or when the selected
// window is gone (no report).  Locks
// as dztop and dzskip.
int16_t xzlist();

// The full-screen record editor over the selected database's current record
// (the first kept record when there is none), in a window of its own that
// covers the screen and is taken away at the end; the keys are listed by
// F1.  23 after Ctrl-W (the record written first when it was changed), 27
// after Esc (changes not written), -1 when a database routine failed
// (reported) or, after a message box that waits for a key, when no database
// is selected.  A changed record is written back before every move.  Gives
// back every lock of the database (dzunlock(-1), also those the caller
// held) before each read of the keyboard, so no lock is held while the user
// types; after Ctrl-W the record and index locks of the write stay held.
// Records are written with dzwrite, dzdelete, dzrecall and xzinsert: a kill
// or a full disk leaves what those leave.
int16_t xzedit();

// ---------------------------------------------------------------------------
// Data-entry fields over the fields of the current database record, for the
// record editor (extended/field_db.cpp).  Neither reports or takes a lock.
// ---------------------------------------------------------------------------
// Places a data-entry field (gzplace) on the selected window over the bytes
// of a database field in the record buffer: a character, number (F as N) or
// date field edited in place, a logical field as its letter (picture "L");
// data and display width the field's width (at most 256).  Nothing for a
// memo field or a bad reference.
void gzfield(int16_t row, int16_t column, int32_t field_ref);
// Writes a database field's value once at (row, column) of the selected
// window, without an input field: its bytes, a date in the form "MMM/DD/YY";
// nothing for a memo field or a bad reference.
void gzshow_field(int16_t row, int16_t column, int32_t field_ref);
