// Parameter entry and the results display, checked cell for cell.
//
// Each case runs in a child on the script console (e2e harness): the child
// lays out the parameter and result windows as the start routine does, runs
// the routines under test and, when its key script runs out while the
// program waits for a key, hands its screen back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "screen/screen.h"
#include "workbench/params.h"
#include "workbench/workbench.h"

namespace {

constexpr int WAITING = 99;  // the script ran out: the program waited for a key
constexpr char DH = static_cast<char>(0xCD), DV = static_cast<char>(0xBA);

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

// A .DBF file of character and numeric fields with the given records (each
// the field texts laid end to end, without the deletion flag).
struct FieldDef {
    const char *name;
    char type;
    int width;
};
void write_dbf(const std::string &path, const std::vector<FieldDef> &fields, const std::vector<std::string> &records) {
    int record_length = 1;
    for (const FieldDef &f : fields) record_length += f.width;
    int header_length = 32 * (static_cast<int>(fields.size()) + 1) + 1;
    std::string b(32, '\0');
    b[0] = 3;
    b[1] = 126, b[2] = 12, b[3] = 22;
    b[4] = static_cast<char>(records.size());
    b[8] = static_cast<char>(header_length & 0xFF), b[9] = static_cast<char>(header_length >> 8);
    b[10] = static_cast<char>(record_length & 0xFF), b[11] = static_cast<char>(record_length >> 8);
    for (const FieldDef &f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.width);
        b += d;
    }
    b += '\r';
    for (const std::string &r : records) b += " " + r;
    b += '\x1a';
    std::ofstream(path, std::ios::binary) << b;
}

// A directory of its own for the cases that open databases.
struct Folder : e2e::Folder {
    Folder() : e2e::Folder("params") {}
    std::string file(const char *name) const { return (path / name).string(); }
};

// The expected screen, built cell by cell: blank cells of attribute 7.
struct Cells {
    std::string ch[e2e::ROWS];
    uint8_t at[e2e::ROWS][e2e::COLS];
    Cells() {
        for (int r = 0; r < e2e::ROWS; ++r) {
            ch[r] = std::string(e2e::COLS, ' ');
            for (int c = 0; c < e2e::COLS; ++c) at[r][c] = 7;
        }
    }
    void put(int r, int c, const std::string &text, uint8_t attr = 7) {
        for (size_t i = 0; i < text.size() && c + static_cast<int>(i) < e2e::COLS; ++i) {
            ch[r][c + i] = text[i];
            at[r][c + i] = attr;
        }
    }
    // A window of the workbench: double border on rows top .. bottom, the
    // title centred on the top line.
    void frame(int top, int bottom, const std::string &title) {
        put(top, 0, std::string(1, static_cast<char>(0xC9)) + std::string(78, DH) + static_cast<char>(0xBB));
        for (int r = top + 1; r < bottom; ++r) {
            put(r, 0, std::string(1, DV));
            put(r, 79, std::string(1, DV));
        }
        put(bottom, 0, std::string(1, static_cast<char>(0xC8)) + std::string(78, DH) + static_cast<char>(0xBC));
        put(top, (80 - static_cast<int>(title.size())) / 2, title, 0x70);
    }
};

// Compares rows first .. last cell for cell.
void expect_rows(const e2e::Run &run, const Cells &want, int first, int last) {
    ASSERT_TRUE(run.finished) << run.status;
    for (int r = first; r <= last; ++r) {
        EXPECT_EQ(run.row(r), want.ch[r]) << "row " << r << "\n" << run.screen();
        for (int c = 0; c < e2e::COLS; ++c) {
            if (run.attr[r][c] != want.at[r][c]) {
                ADD_FAILURE() << "attribute at row " << r << ", column " << c << ": " << int(run.attr[r][c])
                              << " instead of " << int(want.at[r][c]);
                break;
            }
        }
    }
}

const char RESULT_TITLE[] = " Return Code and Status Information ";

