// Menus on the script console: movement, separators, letter search, paging,
// exit keys, layouts and the message lines.
//
// Most cases build a small menu whose items all have a probe action: Enter
// (or a choose-at-once hot key) on an item copies the screen and ends the
// menu with -(100 + the item's index).  So nzrun's result names the item
// that was current, and the copied screen shows the menu as it was drawn.
// Every script ends with Esc (exit key 1), so a menu that failed to end
// returns 27 instead of running out of keys.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

constexpr int16_t ALT_Z = 0x2C00;
constexpr int16_t LEFT = 0x4B00;

struct Screen {
    std::string text[PL_ROWS];
    uint8_t attr[PL_ROWS][PL_COLS];
};

Screen probed;  // the screen when the last probe ran

Screen snapshot() {
    Screen s;
    for (int r = 0; r < PL_ROWS; ++r) {
        s.text[r].assign(pl_screen_row(r), PL_COLS);
        for (int c = 0; c < PL_COLS; ++c) s.attr[r][c] = pl_screen_attr(r, c);
    }
    return s;
}

int16_t probe(int16_t index, int16_t) {
    probed = snapshot();
    return static_cast<int16_t>(-(100 + index));
}

constexpr int16_t probed_item(int index) { return static_cast<int16_t>(-(100 + index)); }

// A window made for one case, deleted (with its items) afterwards.
struct MenuWindow {
    int16_t number = -1;
    std::vector<int16_t> items;
    ~MenuWindow() {
        if (number >= 0) {
            wzhide(number);
            wzdelete(number);
        }
    }
    WINDOW_INFO *info() const { return wzinfo(number); }
    int16_t run() { return nzrun(&number); }
};

// Texts starting with '-' become separators.  Hot keys are the first
// letter, not chosen at once unless asked for.
void fill(MenuWindow &m, const std::vector<std::string> &texts, std::vector<std::string> &store, bool at_once = false) {
    store = texts;
    for (size_t i = 0; i < store.size(); ++i) {
        int16_t n = nzadd(store[i].c_str());
        m.items.push_back(n);
        if (!store[i].empty() && store[i][0] == '-') {
            nzitem_skip(n, 1);
        } else {
            nzhotkey(static_cast<unsigned char>(store[i][0]), at_once ? 1 : 0, 0);
            nzaction(probe, static_cast<int16_t>(i));
        }
    }
}

// A vertical menu in a bordered box with its interior at rows 2.., column 11
// and the given number of rows.
void make_vertical(MenuWindow &m, const std::vector<std::string> &texts, std::vector<std::string> &store,
                   int16_t rows, bool at_once = false) {
    m.number = wzcreate(1, 10, static_cast<int16_t>(1 + rows + 1), 30);
    wzframe(WZ_SINGLE_BORDER, 7);
    WINDOW_INFO *w = m.info();
    w->exit_key1 = 27;
    w->exit_key2 = 3;
    w->exit_low = 0x1000;
    w->exit_high = 0x3200;
    fill(m, texts, store, at_once);
}

class Menus : public ::testing::Test {
  protected:
    void SetUp() override {
        pl_start_script("");
        ASSERT_EQ(wzinit(15, 6, 135), 0);
    }
    void keys(const std::string &script) { pl_start_script((script + " Esc").c_str()); }
    std::vector<std::string> store;
};

// ---------------------------------------------------------------------------
// Movement and separators
// ---------------------------------------------------------------------------
struct MoveCase {
    std::vector<std::string> texts;
    const char *keys;
    int expected;  // index of the item current at Enter
};

