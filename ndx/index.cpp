// Opening, creating, closing, finding and selecting index files, evaluating
// their keys, and the index lock with the update counter that tells this
// program when another one has changed the file.
//
// The index lock is one byte at IZ_LOCK_OFFSET, far beyond the data.  While
// it is held the cached blocks can be trusted; on taking it the header is
// read again, and when its update counter moved the cache of that index
// file is dropped.  On releasing it changed blocks and (when the tree
// changed) the header are written first.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "ndx/ndx_internal.h"
#include "platform/platform.h"

using namespace ndx;

namespace {

// Room for a built name.
constexpr int NAME_BUFFER = UZ_PATH_ROOM;
constexpr char kNameTooLong[] = "File Name is too Long";
// Tries of a header read that fails before izopen gives up.
constexpr int HEADER_TRIES = 3;

// The stored form of an index file name: default extension ".NDX", upper
// case, never cut; false when it does not fit the room of INDEX_FILE.
bool build_name(char *out, const char *name) { return uzfile_name(out, NAME_BUFFER, name, ".NDX") == 0; }

// Gives back the entry of an index file that could not be opened; the
// database's last opened index file is the one before it again.
void free_entry(int16_t db_ref, int16_t e) {
    int16_t previous = *hzprevious(dzindex_pool(), e);
    hzfree(dzindex_pool(), e);
    DATABASE *db = dzdatabase(db_ref);
    if (db != nullptr && db->index_list == e) db->index_list = previous;
}

// A new index-file entry at the end of the selected database's list, its
// lists empty and no file open; -1 when the pool gives none.
int16_t new_entry(int16_t db_ref, const char *name) {
    int16_t e = hztake(dzindex_pool(), dzdatabase(db_ref)->index_list);
    if (e < 0) return -1;
    dzdatabase(db_ref)->index_list = e;
    INDEX_FILE *f = file(e);
    std::memcpy(f->name, name, std::strlen(name) + 1);
    f->handle = -1;
    f->database = db_ref;
    f->path_tail = f->oldest_saved = f->newest_saved = -1;
    f->quota = dzblock_quota();
    f->change_mark = IZ_MARK_NONE;
    f->mark_reported = 0;
    f->write_failed = 0;
    f->file_device = f->file_inode = 0;
    f->file_blocks = 0;
    uzput32(f->header + IZH_CHANGE_MARK, 0);
    return e;
}

// Notes the identity of the index file's open file, which orders the waits
// for index locks.
void learn_identity(int16_t ix) {
    PlFileId id{};
    if (pl_file_id(file(ix)->handle, &id) != 0) return;
    file(ix)->file_device = id.device;
    file(ix)->file_inode = id.inode;
}

// True when index file a ranks before index file b in the lock order.
bool ranks_before(const INDEX_FILE *a, const INDEX_FILE *b) {
    if (a->file_device != b->file_device) return a->file_device < b->file_device;
    return a->file_inode < b->file_inode;
}

// Gives back the index locks this program holds on index files that rank
// after ix, before a wait for the lock of ix.
void release_after(int16_t ix) {
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d))
        for (int16_t i = dzdatabase(d)->index_list; i >= 0; i = *hzprevious(dzindex_pool(), i))
            if (i != ix && file(i)->locked && ranks_before(file(ix), file(i))) izunlock(i);
}

// The key expression text of a header copy, terminated.
void expression_text(const INDEX_FILE *f, char *out) {
    std::memcpy(out, f->header + IZH_EXPRESSION, IZ_EXPRESSION_SIZE);
    out[IZ_EXPRESSION_SIZE] = '\0';
}

// Reads the header bytes kept in INDEX_FILE; a read that fails is tried again.  The count
// read, or -1.
int32_t read_header(int16_t handle, uint8_t *out) {
    int32_t got = -1;
    for (int i = 0; i < HEADER_TRIES && got < 0; ++i) got = pl_read(handle, 0, out, IZ_HEADER_COPY);
    return got;
}

