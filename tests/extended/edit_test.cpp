// The record editor on the script console: its screen, its commands, and
// what it writes to the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "extended/ext_env.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// T.DBF with NAME C 10, QTY N 5 and ten records "R<i>", i; the editor's
// result comes back as the exit code 50 + result.
void edit_ten_records() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    dzcreate("T", 2, f, 0);
    for (int i = 1; i <= 10; ++i) {
        fzreplace(fzref("NAME"), ("R" + std::to_string(i)).c_str());
        double q = i;
        fzreplace(fzref("QTY"), &q);
        dzwrite(0);
    }
    dzcurrent()->current_record = 0;
    pl_exit(50 + xzedit());
}

struct Editor : ExtTest {
    e2e::Run run;
    void edit(const char *keys) {
        run = e2e::run_child(keys, edit_ten_records, dir_.c_str());
        ASSERT_TRUE(run.finished) << run.status << run.errors;
    }
    // Row 0 up to the database name.
    std::string status() const { return run.cells(0, 0, 46); }
    std::vector<std::string> file() const { return records_on_file("T.DBF"); }
};

std::string status_of(int record, bool deleted = false) {
    std::string n = std::to_string(record);
    return "Record:" + std::string(6 - n.size(), ' ') + n + "  " + (deleted ? "DELETED" : "       ") +
           "  Database: T.DBF";
}

TEST_F(Editor, ShowsTheRecordAsFieldsAndRowZero) {
    edit("");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(status(), status_of(1) + std::string(46 - status_of(1).size(), ' '));
    EXPECT_EQ(run.cells(2, 5, 24), "NAME        R1          ");
    EXPECT_EQ(run.cells(3, 5, 18), "QTY             1 ");
    EXPECT_EQ(run.cells(24, 0, 20), "Press <F1> for Help ");
    EXPECT_EQ(run.cursor_row, 2);
    EXPECT_EQ(run.cursor_col, 17);
}

TEST_F(Editor, ChangedRecordIsWrittenBeforeAMoveAndEscWritesNothing) {
    // "Z" over R1, next record; "Q" over R2, then Esc.
    edit("\"Z\" PgDn \"Q\" Esc");
    EXPECT_EQ(run.exit_code, 50 + 27);
    std::vector<std::string> f = file();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[0], " Z1            1");
    EXPECT_EQ(f[1], stored_record(2));

    edit("\"W\" Tab \"7\" Ctrl-W");
    EXPECT_EQ(run.exit_code, 50 + 23);
    EXPECT_EQ(file()[0], " W1            7");
}

