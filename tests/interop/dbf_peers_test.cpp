// Database files exchanged with independent programs: python3-dbfread and
// Perl XBase read what the library writes, and the library reads what
// python3-dbf and Perl XBase write.  The helper scripts beside this file
// print what a peer sees, one field or record a line.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "dbf/dbf.h"
#include "interop/peers.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using namespace peers;

// Fills all 300 positions, so a peer that drops the tail is caught: the letters repeat every 26
// and the last one, at index 299, is 'n' (299 % 26 = 13).
std::string note_text() {
    std::string s(300, ' ');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class PeerTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*10");
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        // Starts the test from a zero error code, because TearDown demands that it is still zero.
        uzset_last_error(0);
    }
    // Closes whatever the test left open, also after an ASSERT ended it early. The loop relies on
    // dzclose bringing dzselected below zero in the end; errors from these closes still count in
    // the check that follows.
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        EXPECT_EQ(uzlast_error(), 0);
        TempDirTest::TearDown();
    }

    // What a dump script prints for a file.
    static std::string peer_view(const char *interpreter, const char *script, const char *file) {
        int status = 0;
        std::string out = run(std::string(interpreter) + " " + kScripts + script + " " + file, &status);
        // EXPECT, because gtest's ASSERT macros return no value and cannot stand in a function
        // that returns a string.
        EXPECT_EQ(status, 0) << script << " failed on " << file;
        return out;
    }
    static void peer_write(const char *interpreter, const char *script, const char *file) {
        int status = 0;
        run(std::string(interpreter) + " " + kScripts + script + " " + file, &status);
        ASSERT_EQ(status, 0) << script << " could not write " << file;
    }

    // The library's sample: NAME C10, NOTE C300, QTY N8.2, BORN D, OK L;
    // Alice, Bob (no date), Carol (deleted).
    static void write_sample(const char *name) {
        // The names are given in lower case while sample_view expects upper case, so the library
        // has to fold them. NOTE is wider than a single byte can count.
        FIELD_INFO f[] = {{"name", 'C', 10, 0, 0},
                          {"note", 'C', 300, 0, 0},
                          {"qty", 'N', 8, 2, 0},
                          {"born", 'D', 8, 0, 0},
                          {"ok", 'L', 1, 0, 0}};
        ASSERT_GE(dzcreate(name, 5, f, 0), 0);
        // fzreplace gets QTY and OK by address, so their types matter: a double for N, an int16_t
        // for L. A null born leaves the date blank.
        struct Row {
            const char *name, *note;
            double qty;
            const char *born;
            int16_t ok;
            bool deleted;
        };
        const std::string note = note_text();
        const Row rows[] = {{"Alice", note.c_str(), 12.5, "19991231", 1, false},
                            {"Bob", "short", -3.25, nullptr, 0, false},
                            {"Carol", "", 7, "20000229", 1, true}};
        for (const Row &r : rows) {
            // Blanks the flag byte and the fields before each row. Bob's BORN is never set, so
            // without this it could keep Alice's 19991231 from the same buffer.
            std::memset(fzrecord(), ' ', static_cast<size_t>(fzrecord_width()));
            ASSERT_EQ(fzreplace(fzref("NAME"), r.name), 0);
            ASSERT_EQ(fzreplace(fzref("NOTE"), r.note), 0);
            ASSERT_EQ(fzreplace(fzref("QTY"), &r.qty), 0);
            if (r.born) {
                ASSERT_EQ(fzreplace(fzref("BORN"), r.born), 0);
            }
            ASSERT_EQ(fzreplace(fzref("OK"), &r.ok), 0);
            // Byte 0 of the record is the deletion flag. It is set before dzwrite, so Carol is
            // appended as already deleted.
            if (r.deleted) fzrecord()[0] = '*';
            ASSERT_EQ(dzwrite(0), 0);
        }
        ASSERT_EQ(dzclose(), 0);
    }
};

// Both readers list the present records first, so one view fits both.
std::string sample_view() {
    // An F line gives name, type, width and decimals; an R line starts with 1 for a deleted
    // record, 0 for a present one. Text comes without its trailing blanks, numbers with four
    // decimals (12.5 as 12.5000) and a blank date as null.
    return "F\tNAME\tC\t10\t0\n"
           "F\tNOTE\tC\t300\t0\n"
           "F\tQTY\tN\t8\t2\n"
           "F\tBORN\tD\t8\t0\n"
           "F\tOK\tL\t1\t0\n"
           "R\t0\tAlice\t" + note_text() + "\t12.5000\t19991231\tT\n"
           "R\t0\tBob\tshort\t-3.2500\tnull\tF\n"
           "R\t1\tCarol\t\t7.0000\t20000229\tT\n";
}

TEST_F(PeerTest, DbfreadReadsLibraryFile) {
    REQUIRE_PYTHON_MODULE("dbfread");
    write_sample("SAMPLE");
    EXPECT_EQ(peer_view(kPython, "dbfread_dump.py", "SAMPLE.DBF"), sample_view());
}

TEST_F(PeerTest, XBaseReadsLibraryFile) {
    REQUIRE_XBASE();
    write_sample("SAMPLE");
    EXPECT_EQ(peer_view(kPerl, "xbase_dump.pl", "SAMPLE.DBF"), sample_view());
}

