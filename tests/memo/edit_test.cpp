// Editing a memo text with an external program: the program gets the work
// file's name as its one argument (no shell sees what was typed), the text
// it leaves becomes the memo, and the work file is gone afterwards whatever
// happened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dbf/dbf_internal.h"
#include "e2e/harness.h"
#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;
namespace fs = std::filesystem;

std::string work_file() {
    char name[9];
    mzwork_name(name, pl_pid());
    return name;
}

class MemoEdit : public MemoTest {
protected:
    // An editor program: a shell script that runs body with the work file
    // as $1 and notes its arguments in ARGS.
    static void editor(const char *name, const std::string &body) {
        write_file(name, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > ARGS\n" + body + "\n");
        ::chmod(name, 0755);
    }
};

TEST_F(MemoEdit, WorkFileNameIsMemoAndFourDigits) {
    struct Case {
        int32_t pid;
        const char *name;
    } cases[] = {{30417, "MEMO0417"}, {7, "MEMO0007"}, {10000, "MEMO0000"}, {99999, "MEMO9999"}};
    for (const Case &c : cases) {
        char name[9];
        mzwork_name(name, c.pid);
        EXPECT_STREQ(name, c.name);
    }
}

// The editor appends a line; the text read back has it, in both forms.
TEST_F(MemoEdit, EditorChangesTheText) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "first line\n"), 11);
    editor("append.sh", "printf 'added by the editor\\n' >> \"$1\"");
    ASSERT_EQ(mzedit(field, 1, "./append.sh", 200), 0);
    EXPECT_EQ(read(field, 1), "first line\nadded by the editor\n");
    EXPECT_EQ(read_file("ARGS"), "1|" + work_file() + "|");
    EXPECT_FALSE(fs::exists(work_file()));

    // A record beyond the last starts from an empty text and is appended.
    ASSERT_EQ(mzedit(field, 5, "./append.sh", 200), 0);
    EXPECT_EQ(dzreccount(), 2);
    EXPECT_EQ(read(field, 2), "added by the editor\n");
    EXPECT_EQ(uzlast_error(), 0);
}

// What the editor leaves beyond size bytes is cut; the text handed to it is
// at most size - 1 characters.
TEST_F(MemoEdit, SizeBoundsBothWays) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, text_of(50)), 50);
    editor("grow.sh", "cp \"$1\" SEEN; printf '%0300d' 0 >> \"$1\"");
    ASSERT_EQ(mzedit(field, 1, "./grow.sh", 20), 0);
    EXPECT_EQ(read_file("SEEN"), text_of(19));
    EXPECT_EQ(read(field, 1), text_of(19) + "0");
    EXPECT_EQ(mzedit(field, 1, "./grow.sh", 0), -1);
    EXPECT_EQ(uzlast_error(), 0);
}

// Names that cannot be run give 600 and change nothing; what is typed never
// reaches a shell.
TEST_F(MemoEdit, EditorThatCannotRunLeavesTheTextAlone) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "unchanged"), 9);
    editor("append.sh", "printf 'x' >> \"$1\"");
    const char *names[] = {"no-such-editor", "./append.sh; touch PWNED", "$(touch PWNED)", "", "NOTES.DBF"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        uzset_last_error(0);
        EXPECT_EQ(mzedit(field, 1, name, 100), -1);
        EXPECT_EQ(uzlast_error(), ERR_MEMO_EDITOR);
        EXPECT_EQ(read(field, 1), "unchanged");
        EXPECT_FALSE(fs::exists(work_file()));
        EXPECT_FALSE(fs::exists("PWNED"));
        EXPECT_FALSE(fs::exists("ARGS"));
    }
}

// The report names the program.
TEST(MemoEditReport, ErrorShowsTheProgramName) {
    e2e::Folder folder("memoedit");
    e2e::Run run = e2e::run_child(
        "",
        [] {
            dzinit_default();
            FIELD_INFO f[] = {{"TEXT", 'M', 10, 0, 0}};
            dzcreate("notes", 1, f, 0);
            mzedit(fzref("TEXT"), 1, "not-an-editor", 100);
        },
        folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    std::string screen = run.screen();
    EXPECT_NE(screen.find("600"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Editing Memo File with Editor"), std::string::npos) << screen;
    EXPECT_NE(screen.find("not-an-editor"), std::string::npos) << screen;
}

// An editor that removes the work file: the open that follows reports, the
// text stays; the dBASE III pair of routines runs the same course.
TEST_F(MemoEdit, EditorThatRemovesTheFileAndTheDbase3Form) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "kept"), 4);
    editor("remove.sh", "rm -f \"$1\"");
    EXPECT_EQ(mzedit(field, 1, "./remove.sh", 100), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    EXPECT_EQ(read(field, 1), "kept");
    ASSERT_EQ(dzclose(), 0);

    field = make_notes3();
    ASSERT_EQ(mtwrite(field, 0, "old", 3), 3);  // record 1, block 1
    editor("append.sh", "printf ' and new' >> \"$1\"");
    uzset_last_error(0);
    ASSERT_EQ(mtedit(field, 1, "./append.sh", 100), 0);
    EXPECT_EQ(std::string(fzptr(field), 10), "         1");  // rewritten in its block
    char buffer[64];
    ASSERT_EQ(mtread(field, 1, buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "old and new");
    EXPECT_EQ(mtread(field, 0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(fs::exists(work_file()));
}

}  // namespace
