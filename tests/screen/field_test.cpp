// Data-entry fields: placing, sizing and formatting, and gzread driven by key
// scripts on the script console (keys in; variable, screen and bells out).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "platform/platform.h"
#include "extended/extended.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace {

// The test window covers screen rows 5-9 and columns 10-69; its fields sit
// at window row 1, column 2, which is screen row 6, column 12.
constexpr int kTop = 5, kLeft = 10, kRow = 1, kCol = 2;
constexpr int kScreenRow = kTop + kRow, kScreenCol = kLeft + kCol;

// The explicit length copies exactly n cells, blanks included, so a row needs no terminator; col +
// n must stay within the 80 columns of a row.
std::string cells(int row, int col, int n) { return std::string(pl_screen_row(row) + col, static_cast<size_t>(n)); }

// What a probing key routine saw each time a key was wanted: the field's
// cells, the cursor column and the data-entry message line.
struct Probe {
    // Holds g_probe_width cells from the field's first screen column, so a width above the field's
    // also shows what lies to its right.
    std::string text;
    // A screen column, not a position in the field: tests compare it with kScreenCol plus an
    // offset.
    int cursor_col;
    // The first 20 cells of screen row 24, trailing blanks included, so expected texts must be
    // padded to 20 characters.
    std::string message;
};
// Grows by one entry per call of probe_keys; SetUp empties it, so the indexes in a test count from
// that test's first key.
std::vector<Probe> g_probes;
// Put back to 8 in SetUp, because a test may change it and globals outlive the fixture.
int g_probe_width = 8;

// Records the state before the key is read: entry i shows the effect of the first i keys, and
// entry 0 the untouched field. Since it returns 0, the script still delivers the key, and the
// number of entries equals the number of keys read.
int16_t probe_keys(GET_INFO *, char *, int16_t) {
    int row = 0, col = 0;
    bool visible = false;
    pl_cursor_get(&row, &col, &visible);
    g_probes.push_back({cells(kScreenRow, kScreenCol, g_probe_width), col, cells(24, 0, 20)});
    return 0;  // read the key from the keyboard
}

// Gives each test a script console with an empty script and one visible window of 5 rows by 60
// columns, left current so that fields placed without naming a window land in it. Derived fixtures
// call this SetUp first and this TearDown last, because their menus and databases are used
// together with win_.
class GetFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        pl_start_script("");
        ASSERT_EQ(wzinit(10, 0, 0), 0);
        win_ = wzcreate(kTop, kLeft, kTop + 4, kLeft + 59);
        ASSERT_GE(win_, 0);
        wzshow(win_);
        // With the leave bell off, the bell counts in the case tables come from refused keys
        // alone; BellFlagRingsOnEveryLeave turns it on for itself.
        gzbell(0);
        g_probes.clear();
        g_probe_width = 8;
    }
    void TearDown() override {
        // A test or derived fixture may have left another window current, so the fixture's own is
        // selected before it is taken down.
        wzcurrent(win_);
        wzhide(win_);
        wzdelete(win_);
    }
    // Runs gzread with the keys and checks that it used every one of them.
    int16_t read(const char *keys) {
        // The script must hold exactly the keys the read needs. Surplus keys fail the check below,
        // while a script that runs dry during a wait ends the process with exit code 99, as
        // IllegalDateBoxShowsTheText relies on.
        pl_script_push(keys);
        int16_t key = gzread();
        // An EXPECT rather than an ASSERT, because a function returning a value cannot use ASSERT,
        // and the caller still compares the key.
        EXPECT_EQ(pl_script_keys_left(), 0) << "keys left over from: " << keys;
        return key;
    }
    int16_t win_ = -1;
};

// ---------------------------------------------------------------------------
// Fields over text variables: 'C', 'N', 'D'
// ---------------------------------------------------------------------------

struct TextCase {
    const char *what;
    char type;
    // For a 'C' field without picture or data_width, the length of this text is also the width of
    // the field, so trailing blanks matter.
    const char *initial;
    const char *picture;  // null: none
    int16_t data_width;   // 0: worked out
    bool upper;
    // Script notation: quoted text is typed character by character, bare words name keys, and *n
    // repeats a key, so Right*3 is three presses.
    const char *keys;
    // Compared as a whole string, so trailing blanks left by deleting or by the field's padding
    // must be written out.
    const char *stored;  // the variable afterwards, up to its terminator
    const char *shown;   // the field's cells afterwards; null: as stored
    // Plain and control keys give their character code (Esc 27, Ctrl-W 23); function and Alt keys
    // give the scan code in the high byte, F1 being 0x3B00. Typing into the last position gives
    // 13, just as Enter does.
    int16_t key;
    // One ring for each refused key: "a1bc" in an AAA field rings once, for the 1, and the cursor
    // waits for the next letter.
    int bells;
};

