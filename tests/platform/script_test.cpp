// The script console and the display memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Copies the row into a string, so that EXPECT_EQ compares the text and not two pointers.
std::string row(int r) { return std::string(pl_screen_row(r)); }

// Writes straight into display memory, where a row is 80 cells of two bytes, character then
// attribute. Row 3, column 5 starts at byte 3 * 160 + 5 * 2 = 490. Nothing is clipped: text that
// passes column 79 goes on in the next row, so callers keep within the screen.
void put(int r, int c, const char *text, uint8_t attr) {
    uint8_t *d = pl_display() + r * 160 + c * 2;
    for (; *text; ++text) {
        *d++ = static_cast<uint8_t>(*text);
        *d++ = attr;
    }
}

TEST(ScriptConsole, NotationGivesKeyCodes) {
    struct Case {
        const char *script;
        std::vector<int32_t> keys;
    };
    // Plain characters and control keys give their character code; keys without one give a code in
    // the high byte with a zero low byte, such as 0x3B00 for F1. A repeat count applies to the one
    // item before it, which may be a whole quoted string, and key names ignore case.
    const Case cases[] = {
        {"\"dzuse\"", {'d', 'z', 'u', 's', 'e'}},
        {"Enter Esc Tab Shift-Tab Backspace Space", {13, 27, 9, 0x0F00, 8, ' '}},
        {"Up Down Left Right Home End PgUp PgDn Ins Del", {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
        {"Ctrl-Home Ctrl-End", {0x7700, 0x7500}},
        {"F1 F5 F10", {0x3B00, 0x3F00, 0x4400}},
        {"Alt-A Alt-D Alt-M Alt-Q Alt-X Alt-Z", {0x1E00, 0x2000, 0x3200, 0x1000, 0x2D00, 0x2C00}},
        {"Ctrl-A Ctrl-C Ctrl-Z", {1, 3, 26}},
        {"Down*3 Enter", {0x5000, 0x5000, 0x5000, 13}},
        {"\"ab\"*2", {'a', 'b', 'a', 'b'}},
        {"0x3B00 13", {0x3B00, 13}},
        {"\"a b\\\"c\"", {'a', ' ', 'b', '"', 'c'}},
        {"enter ESC alt-d", {13, 27, 0x2000}},
        {"  ", {}},
    };
    for (const Case &c : cases) {
        pl_start_script(c.script);
        // Each read is preceded by pl_key_waiting, because reading from an empty script ends the
        // process.
        std::vector<int32_t> got;
        while (pl_key_waiting()) got.push_back(pl_key_read());
        EXPECT_EQ(got, c.keys) << "script: " << c.script;
    }
}

TEST(ScriptConsole, PushAppendsAndCountsKeysLeft) {
    pl_start_script("Enter");
    pl_script_push("\"xy\" F2");
    // Enter, x, y and F2 make four keys; two reads leave two.
    EXPECT_EQ(pl_script_keys_left(), 4);
    EXPECT_EQ(pl_key_read(), 13);
    EXPECT_EQ(pl_key_read(), 'x');
    EXPECT_EQ(pl_script_keys_left(), 2);
}

TEST(ScriptConsole, BellsAreCountedAndKeptOutOfConsoleText) {
    pl_start_script("");
    pl_console_write("\a", 1);
    pl_console_write("Error Number: 980\a, No Error Window", 36);
    // One bell from each write makes two. The count and the text add up over calls until
    // pl_start_script clears both.
    EXPECT_EQ(pl_script_bells(), 2);
    EXPECT_STREQ(pl_script_console_text(), "Error Number: 980, No Error Window");
    pl_start_script("");
    EXPECT_EQ(pl_script_bells(), 0);
    EXPECT_STREQ(pl_script_console_text(), "");
}

TEST(ScriptConsole, RunningOutOfKeysEndsWithCode99) {
    // EXPECT_EXIT runs the block in a child process and matches its error output. The first read
    // takes Enter, the second finds nothing, and the message gives the number of keys that were
    // read.
    EXPECT_EXIT(
        {
            pl_start_script("Enter");
            pl_key_read();
            pl_key_read();
        },
        ::testing::ExitedWithCode(99), "ran out after 1 keys");
}

// Exit code 42 means that both the screen and the code were as expected, 43 that one was not.
// _Exit leaves at once, so the code passed in does not become the process's own.
void hook_reports(int code) {
    // The hook sees the final screen; it tells the parent through the code.
    std::_Exit(pl_screen_row(0)[0] == 'Q' && code == 99 ? 42 : 43);
}

TEST(ScriptConsole, ExitHookRunsBeforeTheEnd) {
    EXPECT_EXIT(
        {
            pl_start_script("");
            put(0, 0, "Q", 7);
            pl_set_exit_hook(hook_reports);
            pl_key_read();
        },
        ::testing::ExitedWithCode(42), "");
    // The hook was set only in the child process of the statement above, so here the code comes
    // through unchanged.
    EXPECT_EXIT(pl_exit(5), ::testing::ExitedWithCode(5), "");
}

TEST(ScriptConsole, BadScriptIsRejectedClearly) {
    // The whole script is checked when it starts: the valid Enter before the bad name does not
    // delay the error until a key is read.
    EXPECT_EXIT(pl_start_script("Enter Frobnicate"), ::testing::ExitedWithCode(99), "unknown key name");
    EXPECT_EXIT(pl_start_script("\"abc"), ::testing::ExitedWithCode(99), "unterminated");
    EXPECT_EXIT(pl_start_script("Down*"), ::testing::ExitedWithCode(99), "repeat");
}

TEST(Display, StartResetsCellsAndCursor) {
    pl_start_script("");
    put(3, 5, "junk", 0x1F);
    // Hides the cursor, so that finding it visible at 0,0 below proves that the second start reset
    // it.
    pl_cursor_move(-1, 0);
    pl_start_script("");
    EXPECT_EQ(row(3), std::string(80, ' '));
    EXPECT_EQ(pl_screen_attr(3, 5), 7);
    int r, c;
    bool vis;
    pl_cursor_get(&r, &c, &vis);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(vis);
}

TEST(Display, RowsAndAttributesReadBack) {
    pl_start_script("");
    // Fills the last five cells of the screen, columns 75 to 79 of row 24, to check the far end of
    // display memory.
    put(24, 75, "abcde", 0x70);
    EXPECT_EQ(row(24), std::string(75, ' ') + "abcde");
    EXPECT_EQ(pl_screen_attr(24, 79), 0x70);
    EXPECT_EQ(pl_screen_attr(24, 74), 7);
    // Two rows can be compared in one expression.
    EXPECT_STRNE(pl_screen_row(24), pl_screen_row(23));
    // Positions off the screen give attribute 0 and an empty row.
    EXPECT_EQ(pl_screen_attr(25, 0), 0);
    EXPECT_STREQ(pl_screen_row(-1), "");
}

TEST(Display, CursorHiddenByNegativeOrOffScreen) {
    pl_start_script("");
    int r, c;
    bool vis;
    pl_cursor_move(5, 7);
    pl_cursor_get(&r, &c, &vis);
    EXPECT_TRUE(vis);
    EXPECT_EQ(r * 100 + c, 507);
    // One step or more outside each edge: the last valid row is 24 and the last valid column 79.
    // The null pointers show that a caller may ask for visibility alone.
    for (auto [rr, cc] : {std::pair{-1, 3}, {3, -1}, {25, 0}, {0, 80}}) {
        pl_cursor_move(rr, cc);
        pl_cursor_get(nullptr, nullptr, &vis);
        EXPECT_FALSE(vis) << rr << "," << cc;
    }
    pl_cursor_shape(0, 7);
    int f, l;
    pl_cursor_shape_get(&f, &l);
    EXPECT_EQ(f * 10 + l, 7);
}

TEST(Display, VideoMode) {
    EXPECT_EQ(pl_video_mode(), 3);
    EXPECT_EQ(pl_video_columns(), 80);
    pl_set_monochrome(true);
    EXPECT_EQ(pl_video_mode(), 7);
    // The setting outlives the test, so it is put back for the tests that follow.
    pl_set_monochrome(false);
    EXPECT_EQ(pl_video_mode(), 3);
}

// Fills rows 0-5 with "0".."5" in columns 10-12, the rest of each row with
// '.', to see what moved and what did not.
void fill_rows() {
    // Also wipes what the previous case scrolled, so that each case starts from the same screen.
    pl_start_script("");
    for (int r = 0; r < 6; ++r) {
        put(r, 0, std::string(20, '.').c_str(), 7);
        const char digit[2] = {static_cast<char>('0' + r), 0};
        for (int c = 10; c <= 12; ++c) put(r, c, digit, 7);
    }
}

// Reads column 10 downwards as one string; after fill_rows, six rows give "012345".
std::string col10(int rows) {
    std::string s;
    for (int r = 0; r < rows; ++r) s += pl_screen_row(r)[10];
    return s;
}

TEST(Display, ScrollMovesOnlyTheRectangle) {
    struct Case {
        int lines;
        const char *column;  // column 10 of rows 0-5 afterwards
    };
    // Row 0 lies outside the rectangle and keeps its 0. With 2 lines, rows 1 to 3 receive 3, 4 and
    // 5 and rows 4 and 5 go blank, which gives "0345  ".
    const Case cases[] = {
        {1, "02345 "},   // up one inside rows 1-5
        {2, "0345  "},
        {-1, "0 1234"},  // down one
        {-2, "0  123"},
        {0, "0     "},   // 0 clears
        {5, "0     "},   // the full height clears
        {-7, "0     "},
    };
    for (const Case &c : cases) {
        fill_rows();
        // The corners are top, left, bottom and right, all inclusive; the last argument is the
        // attribute for the emptied cells.
        pl_scroll(1, 10, 5, 12, c.lines, 0x1E);
        EXPECT_EQ(col10(6), c.column) << "lines " << c.lines;
        // Outside the rectangle nothing changed.
        EXPECT_EQ(pl_screen_row(3)[9], '.');
        EXPECT_EQ(pl_screen_row(3)[13], '.');
        EXPECT_EQ(pl_screen_attr(3, 13), 7);
    }
    fill_rows();
    pl_scroll(1, 10, 5, 12, 1, 0x1E);
    // Only the emptied row takes the new attribute; row 4 holds cells moved up from row 5, which
    // bring their own.
    EXPECT_EQ(pl_screen_attr(5, 11), 0x1E);
    EXPECT_EQ(pl_screen_attr(4, 11), 7);
}

TEST(Display, ScrollClipsToTheScreen) {
    pl_start_script("");
    put(24, 0, "last", 7);
    // Clipped to rows 0 to 24 and columns 0 to 79, this moves the whole screen up one row.
    pl_scroll(-3, -3, 40, 100, 1, 0x07);
    EXPECT_EQ(row(23).substr(0, 4), "last");
    EXPECT_EQ(row(24), std::string(80, ' '));
    pl_scroll(5, 5, 2, 2, 1, 0x07);  // empty rectangle: nothing happens
    EXPECT_EQ(row(23).substr(0, 4), "last");
}

}  // namespace
