// Database files: the library state, starting the library, and opening,
// creating, finding, selecting and closing .DBF files.  The file layout is
// the table in dbf/dbf_internal.h.  A database with memo fields gets an
// empty memo file from the memo routines (memo/memo.h), which also close it
// with the database; its index files and relations are closed and dropped
// through the companions the index and extended modules install
// (dbf/companion_internal.h).

#include "dbf/dbf.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf_internal.h"

#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "memo/memo.h"
#include "platform/platform.h"
#include "screen/window.h"

// The work area and the open generation (dbf/dbf_internal.h).
constinit DzRunState g_dz_run = {nullptr, nullptr, 0};

namespace {

constexpr int32_t MAX_LENGTH = 32767;
// The file header and the 0x0D terminator of a database without fields.
constexpr int32_t MIN_HEADER = DZ_DESCRIPTOR + 1;

// Room for a built name.
constexpr int NAME_BUFFER = UZ_PATH_ROOM;

constexpr char kNameTooLong[] = "File Name is too Long";
constexpr char kCountMismatch[] = "The record count does not match the file length.";
constexpr char kBadProgress[] = "The record of an interrupted pack or zap does not fit the file.";

struct DatabaseState {
    int16_t not_initialised = 1;
    char *database_pool = nullptr;
    char *index_pool = nullptr;
    char *block_pool = nullptr;
    int16_t last_database = -1;
    int16_t selected = -1;
    int16_t unique_check = 1;
    int16_t block_quota = 20;
    // Sizes of the index-file and block pools, made by the index routines.
    int16_t index_files = 0;
    int16_t index_blocks = 0;
    const DZ_INDEX_COMPANION *index = nullptr;
    const DZ_EXTENDED_COMPANION *extended = nullptr;
    const DZ_MEMO_COMPANION *memo = nullptr;
    int32_t owner = 0;  // the process that started the library
};
constinit DatabaseState g_database;

DATABASE *record_of(int16_t ref) { return hzrecord<DATABASE>(g_database.database_pool, ref); }

bool is_open(int16_t ref) {
    if (ref < 0 || g_database.database_pool == nullptr) return false;
    for (int16_t d = g_database.last_database; d >= 0; d = *hzprevious(g_database.database_pool, d))
        if (d == ref) return true;
    return false;
}

// Stores a name built by uzfile_name (upper case already, and known to fit).
void copy_name(char *dest, const char *src) {
    size_t n = strnlen(src, NAME_BUFFER - 1);
    memcpy(dest, src, n);
    dest[n] = '\0';
}

// Today's date as the three date bytes of a header: year - 1900, month, day.
void put_today(uint8_t *date) {
    int year, month, day;
    pl_today(&year, &month, &day);
    date[0] = static_cast<uint8_t>(year - 1900);
    date[1] = static_cast<uint8_t>(month);
    date[2] = static_cast<uint8_t>(day);
}

// Gives back the pool entry of a database that could not be opened; the
// last opened database becomes the entry's neighbour.
void free_entry(int16_t entry) {
    int16_t neighbour = hzfree(g_database.database_pool, entry);
    ++g_dz_run.open_generation;
    g_database.last_database = neighbour < 0 ? -1 : neighbour;
}

// Reads exactly count bytes at offset; false on a short read.
bool read_exact(int16_t handle, int64_t offset, void *buffer, int32_t count) {
    return pl_read(handle, offset, buffer, count) == count;
}
bool write_exact(int16_t handle, int64_t offset, const void *buffer, int32_t count) {
    return pl_write(handle, offset, buffer, count) == count;
}

// Turns one field descriptor of a header into a FIELD_INFO; returns the
// field's width.
int32_t read_descriptor(const uint8_t *d, FIELD_INFO *f) {
    memcpy(f->name, d, sizeof f->name);
    f->name[DZ_FIELD_NAME_CHARS] = '\0';
    f->type = static_cast<char>(d[DZ_OFF_FIELD_TYPE]);
    int32_t width;
    if (f->type == 'C') {
        width = uzget16(d + DZ_OFF_FIELD_WIDTH);
        f->decimals = 0;
    } else {
        width = d[DZ_OFF_FIELD_WIDTH];
        f->decimals = d[DZ_OFF_FIELD_DECIMALS];
    }
    f->width = static_cast<int16_t>(width);
    return width;
}

bool is_name_char(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Writes the normalised descriptor of one given field at d (32 zero bytes
// on entry); returns its width in the record and notes a memo field.
int32_t write_descriptor(uint8_t *d, const FIELD_INFO &given, bool *memo) {
    // The name: upper case, its leading run of name characters, at most 10.
    int n = 0;
    for (; n < DZ_FIELD_NAME_CHARS; ++n) {
        unsigned char c = static_cast<unsigned char>(uzupper(given.name[n]));
        if (!is_name_char(c)) break;
        d[n] = c;
    }
    char type = uzupper(given.type);
    if (strchr("DLNMF", type) == nullptr || type == '\0') type = 'C';
    d[DZ_OFF_FIELD_TYPE] = static_cast<uint8_t>(type);

    if (type == 'C') {
        uint16_t width = static_cast<uint16_t>(given.width);
        if (width == 0) width = 1;
        uzput16(d + DZ_OFF_FIELD_WIDTH, width);
        return width;
    }
    uint8_t width = static_cast<uint8_t>(given.width);
    uint8_t decimals = static_cast<uint8_t>(given.decimals);
    if (given.width < 1) width = 1;
    switch (type) {
        case 'L': width = 1; decimals = 0; break;
        case 'D': width = 8; decimals = 0; break;
        case 'M': width = 10; decimals = 0; *memo = true; break;
        default:  // N and F
            if (width > 19) width = 19;
            if (width == 0) width = 1;
            if (width <= 2)
                decimals = 0;
            else if (width - 1 <= decimals)
                decimals = static_cast<uint8_t>(width - 2);
            // The number conversions write at most 15 decimals: more would
            // put a field's point where its descriptor does not say.
            if (decimals > DZ_MAX_DECIMALS) decimals = DZ_MAX_DECIMALS;
            break;
    }
    d[DZ_OFF_FIELD_WIDTH] = width;
    d[DZ_OFF_FIELD_DECIMALS] = decimals;
    return width;
}

// Writes a blank record marked deleted at offset: what the length
// correction adds for a record that an interrupted append did not finish.
bool write_deleted_blank(int16_t handle, int64_t offset, int32_t record_length) {
    char *blank = static_cast<char *>(hzalloc(static_cast<uint16_t>(record_length)));
    if (blank == nullptr) return false;
    memset(blank, ' ', static_cast<size_t>(record_length));
    blank[0] = '*';
    bool ok = write_exact(handle, offset, blank, record_length);
    hzrelease(blank);
    return ok;
}

// What an opening has taken so far.  Everything is given back on every way
// out unless the opening succeeded; a failure gives it back before its
// report, which waits for a key while other programs may be waiting for
// the count lock.
struct Opening {
    int16_t entry = -1;
    int16_t handle = -1;
    bool count_locked = false;
    uint8_t *header = nullptr;  // the whole file header
    int32_t header_length = 0;
    FIELD_INFO *fields = nullptr;
    int16_t num_fields = 0;
    int16_t record_length = 0;
    char *buffers = nullptr;
    uint8_t copy[DZ_HEADER_COPY] = {};  // file bytes 0-9
    PlFileId id{};
    bool opened = false;

    void give_back() {
        if (count_locked) uzunlock_bytes(handle, DZ_LOCK_BASE, 1);
        count_locked = false;
        if (header != nullptr) hzrelease(header);
        header = nullptr;
        if (opened) return;
        if (handle >= 0) pl_close(handle);
        if (fields != nullptr) hzrelease(fields);
        if (buffers != nullptr) hzrelease(buffers);
        if (entry >= 0) free_entry(entry);
        handle = entry = -1;
        fields = nullptr;
        buffers = nullptr;
    }
    ~Opening() { give_back(); }
    // Gives everything back, then reports (number 0: already reported).
    template <typename... Texts>
    bool fail(int16_t number, Texts... texts) {
        give_back();
        if (number != 0) uzreport(number, texts...);
        return false;
    }
};

// A pool entry behind the last opened database, listed among the open
// databases from here on (with no index files yet).
bool take_entry(Opening &o, const char *built) {
    o.entry = hztake(g_database.database_pool, g_database.last_database);
    if (o.entry < 0) return false;
    ++g_dz_run.open_generation;
    g_database.last_database = o.entry;
    DATABASE *db = record_of(o.entry);
    copy_name(db->name, built);
    db->index_list = -1;
    db->selected_index = -1;
    return true;
}

// The file with its open mark, its identity, and the count lock (waiting)
// while the header is read.
bool open_file(Opening &o, const char *built) {
    o.handle = uzopen_marked(built);
    if (o.handle < 0) return o.fail(0);
    if (pl_file_id(o.handle, &o.id) != 0) return o.fail(ERR_OPENING_FILE, built, uzos_reason(), nullptr);
    if (dzlock_bytes(o.handle, DZ_LOCK_BASE, 1) < 0) return o.fail(0);
    o.count_locked = true;
    return true;
}

// The first 10 bytes and the whole header.  A header length that cannot
// even hold the 32-byte file header and the terminator is as much "not a
// database" as one above the limit: trusting it would cut the file to a few
// bytes and let the record count and the date be written over the records.
bool read_header(Opening &o, const char *built) {
    if (!read_exact(o.handle, 0, o.copy, DZ_HEADER_COPY)) return o.fail(ERR_NOT_DATABASE, built, nullptr);
    o.header_length = uzget16(o.copy + DZ_OFF_HEADER_LENGTH);
    if (o.header_length > MAX_LENGTH || o.header_length < MIN_HEADER) return o.fail(ERR_NOT_DATABASE, built, nullptr);
    o.header = static_cast<uint8_t *>(hzalloc(static_cast<uint16_t>(o.header_length)));
    if (o.header == nullptr) return o.fail(0);
    if (!read_exact(o.handle, 0, o.header, o.header_length)) return o.fail(ERR_NOT_DATABASE, built, nullptr);
    return true;
}

// The field table: the whole descriptors below the header length, up to
// the 0x0D terminator; the record length from their widths.
bool read_fields(Opening &o) {
    int32_t end = DZ_DESCRIPTOR;
    while (end + DZ_DESCRIPTOR <= o.header_length && o.header[end] != DZ_END_OF_FIELDS) end += DZ_DESCRIPTOR;
    o.num_fields = static_cast<int16_t>(end / DZ_DESCRIPTOR - 1);
    if (o.num_fields > 0) {
        o.fields = static_cast<FIELD_INFO *>(hzalloc(static_cast<uint16_t>(o.num_fields * sizeof(FIELD_INFO))));
        if (o.fields == nullptr) return o.fail(0);
    }
    int32_t position = 1;
    for (int16_t i = 0; i < o.num_fields; ++i) {
        FIELD_INFO *f = &o.fields[i];
        f->offset = static_cast<int16_t>(position);
        position += read_descriptor(o.header + DZ_DESCRIPTOR * (i + 1), f);
        if (position > MAX_LENGTH) return o.fail(ERR_RECORD_TOO_LARGE, nullptr);
    }
    o.record_length = static_cast<int16_t>(position);
    return true;
}

// A pack or zap that was interrupted is finished first (an insert undone),
// under the whole-file lock (which waits for programs that still have the
// file open); then the header is read again.  The count lock goes first: waiting for
// the whole file while holding it, this program would wait for an appender
// that holds a record lock and waits for the count lock.
bool finish_move(Opening &o, const char *built) {
    const uint8_t mode = o.header[DZ_OFF_PROGRESS_MODE];
    if (o.header[DZ_OFF_PROGRESS_MARK] != DZ_PROGRESS_MARK || (mode != 'P' && mode != 'Z' && mode != 'I' && mode != 'A'))
        return true;
    uzunlock_bytes(o.handle, DZ_LOCK_BASE, 1);
    o.count_locked = false;
    if (dzlock_bytes(o.handle, DZ_LOCK_BASE, DZ_LOCK_BASE) < 0) return o.fail(0);
    int16_t moved = dzfinish_move(o.handle, built, o.header, o.header_length, o.record_length);
    uzunlock_bytes(o.handle, DZ_LOCK_BASE, DZ_LOCK_BASE);
    if (moved == -2) return o.fail(ERR_NOT_DATABASE, built, kBadProgress, nullptr);
    if (moved < 0) return o.fail(0);
    if (dzlock_bytes(o.handle, DZ_LOCK_BASE, 1) < 0) return o.fail(0);
    o.count_locked = true;
    if (moved > 0 && !read_exact(o.handle, 0, o.header, o.header_length))
        return o.fail(ERR_NOT_DATABASE, built, nullptr);
    memcpy(o.copy, o.header, DZ_HEADER_COPY);
    return true;
}

// The record buffers: one block of the old-record buffer, the record buffer
// and a zero byte, the buffers filled with blanks.
bool make_buffers(Opening &o) {
    o.buffers = static_cast<char *>(hzalloc(static_cast<uint16_t>(2 * o.record_length + 1)));
    if (o.buffers == nullptr) return o.fail(0);
    memset(o.buffers, ' ', 2 * static_cast<size_t>(o.record_length));
    o.buffers[2 * o.record_length] = '\0';
    return true;
}

// The header's record count wins over the file length, but only to mend
// what an interrupted append leaves: one record more than the count (the
// record was written, the count not) or one less.  Appends hold the count
// lock, so no more than one is ever in flight; any other disagreement, or a
// record-length word that disagrees with the descriptors, means a damaged
// header, and trusting it would destroy records: such a file is refused and
// left as it is.
bool check_count(Opening &o, const char *built) {
    const uint32_t count = uzget32(o.copy + DZ_OFF_COUNT);
    const int64_t file_length = pl_length(o.handle);
    const int64_t present =
        file_length < o.header_length ? -1 : (file_length - o.header_length) / o.record_length;
    if (present == static_cast<int64_t>(count)) return true;
    const int64_t excess = present - static_cast<int64_t>(count);
    const bool word_agrees = uzget16(o.header + DZ_OFF_RECORD_LENGTH) == o.record_length;
    if (file_length < 0 || (excess != 1 && excess != -1) || !word_agrees)
        return o.fail(ERR_NOT_DATABASE, built, kCountMismatch, nullptr);
    // The file ends with the counted records and the end mark; a record
    // added for the missing one is blanks marked deleted.
    int64_t records_end = o.header_length + static_cast<int64_t>(o.record_length) * count;
    const uint8_t mark = DZ_END_OF_FILE;
    bool mended = excess == 1 ? pl_set_length(o.handle, records_end) == 0
                              : write_deleted_blank(o.handle, records_end - o.record_length, o.record_length);
    mended = mended && write_exact(o.handle, records_end, &mark, 1) && pl_set_length(o.handle, records_end + 1) == 0;
    if (!mended) return o.fail(ERR_CHANGING_SIZE, built, uzos_reason(), nullptr);
    return true;
}

// The opened database's record, from what the opening read.
void fill_database(Opening &o) {
    DATABASE *db = record_of(o.entry);
    db->handle = o.handle;
    db->locked_record = 0;
    db->lock_state = DZ_LOCK_NONE;
    db->memo_handle = -1;
    db->memo_block_size = 0;
    db->memo_locked = 0;
    db->current_record = 0;
    db->record_length = o.record_length;
    db->old_buffer = o.buffers;
    db->buffer = o.buffers + o.record_length;
    db->num_fields = o.num_fields;
    db->fields = o.fields;
    db->index_list = -1;
    db->selected_index = -1;
    db->filter_list = -1;
    db->relation_list = -1;
    memcpy(db->header, o.copy, DZ_HEADER_COPY);
    db->file_device = o.id.device;
    db->file_inode = o.id.inode;
    o.opened = true;
}

// The header of a database being created, in a block of its own that goes
// back on every way out.
struct NewHeader {
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    bool memo = false;  // a field has type M
    ~NewHeader() {
        if (bytes != nullptr) hzrelease(bytes);
    }
};

// The field count, the field array and the name (default extension .DBF)
// of a creation; false after a report.
bool check_creation(const char *name, int16_t num_fields, const FIELD_INFO *fields, char *built) {
    if (DZ_DESCRIPTOR * static_cast<int32_t>(num_fields) + 34 > MAX_LENGTH) {
        uzreport(ERR_CREATING_FILE, "Too Many Fields", name, nullptr);
        return false;
    }
    if (num_fields < 0 || (num_fields > 0 && fields == nullptr)) {
        uzreport(ERR_CREATING_FILE, name, nullptr);
        return false;
    }
    if (uzfile_name(built, NAME_BUFFER, name, ".DBF") < 0) {
        uzreport(ERR_CREATING_FILE, kNameTooLong, name, nullptr);
        return false;
    }
    // An empty name would make the hidden file ".DBF".
    if (uzname_empty(name)) {
        uzreport(ERR_CREATING_FILE, built, nullptr);
        return false;
    }
    return true;
}

// The file header with the normalised field descriptors, the terminator
// and the end mark of an empty database; false after a report.
bool make_header(NewHeader &h, int16_t num_fields, const FIELD_INFO *fields) {
    h.size = DZ_DESCRIPTOR * static_cast<int32_t>(num_fields) + 34;
    h.bytes = static_cast<uint8_t *>(hzalloc(static_cast<uint16_t>(h.size)));
    if (h.bytes == nullptr) return false;
    int32_t total = 0;
    for (int16_t i = 0; i < num_fields; ++i)
        total += write_descriptor(h.bytes + DZ_DESCRIPTOR * (i + 1), fields[i], &h.memo);
    if (total + 1 > MAX_LENGTH) {
        uzreport(ERR_RECORD_TOO_LARGE, nullptr);
        return false;
    }
    uint8_t *header = h.bytes;
    header[h.size - 2] = DZ_END_OF_FIELDS;
    header[h.size - 1] = DZ_END_OF_FILE;
    header[DZ_OFF_VERSION] = h.memo ? DZ_VERSION_DBT4 : DZ_VERSION_PLAIN;
    // Code page 437, the character set the screen shows and types.
    header[DZ_OFF_CODE_PAGE] = DZ_CODE_PAGE_437;
    put_today(header + DZ_OFF_DATE);
    uzput16(header + DZ_OFF_HEADER_LENGTH, static_cast<uint16_t>(h.size - 1));
    uzput16(header + DZ_OFF_RECORD_LENGTH, static_cast<uint16_t>(total + 1));
    return true;
}

// A database of the name that this program has open is refused with the
// safety flag set and closed without it; false after a report.
bool close_namesake(const char *built, int16_t safety) {
    int16_t open_ref = dzref(built);
    if (open_ref < 0) return true;
    if (safety) {
        uzreport(ERR_CREATING_FILE, built, nullptr);
        return false;
    }
    dzselect(open_ref);
    return dzclose() >= 0;
}

// The new file is written beside the name and put in its place in one step
// (uzreplace_begin), so that a failure or an interruption leaves the old
// file as it was, or no file; an old file is replaced only while no other
// program has it open.  The new file's own open mark is held exclusively
// until its memo file is in place too, so a program that opens it
// meanwhile waits for both.  A database with memo fields is made with its
// memo file or not at all: without one, every memo routine on it would
// fail.  The memo file follows the database: an interruption between the
// two leaves the new, empty database beside the old memo file, which none
// of its records names.  False after a report.
bool put_new_file(const char *built, int16_t mode, const NewHeader &header) {
    UZ_REPLACEMENT file{};
    if (uzreplace_begin(&file, built, mode) != 0) return false;
    if (!write_exact(file.handle, 0, header.bytes, header.size)) {
        uzreport(ERR_WRITING_FILE, built, uzos_reason(), nullptr);
        uzreplace_abort(&file);
        return false;
    }
    if (pl_lock(file.handle, UZ_OPEN_MARK, 1, PL_LOCK_NOWAIT) != 0) {
        uzreport(ERR_LOCKING_FILE, built, uzos_reason(), nullptr);
        uzreplace_abort(&file);
        return false;
    }
    // From here on the handle is closed on every way out.
    struct Close {
        int16_t handle;
        ~Close() { pl_close(handle); }
    } close{file.handle};
    const bool durable = uzreplace_commit(&file) == 0;
    if (!durable && !file.in_place) return false;
    // A database put in place whose folder could not be synced (reported)
    // still gets its memo file, so that the pair under the names is whole;
    // the call fails all the same.
    if (header.memo) {
        const int16_t memo = mzcreate(built, mode);
        if (memo < 0) {
            pl_delete(built);
            uzsync_folder(built);
            return false;
        }
        if (memo > 0) return false;
    }
    return durable;
}

}  // namespace

// ---------------------------------------------------------------------------
// Library state
// ---------------------------------------------------------------------------
char *&dzdatabase_pool() { return g_database.database_pool; }
char *&dzindex_pool() { return g_database.index_pool; }
char *&dzblock_pool() { return g_database.block_pool; }
int16_t dzlast_database() { return g_database.last_database; }
int16_t dzselected() { return g_database.selected; }
DATABASE *dzdatabase(int16_t ref) { return is_open(ref) ? record_of(ref) : nullptr; }
int16_t dznot_initialised() { return g_database.not_initialised; }
int16_t &dzunique_check() { return g_database.unique_check; }
int16_t &dzblock_quota() { return g_database.block_quota; }
void dzindex_pool_sizes(int16_t *index_files, int16_t *index_blocks) {
    *index_files = g_database.index_files;
    *index_blocks = g_database.index_blocks;
}

void dzset_index_companion(const DZ_INDEX_COMPANION *companion) { g_database.index = companion; }
void dzset_extended_companion(const DZ_EXTENDED_COMPANION *companion) { g_database.extended = companion; }
const DZ_INDEX_COMPANION *dzindex_companion() { return g_database.index; }
const DZ_EXTENDED_COMPANION *dzextended_companion() { return g_database.extended; }
void dzset_memo_companion(const DZ_MEMO_COMPANION *companion) { g_database.memo = companion; }
const DZ_MEMO_COMPANION *dzmemo_companion() { return g_database.memo; }

void dzstamp_today(DATABASE *db) { put_today(db->header + DZ_OFF_DATE); }

namespace {

// At the normal end of the program every open database is closed, as
// dzclose closes it (its index files written and unlocked), by the process
// that started the library only: a child made by fork shares its files and
// locks with the parent, and must not close them under it.
void close_at_exit() {
    if (g_database.not_initialised || pl_pid() != g_database.owner) return;
    while (g_database.last_database >= 0) {
        g_database.selected = g_database.last_database;
        dzclose();
    }
}

}  // namespace

int16_t dzinit_default() {
    if (!g_database.not_initialised) return 0;
    return dzinit(10, 10, 12, 3000);
}

int16_t dzinit(int16_t databases, int16_t index_files, int16_t index_blocks, int16_t work_bytes) {
    if (!g_database.not_initialised) return -1;
    g_database.not_initialised = 0;
    if (hzcreate(g_database.database_pool, databases, hzsize_of<DATABASE>(), 5) < 0) return -1;
    g_database.last_database = -1;
    g_database.selected = -1;
    uzset_last_error(0);
    wzinit(5, 0, 0);
    g_database.index_files = index_files;
    g_database.index_blocks = index_blocks;
    g_database.owner = pl_pid();
    uzset_close_all(close_at_exit);
    std::atexit(uzclose_all);
    uint16_t bytes = work_bytes > 0 ? static_cast<uint16_t>(work_bytes) : 1;
    g_dz_run.work_start = static_cast<char *>(hzalloc(bytes));
    if (g_dz_run.work_start == nullptr) return -1;
    g_dz_run.work_end = g_dz_run.work_start + bytes;
    return 0;
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------
int16_t dzuse(const char *name) {
    if (dzinit_default() < 0) return -1;
    char built[NAME_BUFFER];
    if (uzfile_name(built, NAME_BUFFER, name, ".DBF") < 0) {
        uzreport(ERR_OPENING_FILE, kNameTooLong, name, nullptr);
        return -1;
    }
    // Only an open database can be the file the name names.
    int16_t open_ref = g_database.last_database >= 0 ? dzref(built) : -1;
    if (open_ref >= 0) return open_ref;

    Opening o;
    if (!take_entry(o, built) || !open_file(o, built) || !read_header(o, built) || !read_fields(o) ||
        !finish_move(o, built) || !make_buffers(o) || !check_count(o, built))
        return -1;
    fill_database(o);
    g_database.selected = o.entry;
    return o.entry;  // the count lock and the header go back with o
}

// ---------------------------------------------------------------------------
// Creating
// ---------------------------------------------------------------------------
int16_t dzcreate(const char *name, int16_t num_fields, const FIELD_INFO *fields, int16_t safety) {
    if (dzinit_default() < 0) return -1;
    char built[NAME_BUFFER];
    NewHeader header;
    // Everything that can be checked is checked before an old file of the
    // name is touched: the new header is made and measured first.
    if (!check_creation(name, num_fields, fields, built) || !make_header(header, num_fields, fields) ||
        !close_namesake(built, safety))
        return -1;
    const int16_t mode = safety ? UZ_CREATE_NEW : UZ_RECREATE;
    if (!put_new_file(built, mode, header)) return -1;
    return dzuse(built);
}

int16_t dzput_count(DATABASE *db, uint32_t count) {
    uint8_t words[8];
    uzput32(words, count);
    uzput16(words + 4, static_cast<uint16_t>(dzheader_length(db)));
    uzput16(words + 6, static_cast<uint16_t>(db->record_length));
    if (!write_exact(db->handle, DZ_OFF_COUNT, words, 8)) return -1;
    memcpy(db->header + DZ_OFF_COUNT, words, 4);
    return 0;
}

// ---------------------------------------------------------------------------
// Closing, finding and selecting
// ---------------------------------------------------------------------------
int16_t dzmemo_unlock(DATABASE *db) { return mzunlock_held(db); }

int16_t dzclose() {
    int16_t ref = g_database.selected;
    if (ref < 0) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    // Records waiting under the whole-file lock reach the file first.
    int16_t result = dzflush_release(record_of(ref));
    // Its relations and the relations into it go first (they name it),
    // then its index and memo files.
    if (g_database.extended != nullptr) g_database.extended->close(ref);
    if (record_of(ref)->index_list >= 0 && g_database.index != nullptr) result = g_database.index->close(ref);

    DATABASE *db = record_of(ref);
    hzrelease(db->old_buffer);
    if (db->fields) hzrelease(db->fields);
    db->old_buffer = db->buffer = nullptr;
    db->fields = nullptr;
    db->num_fields = 0;
    mzclose(db);

    // Write the date of the last change back, under the count lock so that
    // it never interleaves with another program's append.
    if (dzlock(0, 1) < 0) result = -1;
    db = record_of(ref);
    uint8_t on_file[3];
    if (!read_exact(db->handle, DZ_OFF_DATE, on_file, 3)) {
        uzreport(ERR_READING_FILE, db->name, uzos_reason(), nullptr);
        result = -1;
    } else if (memcmp(db->header + DZ_OFF_DATE, on_file, 3) > 0) {
        if (!write_exact(db->handle, DZ_OFF_DATE, db->header + DZ_OFF_DATE, 3)) {
            uzreport(ERR_WRITING_FILE, db->name, uzos_reason(), nullptr);
            result = -1;
        }
    }
    if (dzunlock(-1) < 0) result = -1;
    // Sync mode full: whatever this program wrote is on the disk once the
    // database is closed.
    if (uzsync_done(record_of(ref)->handle, record_of(ref)->name) != 0) result = -1;

    int16_t handle = record_of(ref)->handle;
    int16_t neighbour = hzfree(g_database.database_pool, ref);
    ++g_dz_run.open_generation;
    if (ref == g_database.last_database) g_database.last_database = neighbour < 0 ? -1 : neighbour;
    g_database.selected = g_database.last_database;
    pl_close(handle);
    return result;
}

// An open database is known by its file (device and inode), whatever
// spelling reaches it: CUSTOMER, ./customer.dbf and a path through a link
// are one database.  A name that names no file matches only a database
// opened under exactly that name (its file was removed meanwhile).
int16_t dzref(const char *name) {
    if (g_database.database_pool == nullptr) return -1;
    char built[NAME_BUFFER];
    if (uzfile_name(built, NAME_BUFFER, name, ".DBF") < 0 || built[0] == '\0') return -1;
    PlFileId id{};
    bool exists = pl_name_id(built, &id) == 0;
    for (int16_t d = g_database.last_database; d >= 0; d = *hzprevious(g_database.database_pool, d)) {
        const DATABASE *db = record_of(d);
        if (exists ? db->file_device == id.device && db->file_inode == id.inode : strcmp(db->name, built) == 0)
            return d;
    }
    return -1;
}

int16_t dzselect(int16_t ref) {
    int16_t before = g_database.selected;
    if (is_open(ref)) g_database.selected = ref;
    return before;
}

DATABASE *dzcurrent() { return g_database.selected < 0 ? nullptr : record_of(g_database.selected); }