// Evaluates the key on a blank record of the database to learn its type:
// the type letter and, for a character key, its length.  0 when the
// evaluation failed.
char blank_record_type(int16_t db_ref, const EXPR_CODE *code, int32_t *length) {
    DATABASE *db = dzdatabase(db_ref);
    char *aside = static_cast<char *>(hzalloc(static_cast<uint16_t>(db->record_length)));
    if (aside == nullptr) return 0;
    std::memcpy(aside, db->buffer, static_cast<size_t>(db->record_length));
    std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length));
    const char *value = ezrun(code);
    char type = value != nullptr ? static_cast<char>(eztype()) : 0;
    *length = value != nullptr && type == 'C' ? static_cast<int32_t>(std::strlen(value)) : 0;
    db = dzdatabase(db_ref);
    std::memcpy(db->buffer, aside, static_cast<size_t>(db->record_length));
    hzrelease(aside);
    return type;
}

}  // namespace

// ---------------------------------------------------------------------------
// Damage: what a header or a node may hold
// ---------------------------------------------------------------------------
bool ndx::shape_fault(const uint8_t *h, char *why) {
    int key = uzget16(h + IZH_KEY_LENGTH);
    int per = uzget16(h + IZH_KEYS_PER_BLOCK);
    int group = uzget16(h + IZH_GROUP_LENGTH);
    if (key < 1 || key > IZ_KEY_MAX)
        std::snprintf(why, WHY_ROOM, "Key length %d is not 1 to %d.", key, IZ_KEY_MAX);
    else if (group < key + 8)
        std::snprintf(why, WHY_ROOM, "Group length %d is below the key length %d + 8.", group, key);
    else if (per < 4 || per > 50)
        std::snprintf(why, WHY_ROOM, "Keys per block %d is not 4 to 50.", per);
    else if (per * group > KEYS_AREA)
        std::snprintf(why, WHY_ROOM, "%d keys of %d bytes do not fit in a block.", per, group);
    else
        return false;
    return true;
}

bool ndx::tree_fault(const uint8_t *h, uint32_t file_blocks, char *why) {
    uint32_t next = uzget32(h + IZH_NEXT_FREE);
    uint32_t top = uzget32(h + IZH_ROOT);
    if (next < 2)
        std::snprintf(why, WHY_ROOM, "Next free block %lu leaves no block for the root.", static_cast<unsigned long>(next));
    else if (next > file_blocks)
        std::snprintf(why, WHY_ROOM, "Next free block %lu is past the end of the file (%lu blocks).\nThe file is cut short or its header is damaged.",
                      static_cast<unsigned long>(next), static_cast<unsigned long>(file_blocks));
    else if (top < 1 || top >= next)
        std::snprintf(why, WHY_ROOM, "Root block %lu is not 1 to %lu.", static_cast<unsigned long>(top),
                      static_cast<unsigned long>(next - 1));
    else
        return false;
    return true;
}

// A text with a line end is shown as two lines (each fits the error window).
void ndx::report_damage(const char *name, const char *why) {
    char first[WHY_ROOM];
    const char *end = std::strchr(why, '\n');
    if (end == nullptr) {
        uzreport(ERR_NOT_INDEX, name, why, nullptr);
        return;
    }
    size_t n = static_cast<size_t>(end - why) < sizeof first - 1 ? static_cast<size_t>(end - why) : sizeof first - 1;
    std::memcpy(first, why, n);
    first[n] = '\0';
    uzreport(ERR_NOT_INDEX, name, first, end + 1, nullptr);
}

void ndx::report_damage_f(const char *name, const char *format, ...) {
    char why[WHY_ROOM];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    report_damage(name, why);
}

bool ndx::room_for_block(int16_t ix) {
    INDEX_FILE *f = file(ix);
    uint32_t next = next_free(f);
    if (next <= f->file_blocks && next < static_cast<uint32_t>(INT32_MAX) - 2) return true;
    report_damage_f(f->name, "Next free block %lu is past the end of the file (%lu blocks).\nNo block is added there.",
                    static_cast<unsigned long>(next), static_cast<unsigned long>(f->file_blocks));
    return false;
}

// ---------------------------------------------------------------------------
// Facts about an open index file
// ---------------------------------------------------------------------------
bool izin_use(int16_t ix) {
    char *pool = dzindex_pool();
    if (pool == nullptr || ix < 0 || ix >= hzcount(pool)) return false;
    const DATABASE *db = dzdatabase(file(ix)->database);
    if (db == nullptr) return false;
    int guard = hzcount(pool);
    for (int16_t i = db->index_list; i >= 0 && guard-- > 0; i = *hzprevious(pool, i))
        if (i == ix) return true;
    return false;
}