TEST_F(Editor, MovesStayOnTheEndRecordsAndGoToAskedNumbers) {
    struct Case {
        const char *keys;
        int record;
    };
    const Case cases[] = {
        {"PgDn PgDn", 3},
        {"Alt-B PgDn", 10},
        {"Alt-B Alt-T PgUp", 1},
        {"Alt-R \"7\" Enter", 7},
        {"Alt-R \"77\" Enter", 1},   // beyond the record count: unchanged
        {"PgDn Alt-R \"5\" Esc", 2},  // Esc in the dialog
        {"Alt-R \"0\" Enter", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        edit(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.screen();
        EXPECT_EQ(status().substr(0, 13), status_of(c.record).substr(0, 13)) << run.screen();
    }
    edit("Alt-R");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_NE(run.screen().find("Record Number Command"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("Records in Database:    10"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("Enter Record Number:        1"), std::string::npos) << run.screen();
}

TEST_F(Editor, AddInsertDeleteAndRecall) {
    edit("Alt-A \"NEW\" Ctrl-W");
    EXPECT_EQ(run.exit_code, 50 + 23);
    std::vector<std::string> f = file();
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[10], " NEW            ");

    edit("PgDn PgDn Alt-I \"INS\" Ctrl-W");
    EXPECT_EQ(run.exit_code, 50 + 23);
    f = file();
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[2], " INS            ");
    for (int i = 3; i <= 10; ++i) EXPECT_EQ(f[i], stored_record(i)) << i;

    edit("PgDn Alt-D");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(status(), status_of(2, true) + std::string(46 - status_of(2).size(), ' '));
    EXPECT_EQ(file()[1][0], '*');
    edit("PgDn Alt-D Alt-U");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(status().substr(0, 22), status_of(2).substr(0, 22));
    EXPECT_EQ(file()[1], stored_record(2));
}

TEST_F(Editor, HelpScreenAndSeekWithoutAnIndex) {
    edit("F1");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(run.cells(1, 32, 16), "Edit Help Screen");
    EXPECT_EQ(run.cells(4, 22, 15), "Enter Command: ");
    EXPECT_EQ(run.cells(6, 25, 21), "<Alt A>  - Add Record");
    EXPECT_EQ(run.cells(8, 25, 25), "<Alt D>  - Delete Recrord");
    EXPECT_EQ(run.cells(17, 25, 15), "<Esc>    - Exit");
    EXPECT_EQ(run.cells(19, 22, 29), "Press any key to continue ...");
    EXPECT_EQ(run.cursor_row, 4);
    EXPECT_EQ(run.cursor_col, 37);

    // The key that closes the help is not a command; the fields are back.
    edit("F1 PgDn");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(status().substr(0, 13), status_of(1).substr(0, 13));
    EXPECT_EQ(run.cells(2, 5, 24), "NAME        R1          ");

    edit("PgDn Alt-S");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_NE(run.screen().find("Operator Error:"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("The Database does not have an Index File."), std::string::npos);
    edit("PgDn Alt-S Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(status().substr(0, 13), status_of(2).substr(0, 13));
}

// B.DBF: NAME C 5 and AMT N 6 2 left blank, two records.
void edit_blank_amounts() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"NAME", 'C', 5, 0, 0}, {"AMT", 'N', 6, 2, 0}};
    dzcreate("B", 2, f, 0);
    for (const char *name : {"ONE", "TWO"}) {
        fzreplace(fzref("NAME"), name);
        dzwrite(0);
    }
    dzcurrent()->current_record = 0;
    pl_exit(50 + xzedit());
}

// T.DBF as above, then an index on NAME built: the editor starts on the
// record the build read last, as it stands in the file.
void edit_after_a_build() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    dzcreate("T", 2, f, 0);
    for (int i = 1; i <= 10; ++i) {
        fzreplace(fzref("NAME"), ("R" + std::to_string(i)).c_str());
        double q = i;
        fzreplace(fzref("QTY"), &q);
        dzwrite(0);
    }
    izindex("T_NAME", "NAME", 0, 0);
    pl_exit(50 + xzedit());
}

// A build used to leave the record buffer blank: the editor showed the
// record with empty fields, and typing in one field wrote the record back
// with every other field blank.
TEST_F(Editor, AfterAnIndexBuildItShowsAndWritesTheRecordAsInTheFile) {
    run = e2e::run_child("\"Z\"", edit_after_a_build, dir_.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_EQ(run.cells(0, 0, 13), "Record:    10");
    EXPECT_EQ(run.cells(2, 5, 24), "NAME        Z10         ");
    EXPECT_EQ(run.cells(3, 5, 18), "QTY            10 ");
    run = e2e::run_child("\"Z\" Ctrl-W", edit_after_a_build, dir_.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50 + 23);
    std::vector<std::string> f = records_on_file("T.DBF");
    ASSERT_EQ(f.size(), 10u);
    std::string changed = stored_record(10);
    changed[1] = 'Z';
    EXPECT_EQ(f[9], changed);
    EXPECT_EQ(f[8], stored_record(9));
}

// Showing a blank number puts its decimal point into the record buffer;
// that alone is no change of the user's, and nothing is written.
TEST_F(Editor, RecordOnlyShownIsNotWrittenEvenWithABlankNumber) {
    run = e2e::run_child("PgDn PgUp Esc", edit_blank_amounts, dir_.c_str());
    ASSERT_TRUE(run.finished) << run.status << run.errors;
    EXPECT_EQ(run.exit_code, 50 + 27);
    std::vector<std::string> f = records_on_file("B.DBF");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], " ONE        ");
    EXPECT_EQ(f[1], " TWO        ");
}

