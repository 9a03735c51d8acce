// Clock, process number, temporary files and running programs.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using SystemTest = TempDirTest;

TEST(Clock, PinnedAndUnpinned) {
    pl_pin_clock(1999, 12, 31, 23, 59, 58);
    int y, m, d, h, mi, s, hs;
    pl_today(&y, &m, &d);
    pl_time_of_day(&h, &mi, &s, &hs);
    // Packs the date into one number, so one comparison checks all three parts.
    EXPECT_EQ(y * 10000 + m * 100 + d, 19991231);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 235958);
    EXPECT_EQ(hs, 0);
    // All zeros release the pinned clock, and the system time counts again.
    pl_pin_clock(0, 0, 0, 0, 0, 0);
    pl_today(&y, &m, &d);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
    pl_time_of_day(&h, &mi, &s, &hs);
    EXPECT_TRUE(h < 24 && mi < 60 && s < 60 && hs < 100);
}

TEST(Process, PidIsThisProcess) { EXPECT_EQ(pl_pid(), static_cast<int32_t>(::getpid())); }

TEST_F(SystemTest, TempFileFillsTheTemplateInPlace) {
    // Arrays, not pointers to literals, because the call writes the new name over the X's. The
    // length stays at 8.
    char a[] = "DTXXXXXX";
    char b[] = "DTXXXXXX";
    const int ha = pl_temp_file(a);
    const int hb = pl_temp_file(b);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    EXPECT_STRNE(a, "DTXXXXXX");
    EXPECT_EQ(std::strncmp(a, "DT", 2), 0);
    EXPECT_EQ(std::strlen(a), 8u);
    EXPECT_STRNE(a, b) << "two calls, two names";
    EXPECT_TRUE(std::filesystem::is_regular_file(a)) << "created in the current directory";
    EXPECT_EQ(pl_write(ha, 0, "t", 1), 1);
    // The size read through the name shows that the handle and the name belong to the same file.
    EXPECT_EQ(std::filesystem::file_size(a), 1u);
    pl_close(ha);
    pl_close(hb);

    // Four X's are too few: the call fails and leaves the template as it was.
    char bad[] = "DTXXXX";
    EXPECT_EQ(pl_temp_file(bad), -1);
    EXPECT_STREQ(bad, "DTXXXX");
    char missing_dir[] = "nodir/TXXXXXX";
    EXPECT_EQ(pl_temp_file(missing_dir), -1);
}

TEST_F(SystemTest, RunStartsAProgramWithOneArgument) {
    pl_start_script("");
    // The result is 0 once the program could be started, and -1 when it could not. A null argument
    // starts it with none, and a bare name such as false is looked up without a path.
    EXPECT_EQ(pl_run("/bin/true", nullptr), 0);
    EXPECT_EQ(pl_run("false", "ignored"), 0) << "its exit code does not matter";
    EXPECT_EQ(pl_run("touch", "made by child"), 0);
    // Checked straight after the call, so pl_run must return only when the program has ended.
    EXPECT_TRUE(std::filesystem::exists("made by child")) << "the argument is one word, blanks and all";
    EXPECT_EQ(pl_run("/no/such/program", "x"), -1);
    EXPECT_EQ(pl_run("no-such-program-anywhere", "x"), -1);
    EXPECT_EQ(pl_run("", "x"), -1);
    // The argument is never read by a shell.
    EXPECT_EQ(pl_run("touch", "a;touch b"), 0);
    EXPECT_TRUE(std::filesystem::exists("a;touch b"));
    // A shell would have split the argument at the semicolon and created b as well.
    EXPECT_FALSE(std::filesystem::exists("b"));
}

}  // namespace
