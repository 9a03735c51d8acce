// quorix info and check: the main paths, usage errors and damaged files.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "cli_env.h"

namespace {

using cli_test::quorix;

class CliInfoCheck : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        cli_test::make_people();
        cli_test::make_index("NAMES.NDX", "NAME");
    }
    // The header's update date, as info shows it.
    static std::string update_date() {
        const std::string b = read_file("PEOPLE.DBF");
        char d[16];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", 1900 + static_cast<uint8_t>(b[1]), b[2], b[3]);
        return d;
    }
    // Patches bytes of a file in place.
    static void patch(const std::string &name, size_t offset, const std::string &bytes) {
        std::string b = read_file(name);
        b.replace(offset, bytes.size(), bytes);
        write_file(name, b);
    }
};

TEST_F(CliInfoCheck, InfoShowsHeadersFieldsMemoAndIndex) {
    const cli_test::Run r = quorix({"info", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "PEOPLE.DBF\n"
                     "  version:        0x8B (dBASE IV with a memo file)\n"
                     "  records:        3\n"
                     "  header length:  193\n"
                     "  record length:  52\n"
                     "  last update:    " + update_date() + "\n"
                     "  code page:      437 (language driver 0x01)\n"
                     "  memo file:      PEOPLE.DBT (dBASE IV form, block size 512)\n"
                     "  fields:         5\n"
                     "    NAME       C  20\n"
                     "    AMOUNT     N  12  2\n"
                     "    BORN       D   8\n"
                     "    OK         L   1\n"
                     "    NOTES      M  10\n"
                     "NAMES.NDX\n"
                     "  key expression: NAME\n"
                     "  key type:       character, length 20\n"
                     "  unique:         no\n");
    const cli_test::Run j = quorix({"info", "PEOPLE.DBF", "NAMES.NDX", "--json"});
    EXPECT_EQ(j.code, 0);
    for (const char *part : {"\"records\": 3", "\"version\": 139", "\"form\": \"dBASE IV\"", "\"name\": \"AMOUNT\"",
                             "\"decimals\": 2", "\"expression\": \"NAME\"", "\"unique\": false"})
        EXPECT_NE(j.out.find(part), std::string::npos) << part << " in\n" << j.out;
}

// Usage errors and unreadable files: exit 2, one line on standard error,
// nothing on standard output.
TEST_F(CliInfoCheck, UsageErrorsAndUnreadableFilesExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const Case cases[] = {
        {{"frob"}, "quorix: unknown command \"frob\""},
        {{"info"}, "quorix: FILE is required"},
        {{"check", "--bogus", "PEOPLE.DBF"}, "quorix: The following argument was not expected: --bogus"},
        {{"info", "MISSING.DBF"}, "quorix: MISSING.DBF: cannot be opened: No such file or directory"},
        {{"check", "NAMES.NDX"}, "quorix: NAMES.NDX: is not a database: header length 1 does not fit the file"},
        {{"check", "PEOPLE.DBF", "MISSING.NDX"}, "quorix: MISSING.NDX: cannot be opened: No such file or directory"},
        {{"repair", "PEOPLE.DBF", "MISSING.NDX"}, "quorix: MISSING.NDX: cannot be opened: No such file or directory"},
        {{"info", "PEOPLE.DBF", "MISSING.NDX"}, "quorix: MISSING.NDX: cannot be opened: No such file or directory"},
    };
    for (const Case &c : cases) {
        const cli_test::Run r = quorix(c.args);
        EXPECT_EQ(r.code, 2) << c.first_line;
        EXPECT_EQ(r.out, "") << c.first_line;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    }
}

// Ctrl-C during a lock wait (another program holds the whole database)
// ends the job at once with 130 and no error line.
TEST_F(CliInfoCheck, CtrlCEndsALockWaitWith130) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    if (holder == 0) {
        if (dzuse("PEOPLE.DBF") < 0 || dzlock(-1, 1) != 0) _exit(1);
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::freopen("qx_wait_err", "w", stderr);
        ::freopen("/dev/null", "w", stdout);
        const std::string program = cli_test::binary();
        execl(program.c_str(), program.c_str(), "check", "PEOPLE.DBF", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::usleep(400000);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "check did not wait for the lock";
    ::kill(pid, SIGINT);
    ::waitpid(pid, &status, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(read_file("qx_wait_err"), "");
}

TEST_F(CliInfoCheck, HelpAndVersionGoToStandardOutput) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"check", "--help"}}) {
        const cli_test::Run r = quorix(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage: quorix"), std::string::npos) << r.out;
    }
    EXPECT_EQ(quorix({"--version"}).out, "quorix 0.1.0\n");
}

