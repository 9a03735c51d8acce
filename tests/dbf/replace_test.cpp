// Files the library makes are written beside their name and renamed over
// it: a symbolic link planted under the name (by another user of a shared
// folder) is replaced, never written through; a replaced file keeps the old
// one's permission bits and owner, and a file this user may not write is
// not replaced at all.  Also the sync mode's setting.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "memo/memo.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

const FIELD_INFO kFields[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};

class Replace : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*50");
        ASSERT_EQ(dzinit_default(), 0);
        write_file("victim", "the victim's bytes");
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
    static bool is_link(const char *name) { return fs::is_symlink(fs::symlink_status(name)); }
};

// The memo file used to be opened with create-and-truncate, which follows
// a link: the victim was emptied and given a memo header.
TEST_F(Replace, CreateReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    for (int safety : {0, 1}) {
        SCOPED_TRACE("safety " + std::to_string(safety));
        fs::remove("PLANT.DBF");
        fs::remove("PLANT.DBT");
        fs::create_symlink("victim", "PLANT.DBT");
        uzset_last_error(0);
        int16_t ref = dzcreate("PLANT", 2, kFields, static_cast<int16_t>(safety));
        EXPECT_EQ(read_file("victim"), "the victim's bytes");
        if (safety) {
            // The name exists (as a link): a safe create refuses it, and
            // leaves no database behind.
            EXPECT_EQ(ref, -1);
            EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
            EXPECT_FALSE(fs::exists("PLANT.DBF"));
            EXPECT_TRUE(is_link("PLANT.DBT"));
        } else {
            ASSERT_GE(ref, 0);
            EXPECT_FALSE(is_link("PLANT.DBT"));
            EXPECT_EQ(fs::file_size("PLANT.DBT"), 512u);
            ASSERT_EQ(dzclose(), 0);
        }
    }
    // A dangling link under a database name: a safe create refuses it, and
    // the link's target is never made.
    fs::create_symlink("made_through_link", "DANGLE.DBF");
    EXPECT_EQ(dzcreate("DANGLE", 1, kFields, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_FALSE(fs::exists("made_through_link"));
}

// A second process plants links under the memo and index names as fast as
// it can while this one re-creates the database and builds its index.
TEST_F(Replace, LinksPlantedByAnotherProcessMeanwhileNeverReachTheirTarget) {
    pid_t planter = ::fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        for (;;) {
            for (const char *name : {"RACE.DBT", "RACE.NDX"}) {
                ::unlink(name);
                (void)::symlink("victim", name);
            }
        }
    }
    int made = 0;
    for (int round = 0; round < 60; ++round) {
        pl_script_push("Enter*5");
        if (dzcreate("RACE", 2, kFields, 0) < 0) continue;
        ++made;
        fzreplace(fzref("NAME"), "x");
        dzwrite(0);
        izindex("RACE", "NAME", 0, 0);
        dzclose();
    }
    ::kill(planter, SIGKILL);
    ::waitpid(planter, nullptr, 0);
    EXPECT_GT(made, 0);
    EXPECT_EQ(read_file("victim"), "the victim's bytes");
}

// A rebuilt index and a re-created database keep the permission bits and
// the owner of the files they replace.
TEST_F(Replace, ReplacedFilesKeepTheirModeAndOwner) {
    ASSERT_GE(dzcreate("KEEP", 2, kFields, 0), 0);
    ASSERT_GE(izindex("KEEP", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    const bool root = ::geteuid() == 0;
    for (const char *name : {"KEEP.DBF", "KEEP.DBT", "KEEP.NDX"}) {
        ASSERT_EQ(::chmod(name, 0640), 0);
        if (root) {
            ASSERT_EQ(::chown(name, 4321, 4322), 0);
        }
    }
    ASSERT_GE(dzcreate("KEEP", 2, kFields, 0), 0);
    ASSERT_GE(izindex("KEEP", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    for (const char *name : {"KEEP.DBF", "KEEP.DBT", "KEEP.NDX"}) {
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u) << name;
            EXPECT_EQ(st.st_gid, 4322u) << name;
        }
    }
}

// A read-only index owned by another user is not replaced by this user's
// file: izindex refuses with the reason and the old file stays.  Run by a
// user other than the owner (the super-user may write any file: the check
// then runs in a child that gives up its rights).
TEST_F(Replace, AFileThisUserMayNotWriteIsNotReplaced) {
    ASSERT_GE(dzcreate("RO", 2, kFields, 0), 0);
    ASSERT_GE(izindex("RO", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    ASSERT_EQ(::chmod("RO.NDX", 0444), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);
    PlFileId before{};
    ASSERT_EQ(pl_name_id("RO.NDX", &before), 0);
    const std::string old_bytes = read_file("RO.NDX");
    // The database must stay writable for the child; only the index is not.
    ASSERT_EQ(::chmod("RO.DBF", 0666), 0);
    ASSERT_EQ(::chmod("RO.DBT", 0666), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(90);
        if (dzuse("RO") < 0) _exit(91);
        uzset_last_error(0);
        pl_script_push("Enter*5");
        if (izindex("RO", "NAME", 0, 0) != -1) _exit(92);
        if (uzlast_error() != ERR_CREATING_FILE) _exit(93);
        if (std::string(uzos_reason()).find("ermission") == std::string::npos) _exit(94);
        _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    PlFileId after{};
    ASSERT_EQ(pl_name_id("RO.NDX", &after), 0);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(read_file("RO.NDX"), old_bytes);
    for (const auto &e : fs::directory_iterator(".")) EXPECT_NE(e.path().filename().string().rfind(".qx", 0), 0u);
}

std::string &console_text() {
    static std::string text;
    return text;
}
void collect_console(const char *bytes, size_t n) { console_text().append(bytes, n); }

// A sync that fails before the rename leaves the old files as they were; a
// folder sync that fails after it leaves the new files in place (the memo
// file too, so the pair stays whole) and says so, with -1 and never
// success.
TEST_F(Replace, FailedSyncsLeaveTheOldFilesOrSayTheNewOnesMayNotLast) {
    constexpr char kNotDurable[] = "The new file is in place, but a power cut may still undo it (its folder was not synced):";
    struct Case {
        const char *what;
        bool index;  // izindex over the old index, else dzcreate over the old database
        int kind;
        int nth;
        bool in_place;  // the new files under the names, else the old ones
    };
    const Case cases[] = {
        {"create, the database's sync", false, PL_FAULT_SYNC, 1, false},
        {"create, the database's folder sync", false, PL_FAULT_SYNC_FOLDER, 1, true},
        {"create, the memo file's folder sync", false, PL_FAULT_SYNC_FOLDER, 2, true},
        {"index, a sync of the build", true, PL_FAULT_SYNC, 1, false},
        {"index, the folder sync", true, PL_FAULT_SYNC_FOLDER, 1, true},
    };
    const int16_t mode = uzsync_mode(UZ_SYNC_NORMAL);
    pl_start_headless();
    pl_set_console_sink(collect_console);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(dzcreate("SYNC", 2, kFields, 0), 0);
        fzreplace(fzref("NAME"), "old");
        ASSERT_EQ(dzwrite(0), 0);
        ASSERT_EQ(mzwrite(fzref("NOTES"), 1, "old text", 8), 8);
        ASSERT_GE(izindex("SYNC", "NAME", 0, 0), 0);
        ASSERT_EQ(dzclose(), 0);
        std::map<std::string, std::string> old;
        for (const char *name : {"SYNC.DBF", "SYNC.DBT", "SYNC.NDX"}) old[name] = read_file(name);
        if (c.index) {
            ASSERT_GE(dzuse("SYNC"), 0);
        }
        console_text().clear();
        uzset_last_error(0);
        pl_fail_nth(c.kind, c.nth);
        const int16_t result = c.index ? izindex("SYNC", "UPPER(NAME)", 0, 0) : dzcreate("SYNC", 2, kFields, 0);
        pl_fault_reset();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
        EXPECT_EQ(console_text().find(kNotDurable) != std::string::npos, c.in_place) << console_text();
        if (c.in_place) {
            EXPECT_NE(console_text().find("Input/output error"), std::string::npos) << console_text();
        }
        const char *changed = c.index ? "SYNC.NDX" : "SYNC.DBF";
        for (const auto &[name, bytes] : old) {
            const bool replaced = c.in_place && (name == changed || (!c.index && name == "SYNC.DBT"));
            EXPECT_EQ(read_file(name) != bytes, replaced) << name;
        }
        if (c.in_place && !c.index) {
            EXPECT_EQ(fs::file_size("SYNC.DBT"), 512u);
            ASSERT_GE(dzuse("SYNC"), 0);
            EXPECT_EQ(dzreccount(), 0);
        }
        if (c.in_place && c.index) {
            ASSERT_GE(izopen("SYNC"), 0);
            EXPECT_EQ(izcheck(izseek_ref()), 0);
            izunlock(izseek_ref());
            dzunlock(-1);
        }
        while (dzselected() >= 0) dzclose();
        for (const auto &e : fs::directory_iterator(".")) EXPECT_NE(e.path().filename().string().rfind(".qx", 0), 0u);
    }
    pl_set_console_sink(nullptr);
    pl_start_script("Enter*50");
    uzsync_mode(mode);
}

// QUORIX_SYNC sets the mode when the program starts; anything else than
// off, normal or full is said on standard error and gives normal.
TEST(SyncMode, FromTheEnvironment) {
    struct Case {
        const char *value;  // null: not set
        int16_t mode;
        bool message;
    };
    const Case cases[] = {{nullptr, UZ_SYNC_NORMAL, false}, {"off", UZ_SYNC_OFF, false},
                          {"normal", UZ_SYNC_NORMAL, false}, {"full", UZ_SYNC_FULL, false},
                          {"FULL", UZ_SYNC_NORMAL, true},    {"fsync", UZ_SYNC_NORMAL, true},
                          {"", UZ_SYNC_NORMAL, false}};
    const int16_t kept = uzsync_mode(-1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int saved = ::dup(2);
        ::dup2(fds[1], 2);
        if (c.value)
            ::setenv("QUORIX_SYNC", c.value, 1);
        else
            ::unsetenv("QUORIX_SYNC");
        uzsync_mode(UZ_SYNC_FULL == c.mode ? UZ_SYNC_OFF : UZ_SYNC_FULL);  // a decoy: the reading must set it
        uzsync_from_environment();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fds[1]);
        char text[256] = {};
        ssize_t n = ::read(fds[0], text, sizeof text - 1);
        ::close(fds[0]);
        EXPECT_EQ(uzsync_mode(-1), c.mode);
        if (c.message) {
            EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
                      std::string("quorix: QUORIX_SYNC=\"") + c.value +
                          "\" is not one of off, normal, full; using normal\n");
        } else {
            EXPECT_LE(n, 0) << text;
        }
    }
    ::unsetenv("QUORIX_SYNC");
    uzsync_mode(kept);
    EXPECT_STREQ(uzsync_name(UZ_SYNC_OFF), "off");
    EXPECT_STREQ(uzsync_name(UZ_SYNC_NORMAL), "normal");
    EXPECT_STREQ(uzsync_name(UZ_SYNC_FULL), "full");
}

}  // namespace