TEST_F(Menus, MovementWrapsAndNeverStopsOnSeparators) {
    const std::vector<std::string> five = {"apple", "berry", "-----", "cherry", "date"};
    const std::vector<std::string> lead = {"-----", "one", "two"};
    const std::vector<std::string> tail = {"one", "two", "-----"};
    const MoveCase cases[] = {
        {five, "", 0},
        {five, "Down", 1},
        {five, "Down*2", 3},           // over the separator
        {five, "Down*4", 0},           // wraps to the first
        {five, "Up", 4},               // wraps to the last
        {five, "Up*3", 1},             // back over the separator
        {five, "Ctrl-X Ctrl-X", 3},    // Ctrl+X is Down
        {five, "Ctrl-E", 4},           // Ctrl+E is Up
        {five, "End", 4},
        {five, "End Home", 0},
        {five, "Down Ctrl-A", 0},
        {five, "PgDn", 4},             // the whole menu is one page
        {five, "End PgUp", 0},
        {five, "Right Left Down", 1},  // across keys without cross exit: ignored
        {lead, "", 1},                 // a leading separator is passed over
        {lead, "Up", 2},
        {lead, "Up*2", 1},
        {lead, "Down*2", 1},
        {lead, "Home", 1},
        {tail, "Down*2", 0},           // a trailing separator wraps to the top
        {tail, "End", 1},
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys + " in a menu starting " + c.texts[0]);
        MenuWindow m;
        make_vertical(m, c.texts, store, static_cast<int16_t>(c.texts.size()));
        keys(std::string(c.keys) + " Enter");
        EXPECT_EQ(m.run(), probed_item(c.expected));
    }
}

TEST_F(Menus, DrawsCurrentItemHighlightedAndHotLettersBright) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry", "-----", "cherry"}, store, 4);
    keys("Down Enter");
    ASSERT_EQ(m.run(), probed_item(1));
    // Interior rows 2-5 from column 11; items start at its column 1.
    EXPECT_EQ(probed.text[2].substr(11, 7), " apple ");
    EXPECT_EQ(probed.text[3].substr(11, 7), " berry ");
    EXPECT_EQ(probed.text[4].substr(11, 7), " ----- ");
    EXPECT_EQ(probed.text[5].substr(11, 8), " cherry ");
    EXPECT_EQ(probed.attr[2][12], 0x0F);  // emphasised a
    EXPECT_EQ(probed.attr[2][13], 0x07);
    for (int c = 12; c < 17; ++c) EXPECT_EQ(probed.attr[3][c], 0x70) << "column " << c;
    EXPECT_EQ(probed.attr[3][17], 0x07);  // the highlight covers the text only
    EXPECT_EQ(probed.attr[4][12], 0x07);  // a separator has no bright letter
    EXPECT_EQ(probed.attr[5][12], 0x0F);
    // The single-line border around rows 1-6, columns 10-30.
    EXPECT_EQ(static_cast<unsigned char>(probed.text[1][10]), 0xDA);
    EXPECT_EQ(static_cast<unsigned char>(probed.text[6][30]), 0xD9);
    // After the menu ends its window is off the screen again.
    EXPECT_EQ(std::string(pl_screen_row(3)).substr(11, 7), "       ");
}

TEST_F(Menus, InitialItemIsCurrentAtStart) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry", "cherry"}, store, 3);
    nzinitial_item(m.items[2]);
    keys("Enter");
    EXPECT_EQ(m.run(), probed_item(2));
    nzinitial_item(-1);  // with the window selected: back to the first item
    keys("Enter");
    EXPECT_EQ(m.run(), probed_item(0));
}

// ---------------------------------------------------------------------------
// Letter search
// ---------------------------------------------------------------------------
TEST_F(Menus, HotKeysVisitItemsSharingALetterInTurn) {
    const std::vector<std::string> texts = {"pack", "-----", "recall", "reccount", "recno", "zap"};
    const MoveCase cases[] = {
        {texts, "\"r\"", 2},
        {texts, "\"r\" \"r\"", 3},
        {texts, "\"rrr\"", 4},
        {texts, "\"rrrr\"", 2},   // the fourth press starts again
        {texts, "\"R\"", 2},      // case is ignored
        {texts, "\"z\" \"p\"", 0},
        {texts, "\"q\"", 0},      // no item has q: ignored
        {texts, "\"p\"", 0},      // the current item matches only after a full round
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        MenuWindow m;
        make_vertical(m, c.texts, store, 6);
        keys(std::string(c.keys) + " Enter");
        EXPECT_EQ(m.run(), probed_item(c.expected));
    }
}

TEST_F(Menus, HotKeyChoosesAtOnceWhenTheItemSaysSo) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry", "cherry"}, store, 3, true);
    keys("\"c\"");
    EXPECT_EQ(m.run(), probed_item(2));
}

TEST_F(Menus, SearchIgnoresCaseOnlyWhenAsked) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry"}, store, 2);
    nzsearch_mode(1, 0);
    keys("\"B\" Enter");
    EXPECT_EQ(m.run(), probed_item(0));
}

// Records the screen each time the menu is about to read a key.
int16_t record(int16_t *, int32_t) {
    probed = snapshot();
    return 0;
}

