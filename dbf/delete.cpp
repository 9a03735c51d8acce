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
// Pack and zap move records in an order that a killed program can never
// turn into a live record held twice or a live record lost, and with the
// syncs of modes normal and full a power cut neither: the file's header
// carries how far the move has got, and the next opening of the file
// finishes the move (docs/ARCHITECTURE.md, "Pack and zap").
#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

namespace {

constexpr char FLAG_PRESENT = ' ';
constexpr char FLAG_DELETED = '*';

// Reads record n, sets its deletion flag and writes it back.
int16_t set_flag(int32_t n, char flag) {
    int16_t r = dzgo(n);
    if (r != 0) return r;
    dzcurrent()->buffer[0] = flag;
    return dzwrite(n) < 0 ? -1 : 0;
}

// Rebuilds every index file of the database, the most recently opened first.
int16_t reindex_all() {
    if (dzcurrent()->index_list < 0 || dzindex_companion() == nullptr) return 0;
    return dzindex_companion()->after_move();
}

// ---------------------------------------------------------------------------
// The move.  Progress record in the header's reserved bytes 16-27 (zero
// whenever no move is under way; dbf/dbf_internal.h), little-endian:
//   16  4  D: records 1..D are in their final place
//   20  4  S: records S..C (C the header's count, unchanged until the end)
//            are the original records still to be looked at
//   24  2  K: K records are staged behind the end mark, bound for D+1..D+K
//   26  1  'P' pack (a record whose flag is not a blank is dropped) or
//          'Z' zap (every original record from S on is kept)
//   27  1  0xA5, marking the bytes as a progress record
// Records D+1..S-1 hold nothing of value (dropped records, stale copies),
// so writes may go there freely; a progress record is written (12 bytes in
// one write, within the first page) before any write that it must cover.
// ---------------------------------------------------------------------------
constexpr int OFF_KEEP = 12;  // bytes 12-15 are kept as they are
// Records read, gathered and written at a time.
constexpr int32_t WINDOW_BYTES = 32000;
constexpr int32_t WINDOW_RECORDS = 8000;

struct Mover {
    int16_t handle;
    const char *name;
    int64_t header_length;
    int32_t record_length;
    uint32_t count;  // C
    char mode;
    uint32_t done;   // D
    uint32_t next;   // S
    char *window;    // originals read
    char *gathered;  // the live ones among them, in order
    uint32_t *sources;  // their record numbers
    int32_t capacity;
    char *last_record;  // receives the last record read, or null
    bool on_disk;       // the file's progress record is (disk_done, disk_next, 0)
    uint32_t disk_done, disk_next;
};

int64_t place(const Mover &m, uint32_t record) {
    return m.header_length + static_cast<int64_t>(record - 1) * m.record_length;
}
int64_t staging(const Mover &m) { return place(m, m.count + 1) + 1; }

int16_t write_failed(const Mover &m) {
    uzreport(ERR_WRITING_FILE, m.name, uzos_reason(), nullptr);
    return -1;
}

bool put(const Mover &m, int64_t offset, const void *bytes, int64_t n) {
    return pl_write(m.handle, offset, bytes, static_cast<int32_t>(n)) == n;
}

// A progress record reaches the disk after the moves it counts as done and
// before the moves it covers (sync modes normal and full): a power cut
// then leaves a progress record that tells the truth about the records.
bool put_progress(Mover &m, uint32_t done, uint32_t next, uint16_t staged) {
    if (staged == 0 && m.on_disk && m.disk_done == done && m.disk_next == next) return true;
    if (uzsync_order(m.handle, nullptr) != 0) return false;
    uint8_t p[DZ_PROGRESS_BYTES];
    uzput32(p, done);
    uzput32(p + 4, next);
    uzput16(p + 8, staged);
    p[10] = static_cast<uint8_t>(m.mode);
    p[11] = DZ_PROGRESS_MARK;
    m.on_disk = false;
    if (!put(m, DZ_OFF_PROGRESS, p, DZ_PROGRESS_BYTES) || uzsync_order(m.handle, nullptr) != 0) return false;
    m.on_disk = staged == 0;
    m.disk_done = done;
    m.disk_next = next;
    return true;
}

// Moves the staged records to their place and records it.
bool unstage(Mover &m, uint16_t staged, uint32_t next) {
    int64_t bytes = static_cast<int64_t>(staged) * m.record_length;
    if (pl_read(m.handle, staging(m), m.gathered, static_cast<int32_t>(bytes)) != bytes) return false;
    if (!put(m, place(m, m.done + 1), m.gathered, bytes)) return false;
    if (!put_progress(m, m.done + staged, next, 0)) return false;
    m.done += staged;
    m.next = next;
    return true;
}

// Takes the move from (done, next) to the end: 0, or -1 after a report.
int16_t run_move(Mover &m) {
    const int32_t rl = m.record_length;
    while (m.next <= m.count) {
        uint32_t start = m.next;
        int32_t n = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(m.capacity), m.count - start + 1));
        if (pl_read(m.handle, place(m, start), m.window, n * rl) != n * rl) {
            uzreport(ERR_READING_FILE, m.name, uzos_reason(), nullptr);
            return -1;
        }
        if (m.last_record) std::memcpy(m.last_record, m.window + static_cast<size_t>(n - 1) * rl, static_cast<size_t>(rl));
        // Gather the records that stay, with their record numbers.
        int32_t kept = 0;
        for (int32_t i = 0; i < n; ++i) {
            const char *r = m.window + static_cast<size_t>(i) * rl;
            if (m.mode == 'P' && r[0] != FLAG_PRESENT) continue;
            std::memcpy(m.gathered + static_cast<size_t>(kept) * rl, r, static_cast<size_t>(rl));
            m.sources[kept++] = start + static_cast<uint32_t>(i);
        }
        const uint32_t after = start + static_cast<uint32_t>(n);
        int32_t at = 0;
        while (at < kept) {
            if (m.sources[at] == m.done + 1) {
                // Already in place (no record dropped so far).
                ++m.done;
                ++at;
                continue;
            }
            const uint32_t source = m.sources[at];
            const uint32_t gap = source - m.done - 1;  // records of no value below source
            const uint32_t rest = static_cast<uint32_t>(kept - at);
            const char *records = m.gathered + static_cast<size_t>(at) * rl;
            uint32_t moved = 0;
            uint32_t next = after;
            if (rest > 2 * gap) {
                // Many pieces of the gap's size: stage the rest of the window
                // behind the end mark instead (under a progress record that
                // leaves the originals as they are), then move it in one
                // write.  Without room for the staging (a full disk) the
                // pieces are moved one by one.
                const int64_t bytes = static_cast<int64_t>(rest) * rl;
                if (!put_progress(m, m.done, source, 0)) return write_failed(m);
                if (put(m, staging(m), records, bytes)) {
                    if (!put_progress(m, m.done, after, static_cast<uint16_t>(rest)) ||
                        !put(m, place(m, m.done + 1), records, bytes))
                        return write_failed(m);
                    moved = rest;
                }
            }
            if (moved == 0) {
                // A piece that fits among the records of no value below it.
                moved = std::min(rest, gap);
                if (static_cast<int32_t>(at + moved) < kept) next = m.sources[at + moved];
                if (!put_progress(m, m.done, source, 0) ||
                    !put(m, place(m, m.done + 1), records, static_cast<int64_t>(moved) * rl))
                    return write_failed(m);
            }
            if (!put_progress(m, m.done + moved, next, 0)) return write_failed(m);
            m.done += moved;
            at += static_cast<int32_t>(moved);
            // The originals between the new end of the final records and the
            // next original are stale copies or dropped records now: mark
            // them dropped, so that other programs, which know nothing of the
            // progress record, do not see records twice either.
            const uint32_t stale = std::max(source, m.done + 1);
            if (stale < next) {
                char *from = m.window + static_cast<size_t>(stale - start) * rl;
                for (uint32_t r = stale; r < next; ++r) from[static_cast<size_t>(r - stale) * rl] = FLAG_DELETED;
                if (!put(m, place(m, stale), from, static_cast<int64_t>(next - stale) * rl)) return write_failed(m);
            }
        }
        m.next = after;
    }
    // The end: cut the file behind the records kept (which drops the stale
    // tail and the staging area), put the end mark, then one write of the
    // header makes the new count and the cleared progress record current.
    const int64_t end = place(m, m.done + 1);
    const uint8_t mark = DZ_END_OF_FILE;
    // The cut reaches the disk before the header that counts without the
    // records cut away (an opening refuses a file much longer than its count).
    if (!put_progress(m, m.done, m.next, 0) || pl_set_length(m.handle, end) != 0 || !put(m, end, &mark, 1) ||
        uzsync_order(m.handle, nullptr) != 0)
        return write_failed(m);
    uint8_t head[28 - DZ_OFF_COUNT] = {};
    uzput32(head, m.done);
    uzput16(head + 4, static_cast<uint16_t>(m.header_length));
    uzput16(head + 6, static_cast<uint16_t>(rl));
    if (pl_read(m.handle, OFF_KEEP, head + (OFF_KEEP - DZ_OFF_COUNT), 4) != 4) {
        uzreport(ERR_READING_FILE, m.name, uzos_reason(), nullptr);
        return -1;
    }
    if (!put(m, DZ_OFF_COUNT, head, sizeof head)) return write_failed(m);
    return 0;
}

