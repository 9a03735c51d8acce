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
    int32_t miss_code;  // what a value without a related record does (see xzrelate)
};
static_assert(std::is_trivially_copyable_v<RELATION>, "pool records are moved with memcpy");

// A filter: 0 keeps the current record, 1 passes over it, -1 an error.
using XZ_FILTER_ROUTINE = int16_t (*)();

// One filter: an entry of the filter pool, linked from the DATABASE's
// filter list (the most recently added).
struct FILTER_ENTRY {
    XZ_FILTER_ROUTINE routine;  // the filter routine
};
static_assert(std::is_trivially_copyable_v<FILTER_ENTRY>, "pool records are moved with memcpy");

// The pools, null until the first xzrelate or xzfilter.
char *&xzrelation_pool();
// The filter pool variable.
char *&xzfilter_pool();

// Relations and filters of the selected database.
// Relates the selected database to base_ref (or, when index_ref is 0 or
// more, to that index file's database): after each move the related
// database is positioned on the record that the value of expr names,
// through index_ref, or as a record number when index_ref is -1; miss_code
// is what a value without such a record does.  0, or -1 after 820 (no
// database selected), 800 (an illegal related database), 840 or 5xx.
int16_t xzrelate(const char *expr, int16_t base_ref, int16_t index_ref, int32_t miss_code);
// Removes every relation of the selected database: 0, or -1 (820) with none selected.
int16_t xzrelate_reset();
// Positions every related database on the record its relation names: 0, or -1.
int16_t xzrelate_update();
// Adds a filter routine to the selected database: 0, or -1.
int16_t xzfilter(XZ_FILTER_ROUTINE filter_routine);
// Removes every filter of the selected database: nonzero.
int16_t xzfilter_reset();
// Runs the filters on the current record: 0 keep, 1 pass over, -1 error.
int16_t xzfilter_check();

// Moves that honour filters and relations.
// dzgo on the selected database, then the relations and the filters: 0, 1
// or -1 after a report.  Locks as dzgo.
int16_t xzgo(int32_t record_number);
// The first record the filters keep, through the index in use: 0, 3 none, -1 error.
int16_t xztop();
// The last record the filters keep: 0, 3 none, -1 error.
int16_t xzbottom();
// Moves num_records kept records: 0, 1 at the start, 3 at the end, -1 error.
int16_t xzskip(int32_t num_records);
// The value as for dzseek: a text for character and date keys, the address
// of a double for numeric keys.
int16_t xzseek(const void *search_string);

// Inserts the record buffer as record record_number, moving the records
// from there on one place up, and rebuilds the index files.  A number of 0
// or less, or above the record count, appends.  0, or -1.
// Holds the database's whole-file lock while records move (a whole-file
// lock the caller held before stays; one it took is given back).  A failed
// read or write, or a full disk, moves the records back down and cuts the
// file to its old length and count; only if that undo fails too is the state
// reported (160 with the first record that stands one place up).  The index
// files carry the change mark while records move, so after a kill they
// report 330 until rebuilt.
int16_t xzinsert(int32_t record_number);
// fzreplace on record record_number of the field's database, written back.
int16_t xzreplace(int32_t field_ref, int32_t record_number, const void *value);
// 1 when every field of the record buffer is blank, else 0.
int16_t xzblank();

// Record buffers, sums and listing.
// Copies as many whole records from start_record on as fit in
// buffer_length bytes into buffer, in one read under the database's
// whole-file lock, which it takes (waiting) and leaves held for the caller to
// release (dzunlock): the number of records copied (0 past the end), or -1
// after 240, 400 or 140.
int32_t xzbuffer(int32_t start_record, char *buffer, uint16_t buffer_length);
// Copies record offset_record of a buffer of xzbuffer into the record buffer.
void xzbuffer_copy(int16_t offset_record, const char *buffer);
// The sum of a numeric field over the kept records (a static double, overwritten by the next call).
double *xzsum(int32_t field_ref);
// Writes the kept records to the selected window, one line each: 0, or -1.
int16_t xzlist();

// The full-screen record editor: 23 after Ctrl-W, 27 after Esc, -1 when no
// database is selected or a database routine failed.
int16_t xzedit();

// Data-entry fields over the fields of the current database record, for the
// record editor (extended/field_db.cpp).
// A field over the bytes of a database field in the record buffer.
void gzfield(int16_t row, int16_t column, int32_t field_ref);
// Writes a database field's value once, without an input field.
void gzshow_field(int16_t row, int16_t column, int32_t field_ref);