// Two cases traced. Control letters on "abcde": Ctrl-D twice and Ctrl-S put the cursor on 1,
// Ctrl-G deletes the b ("acde "), Ctrl-F goes behind the e, Ctrl-S back onto it, "Z" gives "acdZ
// ", and Ctrl-A with "Y" gives "YcdZ ". Insert on "ab-cd": "Z" pushes the b out of the two cells
// before the literal ("Za-cd"), Right passes the literal, and "Q" pushes out the d ("Za-Qc").
const TextCase kTextCases[] = {
    {"typing overwrites", 'C', "abc", nullptr, 0, false, R"("xy" Enter)", "xyc", nullptr, 13, 0},
    {"typing into the last position ends the read", 'C', "abc", nullptr, 0, false, R"("xyz")", "xyz", nullptr, 13, 0},
    {"the width is the string's length", 'C', "ab", nullptr, 0, false, R"("xy")", "xy", nullptr, 13, 0},
    {"gzwidth limits the edited part", 'C', "abcdef", nullptr, 3, false, R"("xyz")", "xyzdef", "xyz", 13, 0},
    {"Right stops on the last position", 'C', "abc", nullptr, 0, false, R"(Right*5 "Z")", "abZ", nullptr, 13, 0},
    {"End goes behind the last non-blank", 'C', "ab   ", nullptr, 0, false, R"(End "Z" Enter)", "abZ  ", nullptr, 13, 0},
    {"End on a full field stays on the last position", 'C', "abcde", nullptr, 0, false, R"(End "Z")", "abcdZ",
     nullptr, 13, 0},
    {"End on a blank field goes to the start", 'C', "   ", nullptr, 0, false, R"(Right End "Z" Enter)", "Z  ", nullptr,
     13, 0},
    {"Home", 'C', "abcde", nullptr, 0, false, R"(Right*3 Home "Z" Enter)", "Zbcde", nullptr, 13, 0},
    {"Left", 'C', "abcde", nullptr, 0, false, R"(Right*3 Left "Z" Enter)", "abZde", nullptr, 13, 0},
    {"Left at the start does nothing", 'C', "abcde", nullptr, 0, false, R"(Left "Z" Enter)", "Zbcde", nullptr, 13, 0},
    {"Del closes up the rest", 'C', "abcde", nullptr, 0, false, R"(Right Del Enter)", "acde ", nullptr, 13, 0},
    {"Backspace deletes before the cursor", 'C', "abcde", nullptr, 0, false, R"(Right*2 Backspace Enter)", "acde ",
     nullptr, 13, 0},
    {"Backspace at the start does nothing", 'C', "abcde", nullptr, 0, false, R"(Backspace Enter)", "abcde", nullptr,
     13, 0},
    {"Ctrl-Y blanks the rest", 'C', "abcde", nullptr, 0, false, R"(Right Ctrl-Y Enter)", "a    ", nullptr, 13, 0},
    {"control-letter editing keys", 'C', "abcde", nullptr, 0, false,
     R"(Ctrl-D Ctrl-D Ctrl-S Ctrl-G Ctrl-F Ctrl-S "Z" Ctrl-A "Y" Enter)", "YcdZ ", nullptr, 13, 0},
    {"Del stops at a literal", 'C', "ab-cd", "XX-XX", 0, false, R"(Del Enter)", "b -cd", nullptr, 13, 0},
    {"insert shifts the run; the literal stays", 'C', "ab-cd", "XX-XX", 0, false, R"(Ins "Z" Right "Q" Ins Enter)",
     "Za-Qc", nullptr, 13, 0},
    {"literals are skipped", 'C', "ab-cd", "XX-XX", 0, false, R"("1234")", "12-34", nullptr, 13, 0},
    {"a literal replaces the variable's character", 'C', "abcde", "XX/XX", 0, false, R"("1234")", "12/34", nullptr,
     13, 0},
    {"lower-case picture letters are literals", 'C', "ab", "x9", 0, false, R"("5")", "x5", nullptr, 13, 0},
    {"! turns letters into upper case", 'C', "abc", "!!!", 0, false, R"("xyz")", "XYZ", nullptr, 13, 0},
    {"gzupper turns letters into upper case", 'C', "abc", nullptr, 0, true, R"("xY1")", "XY1", nullptr, 13, 0},
    {"A takes letters only", 'C', "abc", "AAA", 0, false, R"("a1bc")", "abc", nullptr, 13, 1},
    {"9 takes digits only", 'C', "000", "999", 0, false, R"("1x23")", "123", nullptr, 13, 1},
    {"# takes digits, signs and blanks", 'C', "0000", "####", 0, false, R"("-a+ 1")", "-+ 1", nullptr, 13, 1},
    {"N takes letters and digits", 'C', "aa", "NN", 0, false, R"("-a1")", "a1", nullptr, 13, 1},
    {"L takes T F Y N in upper case", 'C', "N", "L", 0, false, R"("xt")", "T", nullptr, 13, 1},
    {"Y outside a date takes Y and N", 'C', "N", "Y", 0, false, R"("ty")", "Y", nullptr, 13, 1},
    {"C, D and M outside a date take nothing", 'C', "abc", "CDM", 0, false, R"("1" Right "x" Right Space Enter)",
     "abc", nullptr, 13, 3},
    {"beyond the picture anything goes", 'C', "abcd", "9", 4, false, R"("1#!?")", "1#!?", nullptr, 13, 0},
    {"Esc ends the read and stores", 'C', "abc", nullptr, 0, false, R"("Z" Esc)", "Zbc", nullptr, 27, 0},
    {"Ctrl-W ends the read", 'C', "abc", nullptr, 0, false, R"(Ctrl-W)", "abc", nullptr, 23, 0},
    {"Ctrl-Q ends the read", 'C', "abc", nullptr, 0, false, R"("Z" Ctrl-Q)", "Zbc", nullptr, 17, 0},
    {"F1 ends the read", 'C', "abc", nullptr, 0, false, R"(F1)", "abc", nullptr, 0x3B00, 0},
    {"PgDn ends the read", 'C', "abc", nullptr, 0, false, R"(PgDn)", "abc", nullptr, 0x5100, 0},
    {"an Alt key ends the read", 'C', "abc", nullptr, 0, false, R"(Alt-X)", "abc", nullptr, 0x2D00, 0},
    // Keys with scan codes from 0x80 up (F11, F12, Ctrl-PgUp) were ignored.
    {"a key with a scan code above 0x7F ends the read", 'C', "abc", nullptr, 0, false, R"("Z" Ctrl-PgUp)", "Zbc",
     nullptr, static_cast<int16_t>(0x8400), 0},
    {"an ignored control key changes nothing", 'C', "abc", nullptr, 0, false, R"(Ctrl-C Ctrl-L "Z" Enter)", "Zbc",
     nullptr, 13, 0},

    {"the point right-aligns the integer digits", 'N', "    0.00", nullptr, 0, false, R"("12." "5" Enter)",
     "   12.50", nullptr, 13, 0},
    {"numbers are stored right-aligned", 'N', "     ", nullptr, 0, false, R"("42" Enter)", "   42", nullptr, 13, 0},
    {"numeric fields refuse letters", 'N', "     ", nullptr, 0, false, R"("4x2" Enter)", "   42", nullptr, 13, 1},
    {"decimals come from the picture", 'N', "000.00", "999.99", 0, false, R"("12." Enter)", " 12.00", nullptr, 13,
     0},

    {"default date picture: name, literals, refused letter", 'D', "19880430", nullptr, 0, false, R"("Mayx1590")",
     "19900515", "May/15/90", 13, 1},
    {"digit months refuse letters", 'D', "20000101", "MM/DD/CCYY", 0, false, R"("a0229" Enter)", "20000229",
     "02/29/2000", 13, 1},
    {"the blank date is legal", 'D', "        ", nullptr, 0, false, R"(Enter)", "        ", "   /  /  ", 13, 0},
    {"Esc leaves an illegal date stored", 'D', "19880430", "MM/DD/YY", 0, false, R"("0230" Esc)", "19880230",
     "02/30/88", 27, 0},
};

// One loop runs the whole table in one window. This works because the default release flag frees
// the field at the end of each read, so the next case starts with no field left over.
TEST_F(GetFieldTest, TextFields) {
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.what);
        // A new script also starts the bell count afresh, which the comparison at the end of the
        // loop body needs.
        pl_start_script("");
        wzcurrent(win_);
        // Declared inside the loop and zeroed, so no case sees characters of the one before and
        // the text stays terminated when a field writes over it.
        char var[64] = {};
        std::strcpy(var, c.initial);
        ASSERT_NE(gzplace(kRow, kCol, var, c.type), nullptr);
        // The setters act on the field placed last, so they have to follow gzplace and come before
        // the read that works out the sizes.
        if (c.picture) gzpicture(c.picture);
        // The second argument of 0 leaves the display width unset, to be worked out from the data
        // width.
        if (c.data_width) gzwidth(c.data_width, 0);
        if (c.upper) gzupper();
        EXPECT_EQ(read(c.keys), c.key);
        EXPECT_STREQ(var, c.stored);
        const char *shown = c.shown ? c.shown : c.stored;
        // Compares as many cells as the expected text has. The field itself is already freed here,
        // but its text stays on the screen.
        EXPECT_EQ(cells(kScreenRow, kScreenCol, static_cast<int>(std::strlen(shown))), shown);
        EXPECT_EQ(pl_script_bells(), c.bells);
    }
}