int16_t izprevious(int16_t ix) { return izin_use(ix) ? *hzprevious(dzindex_pool(), ix) : -1; }
int16_t izunique(int16_t ix) { return izin_use(ix) && unique(file(ix)) ? 1 : 0; }
int16_t izkey_length(int16_t ix) { return izin_use(ix) ? static_cast<int16_t>(key_length(file(ix))) : 0; }
int16_t izkey_bytes(int16_t ix) {
    if (!izin_use(ix)) return 0;
    char type = file(ix)->value_type;
    if (type == 'N' || type == 'F' || type == 'D') return 8;
    return static_cast<int16_t>(key_length(file(ix)));
}
const char *izname(int16_t ix) { return izin_use(ix) ? file(ix)->name : ""; }
const char *izexpression(int16_t ix) {
    return izin_use(ix) ? reinterpret_cast<const char *>(file(ix)->header + IZH_EXPRESSION) : "";
}
int16_t izlocked(int16_t ix) { return izin_use(ix) && file(ix)->locked ? 1 : 0; }

const char *izcurrent_key(int16_t ix, int32_t *record) {
    *record = 0;
    if (!izin_use(ix)) return nullptr;
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) return nullptr;
    INDEX_BLOCK *b = block(f->path_tail);
    if (b->position < 0 || b->position >= key_count(b)) return nullptr;
    const uint8_t *e = entry_at(b, group_length(f), b->position);
    *record = static_cast<int32_t>(uzget32(e + IZE_RECORD));
    return reinterpret_cast<const char *>(e + IZE_KEY);
}

int32_t izcurrent_record(int16_t ix) {
    if (!izin_use(ix)) return 0;
    INDEX_FILE *f = file(ix);
    if (f->path_tail < 0) return 0;
    INDEX_BLOCK *b = block(f->path_tail);
    if (!is_leaf(b) || b->position < 0 || b->position >= key_count(b)) return 0;
    return static_cast<int32_t>(uzget32(entry_at(b, group_length(f), b->position) + IZE_RECORD));
}

void izabandon(int16_t db_ref) {
    DATABASE *db = dzdatabase(db_ref);
    if (db == nullptr) return;
    char *&pool = dzindex_pool();
    for (int16_t i = db->index_list; i >= 0; i = *hzprevious(pool, i)) {
        INDEX_FILE *f = file(i);
        if (f->handle >= 0) pl_close(f->handle);
        f->handle = -1;
        if (f->key_code) hzrelease(f->key_code);
        f->key_code = nullptr;
        if (f->path_tail >= 0) hzfree_list(dzblock_pool(), f->path_tail);
        if (f->oldest_saved >= 0) hzfree_list(dzblock_pool(), f->oldest_saved);
        f->path_tail = f->oldest_saved = f->newest_saved = -1;
        f->saved_count = 0;
        forget_cursor(i);
    }
    if (db->index_list >= 0) hzfree_list(pool, db->index_list);
    db = dzdatabase(db_ref);
    db->index_list = -1;
    db->selected_index = -1;
}

// ---------------------------------------------------------------------------
// Finding, opening, creating, closing
// ---------------------------------------------------------------------------
// An open index file is known by its file (device and inode), whatever
// spelling reaches it, as an open database is: PROBE and ./probe.ndx are
// one index file, and two entries for it would lock each other out.  A
// name that names no file matches only an index opened under exactly that
// name (its file was removed meanwhile).
int16_t izref(const char *name) {
    char *pool = dzindex_pool();
    if (pool == nullptr || dzdatabase_pool() == nullptr) return -1;
    char built[NAME_BUFFER];
    if (!build_name(built, name) || built[0] == '\0') return -1;
    PlFileId id{};
    bool exists = pl_name_id(built, &id) == 0;
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d)) {
        for (int16_t i = dzdatabase(d)->index_list; i >= 0; i = *hzprevious(pool, i)) {
            const INDEX_FILE *f = file(i);
            bool same = exists ? f->handle >= 0 && f->file_device == id.device && f->file_inode == id.inode
                               : std::strcmp(f->name, built) == 0;
            if (same) return i;
        }
    }
    return -1;
}

