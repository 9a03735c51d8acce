// quorix index, reindex and repair: the main paths, usage errors, damaged
// files, originals kept, and progress shown only on a terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_env.h"

namespace {

using cli_test::quorix;

namespace fs = std::filesystem;

class CliIndex : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        cli_test::make_people();
    }
    static void patch(const std::string &name, size_t offset, const std::string &bytes) {
        std::string b = read_file(name);
        b.replace(offset, bytes.size(), bytes);
        write_file(name, b);
    }
};

TEST_F(CliIndex, IndexAndReindex) {
    cli_test::Run r = quorix({"index", "PEOPLE.DBF", "UPPER(NAME)", "NAMES.NDX", "--unique"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_NE(quorix({"info", "PEOPLE.DBF", "NAMES.NDX"}).out.find("  key expression: UPPER(NAME)\n"
                                                                   "  key type:       character, length 20\n"
                                                                   "  unique:         yes\n"),
              std::string::npos);
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF", "NAMES.NDX"}).code, 0);
    // An existing file is replaced only when asked.
    r = quorix({"index", "PEOPLE.DBF", "NAME", "NAMES.NDX"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "quorix: NAMES.NDX: exists (--replace replaces it)\n");
    // A key expression that does not compile: one line, exit 2, no file.
    r = quorix({"index", "PEOPLE.DBF", "NAME +", "BAD.NDX"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find("quorix: BAD.NDX: "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists("BAD.NDX"));
    // A name changed behind the index: reindex mends it.
    patch("PEOPLE.DBF", 193 + 1, "Bda");
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF", "NAMES.NDX"}).code, 1);
    r = quorix({"reindex", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF", "NAMES.NDX"}).code, 0);
    r = quorix({"reindex", "PEOPLE.DBF", "MISSING.NDX"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find("quorix: MISSING.NDX: "), 0u) << r.err;
}

class CliRepair : public CliIndex {};

// An interrupted append (one record more on file than counted) and an
// index that no longer matches: mended, each original kept beside it, and
// a later repair keeps its copies under new names.
TEST_F(CliRepair, MendsAndKeepsTheOriginals) {
    cli_test::make_index("NAMES.NDX", "NAME");
    patch("PEOPLE.DBF", 193 + 1, "Bda");  // the index is now stale
    std::string dbf = read_file("PEOPLE.DBF");
    dbf.insert(dbf.size() - 1, std::string(" Extra") + std::string(46, ' '));  // counted 3, holds 4
    write_file("PEOPLE.DBF", dbf);
    const std::string ndx = read_file("NAMES.NDX");

    cli_test::Run r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX", "--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: would mend the record count, one record short of the file (an interrupted "
                     "append) (keeping the original as PEOPLE.DBF.orig)\n"
                     "PEOPLE.DBF: the memo file and the index files would be checked once this is done\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);
    EXPECT_FALSE(fs::exists("PEOPLE.DBF.orig"));

    r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "PEOPLE.DBF: mended the record count, one record short of the file (an interrupted append) (the "
              "original kept as PEOPLE.DBF.orig)");
    EXPECT_NE(r.out.find("NAMES.NDX: rebuilt it ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the original kept as NAMES.NDX.orig)\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("PEOPLE.DBF.orig"), dbf);
    EXPECT_EQ(read_file("NAMES.NDX.orig"), ndx);
    const cli_test::Run check = quorix({"check", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(check.code, 0) << check.out;

    // Nothing to mend: nothing said, nothing copied.
    r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    // Damage again: the earlier copy stays, the new one is .orig.1.
    patch("PEOPLE.DBF", 193 + 1, "Cda");
    r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_NE(r.out.find("(the original kept as NAMES.NDX.orig.1)"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("NAMES.NDX.orig"), ndx);
}

// An insert stopped half-way (its progress record on, the records from the
// insert place moved one place up, one of them standing twice): check
// reports it and changes nothing; repair finishes it as opening does (the
// records of before, each once), keeps the original, and rebuilds the
// named index, whose records moved.
TEST_F(CliRepair, FinishesAnInterruptedInsert) {
    cli_test::make_index("NAMES.NDX", "NAME");
    const std::string whole = read_file("PEOPLE.DBF");
    constexpr size_t kHeader = 193, kRecord = 52;
    // Place 2 was to take the new record: record 2 copied up over the copy
    // of record 3 appended behind, count 4, progress "insert at 2 of 3".
    std::string dbf = whole.substr(0, kHeader + kRecord * 2) + whole.substr(kHeader + kRecord, kRecord) +
                      whole.substr(kHeader + kRecord * 2, kRecord) + "\x1A";
    dbf[4] = 4;
    dbf.replace(16, 12, std::string("\x02\0\0\0\x03\0\0\0\0\0I\xA5", 12));
    write_file("PEOPLE.DBF", dbf);

    cli_test::Run r = quorix({"check", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "PEOPLE.DBF: an interrupted insert is under way (repair finishes it)\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);

    r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX", "--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: would finish the interrupted insert (keeping the original as PEOPLE.DBF.orig)\n"
                     "NAMES.NDX: would rebuild it (the database's records moved) (keeping the original as "
                     "NAMES.NDX.orig)\n"
                     "PEOPLE.DBF: the memo file would be checked once this is done\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);

    r = quorix({"repair", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: finished the interrupted insert (the original kept as PEOPLE.DBF.orig)\n"
                     "NAMES.NDX: rebuilt it (the database's records moved) (the original kept as NAMES.NDX.orig)\n");
    EXPECT_EQ(read_file("PEOPLE.DBF.orig"), dbf);
    // The records of before, each once, and no progress record.
    const std::string mended = read_file("PEOPLE.DBF");
    EXPECT_EQ(mended.substr(kHeader), whole.substr(kHeader));
    EXPECT_EQ(mended.substr(4, 24), whole.substr(4, 24));
    r = quorix({"check", "PEOPLE.DBF", "NAMES.NDX"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// An index of more records than the index check can take: check and
// repair say that it cannot be checked (exit 2) and leave it alone; it is
// not reported as damaged, nor rebuilt.
TEST_F(CliRepair, AnIndexTooBigToCheckIsLeftAlone) {
    const FIELD_INFO field[] = {{"C", 'C', 1, 0, 0}};
    ASSERT_GE(dzcreate("BIG.DBF", 1, field, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    constexpr uint32_t kRecords = 524033;  // one more than the check's bitmap holds
    std::string dbf = read_file("BIG.DBF");
    dbf.pop_back();  // the end mark
    for (uint32_t i = 0; i < kRecords; ++i) dbf += i % 2 ? " a" : " b";
    dbf += '\x1A';
    uzput32(reinterpret_cast<uint8_t *>(dbf.data()) + 4, kRecords);
    write_file("BIG.DBF", dbf);
    cli_test::Run r = quorix({"index", "BIG.DBF", "C", "BIG.NDX"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ndx = read_file("BIG.NDX");
    const std::string line = "quorix: BIG.NDX: cannot be checked: too many records to check, or no memory for the check\n";
    for (const char *command : {"check", "repair"}) {
        r = quorix({command, "BIG.DBF", "BIG.NDX"});
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err, line) << command;
    }
    EXPECT_EQ(read_file("BIG.NDX"), ndx);
    EXPECT_FALSE(fs::exists("BIG.NDX.orig"));
}

// A memo file whose header names another database, or none at all, is not
// a damaged chain: repair says it cannot mend it, in a dry run too, and
// keeps no copy.
TEST_F(CliRepair, AMemoFileOfAnotherDatabaseIsNotRebuilt) {
    struct Case {
        bool remove;
        std::string line;
    };
    const Case cases[] = {
        {false, "PEOPLE.DBT: cannot mend: Memo File Name Inconsistency: File Name: PEOPLE (error 620)\n"},
        {true, "PEOPLE.DBT: cannot mend: Opening File: PEOPLE.DBT: No such file or directory (error 120)\n"},
    };
    const std::string dbt = read_file("PEOPLE.DBT");
    for (const Case &c : cases) {
        if (c.remove) {
            fs::remove("PEOPLE.DBT");
        } else {
            patch("PEOPLE.DBT", 8, "QXIMP123");
        }
        const bool present = fs::exists("PEOPLE.DBT");
        const std::string before = present ? read_file("PEOPLE.DBT") : "";
        for (const char *dry : {"--dry-run", "--quiet"}) {
            const cli_test::Run r = quorix({"repair", "PEOPLE.DBF", dry});
            EXPECT_EQ(r.code, 1) << dry;
            EXPECT_EQ(r.out, c.line) << dry;
        }
        EXPECT_EQ(fs::exists("PEOPLE.DBT"), present);
        if (present) {
            EXPECT_EQ(read_file("PEOPLE.DBT"), before);
        }
        EXPECT_FALSE(fs::exists("PEOPLE.DBT.orig"));
        write_file("PEOPLE.DBT", dbt);
    }
}

// A damaged free chain is rebuilt from the texts the records name; the
// texts stay as they were.
// Records beyond the count of an interrupted write under the whole-file
// lock: cut away as the next opening does, the original kept, and the file
// then exactly the one of before the write.
TEST_F(CliRepair, CutsAwayTheRecordsOfAnInterruptedWrite) {
    const std::string good = read_file("PEOPLE.DBF");
    std::string dbf = good;
    dbf.insert(dbf.size() - 1, std::string(" Extra") + std::string(46 + 52, ' '));  // counted 3, holds 5
    dbf.replace(16, 12, std::string("\x03\0\0\0\x05\0\0\0\0\0A\xa5", 12));
    write_file("PEOPLE.DBF", dbf);
    cli_test::Run r = quorix({"repair", "PEOPLE.DBF", "--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: would cut away the records of an interrupted write beyond the record count "
                     "(keeping the original as PEOPLE.DBF.orig)\n"
                     "PEOPLE.DBF: the memo file would be checked once this is done\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);
    r = quorix({"repair", "PEOPLE.DBF"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PEOPLE.DBF: cut away the records of an interrupted write beyond the record count (the "
                     "original kept as PEOPLE.DBF.orig)\n");
    EXPECT_EQ(read_file("PEOPLE.DBF.orig"), dbf);
    EXPECT_EQ(read_file("PEOPLE.DBF"), good);
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF"}).code, 0);
}

TEST_F(CliRepair, RebuildsADamagedMemoFreeChain) {
    ASSERT_GE(dzuse("PEOPLE.DBF"), 0);
    ASSERT_EQ(mzwrite(fzref("NOTES"), 1, "", 0), 0);  // frees block 1 into the chain
    ASSERT_EQ(dzclose(), 0);
    const std::string texts = quorix({"export", "PEOPLE.DBF"}).out;
    std::string dbt = read_file("PEOPLE.DBT");
    ASSERT_EQ(uzget32(reinterpret_cast<const uint8_t *>(dbt.data())), 1u);
    patch("PEOPLE.DBT", 512, std::string("\x01\0\0\0", 4));  // block 1's run points at itself
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF"}).code, 1);
    const std::string damaged = read_file("PEOPLE.DBT");
    const cli_test::Run r = quorix({"repair", "PEOPLE.DBF"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("PEOPLE.DBT: rebuilt the free chain ("), 0u) << r.out;
    EXPECT_EQ(read_file("PEOPLE.DBT.orig"), damaged);
    EXPECT_EQ(quorix({"check", "PEOPLE.DBF"}).code, 0);
    EXPECT_EQ(quorix({"export", "PEOPLE.DBF"}).out, texts);
}

// What cannot be mended without losing data is reported and left alone.
TEST_F(CliRepair, ReportsWhatItCannotMendAndLeavesIt) {
    patch("PEOPLE.DBF", 4, std::string("\x09", 1));  // nine records counted, three on file
    const std::string before = read_file("PEOPLE.DBF");
    const cli_test::Run r = quorix({"repair", "PEOPLE.DBF"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "PEOPLE.DBF: cannot mend: the header counts 9 records, the file length holds 3\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), before);
    EXPECT_FALSE(fs::exists("PEOPLE.DBF.orig"));
    EXPECT_EQ(quorix({"repair"}).code, 2);

    // A field text no routine can tell the meaning of.
    patch("PEOPLE.DBF", 4, std::string("\x03", 1));
    patch("PEOPLE.DBF", 193 + 52 + 33, "2023-1-1");
    const std::string dated = read_file("PEOPLE.DBF");
    const cli_test::Run d = quorix({"repair", "PEOPLE.DBF"});
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(d.out, "PEOPLE.DBF: cannot mend: record 2: field BORN: \"2023-1-1\" is not a date\n");
    EXPECT_EQ(read_file("PEOPLE.DBF"), dated);
}

// A repair killed at any moment leaves the old files: the index as it was,
// or its original complete beside it.
TEST_F(CliRepair, KilledRepairLeavesTheOldFiles) {
    std::string dbf = read_file("PEOPLE.DBF");
    const std::string record = dbf.substr(193, 52);
    std::string records;
    for (int i = 0; i < 200000; ++i) records += record;
    dbf.replace(193, 3 * 52, records);
    uzput32(reinterpret_cast<uint8_t *>(dbf.data()) + 4, 200000);
    write_file("PEOPLE.DBF", dbf);
    cli_test::make_index("NAMES.NDX", "NAME");
    patch("PEOPLE.DBF", 193 + 1, "Bda");
    const std::string ndx = read_file("NAMES.NDX");
    dbf = read_file("PEOPLE.DBF");
    for (const int delay_ms : {5, 40, 150}) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stdout);
            const std::string program = cli_test::binary();
            execl(program.c_str(), program.c_str(), "repair", "PEOPLE.DBF", "NAMES.NDX", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(read_file("PEOPLE.DBF"), dbf);
        const bool kept = fs::exists("NAMES.NDX.orig");
        EXPECT_TRUE(read_file("NAMES.NDX") == ndx || (kept && read_file("NAMES.NDX.orig") == ndx)) << delay_ms;
        fs::remove("NAMES.NDX.orig");
        write_file("NAMES.NDX", ndx);
    }
}

// Progress goes to standard error only when it is a terminal, and not with
// --quiet: a long export in tmux shows it, the same with --quiet or with
// standard error to a file shows nothing.  A problem found meanwhile takes
// the progress line off first, so it stands on a line of its own.
TEST_F(CliRepair, ProgressOnlyOnATerminal) {
    if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
    // Records of one character, so many that a job runs well past the
    // second after which the progress line shows, even on an idle machine
    // (700,000 records took about a second to export): 2,500,000.
    constexpr int kMany = 2500000;
    constexpr FIELD_INFO one[] = {{"C", 'C', 1, 0, 0}};
    ASSERT_GE(dzcreate("MANY.DBF", 1, one, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    std::string dbf = read_file("MANY.DBF");
    uzput32(reinterpret_cast<uint8_t *>(dbf.data()) + 4, kMany);
    dbf.pop_back();
    dbf.reserve(dbf.size() + 2 * static_cast<size_t>(kMany) + 1);
    for (int i = 0; i < kMany; ++i) dbf += " x";
    dbf[dbf.size() - 2] = '?';  // the last record's deletion flag
    write_file("MANY.DBF", dbf + "\x1a");

    const std::string session = "qxcli_progress_" + std::to_string(getpid());
    std::string pane;
    int runs = 0;
    auto run_in_tmux = [&](const std::string &job, const std::string &extra) {
        // A server of its own for each run: a new session on the socket of a
        // server that is still going away after kill-server finds it gone.
        const std::string socket = session + "_" + std::to_string(++runs);
        const std::string command = "tmux -L " + socket + " new-session -d -s " + session + " -x 100 -y 5 \"cd " + dir_.string() +
                                    " && " + cli_test::binary() + " " + job + extra + "; echo done-\\$?; sleep 30\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        bool seen = false, done = false;
        for (int i = 0; i < 2400 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string capture = "tmux -L " + socket + " capture-pane -p -t " + session + " > pane.txt";
            std::system(capture.c_str());
            pane = read_file("pane.txt");
            seen = seen || pane.find(" of " + std::to_string(kMany) + " records, ") != std::string::npos;
            done = pane.find("done-") != std::string::npos;
        }
        std::system(("tmux -L " + socket + " kill-server").c_str());
        EXPECT_TRUE(done);
        return seen;
    };
    EXPECT_TRUE(run_in_tmux("export MANY.DBF -o out.csv", ""));
    EXPECT_NE(pane.find("done-0"), std::string::npos) << pane;
    EXPECT_FALSE(run_in_tmux("export MANY.DBF -o out.csv", " --quiet"));
    EXPECT_FALSE(run_in_tmux("export MANY.DBF -o out.csv", " 2>err.txt"));
    EXPECT_EQ(read_file("err.txt"), "");
    // The line comes at the end of the run, when the progress line has stood
    // longest (the run may end before a look at the pane sees it).
    run_in_tmux("check MANY.DBF", "");
    EXPECT_NE(("\n" + pane).find("\nMANY.DBF: record " + std::to_string(kMany) + ": deletion flag \"?\" is neither blank nor \"*\"\n"),
              std::string::npos)
        << pane;
    EXPECT_NE(pane.find("done-1"), std::string::npos) << pane;
}

}  // namespace