// Buffers for a move; false (after the memory report) when none.
bool take_buffers(Mover &m) {
    m.capacity = std::clamp<int32_t>(WINDOW_BYTES / m.record_length, 1, WINDOW_RECORDS);
    m.window = static_cast<char *>(hzalloc(static_cast<uint16_t>(m.capacity * m.record_length)));
    m.gathered = static_cast<char *>(hzalloc(static_cast<uint16_t>(m.capacity * m.record_length)));
    m.sources = static_cast<uint32_t *>(hzalloc(static_cast<uint16_t>(m.capacity * sizeof(uint32_t))));
    return m.window != nullptr && m.gathered != nullptr && m.sources != nullptr;
}
void give_buffers(Mover &m) {
    if (m.window) hzrelease(m.window);
    if (m.gathered) hzrelease(m.gathered);
    if (m.sources) hzrelease(m.sources);
    m.window = m.gathered = nullptr;
    m.sources = nullptr;
}

Mover mover_of(DATABASE *db, char mode, uint32_t count) {
    Mover m{};
    m.handle = db->handle;
    m.name = db->name;
    m.header_length = dzheader_length(db);
    m.record_length = db->record_length;
    m.count = count;
    m.mode = mode;
    return m;
}

// Ends a pack or zap of the selected database that moved its records:
// index files, no current record, no locks.
int16_t finish(DATABASE *db, uint32_t kept) {
    uzput32(db->header + DZ_OFF_COUNT, kept);
    if (reindex_all() != 0) return -1;
    dzcurrent()->current_record = 0;
    return dzunlock(-1);
}

