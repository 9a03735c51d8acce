// Every routine item of the menu tree reaches its drop-down's handler: the
// user moves to the item with the real menus, presses Enter, and the handler
// must begin that item's command (titling the parameter window with the
// item's text) instead of closing the menus on a code it does not know.
//
// The handlers that refuse to run without a database, a memo field or an
// index file get them first: a database with a memo field is opened, and an
// index file is made on it, through the menus.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "platform/platform.h"
#include "workbench/workbench.h"

namespace {

constexpr char kTitleMark[] = "\nTITLE:";

// The start routine, with an exit hook that adds the parameter title to the
// console text before the harness's own hook reports the screen.
void start_with_title_report() {
    pl_set_exit_hook([](int code) {
        pl_console_write(kTitleMark, sizeof kTitleMark - 1);
        pl_console_write(parameter_title(), std::strlen(parameter_title()));
        e2e::detail::exit_hook(code);
    });
    workbench_start();
}

// DISPATCH.DBF (NAME C 10, NOTES M 10, one record) and its empty dBASE III
// memo file.
struct Folder : e2e::Folder {
    Folder() : e2e::Folder("dispatch") {
        std::string b(32, '\0');
        b[0] = static_cast<char>(0x83);
        b[1] = 126, b[2] = 12, b[3] = 24;
        b[4] = 1;
        b[8] = static_cast<char>(32 * 3 + 1);
        b[10] = 21;
        const struct {
            const char *name;
            char type, width;
        } fields[] = {{"NAME", 'C', 10}, {"NOTES", 'M', 10}};
        for (const auto &f : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], f.name, std::strlen(f.name));
            d[11] = f.type;
            d[16] = f.width;
            b += d;
        }
        b += '\r';
        b += " Ann                ";
        b += '\x1a';
        std::ofstream((path / "DISPATCH.DBF").string(), std::ios::binary) << b;
        std::string memo(512, '\0');
        memo[0] = 1;  // next free block
        std::ofstream((path / "DISPATCH.DBT").string(), std::ios::binary) << memo;
    }
};

struct Item {
    std::string text;
    int steps;  // Down presses from the drop-down's first item
};

// The routine items of drop-down `menu`; steps count every item but the
// separators, which the cursor never rests on.
std::vector<Item> routine_items(int menu) {
    int rows = 0;
    const MENU_ROW *tree = menu_tree(&rows);
    std::vector<Item> items;
    int open = -1, steps = 0;
    for (int i = 0; i < rows; ++i) {
        if (tree[i].kind == MENU_OPEN) {
            ++open;
            steps = 0;
            continue;
        }
        if (open != menu || tree[i].kind == MENU_SEPARATOR) continue;
        if (tree[i].kind == MENU_ROUTINE) items.push_back({tree[i].text, steps});
        ++steps;
    }
    return items;
}

const char *const kBarKeys[WB_MENUS] = {"Alt-C", "Alt-D", "Alt-E", "Alt-F", "Alt-I", "Alt-M", "Alt-X"};
const char *const kMenuNames[WB_MENUS] = {"Conv.", "Database", "Expression", "Field", "Index", "Memo", "Extended"};

// The keys that move to an item of drop-down `menu` and choose it.
std::string choose(int menu, const Item &item) {
    std::string keys = std::string(kBarKeys[menu]) + " Home";
    if (item.steps > 0) keys += " Down*" + std::to_string(item.steps);
    return keys + " Enter ";
}

bool is_izindex(const Item &item) { return item.text.rfind("izindex(", 0) == 0; }

// What an item's handler needs first: the Field, Memo, Index and Extended
// handlers a database (dzuse( DISPATCH )), most Index items an index file
// as well (izindex( DISPATCH, NAME, 0, 0 )).  Each result display is left
// by the next key of the script.  No setup command shares a text with the
// item it prepares, so a title left from the setup never passes for the
// item's own.
std::string setup_keys(int menu, const Item &target) {
    if (menu == WB_CONV || menu == WB_DATABASE || menu == WB_EXPRESSION) return "";
    std::string keys = "Enter \"dispatch\" Enter ";
    if (menu != WB_INDEX || is_izindex(target)) return keys;
    for (const Item &item : routine_items(WB_INDEX))
        if (is_izindex(item))
            keys += choose(WB_INDEX, item) + "\"dispatch\" Enter \"NAME\" Enter \"0\" Enter \"0\" Enter ";
    return keys;
}

class Dispatch : public ::testing::TestWithParam<int> {};

TEST_P(Dispatch, EveryRoutineItemReachesItsHandler) {
    const int menu = GetParam();
    Folder folder;
    const std::vector<Item> items = routine_items(menu);
    ASSERT_FALSE(items.empty());
    int reached = 0;
    std::vector<std::string> ignored;
    for (const Item &item : items) {
        SCOPED_TRACE(item.text);
        const std::string keys = setup_keys(menu, item) + choose(menu, item);
        const e2e::Run run = e2e::run_child(keys.c_str(), start_with_title_report, folder.path.c_str());
        ASSERT_TRUE(run.finished) << run.status;
        // A code the handler does not know closes the drop-down and the bar,
        // which ends the program.
        ASSERT_TRUE(run.waited_for_key()) << "the menus closed (exit code " << run.exit_code << ")\n"
                                          << run.screen();
        const size_t mark = run.console.rfind(kTitleMark);
        ASSERT_NE(mark, std::string::npos);
        const std::string title = run.console.substr(mark + sizeof kTitleMark - 1);
        if (title == "PARAMETER ENTRY: " + item.text) {
            ++reached;
        } else {
            ignored.push_back(item.text + "\" (parameter title \"" + title + "\")");
        }
    }
    for (const std::string &text : ignored) ADD_FAILURE() << "\"" << text << " never began its command";
    EXPECT_EQ(reached, static_cast<int>(items.size())) << "in the " << kMenuNames[menu] << " drop-down";
}

INSTANTIATE_TEST_SUITE_P(Menus, Dispatch, ::testing::Range(0, static_cast<int>(WB_MENUS)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name = kMenuNames[info.param];
                             if (name.back() == '.') name.pop_back();
                             return name;
                         });

}  // namespace