int16_t izopen(const char *name) {
    char built[NAME_BUFFER];
    if (!build_name(built, name)) {
        uzreport(ERR_OPENING_FILE, kNameTooLong, name, nullptr);
        return -1;
    }
    int16_t open = izref(built);
    if (open >= 0) return open;
    int16_t db_ref = dzselected();
    if (db_ref < 0) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    if (!install()) return -1;
    int16_t e = new_entry(db_ref, built);
    if (e < 0) return -1;
    int16_t handle = uzopen_marked(built);
    if (handle < 0) {
        free_entry(db_ref, e);
        return -1;
    }
    file(e)->handle = handle;
    learn_identity(e);
    // Any failure from here closes the file and gives the entry back.
    auto fail = [&](int16_t error) {
        pl_close(handle);
        free_entry(db_ref, e);
        if (error != 0) uzreport(error, built, nullptr);
        return static_cast<int16_t>(-1);
    };
    int32_t got = read_header(handle, file(e)->header);
    if (got != IZ_HEADER_COPY) {
        uzreport(ERR_READING_FILE, built, got < 0 ? uzos_reason() : "The file ends inside its header: it is cut short.",
                 nullptr);
        return fail(0);
    }
    char why[WHY_ROOM];
    int64_t file_length = pl_length(handle);
    if (file_length < 0) {
        uzreport(ERR_READING_FILE, built, uzos_reason(), nullptr);
        return fail(0);
    }
    file(e)->file_blocks = blocks_of(file_length);
    // A marked header belongs to a file that a program is changing or left
    // half changed (a rebuild cuts the file first): its root and size are
    // checked when the lock is taken, and every block as it is read.
    if (shape_fault(file(e)->header, why) ||
        (!header_marked(file(e)->header) && tree_fault(file(e)->header, file(e)->file_blocks, why))) {
        report_damage(built, why);
        return fail(0);
    }

    char text[IZ_EXPRESSION_SIZE + 1];
    expression_text(file(e), text);
    EXPR_CODE *code = nullptr;
    if (ezcompile(text, &code) < 0) return fail(0);
    int32_t length = 0;
    char type = blank_record_type(db_ref, code, &length);
    INDEX_FILE *f = file(e);
    int16_t error = 0;
    if (type == 0)
        error = -1;
    else if (type == 'L')
        error = ERR_KEY_LOGICAL;
    else if (type == 'C' && (numeric(f) || length != key_length(f)))
        error = ERR_KEY_CHANGED;
    else if (type != 'C' && (!numeric(f) || key_length(f) != 8))
        // A numeric or date key is a double: any other length or key type
        // would compare bytes that are not the key.
        error = ERR_KEY_CHANGED;
    if (error != 0) {
        hzrelease(code);
        return fail(error > 0 ? error : 0);
    }
    f->key_code = code;
    f->value_type = type;
    f->locked = 0;
    f->seen_counter = static_cast<int32_t>(counter(f));
    dzdatabase(db_ref)->selected_index = e;
    return e;
}

int16_t izindex(const char *name, const char *expression, int16_t unique_keys, int16_t safety) {
    char built[NAME_BUFFER];
    if (!build_name(built, name)) {
        uzreport(ERR_CREATING_FILE, kNameTooLong, name, nullptr);
        return -1;
    }
    if (uzname_empty(name)) {
        uzreport(ERR_CREATING_FILE, built, nullptr);
        return -1;
    }
    int16_t open = izref(built);
    if (open >= 0) {
        if (safety) {
            uzreport(ERR_CREATING_FILE, built, nullptr);
            return -1;
        }
        if (izclose(open) != 0) return -1;
    }
    int16_t db_ref = dzselected();
    if (db_ref < 0) {
        uzreport(ERR_CREATING_FILE, built, nullptr);
        return -1;
    }
    if (!install()) return -1;
    int16_t e = new_entry(db_ref, built);
    if (e < 0) return -1;
    INDEX_FILE *f = file(e);
    uzput16(f->header + IZH_UNIQUE, unique_keys ? 256 : 0);
    if (expression != nullptr) {
        size_t n = strnlen(expression, IZ_EXPRESSION_SIZE - 1);
        std::memcpy(f->header + IZH_EXPRESSION, expression, n);
    }
    // The index is built in a new file beside the named one and renamed to
    // its name only when it is complete, so that a build that fails or is
    // interrupted (a full disk, a killed program, memory running out)
    // leaves no half-built file under the name (which would open for
    // nobody and make a safe create refuse the name) and leaves an old
    // index file that is being replaced as it was.
    if (safety && pl_exists(built)) {
        free_entry(db_ref, e);
        uzreport(ERR_CREATING_FILE, built, nullptr);
        return -1;
    }
    UZ_REPLACEMENT replacement{};
    if (uzreplace_begin(&replacement, built, UZ_RECREATE) != 0) {
        free_entry(db_ref, e);
        return -1;
    }
    // The file being built is already this program's open index file.
    if (pl_lock_shared(replacement.handle, UZ_OPEN_MARK, 1, false) != 0) {
        uzreport(ERR_CREATING_FILE, built, uzos_reason(), nullptr);
        uzreplace_abort(&replacement);
        free_entry(db_ref, e);
        return -1;
    }
    file(e)->handle = replacement.handle;
    learn_identity(e);
    build_fresh_file(true);
    int16_t result = izreindex(e);
    build_fresh_file(false);
    if (result == 0 && bzflush(e) == 0 && uzreplace_commit(&replacement) == 0) {
        izselect(e);
        return e;
    }
    izclose(e);
    replacement.handle = -1;  // closed with the index file
    uzreplace_abort(&replacement);
    return result == -2 ? -2 : -1;
}