// Before records move, every index file of the database gets its change
// mark, kept until its rebuild: a pack or zap interrupted half-way leaves
// every index file marked.  0, or -1 after a report.
int16_t mark_indexes() {
    if (dzcurrent()->index_list < 0 || dzindex_companion() == nullptr) return 0;
    return dzindex_companion()->before_move();
}

// Pack (mode 'P') from record 1, or zap (mode 'Z') of first..last.
int16_t move_records(char mode, uint32_t first, uint32_t last, uint32_t count) {
    if (mark_indexes() != 0) return -1;
    DATABASE *db = dzcurrent();
    Mover m = mover_of(db, mode, count);
    m.last_record = db->buffer;
    if (!take_buffers(m)) {
        give_buffers(m);
        return -1;
    }
    int16_t r = 0;
    if (mode == 'Z') {
        // The zap takes effect here: from now on records first..last are
        // of no value, and an interrupted zap is finished, not undone.
        m.done = first - 1;
        m.next = last + 1;
        if (!put_progress(m, m.done, m.next, 0)) r = write_failed(m);
    } else {
        m.done = 0;
        m.next = 1;
    }
    if (r == 0) r = run_move(m);
    give_buffers(m);
    if (r != 0) return -1;
    return finish(dzcurrent(), m.done);
}

}  // namespace

