// The Database drop-down end to end: a database created, filled, marked,
// packed and counted through the menus, the file it leaves on disk, and the
// drop-down's initial item after the first database command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// Screen rows of the result window's lines (its interior starts at row 10,
// column 1; labels stand at interior column 10).
constexpr int DATABASE_ROW = 11;
constexpr int LABEL_COL = 11;

struct Folder : e2e::Folder {
    Folder() : e2e::Folder("dbcmd") {}
    std::string bytes(const char *file) const {
        std::ifstream in((path / file).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The parameter window's title, centred on its top border.
void expect_title(const e2e::Run &run, const std::string &title) {
    EXPECT_NE(run.row(0).find("PARAMETER ENTRY: " + title), std::string::npos) << run.screen();
}

void expect_text(const e2e::Run &run, int row, int col, const std::string &text) {
    EXPECT_EQ(run.cells(row, col, static_cast<int>(text.size())), text) << "row " << row << "\n" << run.screen();
}

// dzcreate from the drop-down's first items: T.DBF with NAME C 10, QTY N 5.
const std::string CREATE =
    "Home Down*2 Enter \"t\" Enter \"2\" Enter \"0\" Enter "
    "\"NAME\" Enter \"C\" Enter \"10\" Enter \"0\" Enter "
    "\"QTY\" Enter \"N\" Enter \"5\" Enter \"0\" Enter ";
// After a result, "w" makes dzwrite current; the record is typed over the
// offered buffer and appended (record number 0).
std::string append(const char *record) {
    return std::string("\"w\" Enter \"") + record + "\" Enter \"0\" Enter ";
}

TEST(DatabaseCommands, CreateFillDeletePackAndCount) {
    Folder folder;

    // The field definitions are asked for on a cleared window, one field at
    // a time.
    e2e::Run fields = e2e::run_workbench(
        "Home Down*2 Enter \"t\" Enter \"2\" Enter \"0\" Enter \"NAME\" Enter \"C\" Enter \"10\" Enter \"0\" Enter",
        folder.path.c_str());
    ASSERT_TRUE(fields.waited_for_key()) << fields.status << fields.errors;
    expect_title(fields, "dzcreate( name, ... )");
    expect_text(fields, 2, 11, "Field Name                                                      ");
    expect_text(fields, 3, 11, "Field Type     ");
    expect_text(fields, 4, 11, "Field Width    ");
    expect_text(fields, 5, 11, "Field Decimals                                                  ");
    EXPECT_EQ(fields.screen().find("Number of Fields"), std::string::npos) << fields.screen();

    const std::string keys = CREATE + append(" Ann          12") + append(" Bob           7") +
                             append(" Cy            3") +
                             // dzdelete(2), dzpack(), then dzreccount() (below dzrecall).
                             "\"d\" Enter \"2\" Enter \"p\" Enter \"r\" Down Enter";
    e2e::Run run = e2e::run_workbench(keys.c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    expect_title(run, "dzreccount()");
    expect_text(run, DATABASE_ROW, LABEL_COL, "Selected Database: T.DBF   ");
    expect_text(run, DATABASE_ROW + 1, LABEL_COL, "Number of Fields:           2 ");
    expect_text(run, DATABASE_ROW + 2, LABEL_COL, "Current Record No:          0 ");
    // The pack read every record; the last one read stays in the buffer.
    expect_text(run, DATABASE_ROW + 3, LABEL_COL, "Database Buffer:    Cy            3 ");
    expect_text(run, DATABASE_ROW + 5, LABEL_COL, "(long) Function Return: 2    In Hex: 2 ");

    // The file holds the two records that were not deleted.
    std::string file = folder.bytes("T.DBF");
    constexpr size_t header = 32 * 3 + 1, record = 16;
    ASSERT_EQ(file.size(), header + 2 * record + 1);
    EXPECT_EQ(file[4], 2);
    EXPECT_EQ(file.substr(header, 2 * record), " Ann          12 Cy            3");
    EXPECT_EQ(file.back(), '\x1a');
}

// More fields than a header holds are refused at once, before any field is
// asked for.
TEST(DatabaseCommands, CreateWithTooManyFieldsIsRefusedAtOnce) {
    Folder folder;
    e2e::Run run = e2e::run_workbench("Home Down*2 Enter \"t\" Enter \"1023\" Enter \"0\" Enter", folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    std::string all = run.screen();
    EXPECT_NE(all.find("Creating File"), std::string::npos) << all;
    EXPECT_NE(all.find("Too Many Fields"), std::string::npos) << all;
    EXPECT_EQ(all.find("Field Name"), std::string::npos) << all;

    e2e::Run after = e2e::run_workbench("Home Down*2 Enter \"t\" Enter \"1023\" Enter \"0\" Enter Space",
                                        folder.path.c_str());
    ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
    expect_text(after, DATABASE_ROW + 2, LABEL_COL, "(int) Function Return: -1    In Hex: ffff ");
    EXPECT_FALSE(fs::exists(folder.path / "T.DBF"));
}

TEST(DatabaseCommands, WriteOffersTheRecordAndLockShowsInThePanel) {
    Folder folder;
    // Record 1 written back unchanged with Enter on the offered buffer, then
    // a copy appended the same way; then the whole file locked.
    const std::string keys = CREATE + append(" Ann          12") + "\"w\" Enter Enter \"1\" Enter " +
                             "\"w\" Enter Enter \"0\" Enter " + "\"l\" Enter \"-1\" Enter \"0\" Enter";
    e2e::Run run = e2e::run_workbench(keys.c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    expect_text(run, DATABASE_ROW, LABEL_COL, "Selected Database: T.DBF   Locked ");
    expect_text(run, DATABASE_ROW + 2, LABEL_COL, "Current Record No:          2 ");
    expect_text(run, DATABASE_ROW + 5, LABEL_COL, "(int) Function Return: 0    In Hex: 0 ");
    std::string file = folder.bytes("T.DBF");
    EXPECT_EQ(file.substr(32 * 3 + 1), " Ann          12 Ann          12\x1a");

    // The write prompt: the record, deletion flag first, on the row below
    // its long label, then the record number.
    e2e::Run prompt = e2e::run_workbench((CREATE + append(" Ann          12") + "\"w\" Enter").c_str(),
                                         folder.path.c_str());
    ASSERT_TRUE(prompt.waited_for_key()) << prompt.status << prompt.errors;
    expect_text(prompt, 2, 11, "Enter Record to Write - <Enter> for Current Buffer");
    expect_text(prompt, 3, 11, " Ann          12   ");
    expect_text(prompt, 4, 11, "Record Number  ");
}

TEST(DatabaseCommands, DropDownOpensAtItsFirstItemAfterTheFirstCommand) {
    struct Case {
        const char *keys;
        int current_row;  // screen row of the highlighted item
    };
    const Case cases[] = {
        {"Alt-F Alt-D", 18},                                      // dzuse( name )
        {"Home Down*9 Enter Alt-F Alt-D", 2},                     // after dzreccount(): dzbottom()
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Run run = e2e::run_workbench(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
        for (int row : {2, 18}) EXPECT_EQ(run.attr[row][11], row == c.current_row ? 0x70 : 7) << "row " << row;
    }
    // dzreccount with no database: -1 as a long, all 32 bits in hexadecimal.
    e2e::Run count = e2e::run_workbench("Home Down*9 Enter");
    ASSERT_TRUE(count.waited_for_key()) << count.status << count.errors;
    expect_text(count, DATABASE_ROW, LABEL_COL, "Selected Database: NONE ");
    expect_text(count, DATABASE_ROW + 2, LABEL_COL, "(long) Function Return: -1    In Hex: ffffffff ");
}

// Esc in a routine's prompts leaves them without calling the routine; it
// used to call it with whatever was typed (Esc after 2 and 4 in dzzap
// removed three records).  In dzcreate's field course Esc leaves it all.
TEST(DatabaseCommands, EscInThePromptsCallsNoRoutine) {
    Folder folder;
    const std::string filled = CREATE + append(" Ann          12") + append(" Bob           7") + append(" Cy            3");
    e2e::Run zap = e2e::run_workbench((filled + "\"z\" Enter \"2\" Tab \"4\" Esc").c_str(), folder.path.c_str());
    ASSERT_TRUE(zap.waited_for_key()) << zap.status << zap.errors << zap.screen();
    EXPECT_NE(zap.screen().find("'dzzap' was not executed."), std::string::npos) << zap.screen();
    EXPECT_EQ(folder.bytes("T.DBF").size(), 97u + 3 * 16 + 1);

    e2e::Run create = e2e::run_workbench(
        "Home Down*2 Enter \"u\" Enter \"3\" Enter \"0\" Enter \"A\" Enter \"C\" Enter \"5\" Enter \"0\" Enter \"B\" Esc",
        folder.path.c_str());
    ASSERT_TRUE(create.waited_for_key()) << create.status << create.errors << create.screen();
    EXPECT_NE(create.screen().find("'dzcreate' was not executed."), std::string::npos) << create.screen();
    EXPECT_FALSE(fs::exists(folder.path / "U.DBF"));
}

// A paste goes into the field being edited, up to its first line end, and
// no further: pasting "3<Enter>stop<Enter>" into dzgo's prompt used to run
// dzgo(3) and then dzpack from the menu.
TEST(DatabaseCommands, APasteStaysInItsField) {
    Folder folder;
    const std::string keys = CREATE + append(" Ann          12") + append(" Bob           7") + append(" Cy            3") +
                             "\"d\" Enter \"2\" Enter \"g\" Enter Paste\"3\\rstop\\r\" Enter";
    e2e::Run run = e2e::run_workbench(keys.c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    expect_title(run, "dzgo( rec_num )");
    expect_text(run, DATABASE_ROW + 2, LABEL_COL, "Current Record No:          3 ");
    EXPECT_EQ(folder.bytes("T.DBF").size(), 97u + 3 * 16 + 1);  // not packed
}

}  // namespace
