// What the index routines do for the database routines, installed as their
// index companion (dbf/companion_internal.h) when a database first gets an
// index file: positioning through the selected index file, keeping the index
// files current as records are written and moved, their locks and their
// closing.
//
// Locks follow the lock order of docs/ARCHITECTURE.md: the record and count
// locks rank before the index locks, so a read of the record that an entry
// names may give the index lock back while it waits; the entry is then
// checked again under the index lock.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf_internal.h"
#include "ndx/ndx_internal.h"
#include "platform/platform.h"

using namespace ndx;

namespace {

// Room for a key shown as text.
constexpr int KEY_TEXT = 72;
// Times a positioning is repeated because another program changed the
// entry it found while this one waited for the entry's record; then the
// record read last is taken as it is.
constexpr int REPOSITION_TRIES = 100;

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

// The key as display text, for error reports.
void key_text(int16_t ix, const char *key, char *out) {
    std::memset(out, 0, KEY_TEXT);
    czvalue_str(key, out, iztype(ix));
    out[KEY_TEXT - 1] = '\0';
}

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

int16_t index_end(int16_t ix, bool top) {
    for (int tries = 1;; ++tries) {
        int16_t r = top ? iztop(ix) : izbottom(ix);
        if (r != 0) return r < 0 ? -1 : 3;
        int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
        if (g <= 0) return g;
    }
}

int16_t index_seek(int16_t ix, const void *value) {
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
        if (r == 3) return 3;
        int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
        if (g < 0) return -1;
        if (g == 0) return r;
    }
}

// Brings the index back onto record rec when it stands elsewhere (another
// routine may have moved it).  The record is read first, then the index
// lock taken: the record lock ranks before it.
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

int16_t index_skip(int16_t ix, int32_t start, int32_t n) {
    for (int tries = 1;; ++tries) {
        if (align_index(ix, start) != 0) return -1;
        int32_t moved = izskip(ix, n);
        if (moved == -n) return -1;
        if (moved != n) return 4;
        int16_t g = read_entry_record(ix, tries == REPOSITION_TRIES);
        if (g <= 0) return g;
    }
}

// ---------------------------------------------------------------------------
// Writing records
// ---------------------------------------------------------------------------

// Evaluates the key of one index on the old-record buffer instead of the
// record buffer.
const char *old_key(int16_t ix) {
    DATABASE *db = dzcurrent();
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
    key = old_key(ix);
    if (key == nullptr) return false;
    c.old.take(ix, key);
    c.changes = std::memcmp(c.old.bytes, c.fresh.bytes, static_cast<size_t>(c.old.length)) != 0;
    return true;
}

// Everything about the index files that can be checked before the record
// is written, with every index lock held: both keys evaluate, the places of
// the keys that change can be read (a damaged tree is reported here), and
// no unique index has the new key on another record.  Then each index file
// whose keys change gets its change mark, so that a program ending between
// the record and its keys leaves the index marked.
int16_t before_write(int32_t n, bool append) {
    if (izlock_all() != 0) return -1;
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c)) return -1;
        if (!c.changes) continue;
        int16_t r = izseek(ix, c.fresh.bytes);
        if (r < 0) return -1;
        if (r == 0 && izunique(ix) && dzunique_check() != 0 && izcurrent_record(ix) != n) {
            char text[KEY_TEXT];
            key_text(ix, c.fresh.bytes, text);
            // The report waits for a key: other programs must not wait for
            // the count lock meanwhile.
            if (append) dzunlock(0);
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

// The record is on the file but the keys of index file ix and of the ones
// after it in the list may not be: their change marks stay on the files
// until they are rebuilt, and the report says that the record was written.
int16_t report_keys_missing(int16_t ix, int32_t n) {
    for (int16_t i = ix; i >= 0; i = izprevious(i)) izmark(i, 1);
    char number[24];
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(n));
    uzreport(ERR_INDEX_MISSING_KEY, izname(ix), "Record Number:", number,
             "The record was written, but its keys are not all in the index file: rebuild it (izreindex).",
             nullptr);
    return -1;
}

int16_t after_write(int32_t n, bool append) {
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c)) return report_keys_missing(ix, n);
        if (!c.changes) continue;
        if (!append && izremove(ix, c.old.bytes, n) < 0) return report_keys_missing(ix, n);
        if (izadd(ix, c.fresh.bytes, n) < 0) return report_keys_missing(ix, n);
    }
    return 0;
}

// A write of the record failed and may have changed part of it: every index
// file whose keys the record changes keeps its change mark.
void write_failed(bool append) {
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix)) {
        KeyChange c;
        if (!keys_of(ix, append, c) || c.changes) izmark(ix, 1);
    }
}

// Index files that hold keys of records that never reached the file keep
// their marks.  Only locked ones can: an index file clears its mark only
// after the database's waiting records are written (izunlock).
void records_lost(int16_t db_ref) {
    const DATABASE *db = dzdatabase(db_ref);
    if (db == nullptr) return;
    for (int16_t ix = db->index_list; ix >= 0; ix = izprevious(ix))
        if (izlocked(ix)) izmark(ix, 1);
}

// ---------------------------------------------------------------------------
// Moving records, locks, closing
// ---------------------------------------------------------------------------
int16_t before_move() {
    if (izlock_all() != 0) return -1;
    for (int16_t ix = dzcurrent()->index_list; ix >= 0; ix = izprevious(ix))
        if (izmark(ix, 1) != 0) return -1;
    return 0;
}

int16_t after_move() { return izreindex(-1) != 0 ? -1 : 0; }

int16_t unlock_database() { return izunlock(-1); }

// Closes the index files of a database, the last opened first.  When one
// will not close, it and the ones left are given up without writing: their
// files are closed and their entries and compiled keys released, so that no
// index file outlives its database.
int16_t close_database(int16_t db_ref) {
    int16_t result = 0;
    while (dzdatabase(db_ref)->index_list >= 0) {
        int16_t ix = dzdatabase(db_ref)->index_list;
        if (izclose(ix) == 0 && dzdatabase(db_ref)->index_list != ix) continue;
        result = -1;
        izabandon(db_ref);
    }
    return result;
}

constexpr DZ_INDEX_COMPANION kCompanion = {
    index_end,    index_seek,  index_skip,      before_write,    after_write,   write_failed,
    records_lost, before_move, after_move,      unlock_database, izrelease_locks, close_database,
};

}  // namespace

bool ndx::install() {
    if (dzindex_pool() == nullptr || dzblock_pool() == nullptr) {
        int16_t files = 0, blocks = 0;
        dzindex_pool_sizes(&files, &blocks);
        if (dzindex_pool() == nullptr && hzcreate(dzindex_pool(), files, hzsize_of<INDEX_FILE>(), 5) < 0) return false;
        if (dzblock_pool() == nullptr && hzcreate(dzblock_pool(), blocks, hzsize_of<INDEX_BLOCK>(), 5) < 0)
            return false;
    }
    dzset_index_companion(&kCompanion);
    return true;
}
