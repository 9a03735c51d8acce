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

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

// Room for a key shown as text.
constexpr int KEY_TEXT = 72;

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

// Keeps a copy of a key (izeval's result is overwritten by the next
// evaluation); character keys get a terminator behind their bytes.
struct KeyCopy {
    char bytes[IZ_KEY_MAX + 8];
    int length;
    void take(int16_t ix, const char *key) {
        length = izkey_bytes(ix);
        std::memcpy(bytes, key, static_cast<size_t>(length));
        bytes[length] = '\0';
    }
};

// The key as display text, for error reports.
void key_text(int16_t ix, const char *key, char *out) {
    std::memset(out, 0, KEY_TEXT);
    czvalue_str(key, out, iztype(ix));
    out[KEY_TEXT - 1] = '\0';
}

// A key and record number taken from the entry an index stands on.
struct EntryCopy {
    KeyCopy key;
    int32_t record;
    bool take(int16_t ix) {
        const char *k = izcurrent_key(ix, &record);
        if (k == nullptr) return false;
        key.take(ix, k);
        return true;
    }
};

// Times a positioning is repeated because another program changed the
// entry it found while this one waited for the entry's record; then the
// record read last is taken as it is.
constexpr int REPOSITION_TRIES = 100;

// Reads the record that the index's current entry names, in the lock
// order: the record lock ranks before the index lock, so a wait for the
// record gives the index lock back (dzlock).  0 when the record is read and
// the entry still leads to it (the index lock held again), 1 when it was
// read but another program changed the entry meanwhile (the caller
// positions again), -1 after a report; an entry that names no record is a
// damaged index file.
int16_t read_entry_record(int16_t ix, bool last_try) {
    EntryCopy entry{};
    if (!entry.take(ix)) entry.record = izcurrent_record(ix);
    int16_t r = dzgo(entry.record);
    if (r == 1) {
        uzreport(ERR_INDEX_NO_RECORD, izname(ix), nullptr);
        return -1;
    }
    if (r != 0) return -1;
    if (izlocked(ix) || last_try) return 0;
    if (izlock(ix, 1) != 0) return -1;
    int16_t g = izgo(ix, entry.key.bytes, entry.record);
    if (g < 0) return -1;
    return g == 0 ? 0 : 1;
}

// Top or bottom of the selected database, in index order when it has a
// selected index file.
int16_t go_end(bool top) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    int16_t ix = db->selected_index;
    if (ix >= 0) {
        for (int tries = 1;; ++tries) {
            int16_t r = top ? iztop(ix) : izbottom(ix);
            if (r < 0) return -1;
            if (r != 0) return end_of_file(dzcurrent());
            int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
            if (g <= 0) return g;
        }
    }
    int32_t count = dzreccount();
    if (count >= 1) return dzgo(top ? 1 : count);
    return end_of_file(db);
}

