// File utilities: opening modes, byte-range locks, name building and the
// directory search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "platform/platform.h"
#include "platform/tempdir.h"
#include "screen/window.h"

namespace {

namespace fs = std::filesystem;

// Tests that provoke errors need a console with keys and a started window system, because an error
// report waits for a key before the routine returns its error result.
class FileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Each report uses up one key, so this allows ten reports in one test.
        pl_start_script("Enter*10");
        wzinit(5, 0, 0);
        // The last error is kept across calls, so it starts at 0 for the tests that expect no
        // error.
        uzset_last_error(0);
    }
    void TearDown() override {
        // Injected faults are shared state; the reset keeps one that was never used up from
        // reaching a later test.
        pl_fault_reset();
        TempDirTest::TearDown();
    }
};

// Names become upper case, lose trailing blanks and get the extension only if the part after the
// last separator has no dot; "name." counts as having one. The cut to 64 characters comes first:
// 63 b's and " .x" lose the ".x", then the blank, and so get ".DBF".
TEST(FileNames, AddExtension) {
    const std::string long_name(70, 'a');
    struct Case {
        std::string name;
        const char *ext;
        std::string want;
    } cases[] = {
        {"test", ".DBF", "TEST.DBF"},
        {"test.dat", ".DBF", "TEST.DAT"},
        {"c:\\dir.x\\test", ".DBF", "C:\\DIR.X\\TEST.DBF"},
        {"dir.x/test", ".NDX", "DIR.X/TEST.NDX"},
        {"name   ", ".DBF", "NAME.DBF"},
        {"name.", ".DBF", "NAME."},
        {"memo", "DBT", "MEMO.DBT"},
        {"   ", ".DBF", ".DBF"},
        {long_name, ".DBF", std::string(64, 'A') + ".DBF"},
        {std::string(63, 'b') + " .x", ".DBF", std::string(63, 'B') + ".DBF"},
    };
    for (const Case &c : cases) {
        // The extension is added after the cut, so the longest result, 64 characters and ".DBF",
        // takes 69 bytes with its terminator.
        char out[UZ_NAME_MAX + 8];
        uzadd_ext(out, c.name.c_str(), c.ext);
        EXPECT_EQ(std::string(out), c.want) << '"' << c.name << '"';
    }
}

// The two flags keep the directory and the extension. Case is left as given, and "C:" counts as a
// directory even without a backslash. With both flags off the name is cut to 8 characters, so
// "ABCDEFGHIJ" gives "ABCDEFGH".
TEST(FileNames, NamePieces) {
    struct Case {
        const char *name;
        int16_t keep_dir, keep_ext;
        const char *want;
    } cases[] = {
        {"C:\\DATA\\CUSTOMER.DBF", 0, 0, "CUSTOMER"},
        {"C:\\DATA\\CUSTOMER.DBF", 1, 0, "C:\\DATA\\CUSTOMER"},
        {"C:\\DATA\\CUSTOMER.DBF", 0, 1, "CUSTOMER.DBF"},
        {"C:\\DATA\\CUSTOMER.DBF", 1, 1, "C:\\DATA\\CUSTOMER.DBF"},
        {"data/orders.dbf", 0, 0, "orders"},
        {"C:CUST.DBF", 0, 0, "CUST"},
        {"ABCDEFGHIJ", 0, 0, "ABCDEFGH"},
        {"ABCDEFGHIJKL.DBF", 0, 0, "ABCDEFGH"},
        {"ABCDEFGH.DBF", 0, 0, "ABCDEFGH"},
        {"AB.CDEFGHIJ", 0, 0, "AB"},
        {"DIR.X\\TEST", 1, 0, "DIR"},
        {"NOEXT", 1, 0, "NOEXT"},
        {"", 0, 0, ""},
    };
    for (const Case &c : cases) {
        char out[80];
        uzname_piece(out, c.name, c.keep_dir, c.keep_ext);
        EXPECT_STREQ(out, c.want) << c.name << ' ' << c.keep_dir << c.keep_ext;
    }
}

TEST(FileNames, NameCharacters) {
    std::string accepted;
    // Going through the codes in ascending order makes the accepted text come out in character
    // order. Codes from 128 up are tried too, and neither the blank nor '/' is accepted.
    for (int c = 1; c < 256; ++c)
        if (uzname_char(static_cast<char>(c))) accepted += static_cast<char>(c);
    EXPECT_EQ(accepted, ".0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ\\_abcdefghijklmnopqrstuvwxyz");
}