// The parameter and result windows as the start routine makes them, and a
// menu item whose text titles the parameter window.
int16_t start_screen(const char *item_text) {
    wzinit(15, 6, 135);
    dzinit(2, 2, 10, 1500);
    wzerase(-1);
    wzcaret(-1, -1);
    parameter_title()[0] = '\0';
    int16_t parameter = wzcreate(0, 0, 9, 79);
    wzheading(0, -1, parameter_title(), 0x70);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();
    int16_t result = wzcreate(9, 0, 24, 79);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzheading(0, -1, RESULT_TITLE, 0x70);
    wzkeep_under();
    use_windows(parameter, result);
    wzcreate(-1, -1, -1, -1);
    return nzadd(item_text);
}

// The result window with no database selected and a return value.
Cells no_database_screen(const std::string &shown) {
    Cells want;
    want.frame(9, 24, RESULT_TITLE);
    want.put(11, 11, "Selected Database: NONE");
    want.put(13, 11, shown);
    return want;
}

// ---------------------------------------------------------------------------
// Prompt layout
// ---------------------------------------------------------------------------

const char LONG_LABEL[] = "Enter Record to Write - <Enter> for Current Buffer";

void five_prompts() {
    command_begin(start_screen("dzlock( lock_code, wait )"));
    prompt("Record Number");
    prompt("Lock Code");
    prompt("Fourteen chars");
    prompt_value(LONG_LABEL, "Alice      31", 13);
    prompt("Wait");
    param_text(0);  // the read waits for a key with every field shown
}

TEST(PromptLayout, LabelsAtColumnTenFieldsEndAtColumn64) {
    e2e::Run run = e2e::run_child("", five_prompts);
    EXPECT_EQ(run.exit_code, WAITING) << run.status;

    // Window coordinates plus one give screen cells (the border).
    Cells want;
    want.frame(0, 9, "PARAMETER ENTRY: dzlock( lock_code, wait )");
    want.put(2, 11, "Record Number");
    want.put(2, 26, std::string(40, ' '), 0x70);
    want.put(3, 11, "Lock Code");
    want.put(3, 26, std::string(40, ' '), 0x70);
    want.put(4, 11, "Fourteen chars");
    want.put(4, 27, std::string(39, ' '), 0x70);
    // A label over 40 characters puts its field on the next row, 55 wide,
    // and the prompt after it goes below the field.
    want.put(5, 11, LONG_LABEL);
    want.put(6, 11, "Alice      31" + std::string(42, ' '), 0x70);
    want.put(7, 11, "Wait");
    want.put(7, 26, std::string(40, ' '), 0x70);
    expect_rows(run, want, 0, 9);
    EXPECT_EQ(run.cursor_row, 2);
    EXPECT_EQ(run.cursor_col, 26);
}

// The entered text of each slot, the numbers read from it, and the slot of
// a sixth prompt: shown as one text result.
void entered_parameters() {
    command_begin(start_screen("dzzap( start_rec, end_rec )"));
    prompt("Starting Record");
    prompt("Ending Record");
    prompt("Value");
    prompt("Text");
    prompt("Fifth");
    prompt("Sixth");
    int16_t first = param_int(0);
    int32_t second = param_long(1);
    int16_t second_int = param_int(1);  // beyond 16 bits: held at the limit
    double third = *param_double(2);
    static char text[200];
    std::snprintf(text, sizeof text, "%d|%ld|%d|%g|[%s]|%d", first, static_cast<long>(second), second_int, third,
                  param_text(3), prompt_count());
    text_result() = text;
    return_type() = RETURN_TEXT;
    show_results();
}