// ---------------------------------------------------------------------------
// Fields over numbers: 'L', 'd', 'i', 'l'
// ---------------------------------------------------------------------------

struct ValueCase {
    const char *what;
    char type;
    const char *picture;
    // One double serves the four types. It is converted to 16 and 32 bits for each case whatever
    // its type, so it must fit into 16 bits.
    double initial;
    const char *keys;
    // The variable is written back from the edited text, so a double of 3.14159 left with a mere
    // Enter becomes 3.14.
    double stored;
    const char *shown;
    int16_t key;
    int bells;
};

// Traced: "12.7" in a 999.9 field puts 12 before the point, the 7 fills the last position, and the
// read ends with 13 without an Enter. The int and long cases differ on letters: 'i' rings for the
// a in "1a2" and stores 12, while 'l' accepts the x in "12x" silently and stores the 12 before it.
const ValueCase kValueCases[] = {
    {"logical shows T and takes f", 'L', nullptr, 1, R"("f")", 0, "F", 13, 0},
    {"logical takes lower-case t", 'L', nullptr, 0, R"("t")", 1, "T", 13, 0},
    {"logical refuses other letters", 'L', nullptr, 0, R"("xy")", 1, "T", 13, 1},
    {"logical with picture Y shows Y", 'L', "Y", 1, R"(Enter)", 1, "Y", 13, 0},
    {"logical with picture Y takes only Y and N", 'L', "Y", 1, R"("tn")", 0, "N", 13, 1},
    {"double shows two decimals", 'd', nullptr, 3.14159, R"(Enter)", 3.14, "    3.14", 13, 0},
    {"double with the point", 'd', nullptr, 3.14159, R"("12.5" Enter)", 12.5, "   12.50", 13, 0},
    {"double with a picture", 'd', "999.9", 2.5, R"("12.7")", 12.7, " 12.7", 13, 0},
    {"int", 'i', nullptr, 42, R"(Ctrl-Y "7" Enter)", 7, "   7", 13, 0},
    {"int refuses letters", 'i', nullptr, 42, R"(Ctrl-Y "1a2" Enter)", 12, "  12", 13, 1},
    {"long fills its eight places", 'l', nullptr, -5, R"(Ctrl-Y "-1234567")", -1234567, "-1234567", 13, 0},
    {"long reads up to the first non-digit", 'l', nullptr, 0, R"(Ctrl-Y "12x" Enter)", 12, "      12", 13, 0},
};

TEST_F(GetFieldTest, ValueFields) {
    for (const ValueCase &c : kValueCases) {
        SCOPED_TRACE(c.what);
        pl_start_script("");
        wzcurrent(win_);
        int16_t word = static_cast<int16_t>(c.initial);
        int32_t lng = static_cast<int32_t>(c.initial);
        double dbl = c.initial;
        // The pointer must match the type, as the field reads and writes through it: 8 bytes for
        // 'd', 4 for 'l', and the 16-bit word for both 'i' and 'L'.
        void *var = c.type == 'd' ? static_cast<void *>(&dbl) : c.type == 'l' ? static_cast<void *>(&lng) : &word;
        ASSERT_NE(gzplace(kRow, kCol, var, c.type), nullptr);
        if (c.picture) gzpicture(c.picture);
        EXPECT_EQ(read(c.keys), c.key);
        // The mixed conditional yields a double for each type, and 16- and 32-bit integers fit a
        // double exactly, so one comparison covers the table.
        double got = c.type == 'd' ? dbl : c.type == 'l' ? lng : word;
        EXPECT_DOUBLE_EQ(got, c.stored);
        EXPECT_EQ(cells(kScreenRow, kScreenCol, static_cast<int>(std::strlen(c.shown))), c.shown);
        EXPECT_EQ(pl_script_bells(), c.bells);
    }
}

