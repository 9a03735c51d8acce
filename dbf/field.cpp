// Field routines: finding fields by name or position, describing them, and
// reading and replacing their contents in the record buffer of their
// database.  Nothing here touches the file; a replaced value reaches it when
// the record is written.
//
// A field reference carries its database in the high 16 bits and the field's
// index in the low 16 bits, so the routines that take one work on that
// database whatever database is selected.
#include <cstring>

#include "convert/convert.h"
#include "core/ascii.h"
#include "core/bytes.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"

namespace {

// Longest field text that fzstr hands out.
constexpr int STR_MAX = 256;

// The two results that live in static storage, overwritten by the next call
// of the same routine.
// Besides, the database that the last good reference named: the field
// routines are called many times per record, mostly on the same database,
// and while no database entry is taken or given back (the open
// generation stands still) that reference number names the same DATABASE
// at the same address, with the same field table.
struct FieldState {
    char text[STR_MAX + 1];
    double value;
    int16_t known_ref;                // -1 none
    uint32_t known_generation;        // the open generation when it was learnt
    DATABASE *known;
};
FieldState g_field = {{}, 0.0, -1, 0, nullptr};

// The open database of a reference number that is not the one kept, or
// null; an open one is kept.  Out of line, so that the usual call of a
// field routine, which finds its database kept, saves no registers for it.
[[gnu::noinline]] DATABASE *look_up_database(int16_t db_ref) {
    DATABASE *db = dzdatabase(db_ref);
    if (db != nullptr) {
        g_field.known_ref = db_ref;
        g_field.known_generation = dzopen_generation();
        g_field.known = db;
    }
    return db;
}

// The open database of a reference number (0 or more), or null.
inline DATABASE *database_of(int16_t db_ref) {
    if (db_ref == g_field.known_ref && dzopen_generation() == g_field.known_generation) return g_field.known;
    return look_up_database(db_ref);
}

// The database and field a reference names, or null for a bad reference.
[[gnu::always_inline]] inline FIELD_INFO *field_of(int32_t ref, DATABASE **owner = nullptr) {
    int16_t db_ref = static_cast<int16_t>(ref >> 16);
    int16_t j = static_cast<int16_t>(ref & 0xFFFF);
    if (db_ref < 0 || j < 0) return nullptr;
    DATABASE *db = database_of(db_ref);
    if (db == nullptr || db->fields == nullptr || j >= db->num_fields) return nullptr;
    if (owner != nullptr) *owner = db;
    return &db->fields[j];
}

bool is_name_end(char c) { return c == ' ' || c == '\0'; }

// A field can hold the record buffer's bytes only when its position and
// width lie inside the record.
[[gnu::always_inline]] inline char *field_bytes(DATABASE *db, const FIELD_INFO *f) {
    if (db->buffer == nullptr || f->offset < 1 || f->width < 0 ||
        static_cast<int32_t>(f->offset) + f->width > db->record_length)
        return nullptr;
    return db->buffer + f->offset;
}

// The field a reference names, in *field, and its bytes in the record
// buffer; null bytes for a bad reference or a field outside its record.
[[gnu::always_inline]] inline char *field_and_bytes(int32_t ref, FIELD_INFO **field) {
    DATABASE *db = nullptr;
    *field = field_of(ref, &db);
    return *field == nullptr ? nullptr : field_bytes(db, *field);
}

int16_t replace_date(char *p, const char *text) {
    std::memset(p, ' ', 8);
    // Only eight digits are a date that other programs can read; the date
    // conversion alone would take "2001023 " as the third of February.
    // (A zero before the eighth character is no digit either.)
    int value[8];
    for (int i = 0; i < 8; ++i) {
        if (!uzis_digit(text[i])) return -2;
        value[i] = text[i] - '0';
    }
    // Year, month and day as the date conversion reads them; it accepts
    // the date when it is a day of its year.
    const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    const int month = value[4] * 10 + value[5];
    const int day = value[6] * 10 + value[7];
    if (czday_of_year(static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day)) < 1)
        return -2;
    std::memcpy(p, text, 8);
    return 0;
}

int16_t replace_number(char *p, const FIELD_INFO *f, double value) {
    // The conversion gives at most 128 characters; a wider field is
    // right-aligned with blanks in front.
    int width = f->width;
    int made = width > 128 ? 128 : width;
    const char *text = czdtoa(value, static_cast<int16_t>(made), f->decimals);
    uzfill_short(p, ' ', static_cast<size_t>(width - made));
    uzcopy_short(p + (width - made), text, static_cast<size_t>(made));
    return text[0] == '*' ? -3 : 0;
}

}  // namespace