void edit_without_a_database() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    pl_exit(50 + xzedit());
}

// W.DBF: 45 fields, every fourth a memo field, CWIDE C 40 first.
void edit_many_fields() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    std::vector<FIELD_INFO> f;
    f.push_back({"CWIDE", 'C', 40, 0, 0});
    for (int i = 1; i < 60; ++i) {
        FIELD_INFO x = {"", i % 4 == 0 ? 'M' : 'C', static_cast<int16_t>(i % 4 == 0 ? 10 : 3), 0, 0};
        std::snprintf(x.name, sizeof x.name, "F%d", i);
        f.push_back(x);
    }
    dzcreate("W", static_cast<int16_t>(f.size()), f.data(), 0);
    fzreplace(fzref("CWIDE"), "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    dzwrite(0);
    pl_exit(50 + xzedit());
}

// A database opened under a long path: its name used to run past row 0
// into the field rows, over the field names.
void edit_under_a_long_path() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    const std::string dir(120, 'd');
    ::mkdir(dir.c_str(), 0755);
    FIELD_INFO f[1] = {{"NAME", 'C', 10, 0, 0}};
    dzcreate((dir + "/T").c_str(), 1, f, 0);
    fzreplace(fzref("NAME"), "R1");
    dzwrite(0);
    izindex((dir + "/T_NAME").c_str(), "NAME", 0, 0);
    dzgo(1);
    pl_exit(50 + xzedit());
}

TEST(EditorScreen, LongFileNameIsCutAtTheEndOfRowZero) {
    e2e::Folder folder("xzedit");
    e2e::Run run = e2e::run_child("", edit_under_a_long_path, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_EQ(run.cells(0, 22, 15), "  Database: DDD") << run.screen();
    EXPECT_EQ(run.cells(0, 77, 3), "DDD") << run.screen();
    EXPECT_EQ(run.row(1), std::string(80, ' ')) << run.screen();
    EXPECT_EQ(run.cells(2, 0, 19), "     NAME        R1") << run.screen();
    // No index name behind a database name that reaches the edge.
    EXPECT_EQ(run.screen().find("Index File:"), std::string::npos) << run.screen();
}

TEST(EditorScreen, NoDatabaseAndManyFields) {
    e2e::Folder folder("xzedit");
    e2e::Run run = e2e::run_child("", edit_without_a_database, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_NE(run.screen().find("Edit is not Possible:"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("No database has been opened."), std::string::npos);
    run = e2e::run_child("Enter", edit_without_a_database, folder.path.c_str());
    EXPECT_EQ(run.exit_code, 50 - 1);

    run = e2e::run_child("End", edit_many_fields, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    // The wide character field scrolls within 18 columns: End shows its tail.
    EXPECT_EQ(run.cells(2, 5, 12), "CWIDE       ");
    EXPECT_EQ(run.cells(2, 17, 18), "wxyz0123456789ABCD") << run.screen();
    // Memo fields F4, F8, ... are left out; 42 fields are shown: F1..F55
    // without the memos, the first 21 on the left, the next on the right.
    EXPECT_EQ(run.cells(3, 5, 3), "F1 ");
    EXPECT_EQ(run.cells(5, 5, 3), "F3 ");
    EXPECT_EQ(run.cells(6, 5, 3), "F5 ");
    EXPECT_EQ(run.cells(22, 5, 3), "F26");
    EXPECT_EQ(run.cells(2, 45, 3), "F27");
    EXPECT_EQ(run.cells(22, 45, 3), "F54");
    EXPECT_EQ(run.screen().find("F55"), std::string::npos) << run.screen();
    EXPECT_EQ(run.screen().find("F4 "), std::string::npos);
}

}  // namespace
