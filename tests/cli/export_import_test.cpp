// quorix export and import: the formats, the round trip, values that do
// not fit, the peers' reading of the same files, and stopped imports.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>

#include "../interop/peers.h"
#include "cli_env.h"

namespace {

using cli_test::quorix;


// The same five fields as kPeopleFields, written as --fields takes them; D, L and M carry no
// width, being 8, 1 and 10 bytes. The round trip compares whole files, so the two lists must
// change together.
constexpr char kFields[] = "NAME C 20, AMOUNT N 12 2, BORN D, OK L, NOTES M";

class CliExport : public TempDirTest {
protected:
    // The base SetUp runs first, so that PEOPLE.DBF and its memo file land in the test's own
    // folder. A failed ASSERT in make_people only returns from that function, but gtest then skips
    // the test body.
    void SetUp() override {
        TempDirTest::SetUp();
        cli_test::make_people();
    }
};

// PEOPLE.DBF's third record is marked deleted and blank but for its name. It shows up only with
// --deleted, which also puts a _deleted column first; its blank fields are empty in CSV and null
// in JSON, the "?" of OK included.
TEST_F(CliExport, EachTextFormat) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--format", "csv"},
         "NAME,AMOUNT,BORN,OK,NOTES\r\n"
         "Ada Lovelace,1815.50,1815-12-10,true,Wrote the first program.\r\n"
         "\"Grace \"\"Amazing\"\", Hop\",-12.00,1906-12-09,false,\"Line one\r\nLine two, \"\"quoted\"\"\"\r\n"},
        {{"--format", "csv", "--deleted"},
         "_deleted,NAME,AMOUNT,BORN,OK,NOTES\r\n"
         "false,Ada Lovelace,1815.50,1815-12-10,true,Wrote the first program.\r\n"
         "false,\"Grace \"\"Amazing\"\", Hop\",-12.00,1906-12-09,false,\"Line one\r\nLine two, \"\"quoted\"\"\"\r\n"
         "true,Nobody,,,,\r\n"},
        {{"--format", "jsonl", "--deleted"},
         "{\"_deleted\":false,\"NAME\":\"Ada Lovelace\",\"AMOUNT\":1815.50,\"BORN\":\"1815-12-10\",\"OK\":true,"
         "\"NOTES\":\"Wrote the first program.\"}\n"
         "{\"_deleted\":false,\"NAME\":\"Grace \\\"Amazing\\\", Hop\",\"AMOUNT\":-12.00,\"BORN\":\"1906-12-09\","
         "\"OK\":false,\"NOTES\":\"Line one\\r\\nLine two, \\\"quoted\\\"\"}\n"
         "{\"_deleted\":true,\"NAME\":\"Nobody\",\"AMOUNT\":null,\"BORN\":null,\"OK\":null,\"NOTES\":null}\n"},
        {{"--format", "json"},
         "[\n{\"NAME\":\"Ada Lovelace\",\"AMOUNT\":1815.50,\"BORN\":\"1815-12-10\",\"OK\":true,"
         "\"NOTES\":\"Wrote the first program.\"},\n"
         "{\"NAME\":\"Grace \\\"Amazing\\\", Hop\",\"AMOUNT\":-12.00,\"BORN\":\"1906-12-09\","
         "\"OK\":false,\"NOTES\":\"Line one\\r\\nLine two, \\\"quoted\\\"\"}\n]\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"export", "PEOPLE.DBF"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli_test::Run r = quorix(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // args[1] is the format's name, which tells the cases apart in a failure message; each
        // case must keep "--format" and its value first.
        EXPECT_EQ(r.out, c.out) << c.args[1];
        // The same bytes into a file, and nothing on standard output.
        args.insert(args.end(), {"--output", "out.txt"});
        // out.txt is still there from the case before, so from the second case on this also shows
        // that a text export overwrites its output file.
        EXPECT_EQ(quorix(args).out, "");
        EXPECT_EQ(read_file("out.txt"), c.out);
    }
}