int16_t izclose(int16_t ix) {
    forget_cursor(ix);
    if (!izin_use(ix)) {
        uzreport(ERR_CLOSING_INDEX, nullptr);
        return -1;
    }
    if (bzflush(ix) != 0 || izunlock(ix) != 0) return -1;
    INDEX_FILE *f = file(ix);
    if (pl_close(f->handle) != 0) {
        uzreport(ERR_CLOSING_INDEX, nullptr);
        return -1;
    }
    f->handle = -1;
    if (f->key_code) hzrelease(f->key_code);
    f->key_code = nullptr;
    int16_t db_ref = f->database;
    DATABASE *db = dzdatabase(db_ref);
    bool selected = db->selected_index == ix;
    free_entry(db_ref, ix);
    if (selected) dzdatabase(db_ref)->selected_index = -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Selecting
// ---------------------------------------------------------------------------
int16_t izselect(int16_t ix) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    int16_t before = db->selected_index;
    izunselect();
    db = dzcurrent();
    if (ix >= 0 && izin_use(ix) && file(ix)->database == dzselected()) db->selected_index = ix;
    return before;
}

void izunselect() {
    DATABASE *db = dzcurrent();
    if (db == nullptr || db->selected_index < 0) return;
    izunlock(db->selected_index);
    dzcurrent()->selected_index = -1;
}

int16_t izseek_ref() {
    const DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    return db->selected_index >= 0 ? db->selected_index : db->index_list;
}

char iztype(int16_t ix) { return izin_use(ix) ? file(ix)->value_type : 0; }

char *izeval(int16_t ix) {
    if (!izin_use(ix) || file(ix)->key_code == nullptr) return nullptr;
    char *value = ezrun(file(ix)->key_code);
    if (value == nullptr) return nullptr;
    INDEX_FILE *f = file(ix);
    if (f->value_type == 'D') {
        char date[9];
        std::memcpy(date, value, 8);
        date[8] = '\0';
        double julian = 0.0;
        if (czdbf_julian(date, &julian) == -1) {
            uzreport(ERR_ILLEGAL_DATE, date, nullptr);
            return nullptr;
        }
        uzput_double(reinterpret_cast<uint8_t *>(value), julian);
    } else if (f->value_type == 'C') {
        // A shorter text (a trimmed field, say) is padded to the key length
        // with blanks, so that the key never takes stale work-area bytes.
        size_t length = std::strlen(value);
        size_t wanted = static_cast<size_t>(key_length(f));
        if (length < wanted && value + wanted < dzwork_end()) {
            std::memset(value + length, ' ', wanted - length);
            value[wanted] = '\0';
        }
    }
    return value;
}

