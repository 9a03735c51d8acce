// "dzuse( name )" from the Database drop-down, end to end: the file chooser
// of the .DBF files in the current directory, opening the chosen file, and
// the status panel that describes it; and the informative box in a folder
// without .DBF files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr int WAITING = 99;  // the script ran out: the program waited for a key

// A folder of its own, with .DBF files of one character and one numeric
// field and the given records.
struct Folder : e2e::Folder {
    Folder() : e2e::Folder("dzuse") {}

    // Fields NAME C 10 and AGE N 3; records are the 13 field characters.
    void database(const char *file, const std::vector<std::string> &records) const {
        std::string b(32, '\0');
        b[0] = 3;
        b[1] = 126, b[2] = 12, b[3] = 22;
        b[4] = static_cast<char>(records.size());
        b[8] = 97;   // header length 32 x 3 + 1
        b[10] = 14;  // record length 1 + 10 + 3
        const struct {
            const char *name;
            char type;
            char width;
        } fields[] = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};
        for (const auto &f : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], f.name, std::strlen(f.name));
            d[11] = f.type;
            d[16] = f.width;
            b += d;
        }
        b += '\r';
        for (const std::string &r : records) b += " " + r;
        b += '\x1a';
        std::ofstream((path / file).string(), std::ios::binary) << b;
    }
};

void expect_cells(const e2e::Run &run, int row, int col, const std::string &text, uint8_t attr) {
    EXPECT_EQ(run.cells(row, col, static_cast<int>(text.size())), text) << "row " << row << "\n" << run.screen();
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(run.attr[row][col + i], attr) << "attribute at row " << row << ", column " << col + i;
    }
}

const std::string BLANK_INTERIOR(78, ' ');

TEST(DzuseCommand, ChoosesAFileOnF1AndShowsItsStatus) {
    Folder folder;
    folder.database("CARS.DBF", {"Saab       12"});
    folder.database("PEOPLE.DBF", {"Alice      31", "Bob        42"});

    // The prompt, with the chooser's hint on the message line.
    e2e::Run prompt = e2e::run_workbench("Enter", folder.path.c_str());
    ASSERT_EQ(prompt.exit_code, WAITING) << prompt.status;
    EXPECT_NE(prompt.row(0).find("PARAMETER ENTRY: dzuse( name )"), std::string::npos) << prompt.screen();
    expect_cells(prompt, 2, 11, "File Name", 7);
    expect_cells(prompt, 2, 26, std::string(40, ' '), 0x70);
    expect_cells(prompt, 24, 0, "Press <F1> for a menu of choices", 7);

    // F1 drops the menu of both files below the field, the first current.
    e2e::Run menu = e2e::run_workbench("Enter F1", folder.path.c_str());
    ASSERT_EQ(menu.exit_code, WAITING) << menu.status;
    const std::string top = "\xDA" + std::string(12, '\xC4') + "\xBF";
    const std::string bottom = "\xC0" + std::string(12, '\xC4') + "\xD9";
    expect_cells(menu, 3, 26, top, 7);
    expect_cells(menu, 4, 26, "\xB3 ", 7);
    expect_cells(menu, 4, 28, "CARS.DBF", 0x70);
    expect_cells(menu, 5, 26, "\xB3 ", 7);
    expect_cells(menu, 5, 28, "P", 0x0F);
    expect_cells(menu, 5, 29, "EOPLE.DBF \xB3", 7);
    expect_cells(menu, 6, 26, bottom, 7);

    // Choosing the second file opens it and shows the status panel.
    e2e::Run opened = e2e::run_workbench("Enter F1 Down Enter", folder.path.c_str());
    ASSERT_EQ(opened.exit_code, WAITING) << opened.status;
    expect_cells(opened, 2, 26, "PEOPLE.DBF" + std::string(30, ' '), 0x70);
    const std::vector<std::string> panel = {
        "",
        "          Selected Database: PEOPLE.DBF",
        "          Number of Fields:           2",
        "          Current Record No:          0",
        "          Database Buffer:   " + std::string(14, ' '),
        "",
        "          (int) Function Return: 0    In Hex: 0",
    };
    EXPECT_NE(opened.row(9).find(" Return Code and Status Information "), std::string::npos) << opened.screen();
    for (int r = 10; r <= 23; ++r) {
        size_t i = static_cast<size_t>(r - 10);
        std::string text = i < panel.size() ? panel[i] : "";
        expect_cells(opened, r, 1, text + std::string(78 - text.size(), ' '), 7);
    }

    // The key after the results gives the menus back as they were.
    e2e::Run start = e2e::run_workbench("", folder.path.c_str());
    e2e::Run back = e2e::run_workbench("Enter F1 Down Enter Esc", folder.path.c_str());
    ASSERT_EQ(back.exit_code, WAITING) << back.status;
    for (int r = 0; r < e2e::ROWS; ++r) EXPECT_EQ(back.row(r), start.row(r)) << "row " << r;
}

