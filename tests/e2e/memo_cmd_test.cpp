// The Memo drop-down end to end: the memo field in use, reading and writing
// through the prompts, the confirmations that run nothing on "n", the check
// box, and the editor.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a caller that indexes into the result has
// to check its size first.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// NOTES.DBF with NAME C 10, NOTES M, QTY N 5, EXTRA M and two records;
// record 1's NOTES text (100 characters, block 1) is in NOTES.DBT, record 2
// has none.  PLAIN.DBF has no memo field.
struct Folder : e2e::Folder {
    // Puts together a dBASE table header: 32 fixed bytes, a 32-byte descriptor per field and a
    // closing carriage return. Numbers are stored in their low byte alone: the header length is
    // 161 for four fields and still fits with six (225), but not with seven (257).
    static std::string header(const std::vector<std::pair<std::string, char>> &fields, int records, int length) {
        std::string b(32, '\0');
        b[0] = static_cast<char>(0x8B);
        b[1] = 126, b[2] = 12, b[3] = 24;
        b[4] = static_cast<char>(records);
        b[8] = static_cast<char>(32 * (fields.size() + 1) + 1);
        b[10] = static_cast<char>(length);
        for (const auto &[name, type] : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], name.data(), name.size());
            d[11] = type;
            // The widths have to agree with the `length` argument, which also counts the deletion
            // flag: 1 + 10 + 10 + 5 + 10 = 36 for NOTES.DBF, 1 + 10 = 11 for PLAIN.DBF.
            d[16] = type == 'M' ? 10 : type == 'N' ? 5 : 10;
            b += d;
        }
        return b + '\r';
    }
    static std::string text100() {
        std::string t;
        for (int i = 0; i < 100; ++i) t += static_cast<char>('A' + i % 26);
        return t;
    }
    // The files are complete when the constructor returns: each ofstream is a temporary that
    // closes, and so flushes, at the end of its statement.
    Folder() : e2e::Folder("memocmd") {
        std::string b = header({{"NAME", 'C'}, {"NOTES", 'M'}, {"QTY", 'N'}, {"EXTRA", 'M'}}, 2, 36);
        // Deletion flag, NAME, NOTES, QTY and EXTRA follow each other without separators. NOTES
        // holds the block number in ten digits; ten blanks there, as in Bob's record, mean no memo
        // text.
        b += " Ann       0000000001    1          ";
        b += " Bob                     2          ";
        b += '\x1a';
        std::ofstream((path / "NOTES.DBF").string(), std::ios::binary) << b;
        std::string t(512, '\0');
        t[0] = 2;  // the chain head: the first block beyond the end
        std::memcpy(&t[8], "NOTES", 5);
        t[18] = 2, t[19] = 1, t[21] = 2;
        // The length argument is needed because the literal contains a zero byte; without it the
        // string would end after three bytes here and after one in the next line.
        std::string entry("\xff\xff\x08\x00", 4);
        entry += std::string("\x6c\x00\x00\x00", 4);  // 100 + 8
        t += entry + text100();
        std::ofstream((path / "NOTES.DBT").string(), std::ios::binary) << t;
        std::string p = header({{"NAME", 'C'}}, 0, 11) + '\x1a';
        std::ofstream((path / "PLAIN.DBF").string(), std::ios::binary) << p;
    }
};

// dzuse of a database from the Database drop-down, then the Memo drop-down.
// The Memo drop-down's items from the top (the separator is skipped).
std::string item(int k) { return "Home Down*" + std::to_string(k) + " "; }
// Each string starts with Home, so the count of Downs holds whatever item was current before, and
// ends with a blank so that more keys can be appended. item(8) is mtexist: mzwrite is 6 and the
// separator takes no step, which makes mtedit 7.
const std::string kCheck = "Home ", kConvert = item(1), kEdit = item(2), kRead = item(4), kRenamed = item(5),
                  kWrite = item(6), kMtexist = item(8);

// The key that ends the results display opens the Memo drop-down.
std::string open(const char *name) { return std::string("Enter \"") + name + "\" Enter Alt-M "; }

bool shows(const e2e::Run &run, const std::string &text) { return run.screen().find(text) != std::string::npos; }

