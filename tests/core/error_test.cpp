// Error reporting: the message table, the error window's layout, the key,
// restoring the screen, and the ends of the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "report_child.h"

namespace {

TEST(ErrorTable, MessagesAsStored) {
    struct Case {
        int16_t number;
        const char *message;
    };
    // Every message of the table, as the user reads it.
    const Case cases[] = {
        {100, "Creating File"},
        {120, "Opening File"},
        {140, "Reading from File"},
        {160, "Writing to File"},
        {180, "Closing File"},
        {200, "File is not a Database:"},
        {240, "No Open Database"},
        {260, "Record Length is Too Large"},
        {280, "Changing Database Size"},
        {300, "Building Index File"},
        {310, "Closing Index File"},
        {320, "File is not an Index File"},
        {330, "Index File is Missing a Key"},
        {335, "Index File Record does not Exist"},
        {340, "Key is not Unique"},
        {350, "Key Evaluates to Logical Result"},
        {360, "Key Length or Type has Changed"},
        {370, "Key Length over 100 Characters"},
        {380, "Seek on Database with no Index File"},
        {400, "Locking a File"},
        {450, "Unlocking a File"},
        {500, "Database not Located while Evaluating Expression"},
        {510, "Executing Null Expression"},
        {515, "Illegal Date"},
        {520, "Expecting \",\" or \")\" while Evaluating Expression"},
        {530, "Expression is not Complete"},
        {540, "Overflow while Evaluating Expression"},
        {550, "Parameter or Operator has the Wrong Type"},
        {560, "Right Bracket Missing in Expression"},
        {570, "Unrecognized Function in Expression"},
        {575, "Unrecognized Operator in Expression"},
        {580, "Unrecognized Value in Expression"},
        {590, "Unterminated String in Expression"},
        {600, "Editing Memo File with Editor"},
        {620, "Memo File Name Inconsistency"},
        {640, "Memo File Entry is over 32767 Bytes"},
        {700, "Illegal Window Reference Number"},
        {800, "Illegal Related Database"},
        {820, "No Controlling Database"},
        {840, "Relating Databases"},
        {900, "Out of Memory"},
        {920, "Memory Allocation Error"},
        {950, "Overwritten Memory"},
    };
    for (const Case &c : cases) EXPECT_STREQ(uzmessage(c.number), c.message) << c.number;
    for (int16_t missing : {0, 980, 999, -1, 101}) EXPECT_EQ(uzmessage(missing), nullptr) << missing;
}

struct LayoutCase {
    const char *name;
    int16_t number;
    std::vector<const char *> texts;                 // at most three
    std::vector<std::pair<int, std::string>> rows;  // beside row 1
    const char *cursor;
};

void report_with_layout(const LayoutCase &c, const char *row1) {
    report_child::start("");
    report_child::expected_rows[1] = row1;
    for (const auto &r : c.rows) report_child::expected_rows[r.first] = r.second.c_str();
    const char *t[3] = {nullptr, nullptr, nullptr};
    for (size_t i = 0; i < c.texts.size() && i < 3; ++i) t[i] = c.texts[i];
    uzreport(c.number, t[0], t[1], t[2], nullptr);
}

// The layout while the window waits for its key: the script has no key, so
// the read ends the child (exit code 99) with the window still on the screen.
TEST(ErrorWindowDeath, Layout) {
    report_child::use_fresh_children();
    const std::string long_text(75, 'L');  // 70 fit on the row, 5 go on
    const std::string exact_text(70, 'E');  // fills the row to its last cell
    const std::string pad(10, ' ');
    const LayoutCase cases[] = {
        {"message and extras", 120, {"CUSTOMER.DBF", "Record: 12"},
         {{3, pad + "Opening File"}, {4, pad + "CUSTOMER.DBF"}, {5, pad + "Record: 12"}, {7, pad + "Press a key ..."}},
         "cursor 7,25"},
        {"unknown number", 999, {"first", "second"},
         {{3, pad + "first"}, {4, pad + "second"}, {6, pad + "Press a key ..."}},
         "cursor 6,25"},
        {"unknown number, no extras", 999, {}, {{4, pad + "Press a key ..."}}, "cursor 4,25"},
        {"long extra continues on the next row", 515, {long_text.c_str(), "next"},
         {{3, pad + "Illegal Date"}, {4, pad + std::string(70, 'L')}, {5, "LLLLL"}, {6, pad + "next"},
          {8, pad + "Press a key ..."}},
         "cursor 8,25"},
        {"extra that fills its row", 515, {exact_text.c_str(), "next"},
         {{3, pad + "Illegal Date"}, {4, pad + exact_text}, {5, pad + "next"}, {7, pad + "Press a key ..."}},
         "cursor 7,25"},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        char row1[40];
        std::snprintf(row1, sizeof row1, "          Error Number:%7d", c.number);
        EXPECT_EXIT(report_with_layout(c, row1), testing::ExitedWithCode(99),
                    std::string("screen ok exit 99 ") + c.cursor);
    }
}

TEST(ErrorWindowDeath, FatalEndsWithCodeOneAfterTheKey) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            report_child::start("Enter");
            report_child::expected_rows[1] = "          Error Number:    920";
            report_child::expected_rows[3] = "          Memory Allocation Error";
            report_child::expected_rows[4] = "          where";
            report_child::expected_rows[6] = "          Press a key ...";
            uzreport(920, "where", nullptr);
            std::fprintf(stderr, "returned from a fatal report\n");
        },
        testing::ExitedWithCode(1), "screen ok exit 1 cursor 23,0");
}