namespace {

// The insert's progress record (mode 'I'):
//   16  4  R: the place of the new record
//   20  4  C: the records before the insert
//   24  2  1 once every copy is made (place R holds the copy of record R or
//          the new record: nothing to undo), else 0
int16_t put_insert_progress(DATABASE *db, const uint8_t *p) {
    if (uzsync_order(db->handle, db->name) != 0) return -1;
    if (pl_write(db->handle, DZ_OFF_PROGRESS, p, DZ_PROGRESS_BYTES) != DZ_PROGRESS_BYTES) {
        uzreport(ERR_WRITING_FILE, db->name, uzos_reason(), nullptr);
        return -1;
    }
    return uzsync_order(db->handle, db->name);
}

// Undoes an insert that an interruption left with one record standing
// twice in neighbouring places between R and C + 1 (at R and R + 1 once
// the move was complete and the new record did not reach the file): the
// records behind the pair move one place down, the first first (so that
// the file keeps that form after every write), and the file is cut back to
// C records.  When no such pair or more than one is found (records equal
// by themselves; or the new record in its place), the records stay as they
// are: none is lost.  1, or -1 after a report.
int16_t undo_insert_move(const Mover &m, uint32_t first, uint32_t before, bool complete) {
    const int32_t rl = m.record_length;
    char *a = static_cast<char *>(hzalloc(static_cast<uint16_t>(2 * rl)));
    if (a == nullptr) return -1;
    char *b = a + rl;
    auto read = [&](uint32_t n, char *to) { return pl_read(m.handle, place(m, n), to, rl) == rl; };
    int16_t result = 1;
    uint32_t pair = 0, pairs = 0;
    // A complete move leaves the pair, if any, at the new record's place:
    // the new record did not reach the file.
    for (uint32_t n = first; n <= (complete ? first : before) && result > 0; ++n) {
        if (!read(n, a) || !read(n + 1, b)) result = -1;
        else if (std::memcmp(a, b, static_cast<size_t>(rl)) == 0 && pairs++ == 0) pair = n;
    }
    if (result > 0 && pairs == 1) {
        for (uint32_t n = pair + 1; n <= before && result > 0; ++n) {
            if (!read(n + 1, a) || pl_write(m.handle, place(m, n), a, rl) != rl ||
                uzsync_order(m.handle, nullptr) != 0)
                result = -1;
        }
        const int64_t end = place(m, before + 1);
        const uint8_t mark = DZ_END_OF_FILE;
        if (result > 0 && (pl_write(m.handle, end, &mark, 1) != 1 || pl_set_length(m.handle, end + 1) != 0 ||
                           uzsync_order(m.handle, nullptr) != 0))
            result = -1;
    }
    hzrelease(a);
    if (result < 0) {
        uzreport(ERR_WRITING_FILE, m.name, uzos_reason(), nullptr);
        return -1;
    }
    // The count of before (when the pair was undone) and no progress record.
    uint8_t head[28 - DZ_OFF_COUNT] = {};
    uzput32(head, pairs == 1 ? before : m.count);
    uzput16(head + 4, static_cast<uint16_t>(m.header_length));
    uzput16(head + 6, static_cast<uint16_t>(rl));
    if (pl_read(m.handle, OFF_KEEP, head + (OFF_KEEP - DZ_OFF_COUNT), 4) != 4 ||
        pl_write(m.handle, DZ_OFF_COUNT, head, sizeof head) != static_cast<int32_t>(sizeof head)) {
        uzreport(ERR_WRITING_FILE, m.name, uzos_reason(), nullptr);
        return -1;
    }
    return 1;
}

}  // namespace

int16_t dzinsert_progress(DATABASE *db, uint32_t first, uint32_t count, bool complete) {
    uint8_t p[DZ_PROGRESS_BYTES] = {};
    uzput32(p, first);
    uzput32(p + 4, count);
    uzput16(p + 8, complete ? 1 : 0);
    p[10] = 'I';
    p[11] = DZ_PROGRESS_MARK;
    return put_insert_progress(db, p);
}

int16_t dzinsert_clear(DATABASE *db) {
    const uint8_t p[DZ_PROGRESS_BYTES] = {};
    return put_insert_progress(db, p);
}