void record_on_every_item(const MenuWindow &m) {
    for (int16_t n : m.items) {
        MENU_CALL &c = nzinfo(n)->on_current;
        c.form = NZ_MENU;
        c.routine.menu = record;
    }
}

TEST_F(Menus, TypedPrefixSearchEmphasisesThePrefix) {
    MenuWindow m;
    make_vertical(m, {"apple", "apricot", "banana"}, store, 3);
    nzsearch_mode(2, 1);
    keys("\"APR\" Enter");
    EXPECT_EQ(m.run(), probed_item(1));

    record_on_every_item(m);
    struct Case {
        const char *keys;
        int row;      // screen row of the current item
        int typed;    // characters drawn with the typed emphasis
    };
    const Case cases[] = {
        {"\"apr\"", 3, 3},
        {"\"apr\" Backspace", 3, 2},
        {"\"ab\"", 2, 1},     // b matches nothing and is dropped again
        {"\"b\" Backspace", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        ASSERT_EQ(m.run(), 27);
        for (int col = 12; col < 17; ++col) {
            EXPECT_EQ(probed.attr[c.row][col], col - 12 < c.typed ? 0xF8 : 0x70) << "column " << col;
        }
        // Items that are not current show no bright letter in this mode.
        int other = c.row == 2 ? 4 : 2;
        EXPECT_EQ(probed.attr[other][12], 0x07);
    }
}

// ---------------------------------------------------------------------------
// Paging
// ---------------------------------------------------------------------------
class Paging : public Menus {
  protected:
    // 30 items "item 00" .. "item 29" in a 10-row window.
    static std::string name(int i) { return "item " + std::string(i < 10 ? "0" : "") + std::to_string(i); }
    void build(MenuWindow &m) {
        std::vector<std::string> texts;
        for (int i = 0; i < 30; ++i) texts.push_back(name(i));
        make_vertical(m, texts, store, 10);
    }
    // The item texts shown on the ten rows.
    static std::string shown(int row) { return probed.text[2 + row].substr(12, 7); }
};

struct PageCase {
    const char *keys;
    int current;
    int top;  // item on the first row
};

TEST_F(Paging, PagesScrollAndKeepTheCurrentItemVisible) {
    const PageCase cases[] = {
        {"", 0, 0},
        {"PgDn", 9, 0},        // to the last slot of the page
        {"PgDn PgDn", 19, 10}, // a page further
        {"Ctrl-N*5", 29, 20},  // stops at the end
        {"Down*10", 10, 1},    // one step below the page scrolls by one
        {"End", 29, 20},
        {"End Up*10", 19, 19},
        {"End PgUp", 20, 20},  // to the first slot
        {"End PgUp Ctrl-R", 10, 10},
        {"Up", 29, 20},        // wraps to the end
        {"End Down", 0, 0},
        {"\"i\"*12", 12, 10},  // a search beyond the page fills it below the item
        {"End \"i\"", 0, 0},    // a search that wraps
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        MenuWindow m;
        build(m);
        keys(std::string(c.keys) + " Enter");
        ASSERT_EQ(m.run(), probed_item(c.current));
        EXPECT_EQ(shown(0), name(c.top));
        EXPECT_EQ(shown(9), name(c.top + 9));
        int row = c.current - c.top;
        EXPECT_EQ(probed.attr[2 + row][12], 0x70) << "current item on row " << row;
    }
}

TEST_F(Menus, ColumnsFillDownOrAcrossByTheMenuDirection) {
    const std::vector<std::string> texts = {"one", "two", "three", "four", "five", "six"};
    for (bool horizontal : {false, true}) {
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        MenuWindow m;
        // Interior of 3 rows by 18 columns at screen row 2, column 11; two
        // columns of 8.
        m.number = wzcreate(1, 10, 5, 29);
        wzframe(WZ_SINGLE_BORDER, 7);
        m.info()->exit_key1 = 27;
        fill(m, texts, store);
        nzcolumn_width(8);
        if (horizontal) nzset_horizontal();
        // Right is the next key across, Down the next key down.
        keys(horizontal ? "Right Down Enter" : "Down Right Enter");
        ASSERT_EQ(m.run(), probed_item(1));
        for (int k = 0; k < 6; ++k) {
            int row = horizontal ? k / 2 : k % 3;
            int col = horizontal ? (k % 2) * 8 + 1 : (k / 3) * 8 + 1;
            EXPECT_EQ(probed.text[2 + row].substr(11 + col, texts[k].size()), texts[k]) << texts[k];
        }
    }
}

// ---------------------------------------------------------------------------
// Exit keys, the exit range, cross exit and routine results
// ---------------------------------------------------------------------------
struct ExitCase {
    const char *keys;
    bool cross_exit;
    int16_t expected;
};

TEST_F(Menus, ExitKeysAndRangeEndTheMenu) {
    const ExitCase cases[] = {
        {"Alt-Z", false, ALT_Z},   // inside the exit range, no hot key
        {"Alt-A", false, 0x1E00},
        {"F1", false, 27},         // outside the range: ignored, then Esc
        {"\"q\"", false, 27},      // no hot key, outside the range
        {"Ctrl-C", false, 3},      // exit key 2
        {"Left", true, LEFT},      // across a vertical menu with cross exit
        {"Right", true, 0x4D00},
        {"Ctrl-S", true, 19},
        {"Left", false, 27},       // without cross exit: ignored
    };
    for (const ExitCase &c : cases) {
        SCOPED_TRACE(std::string("keys: ") + c.keys);
        MenuWindow m;
        make_vertical(m, {"apple", "berry"}, store, 2);
        if (c.cross_exit) nzcross_exit();
        keys(c.keys);
        EXPECT_EQ(m.run(), c.expected);
    }
}

TEST_F(Menus, AltLetterThatIsAHotKeyMakesItCurrent) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry"}, store, 2);
    nzhotkey(0x3000, 0, 0);  // Alt+B on "berry"
    keys("Alt-B Enter");
    EXPECT_EQ(m.run(), probed_item(1));
}

