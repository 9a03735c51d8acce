// Memo texts waiting under the database's whole-file lock: the slots that
// keep the end of the file and of the chain in memory, the write that leaves
// a text there, and the flush that writes what waits before the database's
// records that name it (memo/memo_internal.h says when).
//
// Only the plainest write waits: a new text at the end of the file for a
// record that waits itself, with no old entry to give back and no free run
// the text would fit.  Every other write writes what waits first and goes
// the ordinary way, which then tells the slot what it learnt.

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf_internal.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/memo_internal.h"
#include "platform/platform.h"

namespace {

int16_t flush_database(DATABASE *db);
constexpr DZ_MEMO_COMPANION kCompanion = {flush_database};

MEMO_BEHIND *find(int16_t database) {
    for (MEMO_BEHIND &b : g_memo.behind)
        if (b.taken && b.database == database) return &b;
    return nullptr;
}

int64_t offset_of(const MEMO_BEHIND &b, uint32_t block) { return static_cast<int64_t>(block) * b.block_size; }

// Bytes that may wait: at most the buffer, and no more blocks than the end
// of the chain may lie beyond the end of the file after a kill between the
// two writes of a flush.
int64_t capacity(const MEMO_BEHIND &b) {
    return std::min<int64_t>(MZ_BEHIND_BYTES, static_cast<int64_t>(mzend_slack(b.block_size)) * b.block_size);
}

// The database's flush: the slot of its memo file written.
int16_t flush_database(DATABASE *db) {
    if (db->memo_handle < 0) return 0;
    for (MEMO_BEHIND &b : g_memo.behind)
        if (b.taken && b.handle == db->memo_handle) return mzbehind_flush(&b);
    return 0;
}

// True when record n of the database waits in its write-behind buffer, or
// will wait there once dzwrite has it (append: a new record): only then may
// the text it names wait too.
bool record_waits(const DATABASE *db, int32_t n, bool append) {
    if (db->lock_state != DZ_LOCK_FILE || db->index_list >= 0 || db->pending == nullptr) return false;
    return append || (db->pending_count > 0 && n >= db->pending_first && n < db->pending_first + db->pending_count);
}

}  // namespace

MEMO_BEHIND *mzbehind_of(int16_t database, bool take) {
    MEMO_BEHIND *b = find(database);
    const DATABASE *db = dzdatabase(database);
    if (b != nullptr || !take || db == nullptr || !db->memo_locked || db->memo_handle < 0) return b;
    for (MEMO_BEHIND &free_slot : g_memo.behind) {
        if (free_slot.taken) continue;
        char *buffer = static_cast<char *>(hzalloc_quiet(MZ_BEHIND_BYTES));
        if (buffer == nullptr) return nullptr;
        db = dzdatabase(database);
        free_slot = MEMO_BEHIND{};
        free_slot.taken = true;
        free_slot.database = database;
        free_slot.handle = db->memo_handle;
        free_slot.block_size = db->memo_block_size > 0 ? db->memo_block_size : MZ_BLOCK;
        free_slot.buffer = buffer;
        dzset_memo_companion(&kCompanion);
        return &free_slot;
    }
    return nullptr;
}

int16_t mzbehind_flush(MEMO_BEHIND *b) {
    if (b->failed) return -1;
    if (!b->last_changed && b->used == 0) return 0;
    // Taken out first: a report on the way (which flushes the database's
    // records) finds the slot failed and writes nothing twice.
    const bool changed = b->last_changed;
    const int32_t used = b->used;
    b->last_changed = false;
    b->used = 0;
    b->failed = true;
    char name[MZ_NAME_BUFFER];
    std::strcpy(name, mzfile_name(b->database));
    // The chain's end first, then the texts: a stop between the two leaves
    // the end of the chain beyond the end of the file (lost blocks), never
    // a chain that ends inside the file.
    uint8_t entry[MZ_CHAIN_ENTRY];
    uzput32(entry + MZC_NEXT, b->end_block);
    uzput32(entry + MZC_RUN, b->last_run);
    if ((changed && !mzwrite_exact(b->handle, offset_of(*b, b->last_block), entry, MZ_CHAIN_ENTRY)) ||
        (used > 0 && !mzwrite_exact(b->handle, b->start, b->buffer, used))) {
        uzreport(ERR_WRITING_FILE, "Memo File:", name, uzos_reason(), nullptr);
        return -1;
    }
    // Sync modes normal and full: the texts are on the disk before the
    // records that name them.
    if (uzsync_order(b->handle, name) != 0) return -1;
    b->failed = false;
    return 0;
}

