// Record positioning, reading and writing on the selected database.
//
// Records are numbered from 1; record n lies at header length +
// (n - 1) x record length.  With a selected index file, top, bottom, skip
// and seek follow the index order, otherwise record numbers.  Writing keeps
// every open index file of the database current and refuses a record whose
// key would break a unique index.
//
// Position results: 0 on a record; 1 dzgo of a number below 1, dzskip back
// past the first record, or a partial seek match; 2 seek found the next
// greater key; 3 end of file (buffer blank); -1 an error already reported.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

namespace {


DATABASE *selected_or_report() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) uzreport(ERR_NO_DATABASE, nullptr);
    return db;
}

int64_t record_offset(const DATABASE *db, int32_t n) {
    return static_cast<int64_t>(dzheader_length(db)) + static_cast<int64_t>(n - 1) * db->record_length;
}

// The record count changes only by appends, made under the count lock, and
// by packing and zapping, made under the whole-file lock.  So a count learnt
// while this program holds either lock stays true as long as it keeps that
// lock and does not cut the file itself, and a record read or written whole
// under its record lock cannot vanish while that lock is held (nor can any
// record before it).  pl_file_epoch moves whenever a lock on the file is
// given up or its length is set, which ends both.
bool count_known(const DATABASE *db) {
    return db->known_count_epoch != 0 && db->known_count_epoch == pl_file_epoch(db->handle) &&
           (db->lock_state == DZ_LOCK_FILE || db->lock_state == DZ_LOCK_COUNT);
}

void learn_count(DATABASE *db, int32_t count) {
    if (db->lock_state != DZ_LOCK_FILE && db->lock_state != DZ_LOCK_COUNT) return;
    db->known_count = count;
    db->known_count_epoch = pl_file_epoch(db->handle);
}

// Record n was read or written whole: remembered while its lock is held.
void learn_record(DATABASE *db, int32_t n) {
    if (db->locked_record != n) return;
    db->known_record = n;
    db->known_record_epoch = pl_file_epoch(db->handle);
}

// True when record n is known to exist without asking the file's length.
bool record_known(const DATABASE *db, int32_t n) {
    if (n < 1) return false;
    if (db->known_record_epoch != 0 && n <= db->known_record && db->locked_record == db->known_record &&
        db->known_record_epoch == pl_file_epoch(db->handle))
        return true;
    return count_known(db) && n <= db->known_count;
}

// ---------------------------------------------------------------------------
// Blocks under the whole-file lock
// ---------------------------------------------------------------------------
// A program that holds the whole-file lock is the only one reading or
// writing the file until it lets go.  Meanwhile records are read ahead in
// blocks; a rewrite (a delete, a recall) of a record of the block changes it
// there, and the block's rewritten records go back to the file in one write,
// from the first to the last of them, before the block is read anew;
// appended records wait in a buffer, to be written together with the end
// mark behind them and then the count.  The index keys of these records go
// to the index files at once: those carry their change marks meanwhile, and
// an index file clears its mark only after dzflush (izunlock), so that a
// program that ends before the records are written leaves its index files
// marked.  dzflush writes everything; it runs when the lock is given back,
// when the database closes, when the buffer is full, before any routine
// that works on the file as it stands (pack, zap, index builds and checks,
// xzinsert, xzbuffer), before an index file clears its change mark, and
// before every error report.  The file then holds exactly the bytes the
// record-by-record writes would have left.
bool whole_file(const DATABASE *db) { return db->lock_state == DZ_LOCK_FILE; }

// Writes the rewritten records of the block back (see above): 0, or -1
// after a report.
int16_t write_back(DATABASE *db);

// Routines that must see each read and write reach the file (or fail) in
// turn, to undo what they did, switch the blocks off meanwhile
// (dzwrite_behind).
struct RecordState {
    int32_t direct;  // nesting count of dzwrite_behind(false)
};
RecordState g_record;

int32_t block_records(const DATABASE *db) { return db->record_length > 0 ? DZ_BLOCK_BYTES / db->record_length : 0; }

// The buffer of a database, taken on first use; null when there is no
// memory for it (the records then go one by one, as without the lock).
char *buffer_of(char *&buffer) {
    if (buffer == nullptr) {
        uzset_report_hook(dzflush_all);
        buffer = static_cast<char *>(hzalloc_quiet(DZ_BLOCK_BYTES + 1));
    }
    return buffer;
}