// ---------------------------------------------------------------------------
// The index lock
// ---------------------------------------------------------------------------
int16_t izlock(int16_t ix, int16_t wait) {
    if (!izin_use(ix)) return -1;
    check_state(file(ix));
    if (file(ix)->locked) return 0;
    int16_t r = uzlock_bytes(file(ix)->handle, IZ_LOCK_OFFSET, 1, 0);
    if (r == -2 && wait) {
        // Held by another program: wait only after giving back the locks
        // that rank after this one, which that program may be waiting for.
        release_after(ix);
        r = uzlock_bytes(file(ix)->handle, IZ_LOCK_OFFSET, 1, 1);
    }
    if (r == -2) return -2;
    if (r != 0) return -1;
    INDEX_FILE *f = file(ix);
    f->seen_counter = static_cast<int32_t>(counter(f));
    uint8_t fresh[IZ_HEADER_COPY];
    int32_t got = pl_read(f->handle, 0, fresh, IZ_HEADER_COPY);
    // A file without a header yet (one being created) keeps the header copy.
    bool whole = got == IZ_HEADER_COPY;
    char why[WHY_ROOM] = "";
    bool fault = whole && shape_fault(fresh, why);
    if (whole && !fault && !shape_fault(f->header, why) &&
        (uzget16(fresh + IZH_KEY_LENGTH) != uzget16(f->header + IZH_KEY_LENGTH) ||
         uzget16(fresh + IZH_KEY_TYPE) != uzget16(f->header + IZH_KEY_TYPE) ||
         uzget16(fresh + IZH_GROUP_LENGTH) != uzget16(f->header + IZH_GROUP_LENGTH))) {
        std::snprintf(why, sizeof why, "Its key length, key type or group length changed while it was open.");
        fault = true;
    }
    // The file's length is asked again only when another program changed
    // the file or the header names more blocks than the file was known to
    // hold; under the lock nobody else changes it.
    int64_t length = 0;
    if (whole && !fault && (static_cast<int32_t>(uzget32(fresh + IZH_COUNTER)) != f->seen_counter ||
                            uzget32(fresh + IZH_NEXT_FREE) > f->file_blocks)) {
        length = pl_length(f->handle);
        if (length >= 0) f->file_blocks = blocks_of(length);
    }
    if (whole && !fault && length >= 0 && !header_marked(fresh)) fault = tree_fault(fresh, f->file_blocks, why);
    if (got < 0 || length < 0 || fault) {
        // The lock byte is given back: nobody else may wait for it forever.
        uzunlock_bytes(f->handle, IZ_LOCK_OFFSET, 1);
        if (fault)
            report_damage(file(ix)->name, why);
        else
            uzreport(ERR_READING_FILE, file(ix)->name, uzos_reason(), nullptr);
        return -1;
    }
    if (whole) std::memcpy(f->header, fresh, IZ_HEADER_COPY);
    f->locked = -1;
    // A holder clears the mark before it lets go of the lock, so a mark
    // found now was left by a program that ended while changing the file.
    // It is reported once per open and kept on the file (the header copy
    // holds it, so this program's header writes keep it) until a rebuild;
    // the caller goes on, so that rebuilding and checking still work.
    f->change_mark = uzget32(f->header + IZH_CHANGE_MARK) == IZ_CHANGE_MARK ? IZ_MARK_LEFT : IZ_MARK_NONE;
    if (f->change_mark == IZ_MARK_LEFT && !f->mark_reported) {
        f->mark_reported = 1;
        uzreport(ERR_INDEX_MISSING_KEY, f->name,
                 "A program changing it ended before its changes were written: rebuild it (izreindex)", nullptr);
        f = file(ix);
    }
    if (static_cast<int32_t>(counter(f)) != f->seen_counter) {
        f->seen_counter = static_cast<int32_t>(counter(f));
        if (bzflush(ix) != 0) return -1;
    }
    return 0;
}

