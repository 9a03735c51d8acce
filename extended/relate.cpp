// Relations, filters and the moves that honour both; inserting, replacing
// and blank-testing records.
//
// Every move of this module ends by positioning the databases related to
// the selected one (xzrelate_update).  Only the relations of the selected
// database are followed, from the most recently made back to the first;
// relations of the related databases are not.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "core/pool.h"
#include "dbf/companion_internal.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

struct ExtState {
    char *relations;  // relation pool, null until the first xzrelate
    char *filters;    // filter pool, null until the first xzfilter
};
ExtState g_ext = {nullptr, nullptr};

// Sizes of the pools when they are made, and their growth.
constexpr int16_t POOL_ENTRIES = 5;
constexpr int16_t POOL_GROWTH = 3;

// Bytes of a relation value kept while it is sought: a character key is at
// most IZ_KEY_MAX characters, anything longer is cut there.
constexpr int KEY_COPY = IZ_KEY_MAX + 8;

RELATION *relation(int16_t e) { return hzrecord<RELATION>(g_ext.relations, e); }
int16_t previous_relation(int16_t e) { return *hzprevious(g_ext.relations, e); }

// Frees the relations of one controlling database's list for which drop
// holds, releasing their compiled expressions; the list head follows.
template <typename Drop>
void free_relations(DATABASE *db, Drop drop) {
    for (int16_t e = db->relation_list; e >= 0;) {
        int16_t previous = previous_relation(e);
        if (drop(*relation(e))) {
            if (db->relation_list == e) db->relation_list = previous;
            hzrelease(relation(e)->expression);
            hzfree(g_ext.relations, e);
        }
        e = previous;
    }
}

// A database that closes takes its relations and filters with it, and every
// relation into it from another database: its reference number may name
// another database next, which those relations would then move.
void close_database(int16_t db_ref) {
    DATABASE *closing = dzdatabase(db_ref);
    if (closing == nullptr) return;
    if (g_ext.filters != nullptr) {
        for (int16_t e = closing->filter_list; e >= 0;) e = hzfree(g_ext.filters, e);
    }
    closing->filter_list = -1;
    if (g_ext.relations == nullptr) return;
    free_relations(closing, [](const RELATION &) { return true; });
    closing->relation_list = -1;
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d))
        if (d != db_ref) free_relations(dzdatabase(d), [db_ref](const RELATION &r) { return r.related == db_ref; });
}

constexpr DZ_EXTENDED_COMPANION kCompanion = {close_database};

// The open database whose index list holds index file ix, or -1.
int16_t owner_of_index(int16_t ix) {
    if (!izin_use(ix) || dzdatabase_pool() == nullptr) return -1;
    for (int16_t d = dzlast_database(); d >= 0; d = *hzprevious(dzdatabase_pool(), d)) {
        const DATABASE *db = dzdatabase(d);
        if (db == nullptr) continue;
        for (int16_t i = db->index_list; i >= 0; i = izprevious(i))
            if (i == ix) return d;
    }
    return -1;
}

// The name of an open index file, or a line saying it is not open.
const char *index_name(int16_t ix, char *scratch, size_t size) {
    if (ix < 0) return "No Index File";
    if (owner_of_index(ix) >= 0) return izname(ix);
    std::snprintf(scratch, size, "Reference Number %d, not open", ix);
    return scratch;
}

// Error 840 for one relation, with the controlling database selected.
void relation_report(const RELATION &rel, const char *reason) {
    dzselect(rel.controlling);
    char record[16];
    std::snprintf(record, sizeof record, "%ld", static_cast<long>(dzrecno()));
    const DATABASE *controlling = dzdatabase(rel.controlling);
    const DATABASE *related = dzdatabase(rel.related);
    char related_line[48];
    const char *related_name = related_line;
    if (related != nullptr)
        related_name = related->name;
    else
        std::snprintf(related_line, sizeof related_line, "Reference Number %d, not open", rel.related);
    char index_line[48];
    uzreport(ERR_RELATING, reason, "Controlling Database:", controlling != nullptr ? controlling->name : "",
             "On Record Number: ", record, "Related Database:", related_name, "Index File:",
             index_name(rel.index, index_line, sizeof index_line), nullptr);
}

// End of file on the selected database: blank buffer, no current record.
void end_of_file() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return;
    std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length));
    db->current_record = -1;
}