TEST_F(CliExport, SqliteTableWithTypedColumnsInOneTransaction) {
    const cli_test::Run r = quorix({"export", "PEOPLE.DBF", "--format", "sqlite", "--output", "people.db", "--deleted"});
    ASSERT_EQ(r.code, 0) << r.err;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("people.db", &db), SQLITE_OK);
    std::string rows;
    // sqlite3_exec calls this once per row, with every value as text and SQL NULL as a null
    // pointer. Returning 0 goes on to the next row; anything else would abort the query. Both
    // queries append to the same string, so the schema comes before the records.
    auto collect = [](void *text, int n, char **values, char **) {
        std::string &out = *static_cast<std::string *>(text);
        for (int i = 0; i < n; ++i) out += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
        out += "\n";
        return 0;
    };
    ASSERT_EQ(sqlite3_exec(db, "SELECT sql FROM sqlite_master", collect, &rows, nullptr), SQLITE_OK);
    // As values arrive as text, typeof() is what tells a stored number from a string of digits. It
    // also shows that blank fields became NULL and not 0 or an empty text. Ordering by rowid gives
    // the order of insertion.
    ASSERT_EQ(sqlite3_exec(db,
                           "SELECT _deleted, NAME, AMOUNT, typeof(AMOUNT), BORN, OK, typeof(OK), NOTES IS NULL "
                           "FROM PEOPLE ORDER BY rowid",
                           collect, &rows, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(rows, "CREATE TABLE \"PEOPLE\" (\"_deleted\" INTEGER, \"NAME\" TEXT, \"AMOUNT\" REAL, \"BORN\" TEXT, "
                    "\"OK\" INTEGER, \"NOTES\" TEXT)\n"
                    "0|Ada Lovelace|1815.5|real|1815-12-10|1|integer|0\n"
                    "0|Grace \"Amazing\", Hop|-12.0|real|1906-12-09|0|integer|0\n"
                    "1|Nobody|NULL|null|NULL|NULL|null|1\n");
    // A second export of the same table fails whole and leaves the file.
    const std::string before = read_file("people.db");
    // This run leaves out --deleted and so would need other columns; the refusal goes by the
    // table's name alone, which is taken from the database file's name.
    const cli_test::Run again = quorix({"export", "PEOPLE.DBF", "--format", "sqlite", "--output", "people.db"});
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.err, "quorix: people.db: table \"PEOPLE\" already exists\n");
    EXPECT_EQ(read_file("people.db"), before);
}