int16_t izunlock(int16_t ix) {
    if (ix < 0) {
        const DATABASE *db = dzcurrent();
        if (db == nullptr) return 0;
        for (int16_t i = db->index_list; i >= 0; i = *hzprevious(dzindex_pool(), i))
            if (izunlock(i) != 0) return -1;
        return 0;
    }
    if (!izin_use(ix)) return -1;
    check_state(file(ix));
    int16_t result = 0;
    for (int16_t b = file(ix)->path_tail; b >= 0; b = before(b))
        if (block(b)->changed && bzwrite(ix, b) != 0) result = -1;
    for (int16_t b = file(ix)->newest_saved; b >= 0; b = before(b))
        if (block(b)->changed && bzwrite(ix, b) != 0) result = -1;
    INDEX_FILE *f = file(ix);
    // A block that could not be written keeps the change mark on the file
    // and the lock held: the index lacks what that block holds.
    if (result != 0) return -1;
    f->write_failed = 0;
    if (!f->locked) return 0;
    // The header clears this program's change mark, after every block.
    // The blocks reach the disk before the header that clears the mark
    // (sync modes normal and full), and the header too in mode full.  The
    // records these keys index reach the disk first: a mark cleared
    // over keys of records that a power cut takes back is a stale index
    // without its mark.
    // The records that waited under the database's whole-file lock are
    // written first (dzflush), so that the mark never goes while keys name
    // records that are not on the file; a failed write keeps the mark
    // (records_lost), and the lock is given back all the same.
    bool clear_mark = f->change_mark == IZ_MARK_OWN;
    if (clear_mark && dzdatabase(f->database) != nullptr && dzflush(dzdatabase(f->database)) != 0) result = -1;
    f = file(ix);
    clear_mark = f->change_mark == IZ_MARK_OWN;
    if (clear_mark && dzdatabase(f->database) != nullptr &&
        uzsync_order(dzdatabase(f->database)->handle, dzdatabase(f->database)->name) != 0)
        return -1;
    f = file(ix);
    if (clear_mark && uzsync_order(f->handle, f->name) != 0) return -1;
    if (clear_mark) uzput32(f->header + IZH_CHANGE_MARK, 0);
    if (clear_mark || static_cast<int32_t>(counter(f)) != f->seen_counter) {
        if (pl_write(f->handle, 0, f->header, IZ_HEADER_COPY) != IZ_HEADER_COPY ||
            uzsync_done(f->handle, nullptr) != 0) {
            if (clear_mark) uzput32(f->header + IZH_CHANGE_MARK, IZ_CHANGE_MARK);
            uzreport(ERR_WRITING_FILE, f->name, uzos_reason(), nullptr);
            return -1;
        }
        f->seen_counter = static_cast<int32_t>(counter(f));
        if (clear_mark) f->change_mark = IZ_MARK_NONE;
    }
    if (uzunlock_bytes(f->handle, IZ_LOCK_OFFSET, 1) != 0) {
        uzreport(ERR_UNLOCKING_FILE, file(ix)->name, nullptr);
        return -1;
    }
    file(ix)->locked = 0;
    return result;
}

int16_t izrelease_locks() {
    if (dzdatabase_pool() == nullptr || dzindex_pool() == nullptr) return 0;
    int16_t result = 0;
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d))
        for (int16_t i = dzdatabase(d)->index_list; i >= 0; i = *hzprevious(dzindex_pool(), i))
            if (file(i)->locked && izunlock(i) != 0) result = -1;
    return result;
}

int16_t izlock_all() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    // Taken in ascending rank, so that each wait holds only index locks that
    // rank before the one waited for: each turn the lowest one not held.
    // (A wait gives back only locks that rank after it, which later turns
    // take again.)
    for (;;) {
        int16_t lowest = -1;
        for (int16_t i = dzcurrent()->index_list; i >= 0; i = *hzprevious(dzindex_pool(), i))
            if (!file(i)->locked && (lowest < 0 || ranks_before(file(i), file(lowest)))) lowest = i;
        if (lowest < 0) return 0;
        if (izlock(lowest, 1) != 0) {
            izunlock(-1);
            return -1;
        }
    }
}

int16_t izmark(int16_t ix, int16_t keep) {
    if (!izin_use(ix) || !file(ix)->locked) return -1;
    if (!begin_change(ix)) return -1;
    if (keep) {
        INDEX_FILE *f = file(ix);
        f->change_mark = IZ_MARK_LEFT;
        f->mark_reported = 1;
    }
    return 0;
}

bool ndx::begin_change(int16_t ix) {
    INDEX_FILE *f = file(ix);
    if (!f->locked || f->change_mark != IZ_MARK_NONE) return true;
    uint8_t mark[4];
    uzput32(mark, IZ_CHANGE_MARK);
    if (pl_write(f->handle, IZH_CHANGE_MARK, mark, 4) != 4) {
        uzreport(ERR_WRITING_FILE, f->name, uzos_reason(), nullptr);
        return false;
    }
    // The mark reaches the disk before any changed block (sync modes normal
    // and full).
    if (uzsync_order(f->handle, f->name) != 0) return false;
    f = file(ix);
    uzput32(f->header + IZH_CHANGE_MARK, IZ_CHANGE_MARK);
    f->change_mark = IZ_MARK_OWN;
    return true;
}