int32_t fzref(const char *name) {
    if (name == nullptr) return -1;
    char wanted[11];
    int n = 0;
    while (n < 10 && !is_name_end(name[n])) {
        char c = name[n];
        wanted[n++] = uzupper(c);
    }
    if (n == 0) return -1;
    int16_t db_ref = dzselected();
    DATABASE *db = dzcurrent();
    if (db == nullptr || db->num_fields <= 0 || db->fields == nullptr) return -1;
    for (int16_t j = 0; j < db->num_fields; ++j) {
        const char *field_name = db->fields[j].name;
        if (std::memcmp(field_name, wanted, static_cast<size_t>(n)) != 0) continue;
        if (n == 10 || is_name_end(field_name[n])) return static_cast<int32_t>(db_ref) << 16 | j;
    }
    return -1;
}

int32_t fzj_ref(int16_t j) {
    int16_t count = fznum_fields();
    if (j < 1 || j > count) return -1;
    return static_cast<int32_t>(dzselected()) << 16 | (j - 1);
}

FIELD_INFO *fzname(int32_t field_ref) { return field_of(field_ref); }

char fztype(int32_t field_ref) {
    const FIELD_INFO *f = field_of(field_ref);
    return f == nullptr ? '\0' : f->type;
}

int16_t fzwidth(int32_t field_ref) {
    const FIELD_INFO *f = field_of(field_ref);
    return f == nullptr ? -1 : f->width;
}

int16_t fzdecimals(int32_t field_ref) {
    const FIELD_INFO *f = field_of(field_ref);
    return f == nullptr ? -1 : f->decimals;
}

char *fzptr(int32_t field_ref) {
    FIELD_INFO *f = nullptr;
    return field_and_bytes(field_ref, &f);
}

char *fzstr(int32_t field_ref) {
    FIELD_INFO *f = nullptr;
    const char *p = field_and_bytes(field_ref, &f);
    if (p == nullptr) return nullptr;
    int n = f->width > STR_MAX ? STR_MAX : f->width;
    uzcopy_short(g_field.text, p, static_cast<size_t>(n));
    g_field.text[n] = '\0';
    return g_field.text;
}

// A bad reference gives 0.0.
double *fzvalue(int32_t field_ref) {
    FIELD_INFO *f = nullptr;
    const char *p = field_and_bytes(field_ref, &f);
    g_field.value = p == nullptr ? 0.0 : czatod(p, f->width);
    return &g_field.value;
}

int16_t fztrue(int32_t field_ref) {
    FIELD_INFO *f = nullptr;
    const char *p = field_and_bytes(field_ref, &f);
    if (p == nullptr) return -1;
    switch (f->type) {
        case 'N':
        case 'F':
        case 'C':
            return *fzvalue(field_ref) != 0.0 ? 1 : 0;
        case 'L':
            if (f->width < 1) return 0;
            return std::strchr("YyTt1", *p) != nullptr && *p != '\0' ? 1 : 0;
        default:
            return -1;
    }
}

int16_t fzreplace(int32_t field_ref, const void *value) {
    if (value == nullptr) return -4;
    FIELD_INFO *f = nullptr;
    char *p = field_and_bytes(field_ref, &f);
    if (p == nullptr) return -5;
    switch (f->type) {
        case 'C': {
            const char *text = static_cast<const char *>(value);
            size_t width = static_cast<size_t>(f->width);
            uzfill_short(p, ' ', width);
            uzcopy_short(p, text, strnlen(text, width));
            return 0;
        }
        case 'D':
            if (f->width < 8) return -5;
            return replace_date(p, static_cast<const char *>(value));
        case 'N':
        case 'F':
            return replace_number(p, f, *static_cast<const double *>(value));
        case 'L':
            if (f->width < 1) return -5;
            *p = *static_cast<const int16_t *>(value) != 0 ? 'Y' : 'N';
            return 0;
        default:
            return -5;
    }
}

int16_t fznum_fields() {
    const DATABASE *db = dzcurrent();
    return db == nullptr ? -1 : db->num_fields;
}

char *fzrecord() {
    DATABASE *db = dzcurrent();
    return db == nullptr ? nullptr : db->buffer;
}

int16_t fzrecord_width() {
    const DATABASE *db = dzcurrent();
    return db == nullptr ? -1 : db->record_length;
}