// Brings the selected index back onto record rec when it stands elsewhere
// (another routine may have moved it).  The record is read first, then the
// index lock taken: the record lock ranks before it.
int16_t align_index(int16_t ix, int32_t rec) {
    if (rec > 0 && izcurrent_record(ix) == rec) {
        // Taking the lock keeps the position unless another program changed
        // the file meanwhile.
        if (izlock(ix, 1) != 0) return -1;
        if (izcurrent_record(ix) == rec) return 0;
    }
    if (dzgo(rec) != 0) return -1;
    if (izlock(ix, 1) != 0) return -1;
    const char *key = izeval(ix);
    if (key == nullptr) return -1;
    KeyCopy k;
    k.take(ix, key);
    int16_t r = izgo(ix, k.bytes, rec);
    if (r == 0) return 0;
    if (r > 0) {
        char text[KEY_TEXT];
        key_text(ix, k.bytes, text);
        char number[8];
        czltoa(rec, number, 7);
        number[7] = '\0';
        uzreport(ERR_INDEX_MISSING_KEY, izname(ix), "Key:", text, "Record Number:", number, nullptr);
    }
    return -1;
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

// Evaluates the key of one index on the old-record buffer instead of the
// record buffer.
const char *old_key(DATABASE *db, int16_t ix) {
    char *current = db->buffer;
    db->buffer = db->old_buffer;
    const char *key = izeval(ix);
    dzcurrent()->buffer = current;
    return key;
}

// The keys of a record for one index file: of the record in the buffer, and
// for a rewrite of the record as it was read into the old-record buffer.
struct KeyChange {
    KeyCopy fresh;
    KeyCopy old;
    bool changes;
};

// False after a report (a key that cannot be evaluated).
bool keys_of(int16_t ix, bool append, KeyChange &c) {
    const char *key = izeval(ix);
    if (key == nullptr) return false;
    c.fresh.take(ix, key);
    c.changes = true;
    if (append) return true;
    key = old_key(dzcurrent(), ix);
    if (key == nullptr) return false;
    c.old.take(ix, key);
    c.changes = std::memcmp(c.old.bytes, c.fresh.bytes, static_cast<size_t>(c.old.length)) != 0;
    return true;
}

// Everything about the index files that can be checked before the record
// is written, with every index lock held: both keys evaluate, the places of
// the keys that change can be read (a damaged tree is reported here), and
// no unique index has the new key on another record (-2, reported).  Then
// each index file whose keys change gets its change mark, so that a program
// ending between the record and its keys leaves the index marked.  0, -1
// after a report, -2.
int16_t prepare_indexes(int32_t n, bool append, CountLockRelease &count_lock) {
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c)) return -1;
        if (!c.changes) continue;
        int16_t r = izseek(ix, c.fresh.bytes);
        if (r < 0) return -1;
        if (r == 0 && izunique(ix) && dzunique_check() != 0 && izcurrent_record(ix) != n) {
            char text[KEY_TEXT];
            key_text(ix, c.fresh.bytes, text);
            count_lock.release();
            uzreport(ERR_KEY_NOT_UNIQUE, izname(ix), "Key:", text, nullptr);
            return -2;
        }
        if (!append && izseek(ix, c.old.bytes) < 0) return -1;
    }
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c)) return -1;
        if (c.changes && izmark(ix, 0) != 0) return -1;
    }
    return 0;
}

// Mirrors a written record in every index file of the database: 0, or the
// index file that failed (its and the following index files' keys may be
// missing).
int16_t update_indexes(int32_t n, bool append, int16_t *failed) {
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        *failed = ix;
        KeyChange c;
        if (!keys_of(ix, append, c)) return -1;
        if (!c.changes) continue;
        if (!append && izremove(ix, c.old.bytes, n) < 0) return -1;
        if (izadd(ix, c.fresh.bytes, n) < 0) return -1;
    }
    return 0;
}

// A write of the record failed and may have changed part of it: every index
// file whose keys the record changes keeps its change mark until it is
// rebuilt.
void keep_marks(bool append) {
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c) || c.changes) izmark(ix, 1);
    }
}

// The record is on the file but the keys of index file ix and of the ones
// after it in the list may not be: their change marks stay on the files
// until they are rebuilt, and the report says that the record was written.
int16_t report_keys_missing(int16_t ix, int32_t n) {
    for (int16_t i = ix; i >= 0; i = izprevious(i)) izmark(i, 1);
    char number[24];
    decimal_text(number, sizeof number, "", n);
    uzreport(ERR_INDEX_MISSING_KEY, izname(ix), "Record Number:", number,
             "The record was written, but its keys are not all in the index file: rebuild it (izreindex).",
             nullptr);
    return -1;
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
    int32_t len = db->record_length;
    int32_t got = pl_read(db->handle, record_offset(db, n), db->buffer, len);
    if (got == len) {
        learn_record(db, n);
        return 0;
    }
    char number[32];
    decimal_text(number, sizeof number, "Record: ", n);
    uzreport(ERR_READING_FILE, db->name, number, got < 0 ? uzos_reason() : "The file ends before the record.", nullptr);
    return -1;
}

int16_t dztop() { return go_end(true); }

int16_t dzbottom() { return go_end(false); }

