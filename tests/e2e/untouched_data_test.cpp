// Keys that must not change data the user did not touch, through the real
// workbench on the script console: the record editor, dzwrite's offered
// buffer, the keys of a parameter prompt, a screen too small to read, empty
// file names and the help box.  Each case checks the file bytes it leaves.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/dbf.h"
#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// P.DBF: NAME C 20, CITY C 10, BORN D, PAY N 8.2; record 1 has a blank PAY,
// record 2 is marked deleted.
constexpr size_t HEADER = 32 * 5 + 1;
constexpr size_t RECORD = 1 + 20 + 10 + 8 + 8;
const char *const RECORD1 = " Ann                 Dublin    20200229        ";
const char *const RECORD2 = "*Bob                 Cork      19991231   12.50";

void make_people() {
    dzinit(4, 4, 10, 3000);
    FIELD_INFO fields[4] = {{"NAME", 'C', 20, 0, 0}, {"CITY", 'C', 10, 0, 0}, {"BORN", 'D', 8, 0, 0},
                            {"PAY", 'N', 8, 2, 0}};
    if (dzcreate("P.DBF", 4, fields, 0) < 0) pl_exit(1);
    for (const char *record : {RECORD1, RECORD2}) {
        std::memcpy(dzcurrent()->buffer, record, RECORD);
        if (dzwrite(0) != 0) pl_exit(1);
    }
    if (dzclose() != 0) pl_exit(1);
}

// L.DBF: two character fields of 50, a record of 101 bytes.
constexpr size_t LONG_HEADER = 32 * 3 + 1;
constexpr size_t LONG_RECORD = 101;
std::string long_record() {
    std::string r = " ";
    for (int i = 0; i < 100; ++i) r += static_cast<char>('A' + i % 26);
    return r;
}

void make_long() {
    dzinit(4, 4, 10, 3000);
    FIELD_INFO fields[2] = {{"A", 'C', 50, 0, 0}, {"B", 'C', 50, 0, 0}};
    if (dzcreate("L.DBF", 2, fields, 0) < 0) pl_exit(1);
    std::memcpy(dzcurrent()->buffer, long_record().data(), LONG_RECORD);
    if (dzwrite(0) != 0 || dzclose() != 0) pl_exit(1);
}