// Record n copied into the record buffer from the waiting appends or the
// block read ahead, and remembered as the record read last; false when it
// is in neither.
bool copy_from_blocks(DATABASE *db, int32_t n) {
    const int32_t len = db->record_length;
    const char *from;
    if (db->pending_count > 0 && n >= db->pending_first && n - db->pending_first < db->pending_count)
        from = db->pending + static_cast<int64_t>(n - db->pending_first) * len;
    else if (db->block_count > 0 && n >= db->block_first && n - db->block_first < db->block_count)
        from = db->block + static_cast<int64_t>(n - db->block_first) * len;
    else
        return false;
    std::memcpy(db->buffer, from, static_cast<size_t>(len));
    db->block_last = n;
    return true;
}

// A read goes on from record `from` when it lies after it by at most this
// many records: a job that takes every other record (or every tenth) goes
// on through the blocks as one that takes every record does.
constexpr int32_t NEAR_RECORDS = 16;
bool near_after(int32_t from, int32_t n) { return n > from && n - from <= NEAR_RECORDS; }

// Record n read into the record buffer from the waiting appends or the
// block read ahead.  A read that misses them fills the block when it goes
// on from the last record read (or from the block) forwards or backwards,
// in steps of up to NEAR_RECORDS, and when it is the first read: the block
// then starts or ends at n.  False when n is to be read on its own (a jump,
// as a key-order skip or a seek makes; the block stays), or the block
// cannot be had.
bool read_from_blocks(DATABASE *db, int32_t n) {
    if (g_record.direct > 0) return false;
    const int32_t len = db->record_length;
    const int32_t last = db->block_last;
    db->block_last = n;
    if (copy_from_blocks(db, n)) return true;
    const bool backwards = (last > 0 && near_after(n, last)) || (db->block_count > 0 && near_after(n, db->block_first));
    const bool forwards = last == 0 || near_after(last, n) ||
                          (db->block_count > 0 && near_after(db->block_first + db->block_count - 1, n));
    if (!forwards && !backwards) return false;
    const int32_t per_block = block_records(db);
    if (per_block < 2 || buffer_of(db->block) == nullptr) return false;
    if (!count_known(db) && dzreccount() < 0) return false;
    // On the file: the records before the waiting ones.
    const int32_t on_file = db->pending_count > 0 ? db->pending_first - 1 : db->known_count;
    if (n > on_file) return false;
    const int32_t first = backwards ? (n - per_block + 1 < 1 ? 1 : n - per_block + 1) : n;
    const int32_t count = on_file - first + 1 < per_block ? on_file - first + 1 : per_block;
    const int32_t bytes = count * len;
    if (write_back(db) != 0) return false;
    db->block_count = 0;
    if (pl_read(db->handle, record_offset(db, first), db->block, bytes) != bytes) return false;
    db->block_first = first;
    db->block_count = count;
    std::memcpy(db->buffer, db->block + static_cast<int64_t>(n - first) * len, static_cast<size_t>(len));
    return true;
}

// True when record n is in the block read ahead or waits to be written.
bool in_blocks(const DATABASE *db, int32_t n) {
    return g_record.direct == 0 &&
           ((db->block_count > 0 && n >= db->block_first && n < db->block_first + db->block_count) ||
            (db->pending_count > 0 && n >= db->pending_first && n < db->pending_first + db->pending_count));
}

// A rewritten record replaces its copy in the block read ahead.
void rewrite_in_block(DATABASE *db, int32_t n) {
    if (db->block_count > 0 && n >= db->block_first && n < db->block_first + db->block_count)
        std::memcpy(db->block + static_cast<int64_t>(n - db->block_first) * db->record_length, db->buffer,
                    static_cast<size_t>(db->record_length));
}