// ---------------------------------------------------------------------------
// The read loop
// ---------------------------------------------------------------------------

TEST_F(GetFieldTest, WindowWithoutFieldsReadsNothing) {
    // No keys are pushed, so a read that waited here would end the process instead of returning 0.
    EXPECT_EQ(gzread(), 0);
    EXPECT_EQ(pl_script_keys_left(), 0);
}

// Checks both states of the flag through a second read: it returns 0 when the first one freed the
// fields, and edits the same field again when gzrelease(0) kept them. The kept field starts at its
// first position again, so "y" replaces the "x".
TEST_F(GetFieldTest, ReleaseFlagDecidesWhetherFieldsSurviveARead) {
    char a[] = "abc";
    gzchar(kRow, kCol, a);
    EXPECT_EQ(read("Enter"), 13);
    EXPECT_EQ(read(""), 0) << "the default release flag frees the fields";

    gzchar(kRow, kCol, a);
    EXPECT_EQ(gzrelease(0), 0);
    EXPECT_EQ(read(R"("x" Enter)"), 13);
    EXPECT_EQ(read(R"("y" Enter)"), 13);
    EXPECT_STREQ(a, "ybc");
    // Setting the flag back also frees the fields still held, as the empty list on the next line
    // shows.
    EXPECT_EQ(gzrelease(1), 0);
    EXPECT_EQ(wzinfo(win_)->first_field, -1);
    EXPECT_EQ(read(""), 0);
}

// Traced through the fields a, b, c: "X" makes a "Xaa", "B" makes b "Bbb", Ctrl-End leads to c for
// "Ccc", and Ctrl-Home with Right puts "D" on position 1 of a ("XDa"). Two Downs lead to c for
// "Ecc", Up to b for "Fbb", Ctrl-Z to a for "GDa", and two Ctrl-B go forward to c, where Enter
// ends the read.
TEST_F(GetFieldTest, LeavingKeysMoveBetweenFields) {
    char a[] = "aaa", b[] = "bbb", c[] = "ccc";
    gzchar(0, 0, a);
    gzchar(1, 0, b);
    gzchar(2, 0, c);
    // Shift-Tab in the first field keeps it with the cursor back at 0; Up
    // and Down, Ctrl-Home and Ctrl-End; Enter in the last field ends.
    EXPECT_EQ(read(R"(Right Shift-Tab "X" Tab "B" Ctrl-End "C" Ctrl-Home Right "D" Down Down "E" Up "F"
                      Ctrl-Z "G" Ctrl-B Ctrl-B Enter)"),
              13);
    EXPECT_STREQ(a, "GDa");
    EXPECT_STREQ(b, "Fbb");
    EXPECT_STREQ(c, "Ecc");
    EXPECT_EQ(cells(kTop + 0, kLeft, 3), "GDa");
    EXPECT_EQ(cells(kTop + 1, kLeft, 3), "Fbb");
}

// Counts calls across reads, so a test sets it to 0 before each read it wants to count.
int g_checks = 0;
// A nonzero result refuses the field. It looks at the variable, not at the edit buffer, so the
// typed text is already stored when the check runs, and a refused value stays in the variable
// until it is edited again.
int16_t refuse_x(GET_INFO *f) {
    ++g_checks;
    return static_cast<const char *>(f->data)[0] == 'x' ? 1 : 0;
}

// In the first read the check runs twice: it refuses "xbc" and, after "y", Home and "z", accepts
// "zyc". The second field has no check routine, so leaving it adds nothing to the count.
TEST_F(GetFieldTest, CheckRoutineKeepsTheFieldUnlessEsc) {
    char a[] = "abc", b[] = "def";
    g_checks = 0;
    gzchar(kRow, kCol, a);
    // Has to come before the second gzchar, since it attaches to the field placed last.
    gzcheck_routine(refuse_x);
    gzchar(kRow + 1, kCol, b);
    // The refused Enter keeps the cursor on position 1, so "y" lands there.
    EXPECT_EQ(read(R"("x" Enter "y" Home "z" Enter "q" Enter)"), 13);
    EXPECT_EQ(g_checks, 2);
    EXPECT_STREQ(a, "zyc");
    EXPECT_STREQ(b, "qef");

    g_checks = 0;
    gzchar(kRow, kCol, a);
    gzcheck_routine(refuse_x);
    EXPECT_EQ(read(R"(Home "x" Esc)"), 27);
    // Esc leaves without asking the check routine, yet the value it would refuse is stored, as the
    // next line shows.
    EXPECT_EQ(g_checks, 0);
    EXPECT_STREQ(a, "xyc");

    // A refusal after typing into the last position used to send the
    // cursor straight back into the check without reading another key.
    g_checks = 0;
    gzchar(kRow, kCol, a);
    gzcheck_routine(refuse_x);
    // The variable holds "xyc" from the read before. "xyz" fills the field and is refused, "q" on
    // the last position gives "xyq" and is refused as well, and Home with "a" gives "ayq", which
    // Enter gets accepted.
    EXPECT_EQ(read(R"("xyz" "q" Home "a" Enter)"), 13);
    EXPECT_EQ(g_checks, 3);  // "z" and "q" each filled the last position
    EXPECT_STREQ(a, "ayq");
}

// "0230" turns 04/30/88 into 02/30/88, which Enter may not leave. After the box, Home and "0228"
// change month and day while the year stays, giving 19880228.
TEST_F(GetFieldTest, IllegalDateKeepsTheFieldAndTheBoxTakesAKey) {
    char d[] = "19880430";
    gzdate(kRow, kCol, d);
    gzpicture("MM/DD/YY");
    // Space dismisses the box; were it typed instead, a blank would show up.
    EXPECT_EQ(read(R"("0230" Enter Space Home "0228" Enter)"), 13);
    EXPECT_STREQ(d, "19880228");
}