int calls = 0;
int16_t again_then_stop(int16_t, int16_t) { return ++calls < 3 ? 13 : -5; }
int16_t returns_down(int16_t, int16_t) { return 0x5000; }

TEST_F(Menus, RoutineResultsActAsKeys) {
    MenuWindow m;
    make_vertical(m, {"again", "down", "plain", "coded", "berry"}, store, 5);
    nzinfo(m.items[0])->action.routine.pair = again_then_stop;
    nzinfo(m.items[1])->action.routine.pair = returns_down;
    wzcurrent(m.number);
    // "plain" has no routine and code 0: Enter does nothing.  "coded" has
    // no routine and code 7: Enter ends the menu with 7.
    int16_t plain = m.items[2], coded = m.items[3];
    nzinfo(plain)->action = MENU_CALL{};
    nzinfo(coded)->action = MENU_CALL{};
    nzinfo(coded)->action.word[0] = 7;

    calls = 0;
    keys("Enter");
    EXPECT_EQ(m.run(), -5);  // 13 runs the action again until it ends the menu
    EXPECT_EQ(calls, 3);

    keys("Down Enter Enter");  // "down" returns Down: "plain" becomes current
    EXPECT_EQ(m.run(), 27);    // Enter on plain did nothing; then Esc
    keys("Down Enter Down Enter");
    EXPECT_EQ(m.run(), 7);
}

int opened = 0;
int16_t count_opening(int16_t *, int32_t) {
    ++opened;
    return opened < 3 ? 0x5000 : -9;
}

TEST_F(Menus, OnCurrentRoutineRunsEachTimeTheItemBecomesCurrent) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry", "cherry"}, store, 3);
    for (int16_t n : m.items) {
        nzinfo(n)->on_current.form = NZ_MENU;
        nzinfo(n)->on_current.routine.menu = count_opening;
    }
    opened = 0;
    keys("");
    EXPECT_EQ(m.run(), -9);  // two Downs from the routine, then it ends the menu
    EXPECT_EQ(opened, 3);
}