// A record written under the whole-file lock, when it can wait: an append
// goes behind the waiting ones (written when the buffer is full), a rewrite
// of a waiting record replaces it there, and a rewrite of a record of the
// block changes it in the block (written back with the block).  1 when it
// waits, 0 when it is to be written now, -1 after a report.
int16_t write_behind(DATABASE *db, int32_t n, bool append) {
    const int32_t len = db->record_length;
    if (!append) {
        if (g_record.direct > 0) return 0;
        if (db->pending_count > 0 && n >= db->pending_first && n < db->pending_first + db->pending_count) {
            std::memcpy(db->pending + static_cast<int64_t>(n - db->pending_first) * len, db->buffer,
                        static_cast<size_t>(len));
            return 1;
        }
        if (db->block_count == 0 || n < db->block_first || n >= db->block_first + db->block_count) return 0;
        std::memcpy(db->block + static_cast<int64_t>(n - db->block_first) * len, db->buffer,
                    static_cast<size_t>(len));
        if (db->dirty_first == 0 || n < db->dirty_first) db->dirty_first = n;
        if (n > db->dirty_last) db->dirty_last = n;
        return 1;
    }
    if (g_record.direct > 0 || block_records(db) < 2 || buffer_of(db->pending) == nullptr) return 0;
    if (db->pending_count > 0 && n != db->pending_first + db->pending_count && dzflush(db) != 0) return -1;
    if (db->pending_count == 0) db->pending_first = n;
    std::memcpy(db->pending + static_cast<int64_t>(db->pending_count) * len, db->buffer, static_cast<size_t>(len));
    ++db->pending_count;
    learn_count(db, n);
    if (db->pending_count == block_records(db) && dzflush(db) != 0) return -1;
    return 1;
}

void blank_buffer(DATABASE *db) { std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length)); }

// End of file: blank buffer, no current record.
int16_t end_of_file(DATABASE *db) {
    blank_buffer(db);
    db->current_record = -1;
    return 3;
}

void decimal_text(char *out, size_t size, const char *prefix, int32_t n) {
    std::snprintf(out, size, "%s%ld", prefix, static_cast<long>(n));
}

// The index companion when the database has index files, else null.
const DZ_INDEX_COMPANION *indexes_of(const DATABASE *db) {
    return db->index_list >= 0 ? dzindex_companion() : nullptr;
}

// Top or bottom of the selected database, in index order when it has a
// selected index file.
int16_t go_end(bool top) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    const DZ_INDEX_COMPANION *index = indexes_of(db);
    if (index != nullptr && db->selected_index >= 0) {
        int16_t r = index->end(db->selected_index, top);
        return r == 3 ? end_of_file(dzcurrent()) : r;
    }
    int32_t count = dzreccount();
    if (count >= 1) return dzgo(top ? 1 : count);
    return end_of_file(db);
}

// Moved off an end while skipping: backwards lands on the top (result 1),
// forwards at end of file (3).
int16_t off_the_end(int64_t n) {
    if (n < 0) {
        int16_t r = dztop();
        return r == 0 ? 1 : r;
    }
    return end_of_file(dzcurrent());
}

// The count bytes are released on every way out of an append, and before
// a failure is reported: the report waits for a key, and other programs
// must not wait with it.
struct CountLockRelease {
    bool active;
    void release() {
        if (!active) return;
        active = false;
        dzunlock(0);
    }
    ~CountLockRelease() { release(); }
};

// Writes are either done in full or fail with the system's reason.
int16_t report_write(const DATABASE *db, int32_t n) {
    char number[24];
    decimal_text(number, sizeof number, "", n);
    uzreport(ERR_WRITING_FILE, db->name, "Record Number:", number, uzos_reason(), nullptr);
    return -1;
}

int16_t write_now(DATABASE *db, int32_t n, bool append, CountLockRelease &count_lock);

// The reference number of an open database's record.
int16_t ref_of(const DATABASE *db) {
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d))
        if (dzdatabase(d) == db) return d;
    return -1;
}

// Records that waited under the whole-file lock did not reach the file,
// but their keys are in the index files: those keep their change marks.
void lost_keys(const DATABASE *db) {
    if (db->index_list >= 0 && dzindex_companion() != nullptr) dzindex_companion()->records_lost(ref_of(db));
}

}  // namespace

int16_t dzgo(int32_t n) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    if (n <= 0) {
        blank_buffer(db);
        return 1;
    }
    db->current_record = n;
    if (dzlock(n, 1) != 0) return -1;
    db = dzcurrent();
    if (whole_file(db) && read_from_blocks(db, n)) return 0;
    int32_t len = db->record_length;
    int32_t got = pl_read(db->handle, record_offset(db, n), db->buffer, len);
    if (got == len) {
        learn_record(db, n);
        return 0;
    }
    // What a short read brought (the end mark, a piece of a record) is no
    // record: the buffer is left blank, so that writing it back cannot
    // store the end mark as a deletion flag.
    blank_buffer(db);
    char number[32];
    decimal_text(number, sizeof number, "Record: ", n);
    uzreport(ERR_READING_FILE, db->name, number, got < 0 ? uzos_reason() : "The file ends before the record.", nullptr);
    return -1;
}