TEST_F(GetFieldTest, IllegalDateTypedToTheEndCanStillBeCorrected) {
    // Typing into the last position of an illegal date used to leave the
    // cursor behind the text, so every key only brought the box back.
    char d[] = "19880430";
    gzdate(kRow, kCol, d);
    gzpicture("MM/DD/YY");
    // The six digits fill the field, so the date is checked without an Enter and the box appears
    // at once. Space closes it, and "01" changes 02/30/88 into the legal 01/30/88.
    EXPECT_EQ(read(R"("023088" Space Home "01" Enter)"), 13);
    EXPECT_STREQ(d, "19880130");
}

// Writes to stderr because an exit test matches its pattern against the child's stderr. The
// precision of 80 keeps the output within one row.
void dump_screen_on_exit(int) {
    for (int r = 0; r < PL_ROWS; ++r) std::fprintf(stderr, "%.80s\n", pl_screen_row(r));
}

// The read runs in a child process, as it ends by exiting and never returns. The pattern also pins
// the layout of the box: the date as typed stands two screen rows below the heading.
TEST_F(GetFieldTest, IllegalDateBoxShowsTheText) {
    char d[] = "19880430";
    gzdate(kRow, kCol, d);
    gzpicture("MM/DD/YY");
    // The script runs out while the box waits for its key.
    EXPECT_EXIT(
        {
            pl_set_exit_hook(dump_screen_on_exit);
            pl_script_push(R"("0230" Enter)");
            gzread();
        },
        ::testing::ExitedWithCode(99), "Illegal Date: [^\n]*\n[^\n]*\n[^\n]*02/30/88");
}

TEST_F(GetFieldTest, BellFlagRingsOnEveryLeave) {
    EXPECT_EQ(gzbell(1), 1);
    // An argument of -1 asks for the flag without changing it.
    EXPECT_EQ(gzbell(-1), 1);
    char a[] = "a", b[] = "b";
    gzchar(0, 0, a);
    gzchar(1, 0, b);
    // Four leaves, four rings: Tab from a to b, Up back to a, Enter to b, and Enter out of the
    // last field.
    EXPECT_EQ(read("Tab Up Enter Enter"), 13);
    EXPECT_EQ(pl_script_bells(), 4);
    // The flag is not tied to a window or field, so it is switched off again.
    EXPECT_EQ(gzbell(0), 0);
    EXPECT_EQ(gzbell(-1), 0);
}

TEST_F(GetFieldTest, InsertKeyTogglesTheCursorShape) {
    char a[] = "abc";
    int first = 0, last = 0;
    gzchar(kRow, kCol, a);
    // Keeps the field for the second read below; without it that read would find no field and
    // leave its keys unused.
    gzrelease(0);
    read("Ins Enter");
    pl_cursor_shape_get(&first, &last);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(last, 7);
    // The insert flag lasts from one read to the next.
    read(R"("Z" Ctrl-V Enter)");
    // Still in insert mode, "Z" shifts the text right and the c drops off the end. Ctrl-V then
    // switches back to overwriting, so the flag is off when the test ends.
    EXPECT_STREQ(a, "Zab");
    pl_cursor_shape_get(&first, &last);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(last, 7);
    gzrelease(1);
}

TEST_F(GetFieldTest, NumericPointLeavesTheCursorOnTheFirstDecimal) {
    char n[] = "    0.00";
    gznumeric(kRow, kCol, n);
    gzkey_routine(probe_keys, 0);
    gzmessage("Amount");
    EXPECT_EQ(read(R"("1" "2" "." Enter)"), 13);
    // One probe for each of the four keys; the last was taken after the point and before Enter.
    ASSERT_EQ(g_probes.size(), 4u);
    EXPECT_EQ(g_probes[0].message, "Amount              ");
    EXPECT_EQ(g_probes[3].text, "   12.00");
    // In "   12.00" the point is at offset 5, so the first decimal is at offset 6.
    EXPECT_EQ(g_probes[3].cursor_col, kScreenCol + 6);
    EXPECT_EQ(cells(24, 0, 6), "      ") << "the message line is cleared at the end";
}

TEST_F(GetFieldTest, NarrowFieldScrollsSideways) {
    char a[] = "abcdefghij";
    gzchar(kRow, kCol, a);
    // Leaves the data width to the string's 10 characters and shows 4 of them at a time.
    gzwidth(0, 4);
    gzkey_routine(probe_keys, 0);
    g_probe_width = 5;  // one cell more, which the field must not touch
    EXPECT_EQ(read("Right*5 Left*4 Esc"), 27);
    // Five Right, four Left and Esc make ten keys, hence ten probes.
    ASSERT_EQ(g_probes.size(), 10u);
    EXPECT_EQ(g_probes[0].text, "abcd ");
    EXPECT_EQ(g_probes[0].cursor_col, kScreenCol);
    // With the cursor on position 5, the four cells show positions 2 to 5, the cursor in the last
    // one. Going left, the text scrolls back only once the cursor passes the left edge: on
    // position 1 it shows 1 to 4.
    EXPECT_EQ(g_probes[5].text, "cdef ");
    EXPECT_EQ(g_probes[5].cursor_col, kScreenCol + 3);
    EXPECT_EQ(g_probes[9].text, "bcde ");
    EXPECT_EQ(g_probes[9].cursor_col, kScreenCol);
    EXPECT_EQ(cells(kScreenRow, kScreenCol, 5), "abcd ") << "shown from the start when left";
}

