// The companions of the database routines: what the index and extended
// modules do for an open database.  Those modules sit above dbf/ in the
// layer order, so the database routines reach them only through these
// records of routine addresses, which each module installs when it first
// has something of a database to look after (an index file, a relation or
// filter), as the window routines install the error window.  A companion
// that is not installed has nothing to do.
#pragma once

#include <cstdint>

#include "dbf/dbf.h"

// The index routines (installed by izopen and izindex).  Every routine works
// on the selected database.
struct DZ_INDEX_COMPANION {
    // Top (top true) or bottom through index file ix: 0 on the record of the
    // first or last key (read), 3 the index has no keys, -1 after a report.
    int16_t (*end)(int16_t ix, bool top);
    // Seek of value (a text, or the address of a double for a numeric key)
    // through index file ix: 0, 1 or 2 on the record found (read), 3 no key
    // is greater or equal, -1 after a report.
    int16_t (*seek)(int16_t ix, const void *value);
    // Skip of n keys (n not 0) from record start through index file ix: 0 on
    // the record reached (read), 4 the skip ran off an end of the index, -1
    // after a report.
    int16_t (*skip)(int16_t ix, int32_t start, int32_t n);
    // Before record n is written (append: a new record), with the count or
    // record lock held: takes every index lock of the database, checks what
    // can be checked (the keys, the places they go, the unique check) and
    // puts the change marks on.  0; -2 the key is in a unique index on
    // another record (reported after the count lock is given back); -1
    // after a report.  Nothing is written to the database on -1 or -2.
    int16_t (*before_write)(int32_t n, bool append);
    // After record n is written: the keys of every index file.  0, or -1
    // after a report that says the record was written (the change marks of
    // the index files concerned stay on until they are rebuilt).
    int16_t (*after_write)(int32_t n, bool append);
    // The write of record n failed after before_write: the index files whose
    // keys it changes keep their change marks until they are rebuilt.
    void (*write_failed)(bool append);
    // Records of database db_ref whose keys are in its index files did not
    // reach the file (a failed write of the records that waited under the
    // whole-file lock): every index file of it that this program has locked
    // keeps its change mark until it is rebuilt.
    void (*records_lost)(int16_t db_ref);
    // Before records move (a pack or zap, with the whole-file lock held):
    // every index file locked and marked until its rebuild.  0 or -1.
    int16_t (*before_move)();
    // After the records moved: every index file rebuilt.  0 or -1.
    int16_t (*after_move)();
    // dzunlock(-1): the index locks of the database given back.  0 or -1.
    int16_t (*unlock)();
    // Before a wait for a database or memo lock: every index lock of the
    // program given back (they rank after those locks).  0 or -1.
    int16_t (*release_locks)();
    // dzclose: the index files of database db_ref closed (those that will
    // not close given up without writing).  0, or -1 when one would not
    // close.
    int16_t (*close)(int16_t db_ref);
};

// The extended routines (installed by xzrelate and xzfilter).
struct DZ_EXTENDED_COMPANION {
    // dzclose: drops the relations and filters of database db_ref and every
    // relation into it, releasing their compiled expressions.
    void (*close)(int16_t db_ref);
};

// The memo routines (installed by the first memo write that leaves texts
// waiting under the database's whole-file lock).
struct DZ_MEMO_COMPANION {
    // Before the records waiting under the whole-file lock are written
    // (dzflush): the memo texts they name reach the file first.  0, or -1
    // after a report (the records then stay unwritten).
    int16_t (*flush)(DATABASE *db);
};

void dzset_index_companion(const DZ_INDEX_COMPANION *companion);
void dzset_memo_companion(const DZ_MEMO_COMPANION *companion);
void dzset_extended_companion(const DZ_EXTENDED_COMPANION *companion);
// The installed companions, or null.
const DZ_INDEX_COMPANION *dzindex_companion();
const DZ_EXTENDED_COMPANION *dzextended_companion();
const DZ_MEMO_COMPANION *dzmemo_companion();