// One record as the library reads it: flag, then each field's text.
struct Expected {
    char flag;
    const char *name;
    std::string note;  // empty when the file has no NOTE field
    const char *qty;
    const char *born;
    char ok;
};

// dzgo loads record n into the record buffer and the field calls read from there, so the record
// stays current for the caller afterwards.
void expect_record(int32_t n, const Expected &e, bool has_note) {
    ASSERT_EQ(dzgo(n), 0) << "record " << n;
    EXPECT_EQ(fzrecord()[0], e.flag) << "record " << n;
    // Pads to the 20 columns NAME has in the peers' files, not the 10 of write_sample: "Bob" is
    // followed by 17 blanks.
    EXPECT_EQ(std::string(fzstr(fzref("NAME"))), (std::string(e.name) + std::string(20, ' ')).substr(0, 20));
    if (has_note) {
        std::string note = (e.note + std::string(300, ' ')).substr(0, 300);
        // Takes 300 bytes by count, since the next field follows directly in the record.
        EXPECT_EQ(std::string(fzptr(fzref("NOTE")), 300), note) << "record " << n;
    }
    EXPECT_STREQ(fzstr(fzref("QTY")), e.qty) << "record " << n;
    EXPECT_STREQ(fzstr(fzref("BORN")), e.born) << "record " << n;
    EXPECT_EQ(*fzptr(fzref("OK")), e.ok) << "record " << n;
    EXPECT_EQ(fztrue(fzref("OK")), e.ok == 'T' || e.ok == 'Y' ? 1 : 0) << "record " << n;
}

void expect_fields(const char *const *names, const char *types, const int *widths, const int *decimals, int n) {
    // Stops on a wrong count, so the loop never asks for a field the table lacks.
    ASSERT_EQ(fznum_fields(), n);
    for (int j = 1; j <= n; ++j) {
        int32_t ref = fzj_ref(static_cast<int16_t>(j));
        EXPECT_STREQ(fzname(ref)->name, names[j - 1]);
        EXPECT_EQ(fztype(ref), types[j - 1]);
        EXPECT_EQ(fzwidth(ref), widths[j - 1]);
        EXPECT_EQ(fzdecimals(ref), decimals[j - 1]);
    }
}

TEST_F(PeerTest, LibraryReadsPythonDbfFile) {
    REQUIRE_PYTHON_MODULE("dbf");
    peer_write(kPython, "dbf_write.py", "pydbf.dbf");
    ASSERT_GE(dzuse("pydbf"), 0);
    const char *names[] = {"NAME", "QTY", "BORN", "OK"};
    const int widths[] = {20, 8, 8, 1}, decimals[] = {0, 2, 0, 0};
    expect_fields(names, "CNDL", widths, decimals, 4);
    ASSERT_EQ(dzreccount(), 3);
    expect_record(1, {' ', "Alice", "", "   12.50", "19991231", 'T'}, false);
    expect_record(2, {' ', "Bob", "", "   -3.25", "        ", 'F'}, false);
    expect_record(3, {'*', "Carol", "", "    7.00", "20000229", 'T'}, false);
    // Record 3 is still current, so this is Carol's quantity as a number, beside the text compared
    // above.
    EXPECT_DOUBLE_EQ(*fzvalue(fzref("QTY")), 7.0);
}

TEST_F(PeerTest, LibraryReadsXBaseFileAndAppendsToIt) {
    REQUIRE_XBASE();
    peer_write(kPerl, "xbase_write.pl", "xbase.dbf");
    ASSERT_GE(dzuse("xbase"), 0);
    const char *names[] = {"NAME", "NOTE", "QTY", "BORN", "OK"};
    const int widths[] = {20, 300, 8, 8, 1}, decimals[] = {0, 0, 2, 0, 0};
    expect_fields(names, "CCNDL", widths, decimals, 5);
    ASSERT_EQ(dzreccount(), 3);
    expect_record(1, {' ', "Alice", note_text(), "   12.50", "19991231", 'T'}, true);
    expect_record(2, {'*', "Bob", "short", "   -3.25", "20000229", 'F'}, true);
    expect_record(3, {' ', "Carol", "", "    7.00", "        ", 'T'}, true);

    // A record appended here reads back in the program that made the file.
    ASSERT_EQ(fzreplace(fzref("NAME"), "Dave"), 0);
    // The buffer still holds record 3, whose flag and NOTE are blank, so Dave gets an empty note
    // and counts as present without setting either. Checking another record last would change the
    // expected line.
    double qty = 0.5;
    ASSERT_EQ(fzreplace(fzref("QTY"), &qty), 0);
    ASSERT_EQ(fzreplace(fzref("BORN"), "20240101"), 0);
    int16_t no = 0;
    ASSERT_EQ(fzreplace(fzref("OK"), &no), 0);
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    const std::string view = peer_view(kPerl, "xbase_dump.pl", "xbase.dbf");
    // Carol and Dave stand side by side because the dump lists present records first; Bob,
    // deleted, comes after them.
    EXPECT_NE(view.find("R\t0\tCarol\t\t7.0000\tnull\tT\nR\t0\tDave\t\t0.5000\t20240101\tF\n"), std::string::npos)
        << view;
}

}  // namespace