TEST_F(GetFieldTest, DisplayUsesFieldAttributeAndDelimiters) {
    char a[] = "abc";
    wzcolor(0x07);
    // Unlike the picture and width setters, attribute and delimiters are set before placing and go
    // into the fields placed afterwards. Each field keeps its own: the change to 0x70 below does
    // not touch the first one, though both are drawn later by gzdisplay.
    gzattribute(0x1F);
    gzdelimiters("[]");
    gzchar(kRow, kCol, a);
    gzattribute(0x70);
    // Two zero characters stand for no delimiters, so the cells around the second field stay
    // blank.
    gzdelimiters("\0\0");
    char b[] = "de";
    gzchar(kRow + 1, kCol, b);
    gzdisplay();
    EXPECT_EQ(cells(kScreenRow, kScreenCol - 1, 5), "[abc]");
    // The delimiters sit just outside the field and take the window's colour, not the field's.
    EXPECT_EQ(pl_screen_attr(kScreenRow, kScreenCol - 1), 0x07);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pl_screen_attr(kScreenRow, kScreenCol + i), 0x1F);
    EXPECT_EQ(pl_screen_attr(kScreenRow, kScreenCol + 3), 0x07);
    EXPECT_EQ(cells(kScreenRow + 1, kScreenCol - 1, 4), " de ");
    EXPECT_EQ(pl_screen_attr(kScreenRow + 1, kScreenCol), 0x70);
    EXPECT_EQ(wzcolor(-1), 0x07) << "the window gets its own attribute back";
    gzrelease(1);
}

// Also fixes what a fresh field holds before sizing: widths of 0 and decimals of -1 mean that
// gzdisplay or gzread still has to work them out.
TEST_F(GetFieldTest, PlacingSetsDefaultsAndSettersActOnTheLastField) {
    // Without a field the setters do nothing.
    gzpicture("999");
    gzwidth(3, 3);
    gzupper();
    EXPECT_EQ(wzinfo(win_)->first_field, -1);

    char a[] = "abc", b[] = "def";
    GET_INFO *first = gzchar(4, 7, a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->decimals, -1);
    EXPECT_EQ(first->attribute, 0x70);
    EXPECT_EQ(first->window, win_);
    EXPECT_EQ(first->data_width, 0);
    EXPECT_EQ(first->display_width, 0);
    EXPECT_EQ(first->picture, nullptr);
    EXPECT_EQ(first->type, 'C');
    // The entry number is kept because it outlasts a pointer: both records are looked up again
    // further down, so the test does not depend on where the pool keeps them.
    int16_t first_entry = wzinfo(win_)->first_field;
    GET_INFO *second = gznumeric(0, 0, b);
    ASSERT_NE(second, nullptr);
    gzpicture("X9");
    gzwidth(0, 1);
    gzupper();
    gzmessage("hello");
    second = hzrecord<GET_INFO>(wzfield_pool(), wzinfo(win_)->last_field);
    first = hzrecord<GET_INFO>(wzfield_pool(), first_entry);
    EXPECT_STREQ(second->picture, "X9");
    EXPECT_EQ(second->data_width, 0) << "a width of 0 is left alone";
    EXPECT_EQ(second->display_width, 1);
    EXPECT_EQ(second->upper, 1);
    EXPECT_STREQ(second->message, "hello");
    EXPECT_EQ(first->picture, nullptr);
    EXPECT_EQ(first->upper, 0);
    gzrelease(1);
}

// Sizing as gzdisplay works it out, per type.
TEST_F(GetFieldTest, SizingPerType) {
    struct Case {
        char type;
        const char *picture;
        int16_t data_width, display_width, decimals;  // as placed
        int16_t want_data, want_display, want_decimals;
    };
    // For example, "12.50" without a picture gives width 5 and 2 decimals; a double of width 3
    // with 5 decimals drops to 0 decimals; and a width of 400 is cut to 257. The types L, i and l
    // keep -1, as they have no decimals.
    const Case cases[] = {
        {'C', nullptr, 0, 0, -1, 5, 5, 0},   // the string's length
        {'C', "XXX", 0, 0, -1, 3, 3, 0},     // the picture's length
        {'C', nullptr, 4, 9, -1, 4, 4, 0},   // display not above data
        {'C', nullptr, 400, 0, -1, 257, 257, 0},
        {'N', "99.9", 0, 0, -1, 4, 4, 1},    // decimals from the picture
        {'N', nullptr, 0, 0, -1, 5, 5, 2},   // and from the variable "12.50"
        {'D', nullptr, 0, 0, -1, 9, 9, 0},
        {'D', "CCYY-MM-DD", 0, 0, -1, 10, 10, 0},
        {'L', nullptr, 5, 5, -1, 1, 1, -1},
        {'d', nullptr, 0, 0, -1, 8, 8, 2},
        {'d', nullptr, 3, 3, 5, 3, 3, 0},    // decimals not below the width
        {'d', "9999.999", 0, 0, -1, 8, 8, 3},
        {'i', nullptr, 0, 0, -1, 4, 4, -1},
        {'i', "999", 0, 0, -1, 3, 3, -1},
        {'l', nullptr, 0, 0, -1, 8, 8, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + (c.picture ? c.picture : "-"));
        // Larger than the greatest width of 257, so that the case asking for 400 stays inside the
        // array.
        char text[300] = "12.50";
        char date[9] = "20000101";
        double dbl = 0;
        int32_t lng = 0;
        // The 32-bit variable serves 'i' and 'L' too, since it is larger than the 16-bit word they
        // use.
        void *var = c.type == 'D' ? static_cast<void *>(date) : c.type == 'd' ? static_cast<void *>(&dbl)
                    : (c.type == 'l' || c.type == 'i' || c.type == 'L') ? static_cast<void *>(&lng)
                                                                          : text;
        GET_INFO *f = gzplace(0, 0, var, c.type);
        ASSERT_NE(f, nullptr);
        if (c.picture) gzpicture(c.picture);
        // Written straight into the record, because gzwidth skips zeros and cannot set decimals.
        f->data_width = c.data_width;
        f->display_width = c.display_width;
        f->decimals = c.decimals;
        gzdisplay();
        f = hzrecord<GET_INFO>(wzfield_pool(), wzinfo(win_)->last_field);
        EXPECT_EQ(f->data_width, c.want_data);
        EXPECT_EQ(f->display_width, c.want_display);
        EXPECT_EQ(f->decimals, c.want_decimals);
        gzrelease(1);
    }
}