TEST(PromptEntry, SlotsHoldTypedTextFollowedByBlanks) {
    e2e::Run run = e2e::run_child("\"  -12\" Enter \"-70000\" Enter \"2.5e1x\" Enter \"ab\" Enter Enter \"six\" Enter",
                                  entered_parameters);
    ASSERT_EQ(run.exit_code, WAITING) << run.status;
    // Slot 3 holds the typed text and 78 blanks: its field edits 79 of the
    // slot's 80 characters.  The count is -1 once the parameters are read.
    std::string shown = "(char *) Function Return: -12|-70000|-32768|25|[ab" + std::string(78, ' ') + "]|-1";
    Cells want = no_database_screen(shown.substr(0, 68));
    want.put(14, 1, shown.substr(68));
    expect_rows(run, want, 9, 24);
}

// The floating-point parameter reads the decimal grammar of the conversions
// and the expressions: hexadecimal, "inf" and "nan" are no numbers.

void double_parameter() {
    command_begin(start_screen("czdtoa( double_value, len, dec )"));
    prompt("double_value");
    static char text[64];
    std::snprintf(text, sizeof text, "[%g]", *param_double(0));
    text_result() = text;
    return_type() = RETURN_TEXT;
    show_results();
}

TEST(PromptEntry, FloatingPointParameterTakesOnlyDecimalNumbers) {
    const struct {
        const char *typed, *value;
    } cases[] = {
        {"-1.5E2", "-150"}, {"  .5", "0.5"}, {"2.5e1x", "25"}, {"1,5", "1"},
        {"0x10", "0"},      {"inf", "0"},    {"nan", "0"},     {"1e999", "inf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string keys = std::string("\"") + c.typed + "\" Enter";
        e2e::Run run = e2e::run_child(keys.c_str(), double_parameter);
        ASSERT_EQ(run.exit_code, WAITING) << run.status;
        const std::string want = std::string("(char *) Function Return: [") + c.value + "]";
        EXPECT_NE(run.screen().find(want), std::string::npos) << run.screen();
    }
}

// ---------------------------------------------------------------------------
// Results display
// ---------------------------------------------------------------------------

struct ResultCase {
    const char *name;
    int16_t type;
    int16_t int_value;
    int32_t long_value;
    char char_value;
    double double_value;
    const char *text;
    const char *message;
    const char *shown;  // from column 10 of the return row
};

const ResultCase result_cases[] = {
    {"int -1", RETURN_INT, -1, 0, 0, 0, nullptr, nullptr, "(int) Function Return: -1    In Hex: ffff"},
    {"int 300", RETURN_INT, 300, 0, 0, 0, nullptr, nullptr, "(int) Function Return: 300    In Hex: 12c"},
    {"long -1", RETURN_LONG, 0, -1, 0, 0, nullptr, nullptr, "(long) Function Return: -1    In Hex: ffffffff"},
    {"long 70000", RETURN_LONG, 0, 70000, 0, 0, nullptr, nullptr, "(long) Function Return: 70000    In Hex: 11170"},
    {"char", RETURN_CHAR, 0, 0, 'x', 0, nullptr, nullptr, "(char) Function Return: x"},
    {"text", RETURN_TEXT, 0, 0, 0, 0, "Alice", nullptr, "(char *) Function Return: Alice"},
    {"null text", RETURN_TEXT, 0, 0, 0, 0, nullptr, nullptr, "(char *) Function Return: NULL POINTER"},
    {"double 2", RETURN_DOUBLE, 0, 0, 0, 2.0, nullptr, nullptr, "(double) Function Return: 2."},
    {"double 1.25", RETURN_DOUBLE, 0, 0, 0, 1.25, nullptr, nullptr, "(double) Function Return: 1.25"},
    {"double -0.5", RETURN_DOUBLE, 0, 0, 0, -0.5, nullptr, nullptr, "(double) Function Return: -0.5"},
    {"date", RETURN_DATE, 0, 0, 0, 0, "20261222", nullptr, "(DATE) Function Return: 20261222"},
    {"null date", RETURN_DATE, 0, 0, 0, 0, nullptr, nullptr, "(DATE) Function Return: NULL POINTER"},
    {"void", RETURN_VOID, 7, 0, 0, 0, "ignored", nullptr, "Void Return"},
    {"message", RETURN_MESSAGE, 0, 0, 0, 0, "3 records", "Counted: ", "Counted: 3 records"},
    {"null message", RETURN_MESSAGE, 0, 0, 0, 0, nullptr, "Counted: ", "Counted: NULL POINTER"},
};

