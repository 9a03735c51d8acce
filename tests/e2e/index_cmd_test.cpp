// The Index drop-down end to end: the two refusals, izindex on a database
// opened through the menu with the status panel's index lines, izeval of a
// numeric key written as text, izunselect and izreindex of every index.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"

namespace {

// PEOPLE.DBF with NAME C 10, QTY N 6 2 and three records.
struct Folder : e2e::Folder {
    Folder() : e2e::Folder("indexcmd") {
        std::string b(32, '\0');
        b[0] = 3;
        b[1] = 126, b[2] = 12, b[3] = 22;
        b[4] = 3;
        b[8] = static_cast<char>(32 * 3 + 1);
        b[10] = 17;
        const struct {
            const char *name;
            char type, width, decimals;
        } fields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 2}};
        for (const auto &f : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], f.name, std::strlen(f.name));
            d[11] = f.type;
            d[16] = f.width;
            d[17] = f.decimals;
            b += d;
        }
        b += '\r';
        b += " Carl       12.50";
        b += " Ann         3.00";
        b += " Bob        12.00";
        b += '\x1a';
        std::ofstream((path / "PEOPLE.DBF").string(), std::ios::binary) << b;
    }
};

// dzuse of PEOPLE from the Database drop-down, then the Index drop-down.
const std::string OPEN = "Enter \"people\" Enter Alt-I ";
// izindex: name, expression, unique 0, safety 0.
std::string make_index(const char *name, const char *expression) {
    return std::string("\"i\" Enter \"") + name + "\" Enter \"" + expression + "\" Enter \"0\" Enter \"0\" Enter ";
}

bool shows(const e2e::Run &run, const std::string &text) { return run.screen().find(text) != std::string::npos; }

TEST(IndexCommands, RefusedWithoutADatabaseOrAnIndex) {
    // No database: every routine item, izopen included, shows the first box.
    for (const char *item : {"\"t\"", "\"o\"", "\"i\""}) {
        SCOPED_TRACE(item);
        e2e::Run box = e2e::run_workbench((std::string("Alt-I ") + item + " Enter").c_str());
        ASSERT_TRUE(box.waited_for_key()) << box.status << box.errors;
        EXPECT_TRUE(shows(box, " User Error: ")) << box.screen();
        EXPECT_TRUE(shows(box, "Open a database before executing an index file routine.")) << box.screen();
        EXPECT_TRUE(shows(box, "Press any key to continue.")) << box.screen();
        EXPECT_FALSE(shows(box, "PARAMETER ENTRY")) << box.screen();
    }
    Folder folder;
    // A database without an index: iztop is refused, izopen asks for a name.
    e2e::Run top = e2e::run_workbench((OPEN + "\"t\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(top.waited_for_key()) << top.status << top.errors;
    EXPECT_TRUE(shows(top, "quorix will not execute this routine until an index")) << top.screen();
    EXPECT_TRUE(shows(top, "file is opened or created for the selected database.")) << top.screen();
    e2e::Run open = e2e::run_workbench((OPEN + "\"o\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(open.waited_for_key()) << open.status << open.errors;
    EXPECT_TRUE(shows(open, "PARAMETER ENTRY: izopen( name )")) << open.screen();
    EXPECT_TRUE(shows(open, "There are no files for wildcard pattern")) << open.screen();
}

TEST(IndexCommands, IzindexThenTheStatusPanelFollowsTheIndex) {
    Folder folder;
    e2e::Run made = e2e::run_workbench((OPEN + make_index("byname", "NAME")).c_str(), folder.path.c_str());
    ASSERT_TRUE(made.waited_for_key()) << made.status << made.errors << made.screen();
    EXPECT_TRUE(shows(made, "Selected Index File:  BYNAME.NDX")) << made.screen();
    EXPECT_TRUE(shows(made, "Key Expression:       NAME")) << made.screen();
    EXPECT_TRUE(shows(made, "(int) Function Return: 0")) << made.screen();
    EXPECT_TRUE(std::filesystem::exists(folder.path / "BYNAME.NDX"));

    // iztop then izskip 1: Ann then Bob, with their keys on the panel.
    e2e::Run moved = e2e::run_workbench((OPEN + make_index("byname", "NAME") + "\"t\" Enter \"s\" \"s\" \"s\" \"s\" Enter \"1\" Enter").c_str(),
                                        folder.path.c_str());
    ASSERT_TRUE(moved.waited_for_key()) << moved.status << moved.errors << moved.screen();
    EXPECT_TRUE(shows(moved, "PARAMETER ENTRY: izskip( index_ref, n )")) << moved.screen();
    EXPECT_TRUE(shows(moved, "Current Key Value:    Bob")) << moved.screen();
    EXPECT_TRUE(shows(moved, "Index Key's Record No:         3")) << moved.screen();
    EXPECT_TRUE(shows(moved, "(long) Function Return: 1")) << moved.screen();
}

TEST(IndexCommands, NumericKeyEvaluatedAsTextAndEveryIndexRebuilt) {
    Folder folder;
    // The build leaves the last record read in the buffer; dzgo(1) reads Carl (12.5)
    // and izeval shows 12.5 behind 15 blanks.
    const std::string on_carl = OPEN + make_index("byqty", "QTY") + "Alt-D \"g\" Enter \"1\" Enter Alt-I ";
    e2e::Run eval = e2e::run_workbench((on_carl + "\"e\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(eval.waited_for_key()) << eval.status << eval.errors << eval.screen();
    EXPECT_TRUE(shows(eval, "(char *) Function Return: " + std::string(15, ' ') + "12.5")) << eval.screen();
    EXPECT_TRUE(shows(eval, "Evaluated Index Expression: 12.5")) << eval.screen();

    // izunselect shows 0 and the index becomes the default one; izreindex
    // of -1 rebuilds both index files.
    e2e::Run unselect = e2e::run_workbench((on_carl + make_index("byname", "NAME") + "\"u\" \"u\" Enter").c_str(),
                                           folder.path.c_str());
    ASSERT_TRUE(unselect.waited_for_key()) << unselect.status << unselect.errors;
    EXPECT_TRUE(shows(unselect, "Default Index File:   BYNAME.NDX")) << unselect.screen();
    EXPECT_TRUE(shows(unselect, "(int) Function Return: 0")) << unselect.screen();

    e2e::Run rebuilt = e2e::run_workbench(
        (on_carl + make_index("byname", "NAME") + "\"r\" \"r\" Enter \"-1\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(rebuilt.waited_for_key()) << rebuilt.status << rebuilt.errors;
    EXPECT_TRUE(shows(rebuilt, "PARAMETER ENTRY: izreindex( index_ref )")) << rebuilt.screen();
    EXPECT_TRUE(shows(rebuilt, "(int) Function Return: 0")) << rebuilt.screen();
    // Made once (update counter 1) and rebuilt once more: both files.
    for (const char *name : {"BYQTY.NDX", "BYNAME.NDX"}) {
        std::ifstream in((folder.path / name).string(), std::ios::binary);
        std::string head(12, '\0');
        in.read(&head[0], 12);
        EXPECT_EQ(static_cast<unsigned char>(head[8]), 2u) << name;
    }
}

}  // namespace
