// Name resolution keeps case-folded listings of folders it read; a listing
// is used only while one stat shows its folder unchanged, so every change
// to a folder is seen at the next look-up, and the smallest matching name
// still wins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using NamesCacheTest = TempDirTest;

std::string resolved(const char *typed) {
    char out[256];
    EXPECT_EQ(pl_resolve_name(typed, out, sizeof out), 0) << typed;
    return out;
}

// Folders whose last change lies a tenth of a second back (on file systems
// with times finer than a second) keep their listing from one look-up to
// the next: the case the stat check guards.
void let_folders_settle() { ::usleep(300 * 1000); }

TEST_F(NamesCacheTest, ChangesToASettledFolderAreSeen) {
    for (const char *d : {"A", "B", "C", "D"}) std::filesystem::create_directory(d);
    write_file("A/Abc.dbf", "1");
    write_file("B/one.dbf", "1");
    write_file("C/one.dbf", "1");
    write_file("D/one.dbf", "1");
    let_folders_settle();
    EXPECT_EQ(resolved("A/ABC.DBF"), "A/Abc.dbf");
    EXPECT_EQ(resolved("B/NEW.DBF"), "B/NEW.DBF");
    EXPECT_EQ(resolved("C/ONE.DBF"), "C/one.dbf");
    EXPECT_EQ(resolved("D/ONE.DBF"), "D/one.dbf");

    // A smaller name matching the same component appears: it wins.
    write_file("A/ABC.dbf", "2");
    EXPECT_EQ(resolved("A/abc.dbf"), "A/ABC.dbf");
    // An exact match wins over the smallest one.
    EXPECT_EQ(resolved("A/Abc.dbf"), "A/Abc.dbf");
    // And when it goes, the next smallest is found again.
    std::filesystem::remove("A/ABC.dbf");
    EXPECT_EQ(resolved("A/ABC.DBF"), "A/Abc.dbf");

    // A file created with the folder's modification time put back: the
    // change time still tells.
    struct stat before {};
    ASSERT_EQ(::stat("B", &before), 0);
    write_file("B/new.dbf", "n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, "B", times, 0), 0);
    EXPECT_EQ(resolved("B/NEW.DBF"), "B/new.dbf");

    // The folder replaced by another of the same name.
    std::filesystem::rename("C", "C.old");
    std::filesystem::create_directory("C");
    write_file("C/ONE.dbf", "other");
    EXPECT_EQ(resolved("C/one.DBF"), "C/ONE.dbf");

    // A deleted file is no longer found.
    std::filesystem::remove("D/one.dbf");
    EXPECT_EQ(resolved("D/ONE.DBF"), "D/ONE.DBF");
}

TEST_F(NamesCacheTest, TheCurrentFolderIsTheOneInUseNow) {
    for (const char *d : {"x", "y"}) std::filesystem::create_directory(d);
    write_file("x/data.dbf", "x");
    write_file("y/Data.DBF", "y");
    ASSERT_EQ(::chdir("x"), 0);
    EXPECT_EQ(resolved("DATA.DBF"), "data.dbf");
    ASSERT_EQ(::chdir("../y"), 0);
    EXPECT_EQ(resolved("DATA.DBF"), "Data.DBF");
    ASSERT_EQ(::chdir(".."), 0);
}

TEST_F(NamesCacheTest, MoreFoldersThanListingsKept) {
    // Twenty folders looked up in turn, twice: listings are dropped and
    // read again, and every answer is that folder's own.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20; ++i) {
            const std::string dir = "f" + std::to_string(i);
            const std::string name = "Name" + std::to_string(i) + ".dbf";
            if (round == 0) {
                std::filesystem::create_directory(dir);
                write_file(dir + "/" + name, "v");
            }
            const std::string typed = dir + "/NAME" + std::to_string(i) + ".DBF";
            EXPECT_EQ(resolved(typed.c_str()), dir + "/" + name);
        }
    }
}

}  // namespace
