// Locks on database files: one record, the record-count bytes, or the whole
// file, as byte ranges far beyond the data that every program using these
// routines agrees on:
//   code n > 0   record n            offset DZ_LOCK_BASE + n, length 1
//   code 0       record-count bytes  offset DZ_LOCK_BASE,     length 1
//   code -1      whole file          offset DZ_LOCK_BASE,     length DZ_LOCK_BASE
// The whole-file range covers every other range, so holding it excludes all
// other locks and it cannot be had while another program holds any of them.

#include <cassert>

#include "core/error.h"
#include "core/file.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"

namespace {

struct LockRange {
    int32_t offset;
    int32_t length;
};

// The byte range of a lock code (already clamped to -1 or more).  The
// offsets are unsigned 32-bit on the file; a record number up to the largest
// 32-bit number stays within that.
LockRange range_of(int32_t code) {
    if (code < 0) return {DZ_LOCK_BASE, DZ_LOCK_BASE};
    uint32_t offset = static_cast<uint32_t>(DZ_LOCK_BASE) + static_cast<uint32_t>(code);
    return {static_cast<int32_t>(offset), 1};
}

// Debug builds check a database's lock state: one of its three values, no
// record lock recorded beside the whole-file lock (which covers them all).
void check_lock_state(const DATABASE *db) {
    assert(db->lock_state == DZ_LOCK_NONE || db->lock_state == DZ_LOCK_FILE || db->lock_state == DZ_LOCK_COUNT);
    assert(db->locked_record >= 0);
    assert(db->lock_state != DZ_LOCK_FILE || db->locked_record == 0);
    (void)db;
}

int16_t unlock_range(const DATABASE *db, int32_t code) {
    LockRange r = range_of(code);
    return uzunlock_bytes(db->handle, r.offset, r.length);
}

}  // namespace

int16_t dzlock_bytes(int16_t handle, int32_t offset, int32_t length) {
    int16_t r = uzlock_bytes(handle, offset, length, 0);
    if (r != -2) return r;
    // Held by another program, which may be waiting for an index lock that
    // this program holds: those go back first.
    if (dzindex_companion() != nullptr) dzindex_companion()->release_locks();
    return uzlock_bytes(handle, offset, length, 1);
}

int16_t dzlock(int32_t code, int16_t wait) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    check_lock_state(db);
    if (code < -1) code = -1;
    if (db->lock_state == DZ_LOCK_FILE) return 0;
    if (code > 0 && code == db->locked_record) return 0;
    if (code == 0 && db->lock_state == DZ_LOCK_COUNT) return 0;

    if (code == -1 && dzunlock(-1) < 0) return -1;
    if (code > 0 && dzcurrent()->locked_record != 0 && dzunlock(code) < 0) return -1;

    db = dzcurrent();
    LockRange r = range_of(code);
    int16_t result = wait ? dzlock_bytes(db->handle, r.offset, r.length) : uzlock_bytes(db->handle, r.offset, r.length, 0);
    if (result == 0) {
        db = dzcurrent();
        if (code > 0)
            db->locked_record = code;
        else if (code == 0)
            db->lock_state = DZ_LOCK_COUNT;
        else
            db->lock_state = DZ_LOCK_FILE;
    }
    return result;
}

int16_t dzunlock(int32_t code) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    check_lock_state(db);
    if (code < -1) code = -1;
    // What waited under the whole-file lock reaches the file before the
    // index files clear their change marks (a failed write keeps them, and
    // the locks still go).
    const int16_t flushed = code == -1 && db->lock_state == DZ_LOCK_FILE ? dzflush(db) : 0;
    db = dzcurrent();
    // The index locks go with everything else; with no index files there is
    // nothing to unlock.
    if (code == -1 && db->index_list >= 0 && dzindex_companion() != nullptr && dzindex_companion()->unlock() < 0)
        return -1;

    db = dzcurrent();
    if (db->lock_state == DZ_LOCK_FILE && code == -1) {
        // The buffers go back (and, in sync mode full, what was written
        // reaches the disk: dzflush_release).
        const int16_t released = dzflush_release(db);
        db = dzcurrent();
        // Sync mode full: what was written under the whole-file lock is on
        // the disk before the lock goes.
        int16_t synced = uzsync_done(db->handle, db->name);
        if (synced == 0 && db->memo_handle >= 0) synced = uzsync_done(db->memo_handle, nullptr);
        db = dzcurrent();
        int16_t result = dzmemo_unlock(db);
        if (unlock_range(db, -1) != 0) result = -1;
        if (flushed < 0 || released < 0 || synced != 0) result = -1;
        db->lock_state = DZ_LOCK_NONE;
        db->locked_record = 0;
        return result;
    }
    int16_t result = 0;
    if (db->lock_state == DZ_LOCK_COUNT && code <= 0) {
        result = unlock_range(db, 0);
        db->lock_state = DZ_LOCK_NONE;
    }
    if (db->locked_record != 0 && code != 0) {
        result = unlock_range(db, db->locked_record);
        db->locked_record = 0;
    }
    return result;
}
