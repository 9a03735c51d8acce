// Results a user must be able to read, through the real workbench on the
// script console: the status panel and the return line on rows of their
// own, and an index seek that finds numbers.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "ndx/ndx.h"

namespace {

constexpr char CUT = static_cast<char>(0xAF);
// A database name that cannot fit behind its label.
const std::string LONG_NAME = "A_DATABASE_WITH_A_NAME_MUCH_TOO_LONG_FOR_ITS_ROW_OF_THE_PANEL";

// LONG_NAME.DBF: NAME C 20, QTY N 5 and a blank NOTE C 80 (the buffer takes
// two rows of the panel), three records; S.DBF empty.
void make_named() {
    dzinit(4, 4, 10, 3000);
    FIELD_INFO fields[3] = {{"NAME", 'C', 20, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"NOTE", 'C', 80, 0, 0}};
    if (dzcreate(LONG_NAME.c_str(), 3, fields, 0) < 0) pl_exit(1);
    for (const char *record : {" Ann                    7", " Bob                   12", " Cy                    30"}) {
        std::memcpy(dzcurrent()->buffer, record, std::strlen(record));
        if (dzwrite(0) != 0) pl_exit(1);
    }
    if (dzclose() != 0) pl_exit(1);
    // A short name too, so that dzuse offers its chooser.
    if (dzcreate("S", 3, fields, 0) < 0 || dzclose() != 0) pl_exit(1);
}

struct Folder : e2e::Folder {
    Folder() : e2e::Folder("results") {
        e2e::Run made = e2e::run_child("", make_named, path.c_str());
        EXPECT_EQ(made.exit_code, 97) << made.status << made.errors;
    }
    e2e::Run run(const std::string &keys) const { return e2e::run_workbench(keys.c_str(), path.c_str()); }
};

const std::string FIVE =
    "SUBSTR(NAME,1,20)+SUBSTR(NAME,1,20)+SUBSTR(NAME,1,20)+NAME+NAME";
const std::string OPEN = "Enter \"" + LONG_NAME + "\" Enter Esc \"t\" Enter Esc ";

// The labels a status panel row may begin with.
const char *const LABELS[] = {"Selected Database: ",   "Number of Fields:  ",   "Current Record No: ",
                              "Record Locked:     ",   "Database Buffer:   ",   "Selected Index File:  ",
                              "Default Index File:   ", "Key Expression:       ", "Evaluated Index Expression: ",
                              "Current Key Value:    ", "Index Key's Record No:", "(char) Function Return: "};

// Every row of the result window holds at most one label, at column 10.
void expect_one_label_per_row(const e2e::Run &run) {
    for (int r = 10; r <= 23; ++r) {
        const std::string row = run.cells(r, 1, 78);
        int found = 0;
        for (const char *label : LABELS) {
            size_t at = row.find(label);
            if (at == std::string::npos) continue;
            ++found;
            EXPECT_EQ(at, 10u) << "row " << r << ": " << row;
        }
        EXPECT_LE(found, 1) << "row " << r << ": " << row;
    }
}

// Broke: with a key that wraps, the panel filled the window and the return
// line was written over its last row without clearing it: iztype showed
// "(char) Function Return: C      0", the digits of the row below; and a
// long database name ran into the next label.
TEST(ResultsShown, TheReturnLineKeepsItsRowOverAFullPanel) {
    Folder folder;
    // An index on NAME five times: 100-character keys, which wrap, and so
    // does the expression.
    const std::string keys = OPEN + "Alt-I \"i\" Enter \"FIVE\" Enter \"" + FIVE + "\" Enter \"0\" Enter "
                                    "\"0\" Enter Esc Alt-D \"g\" Enter \"1\" Enter Esc Alt-I \"t\" Enter Esc \"t\" Enter ";
    e2e::Run run = folder.run(keys);
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_NE(run.row(0).find("iztype"), std::string::npos) << run.screen();
    expect_one_label_per_row(run);
    int return_row = -1;
    for (int r = 10; r <= 23; ++r)
        if (run.cells(r, 11, 24) == "(char) Function Return: ") return_row = r;
    ASSERT_NE(return_row, -1) << run.screen();
    EXPECT_EQ(run.cells(return_row, 11, 78 - 10), "(char) Function Return: C" + std::string(78 - 10 - 25, ' '))
        << run.screen();
    // The name is cut where its row ends, and the cut is marked.
    const std::string first = run.cells(11, 1, 78);
    const size_t cut = first.find(CUT);
    ASSERT_NE(cut, std::string::npos) << first;
    EXPECT_EQ(first.substr(10, cut - 10), "Selected Database: " + LONG_NAME.substr(0, cut - 29)) << first;
    // The panel gave way, and says so on its last row.
    EXPECT_EQ(run.cells(return_row - 1, 78, 1)[0], CUT) << run.screen();
    EXPECT_EQ(run.row(24)[0], static_cast<char>(0xC8)) << "the window's bottom border stays";
}

// Broke: izseek on a numeric index compared the typed text's bytes with the
// stored numbers and found nothing.
TEST(ResultsShown, IndexSeekOnNumbersFindsTheTypedNumber) {
    Folder folder;
    const std::string keys = OPEN + "Alt-I \"i\" Enter \"QTY\" Enter \"QTY\" Enter \"0\" Enter \"0\" Enter Esc "
                                    "\"s\" Enter \"12\" Enter";
    e2e::Run run = folder.run(keys);
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_NE(run.row(0).find("izseek( index_ref, key_ptr )"), std::string::npos) << run.screen();
    const std::string all = run.screen();
    EXPECT_NE(all.find("Current Key Value:    12."), std::string::npos) << all;
    EXPECT_NE(all.find("(int) Function Return: 0    In Hex: 0"), std::string::npos) << all;
    expect_one_label_per_row(run);
}

// Broke: the file chooser said there were no *.DBF files when every one had
// a long name, and left long names out of a mixed folder.
TEST(ResultsShown, TheFileChooserListsEveryMatchingName) {
    Folder folder;  // LONG_NAME.DBF and S.DBF
    // A name too wide for any drop-down: cut and marked, chosen whole.
    const std::string wide = std::string(70, 'W') + "ide.DBF";
    std::filesystem::copy_file(folder.path / "S.DBF", folder.path / wide);
    e2e::Run menu = folder.run("Enter F1");
    ASSERT_TRUE(menu.waited_for_key()) << menu.status << menu.errors << menu.screen();
    const std::string all = menu.screen();
    EXPECT_NE(all.find(" " + LONG_NAME + ".DBF "), std::string::npos) << all;
    EXPECT_NE(all.find(" S.DBF "), std::string::npos) << all;
    EXPECT_NE(all.find(" " + wide.substr(0, 75) + CUT + " "), std::string::npos) << all;
    EXPECT_EQ(all.find("There are no files"), std::string::npos) << all;

    // Chosen (the names are sorted: LONG_NAME, S, then the wide one).
    e2e::Run chosen = folder.run("Enter F1 Home Enter");
    ASSERT_TRUE(chosen.waited_for_key()) << chosen.status << chosen.errors << chosen.screen();
    EXPECT_NE(chosen.screen().find("Selected Database: " + LONG_NAME.substr(0, 20)), std::string::npos)
        << chosen.screen();
    e2e::Run cut = folder.run("Enter F1 End Enter");
    ASSERT_TRUE(cut.waited_for_key()) << cut.status << cut.errors << cut.screen();
    EXPECT_NE(cut.screen().find("(int) Function Return: 0 "), std::string::npos) << cut.screen();
    EXPECT_NE(cut.screen().find("Selected Database: WWWWWWWWWW"), std::string::npos) << cut.screen();

    // With no long names at all the folder still offers them.
    std::filesystem::remove(folder.path / "S.DBF");
    std::filesystem::remove(folder.path / wide);
    e2e::Run only_long = folder.run("Enter F1");
    ASSERT_TRUE(only_long.waited_for_key()) << only_long.status << only_long.errors;
    EXPECT_NE(only_long.screen().find(" " + LONG_NAME + ".DBF "), std::string::npos) << only_long.screen();
}

}  // namespace
