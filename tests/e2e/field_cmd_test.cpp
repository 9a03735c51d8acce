// The Field drop-down end to end: the refusal without a database, and field
// routines on a database opened through the menu, with the field picked
// from the field-name menu by its first letter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int LABEL_COL = 11;
// Status panel rows with a database open and a record read (and locked).
constexpr int BUFFER_ROW = 15;
constexpr int RETURN_ROW = 17;
// The Field drop-down's first routine item, and where its texts start.
constexpr int FZDECIMALS_ROW = 4;
constexpr int ITEM_COL = 35;

// PEOPLE.DBF with NAME C 10, QTY N 6 2, BORN D, OK L and one record.
struct Folder : e2e::Folder {
    Folder() : e2e::Folder("fieldcmd") {
        std::string b(32, '\0');
        b[0] = 3;
        b[1] = 126, b[2] = 12, b[3] = 22;
        b[4] = 1;
        b[8] = static_cast<char>(32 * 5 + 1);
        b[10] = 26;
        const struct {
            const char *name;
            char type, width, decimals;
        } fields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
        for (const auto &f : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], f.name, std::strlen(f.name));
            d[11] = f.type;
            d[16] = f.width;
            d[17] = f.decimals;
            b += d;
        }
        b += '\r';
        b += " Ann         1.5019880430N";
        b += '\x1a';
        std::ofstream((path / "PEOPLE.DBF").string(), std::ios::binary) << b;
    }
};

void expect_text(const e2e::Run &run, int row, const std::string &text) {
    EXPECT_EQ(run.cells(row, LABEL_COL, static_cast<int>(text.size())), text) << "row " << row << "\n" << run.screen();
}

// dzuse of PEOPLE and dzgo(1) from the Database drop-down, then the Field
// drop-down.
const std::string OPEN = "Enter \"people\" Enter \"g\" Enter \"1\" Enter Alt-F ";

TEST(FieldCommands, RefusedWithoutADatabase) {
    e2e::Run box = e2e::run_workbench("Alt-F Home Down Enter");
    ASSERT_TRUE(box.waited_for_key()) << box.status << box.errors;
    std::string all = box.screen();
    EXPECT_NE(all.find(" User Error: "), std::string::npos) << all;
    EXPECT_NE(all.find("Do not use the field routines"), std::string::npos) << all;
    EXPECT_NE(all.find("when no database is being used."), std::string::npos) << all;
    EXPECT_EQ(all.find("PARAMETER ENTRY"), std::string::npos) << all;

    // The key that closes the box leaves the drop-down open at the same item.
    e2e::Run after = e2e::run_workbench("Alt-F Home Down Enter Space");
    ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
    EXPECT_EQ(after.screen().find(" User Error: "), std::string::npos) << after.screen();
    EXPECT_EQ(after.cells(FZDECIMALS_ROW, ITEM_COL, 23), "fzdecimals( field_ref )");
    EXPECT_EQ(after.attr[FZDECIMALS_ROW][ITEM_COL], 0x70);
}

TEST(FieldCommands, ReplaceByTypeThenReadBack) {
    Folder folder;
    // fzreplace on QTY with 42.25 and on OK with "t"; then fztype of BORN
    // ("tt": the second item with hot key t) and fzptr of QTY.
    const std::string keys = OPEN + "Home Down*9 Enter \"q\" \"42.25\" Enter " + "Enter \"o\" \"t\" Enter " +
                             "\"tt\" Enter \"b\" ";
    e2e::Run type = e2e::run_workbench(keys.c_str(), folder.path.c_str());
    ASSERT_TRUE(type.waited_for_key()) << type.status << type.errors << type.screen();
    EXPECT_NE(type.row(0).find("PARAMETER ENTRY: fztype( field_ref )"), std::string::npos) << type.screen();
    expect_text(type, 2, "Field Name     BORN  ");
    expect_text(type, BUFFER_ROW, "Database Buffer:    Ann        42.2519880430Y ");
    expect_text(type, RETURN_ROW, "(char) Function Return: D ");

    e2e::Run ptr = e2e::run_workbench((keys + "\"p\" Enter \"q\"").c_str(), folder.path.c_str());
    ASSERT_TRUE(ptr.waited_for_key()) << ptr.status << ptr.errors << ptr.screen();
    expect_text(ptr, RETURN_ROW, "(char *) Function Return:  42.2519880430Y ");

    // "n" stores false again.
    e2e::Run no = e2e::run_workbench((OPEN + "Home Down*9 Enter \"o\" \"t\" Enter Enter \"o\" \"n\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(no.waited_for_key()) << no.status << no.errors;
    expect_text(no, BUFFER_ROW, "Database Buffer:    Ann         1.5019880430N ");

    // fzj_ref beyond the last field: -1 as a long.
    e2e::Run ref = e2e::run_workbench((OPEN + "\"j\" Enter \"5\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(ref.waited_for_key()) << ref.status << ref.errors;
    EXPECT_NE(ref.row(0).find("PARAMETER ENTRY: fzj_ref( j_field )"), std::string::npos) << ref.screen();
    expect_text(ref, RETURN_ROW, "(long) Function Return: -1    In Hex: ffffffff");
}

}  // namespace

namespace {

// fzptr's text lies in the record buffer, which dzclose frees: the next
// command's results must not read it (they once copied it, after the free).
TEST(FieldCommands, TextResultDoesNotOutliveItsCommand) {
    Folder folder;
    e2e::Run run = e2e::run_workbench((OPEN + "\"p\" Enter \"q\" Esc Alt-D \"c\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_NE(run.row(0).find("PARAMETER ENTRY: dzclose()"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("(int) Function Return: 0"), std::string::npos) << run.screen();
}

}  // namespace
