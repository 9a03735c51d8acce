// The full-screen record editor.
//
// The current record of the selected database is shown as data-entry fields
// over its record buffer, field names beside them, in two columns of 21
// rows.  The key that ends a read of the fields is a command: moves (through
// the filters and relations), going to a record number, seeking a key,
// adding, inserting, deleting and recalling records, help, write and leave,
// leave.  No lock is held while the user types.
//
// Before every move the record is written back, but only when its bytes
// differ from the record as it was read (the user changed it): a record the
// user only looked at is left alone, so that a change another program made
// to it meanwhile is not overwritten by the old contents.
#include <cstring>

#include "convert/convert.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/keycodes.h"
#include "screen/screen.h"

namespace {

// Screen layout.
constexpr int16_t FIRST_ROW = 2;
constexpr int16_t END_ROW = 23;          // one past the last field row
constexpr int16_t NAME_COLUMN[2] = {5, 45};
constexpr int16_t VALUE_OFFSET = 12;     // field values stand this far right of their names
constexpr int16_t CHARACTER_SHOWN = 18;  // character fields scroll within this width
constexpr int16_t INDEX_NAME_LIMIT = 60;
constexpr int16_t STATUS_WIDTH = 80;       // row 0 of the full-screen window
constexpr char DATE_PICTURE[] = "MMM/DD/CCYY";

// Commands.
constexpr int16_t ALT_A = static_cast<int16_t>(plkey::alt_letter('A'));
constexpr int16_t ALT_B = static_cast<int16_t>(plkey::alt_letter('B'));
constexpr int16_t ALT_D = static_cast<int16_t>(plkey::alt_letter('D'));
constexpr int16_t ALT_I = static_cast<int16_t>(plkey::alt_letter('I'));
constexpr int16_t ALT_R = static_cast<int16_t>(plkey::alt_letter('R'));
constexpr int16_t ALT_S = static_cast<int16_t>(plkey::alt_letter('S'));
constexpr int16_t ALT_T = static_cast<int16_t>(plkey::alt_letter('T'));
constexpr int16_t ALT_U = static_cast<int16_t>(plkey::alt_letter('U'));

constexpr const char *HELP_LINES[] = {
    "<Alt A>  - Add Record",         "<Alt B>  - Bottom Record",       "<Alt D>  - Delete Recrord",
    "<Alt I>  - Insert Record",      "<Alt R>  - Record Number",       "<Alt S>  - Seek Record",
    "<Alt T>  - Top Record",         "<Alt U>  - Undo Delete Record",  "<PgUp>   - Previous Record",
    "<PgDn>   - Next Record",        "<Ctrl W> - Write Record and Exit", "<Esc>    - Exit",
};

// Characters of the seek value: a buffer of 101, of which 24 are typed.
constexpr int SEEK_BUFFER = 101;
constexpr int16_t SEEK_TYPED = 24;

struct Editor {
    int16_t window;
    char *as_read;  // the record as it was last read or written
};

// The record buffer as it now stands becomes the record as read.
void remember_record(const Editor &ed) {
    const DATABASE *db = dzcurrent();
    std::memcpy(ed.as_read, db->buffer, static_cast<size_t>(db->record_length));
}

bool record_changed(const Editor &ed) {
    const DATABASE *db = dzcurrent();
    return std::memcmp(ed.as_read, db->buffer, static_cast<size_t>(db->record_length)) != 0;
}

// Writes text on row 0 from column on, cut at the end of the row: a long
// file name must not run on into the field rows.
void put_on_row0(int16_t &column, const char *text) {
    size_t room = column < STATUS_WIDTH ? static_cast<size_t>(STATUS_WIDTH - column) : 0;
    int16_t n = static_cast<int16_t>(strnlen(text, room));
    if (n > 0) wzput(0, column, text, n);
    column = static_cast<int16_t>(column + n);
}

// Row 0: record number, deletion mark, database and default index file.
void write_status() {
    const DATABASE *db = dzcurrent();
    wzfill_char(0, 0, ' ', STATUS_WIDTH);
    wzput_string(0, 0, "Record:");
    wzput_long(0, 7, dzrecno(), 6);
    wzput_string(0, 15, db->buffer[0] == '*' ? "DELETED" : "       ");
    int16_t column = 22;
    put_on_row0(column, "  Database: ");
    put_on_row0(column, db->name);
    int16_t ix = izseek_ref();
    if (ix >= 0 && column < INDEX_NAME_LIMIT) {
        put_on_row0(column, "   Index File: ");
        put_on_row0(column, izname(ix));
    }
}

// Field names and data-entry fields for every field but the memo fields.
int16_t build_screen() {
    wzerase(0);
    wzput_string(24, 0, "Press <F1> for Help");
    gzrelease(1);
    int16_t row = FIRST_ROW;
    int side = 0;
    int16_t n = fznum_fields();
    for (int16_t j = 1; j <= n; ++j) {
        int32_t ref = fzj_ref(j);
        char type = fztype(ref);
        if (type == 'M') continue;
        if (row >= END_ROW) {
            if (side == 1) break;
            side = 1;
            row = FIRST_ROW;
        }
        const FIELD_INFO *f = fzname(ref);
        if (f == nullptr) return -1;
        wzput_string(row, NAME_COLUMN[side], f->name);
        gzfield(row, static_cast<int16_t>(NAME_COLUMN[side] + VALUE_OFFSET), ref);
        if (type == 'C') gzwidth(0, CHARACTER_SHOWN);
        // Dates show their century, so that what is shown is all there is.
        if (type == 'D') gzpicture(DATE_PICTURE);
        ++row;
    }
    gzrelease(0);
    return 0;
}

int16_t help_screen(const Editor &ed) {
    wzerase(0);
    wzput_centred(1, "Edit Help Screen");
    wzput_string(4, 22, "Enter Command: ");
    int16_t row = 6;
    for (const char *line : HELP_LINES) wzput_string(row++, 25, line);
    wzput_string(19, 22, "Press any key to continue ...");
    wzcaret(4, static_cast<int16_t>(22 + sizeof "Enter Command: " - 1));
    gzreadkey();
    wzcurrent(ed.window);
    gzrelease(1);
    return build_screen();
}

// Writes the record back when the user changed it, then releases every lock.
int16_t save(const Editor &ed) {
    int32_t n = dzrecno();
    if (n <= 0) return 0;
    if (record_changed(ed) && dzwrite(n) != 0) return -1;
    return dzunlock(-1) != 0 ? -1 : 0;
}

void blank_record() {
    DATABASE *db = dzcurrent();
    std::memset(db->buffer, ' ', static_cast<size_t>(db->record_length));
}

// A small window with its heading, shown over the editor.
int16_t dialog(int16_t top, int16_t left, int16_t bottom, int16_t right, const char *heading) {
    int16_t w = wzcreate(top, left, bottom, right);
    if (w < 0) return -1;
    wzcurrent(w);
    wzkeep_under();
    wzheading(0, -1, heading, 7);
    wzshow(w);
    return w;
}

void close_dialog(const Editor &ed, int16_t w) {
    wzhide(w);
    wzdelete(w);
    wzcurrent(ed.window);
}

int16_t record_number_dialog(const Editor &ed) {
    int32_t number = dzrecno();
    // Wide enough for the count and an 8-digit field behind their labels,
    // centred where a narrower box would stand.
    int16_t w = dialog(9, 23, 14, 56, " Record Number Command ");
    if (w < 0) return -1;
    int32_t count = dzreccount();
    wzput_string(1, 2, "Records in Database:");
    wzput_long(1, static_cast<int16_t>(2 + sizeof "Records in Database:" - 1), count, 6);
    wzput_string(2, 2, "Enter Record Number: ");
    gzlong(2, static_cast<int16_t>(2 + sizeof "Enter Record Number: " - 1), &number);
    int16_t key = gzread();
    close_dialog(ed, w);
    if (key == plkey::Esc || number <= 0 || number > count) return 0;
    return xzgo(number) < 0 ? -1 : 0;
}

int16_t seek_dialog(const Editor &ed) {
    int16_t ix = izseek_ref();
    if (ix < 0) {
        wzmessage_box(" Operator Error: ", "The Database does not have an Index File.", "",
                      "Press any key to continue.", nullptr);
        wzcurrent(ed.window);
        return 0;
    }
    int16_t w = dialog(10, 25, 14, 54, " Enter the Seek Information: ");
    if (w < 0) return -1;
    char text[SEEK_BUFFER];
    std::memset(text, 0, sizeof text);
    gzrelease(1);
    gzchar(1, 3, text);
    gzwidth(SEEK_TYPED, SEEK_BUFFER - 1);
    int16_t key = gzread();
    close_dialog(ed, w);
    if (key == plkey::Esc) return 0;

    int32_t from = dzrecno();
    // A numeric key is sought as the number the text gives; character and
    // date keys take the text as it is.
    char type = iztype(ix);
    double number = 0.0;
    int16_t r;
    if (type == 'N' || type == 'F') {
        number = czatod(text, SEEK_TYPED);
        r = xzseek(&number);
    } else {
        r = xzseek(text);
    }
    if (r < 0) return -1;
    if (r != 3) return 0;
    cztrim(text, SEEK_BUFFER);
    wzmessage_box(" Seek Data not Found: ", text, nullptr);
    wzcurrent(ed.window);
    return xzgo(from) < 0 ? -1 : 0;
}

// Carries out a command key: 0 to go on, otherwise the editor's result.
int16_t command(const Editor &ed, int16_t key) {
    if (key == plkey::ctrl('W')) {
        if (record_changed(ed) && dzwrite(dzrecno()) != 0) return -1;
        return plkey::ctrl('W');
    }
    if (key == plkey::Esc) {
        gzrelease(1);
        return plkey::Esc;
    }
    switch (key) {
        case ALT_T: case ALT_B: case plkey::PgUp: case plkey::PgDn: case ALT_D: case ALT_U:
        case ALT_A: case ALT_I: case ALT_R: case ALT_S:
            if (save(ed) != 0) return -1;
            break;
        default:
            return 0;
    }
    int16_t r = 0;
    switch (key) {
        case ALT_T: r = xztop(); break;
        case ALT_B: r = xzbottom(); break;
        case plkey::PgUp: r = xzskip(-1); break;
        case plkey::PgDn: {
            int32_t from = dzrecno();
            r = xzskip(1);
            // The last acceptable record stays on the screen.
            if (r == 3 && from > 0) r = xzgo(from);
            break;
        }
        case ALT_D:
            if (dzrecno() > 0) r = dzdelete(dzrecno());
            break;
        case ALT_U:
            if (dzrecno() > 0) r = dzrecall(dzrecno());
            break;
        case ALT_A:
            blank_record();
            r = dzwrite(0);
            break;
        case ALT_I:
            blank_record();
            r = xzinsert(dzrecno());
            break;
        case ALT_R: r = record_number_dialog(ed); break;
        case ALT_S: r = seek_dialog(ed); break;
        default: break;
    }
    return r < 0 ? -1 : 0;
}

int16_t editor_loop(Editor &ed) {
    if (dzrecno() == 0 && xztop() < 0) return -1;
    if (build_screen() != 0) return -1;
    bool fresh = true;
    for (;;) {
        wzcurrent(ed.window);
        write_status();
        if (dzunlock(-1) != 0) return -1;
        // The record as shown after a move is the record as read.
        if (fresh) {
            remember_record(ed);
            fresh = false;
        }
        int16_t key = gzread();
        if (key == 0) key = plkey::Esc;
        if (key == plkey::F1) {
            if (help_screen(ed) != 0) return -1;
            continue;
        }
        int16_t r = command(ed, key);
        if (r != 0) return r;
        // Any key but a command leaves the user's changes unsaved in the
        // buffer; after a command the buffer is the record as read.
        switch (key) {
            case ALT_T: case ALT_B: case plkey::PgUp: case plkey::PgDn: case ALT_D: case ALT_U:
            case ALT_A: case ALT_I: case ALT_R: case ALT_S:
                fresh = true;
                break;
            default: break;
        }
    }
}

}  // namespace

int16_t xzedit() {
    DATABASE *db = dzcurrent();
    if (db == nullptr) {
        wzmessage_box(" Edit is not Possible: ", "No database has been opened.", "Press any key to continue.", nullptr);
        return -1;
    }
    Editor ed{-1, nullptr};
    ed.as_read = static_cast<char *>(hzalloc(static_cast<uint16_t>(db->record_length)));
    if (ed.as_read == nullptr) return -1;
    const int16_t remembered = wzcurrent(-1);
    ed.window = wzcreate(0, 0, 24, 79);
    if (ed.window < 0) {
        hzrelease(ed.as_read);
        return -1;
    }
    wzcurrent(ed.window);
    wzkeep_under();
    wzshow(ed.window);
    // A full field waits for a leaving key: characters typed on must not
    // run into the next field.
    const int16_t confirm = gzconfirm(1);
    int16_t result = editor_loop(ed);
    gzconfirm(confirm);
    wzcurrent(ed.window);
    gzrelease(1);
    wzhide(ed.window);
    wzdelete(ed.window);
    wzcurrent(remembered);
    hzrelease(ed.as_read);
    return result;
}