struct Folder : e2e::Folder {
    explicit Folder(void (*make)()) : e2e::Folder("untouched") {
        e2e::Run made = e2e::run_child("", make, path.c_str());
        EXPECT_EQ(made.exit_code, 97) << made.status << made.errors;
    }
    std::string bytes(const char *file) const {
        std::ifstream in((path / file).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Record n (from 1) of P.DBF as stored.
    std::string record(int n) const { return bytes("P.DBF").substr(HEADER + (n - 1) * RECORD, RECORD); }
    e2e::Run run(const std::string &keys) const { return e2e::run_workbench(keys.c_str(), path.c_str()); }
};

// Opens P.DBF from the dzuse prompt, then starts the record editor on its
// first record.
const std::string EDIT = "Enter \"P\" Enter Esc Alt-X \"e\" Enter ";

// Broke: moving through a date field stored the two-digit year it showed
// (2020-02-29 became 1920-02-29), and a blank number with decimals got its
// point written into the record, which other programs cannot read.
TEST(UntouchedData, EditorMovesThroughFieldsWithoutChangingThem) {
    Folder folder(make_people);
    const std::string before = folder.bytes("P.DBF");
    // Every field visited; PgDn would write a changed record; Ctrl-W too.
    e2e::Run run = folder.run(EDIT + "Tab*3 Enter PgDn PgUp Tab*3 Ctrl-W");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_EQ(folder.bytes("P.DBF"), before);

    // The editor shows the century, and a year typed in full is stored.
    e2e::Run shown = folder.run(EDIT);
    ASSERT_TRUE(shown.waited_for_key()) << shown.status << shown.errors;
    EXPECT_EQ(shown.cells(4, 5, 23), "BORN        Feb/29/2020");
    EXPECT_EQ(shown.cells(5, 5, 20), "PAY              .  ");
    e2e::Run typed = folder.run(EDIT + "Tab*2 \"Mar011999\" Ctrl-W");
    ASSERT_TRUE(typed.waited_for_key()) << typed.status << typed.errors << typed.screen();
    EXPECT_EQ(folder.record(1), " Ann                 Dublin    19990301        ");
}

// Broke: typing past the end of NAME (20 characters in 18 columns) went on
// into CITY; and a record added with Alt-A got a lone "." in PAY.
TEST(UntouchedData, EditorKeysStayInTheirFieldAndAnAddedRecordStaysBlank) {
    Folder folder(make_people);
    e2e::Run run = folder.run(EDIT + "Ctrl-Y \"ABCDEFGHIJKLMNOPQRSTUVWXY\" Ctrl-W");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_EQ(folder.record(1), " ABCDEFGHIJKLMNOPQRSTDublin    20200229        ");
    EXPECT_EQ(run.bells, 5);  // the five characters the full field refused

    // The field scrolls within its 18 columns while it is typed into.
    e2e::Run shown = folder.run(EDIT + "Ctrl-Y \"ABCDEFGHIJKLMNOPQRSTUV\"");
    ASSERT_TRUE(shown.waited_for_key()) << shown.status << shown.errors;
    EXPECT_EQ(shown.cells(2, 17, 19), "CDEFGHIJKLMNOPQRST ");
    EXPECT_EQ(shown.cells(3, 17, 10), "Dublin    ");

    e2e::Run added = folder.run(EDIT + "Alt-A \"Zed\" PgUp Esc");
    ASSERT_TRUE(added.waited_for_key()) << added.status << added.errors << added.screen();
    EXPECT_EQ(folder.record(3), " Zed                                           ");
}

// Broke: Enter on dzwrite's offered buffer blanked everything after its
// 80th character.
TEST(UntouchedData, WriteOfTheOfferedBufferKeepsALongRecordWhole) {
    Folder folder(make_long);
    // dzgo(1), then dzwrite with the buffer as offered: to record 1, then
    // appended as record 2.
    e2e::Run run = folder.run("Enter \"L\" Enter \"g\" Enter \"1\" Enter \"w\" Enter Enter \"1\" Enter "
                              "\"w\" Enter Enter \"0\" Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_EQ(folder.bytes("L.DBF").substr(LONG_HEADER), long_record() + long_record() + "\x1a");

    // Typed text still replaces the characters the prompt shows.
    e2e::Run typed = folder.run("Enter \"L\" Enter \"g\" Enter \"1\" Enter \"w\" Enter Right \"xyz\" Enter \"1\" Enter");
    ASSERT_TRUE(typed.waited_for_key()) << typed.status << typed.errors << typed.screen();
    std::string changed = long_record();
    changed.replace(1, 3, "xyz");
    EXPECT_EQ(folder.bytes("L.DBF").substr(LONG_HEADER, LONG_RECORD), changed);
}

// Broke: F1, Alt+letter, PgUp and the function keys ended the prompts and
// ran the routine (F1 in dzwrite's prompt appended a record).
TEST(UntouchedData, OnlyTheAcceptingKeysRunARoutineFromItsPrompts) {
    struct Case {
        const char *keys;  // typed in dzwrite's first prompt (record number blank: append)
        bool runs;
    };
    const Case cases[] = {
        {"F1", false},         {"Alt-A", false}, {"PgUp", false}, {"F10", false},
        {"0x8500", false},     {"0x8600", false}, {"Ctrl-PgUp", false},
        {"Esc", false},        {"Ctrl-Q", false},
        {"Enter Enter", true}, {"Ctrl-W", true},  {"PgDn", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Folder folder(make_people);
        const std::string before = folder.bytes("P.DBF");
        e2e::Run run = folder.run(EDIT.substr(0, EDIT.find("Alt-X")) + "\"w\" Enter " + c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
        const std::string after = folder.bytes("P.DBF");
        if (c.runs) {
            EXPECT_EQ(after.size(), before.size() + RECORD) << run.screen();
        } else {
            EXPECT_EQ(after, before) << run.screen();
        }
    }
}

// Broke: below 80 x 25 nothing readable showed and the keys still acted:
// Alt+D Home p Enter packed the file.
TEST(UntouchedData, KeysAtATooSmallScreenAreNotActedOn) {
    struct Case {
        const char *size;
        bool packs;
    };
    const Case cases[] = {{"Size=60x20", false}, {"Size=79x25", false}, {"Size=80x24", false},
                          {"Size=80x25", true},  {"Size=100x40", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Folder folder(make_people);
        e2e::Run run = folder.run("Enter \"P\" Enter Esc " + std::string(c.size) + " Alt-D Home \"p\" Enter");
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
        EXPECT_EQ(folder.bytes("P.DBF").size(), HEADER + (c.packs ? 1 : 2) * RECORD + 1);
    }
    // Esc still goes back, and once the screen is big enough again the keys
    // act: Esc leaves the dzgo prompt unrun, then dzpack runs.
    Folder folder(make_people);
    e2e::Run run =
        folder.run("Enter \"P\" Enter Esc \"g\" Enter Size=60x20 \"1\" Esc Size=80x25 Esc Alt-D Home \"p\" Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors << run.screen();
    EXPECT_EQ(folder.bytes("P.DBF").size(), HEADER + RECORD + 1);
}

// Broke: dzcreate and izindex with an empty name made the hidden files
// ".DBF" and ".NDX".
TEST(UntouchedData, AnEmptyFileNameIsRefused) {
    Folder folder(make_people);
    e2e::Run create = folder.run("Home Down*2 Enter Enter \"1\" Enter \"0\" Enter \"A\" Enter \"C\" Enter \"5\" Enter \"0\" Enter");
    ASSERT_TRUE(create.waited_for_key()) << create.status << create.errors << create.screen();
    EXPECT_NE(create.screen().find("Creating File"), std::string::npos) << create.screen();
    EXPECT_NE(create.screen().find(".DBF"), std::string::npos) << create.screen();
    EXPECT_FALSE(fs::exists(folder.path / ".DBF"));

    e2e::Run index = folder.run("Enter \"P\" Enter Esc Alt-I \"i\" Enter Enter \"NAME\" Enter \"0\" Enter \"0\" Enter");
    ASSERT_TRUE(index.waited_for_key()) << index.status << index.errors << index.screen();
    EXPECT_NE(index.screen().find("Creating File"), std::string::npos) << index.screen();
    EXPECT_FALSE(fs::exists(folder.path / ".NDX"));
    // Blanks and a folder name are no names either.
    e2e::Run blanks = folder.run("Enter \"P\" Enter Esc Alt-I \"i\" Enter \"   \" Enter \"NAME\" Enter \"0\" Enter \"0\" Enter");
    ASSERT_TRUE(blanks.waited_for_key()) << blanks.status << blanks.errors << blanks.screen();
    EXPECT_FALSE(fs::exists(folder.path / ".NDX"));
}

// Broke: Enter closed the help box and, handed on to the bar, opened it
// again at once.
TEST(UntouchedData, TheKeyThatClosesTheHelpBoxIsOnlyTheBoxs) {
    e2e::Run open = e2e::run_workbench("Alt-H Enter");
    ASSERT_TRUE(open.waited_for_key()) << open.status << open.errors;
    EXPECT_NE(open.screen().find(" HELP "), std::string::npos) << open.screen();
    e2e::Run closed = e2e::run_workbench("Alt-H Enter Enter");
    ASSERT_TRUE(closed.waited_for_key()) << closed.status << closed.errors;
    EXPECT_EQ(closed.screen().find(" HELP "), std::string::npos) << closed.screen();
    EXPECT_EQ(closed.attr[0][67], 0x70) << "Help stays the current bar item";
}

}  // namespace