TEST_F(CliExport, UsageErrorsAndADamagedMemoFile) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"export", "PEOPLE.DBF", "--format", "xml"}, "quorix: unknown format \"xml\" (csv, jsonl, json or sqlite)\n"},
        {{"export", "PEOPLE.DBF", "--format", "sqlite"}, "quorix: the sqlite format needs --output PATH\n"},
        {{"export", "PEOPLE.DBF", "--encoding", "klingon"}, "quorix: unknown encoding \"klingon\"\n"},
    };
    // All three are refused before any record is written, so standard output has to stay empty
    // even where no --output is given.
    for (const auto &c : cases) {
        const cli_test::Run r = quorix(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Record 2's text pointer beyond the end of the memo file.
    std::string dbf = read_file("PEOPLE.DBF");
    // The header is 32 bytes, five field descriptors of 32 and one end byte: 193. Adding 52 skips
    // record 1, and 42 skips the deletion flag and the first four fields (1+20+12+8+1). The new
    // pointer has the field's full 10 characters, so nothing after it moves.
    dbf.replace(193 + 52 + 42, 10, "      9999");
    write_file("PEOPLE.DBF", dbf);
    const cli_test::Run r = quorix({"export", "PEOPLE.DBF", "--output", "out.csv"});
    EXPECT_EQ(r.code, 2);
    // Only the start of the message and its being a single line are fixed here, not the wording of
    // the memo error.
    EXPECT_EQ(r.err.find("quorix: PEOPLE.DBF: "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Record 1 is sound and the failure comes at record 2, so this shows that a failed export
    // leaves no half-written file.
    EXPECT_FALSE(std::filesystem::exists("out.csv"));
}

// Texts come out in UTF-8 from the code page the header names, or the one
// given.
TEST_F(CliExport, TextsConvertedFromTheCodePage) {
    std::string dbf = read_file("PEOPLE.DBF");
    dbf[29] = 0x03;              // Windows ANSI (1252)
    // Offset 193 is record 1's deletion flag, so 194 is the first letter of NAME.
    dbf[193 + 1] = '\xE9';       // "Ada" -> "\xE9da"
    write_file("PEOPLE.DBF", dbf);
    // The CSV header line takes 27 bytes with its CR LF, so the 17 bytes after it are the two of
    // the converted letter and "da Lovelace,181". The literal is split because "d" and "a" are hex
    // digits and would be read into the escape.
    EXPECT_EQ(quorix({"export", "PEOPLE.DBF"}).out.substr(27, 17), "\xC3\xA9" "da Lovelace,181");
    // --encoding wins over the header's code page: byte E9 is an e with acute accent in 1252 but a
    // capital theta in 437.
    EXPECT_EQ(quorix({"export", "PEOPLE.DBF", "--encoding", "437"}).out.substr(27, 17), "\xCE\x98" "da Lovelace,181");
}

// The records as the Python dbfread package reads them, against our JSON
// lines: the demo tables, the memo fixture and node-dbf's sample table (a
// real-world file, as it ships); not one byte of any of them changes.
TEST_F(CliExport, AgreesWithDbfread) {
    REQUIRE_PYTHON_MODULE("dbfread");
    for (const std::string name : {"CUSTOMER.DBF", "ORDERS.DBF", "NOTES.DBF", "NOTES.DBT"})
        std::filesystem::copy_file(std::string(QX_SOURCE_DIR) + "/demo/" + name, name);
    std::vector<std::string> tables = {"CUSTOMER.DBF", "ORDERS.DBF", "NOTES.DBF", "PEOPLE.DBF"};
    const std::string sample = peers::kNodeModules + "/node-dbf/test/fixtures/bayarea_zipcodes.dbf";
    // On a developer's machine the sample may be missing and its table is left out. In CI that
    // counts as a failure, yet the other tables are still compared.
    if (std::filesystem::exists(sample)) {
        std::filesystem::copy_file(sample, "BAYAREA.DBF");
        tables.push_back("BAYAREA.DBF");
    } else if (peers::in_ci()) {
        ADD_FAILURE() << "node-dbf's sample table is missing in CI";
    }
    for (const std::string &name : tables) {
        const std::string before = read_file(name);
        // --deleted keeps the marked records in the comparison, as with PEOPLE.DBF's third.
        const cli_test::Run r = quorix({"export", name, "--format", "jsonl", "--deleted", "--output", "ours.jsonl"});
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_EQ(read_file(name), before) << name << " changed";
        const std::string command = std::string(peers::kPython) + " " + QX_SOURCE_DIR +
                                    "/tests/cli/dbfread_compare.py " + name + " ours.jsonl > compare.txt 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name << ":\n" << read_file("compare.txt");
        // Exit code 0 is not enough: the script must also have printed its result line, so a run
        // that compared nothing does not pass.
        EXPECT_NE(read_file("compare.txt").find(" records agree"), std::string::npos) << read_file("compare.txt");
    }
}

class CliImport : public TempDirTest {};

// Export then import gives the same database file, byte for byte, in each
// format (both made today, so the update dates agree too).
TEST_F(CliImport, RoundTripIsByteExact) {
    // The third record is left out because it is deleted: an export without --deleted drops it,
    // and the copy could not match byte for byte.
    const cli_test::Person kept[] = {cli_test::kPeople[0], cli_test::kPeople[1]};
    ASSERT_GE(dzcreate("ORIG.DBF", 5, cli_test::kPeopleFields, 0), 0);
    for (const cli_test::Person &p : kept) {
        std::memcpy(fzrecord(), p.record, 52);
        ASSERT_EQ(dzwrite(0), 0);
        ASSERT_GE(mzwrite(fzref("NOTES"), dzrecno(), p.notes, static_cast<int16_t>(std::strlen(p.notes))), 0);
    }
    // Closed here so that the separate quorix process reads a finished file.
    ASSERT_EQ(dzclose(), 0);
    for (const std::string format : {"csv", "jsonl"}) {
        const std::string file = "orig." + format;
        ASSERT_EQ(quorix({"export", "ORIG.DBF", "--format", format, "--output", file}).code, 0);
        // Without --fields the import would infer widths from the values, such as C 3 for "Ada",
        // and the files would differ. --replace is needed from the second format on, when COPY.DBF
        // already exists.
        const cli_test::Run r = quorix({"import", file, "--into", "COPY.DBF", "--fields", kFields, "--replace"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file("COPY.DBF"), read_file("ORIG.DBF")) << format;
        // The memo files differ only in the database name of their headers.
        std::string memo = read_file("COPY.DBT");
        // The length 8 is given because a string built from the literal alone would end at its
        // first zero byte and shorten the file.
        memo.replace(8, 8, std::string("ORIG\0\0\0\0", 8));
        EXPECT_EQ(memo, read_file("ORIG.DBT")) << format;
        EXPECT_EQ(quorix({"check", "COPY.DBF"}).code, 0);
    }
}

TEST_F(CliImport, InfersFieldsAndStatesThem) {
    // The lines end in both CR LF and LF. Each column tests one inference: the 300 characters
    // exceed what a C field holds and make a memo, "long text" and "9lives" are not valid field
    // names, and an empty date does not keep BORN from being D.
    write_file("in.csv", "name,amount,born,ok,long text,9lives\r\n"
                         "Ada,12.5,1815-12-10,true," + std::string(300, 'x') + ",1\n"
                         "Bo,-7,,F,short,2\n");
    const cli_test::Run r = quorix({"import", "in.csv", "--into", "new", "--index", "UPPER(NAME):NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "quorix: in.csv: fields NAME C 3, AMOUNT N 5 1, BORN D, OK L, LONG_TEXT M, F9LIVES N 1\n");
    EXPECT_EQ(quorix({"export", "NEW.DBF"}).out,
              "NAME,AMOUNT,BORN,OK,LONG_TEXT,F9LIVES\r\n"
              "Ada,12.5,1815-12-10,true," + std::string(300, 'x') + ",1\r\n"
              "Bo,-7.0,,false,short,2\r\n");
    // Checking the index along with the database shows that --index built NAMES.NDX to match the
    // imported records.
    const cli_test::Run check = quorix({"check", "NEW.DBF", "NAMES.NDX"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// A value that does not fit leaves its record out, with its line; nothing
// is cut, and the rest is taken.
TEST_F(CliImport, ValuesThatDoNotFitAreReportedNotCut) {
    write_file("in.csv", "NAME,AMOUNT,BORN\n"
                         "Ada,1.25,2000-01-01\n"
                         "\"Far too long a name\",1,\n"
                         "Bo,1.255,\n"
                         "Cy,12345,\n"
                         "Di,,2001-02-30\n"
                         "\"Multi\nline\",2,\n"
                         "\xCE\xA9mega,3,\n");
    // "Multi\nline" is exactly 10 characters and fits. With N 5 2 the largest amount is 99.99, so
    // 12345 fails although it has five digits.
    const cli_test::Run r = quorix({"import", "in.csv", "--into", "NEW.DBF", "--fields", "NAME C 10, AMOUNT N 5 2, BORN D"});
    // Exit code 1 means records were left out but the rest was imported; 2, in the other tests,
    // means nothing was done.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quorix: in.csv: line 3: field NAME: \"Far too long a name\" is longer than 10 characters: record left out\n"
                     "quorix: in.csv: line 4: field AMOUNT: \"1.255\" has more than 2 decimals: record left out\n"
                     "quorix: in.csv: line 5: field AMOUNT: \"12345\" does not fit in 5 characters: record left out\n"
                     "quorix: in.csv: line 6: field BORN: \"2001-02-30\" is not a date: record left out\n");
    EXPECT_EQ(quorix({"export", "NEW.DBF"}).out,
              "NAME,AMOUNT,BORN\r\nAda,1.25,2000-01-01\r\n\"Multi\nline\",2.00,\r\n\xCE\xA9mega,3.00,\r\n");
}

TEST_F(CliImport, UsageErrorsAndAnExistingDatabase) {
    write_file("in.csv", "A\n1\n");
    // Not a database at all: the file's mere existence has to stop an import without --replace.
    write_file("OLD.DBF", "not touched");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"import", "in.csv"}, "quorix: --into is required\nquorix: run \"quorix --help\" for the commands\n"},
        {{"import", "in.csv", "--into", "OLD.DBF"}, "quorix: OLD.DBF: exists (--replace replaces it)\n"},
        {{"import", "in.csv", "--into", "N.DBF", "--fields", "A X 3"},
         "quorix: --fields: field A: type \"X\" is not C, N, F, D, L or M\n"},
        {{"import", "in.csv", "--into", "N.DBF", "--index", "NOCOLON"},
         "quorix: --index \"NOCOLON\" is not EXPRESSION:OUT.NDX\n"},
        {{"import", "missing.csv", "--into", "N.DBF"}, "quorix: missing.csv: cannot be opened: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const cli_test::Run r = quorix(c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file("OLD.DBF"), "not touched");
    EXPECT_FALSE(std::filesystem::exists("N.DBF"));
}

// A database another program has open is not replaced under it.
TEST_F(CliImport, DoesNotReplaceADatabaseOpenElsewhere) {
    cli_test::make_people("OLD.DBF");
    write_file("in.csv", "NAME\nAda\n");
    // The test process itself plays the other program: it holds OLD.DBF open while quorix runs as
    // a child.
    ASSERT_GE(dzuse("OLD.DBF"), 0);
    const std::string before = read_file("OLD.DBF");
    const cli_test::Run r = quorix({"import", "in.csv", "--into", "OLD.DBF", "--replace"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "quorix: in.csv: fields NAME C 3\nquorix: OLD.DBF: is open in another program: not replaced\n");
    EXPECT_EQ(read_file("OLD.DBF"), before);
    ASSERT_EQ(dzclose(), 0);
    // The same import succeeds once the file is closed, so it was the open database that stopped
    // the first try.
    EXPECT_EQ(quorix({"import", "in.csv", "--into", "OLD.DBF", "--replace", "--quiet"}).code, 0);
    EXPECT_EQ(quorix({"export", "OLD.DBF"}).out, "NAME\r\nAda\r\n");
}

// An import stopped by Ctrl-C (exit 130) or killed leaves the database it
// was to replace as it was; Ctrl-C also leaves nothing of its own.
TEST_F(CliImport, StoppedOrKilledImportLeavesTheOldFiles) {
    cli_test::make_people("OLD.DBF");
    const std::string dbf = read_file("OLD.DBF"), dbt = read_file("OLD.DBT");
    std::string csv = "NAME,NOTES\n";
    // Enough records that the import is still running when the signal comes 300 ms after the
    // start.
    for (int i = 0; i < 200000; ++i) csv += "name " + std::to_string(i) + ",some text of record " + std::to_string(i) + "\n";
    write_file("big.csv", csv);
    // SIGINT goes first: a killed import cannot clean up, and files it left behind could fail the
    // search for QXIMP names.
    for (const int sig : {SIGINT, SIGKILL}) {
        // cli_test::quorix waits for the program to end, so the test forks by itself to have a
        // process to signal.
        const pid_t pid = fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stderr);
            const std::string program = cli_test::binary();
            execl(program.c_str(), program.c_str(), "import", "big.csv", "--into", "OLD.DBF", "--fields",
                  "NAME C 20, NOTES M", "--replace", static_cast<char *>(nullptr));
            _exit(127);
        }
        usleep(300000);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // SIGINT can be caught, so the program removes its own files and exits with 128 + 2 = 130.
        // SIGKILL cannot, so there the old files must be intact without any cleanup.
        if (sig == SIGINT) {
            ASSERT_TRUE(WIFEXITED(status)) << "the import ended before the signal; make big.csv bigger";
            EXPECT_EQ(WEXITSTATUS(status), 130);
            for (const auto &entry : std::filesystem::directory_iterator("."))
                EXPECT_EQ(entry.path().filename().string().rfind("QXIMP", 0), std::string::npos) << entry.path();
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
        }
        EXPECT_EQ(read_file("OLD.DBF"), dbf);
        EXPECT_EQ(read_file("OLD.DBT"), dbt);
    }
}

}  // namespace