const ResultCase *current_case = nullptr;

void show_case() {
    start_screen("dzuse( name )");
    const ResultCase &c = *current_case;
    return_type() = c.type;
    int_result() = c.int_value;
    long_result() = c.long_value;
    char_result() = c.char_value;
    double_result() = c.double_value;
    text_result() = c.text;
    result_message() = c.message;
    show_results();
}

TEST(ResultsDisplay, EachReturnTypeAsItsTableSays) {
    for (const ResultCase &c : result_cases) {
        SCOPED_TRACE(c.name);
        current_case = &c;
        e2e::Run run = e2e::run_child("", show_case);
        EXPECT_EQ(run.exit_code, WAITING) << run.status;
        expect_rows(run, no_database_screen(c.shown), 0, 24);
    }
}

void long_text_case() {
    start_screen("fzstr( field_ref )");
    static std::string text(300, 'a');
    text_result() = text.c_str();
    return_type() = RETURN_TEXT;
    show_results();
}

TEST(ResultsDisplay, LongTextIsCutAt257Characters) {
    e2e::Run run = e2e::run_child("", long_text_case);
    ASSERT_EQ(run.exit_code, WAITING) << run.status;
    // 42 characters behind the label, then 78, 78 and 59 on the rows below.
    Cells want = no_database_screen("(char *) Function Return: " + std::string(42, 'a'));
    want.put(14, 1, std::string(78, 'a'));
    want.put(15, 1, std::string(78, 'a'));
    want.put(16, 1, std::string(59, 'a'));
    expect_rows(run, want, 9, 24);
}

// The results wait for a key, return it, and take the window off the
// screen; what the second display shows tells how the first one ended.
void key_case() {
    start_screen("dzuse( name )");
    int16_t key = show_results();
    bool gone = std::string(pl_screen_row(11)) == std::string(80, ' ');
    text_result() = key != 0x4800 ? "wrong key" : gone ? "Up, window gone" : "Up, window left";
    return_type() = RETURN_TEXT;
    show_results();
}

TEST(ResultsDisplay, ReturnsTheKeyAndHidesTheWindow) {
    e2e::Run run = e2e::run_child("Up", key_case);
    ASSERT_EQ(run.exit_code, WAITING) << run.status;
    expect_rows(run, no_database_screen("(char *) Function Return: Up, window gone"), 9, 24);
}

// ---------------------------------------------------------------------------
// Status panel
// ---------------------------------------------------------------------------

struct PanelCase {
    const char *name;
    const char *file;
    int16_t lock_state;
    int32_t locked_record;
    std::vector<std::string> lines;  // rows 1 .. of the result window, from column 10
    int return_row;                  // window row of the return value
};

std::string wide_record() {
    std::string r;
    for (int i = 0; i < 199; ++i) r += static_cast<char>('A' + i % 26);
    return r;
}

const PanelCase *current_panel = nullptr;

void panel_case() {
    start_screen("dzgo( rec_num )");
    int_result() = dzuse(current_panel->file);
    dzgo(1);
    DATABASE *db = dzcurrent();
    if (db != nullptr) {
        db->lock_state = current_panel->lock_state;
        db->locked_record = current_panel->locked_record;
    }
    show_results();
}

