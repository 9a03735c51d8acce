// Editing a memo text with an external program: the program gets the work
// file's name as its one argument (no shell sees what was typed), the text
// it leaves becomes the memo, and the work file is gone afterwards whatever
// happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Nothing is cut: a text longer than the size is not handed to the editor,
// an edited text longer than the size is refused, and either way the old
// text stays.  A text of exactly the size goes both ways; an editor that
// leaves the text as it was writes nothing.  (A 1,620-character text was
// once stored cut to 99 after an editor that changed nothing.)
TEST_F(MemoEdit, NothingIsCutAndAnUntouchedTextIsNotWritten) {
    struct Case {
        const char *what;
        size_t old_length;
        const char *body;   // the editor's script
        int16_t size;
        int16_t result;
        const char *stored;  // "old", "none" or the text the file then holds
    } cases[] = {
        {"a longer text is not edited", 1620, "echo ran > RAN", 99, -1, "old"},
        {"an edited text longer than the size", 50, "printf '%0100d' 0 > \"$1\"", 99, -1, "old"},
        {"an edited text of the size", 50, "printf '%099d' 0 > \"$1\"", 99, 0, "0"},
        {"a text of the size, untouched", 99, "echo ran > RAN", 99, 0, "old"},
        {"an editor that changes nothing", 1620, "echo ran > RAN", 2000, 0, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, text_of(c.old_length)), static_cast<int16_t>(c.old_length));
        ASSERT_EQ(dzclose(), 0);
        const Bytes dbt = slurp("NOTES.DBT"), dbf = slurp("NOTES.DBF");
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        editor("ed.sh", c.body);
        uzset_last_error(0);
        EXPECT_EQ(mzedit(field, 1, "./ed.sh", c.size), c.result);
        EXPECT_EQ(uzlast_error(), c.result < 0 ? ERR_MEMO_EDITOR : 0);
        EXPECT_FALSE(fs::exists(work_file()));
        if (std::string(c.stored) == "old") {
            EXPECT_EQ(read(field, 1), text_of(c.old_length));
            ASSERT_EQ(dzclose(), 0);
            EXPECT_TRUE(slurp("NOTES.DBT") == dbt) << "the memo file was written";
            EXPECT_TRUE(slurp("NOTES.DBF") == dbf) << "the database was written";
        } else {
            EXPECT_EQ(read(field, 1), std::string(98, '0') + "0");
            ASSERT_EQ(dzclose(), 0);
        }
        EXPECT_EQ(fs::exists("RAN"), std::string(c.what) != "a longer text is not edited" && c.body[0] == 'e');
        fs::remove("RAN");
    }
    ASSERT_GE(dzuse("notes"), 0);
    EXPECT_EQ(mzedit(fzref("TEXT"), 1, "./ed.sh", 0), -1);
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

// Another user of the folder plants links under the work file's names
// (one to a file the user may write, one dangling): the work file is made
// under a name nobody holds, and neither link is followed.  The work file
// was once opened with create and truncate, which followed such links.
TEST_F(MemoEdit, WorkFileIsNeverMadeThroughAPlantedLink) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "old"), 3);
    write_file("TARGET", "precious");
    char first[9], second[9], third[9];
    mzwork_name(first, pl_pid());
    mzwork_name(second, pl_pid() + 1);
    mzwork_name(third, pl_pid() + 2);
    pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        bool ok = ::symlink("TARGET", first) == 0 && ::symlink("CREATED", second) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(planter, &status, 0), planter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    editor("append.sh", "cp \"$1\" SEEN; ls -l \"$1\" > MODE; printf ' and new' >> \"$1\"");
    ASSERT_EQ(mzedit(field, 1, "./append.sh", 100), 0);
    EXPECT_EQ(read(field, 1), "old and new");
    EXPECT_EQ(read_file("ARGS"), std::string("1|") + third + "|");
    EXPECT_EQ(read_file("MODE").substr(0, 10), "-rw-------");
    EXPECT_EQ(read_file("TARGET"), "precious");
    EXPECT_FALSE(fs::exists("CREATED"));
    EXPECT_TRUE(fs::is_symlink(first));  // other people's links stay
    EXPECT_FALSE(fs::exists(third));
}

// A second process keeps putting links to another file under the work
// file's names while texts are edited: every edit either works or leaves
// the old text, and the other file is never read into a text nor written.
TEST_F(MemoEdit, LinksPlantedDuringEditsAreNeverFollowed) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "start"), 5);
    write_file("SECRET", "secret");
    const int32_t pid = pl_pid();
    pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        for (long round = 0; round < 2000000; ++round) {
            char name[9];
            mzwork_name(name, pid + static_cast<int32_t>(round % 3));
            // Only links of its own are taken away again: a work file the
            // library made stays, so every edit can succeed, and a name
            // that holds a link here cannot be taken by the library.
            struct stat st{};
            if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(name);
            ::symlink("SECRET", name);
        }
        _exit(0);
    }
    editor("append.sh", "printf '+' >> \"$1\"");
    std::string want = "start";
    int worked = 0;
    for (int i = 0; i < 30; ++i) {
        uzset_last_error(0);
        int16_t r = mzedit(field, 1, "./append.sh", 200);
        std::string now = read(field, 1);
        if (r == 0) {
            want += "+";
            ++worked;
        }
        ASSERT_EQ(now, want) << "edit " << i << " gave " << r;
    }
    ::kill(planter, SIGKILL);
    int status = 0;
    waitpid(planter, &status, 0);
    // The editor itself may write through a link put in the work file's
    // place, but the library never truncates or reads the other file.
    EXPECT_EQ(read_file("SECRET").substr(0, 6), "secret");
    EXPECT_EQ(worked, 30) << "an edit was refused although nothing replaced its work file";
}

// An editor that puts another file (a link to it, or a copy) in the work
// file's place: the text is left as it was, with the reason.
TEST_F(MemoEdit, WorkFileReplacedWhileTheEditorRunsIsNotRead) {
    const char *bodies[] = {"rm \"$1\"; ln -s SECRET \"$1\"", "cp SECRET NEW; mv NEW \"$1\""};
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, "kept"), 4);
        write_file("SECRET", "secret");
        editor("swap.sh", body);
        capture_reports();
        EXPECT_EQ(mzedit(field, 1, "./swap.sh", 100), -1);
        EXPECT_EQ(reports(), "120:" + work_file() +
                                 "|The Work File was Replaced while the Editor Ran: the Text is Left as it is|\n");
        EXPECT_EQ(read(field, 1), "kept");
        EXPECT_EQ(read_file("SECRET"), "secret");
        EXPECT_FALSE(fs::exists(work_file()) || fs::is_symlink(work_file()));
        ASSERT_EQ(dzclose(), 0);
    }
}

}  // namespace