TEST_F(CliInfoCheck, CheckOfSoundFilesSaysNothing) {
    patch("PEOPLE.DBF", 193 + 21, "1.81500e+002");               // record 1 AMOUNT, with an exponent
    const cli_test::Run r = quorix({"check", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Each damage gives one line naming the file, the record and the field.
TEST_F(CliInfoCheck, CheckReportsEachDamagedFieldAndIndex) {
    const size_t rec = 193, len = 52;
    patch("PEOPLE.DBF", rec + 21, "  12x.5     ");                  // record 1 AMOUNT
    patch("PEOPLE.DBF", rec + len + 21, "  1.5e+     ");         // record 2 AMOUNT
    patch("PEOPLE.DBF", rec + len + 33, "2023-1-1");              // record 2 BORN
    patch("PEOPLE.DBF", rec + 2 * len, "X");                      // record 3 flag
    patch("PEOPLE.DBF", rec + 2 * len + 41, "Q");                 // record 3 OK
    patch("PEOPLE.DBF", rec + 1, "Bda");                          // NAME changed, index not
    const cli_test::Run r = quorix({"check", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: record 1: field AMOUNT: \"12x.5\" is not a number\n"
                     "PEOPLE.DBF: record 2: field AMOUNT: \"1.5e+\" is not a number\n"
                     "PEOPLE.DBF: record 2: field BORN: \"2023-1-1\" is not a date\n"
                     "PEOPLE.DBF: record 3: deletion flag \"X\" is neither blank nor \"*\"\n"
                     "PEOPLE.DBF: record 3: field OK: \"Q\" is not a logical\n"
                     "NAMES.NDX: a key differs from its record's key\n");
}

// A header whose count disagrees with the length is reported before the
// database is opened (opening would mend it), and the file stays as it was.
TEST_F(CliInfoCheck, CheckReportsACountSlipAndChangesNothing) {
    patch("PEOPLE.DBF", 4, std::string("\x04", 1));
    const std::string before = read_file("PEOPLE.DBF");
    const cli_test::Run r = quorix({"check", "PEOPLE.DBF"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "PEOPLE.DBF: header: 4 records counted, the file length holds 3 (an interrupted append: repair mends "
              "it)\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), before);
}

// Records a power cut left beyond the count of a write under the
// whole-file lock (the header's progress record, mode 'A', says so): check
// reports them and changes nothing.
TEST_F(CliInfoCheck, CheckReportsAnUnfinishedWriteOfAppendsAndChangesNothing) {
    std::string dbf = read_file("PEOPLE.DBF");
    dbf.insert(dbf.size() - 1, std::string(2 * 52, ' '));  // counted 3, holds 5
    dbf.replace(16, 12, std::string("\x03\0\0\0\x05\0\0\0\0\0A\xa5", 12));
    write_file("PEOPLE.DBF", dbf);
    const cli_test::Run r = quorix({"check", "PEOPLE.DBF"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "PEOPLE.DBF: header: 3 records counted, the file length holds 5 (an interrupted write of records "
              "appended under the whole-file lock: repair cuts the uncounted ones away)\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);
}

// Texts from files reach the terminal escaped: an index whose key
// expression holds terminal controls.
TEST_F(CliInfoCheck, FileTextsAreWrittenEscaped) {
    std::string ndx = read_file("NAMES.NDX");
    const std::string evil = "NAME\x1b]0;owned\x07\x1b[2J";
    ndx.replace(24, evil.size() + 1, evil + std::string(1, '\0'));
    write_file("EVIL.NDX", ndx);
    const cli_test::Run info = quorix({"info", "PEOPLE.DBF", "EVIL.NDX"});
    EXPECT_NE(info.out.find("  key expression: NAME\\x1b]0;owned\\x07\\x1b[2J\n"), std::string::npos) << info.out;
    const cli_test::Run check = quorix({"check", "PEOPLE.DBF", "EVIL.NDX"});
    EXPECT_EQ(check.code, 1);
    for (const std::string &text : {info.out, info.err, check.out, check.err})
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_NE(check.out.find("\\x1b"), std::string::npos) << check.out << check.err;
}

}  // namespace