void expect_no_window_text(int code) {
    const char *want = "\nError Number: 980, No Error Window";
    const char *got = pl_script_console_text();
    bool same = std::strlen(got) == 35 && std::strcmp(got, want) == 0;
    std::fprintf(stderr, "%s exit %d last %d\n", same ? "console ok" : "console differs", code, uzlast_error());
}

TEST(ErrorWindowDeath, NoWindowWritesTheFixedTextAndEnds) {
    report_child::use_fresh_children();
    // A non-fatal number too: without a window every report ends the program.
    for (int16_t number : {int16_t(120), int16_t(950)}) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                pl_start_script("\"x\"");
                pl_set_exit_hook(expect_no_window_text);
                uzreport(number, "CUSTOMER.DBF", nullptr);
            },
            testing::ExitedWithCode(1), "console ok exit 1 last " + std::to_string(number));
    }
}

// A program that never starts a console gets the headless one: the report
// goes to standard error as its text lines and the key wait returns Esc at
// once, so the routine carries on to its error result.
TEST(ErrorWindowDeath, HeadlessReportWritesItsLinesToStandardError) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            wzinit(5, 0, 0);
            const int16_t key = uzreport(ERR_OPENING_FILE, "X.DBF", "second line", nullptr);
            std::fprintf(stderr, "returned %d\n", key);
            std::exit(pl_console_headless() ? 0 : 2);
        },
        testing::ExitedWithCode(0), "^Error Number:    120\nOpening File\nX.DBF\nsecond line\nreturned 27\n$");
}

// Names and texts from files reach the report's lines; on the headless
// console their control bytes (and the C1 controls in UTF-8) are written
// escaped, so a planted name cannot retitle or clear the user's terminal.
TEST(ErrorWindowDeath, HeadlessReportEscapesControlBytes) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            wzinit(5, 0, 0);
            uzreport(ERR_NOT_INDEX, "K\x1b]0;owned\x07\x1b[2J.NDX", "\xc2\x9b" "31m \x7f\xc3\xa9", nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^Error Number:    320\nFile is not an Index File\n"
        "K\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J\\.NDX\n"
        "\\\\xc2\\\\x9b31m \\\\x7f\xc3\xa9\n$");
}

// Before the window routines ever started (a program calling a file
// routine directly), the headless report still returns; a fatal one ends
// the program with exit code 1 after its lines.
TEST(ErrorWindowDeath, HeadlessReportWithoutWindowRoutines) {
    report_child::use_fresh_children();
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "returned %d\n", uzreport(ERR_OPENING_FILE, "X.DBF", nullptr));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^Error Number:    120\nOpening File\nX.DBF\nreturned 27\n$");
    EXPECT_EXIT(uzreport(ERR_OVERWRITTEN_MEMORY, "where", nullptr), testing::ExitedWithCode(1),
                "^Error Number:    950\nOverwritten Memory\nwhere\n$");
}

TEST(ErrorWindow, NonFatalReportRestoresScreenAndSelection) {
    pl_start_script("\"x\" Enter");
    ASSERT_EQ(wzinit(5, 0, 0), 0);
    wzcurrent(wzerror_window());
    wzkeep_under();
    int16_t w = wzcreate(5, 5, 10, 40);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzcolor(0x1E);
    wzshow(w);
    wzput_string(0, 0, "beneath the report");
    int16_t other = wzcreate(20, 0, 20, 10);  // selected, not shown
    std::vector<uint8_t> before(pl_display(), pl_display() + PL_ROWS * PL_COLS * 2);
    uzset_last_error(0);

    EXPECT_EQ(uzreport(340, "Key:", "ABC", nullptr), 'x');

    EXPECT_EQ(pl_script_keys_left(), 1);  // exactly one key consumed
    EXPECT_EQ(uzlast_error(), 340);
    EXPECT_EQ(wzcurrent(-1), other);
    std::vector<uint8_t> after(pl_display(), pl_display() + PL_ROWS * PL_COLS * 2);
    EXPECT_EQ(after, before);
    int row, col;
    bool visible;
    pl_cursor_get(&row, &col, &visible);
    EXPECT_FALSE(visible);
    wzdelete(other);
    wzhide(w);
    wzdelete(w);
}

}  // namespace