// ---------------------------------------------------------------------------
// The progress record of a write of the records that waited under the
// whole-file lock (mode 'A'):
//   16  4  C: the records counted before the write
//   20  4  N: the records once it is done
// written before the records; the count N then goes to the file together
// with a cleared progress record (bytes 4-27 in one write), so that the
// file never holds the new count with the mark, nor uncounted records
// without it.
// ---------------------------------------------------------------------------
int16_t dzappend_progress(DATABASE *db, uint32_t count, uint32_t after) {
    uint8_t p[DZ_PROGRESS_BYTES] = {};
    uzput32(p, count);
    uzput32(p + 4, after);
    p[10] = 'A';
    p[11] = DZ_PROGRESS_MARK;
    if (pl_write(db->handle, DZ_OFF_PROGRESS, p, DZ_PROGRESS_BYTES) == DZ_PROGRESS_BYTES) return 0;
    uzreport(ERR_WRITING_FILE, db->name, "Record Count Bytes.", uzos_reason(), nullptr);
    return -1;
}

namespace {

// Bytes 4-27 of the header: the count, the header and record lengths, bytes
// 12-15 as the file holds them, and no progress record.  True when written.
bool put_count_cleared(int16_t handle, uint32_t count, int32_t header_length, int32_t record_length) {
    uint8_t head[28 - DZ_OFF_COUNT] = {};
    uzput32(head, count);
    uzput16(head + 4, static_cast<uint16_t>(header_length));
    uzput16(head + 6, static_cast<uint16_t>(record_length));
    return pl_read(handle, OFF_KEEP, head + (OFF_KEEP - DZ_OFF_COUNT), 4) == 4 &&
           pl_write(handle, DZ_OFF_COUNT, head, sizeof head) == static_cast<int32_t>(sizeof head);
}

// An interrupted write of appended records (mode 'A', up to N records):
// the records beyond the header's count were never counted (they may not
// even have reached the disk whole), and the records it counts are whole
// (a count is written only after its records are on the disk): the file is
// cut back to the counted records, as every other reader sees it, and the
// progress record goes.  (The count may be below the record's C: a power
// cut can keep the record of the next write without the count of the one
// before.)  1, -2 when the record does not fit the file (damage), -1 after
// a report.
int16_t finish_appends(int16_t handle, const char *name, const uint8_t *header, int32_t header_length,
                       int32_t record_length) {
    const uint8_t *p = header + DZ_OFF_PROGRESS;
    const uint32_t count = uzget32(header + DZ_OFF_COUNT), before = uzget32(p), after = uzget32(p + 4);
    const int64_t length = pl_length(handle);
    const int64_t end = header_length + static_cast<int64_t>(count) * record_length;
    if (count > after || before > after || after >= 0x7FFFFFFFu || length < end ||
        length > header_length + static_cast<int64_t>(after) * record_length + record_length)
        return -2;
    const uint8_t mark = DZ_END_OF_FILE;
    if (pl_set_length(handle, end) != 0 || pl_write(handle, end, &mark, 1) != 1 ||
        uzsync_order(handle, nullptr) != 0 || !put_count_cleared(handle, count, header_length, record_length)) {
        uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
        return -1;
    }
    return 1;
}

}  // namespace

int16_t dzappend_done(DATABASE *db, uint32_t after) {
    if (!put_count_cleared(db->handle, after, dzheader_length(db), db->record_length)) return -1;
    uzput32(db->header + DZ_OFF_COUNT, after);
    return 0;
}