// Key routine protocol: -1 asks for a redisplay and another call, a key is
// used as typed, 0 reads the keyboard.  The buffer ends after the text.
std::vector<int16_t> g_supplied;
// Both the index of the next supplied key and the number of calls; it goes on counting after the
// supplied keys are used up.
size_t g_calls = 0;
size_t g_buffer_length = 0;
int16_t supply_keys(GET_INFO *, char *buffer, int16_t parameter) {
    g_buffer_length = std::strlen(buffer);
    EXPECT_EQ(parameter, 77);
    return g_calls < g_supplied.size() ? g_supplied[g_calls++] : (++g_calls, 0);
}

// The first call gets -1 and is repeated, the second types "Z" without touching the script, and
// the third returns 0, so Enter comes from the script. That makes three calls for two keys.
TEST_F(GetFieldTest, KeyRoutineSuppliesKeys) {
    char a[] = "abc";
    g_supplied = {-1, 'Z', 0};
    g_calls = 0;
    gzchar(kRow, kCol, a);
    gzkey_routine(supply_keys, 77);
    EXPECT_EQ(read("Enter"), 13);
    EXPECT_EQ(g_calls, 3u);
    EXPECT_EQ(g_buffer_length, 3u);
    EXPECT_STREQ(a, "Zbc");
}

// A choice menu below a field: items "Red", "Green", "Blue".
class GetMenuTest : public GetFieldTest {
protected:
    void SetUp() override {
        GetFieldTest::SetUp();
        // Position and size are left open as -1; nzget_menus works them out from the field the
        // menu belongs to.
        menu_ = wzcreate(-1, -1, -1, -1);
        ASSERT_GE(menu_, 0);
        // The texts are padded to the field's five characters, and a chosen text is stored with
        // its blanks, as "Blue " shows.
        for (const char *t : {"Red  ", "Green", "Blue "}) items_.push_back(nzadd(t));
        // Fields go into the current window, so the field window has to be selected again after
        // the menu is built.
        wzcurrent(win_);
    }
    void TearDown() override {
        wzdelete(menu_);
        GetFieldTest::TearDown();
    }
    int16_t menu_ = -1;
    std::vector<int16_t> items_;
};

TEST_F(GetMenuTest, GetMenusLaysOutAndCodesTheChoiceMenu) {
    char a[] = "Green";
    gzchar(kRow, kCol, a);
    // The key routine's parameter carries the menu's window number, which ties this menu to the
    // field; nzget_menus must run after it is set.
    gzkey_routine(gzmenu, menu_);
    nzget_menus(win_);
    const WINDOW_INFO *m = wzinfo(menu_);
    EXPECT_EQ(m->top_row, kScreenRow + 2) << "the border box starts just below the field";
    EXPECT_EQ(m->left_column, kScreenCol + 1);
    // Five characters of text and one more cell on either side.
    EXPECT_EQ(m->width, 7);
    EXPECT_EQ(m->height, 3);
    EXPECT_EQ(m->exit_key1, 27);
    EXPECT_EQ(m->exit_key2, 0x0F00);
    EXPECT_EQ(m->exit_low, 0);
    EXPECT_EQ(m->exit_high, 127);
    EXPECT_EQ(m->cross_exit, 0);
    // Each entry's code is its negated number. Entry 0 has no negative of its own, so 0x7FFF
    // stands for it.
    for (int16_t k : items_) EXPECT_EQ(nzinfo(k)->action.word[0], k == 0 ? 0x7FFF : -k);
    gzrelease(1);
}

TEST_F(GetMenuTest, MenuChoosesTheValue) {
    char a[] = "Green";
    gzchar(kRow, kCol, a);
    gzkey_routine(gzmenu, menu_);
    nzget_menus(win_);
    // The menu starts on the entry matching the field: Down goes to Blue.
    EXPECT_EQ(read("Down Enter"), 13);
    EXPECT_STREQ(a, "Blue ");
    EXPECT_EQ(wzcurrent(-1), win_);

    // The read above freed the field, so it is placed and its menu prepared anew.
    gzchar(kRow, kCol, a);
    gzkey_routine(gzmenu, menu_);
    nzget_menus(win_);
    EXPECT_EQ(read("Esc"), 27) << "Esc in the menu ends the read";
    EXPECT_STREQ(a, "Blue ");
}

TEST_F(GetMenuTest, MenuKeyOpensTheMenuOnlyOnRequest) {
    char a[] = "Green";
    gzchar(kRow, kCol, a);
    // The routine sees F1 before the read loop does; in a field without it, F1 ends the read, as
    // the text cases show.
    gzkey_routine(gzmenu_key, menu_);
    nzget_menus(win_);
    // "g" is typed as usual; F1 opens the menu (Esc only leaves it), Ctrl-L
    // opens it again.  "green" matches no entry, so the menu starts on Red
    // and Up wraps round to Blue.
    EXPECT_EQ(read(R"("g" F1 Esc Ctrl-L Up Enter)"), 13);
    EXPECT_STREQ(a, "Blue ");
}

// The keys that end a choice menu without a choice, as gzmenu hands them on.
TEST_F(GetMenuTest, MenuEndingKeysAreMapped) {
    char a[] = "Red  ";
    gzchar(kRow, kCol, a);
    gzkey_routine(gzmenu, menu_);
    nzget_menus(win_);
    struct Case {
        const char *keys;
        // What gzmenu returns to the read loop: Ctrl-Z is turned into the Shift-Tab code 0x0F00,
        // Tab and a plain letter into 13, and the others pass unchanged.
        int16_t want;
    };
    const Case cases[] = {
        {"Esc", 27},    {"Ctrl-Q", 17}, {"Ctrl-B", 2}, {"Ctrl-C", 3}, {"Shift-Tab", 0x0F00},
        {"Ctrl-Z", 0x0F00}, {"Tab", 13}, {R"("x")", 13},
    };
    GET_INFO *field = hzrecord<GET_INFO>(wzfield_pool(), wzinfo(win_)->last_field);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        pl_start_script(c.keys);
        char text[GZ_BUFFER] = "Red";
        // Called directly rather than through gzread, so the mapped key can be seen before the
        // read loop acts on it.
        EXPECT_EQ(gzmenu(field, text, menu_), c.want);
        EXPECT_EQ(pl_script_keys_left(), 0);
        EXPECT_STREQ(text, "Red") << "no choice, no change";
        EXPECT_EQ(wzcurrent(-1), win_);
    }
    gzrelease(1);
}