int16_t dztop() { return go_end(true); }

int16_t dzbottom() { return go_end(false); }

int16_t dzskip(int32_t count) {
    DATABASE *db = dzcurrent();
    // Under the whole-file lock, in record-number order, the record reached
    // from a current record is mostly in memory: served from there first.
    if (db != nullptr && db->current_record > 0 && count != 0 && whole_file(db) && g_record.direct == 0 &&
        (db->index_list < 0 || db->selected_index < 0)) {
        const int64_t target = static_cast<int64_t>(db->current_record) + count;
        if (target >= 1 && target < INT32_MAX && copy_from_blocks(db, static_cast<int32_t>(target))) {
            db->current_record = static_cast<int32_t>(target);
            return 0;
        }
    }
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    // Counted in 64 bits: skipping from the end adds one.
    int64_t n = count;
    if (db->current_record == 0) {
        int16_t r = dztop();
        if (r != 0) return r;
    } else if (db->current_record == -1) {
        int16_t r = dzbottom();
        if (r != 0) return r;
        ++n;
    }
    if (n == 0) return 0;
    db = dzcurrent();
    const DZ_INDEX_COMPANION *index = indexes_of(db);
    if (index == nullptr || db->selected_index < 0) {
        int64_t target = static_cast<int64_t>(db->current_record) + n;
        if (target < 1) return off_the_end(n);
        // Under the whole-file lock the record may be in memory (after a
        // move from no current record or from end of file): taken from
        // there without the way through dzgo.
        if (whole_file(db) && target < INT32_MAX && in_blocks(db, static_cast<int32_t>(target))) {
            db->current_record = static_cast<int32_t>(target);
            return read_from_blocks(db, db->current_record) ? 0 : dzgo(db->current_record);
        }
        if (!(target <= INT32_MAX && record_known(db, static_cast<int32_t>(target))) && target > dzreccount())
            return off_the_end(n);
        return dzgo(static_cast<int32_t>(target));
    }
    // One beyond the largest count the index can be asked for still runs
    // off its end.
    int32_t asked = n > INT32_MAX ? INT32_MAX : (n < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(n));
    int16_t r = index->skip(db->selected_index, db->current_record, asked);
    return r == 4 ? off_the_end(n) : r;
}

int16_t dzseek(const void *value) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    int16_t ix = db->selected_index >= 0 ? db->selected_index : db->index_list;
    const DZ_INDEX_COMPANION *index = indexes_of(db);
    if (ix < 0 || index == nullptr) {
        uzreport(ERR_SEEK_NO_INDEX, db->name, nullptr);
        return -1;
    }
    int16_t r = index->seek(ix, value);
    if (r == 3) {
        db = dzcurrent();
        blank_buffer(db);
        db->current_record = 0;
    }
    return r;
}

