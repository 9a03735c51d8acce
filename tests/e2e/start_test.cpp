// The workbench from its start: the screen it shows, moving through the bar
// and the drop-downs, hot letters, Alt keys, the help box and Quit.
//
// Each case runs the real start routine in a child on the script console.
// A script that ends without Quit ends the run when the program waits for
// the next key (exit code 99), which is when the screen is looked at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "e2e/harness.h"
#include "workbench/workbench.h"

namespace {

// The screen a case expects, built cell by cell.
struct Cells {
    // Both arrays are indexed row first, from 0. A row of ch has no terminating zero, so a reader
    // must give its length.
    char ch[e2e::ROWS][e2e::COLS];
    uint8_t at[e2e::ROWS][e2e::COLS];
    // Starts from blanks in attribute 7, so a case draws only what it expects. Any stray character
    // or colour elsewhere then counts as a difference.
    Cells() {
        for (int r = 0; r < e2e::ROWS; ++r) {
            for (int c = 0; c < e2e::COLS; ++c) {
                ch[r][c] = ' ';
                at[r][c] = 7;
            }
        }
    }
    // Nothing is clipped: the caller keeps c + text.size() within COLS, since a longer text would
    // run on into the next row. Each call replaces the attribute as well as the character.
    void put(int r, int c, const std::string &text, uint8_t attr) {
        for (size_t i = 0; i < text.size(); ++i) {
            ch[r][c + i] = text[i];
            at[r][c + i] = attr;
        }
    }
    // Recolours n cells and leaves their characters alone. It has to follow put() on the same
    // cells, because put() sets their attribute again.
    void attr(int r, int c, int n, uint8_t a) {
        for (int i = 0; i < n; ++i) at[r][c + i] = a;
    }
    // A single-line box with its border on rows top .. top + height + 1.
    void box(int top, int left, int width, int height) {
        // Line-drawing characters of the PC character set, horizontal and vertical. They lie above
        // 127, hence the casts to char, which may be signed.
        const char h = static_cast<char>(0xC4), v = static_cast<char>(0xB3);
        // width and height measure the interior, so the right border is at left + width + 1. For
        // example, box(1, 9, 29, 20) puts its corners in columns 9 and 39 and on rows 1 and 22.
        put(top, left, std::string(1, static_cast<char>(0xDA)) + std::string(width, h) + static_cast<char>(0xBF), 7);
        // Only the two border cells of each interior row are drawn; whatever the interior already
        // holds stays.
        for (int r = top + 1; r <= top + height; ++r) {
            put(r, left, std::string(1, v), 7);
            put(r, left + width + 1, std::string(1, v), 7);
        }
        put(top + height + 1, left,
            std::string(1, static_cast<char>(0xC0)) + std::string(width, h) + static_cast<char>(0xD9), 7);
    }
};

// Compares every cell; reports the rows that differ.
void expect_screen(const e2e::Run &run, const Cells &want) {
    // The checks in this loop do not stop the case, so one run reports every differing row and not
    // just the first.
    for (int r = 0; r < e2e::ROWS; ++r) {
        std::string text(want.ch[r], e2e::COLS);
        EXPECT_EQ(run.row(r), text) << "row " << r;
        for (int c = 0; c < e2e::COLS; ++c) {
            // Characters are compared a row at a time, attributes cell by cell. Only the first
            // wrong attribute of a row is reported, otherwise one misplaced highlight would give a
            // message for each of its cells. The int casts print numbers instead of characters.
            if (run.attr[r][c] != want.at[r][c]) {
                ADD_FAILURE() << "attribute at row " << r << ", column " << c << ": " << int(run.attr[r][c])
                              << " instead of " << int(want.at[r][c]);
                break;
            }
        }
    }
}

// column is where the text starts on row 0, and emphasis is the offset of the highlighted letter
// within the text. For "Extended" that is 56 + 1, so the x in column 57 stands out, which fits
// Alt-X.
struct BarItem {
    const char *text;
    int column;
    int emphasis;
};
const BarItem bar_items[] = {
    {"Conv.", 1, 0},  {"Database", 9, 0}, {"Expression", 20, 0}, {"Field", 33, 0}, {"Index", 41, 0},
    {"Memo", 49, 0},  {"Extended", 56, 1}, {"Help", 67, 0},      {"Quit", 74, 0},
};

// The bar with one item current.
void draw_bar(Cells &s, const char *current) {
    // Items are matched by their text, so the texts must stay distinct. A name that matches none
    // draws a bar without a current item.
    for (const BarItem &b : bar_items) {
        if (std::string(b.text) == current) {
            // The current item is one even stretch of 0x70; its hot letter is not emphasised.
            s.put(0, b.column, b.text, 0x70);
        } else {
            s.put(0, b.column, b.text, 7);
            // Comes after put(), which has just set this cell to 7.
            s.attr(0, b.column + b.emphasis, 1, 0x0F);
        }
    }
}

// The order is that of the screen, and the index is what draw_database() and the movement cases
// use: 0 is "dzbottom()", 16 is "dzuse( name )" and 19 is the last. Adding or moving an item
// shifts those numbers and the box height.
const std::vector<std::string> database_items = {
    "dzbottom()",         "dzclose()",           "dzcreate( name, ... )",
    "dzdelete( rec_num )", "dzdeleted()",         "dzgo( rec_num )",
    "dzlock( lock_code, wait )", "dzpack()",      "dzrecall(rec_num)",
    "dzreccount()",       "dzrecno()",           "dzref( name )",
    "dzseek( search_string )", "dzselect( base_ref )", "dzskip( num_records )",
    "dzunlock( lock_code )", "dzuse( name )",     "dztop()",
    "dzwrite( rec_num )", "dzzap( start_rec, end_rec )",
};

// The Database drop-down below its bar item, item `current` highlighted.
void draw_database(Cells &s, size_t current) {
    // The height is the number of items. The width is the longest text, the 27 characters of
    // "dzzap( start_rec, end_rec )", plus a blank on each side.
    s.box(1, 9, 29, 20);
    for (size_t i = 0; i < database_items.size(); ++i) {
        // Row 1 is the top border, so item 0 is on row 2 and item 16 on row 18.
        int row = 2 + static_cast<int>(i);
        if (i == current) {
            // The highlight covers the text only, not the full width of the box.
            s.put(row, 11, database_items[i], 0x70);
        } else {
            s.put(row, 11, database_items[i], 7);
            // The hot letter is the third character, after the common "dz": column 11 + 2.
            s.attr(row, 13, 1, 0x0F);
        }
    }
}

TEST(Workbench, StartsWithTheBarAndTheDatabaseDropDown) {
    // With an empty script the program stops at its first wait for a key, so this is the screen
    // before any input.
    e2e::Run run = e2e::run_workbench("");
    // A fatal check: if the child ended in another way, its screen would say nothing useful, and
    // the status and error text are printed instead.
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    Cells want;
    draw_bar(want, "Database");
    draw_database(want, 16);  // "dzuse( name )"
    expect_screen(run, want);
    EXPECT_FALSE(run.cursor_visible);
    EXPECT_EQ(run.bells, 0);
}

// Where each drop-down opens: the bar item, the border box's columns and the
// height of its interior; its first item is current.
struct DropDown {
    const char *keys;
    const char *bar;
    // The columns are counted from 0 and include the border itself, so the interior is right -
    // left - 1 wide.
    int left, right;  // border columns; -1: no drop-down
    int height;
    const char *current;  // text of the current item, on the interior's row
    int current_row;
};

TEST(Workbench, LeftAndRightOpenEveryDropDownInTurn) {
    // Each script starts afresh on Database, index 1 of the nine bar items. Right*8 therefore
    // reaches (1 + 8) mod 9 = 0, "Conv.", and Left*2 passes "Conv." and wraps to "Quit". "Left
    // Right" comes back to Database at "dzuse( name )" on row 18, not at the first item. The pairs
    // of Alt keys show that a jump also works while another drop-down is open.
    const DropDown cases[] = {
        {"Left", "Conv.", 1, 39, 8, "czatod( char_string, len_string )", 2},
        {"Right", "Expression", 20, 50, 3, "ezeval( expression )", 2},
        {"Right*2", "Field", 33, 63, 16, "Field Ref. Number Help", 2},
        // These three do not fit below their bar items: moved left so that
        // the border lies on column 79.
        {"Right*3", "Index", 33, 79, 22, "Index File Reference Number Help", 2},
        {"Right*4", "Memo", 33, 79, 12, "mzcheck( field_ref )", 2},
        {"Right*5", "Extended", 28, 79, 16, "xzblank()", 2},
        {"Right*6", "Help", -1, -1, 0, nullptr, 0},
        {"Right*7", "Quit", -1, -1, 0, nullptr, 0},
        {"Right*8", "Conv.", 1, 39, 8, "czatod( char_string, len_string )", 2},  // wraps
        {"Left*2", "Quit", -1, -1, 0, nullptr, 0},
        {"Ctrl-D", "Expression", 20, 50, 3, "ezeval( expression )", 2},
        {"Ctrl-S Ctrl-S", "Quit", -1, -1, 0, nullptr, 0},
        {"Right*7 Right", "Conv.", 1, 39, 8, "czatod( char_string, len_string )", 2},
        {"Left Right", "Database", 9, 39, 20, "dzuse( name )", 18},
        {"Alt-X", "Extended", 28, 79, 16, "xzblank()", 2},
        {"Alt-I", "Index", 33, 79, 22, "Index File Reference Number Help", 2},
        {"Alt-M Alt-C", "Conv.", 1, 39, 8, "czatod( char_string, len_string )", 2},
        {"Alt-H", "Help", -1, -1, 0, nullptr, 0},
        {"Alt-Q", "Quit", -1, -1, 0, nullptr, 0},
        {"Alt-F Alt-E", "Expression", 20, 50, 3, "ezeval( expression )", 2},
    };
    // A new child runs for each entry, so no entry depends on the state another one left.
    for (const DropDown &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        e2e::Run run = e2e::run_workbench(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
        Cells bar;
        draw_bar(bar, c.bar);
        // Only row 0 of the expected screen is used here; the drop-down is checked by its corners
        // and its current item.
        EXPECT_EQ(run.row(0), std::string(bar.ch[0], e2e::COLS));
        for (int col = 0; col < e2e::COLS; ++col) {
            ASSERT_EQ(run.attr[0][col], bar.at[0][col]) << "bar attribute at column " << col;
        }
        // Help and Quit leave everything below the bar blank. The continue is needed because the
        // checks further down would use -1 as a column.
        if (c.left < 0) {
            for (int r = 1; r < e2e::ROWS; ++r) EXPECT_EQ(run.row(r), std::string(80, ' ')) << "row " << r;
            continue;
        }
        // The top border is on row 1 for every drop-down. The cast is needed where char is signed,
        // since 0xDA would otherwise be read as a negative number.
        EXPECT_EQ(static_cast<unsigned char>(run.row(1)[c.left]), 0xDA);
        EXPECT_EQ(static_cast<unsigned char>(run.row(1)[c.right]), 0xBF);
        // The bottom border follows the interior, which starts on row 2. With a height of 8, as
        // for "Conv.", it is on row 10.
        EXPECT_EQ(static_cast<unsigned char>(run.row(2 + c.height)[c.left]), 0xC0);
        EXPECT_EQ(static_cast<unsigned char>(run.row(2 + c.height)[c.right]), 0xD9);
        // A box whose border is on column 79 has no cell to its right, so looking there would go
        // past the end of the row.
        if (c.right < 79) {
            EXPECT_EQ(run.row(1)[c.right + 1], ' ');
        }
        std::string current = c.current;
        // An item's text starts two columns in from the border, after one blank.
        EXPECT_EQ(run.cells(c.current_row, c.left + 2, static_cast<int>(current.size())), current);
        for (size_t i = 0; i < current.size(); ++i) {
            EXPECT_EQ(run.attr[c.current_row][c.left + 2 + i], 0x70);
        }
        // Nothing below the box.
        for (int r = 3 + c.height; r < e2e::ROWS; ++r) EXPECT_EQ(run.row(r), std::string(80, ' ')) << "row " << r;
    }
}

// Which Database item is current after the keys.
struct Current {
    const char *keys;
    // Index into database_items, not a screen row.
    size_t item;
};

TEST(Workbench, DatabaseDropDownMovesByArrowsAndHotLetters) {
    // All start from item 16. Down*4 goes 17, 18, 19 and wraps to 0; Up*17 reaches 0 after sixteen
    // steps and wraps to 19. Items 8 to 11 share the letter r, so repeated presses walk through
    // them and the fifth returns to 8. Case does not matter, and a letter without an item, such as
    // q, moves nothing. Leaving the drop-down forgets the position: after "Down Left Right" item
    // 16 is current again.
    const Current cases[] = {
        {"\"r\"", 8},        {"\"rr\"", 9},     {"\"rrr\"", 10},   {"\"rrrr\"", 11},
        {"\"rrrrr\"", 8},    {"\"R\"", 8},      {"Down", 17},      {"Down*4", 0},
        {"Up*16", 0},        {"Up*17", 19},     {"Home", 0},       {"End", 19},
        {"Ctrl-A", 0},       {"\"b\"", 0},      {"\"q\"", 16},     {"Esc", 16},
        {"Down Alt-Z", 16},  // closes and opens again at the initial item
        {"Down Alt-D", 16},
        {"Down Left Right", 16},
    };
    for (const Current &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        e2e::Run run = e2e::run_workbench(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
        Cells want;
        draw_bar(want, "Database");
        draw_database(want, c.item);
        // Compares the full screen, so a highlight left behind on the previous item fails too.
        expect_screen(run, want);
    }
}

TEST(Workbench, MemoDropDownReachesTheOlderMemoItemsByT) {
    struct Case {
        const char *keys;
        int row;
        const char *text;
    };
    // The seven mz items fill rows 2 to 8, the separator is on row 9 and the mt items start on row
    // 10. The t of "mt" is their hot letter, so a second t moves on to the next of them. Up from
    // row 10 and Down from row 8 both step over row 9, which can never be current.
    const Case cases[] = {
        {"Alt-M \"t\"", 10, "mtedit( field_ref, rec_num, editor, size )"},
        {"Alt-M \"tt\"", 11, "mtexist( field_ref )"},
        {"Alt-M \"t\" Up", 8, "mzwrite( field_ref, rec_num, str, str_len )"},  // over the separator
        {"Alt-M \"w\" Down", 10, "mtedit( field_ref, rec_num, editor, size )"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Run run = e2e::run_workbench(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
        std::string text = c.text;
        // Column 35 is the drop-down's left border, 33, plus 2.
        EXPECT_EQ(run.cells(c.row, 35, static_cast<int>(text.size())), text) << run.screen();
        EXPECT_EQ(run.attr[c.row][35], 0x70);
        // In the mt items column 36 holds the hot letter, which must not stand out while the item
        // is current.
        EXPECT_EQ(run.attr[c.row][36], 0x70);
        EXPECT_EQ(run.cells(9, 35, 43), std::string(43, '-'));
        // The separator keeps the plain attribute even when the move has just passed over it.
        EXPECT_EQ(run.attr[9][35], 7);
    }
}

TEST(Workbench, HelpShowsItsBoxAndTheBarGoesOn) {
    e2e::Run run = e2e::run_workbench("Alt-H Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    // Eleven lines: the box spans rows 5-19; the longest line has 62
    // characters, so the box spans columns 6-73 with its lines at column 9.
    const char *lines[] = {
        "   Use 'quorix' to test the use of Varnosk routines.",
        "The pulldown menu system is used to select the routine.  Once",
        "the routine is selected, 'quorix' prompts for the parameters,",
        "executes the routine, and then displays the results.",
        "",
        "   Note that the <Alt> keys are used to select between options",
        "on the top menu bar.  For example, to move to the database",
        "routines, press <Alt D>.  In addition, <Alt X> is used for the",
        "extended routines.",
        "",
        "   Sync mode: normal (QUORIX_SYNC = off, normal or full).",
    };
    // The help box has a double-line border, unlike the drop-downs. One blank row separates the
    // border from the text, which fills rows 7 to 17.
    EXPECT_EQ(static_cast<unsigned char>(run.row(5)[6]), 0xC9) << run.screen();
    EXPECT_EQ(static_cast<unsigned char>(run.row(19)[73]), 0xBC);
    EXPECT_NE(run.row(5).find(" HELP "), std::string::npos);
    for (int i = 0; i < 11; ++i) {
        std::string line = lines[i];
        // Padding to the width of the longest line makes the comparison cover the blanks after a
        // shorter line as well.
        line.resize(62, ' ');
        EXPECT_EQ(run.cells(7 + i, 9, 62), line);
    }
    // The line shows the mode in force.
    const int16_t before = uzsync_mode(UZ_SYNC_FULL);
    e2e::Run full = e2e::run_workbench("Alt-H Enter");
    // Put back before the check, so that the mode of this process is restored even if the check
    // fails and later cases do not run in full mode.
    uzsync_mode(before);
    // Row 17 is the eleventh line, 7 + 10. "full" is two characters shorter than "normal", so two
    // more blanks pad the line to 62.
    EXPECT_EQ(full.cells(17, 9, 62), "   Sync mode: full (QUORIX_SYNC = off, normal or full).       ");

    // Esc closes the box and is swallowed: the bar stays with Help current.
    e2e::Run after = e2e::run_workbench("Alt-H Enter Esc");
    ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
    Cells want;
    draw_bar(want, "Help");
    // Comparing every cell shows that closing the box leaves nothing of it on the screen.
    expect_screen(after, want);
}

TEST(Workbench, ReferenceHelpItemsShowTheirBoxesAndReturnToTheDropDown) {
    struct Case {
        const char *open;
        const char *title;
        const char *first_line;
        int left;  // border column of the drop-down
    };
    const Case cases[] = {
        {"Alt-F", " Field Reference Number Help ", "   The 'field_ref' uniquely specifies a field and", 33},
        {"Alt-I", " Index File Reference Number Help ", "   quorix automatically supplies the index file", 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open);
        // Enter alone is enough, because the help item comes first in both drop-downs and is
        // current when they open.
        e2e::Run shown = e2e::run_workbench((std::string(c.open) + " Enter").c_str());
        ASSERT_TRUE(shown.waited_for_key()) << shown.status << shown.errors;
        // The box is looked for by its text anywhere on the screen, so its position is not fixed
        // by this case.
        std::string all = shown.screen();
        EXPECT_NE(all.find(c.title), std::string::npos) << all;
        EXPECT_NE(all.find(c.first_line), std::string::npos) << all;

        // The key that closes the box is handled by the drop-down: "h" is
        // the help item's own hot key, so it stays current.
        e2e::Run after = e2e::run_workbench((std::string(c.open) + " Enter \"h\"").c_str());
        ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
        // The first line of the text is gone, so the box was closed and not opened again by the
        // key handed on.
        EXPECT_EQ(after.screen().find(c.first_line), std::string::npos) << after.screen();
        // Row 2 is the help item's row. Together with the corner below, this shows the drop-down
        // is back on the screen, not just the bar.
        EXPECT_EQ(after.attr[2][c.left + 2], 0x70);
        EXPECT_EQ(static_cast<unsigned char>(after.row(1)[c.left]), 0xDA);
    }
}

TEST(Workbench, QuitEndsTheProgramWithCodeZeroAndTheCursorOnRow23) {
    // Besides Enter on Quit, Esc and Ctrl-C end the program from an item without a drop-down, on
    // Help as well as on Quit. In the last script Esc is pressed inside a drop-down and the keys
    // after it must still be acted on.
    const char *scripts[] = {
        "Alt-Q Enter", "Left*2 Enter", "Alt-Q Esc", "Alt-H Esc", "Alt-H Ctrl-C", "Alt-Q Ctrl-C",
        "Esc Down Alt-Q Enter",  // Esc in a drop-down does nothing
    };
    for (const char *keys : scripts) {
        SCOPED_TRACE(keys);
        e2e::Run run = e2e::run_workbench(keys);
        // Here the program has to end by itself; a script that merely ran out of keys would stop
        // at the next wait and fail this check.
        ASSERT_TRUE(run.finished) << run.status;
        EXPECT_EQ(run.exit_code, 0) << run.screen();
        EXPECT_EQ(run.cursor_row, 23);
        EXPECT_EQ(run.cursor_col, 0);
        EXPECT_EQ(run.errors, "");
    }
}

TEST(Workbench, MenuTreeFollowsTheCodeRule) {
    // A routine's code is its hot letter plus 256 for every item above it in
    // its drop-down with the same letter; the older memo items add 0x1000 to
    // their twin's code.  Hot keys are the emphasised character.
    int rows = 0;
    const MENU_ROW *tree = menu_tree(&rows);
    int menus = 0, routines = 0;
    // Counts the items met so far for each hot letter in the current drop-down. The letter itself
    // is the index, so hot keys must be plain ASCII.
    int seen[128] = {};
    for (int i = 0; i < rows; ++i) {
        const MENU_ROW &row = tree[i];
        if (row.kind == MENU_OPEN) {
            ++menus;
            // The count starts again with every drop-down, so the same letter may give the same
            // code in two of them.
            for (int &s : seen) s = 0;
            continue;
        }
        // Help items, separators and bar items are not routines and do not take part in the count.
        if (row.kind != MENU_ROUTINE) continue;
        ++routines;
        SCOPED_TRACE(row.text);
        // Fatal, because the next line uses the emphasis as an index into the text.
        ASSERT_LT(row.emphasis, static_cast<int16_t>(std::string(row.text).size()));
        EXPECT_EQ(row.hot_key, row.text[row.emphasis]);
        if (row.text[1] == 't') {
            EXPECT_EQ(row.emphasis, 1);
            // Swaps the prefix and keeps the rest, parameters included: "mtexist( field_ref )"
            // looks for "mzexist( field_ref )". The two texts must agree exactly after their
            // second character.
            std::string twin = std::string("mz") + (row.text + 2);
            // Stays -1 if no twin is found, which makes the expected code 0xFFF.
            int16_t twin_code = -1;
            for (int j = 0; j < rows; ++j) {
                // Rows that open a drop-down may have no text, and a std::string cannot be
                // compared with a null pointer.
                if (tree[j].text != nullptr && twin == tree[j].text) twin_code = tree[j].code;
            }
            // For example, "mzexist" is the second e in its drop-down, 101 + 256 = 357, so
            // "mtexist" has 4096 + 357 = 4453. The mt items do not add to the count.
            EXPECT_EQ(row.code, 0x1000 + twin_code);
        } else {
            EXPECT_EQ(row.emphasis, 2);
            // The count goes up after use, so the first item with a letter has the bare letter as
            // its code. In Database "dzrecall" gets 114, "dzreccount" 370, "dzrecno" 626 and
            // "dzref" 882. Inserting an item before others with its letter changes their codes.
            EXPECT_EQ(row.code, row.hot_key + 256 * seen[row.hot_key]++);
        }
    }
    EXPECT_EQ(menus, WB_MENUS);
    // One term for each drop-down in bar order, 92 in all; the 11 for Memo are seven mz and four
    // mt items.
    EXPECT_EQ(routines, 8 + 20 + 3 + 14 + 20 + 11 + 16);
}


// Every item of the menu tree as the user sees it, in order: a typing slip
// in one text would pass the rule above.  The codes are not copied here:
// the rule above derives each one from its text.
TEST(Workbench, MenuTreeHoldsEveryItemInOrder) {
    // Local markers for the table below, translated to the MENU_ kinds in the switch. They only
    // need to differ from each other.
    constexpr int ROUTINE = 0, OPEN = -300, HELP = -100, SEPARATOR = -200;
    struct Bar {
        const char *text;
        // The bar's hot keys have a zero low byte, so they cannot be confused with the plain
        // characters used inside the drop-downs.
        int16_t kind, hot_key, emphasis;
    };
    const Bar bar[] = {
        {"Conv.", MENU_BAR_DROP, 0x2E00, 0},    {"Database", MENU_BAR_DROP, 0x2000, 0},
        {"Expression", MENU_BAR_DROP, 0x1200, 0}, {"Field", MENU_BAR_DROP, 0x2100, 0},
        {"Index", MENU_BAR_DROP, 0x1700, 0},    {"Memo", MENU_BAR_DROP, 0x3200, 0},
        {"Extended", MENU_BAR_DROP, 0x2D00, 1}, {"Help", MENU_BAR_HELP, 0x2300, 0},
        {"Quit", MENU_BAR_QUIT, 0x1000, 0},
    };
    struct Item {
        const char *text;
        int kind;
    };
    // An OPEN entry has no text and starts a drop-down that lasts until the next OPEN. The entries
    // between are its screen rows and must match the heights expected above: Field has a help
    // item, a separator and 14 routines, which makes 16.
    const Item items[] = {
    {nullptr, OPEN},  // Conv.
    {"czatod( char_string, len_string )", ROUTINE},
    {"czatoi( char_string, len_string )", ROUTINE},
    {"czatol( char_string, len_string )", ROUTINE},
    {"czdtoa( double_value, len, dec )", ROUTINE},
    {"czdt_format( dbf_date, picture )", ROUTINE},
    {"czdt_unformat( date_data, picture )", ROUTINE},
    {"czencode( to, from, t_to, t_from )", ROUTINE},
    {"czltoa( long_value, ptr, len )", ROUTINE},
    {nullptr, OPEN},  // Database
    {"dzbottom()", ROUTINE},
    {"dzclose()", ROUTINE},
    {"dzcreate( name, ... )", ROUTINE},
    {"dzdelete( rec_num )", ROUTINE},
    {"dzdeleted()", ROUTINE},
    {"dzgo( rec_num )", ROUTINE},
    {"dzlock( lock_code, wait )", ROUTINE},
    {"dzpack()", ROUTINE},
    {"dzrecall(rec_num)", ROUTINE},
    {"dzreccount()", ROUTINE},
    {"dzrecno()", ROUTINE},
    {"dzref( name )", ROUTINE},
    {"dzseek( search_string )", ROUTINE},
    {"dzselect( base_ref )", ROUTINE},
    {"dzskip( num_records )", ROUTINE},
    {"dzunlock( lock_code )", ROUTINE},
    {"dzuse( name )", ROUTINE},
    {"dztop()", ROUTINE},
    {"dzwrite( rec_num )", ROUTINE},
    {"dzzap( start_rec, end_rec )", ROUTINE},
    {nullptr, OPEN},  // Expression
    {"ezeval( expression )", ROUTINE},
    {"ezpriority( operator_char )", ROUTINE},
    {"eztype()", ROUTINE},
    {nullptr, OPEN},  // Field
    {"Field Ref. Number Help", HELP},
    {"", SEPARATOR},
    {"fzdecimals( field_ref )", ROUTINE},
    {"fzj_ref( j_field )", ROUTINE},
    {"fzname( field_ref )", ROUTINE},
    {"fznum_fields( )", ROUTINE},
    {"fzptr( field_ref )", ROUTINE},
    {"fzrecord()", ROUTINE},
    {"fzrecord_width()", ROUTINE},
    {"fzref( field_name )", ROUTINE},
    {"fzreplace( field_ref, ptr )", ROUTINE},
    {"fzstr( field_ref )", ROUTINE},
    {"fztrue( field_ref )", ROUTINE},
    {"fztype( field_ref )", ROUTINE},
    {"fzvalue( field_ref )", ROUTINE},
    {"fzwidth( field_ref )", ROUTINE},
    {nullptr, OPEN},  // Index
    {"Index File Reference Number Help", HELP},
    {"", SEPARATOR},
    {"izadd( index_ref, key_ptr, rec_num )", ROUTINE},
    {"izbottom( index_ref )", ROUTINE},
    {"izcheck( index_ref )", ROUTINE},
    {"izclose( index_ref )", ROUTINE},
    {"izeval( index_ref )", ROUTINE},
    {"izgo( index_ref, key_ptr, rec_num )", ROUTINE},
    {"izindex( name, expression, unique, safety )", ROUTINE},
    {"izlock( index_ref, wait )", ROUTINE},
    {"izopen( name )", ROUTINE},
    {"izref( name )", ROUTINE},
    {"izreindex( index_ref )", ROUTINE},
    {"izremove( index_ref, key_ptr, rec_num )", ROUTINE},
    {"izseek( index_ref, key_ptr )", ROUTINE},
    {"izseek_ref()", ROUTINE},
    {"izselect( index_ref )", ROUTINE},
    {"izskip( index_ref, n )", ROUTINE},
    {"iztop( index_ref )", ROUTINE},
    {"iztype( index_ref )", ROUTINE},
    {"izunlock( index_ref )", ROUTINE},
    {"izunselect()", ROUTINE},
    {nullptr, OPEN},  // Memo
    {"mzcheck( field_ref )", ROUTINE},
    {"mzconvert( memo_file_name )", ROUTINE},
    {"mzedit( field_ref, rec_num, editor, size )", ROUTINE},
    {"mzexist( field_ref )", ROUTINE},
    {"mzread( field_ref, rec_num, str, str_len )", ROUTINE},
    {"mzrenamed( memo_file_name )", ROUTINE},
    {"mzwrite( field_ref, rec_num, str, str_len )", ROUTINE},
    {"-------------------------------------------", SEPARATOR},
    {"mtedit( field_ref, rec_num, editor, size )", ROUTINE},
    {"mtexist( field_ref )", ROUTINE},
    {"mtread( field_ref, rec_num, str, str_len )", ROUTINE},
    {"mtwrite( field_ref, rec_num, str, str_len )", ROUTINE},
    {nullptr, OPEN},  // Extended
    {"xzblank()", ROUTINE},
    {"xzbottom()", ROUTINE},
    {"xzbuffer( start_record, buffer, buffer_length )", ROUTINE},
    {"xzbuffer_copy( offset_record, buffer )", ROUTINE},
    {"xzedit()", ROUTINE},
    {"xzfilter( (*filter_routine)()", ROUTINE},
    {"xzgo( record_number )", ROUTINE},
    {"xzinsert( record_number )", ROUTINE},
    {"xzlist()", ROUTINE},
    {"xzrelate( expr, base_ref, index_ref, miss_code )", ROUTINE},
    {"xzrelate_reset()", ROUTINE},
    {"xzreplace( field_ref, record_number, value )", ROUTINE},
    {"xzseek( search_string )", ROUTINE},
    {"xzskip( num_records )", ROUTINE},
    {"xzsum( field_ref )", ROUTINE},
    {"xztop()", ROUTINE},
    };
    int rows = 0;
    const MENU_ROW *tree = menu_tree(&rows);
    const int bar_rows = static_cast<int>(sizeof bar / sizeof bar[0]);
    const int item_rows = static_cast<int>(sizeof items / sizeof items[0]);
    // Fatal, because the loops below index the tree by the lengths of these two tables: 9 bar rows
    // and 104 others.
    ASSERT_EQ(rows, bar_rows + item_rows);
    for (int i = 0; i < bar_rows; ++i) {
        SCOPED_TRACE(bar[i].text);
        // Compares the characters, not the pointers.
        EXPECT_STREQ(tree[i].text, bar[i].text);
        EXPECT_EQ(tree[i].kind, bar[i].kind);
        EXPECT_EQ(tree[i].hot_key, bar[i].hot_key);
        EXPECT_EQ(tree[i].emphasis, bar[i].emphasis);
    }
    EXPECT_EQ(tree[bar_rows - 1].code, -1);  // Quit
    for (int i = 0; i < item_rows; ++i) {
        // The tree holds the whole bar first and then the drop-downs, so item i is bar_rows
        // further on.
        const MENU_ROW &row = tree[bar_rows + i];
        const Item &want = items[i];
        SCOPED_TRACE(want.text != nullptr ? want.text : "(a new drop-down)");
        switch (want.kind) {
            // The continue belongs to the for loop: a row that opens a drop-down skips the text
            // comparison after the switch.
            case OPEN: EXPECT_EQ(row.kind, MENU_OPEN); continue;
            case HELP: EXPECT_EQ(row.kind, MENU_HELP); break;
            case SEPARATOR: EXPECT_EQ(row.kind, MENU_SEPARATOR); break;
            default: EXPECT_EQ(row.kind, MENU_ROUTINE);
        }
        EXPECT_STREQ(row.text, want.text);
    }
    // The help items are reached by the H of "Help"; "dzuse( name )" is
    // the Database drop-down's initial item and the only initial item there.
    for (int i = 0; i < rows; ++i) {
        if (tree[i].kind == MENU_HELP) {
            EXPECT_EQ(tree[i].hot_key, 'h');
            // The hot key is a small h while the emphasised letter is a capital, so the equality
            // required of routines does not hold for help items.
            EXPECT_EQ(tree[i].text[tree[i].emphasis], 'H');
        }
        // "Database" is the bar's own initial item. Together the two give the starting screen,
        // with Database open at "dzuse( name )".
        const bool initial = tree[i].text != nullptr &&
                             (std::string(tree[i].text) == "dzuse( name )" || std::string(tree[i].text) == "Database");
        // Checked both ways, so an extra initial mark fails just as a missing one does. Rows
        // without text must not carry it.
        EXPECT_EQ(tree[i].initial != 0, initial) << i;
    }
}
}  // namespace