// No related record: the miss code, with the related database selected.
// 0 to go on, -1 to fail.
int16_t apply_miss(const RELATION &rel) {
    if (rel.miss_code > 0) return dzgo(rel.miss_code) < 0 ? -1 : 0;
    end_of_file();
    if (rel.miss_code < 0) {
        relation_report(rel, "(No Record Located)");
        return -1;
    }
    return 0;
}

// Positions the related database of one relation by record number.
int16_t follow_by_number(const RELATION &rel, char type, double value) {
    if (type != 'N' && type != 'F') {
        relation_report(rel, "(Relation Expression did not Return a Record Number)");
        return -1;
    }
    // A number beyond the related file names no record, as 0 does; so does
    // a value that is not a number at all.
    double whole = std::trunc(value);
    if (!(whole >= 1.0) || whole > static_cast<double>(dzreccount())) return apply_miss(rel);
    int16_t r = dzgo(static_cast<int32_t>(whole));
    if (r < 0) return -1;
    return r == 1 ? apply_miss(rel) : 0;
}

// Positions the related database of one relation by a key sought in its
// index file.  A numeric index takes the number (when the value is one); a
// character or date index takes the value's bytes as a terminated text,
// even those of a number, so that the seek never reads past them.
int16_t follow_by_key(const RELATION &rel, const char *text, const double *number) {
    int16_t remembered = izselect(rel.index);
    if (izseek_ref() != rel.index) {
        izselect(remembered);
        relation_report(rel, "(Could not Select Related Index File)");
        return -1;
    }
    const char type = iztype(rel.index);
    const bool numeric_index = type == 'N' || type == 'F';
    int16_t r = dzseek(numeric_index && number != nullptr ? static_cast<const void *>(number) : text);
    izselect(remembered);
    if (r < 0) return -1;
    return r == 2 || r == 3 ? apply_miss(rel) : 0;
}

// Moves back to the record a skip started from after running off the start
// of the file onto a rejected record: 1 there, 3 (end of file) when the skip
// started on no record, -1 on failure.
int16_t back_to(int32_t last) {
    if (last <= 0) {
        end_of_file();
        return 3;
    }
    return xzgo(last) == 0 ? 1 : -1;
}

}  // namespace

char *&xzrelation_pool() { return g_ext.relations; }
char *&xzfilter_pool() { return g_ext.filters; }

// ---------------------------------------------------------------------------
// Relations
// ---------------------------------------------------------------------------

int16_t xzrelate(const char *expr, int16_t base_ref, int16_t index_ref, int32_t miss_code) {
    int16_t controlling = dzselected();
    if (controlling < 0) {
        uzreport(ERR_NO_CONTROLLING, nullptr);
        return -1;
    }
    int16_t related = base_ref;
    if (index_ref >= 0) related = owner_of_index(index_ref);
    // A database related to itself would move its own current record while
    // it is being moved; an index file that is not open names no database.
    if (base_ref == controlling || related == controlling || (index_ref >= 0 && related < 0)) {
        uzreport(ERR_RELATED_DATABASE, nullptr);
        return -1;
    }
    EXPR_CODE *code = nullptr;
    if (ezcompile(expr != nullptr ? expr : "", &code) < 0) return -1;
    if (ezrun(code) == nullptr) {
        hzrelease(code);
        return -1;
    }
    dzset_extended_companion(&kCompanion);
    if (g_ext.relations == nullptr && hzcreate(g_ext.relations, POOL_ENTRIES, hzsize_of<RELATION>(), POOL_GROWTH) < 0) {
        hzrelease(code);
        return -1;
    }
    int16_t e = hztake(g_ext.relations, dzcurrent()->relation_list);
    if (e < 0) {
        hzrelease(code);
        return -1;
    }
    dzcurrent()->relation_list = e;
    *relation(e) = RELATION{controlling, code, related, index_ref, miss_code};
    return 0;
}

int16_t xzrelate_reset() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    for (int16_t e = db->relation_list; e >= 0 && g_ext.relations != nullptr;) {
        hzrelease(relation(e)->expression);
        e = hzfree(g_ext.relations, e);
    }
    db->relation_list = -1;
    return 0;
}