int16_t dzwrite(int32_t n) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    // A record is stored with a blank or '*' as its deletion flag only:
    // any other byte would be a record that some readers take as present
    // and others (a pack) as deleted.
    if (db->buffer[0] != ' ' && db->buffer[0] != '*') {
        char flag[64];
        std::snprintf(flag, sizeof flag, "The deletion flag is byte %u, not a blank or *.",
                      static_cast<unsigned>(static_cast<unsigned char>(db->buffer[0])));
        uzreport(ERR_WRITING_FILE, db->name, flag, nullptr);
        return -1;
    }
    CountLockRelease count_lock{false};
    bool append = n <= 0 || (!record_known(db, n) && n > dzreccount());
    const DZ_INDEX_COMPANION *index = indexes_of(db);
    bool indexed = index != nullptr;
    // The locks in their order: the count or record lock, then the index
    // locks, all before anything is checked or written, so that a wait
    // given up leaves nothing done.
    if (append) {
        // Without the count lock another program could append to the same
        // place: a lock that failed (reported) or was given up ends here.
        if (dzlock(0, 1) != 0) return -1;
        count_lock.active = true;
        n = dzreccount() + 1;
    } else if (indexed) {
        db = dzcurrent();
        char *current = db->buffer;
        db->buffer = db->old_buffer;
        int16_t r = dzgo(n);
        db = dzcurrent();
        db->buffer = current;
        if (r != 0) return -1;
        if (std::memcmp(db->old_buffer, db->buffer, static_cast<size_t>(db->record_length)) == 0) return 0;
    } else if (dzlock(n, 1) != 0) {
        return -1;
    }
    if (indexed) {
        int16_t r = index->before_write(n, append);
        if (r != 0) return r;
    }

    db = dzcurrent();
    // Sync modes normal and full: what earlier appends wrote (their counts)
    // is on the disk before this record is, so that a power cut never
    // leaves more than the one record in flight beyond the count, which
    // the next opening mends.
    if (append && uzsync_order(db->handle, db->name) != 0) return -1;
    db->current_record = n;
    int16_t waits = whole_file(db) ? write_behind(db, n, append) : 0;
    if (waits < 0) {
        if (indexed) index->write_failed(append);
        return -1;
    }
    const int16_t wrote = waits == 0 ? write_now(db, n, append, count_lock) : 0;
    if (wrote != 0) {
        if (wrote < 0 && indexed) index->write_failed(append);
        return -1;
    }
    if (indexed && index->after_write(n, append) != 0) return -1;
    dzstamp_today(dzcurrent());
    // Sync mode full: the record is on the disk when the call returns, or,
    // under the whole-file lock, when that lock goes (dzunlock).
    db = dzcurrent();
    if (db->lock_state != DZ_LOCK_FILE && uzsync_done(db->handle, db->name) != 0) return -1;
    return 0;
}

namespace {

// Writes record n of a dzwrite at once (an append with the end mark behind
// it, then the count): 0; -1 after a report that the record was not
// written; 1 after a report that it was but its count was not.
int16_t write_now(DATABASE *db, int32_t n, bool append, CountLockRelease &count_lock) {
    int64_t offset = record_offset(db, n);
    int32_t len = db->record_length;
    // An appended record and the end mark behind it go in one write (the
    // byte after the record buffer is the buffers' spare byte), so that
    // no disk can keep the mark without the record.
    if (append) db->buffer[len] = static_cast<char>(DZ_END_OF_FILE);
    const int32_t wrote = pl_write(db->handle, offset, db->buffer, append ? len + 1 : len);
    if (append) db->buffer[len] = '\0';
    if (wrote != (append ? len + 1 : len)) {
        db->known_count_epoch = 0;
        count_lock.release();
        return report_write(dzcurrent(), n);
    }
    if (whole_file(db)) rewrite_in_block(db, n);
    if (append) {
        bool counted = dzput_count(db, static_cast<uint32_t>(n)) == 0;
        // The file now holds n records, whatever became of the count bytes.
        learn_count(db, n);
        count_lock.release();
        if (!counted) {
            uzreport(ERR_WRITING_FILE, db->name, "Record Count Bytes.", uzos_reason(), nullptr);
            return 1;
        }
    }
    if (!append) learn_record(dzcurrent(), n);
    return 0;
}

int16_t write_back(DATABASE *db) {
    if (db->dirty_first == 0) return 0;
    const int32_t first = db->dirty_first, last = db->dirty_last;
    // Taken out first: a report on the way writes nothing twice.
    db->dirty_first = db->dirty_last = 0;
    const int32_t bytes = (last - first + 1) * db->record_length;
    const char *from = db->block + static_cast<int64_t>(first - db->block_first) * db->record_length;
    if (pl_write(db->handle, record_offset(db, first), from, bytes) == bytes) return 0;
    db->block_count = 0;
    lost_keys(db);
    return report_write(db, first);
}

}  // namespace

int32_t dzreccount() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    if (count_known(db)) return db->known_count;
    int64_t length = pl_length(db->handle);
    if (length < 0) {
        uzreport(ERR_OVERWRITTEN_MEMORY, nullptr);
        return -1;
    }
    int64_t header = dzheader_length(db);
    int32_t count = 0;
    if (length > header && db->record_length > 0)
        count = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(length - header) /
                                                           static_cast<uint64_t>(db->record_length)));
    learn_count(db, count);
    return count;
}