int16_t mzbehind_before_read(int16_t database, uint32_t block) {
    MEMO_BEHIND *b = find(database);
    if (b == nullptr || b->used == 0 || offset_of(*b, block) < b->start) return 0;
    return mzbehind_flush(b);
}

int16_t mzbehind_settle(int16_t database) {
    int16_t result = 0;
    for (MEMO_BEHIND &b : g_memo.behind) {
        if (!b.taken || (database >= 0 && b.database != database)) continue;
        if (mzbehind_flush(&b) != 0) result = -1;
        b.known = false;
    }
    return result;
}

void mzbehind_drop(int16_t database) {
    MEMO_BEHIND *b = find(database);
    if (b == nullptr) return;
    hzrelease(b->buffer);
    *b = MEMO_BEHIND{};
}

void mzbehind_learn(int16_t database, int64_t length, uint32_t last_block, uint32_t last_run, uint32_t longest_run) {
    MEMO_BEHIND *b = mzbehind_of(database, true);
    if (b == nullptr || b->failed) return;
    b->known = true;
    b->length = length;
    b->end_block = static_cast<uint32_t>((length + b->block_size - 1) / b->block_size);
    b->last_block = last_block;
    b->last_run = last_run;
    b->longest_run = longest_run;
}

int16_t mzbehind_write(int32_t field_ref, int32_t rec_num, int16_t database, int32_t old, const char *str,
                       int16_t str_len) {
    MEMO_BEHIND *b = find(database);
    if (b == nullptr || !b->known || b->failed || old > 0) return 0;
    const int16_t before = dzselect(database);
    const int32_t count = dzreccount();
    dzselect(before);
    const bool append = rec_num <= 0 || rec_num > count;
    if (count < 0 || !record_waits(dzdatabase(database), rec_num, append)) return 0;

    const int32_t entry_length = str_len + MZ_ENTRY_HEADER;
    const uint32_t need = str_len > 0 ? static_cast<uint32_t>((entry_length + b->block_size - 1) / b->block_size) : 0;
    // A free run with room takes the text: the ordinary way.
    if (need > 0 && need <= b->longest_run) return 0;
    const uint32_t block = b->end_block;
    if (need > 0) {
        if (static_cast<int64_t>(block) + need > INT32_MAX / 2) return 0;
        const int64_t at = offset_of(*b, block);
        if (b->used > 0 && at + entry_length - b->start > capacity(*b) && mzbehind_flush(b) != 0) return -1;
        if (b->used == 0) b->start = at;
        // The gap behind the text before, as the file leaves it: zeros.
        const int64_t gap_from = b->length > b->start ? b->length - b->start : 0;
        std::memset(b->buffer + gap_from, 0, static_cast<size_t>(at - b->start - gap_from));
        char *entry = b->buffer + (at - b->start);
        uzput16(reinterpret_cast<uint8_t *>(entry) + MZE_MARK, MZ_ENTRY_MARK);
        uzput16(reinterpret_cast<uint8_t *>(entry) + MZE_TEXT_OFFSET, MZ_ENTRY_HEADER);
        uzput32(reinterpret_cast<uint8_t *>(entry) + MZE_LENGTH, static_cast<uint32_t>(entry_length));
        std::memcpy(entry + MZ_ENTRY_HEADER, str, static_cast<size_t>(str_len));
        b->used = static_cast<int32_t>(at + entry_length - b->start);
        b->length = at + entry_length;
        b->end_block = block + need;
        b->last_changed = true;
    }
    mzput_block(field_ref, need > 0 ? static_cast<int32_t>(block) : 0, true);
    if (mzwrite_record(field_ref, rec_num) != 0) return -1;
    // A record that was written after all (not foreseen here) must not name
    // a text that only this program has seen.
    const DATABASE *db = dzdatabase(database);
    const int32_t n = db->current_record;
    if (!(db->pending_count > 0 && n >= db->pending_first && n < db->pending_first + db->pending_count))
        return mzbehind_flush(b) == 0 ? 1 : -1;
    return 1;
}