TEST_F(Menus, EmptyMenuReturnsAtOnceWithoutShowingIt) {
    MenuWindow m;
    m.number = wzcreate(3, 3, 6, 20);
    wzframe(WZ_DOUBLE_BORDER, 7);
    keys("");
    EXPECT_EQ(m.run(), 0);
    EXPECT_EQ(m.info()->on_screen, 0);
    EXPECT_EQ(pl_script_keys_left(), 1);  // the Esc was not read
}

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------
TEST_F(Menus, PulldownPlacesBarItemsAndMovesWideDropDownsLeft) {
    MenuWindow bar, left, wide;
    std::vector<std::string> bar_texts = {std::string(52, 'A'), "Ext"};
    std::vector<std::string> wide_texts(3, std::string(48, 'w'));
    std::vector<std::string> left_texts = {"x", "longer item"};
    std::vector<std::string> s1, s2;
    bar.number = wzcreate(-1, -1, -1, -1);
    left.number = wzcreate(-1, -1, -1, -1);
    fill(left, left_texts, s1);
    wide.number = wzcreate(-1, -1, -1, -1);
    fill(wide, wide_texts, s2);
    wzcurrent(bar.number);
    bar.items.push_back(nzadd(bar_texts[0].c_str()));
    nzon_current(nzrun, &left.number, 0);
    bar.items.push_back(nzadd(bar_texts[1].c_str()));
    nzon_current(nzrun, &wide.number, 0);
    nzpulldown(bar.number);

    const WINDOW_INFO *b = bar.info();
    EXPECT_EQ(b->top_row, 0);
    EXPECT_EQ(b->left_column, 0);
    EXPECT_EQ(b->height, 1);
    EXPECT_EQ(b->width, 56 + 3 + 3 - 2);
    EXPECT_EQ(b->horizontal, 1);
    EXPECT_EQ(nzinfo(bar.items[0])->column, 1);
    EXPECT_EQ(nzinfo(bar.items[1])->column, 56);

    // Below the first bar item: border box from row 1, column 1.
    const WINDOW_INFO *l = left.info();
    EXPECT_EQ(l->top_row, 2);
    EXPECT_EQ(l->left_column, 2);
    EXPECT_EQ(l->width, 13);
    EXPECT_EQ(l->height, 2);
    EXPECT_EQ(l->cross_exit, 1);
    ASSERT_NE(l->border, nullptr);
    EXPECT_EQ(std::memcmp(l->border, WZ_SINGLE_BORDER, 8), 0);
    EXPECT_EQ(nzinfo(left.items[0])->row, -1);

    // 48-character items below column 56: the box spans columns 28-79.
    const WINDOW_INFO *w = wide.info();
    EXPECT_EQ(w->width, 50);
    EXPECT_EQ(w->left_column - 1, 28);
    EXPECT_EQ(w->left_column + w->width, 79);
    EXPECT_EQ(w->cross_exit, 1);
}

TEST_F(Menus, DropDownHeightIsCappedAtTheScreenAndPages) {
    for (int count : {22, 30}) {
        SCOPED_TRACE(count);
        MenuWindow bar, menu;
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) texts.push_back("entry " + std::to_string(i));
        std::vector<std::string> s;
        bar.number = wzcreate(-1, -1, -1, -1);
        menu.number = wzcreate(-1, -1, -1, -1);
        fill(menu, texts, s);
        wzcurrent(bar.number);
        nzadd("Bar");
        nzon_current(nzrun, &menu.number, 0);
        nzpulldown(bar.number);
        EXPECT_EQ(menu.info()->height, 22);
        keys("End Enter");
        EXPECT_EQ(menu.run(), probed_item(count - 1));
        // The last slot lies on screen row 23, the box's last interior row.
        std::string last = "entry " + std::to_string(count - 1);
        EXPECT_EQ(probed.text[23].substr(3, last.size()), last);
    }
}

TEST_F(Menus, BarMenuLaysSubBarsOverTheBar) {
    MenuWindow top, sub;
    std::vector<std::string> s;
    top.number = wzcreate(-1, -1, -1, -1);
    sub.number = wzcreate(-1, -1, -1, -1);
    fill(sub, {"one", "two"}, s);
    wzcurrent(top.number);
    int16_t first = nzadd("File");
    nzaction(nzrun, &sub.number, 0);
    int16_t second = nzadd("Edit");
    wzinfo(top.number)->top_row = 5;
    wzinfo(top.number)->left_column = 4;
    nzbar_menu(top.number);
    for (const MenuWindow *m : {&top, &sub}) {
        const WINDOW_INFO *w = m->info();
        EXPECT_EQ(w->top_row, 5);
        EXPECT_EQ(w->left_column, 4);
        EXPECT_EQ(w->height, 1);
        EXPECT_EQ(w->width, 76);
        EXPECT_EQ(w->horizontal, 1);
        EXPECT_EQ(w->exit_key1, 27);
        EXPECT_EQ(w->exit_key2, '/');
        EXPECT_EQ(w->exit_low, 0);
        EXPECT_EQ(w->exit_high, 0);
    }
    EXPECT_EQ(nzinfo(first)->column, 0);
    EXPECT_EQ(nzinfo(second)->column, 7);
    EXPECT_EQ(nzinfo(sub.items[1])->column, 6);
    // Enter on "File" runs the sub-bar; "/" ends it and then the bar.
    keys("Enter Right \"/\" \"/\"");
    EXPECT_EQ(top.run(), '/');
    // The menu message line now lies below the bar.
    nzshow_message("below");
    EXPECT_EQ(std::string(pl_screen_row(6)).substr(4, 5), "below");
    nzshow_message(nullptr);
    EXPECT_EQ(std::string(pl_screen_row(6)).substr(4, 5), "     ");
    // Put the message line back on row 24 for the other cases: a bar on
    // row 23 moves it there.
    MenuWindow last;
    last.number = wzcreate(23, 0, 23, 79);
    nzbar_menu(last.number);
}

