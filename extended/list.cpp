// Routines over many records at once: runs of records read straight from
// the file into a caller's buffer, one record of such a buffer put into the
// record buffer, the sum of a numeric field over the records the filters
// keep, and a listing of the records into the selected window (or the file
// its output goes to).
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "core/error.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "extended/extended.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

struct ListState {
    double sum;  // the result of xzsum, overwritten by its next call
};
ListState g_list = {0.0};

constexpr char PAGE_PROMPT[] = "Press any key to continue ... ";

// True when the user has pressed Esc; any other key waiting is read and
// dropped, so that typing ahead cannot stop a listing by accident.
bool esc_waiting() {
    if (!pl_key_waiting()) return false;
    return gzreadkey() == plkey::Esc;
}

// The field's value in a record of the database: as fzvalue reads it from
// the record buffer (0.0 for a bad reference).
double value_in(const char *record, const FIELD_INFO *field) {
    return field == nullptr ? 0.0 : czatod(record + field->offset, field->width);
}

}  // namespace

int32_t xzbuffer(int32_t start_record, char *buffer, uint16_t buffer_length) {
    DATABASE *db = dzcurrent();
    if (db == nullptr) {
        uzreport(ERR_NO_DATABASE, nullptr);
        return -1;
    }
    if (db->record_length <= 0) return 0;
    // The records are read from the file itself: those waiting go there first.
    if (dzflush(db) != 0) return -1;
    int32_t n = static_cast<int32_t>(buffer_length / static_cast<uint16_t>(db->record_length));
    if (n == 0 || buffer == nullptr) return 0;
    if (start_record <= 0) start_record = 1;
    int64_t count = dzreccount();
    if (static_cast<int64_t>(start_record) + n - 1 > count) {
        int64_t left = count - start_record + 1;
        if (left <= 0) return 0;
        n = static_cast<int32_t>(left);
    }
    // The run is read under the whole-file lock so that no other program
    // changes it half-way; the lock is left for the caller to release.
    if (dzlock(-1, 1) != 0) return -1;
    db = dzcurrent();
    int32_t bytes = n * db->record_length;
    int64_t offset = static_cast<int64_t>(dzheader_length(db)) + static_cast<int64_t>(start_record - 1) * db->record_length;
    if (pl_read(db->handle, offset, buffer, bytes) == bytes) return n;
    char start[16], records[16];
    std::snprintf(start, sizeof start, "%ld", static_cast<long>(start_record));
    std::snprintf(records, sizeof records, "%ld", static_cast<long>(n));
    uzreport(ERR_READING_FILE, db->name, "Start Record: ", start, "Number of Records: ", records, nullptr);
    return -1;
}

void xzbuffer_copy(int16_t offset_record, const char *buffer) {
    DATABASE *db = dzcurrent();
    if (db == nullptr || buffer == nullptr || offset_record < 0) return;
    std::memcpy(db->buffer, buffer + static_cast<int32_t>(offset_record) * db->record_length,
                static_cast<size_t>(db->record_length));
}

double *xzsum(int32_t field_ref) {
    // A reference to no field of an open database sums nothing: selecting
    // its database would change nothing, and the walk would move the
    // selected database to its end for a sum of zeros.
    if (fzname(field_ref) == nullptr) {
        g_list.sum = 0.0;
        return &g_list.sum;
    }
    const int16_t home = dzselected();
    dzselect(static_cast<int16_t>(field_ref >> 16));
    // Without filters and relations a move is a skip of the database, and
    // nothing but this loop looks at the records: under the whole-file lock
    // the records in memory are summed where they lie, and only the last of
    // them is put into the record buffer.
    const DATABASE *db = dzcurrent();
    const bool plain = db != nullptr && db->filter_list < 0 && db->relation_list < 0;
    const FIELD_INFO *field = fzptr(field_ref) != nullptr ? fzname(field_ref) : nullptr;
    double sum = 0.0;
    int16_t r = plain ? dztop() : xztop();
    while (r == 0) {
        const double *value = fzvalue(field_ref);
        double v = value != nullptr ? *value : 0.0;
        if (plain) {
            DATABASE *current = dzcurrent();
            int32_t ahead = 0;
            const char *records = dzrecords_ahead(current, &ahead);
            for (int32_t k = 0; k < ahead; ++k) {
                sum += v;
                v = value_in(records + static_cast<int64_t>(k) * current->record_length, field);
            }
            dzpass_ahead(current, ahead);
        }
        r = plain ? dzskip(1) : xzskip(1);
        if (r < 0) {
            sum = 0.0;
            break;
        }
        sum += v;
    }
    if (r < 0) sum = 0.0;
    dzselect(home);
    g_list.sum = sum;
    return &g_list.sum;
}

int16_t xzlist() {
    int16_t r = dztop();
    if (r < 0) return -1;
    const bool screen = wzoutput_handle(-2) < 0;
    if (screen) wzerase(0);
    const int16_t window = wzcurrent(-1);
    while (r == 0) {
        int16_t c = xzfilter_check();
        if (c < 0) return -1;
        if (c > 0) {
            if (esc_waiting()) return 0;
            r = dzskip(1);
            if (r < 0) return -1;
            continue;
        }
        WINDOW_INFO *w = wzinfo(window);
        if (w == nullptr) return -1;
        int16_t row = w->write_column != 0 ? static_cast<int16_t>(w->write_row + 1) : w->write_row;
        if (screen && row >= w->height - 1) {
            wzput_string(static_cast<int16_t>(w->height - 1), 0, PAGE_PROMPT);
            wzcaret(static_cast<int16_t>(w->height - 1), static_cast<int16_t>(sizeof PAGE_PROMPT - 1));
            if (gzreadkey() == plkey::Esc) return 0;
            wzerase(0);
            row = 0;
        }
        wzmove(row, 0);
        // A file keeps growing downwards: the window's write row is held at
        // 0 there so that it never runs past the 16-bit row numbers.
        if (!screen && (w = wzinfo(window)) != nullptr) w->write_row = 0;

        int16_t n = fznum_fields();
        for (int16_t j = 1; j <= n; ++j) {
            int32_t ref = fzj_ref(j);
            if (fztype(ref) == 'M') continue;
            const char *bytes = fzptr(ref);
            int16_t width = fzwidth(ref);
            w = wzinfo(window);
            if (bytes == nullptr || w == nullptr) continue;
            int16_t column = wzcol_now();
            if (column + width + 2 > w->width) {
                int16_t room = static_cast<int16_t>(w->width - column);
                if (room > width) room = width;
                if (room > 0) wzput(w->write_row, column, bytes, room);
                break;
            }
            wzput(w->write_row, column, bytes, width);
            wzmove(wzrow_now(), static_cast<int16_t>(wzcol_now() + 2));
        }
        // A file that took no more (a full disk) ends the listing: the
        // write was reported, and the listing is not whole.
        if (!screen && ((w = wzinfo(window)) == nullptr || w->output_failed)) return -1;
        r = dzskip(1);
        if (r < 0) return -1;
        if (esc_waiting()) return 0;
    }
    if (screen) {
        const WINDOW_INFO *w = wzinfo(window);
        if (w != nullptr) wzcaret(static_cast<int16_t>(w->height - 2), 0);
    }
    return 0;
}