// The width of 300 is above the 257 that sizing allows. Exit code 1 tells the deliberate stop from
// a script that ran dry, which gives 99, and the pushed Enter keeps the menu from running dry.
TEST_F(GetMenuTest, DamagedFieldIsFatal) {
    char text[GZ_BUFFER] = "Red";
    GET_INFO field{};
    field.data_width = 300;
    EXPECT_EXIT(
        {
            pl_script_push("Enter");
            gzmenu(&field, text, menu_);
        },
        ::testing::ExitedWithCode(1), "");
}

// Fields over the record buffer of a database.
class GetDatabaseTest : public GetFieldTest {
protected:
    void SetUp() override {
        GetFieldTest::SetUp();
        old_ = std::filesystem::current_path();
        // Test name and process number make the folder distinct, so tests running side by side do
        // not share files.
        dir_ = std::filesystem::temp_directory_path() /
               ("qx_getfield_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        // The database layer stays initialised between tests of one process, so only the first
        // test to get here sets it up.
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        FIELD_INFO f[] = {
            {"NAME", 'C', 6, 0, 0}, {"AMT", 'N', 7, 2, 0}, {"BORN", 'D', 8, 0, 0},
            {"OK", 'L', 1, 0, 0},   {"MEMO", 'M', 10, 0, 0}, {"RATE", 'F', 5, 1, 0},
        };
        db_ = dzcreate("G", 6, f, 0);
        ASSERT_GE(db_, 0);
        wzcurrent(win_);
        // Record fields have fixed widths and no terminator, so each copy must fill its field
        // exactly, padding included.
        std::memcpy(fzptr(ref(0)), "Smith ", 6);
        std::memcpy(fzptr(ref(1)), "  12.50", 7);
        std::memcpy(fzptr(ref(2)), "19880430", 8);
        std::memcpy(fzptr(ref(3)), "Y", 1);
        std::memcpy(fzptr(ref(4)), "0000000001", 10);
        std::memcpy(fzptr(ref(5)), "  1.5", 5);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        // The working directory is left before it is deleted; otherwise later tests would start in
        // a folder that no longer exists.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        GetFieldTest::TearDown();
    }
    // Packs the database number into the upper 16 bits and the field's index, counted from 0, into
    // the lower: field 4 of database 1 is 0x10004.
    int32_t ref(int j) const { return static_cast<int32_t>(db_) << 16 | j; }
    int16_t db_ = -1;
    std::filesystem::path old_, dir_;
};

TEST_F(GetDatabaseTest, ShowFieldWritesTheValueOnce) {
    // The window has five rows for six fields, so RATE is shown later on the memo's row, which has
    // stayed blank.
    for (int j = 0; j < 5; ++j) gzshow_field(static_cast<int16_t>(j), 0, ref(j));
    EXPECT_EQ(cells(kTop + 0, kLeft, 7), "Smith  ");
    EXPECT_EQ(cells(kTop + 1, kLeft, 8), "  12.50 ");
    EXPECT_EQ(cells(kTop + 2, kLeft, 10), "Apr/30/88 ");
    EXPECT_EQ(cells(kTop + 3, kLeft, 2), "Y ");
    EXPECT_EQ(cells(kTop + 4, kLeft, 2), "  ") << "memo fields are not shown";
    gzshow_field(4, 0, ref(5));
    EXPECT_EQ(cells(kTop + 4, kLeft, 6), "  1.5 ");
    // Showing a value leaves no entry in the window's field list, so a later gzread would not stop
    // at it.
    EXPECT_EQ(wzinfo(win_)->first_field, -1);
    gzshow_field(0, 0, ref(9));  // a bad reference shows nothing
    EXPECT_EQ(cells(kTop + 0, kLeft, 7), "Smith  ");
}

TEST_F(GetDatabaseTest, FieldsEditTheRecordBuffer) {
    // RATE goes on row 4, the row given to the memo field, which places nothing there.
    for (int j = 0; j < 6; ++j) gzfield(static_cast<int16_t>(j == 5 ? 4 : j), 20, ref(j));
    // The memo field places nothing: five fields, in order C N D C(L) N(F).
    int16_t n = wzinfo(win_)->first_field;
    std::string types;
    // Follows the pool's links from the first field in placing order until a negative entry number
    // ends the chain.
    for (; n >= 0; n = *hznext(wzfield_pool(), n)) types += hzrecord<GET_INFO>(wzfield_pool(), n)->type;
    EXPECT_EQ(types, "CNDCN");
    // "Jones" fills five of six places, so Tab is needed to leave, whereas "n" fills the
    // one-character OK field and moves on by itself, stored as N. "Jan" changes just the month of
    // 19880430, and the numbers are formatted to their decimals: "3.5" becomes "   3.50" and "2"
    // becomes "  2.0".
    EXPECT_EQ(read(R"("Jones" Tab Ctrl-Y "3.5" Enter "Jan" Enter "n" "2" Enter)"), 13);
    EXPECT_EQ(std::string(fzptr(ref(0)), 6), "Jones ");
    EXPECT_EQ(std::string(fzptr(ref(1)), 7), "   3.50");
    EXPECT_EQ(std::string(fzptr(ref(2)), 8), "19880130");
    EXPECT_EQ(std::string(fzptr(ref(3)), 1), "N");
    EXPECT_EQ(std::string(fzptr(ref(5)), 5), "  2.0");
}

}  // namespace