TEST_F(Menus, LayoutsReportABadWindowNumber) {
    for (void (*layout)(int16_t) : {nzpulldown, nzbar_menu}) {
        for (int16_t bad : {int16_t(-1), int16_t(999)}) {
            uzset_last_error(0);
            pl_start_script("Enter");  // dismisses the error report
            layout(bad);
            EXPECT_EQ(uzlast_error(), ERR_WINDOW_REFERENCE);
        }
    }
}

// ---------------------------------------------------------------------------
// Items and the message lines
// ---------------------------------------------------------------------------
TEST_F(Menus, FindTextMatchesUpToTrailingBlanks) {
    MenuWindow m;
    make_vertical(m, {"NAME.DBF", "-NAME", "NAMES.DBF", "dzuse( name )"}, store, 4);
    struct Case {
        const char *text;
        int expected;
    };
    const Case cases[] = {
        {"NAME.DBF", 0},     {"NAME.DBF      ", 0}, {"NAMES.DBF  ", 2}, {"NAME.DBFX", -1},
        {"NAME", 0},         {"-NAME", -1},         {"dzuse", 3},       {"name.dbf", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int16_t found = nzfind_text(c.text);
        EXPECT_EQ(found, c.expected < 0 ? -1 : m.items[c.expected]);
    }
}

TEST_F(Menus, ItemSettersReportBadItems) {
    MenuWindow m;
    make_vertical(m, {"apple"}, store, 1);
    EXPECT_EQ(nzitem_skip(m.items[0], 1), 0);
    EXPECT_EQ(nzitem_skip(m.items[0], 0), 1);
    EXPECT_EQ(nzitem_skip(-1, 1), -1);
    EXPECT_EQ(nzitem_text(-1), nullptr);
    EXPECT_STREQ(nzitem_text(m.items[0]), "apple");
    nzitem_color(m.items[0], 0x1E);
    EXPECT_EQ(nzinfo(m.items[0])->attribute, 0x1E);
}

TEST_F(Menus, ItemMessageShowsWhileCurrent) {
    MenuWindow m;
    make_vertical(m, {"apple", "berry"}, store, 2);
    nzinfo(m.items[0])->message = "a long message for apple";
    nzinfo(m.items[1])->message = "short";
    keys("Down Enter");
    ASSERT_EQ(m.run(), probed_item(1));
    EXPECT_EQ(probed.text[24].substr(0, 30), "short" + std::string(25, ' '));
    // Ending the menu clears the line.
    EXPECT_EQ(std::string(pl_screen_row(24)).substr(0, 10), std::string(10, ' '));
}

TEST_F(Menus, MessageLinesBlankWhatALongerTextLeft) {
    for (void (*show)(const char *) : {nzshow_message, gzshow_message}) {
        pl_start_script("");
        show("a rather long message text");
        EXPECT_EQ(std::string(pl_screen_row(24)).substr(0, 26), "a rather long message text");
        show("short");
        EXPECT_EQ(std::string(pl_screen_row(24)).substr(0, 26), "short" + std::string(21, ' '));
        show(std::string(100, 'x').c_str());  // cut at 80 characters
        EXPECT_EQ(std::string(pl_screen_row(24)), std::string(80, 'x'));
        show(nullptr);
        EXPECT_EQ(std::string(pl_screen_row(24)), std::string(80, ' '));
    }
}

}  // namespace
