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
    int32_t miss_code;
};
static_assert(std::is_trivially_copyable_v<RELATION>, "pool records are moved with memcpy");

using XZ_FILTER_ROUTINE = int16_t (*)();

// One filter: an entry of the filter pool, linked from the DATABASE's
// filter list (the most recently added).
struct FILTER_ENTRY {
    XZ_FILTER_ROUTINE routine;
};
static_assert(std::is_trivially_copyable_v<FILTER_ENTRY>, "pool records are moved with memcpy");

// The pools, null until the first xzrelate or xzfilter.
char *&xzrelation_pool();
char *&xzfilter_pool();

// Relations and filters of the selected database.
int16_t xzrelate(const char *expr, int16_t base_ref, int16_t index_ref, int32_t miss_code);
int16_t xzrelate_reset();
int16_t xzrelate_update();
int16_t xzfilter(XZ_FILTER_ROUTINE filter_routine);
int16_t xzfilter_reset();
int16_t xzfilter_check();

// Moves that honour filters and relations.
int16_t xzgo(int32_t record_number);
int16_t xztop();
int16_t xzbottom();
int16_t xzskip(int32_t num_records);
// The value as for dzseek: a text for character and date keys, the address
// of a double for numeric keys.
int16_t xzseek(const void *search_string);

// Inserts the record buffer as record record_number, moving the records
// from there on one place up, and rebuilds the index files.  A number of 0
// or less, or above the record count, appends.  0, or -1.
int16_t xzinsert(int32_t record_number);
// fzreplace on record record_number of the field's database, written back.
int16_t xzreplace(int32_t field_ref, int32_t record_number, const void *value);
// 1 when every field of the record buffer is blank, else 0.
int16_t xzblank();

// Record buffers, sums and listing.
int32_t xzbuffer(int32_t start_record, char *buffer, uint16_t buffer_length);
void xzbuffer_copy(int16_t offset_record, const char *buffer);
double *xzsum(int32_t field_ref);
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