TEST_F(FileTest, OpenModes) {
    write_file("old.dat", "contents");

    int16_t h = uzopen_file("old.dat", UZ_OPEN);
    ASSERT_GE(h, 0);
    char buf[8];
    EXPECT_EQ(pl_read(h, 0, buf, 8), 8);
    // Shared: a second open of the same file succeeds while the first is open.
    int16_t h2 = uzopen_file("OLD.DAT", UZ_OPEN);
    ASSERT_GE(h2, 0);
    pl_close(h2);
    pl_close(h);

    // UZ_CREATE_NEW refuses a file that exists and must leave its contents alone.
    EXPECT_EQ(uzopen_file("old.dat", UZ_CREATE_NEW), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(read_file("old.dat"), "contents");

    // The refusal above left its number behind; without this reset the check for no error after
    // UZ_RECREATE would fail.
    uzset_last_error(0);
    h = uzopen_file("old.dat", UZ_RECREATE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(pl_length(h), 0);
    pl_close(h);

    h = uzopen_file("new.dat", UZ_CREATE_NEW);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pl_write(h, 0, "x", 1), 1);
    pl_close(h);
    EXPECT_EQ(read_file("new.dat"), "x");

    // UZ_OPEN must not create a file that is absent.
    EXPECT_EQ(uzopen_file("absent.dat", UZ_OPEN), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    EXPECT_FALSE(fs::exists("absent.dat"));
}

// Locks belong to the single open, not to the program, so two opens of one file in the same
// process stand in for two users. The locked bytes lie far beyond the end of the empty file, which
// is allowed.
TEST_F(FileTest, LocksConflictBetweenOpens) {
    write_file("shared.dat", "");
    int16_t mine = uzopen_file("shared.dat", UZ_OPEN);
    int16_t theirs = uzopen_file("shared.dat", UZ_OPEN);
    ASSERT_GE(mine, 0);
    ASSERT_GE(theirs, 0);

    ASSERT_EQ(uzlock_bytes(theirs, 1000000005, 1, 0), 0);
    // A refused lock without waiting is a normal answer, -2, so it must neither set the last error
    // nor use up a key for a report.
    int keys = pl_script_keys_left();
    EXPECT_EQ(uzlock_bytes(mine, 1000000005, 1, 0), -2);
    // An overlap is enough for a conflict: this range of a thousand million bytes contains the
    // single byte held by the other open. The next byte, 1000000006, is still free.
    EXPECT_EQ(uzlock_bytes(mine, 1000000000, 1000000000, 0), -2);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(pl_script_keys_left(), keys);
    EXPECT_EQ(uzlock_bytes(mine, 1000000006, 1, 0), 0);

    ASSERT_EQ(uzunlock_bytes(theirs, 1000000005, 1), 0);
    // The last argument asks to wait for the lock; it is granted here because the other open has
    // just released the byte.
    EXPECT_EQ(uzlock_bytes(mine, 1000000005, 1, 1), 0);

    // Offsets are unsigned 32-bit: a range beyond 2^31 locks as well.
    int32_t high = static_cast<int32_t>(3000000000u);
    // As a signed number this offset is -1294967296, so it works only if the lock routines read it
    // as unsigned.
    EXPECT_EQ(uzlock_bytes(mine, high, 1, 0), 0);
    EXPECT_EQ(uzlock_bytes(theirs, high, 1, 0), -2);
    EXPECT_EQ(uzunlock_bytes(mine, high, 1), 0);
    EXPECT_EQ(uzlock_bytes(theirs, high, 1, 0), 0);
    pl_close(mine);
    pl_close(theirs);
}

TEST_F(FileTest, LockFailuresAreReported) {
    write_file("f.dat", "");
    int16_t h = uzopen_file("f.dat", UZ_OPEN);
    ASSERT_GE(h, 0);
    // The next lock call fails outright. That gives -1 and a reported error, unlike the quiet -2
    // for a range that someone else holds.
    pl_fail_nth(PL_FAULT_LOCK, 1);
    EXPECT_EQ(uzlock_bytes(h, 1000000000, 1, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_LOCKING_FILE);

    // A refusal while waiting is retried until the lock is granted.
    uzset_last_error(0);
    pl_fail_nth(PL_FAULT_LOCK_BUSY, 1);
    EXPECT_EQ(uzlock_bytes(h, 1000000000, 1, 1), 0);
    EXPECT_EQ(uzlast_error(), 0);

    // Closing first makes the handle invalid, which is a simple way to make the unlock fail.
    pl_close(h);
    EXPECT_EQ(uzunlock_bytes(h, 1000000000, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_UNLOCKING_FILE);
}

TEST_F(FileTest, DirectorySearch) {
    for (const char *name : {"customer.dbf", "ORDERS.DBF", "notes.txt", "averyverylongname.dbf"})
        write_file(name, "x");
    fs::create_directory("folder.dbf");

    std::vector<std::string> found;
    char buf[UZ_FIND_BUFFER];
    // Both search calls return 0 while there is a match. The buffer is handed on from call to
    // call, so each name is copied out before the next one.
    for (int16_t r = uzfind_first("*.DBF", buf); r == 0; r = uzfind_next(buf)) found.emplace_back(buf);
    // A directory has no fixed order, so the names are sorted before the comparison; capitals sort
    // before small letters.
    std::sort(found.begin(), found.end());
    // The directory "folder.dbf" is passed over although it matches the pattern, and so is the
    // name with more than 8 characters before its dot.
    EXPECT_EQ(found, (std::vector<std::string>{"ORDERS.DBF", "customer.dbf"}));

    EXPECT_NE(uzfind_first("*.NDX", buf), 0);
    EXPECT_NE(uzfind_next(buf), 0);

    // Patterns and directories as typed: any case, '\\' as separator.
    fs::create_directory("Data");
    write_file("Data/x.dbf", "x");
    ASSERT_EQ(uzfind_first("DATA\\*.Dbf", buf), 0);
    // The search gives the bare file name, without the directory of the pattern.
    EXPECT_STREQ(buf, "x.dbf");
    EXPECT_NE(uzfind_next(buf), 0);
    int16_t h = uzopen_file("DATA\\X.DBF", UZ_OPEN);
    EXPECT_GE(h, 0);
    pl_close(h);
}

}  // namespace
