// Deleting, recalling, packing and zapping records of the selected database.
//
// A record is deleted by marking it: byte 0 of the record (the deletion
// flag) becomes '*'; recalling puts the blank back.  Marked records keep
// their numbers and their index keys until the database is packed.  Packing
// copies the unmarked records down over the marked ones; zapping removes a
// range of records by number.  Both hold the whole-file lock while records
// move, then cut the file, rebuild every index file of the database and
// release every lock.
//
// Records only ever move to a lower position, and each record is read
// before any later write can reach its place, so a pack or zap that stops
// part-way never loses a record it was meant to keep: the file then holds
// the records moved so far, followed by the old tail, and the whole-file
// lock stays in place.
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

constexpr char FLAG_PRESENT = ' ';
constexpr char FLAG_DELETED = '*';

int64_t record_place(const DATABASE *db, int64_t index_from_zero) {
    return static_cast<int64_t>(dzheader_length(db)) + index_from_zero * db->record_length;
}

// Reads record n, sets its deletion flag and writes it back.
int16_t set_flag(int32_t n, char flag) {
    int16_t r = dzgo(n);
    if (r != 0) return r;
    dzcurrent()->buffer[0] = flag;
    return dzwrite(n) < 0 ? -1 : 0;
}

// Writes the record buffer as record number index_from_zero + 1.
int16_t put_record(const DATABASE *db, int64_t index_from_zero) {
    int32_t len = db->record_length;
    if (pl_write(db->handle, record_place(db, index_from_zero), db->buffer, len) == len) return 0;
    uzreport(ERR_WRITING_FILE, db->name, nullptr);
    return -1;
}

// Rebuilds every index file of the database, the most recently opened first.
int16_t reindex_all() {
    if (dzcurrent()->index_list < 0) return 0;
    return izreindex(-1) != 0 ? -1 : 0;
}

// Cuts the selected database to its first k records: end mark, record count,
// file length, index files, then no current record and no locks.
int16_t cut_to(int32_t k) {
    DATABASE *db = dzcurrent();
    const uint8_t mark = DZ_END_OF_FILE;
    uint8_t count[4];
    uzput32(count, static_cast<uint32_t>(k));
    if (pl_write(db->handle, record_place(db, k), &mark, 1) != 1 ||
        pl_write(db->handle, DZ_OFF_COUNT, count, 4) != 4) {
        uzreport(ERR_WRITING_FILE, db->name, nullptr);
        return -1;
    }
    std::memcpy(db->header + DZ_OFF_COUNT, count, 4);
    if (pl_set_length(db->handle, record_place(db, k) + 1) != 0) return -1;
    if (reindex_all() != 0) return -1;
    dzcurrent()->current_record = 0;
    return dzunlock(-1);
}

}  // namespace

int16_t dzdelete(int32_t n) { return set_flag(n, FLAG_DELETED); }

int16_t dzrecall(int32_t n) { return set_flag(n, FLAG_PRESENT); }

int16_t dzdeleted() {
    const DATABASE *db = dzcurrent();
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    return db->buffer[0] == FLAG_DELETED ? 1 : 0;
}

int16_t dzpack() {
    if (dzlock(-1, 1) != 0) return -1;
    int32_t count = dzreccount();
    int32_t kept = 0;
    for (int32_t i = 1; i <= count; ++i) {
        if (dzgo(i) != 0) return -1;
        const DATABASE *db = dzcurrent();
        // Any flag but a blank counts as deleted here.
        if (db->buffer[0] != FLAG_PRESENT) continue;
        if (put_record(db, kept) != 0) return -1;
        ++kept;
    }
    return cut_to(kept);
}

int16_t dzzap(int32_t first, int32_t last) {
    if (dzcurrent() == nullptr) return -1;
    // Records are moved only under the whole-file lock: without it another
    // program could append or rewrite records while they move, and lose them.
    if (dzlock(-1, 1) != 0) return -1;
    int32_t count = dzreccount();
    if (last > count) last = count;
    if (first <= 0) first = 1;
    if (last < first) return cut_to(count);

    int32_t removed = last - first + 1;
    for (int32_t i = last + 1; i <= count; ++i) {
        // dzgo reports a short read with the record number.
        if (dzgo(i) != 0) return -1;
        if (put_record(dzcurrent(), static_cast<int64_t>(i) - 1 - removed) != 0) return -1;
    }
    return cut_to(count - removed);
}