TEST(MemoCommands, NoMemoFieldGivesTheBoxButTheFileCommandsRun) {
    Folder folder;
    struct Case {
        std::string keys;
        bool box;
    } cases[] = {
        {"Alt-M " + kRead + "Enter", true},                    // no database
        {open("plain") + kRead + "Enter", true},           // no memo field
        {open("plain") + kMtexist + "Enter", true},
        {open("plain") + kConvert + "Enter", false},         // mzconvert
        {open("plain") + kRenamed + "Enter", false},         // mzrenamed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Run run = e2e::run_workbench(c.keys.c_str(), folder.path.c_str());
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
        // `box` decides both ways: with it the message has to be there and the parameter window
        // not, without it the reverse.
        EXPECT_EQ(shows(run, "There are no Memo Fields in the Database."), c.box) << run.screen();
        EXPECT_EQ(shows(run, "Press a Key"), c.box) << run.screen();
        EXPECT_EQ(shows(run, "PARAMETER ENTRY"), !c.box) << run.screen();
        if (!c.box) {
            EXPECT_TRUE(shows(run, "memo_file_name")) << run.screen();
            EXPECT_FALSE(shows(run, "Using Memo Field")) << run.screen();
        }
    }
    // The box's key returns to the drop-down.
    e2e::Run after = e2e::run_workbench((open("plain") + kRead + "Enter Space").c_str(), folder.path.c_str());
    ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
    EXPECT_FALSE(shows(after, "There are no Memo Fields")) << after.screen();
    // The mzread line belongs to the drop-down, so this shows that the menu is open again and not
    // just that the box is gone.
    EXPECT_TRUE(shows(after, "mzread( field_ref, rec_num, str, str_len )")) << after.screen();
}