int16_t xzrelate_update() {
    const int16_t home = dzselected();
    const DATABASE *db = dzcurrent();
    if (db == nullptr || g_ext.relations == nullptr) return 0;
    for (int16_t e = db->relation_list; e >= 0; e = previous_relation(e)) {
        const RELATION rel = *relation(e);
        const char *value = ezrun(rel.expression);
        if (value == nullptr) {
            dzselect(home);
            return -1;
        }
        // The value lives in the work area, which seeking may use again.
        char type = static_cast<char>(eztype());
        const bool numeric = type == 'N' || type == 'F';
        char key[KEY_COPY] = {};
        double number = 0.0;
        if (numeric) {
            std::memcpy(&number, value, sizeof number);
            std::memcpy(key, value, sizeof number);
        } else if (type == 'L')
            std::memcpy(key, value, 2);
        else
            std::memcpy(key, value, strnlen(value, KEY_COPY - 1));

        if (dzdatabase(rel.related) == nullptr) {
            relation_report(rel, "(Could not Select Related Database)");
            dzselect(home);
            return -1;
        }
        dzselect(rel.related);
        int16_t r = rel.index < 0 ? follow_by_number(rel, type, number)
                                  : follow_by_key(rel, key, numeric ? &number : nullptr);
        if (r < 0) {
            dzselect(home);
            return -1;
        }
    }
    dzselect(home);
    return 0;
}

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------

int16_t xzfilter(XZ_FILTER_ROUTINE filter_routine) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    dzset_extended_companion(&kCompanion);
    if (g_ext.filters == nullptr && hzcreate(g_ext.filters, POOL_ENTRIES, hzsize_of<FILTER_ENTRY>(), POOL_GROWTH) < 0)
        return -1;
    int16_t e = hztake(g_ext.filters, db->filter_list);
    if (e < 0) return -1;
    dzcurrent()->filter_list = e;
    hzrecord<FILTER_ENTRY>(g_ext.filters, e)->routine = filter_routine;
    return 0;
}

int16_t xzfilter_reset() {
    DATABASE *db = dzcurrent();
    if (db == nullptr || g_ext.filters == nullptr) return -1;
    int16_t e = db->filter_list;
    while (e >= 0) e = hzfree(g_ext.filters, e);
    db->filter_list = -1;
    return e;
}