TEST(StatusPanel, DatabaseLinesLocksAndBuffer) {
    Folder folder;
    write_dbf(folder.file("PEOPLE.DBF"), {{"NAME", 'C', 10}, {"AGE", 'N', 3}}, {"Alice      31", "Bob        42"});
    write_dbf(folder.file("WIDE.DBF"), {{"TEXT", 'C', 199}}, {wide_record()});
    std::string wide = " " + wide_record();
    const PanelCase cases[] = {
        {"record locked",
         "PEOPLE",
         DZ_LOCK_NONE,
         1,
         {"Selected Database: PEOPLE.DBF", "Number of Fields:           2", "Current Record No:          1",
          "Record Locked:              1", "Database Buffer:    Alice      31"},
         7},
        {"file locked",
         "people.dbf",
         DZ_LOCK_FILE,
         0,
         {"Selected Database: PEOPLE.DBF   Locked", "Number of Fields:           2",
          "Current Record No:          1", "Database Buffer:    Alice      31"},
         6},
        // 130 of the 200 characters: 49 behind the label, 78, and 3.
        {"wide record, count bytes locked",
         "WIDE",
         DZ_LOCK_COUNT,
         1,
         {"Selected Database: WIDE.DBF", "Number of Fields:           1", "Current Record No:          1",
          "Record Locked:              1", "The Record Count Bytes are Locked",
          "Database Buffer:   " + wide.substr(0, 49)},
         10},
    };
    for (const PanelCase &c : cases) {
        SCOPED_TRACE(c.name);
        current_panel = &c;
        e2e::Run run = e2e::run_child("", panel_case, folder.path.c_str());
        EXPECT_EQ(run.exit_code, WAITING) << run.status;
        Cells want;
        want.frame(9, 24, RESULT_TITLE);
        for (size_t i = 0; i < c.lines.size(); ++i) want.put(11 + static_cast<int>(i), 11, c.lines[i]);
        if (std::string(c.file) == "WIDE") {
            want.put(17, 1, wide.substr(49, 78));
            want.put(18, 1, wide.substr(127, 3));
        }
        want.put(10 + c.return_row, 11, "(int) Function Return: 0    In Hex: 0");
        expect_rows(run, want, 9, 24);
    }
}

// ---------------------------------------------------------------------------
// Choosers
// ---------------------------------------------------------------------------

// The field-name menu opens as soon as the field wants a key; the chosen
// name becomes the parameter.
void field_name_case() {
    int16_t item = start_screen("fzname( field_ref )");
    dzuse("PEOPLE");
    command_begin(item);
    int16_t menu = prompt_field_name();
    text_result() = param_text(0);
    return_type() = RETURN_TEXT;
    show_results();
    wzdelete(menu);
}

TEST(Choosers, FieldNameMenuOpensAtOnce) {
    Folder folder;
    write_dbf(folder.file("PEOPLE.DBF"), {{"NAME", 'C', 10}, {"AGE", 'N', 3}}, {"Alice      31"});

    e2e::Run open = e2e::run_child("", field_name_case, folder.path.c_str());
    ASSERT_EQ(open.exit_code, WAITING) << open.status;
    Cells want;
    want.frame(0, 9, "PARAMETER ENTRY: fzname( field_ref )");
    want.put(2, 11, "Field Name");
    want.put(2, 26, std::string(40, ' '), 0x70);
    // The drop-down's border box starts on the row below the field.
    const char h = static_cast<char>(0xC4), v = static_cast<char>(0xB3);
    want.put(3, 26, std::string(1, static_cast<char>(0xDA)) + std::string(6, h) + static_cast<char>(0xBF));
    want.put(4, 26, std::string(1, v) + " NAME " + v);
    want.put(4, 28, "NAME", 0x70);
    want.put(5, 26, std::string(1, v) + " AGE  " + v);
    want.at[5][28] = 0x0F;  // the hot letter of an item that is not current
    want.put(6, 26, std::string(1, static_cast<char>(0xC0)) + std::string(6, h) + static_cast<char>(0xD9));
    expect_rows(open, want, 0, 8);

    e2e::Run chosen = e2e::run_child("Down Enter", field_name_case, folder.path.c_str());
    ASSERT_EQ(chosen.exit_code, WAITING) << chosen.status;
    EXPECT_EQ(chosen.row(16).substr(11, 30), "(char *) Function Return: AGE ") << chosen.screen();
}

}  // namespace