// The first memo field of the four is used: NOTES, not EXTRA.
TEST(MemoCommands, ReadShowsTheFirst81CharactersOfTheFirstMemoField) {
    Folder folder;
    e2e::Run run = e2e::run_workbench((open("notes") + kRead + "Enter \"1\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_TRUE(shows(run, "Using Memo Field: NOTES")) << run.screen();
    std::string screen = run.screen();
    size_t at = screen.find("Parameter 'str': ");
    ASSERT_NE(at, std::string::npos) << screen;
    // The text runs on into the next row of the window; join the rows
    // again without the window's borders.
    std::string shown;
    // Starts behind the 17 characters of the label. Up to 90 characters are collected, more than
    // the 81 compared, so that the one after them can be looked at too.
    for (size_t i = at + 17; i < screen.size() && shown.size() < 90; ++i)
        if (screen[i] != '|' && screen[i] != '\n' && screen[i] != '\xBA') shown += screen[i];
    // The last character compared has index 80 and is 'C' (80 % 26 = 2). The text would go on with
    // 'D', so the blank at index 81 shows that it was cut there.
    EXPECT_EQ(shown.substr(0, 81), Folder::text100().substr(0, 81)) << screen;
    EXPECT_EQ(shown[81], ' ') << screen;

    e2e::Run none = e2e::run_workbench((open("notes") + kRead + "Enter \"2\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(none.waited_for_key()) << none.status << none.errors;
    EXPECT_TRUE(shows(none, "(int) Function Return: 0    In Hex: 0")) << none.screen();
}

// mzwrite stores the whole prompt slot: "abc" and the blanks behind it.
TEST(MemoCommands, WriteStoresTheWholeSlot) {
    Folder folder;
    e2e::Run run = e2e::run_workbench(
        (open("notes") + kWrite + "Enter \"2\" Enter \"abc\" Enter Space " + kRead + "Enter \"2\" Enter").c_str(),
        folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_TRUE(shows(run, "Parameter 'str': abc")) << run.screen();
    std::string dbt = slurp(folder.path / "NOTES.DBT");
    // The chain head was 2, so the new entry starts at 2 * 512 = 1024, with 8 bytes before its
    // text. The size is checked first because substr throws when its start is beyond the end.
    ASSERT_GE(dbt.size(), 1024u + 8u + 80u);
    // substr runs to the end of the file, so this also fixes the length: 3 letters and 77 blanks,
    // and nothing may follow.
    EXPECT_EQ(dbt.substr(1024 + 8), "abc" + std::string(77, ' '));
}

TEST(MemoCommands, ConfirmationsRunNothingOnN) {
    Folder folder;
    const std::string before = slurp(folder.path / "NOTES.DBT");
    struct Case {
        const char *item;
        const char *title;
        const char *line;
        const char *declined;
    } cases[] = {
        {kConvert.c_str(), " Memo File Conversion ", "is a dBASE III (III PLUS) memo file to be", "'mzconvert' was not executed."},
        {kRenamed.c_str(), " Memo File Renaming ", "been renamed using DOS ?  (Y/N)", "'mzrenamed' was not executed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // PLAIN.DBF is in use, so NOTES.DBT can come from the typed name alone. The first run
        // stops at the question; the second replays the same keys and answers it.
        std::string keys = open("plain") + c.item + "Enter \"notes\" Enter";
        e2e::Run box = e2e::run_workbench(keys.c_str(), folder.path.c_str());
        ASSERT_TRUE(box.waited_for_key()) << box.status << box.errors;
        EXPECT_TRUE(shows(box, c.title)) << box.screen();
        EXPECT_TRUE(shows(box, "Are you sure the file")) << box.screen();
        EXPECT_TRUE(shows(box, "NOTES.DBT")) << box.screen();
        EXPECT_TRUE(shows(box, c.line)) << box.screen();

        e2e::Run no = e2e::run_workbench((keys + " \"n\"").c_str(), folder.path.c_str());
        ASSERT_TRUE(no.waited_for_key()) << no.status << no.errors;
        EXPECT_TRUE(shows(no, c.declined)) << no.screen();
        // The message is not enough: a declined command must leave the file byte for byte as the
        // constructor wrote it.
        EXPECT_EQ(slurp(folder.path / "NOTES.DBT"), before);
    }
    // "Y" runs the conversion.
    e2e::Run yes = e2e::run_workbench((open("plain") + kConvert + "Enter \"notes\" Enter \"Y\"").c_str(),
                                      folder.path.c_str());
    ASSERT_TRUE(yes.waited_for_key()) << yes.status << yes.errors;
    EXPECT_TRUE(shows(yes, "(int) Function Return: 0    In Hex: 0")) << yes.screen();
}

TEST(MemoCommands, CheckShowsTheCountsInABoxAndNoReturnValue) {
    Folder folder;
    e2e::Run box = e2e::run_workbench((open("notes") + kCheck + "Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(box.waited_for_key()) << box.status << box.errors;
    EXPECT_TRUE(shows(box, " mzcheck Results ")) << box.screen();
    for (const char *line : {"No. of Entries in Free Chain:", "No. of Blocks in Free Chain:",
                             "No. of Adjacent Entries in Free Chain:", "No. of Lost Blocks:", "No. of Blocks Used:"})
        EXPECT_TRUE(shows(box, line)) << line << "\n" << box.screen();
    EXPECT_TRUE(shows(box, "    1")) << box.screen();  // one block used

    e2e::Run after = e2e::run_workbench((open("notes") + kCheck + "Enter Space").c_str(), folder.path.c_str());
    ASSERT_TRUE(after.waited_for_key()) << after.status << after.errors;
    // The box takes the place of the results display, so the key that closes it must not bring up
    // a return value.
    EXPECT_FALSE(shows(after, "Function Return")) << after.screen();
    EXPECT_FALSE(shows(after, " mzcheck Results ")) << after.screen();
}

// mzedit with an editor program that appends a line: the text has it.
TEST(MemoCommands, EditRunsTheEditorOnTheChosenRecord) {
    Folder folder;
    // The script gets the file to edit as its first argument and appends without a newline. Its
    // stream is closed by the end of the statement, before the program executes it.
    std::ofstream((folder.path / "add.sh").string()) << "#!/bin/sh\nprintf ' edited' >> \"$1\"\n";
    ::chmod((folder.path / "add.sh").c_str(), 0755);
    std::string keys = open("notes") + kEdit + "Enter \"2\" Enter \"./add.sh\" Enter \"100\" Enter";
    e2e::Run run = e2e::run_workbench(keys.c_str(), folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_TRUE(shows(run, "(int) Function Return: 0    In Hex: 0")) << run.screen();
    EXPECT_TRUE(shows(run, "Using Memo Field: NOTES")) << run.screen();

    // The same keys run again on the same folder, so this is a second edit. It has to start from
    // the text the first one stored, which is why the word is expected twice below; the second
    // blank after the colon is the first character appended.
    e2e::Run read = e2e::run_workbench((keys + " Space " + kRead + "Enter \"2\" Enter").c_str(), folder.path.c_str());
    ASSERT_TRUE(read.waited_for_key()) << read.status << read.errors;
    EXPECT_TRUE(shows(read, "Parameter 'str':  edited edited")) << read.screen();
}

}  // namespace