int16_t xzfilter_check() {
    if (g_ext.filters == nullptr) return 0;
    const DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    for (int16_t e = db->filter_list; e >= 0; e = *hzprevious(g_ext.filters, e)) {
        XZ_FILTER_ROUTINE routine = hzrecord<FILTER_ENTRY>(g_ext.filters, e)->routine;
        if (routine == nullptr) continue;
        int16_t r = routine();
        if (r < 0) return -1;
        if (r > 0) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------

int16_t xzgo(int32_t record_number) {
    int16_t r = dzgo(record_number);
    if (r < 0 || xzrelate_update() < 0) return -1;
    return r;
}

int16_t xztop() {
    int16_t r = dztop();
    if (r < 0) return -1;
    if (r == 0) {
        int16_t c = xzfilter_check();
        if (c < 0) return -1;
        if (c == 1) return xzskip(1);
    }
    return xzrelate_update() < 0 ? -1 : r;
}

int16_t xzbottom() {
    int16_t r = dzbottom();
    if (r < 0) return -1;
    if (r == 0) {
        int16_t c = xzfilter_check();
        if (c < 0) return -1;
        if (c == 1) {
            r = xzskip(-1);
            if (r < 0) return -1;
            // No acceptable record before the last one: end of file.
            if (r != 0) return xzskip(1);
        }
    }
    return xzrelate_update() < 0 ? -1 : r;
}

int16_t xzskip(int32_t num_records) {
    if (dzcurrent() == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    int32_t last = dzrecno();
    const int32_t step = num_records < 0 ? -1 : 1;
    int64_t count = num_records < 0 ? -static_cast<int64_t>(num_records) : num_records;
    int16_t r = 0;
    while (count > 0 && r == 0) {
        --count;
        r = dzskip(step);
        if (r < 0) return -1;
        // On a record (r 0), or back on the first one (r 1): pass over the
        // records the filters reject, in the direction of the skip.
        while (r == 0 || r == 1) {
            int16_t c = xzfilter_check();
            if (c < 0) return -1;
            if (c == 0) {
                if (r == 0) last = dzrecno();
                break;
            }
            if (r == 1) {
                r = back_to(last);
                break;
            }
            r = dzskip(step);
            if (r < 0) return -1;
        }
        if (r < 0) return -1;
    }
    return xzrelate_update() < 0 ? -1 : r;
}

int16_t xzseek(const void *search_string) {
    int16_t r = dzseek(search_string);
    if (r < 0) return -1;
    if (r == 3) return xzrelate_update() < 0 ? -1 : 3;
    int16_t c = xzfilter_check();
    if (c < 0) return -1;
    if (c == 0) return xzrelate_update() < 0 ? -1 : r;

    // The found record is rejected: the next acceptable one, and how its key
    // compares with the value sought.
    int16_t s = xzskip(1);
    if (s != 0) return s;
    int16_t ix = izseek_ref();
    if (ix < 0) return -1;
    const char *key = izeval(ix);
    if (key == nullptr) return -1;
    char type = iztype(ix);
    if (type == 'C') {
        int key_length = izkey_length(ix);
        const char *text = static_cast<const char *>(search_string);
        size_t n = text != nullptr ? strnlen(text, static_cast<size_t>(key_length)) : 0;
        if (n > 0 && std::memcmp(key, text, n) != 0) return 2;
        return static_cast<int>(n) == key_length ? 0 : 1;
    }
    double sought = 0.0;
    if (type == 'D') {
        // The value is a date text, the key its day number.
        char date[9];
        std::memset(date, ' ', 8);
        date[8] = '\0';
        const char *text = search_string != nullptr ? static_cast<const char *>(search_string) : "";
        std::memcpy(date, text, strnlen(text, 8));
        if (czdbf_julian(date, &sought) < -1) return 2;
    } else if (search_string != nullptr) {
        std::memcpy(&sought, search_string, sizeof sought);
    }
    double found = 0.0;
    std::memcpy(&found, key, sizeof found);
    return found == sought ? 0 : 2;
}

// ---------------------------------------------------------------------------
// Inserting, replacing, blank records
// ---------------------------------------------------------------------------

namespace {

// The state of an insert while records are moved: records below spare
// stand where they stood, records from spare on stand one place up, and
// record spare holds a copy (or the beginning of a failed write).  Undoing
// moves them back down and gives the file its old length.
struct InsertMove {
    int32_t count;  // records before the insert
    int32_t spare;  // 0 until the file has its extra record
};

// Puts back the records from spare + 1 on into their old places and cuts
// the file to its old record count.  0, or -1 when the file could not be
// put back (reported, with the state it was left in).
int16_t undo_insert(const InsertMove &m) {
    DATABASE *db = dzcurrent();
    int32_t k = m.spare;
    bool ok = true;
    if (k > 0) {
        for (; k <= m.count; ++k) {
            if (dzgo(k + 1) != 0 || dzwrite(k) != 0 || uzsync_order(dzcurrent()->handle, nullptr) != 0) {
                ok = false;
                break;
            }
        }
    }
    db = dzcurrent();
    int64_t end = static_cast<int64_t>(dzheader_length(db)) + static_cast<int64_t>(m.count) * db->record_length;
    const uint8_t mark = DZ_END_OF_FILE;
    uint8_t count[4];
    uzput32(count, static_cast<uint32_t>(m.count));
    if (ok) {
        ok = pl_write(db->handle, DZ_OFF_COUNT, count, 4) == 4 && pl_write(db->handle, end, &mark, 1) == 1 &&
             pl_set_length(db->handle, end + 1) == 0;
    }
    if (ok) return 0;
    char first[16], second[16];
    std::snprintf(first, sizeof first, "%ld", static_cast<long>(k));
    std::snprintf(second, sizeof second, "%ld", static_cast<long>(k + 1));
    uzreport(ERR_WRITING_FILE, db->name, "The Insert could not be Undone:", "Records from Number", first,
             "on Stand One Place Up, from", second, nullptr);
    return -1;
}

}  // namespace

int16_t xzinsert(int32_t record_number) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) return -1;
    // Other programs must neither append nor read while records move.  A
    // whole-file lock the caller already holds stays when the insert ends.
    const bool caller_locked = db->lock_state == DZ_LOCK_FILE;
    if (dzlock(-1, 1) != 0) return -1;
    // Each move must reach the file (or fail) in turn, so that a failure
    // can be undone: no write waits meanwhile.
    struct Direct {
        bool flushed;
        ~Direct() { dzwrite_behind(dzcurrent(), true); }
    } direct{dzwrite_behind(dzcurrent(), false) == 0};
    if (!direct.flushed) {
        if (!caller_locked) dzunlock(-1);
        return -1;
    }
    // Every index file is marked before the first record moves, and the
    // mark stays until its rebuild: an insert that ends half-way leaves
    // them all marked.
    if (dzcurrent()->index_list >= 0) {
        bool marked = izlock_all() == 0;
        for (int16_t ix = dzcurrent()->index_list; marked && ix >= 0; ix = izprevious(ix))
            marked = izmark(ix, 1) == 0;
        if (!marked) {
            if (!caller_locked) dzunlock(-1);
            return -1;
        }
    }
    db = dzcurrent();
    const int16_t index_list = db->index_list;
    const int16_t selected_index = db->selected_index;
    db->index_list = -1;
    db->selected_index = -1;
    std::memcpy(db->old_buffer, db->buffer, static_cast<size_t>(db->record_length));

    InsertMove m{dzreccount(), 0};
    // A number of 0 or less has no place to go to: the record is appended,
    // as a number above the record count is.
    if (record_number <= 0 || record_number > m.count) record_number = m.count + 1;
    // From the first copy on (an append of the last record) the file may be
    // longer than before, and a failure must cut it back.
    // A progress record says that records move (the next opening undoes
    // an insert that a kill or a power cut interrupted), and each copy
    // reaches the disk before the next one overwrites its source (sync
    // modes normal and full).
    bool extended = false;
    bool ok = m.count >= 0 && dzinsert_progress(dzcurrent(), static_cast<uint32_t>(record_number),
                                                static_cast<uint32_t>(m.count), false) == 0;
    bool begun = ok;
    for (int32_t i = m.count; ok && i >= record_number; --i) {
        ok = dzgo(i) == 0;
        if (!ok) break;
        extended = true;
        ok = dzwrite(i + 1) == 0 && uzsync_order(dzcurrent()->handle, dzcurrent()->name) == 0;
        if (ok) m.spare = i;
    }
    db = dzcurrent();
    std::memcpy(db->buffer, db->old_buffer, static_cast<size_t>(db->record_length));
    if (ok) ok = dzinsert_progress(dzcurrent(), static_cast<uint32_t>(record_number), static_cast<uint32_t>(m.count), true) == 0;
    if (ok) {
        extended = true;
        ok = dzwrite(record_number) == 0 && dzinsert_clear(dzcurrent()) == 0;
    }
    if (!ok && extended && undo_insert(m) == 0) dzinsert_clear(dzcurrent());
    if (!ok && begun && !extended) dzinsert_clear(dzcurrent());

    db = dzcurrent();
    std::memcpy(db->buffer, db->old_buffer, static_cast<size_t>(db->record_length));
    db->index_list = index_list;
    db->selected_index = selected_index;
    if (!ok) {
        if (!caller_locked) dzunlock(-1);
        return -1;
    }
    // Rebuilding selects each index file in turn; the selection is put back.
    for (int16_t ix = index_list; ix >= 0; ix = izprevious(ix))
        if (izreindex(ix) < 0) ok = false;
    if (index_list >= 0) izselect(selected_index);
    if (!caller_locked && dzunlock(-1) != 0) ok = false;
    if (xzgo(record_number) != 0) ok = false;
    return ok ? 0 : -1;
}

int16_t xzreplace(int32_t field_ref, int32_t record_number, const void *value) {
    const int16_t home = dzselected();
    const int16_t owner = static_cast<int16_t>(field_ref >> 16);
    if (dzdatabase(owner) == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    dzselect(owner);
    int16_t result = 0;
    if (dzgo(record_number) < 0) {
        result = -1;
    } else {
        result = fzreplace(field_ref, value);
        if (result == 0 && dzwrite(record_number) != 0) result = -1;
    }
    dzselect(home);
    return result;
}

int16_t xzblank() {
    int16_t n = fznum_fields();
    for (int16_t j = 1; j <= n; ++j) {
        const char *text = fzstr(fzj_ref(j));
        if (text == nullptr) continue;
        for (const char *p = text; *p != '\0'; ++p)
            if (*p != ' ') return 0;
    }
    return n >= 0 ? 1 : 0;
}