int16_t dzfinish_move(int16_t handle, const char *name, const uint8_t *header, int32_t header_length,
                      int32_t record_length) {
    const uint8_t *p = header + DZ_OFF_PROGRESS;
    if (p[11] == DZ_PROGRESS_MARK && p[10] == 'A')
        return finish_appends(handle, name, header, header_length, record_length);
    if (p[11] == DZ_PROGRESS_MARK && p[10] == 'I') {
        Mover m{};
        m.handle = handle;
        m.name = name;
        m.header_length = header_length;
        m.record_length = record_length;
        m.count = uzget32(header + DZ_OFF_COUNT);
        const uint32_t first = uzget32(p), before = uzget32(p + 4);
        const bool complete = uzget16(p + 8) == 1;
        if (first < 1 || first > before + 1 || before >= 0x7FFFFFFFu || (m.count != before && m.count != before + 1))
            return -2;
        // The first copy (an append of the last record) counted without its
        // record on the disk: no other copy was made (each waits for the one
        // before), so the file goes back to its records of before.
        const bool copy_missing = m.count == before + 1 && pl_length(handle) < place(m, m.count + 1);
        if (copy_missing) {
            m.count = before;
            const int64_t end = place(m, before + 1);
            const uint8_t mark = DZ_END_OF_FILE;
            uint8_t head[28 - DZ_OFF_COUNT] = {};
            uzput32(head, before);
            uzput16(head + 4, static_cast<uint16_t>(header_length));
            uzput16(head + 6, static_cast<uint16_t>(record_length));
            if (pl_length(handle) < end || pl_set_length(handle, end) != 0 || pl_write(handle, end, &mark, 1) != 1 ||
                uzsync_order(handle, nullptr) != 0 || pl_read(handle, OFF_KEEP, head + (OFF_KEEP - DZ_OFF_COUNT), 4) != 4 ||
                pl_write(handle, DZ_OFF_COUNT, head, sizeof head) != static_cast<int32_t>(sizeof head)) {
                if (pl_length(handle) < end) return -2;
                uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
                return -1;
            }
            return 1;
        }
        if (m.count == before) {
            // Nothing was moved yet: the record goes.
            const uint8_t none[DZ_PROGRESS_BYTES] = {};
            if (pl_write(handle, DZ_OFF_PROGRESS, none, DZ_PROGRESS_BYTES) != DZ_PROGRESS_BYTES) {
                uzreport(ERR_WRITING_FILE, name, uzos_reason(), nullptr);
                return -1;
            }
            return 1;
        }
        return undo_insert_move(m, first, before, complete);
    }
    if (p[11] != DZ_PROGRESS_MARK || (p[10] != 'P' && p[10] != 'Z')) return 0;
    Mover m{};
    m.handle = handle;
    m.name = name;
    m.header_length = header_length;
    m.record_length = record_length;
    m.count = uzget32(header + DZ_OFF_COUNT);
    m.mode = static_cast<char>(p[10]);
    m.done = uzget32(p);
    m.next = uzget32(p + 4);
    uint16_t staged = uzget16(p + 8);
    m.on_disk = staged == 0;
    m.disk_done = m.done;
    m.disk_next = m.next;
    // A progress record that does not fit the file is damage, not a move.
    int64_t length = pl_length(handle);
    bool sane = m.done < m.next && m.next <= m.count + 1 && m.count < 0x7FFFFFFFu &&
                static_cast<int64_t>(staged) * record_length <= WINDOW_BYTES &&
                m.done + staged < m.next &&
                (m.next > m.count || length >= place(m, m.count + 1)) &&
                (staged == 0 || length >= staging(m) + static_cast<int64_t>(staged) * record_length);
    if (!sane) return -2;
    if (!take_buffers(m)) {
        give_buffers(m);
        return -1;
    }
    if (staged > m.capacity) {
        give_buffers(m);
        return -2;
    }
    int16_t r = 0;
    if (staged > 0 && !unstage(m, staged, m.next)) r = write_failed(m);
    if (r == 0) r = run_move(m);
    give_buffers(m);
    return r == 0 ? 1 : -1;
}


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
    if (dzlock(-1, 1) != 0 || dzflush(dzcurrent()) != 0) return -1;
    int32_t count = dzreccount();
    if (count < 0) return -1;
    return move_records('P', 1, 0, static_cast<uint32_t>(count));
}

int16_t dzzap(int32_t first, int32_t last) {
    if (dzcurrent() == nullptr) return -1;
    // Records are moved only under the whole-file lock: without it another
    // program could append or rewrite records while they move, and lose them.
    if (dzlock(-1, 1) != 0 || dzflush(dzcurrent()) != 0) return -1;
    int32_t count = dzreccount();
    if (count < 0) return -1;
    if (last > count) last = count;
    if (first <= 0) first = 1;
    if (last < first) {
        // Nothing removed: the end mark and the count are written again.
        first = count + 1;
        last = count;
    }
    return move_records('Z', static_cast<uint32_t>(first), static_cast<uint32_t>(last), static_cast<uint32_t>(count));
}