TEST(DzuseCommand, AKeyWithAHighScanCodeAfterTheResultsKeepsTheMenus) {
    // Ctrl-PgUp (0x8400) after the results used to end the menus and the
    // program, because as a 16-bit value it is negative.
    Folder folder;
    folder.database("CARS.DBF", {"Saab       12"});
    e2e::Run start = e2e::run_workbench("", folder.path.c_str());
    e2e::Run after = e2e::run_workbench("Enter F1 Enter Ctrl-PgUp", folder.path.c_str());
    ASSERT_EQ(after.exit_code, WAITING) << after.status << "\n" << after.screen();
    for (int r = 0; r < e2e::ROWS; ++r) EXPECT_EQ(after.row(r), start.row(r)) << "row " << r;
}

TEST(DzuseCommand, WithoutDbfFilesInformsFirstThenPromptsPlainly) {
    Folder folder;
    std::ofstream((folder.path / "NOTES.TXT").string()) << "not a database\n";

    e2e::Run box = e2e::run_workbench("Enter", folder.path.c_str());
    ASSERT_EQ(box.exit_code, WAITING) << box.status;
    // The box: five lines, 39 characters wide, centred; the title on its top.
    expect_cells(box, 8, 29, " Informative Message: ", 0x0F);
    expect_cells(box, 10, 21, "There are no files for wildcard pattern", 7);
    expect_cells(box, 11, 21, "*.DBF" + std::string(34, ' '), 7);
    expect_cells(box, 12, 21, "in the current directory.", 7);
    expect_cells(box, 13, 21, std::string(39, ' '), 7);
    expect_cells(box, 14, 21, "Press a key.", 7);

    // After a key, a plain prompt without the chooser's hint.
    e2e::Run plain = e2e::run_workbench("Enter Space", folder.path.c_str());
    ASSERT_EQ(plain.exit_code, WAITING) << plain.status;
    expect_cells(plain, 2, 11, "File Name", 7);
    expect_cells(plain, 2, 26, std::string(40, ' '), 0x70);
    EXPECT_EQ(plain.row(3).substr(1, 78), BLANK_INTERIOR) << plain.screen();
    EXPECT_EQ(plain.row(24), std::string(80, ' '));
}

// A database that may not be written opens for reading and moving; the
// first write reports its error with the system's reason.  (It could not be
// opened at all, and every failed open showed only "Opening File".)
TEST(DzuseCommand, ReadOnlyDatabaseOpensAndTheFirstWriteSaysWhy) {
    Folder folder;
    folder.database("LOCKED.DBF", {"Alice      31"});
    std::filesystem::permissions(folder.path / "LOCKED.DBF", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::group_read |
                                                                  std::filesystem::perms::others_read);
    // Root may write anything: the workbench runs as nobody instead.
    auto as_nobody = [] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(96);
        workbench_start();
    };
    e2e::Run run = e2e::run_child("Enter \"LOCKED\" Enter \"g\" Enter \"1\" Enter \"w\" Enter Enter \"1\" Enter",
                                  as_nobody, folder.path.c_str());
    ASSERT_EQ(run.exit_code, WAITING) << run.status << run.errors;
    const std::string screen = run.screen();
    EXPECT_NE(screen.find("Error Number:    160"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Writing to File"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Permission denied"), std::string::npos) << screen;

    // Opening and reading worked: the results before the write show record 1.
    e2e::Run read = e2e::run_child("Enter \"LOCKED\" Enter \"g\" Enter \"1\" Enter", as_nobody, folder.path.c_str());
    ASSERT_EQ(read.exit_code, WAITING) << read.status << read.errors;
    EXPECT_NE(read.screen().find("Current Record No:          1"), std::string::npos) << read.screen();
    EXPECT_NE(read.screen().find("Alice      31"), std::string::npos) << read.screen();
}

TEST(DzuseCommand, AFailedOpenSaysWhy) {
    Folder folder;
    std::filesystem::create_directories(folder.path / "FOLDER.DBF");
    // (No .DBF file to choose: the informative box takes the first key.)
    e2e::Run run = e2e::run_workbench("Enter Space \"FOLDER\" Enter", folder.path.c_str());
    ASSERT_EQ(run.exit_code, WAITING) << run.status;
    const std::string screen = run.screen();
    EXPECT_NE(screen.find("Opening File"), std::string::npos) << screen;
    EXPECT_NE(screen.find("FOLDER.DBF"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Is a directory"), std::string::npos) << screen;
}

}  // namespace