const char *dzrecords_ahead(const DATABASE *db, int32_t *count) {
    *count = 0;
    if (db == nullptr || db->current_record <= 0 || db->current_record == INT32_MAX || !whole_file(db) ||
        g_record.direct > 0 || (db->index_list >= 0 && db->selected_index >= 0))
        return nullptr;
    const int32_t next = db->current_record + 1;
    const int64_t len = db->record_length;
    if (db->pending_count > 0 && next >= db->pending_first && next - db->pending_first < db->pending_count) {
        *count = db->pending_count - (next - db->pending_first);
        return db->pending + (next - db->pending_first) * len;
    }
    if (db->block_count > 0 && next >= db->block_first && next - db->block_first < db->block_count) {
        *count = db->block_count - (next - db->block_first);
        return db->block + (next - db->block_first) * len;
    }
    return nullptr;
}

void dzpass_ahead(DATABASE *db, int32_t count) {
    if (count <= 0) return;
    const int32_t n = db->current_record + count;
    if (copy_from_blocks(db, n)) db->current_record = n;
}

int32_t dzrecno() {
    const DATABASE *db = dzcurrent();
    if (db == nullptr || db->current_record < 0) return 0;
    return db->current_record;
}

int16_t dzflush(DATABASE *db) {
    // The memo texts that waiting records name reach the file before them.
    if (dzmemo_companion() != nullptr && dzmemo_companion()->flush(db) != 0) return -1;
    // The rewrites and the appends are written whatever became of the other.
    const int16_t written_back = write_back(db);
    db->block_count = 0;
    db->block_last = 0;
    if (db->pending_count == 0) return written_back;
    const int32_t first = db->pending_first, count = db->pending_count;
    // Taken out first: a report on the way flushes nothing twice.
    db->pending_count = 0;
    const int32_t bytes = count * db->record_length;
    db->pending[bytes] = static_cast<char>(DZ_END_OF_FILE);
    // The header's progress record says that records beyond the count may
    // be on the file uncounted (the next opening cuts them away), until the
    // count goes to the file with the record cleared.  Sync modes normal and
    // full: the progress record and the earlier count before these
    // records, and these records before the count that names them, so that
    // a power cut never leaves a count beyond the records on the disk, nor
    // uncounted records without the progress record.
    const uint32_t after = static_cast<uint32_t>(first + count - 1);
    if (dzappend_progress(db, static_cast<uint32_t>(first - 1), after) != 0 ||
        uzsync_order(db->handle, db->name) != 0) {
        lost_keys(db);
        return -1;
    }
    if (pl_write(db->handle, record_offset(db, first), db->pending, bytes + 1) != bytes + 1) {
        db->known_count_epoch = 0;
        lost_keys(db);
        return report_write(db, first);
    }
    if (uzsync_order(db->handle, db->name) != 0) {
        lost_keys(db);
        return -1;
    }
    if (dzappend_done(db, after) != 0) {
        db->known_count_epoch = 0;
        lost_keys(db);
        uzreport(ERR_WRITING_FILE, db->name, "Record Count Bytes.", uzos_reason(), nullptr);
        return -1;
    }
    return written_back;
}

int16_t dzflush_release(DATABASE *db) {
    const bool wrote = db->pending_count > 0 || db->dirty_first > 0;
    int16_t result = dzflush(db);
    // In the full sync mode the writes made under the lock are on the disk
    // when it is given back.
    if (result == 0 && wrote && uzsync_done(db->handle, db->name) != 0) result = -1;
    if (db->block != nullptr) hzrelease(db->block);
    if (db->pending != nullptr) hzrelease(db->pending);
    db->block = db->pending = nullptr;
    db->block_count = db->pending_count = db->block_last = 0;
    db->dirty_first = db->dirty_last = 0;
    return result;
}

void dzflush_all() {
    char *pool = dzdatabase_pool();
    if (pool == nullptr) return;
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(pool, d)) {
        DATABASE *db = dzdatabase(d);
        if (db != nullptr && (db->pending_count > 0 || db->dirty_first > 0)) dzflush(db);
    }
}

int16_t dzwrite_through(DATABASE *db, int32_t n) {
    if (db->dirty_first == 0 || n < db->dirty_first || n > db->dirty_last) return 0;
    const int32_t len = db->record_length;
    const char *from = db->block + static_cast<int64_t>(n - db->block_first) * len;
    if (pl_write(db->handle, record_offset(db, n), from, len) == len) return 0;
    lost_keys(db);
    return report_write(db, n);
}

int16_t dzwrite_behind(DATABASE *db, bool allowed) {
    if (allowed) {
        if (g_record.direct > 0) --g_record.direct;
        return 0;
    }
    ++g_record.direct;
    return dzflush(db);
}