int16_t dzskip(int32_t count) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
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
    int16_t ix = db->selected_index;
    if (ix < 0) {
        int64_t target = static_cast<int64_t>(db->current_record) + n;
        if (target < 1) return off_the_end(n);
        if (!(target <= INT32_MAX && record_known(db, static_cast<int32_t>(target))) && target > dzreccount())
            return off_the_end(n);
        return dzgo(static_cast<int32_t>(target));
    }
    // One beyond the largest count the index can be asked for still runs
    // off its end.
    int32_t asked = n > INT32_MAX ? INT32_MAX : (n < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(n));
    const int32_t start = db->current_record;
    for (int tries = 1;; ++tries) {
        if (align_index(ix, start) != 0) return -1;
        int32_t moved = izskip(ix, asked);
        if (moved == -asked && moved != 0) return -1;
        if (moved != asked) return off_the_end(n);
        int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
        if (g <= 0) return g;
    }
}

int16_t dzseek(const void *value) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    int16_t ix = db->selected_index >= 0 ? db->selected_index : db->index_list;
    if (ix < 0) {
        uzreport(ERR_SEEK_NO_INDEX, db->name, nullptr);
        return -1;
    }
    double julian = 0.0;
    const void *key = value;
    if (iztype(ix) == 'D') {
        // The date text is read as eight characters, blank-padded when the
        // caller gave fewer.
        char date[9];
        std::memset(date, ' ', 8);
        date[8] = '\0';
        const char *text = value == nullptr ? "" : static_cast<const char *>(value);
        std::memcpy(date, text, strnlen(text, 8));
        if (czdbf_julian(date, &julian) != 0) {
            uzreport(ERR_ILLEGAL_DATE, "dzseek Date:", text, nullptr);
            return -1;
        }
        key = &julian;
    }
    for (int tries = 1;; ++tries) {
        int16_t r = izseek(ix, key);
        if (r < 0) return -1;
        if (r == 3) {
            db = dzcurrent();
            blank_buffer(db);
            db->current_record = 0;
            return 3;
        }
        int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
        if (g < 0) return -1;
        if (g == 0) return r;
    }
}

int16_t dzwrite(int32_t n) {
    DATABASE *db = selected_or_report();
    if (db == nullptr) return -1;
    CountLockRelease count_lock{false};
    bool append = n <= 0 || (!record_known(db, n) && n > dzreccount());
    bool indexed = dzcurrent()->index_list >= 0;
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
        if (izlock_all() != 0) return -1;
        int16_t r = prepare_indexes(n, append, count_lock);
        if (r != 0) return r;
    }

    db = dzcurrent();
    // Sync modes normal and full: what earlier appends wrote (their counts)
    // is on the disk before this record is, so that a power cut never
    // leaves more than the one record in flight beyond the count, which
    // the next opening mends.
    if (append && uzsync_order(db->handle, db->name) != 0) return -1;
    db->current_record = n;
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
        if (indexed) keep_marks(append);
        return report_write(dzcurrent(), n);
    }
    if (append) {
        bool counted = dzput_count(db, static_cast<uint32_t>(n)) == 0;
        // The file now holds n records, whatever became of the count bytes.
        learn_count(db, n);
        count_lock.release();
        if (!counted) {
            uzreport(ERR_WRITING_FILE, db->name, "Record Count Bytes.", uzos_reason(), nullptr);
            return -1;
        }
    }
    if (!append) learn_record(dzcurrent(), n);
    int16_t failed = -1;
    if (indexed && update_indexes(n, append, &failed) != 0) return report_keys_missing(failed, n);
    dzstamp_today(dzcurrent());
    // Sync mode full: the record is on the disk when the call returns, or,
    // under the whole-file lock, when that lock goes (dzunlock).
    db = dzcurrent();
    if (db->lock_state != DZ_LOCK_FILE && uzsync_done(db->handle, db->name) != 0) return -1;
    return 0;
}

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

int32_t dzrecno() {
    const DATABASE *db = dzcurrent();
    if (db == nullptr || db->current_record < 0) return 0;
    return db->current_record;
}
