// Memo texts exchanged with independent programs.  Perl XBase and
// python3-dbfread read the dBASE IV memo files written here (version byte
// 0x8B); Perl XBase writes into them and the texts it writes in both forms
// are read here.  python3-dbf makes dBASE III tables (it refuses 0x8B): the
// dBASE III routines read and extend them and Perl XBase and dbfread read
// the result; after mzconvert the dBASE IV routines extend the same file.
//
// The peers' known quirks are written down in peers.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "interop/peers.h"
#include "memo/memo.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using namespace peers;

const std::string kDigits600 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "0123456789";
    return s;
}();

class MemoPeers : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        ASSERT_EQ(dzinit_default(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        EXPECT_EQ(uzlast_error(), 0);
        TempDirTest::TearDown();
    }
    static std::string view(const char *interpreter, const std::string &script_and_args) {
        int status = 0;
        std::string out = run(std::string(interpreter) + " " + kScripts + script_and_args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << script_and_args << ":\n" << out;
        return out;
    }
    static std::string perl_view(const char *file) { return view(kPerl, std::string("memo_dump.pl ") + file); }
    static std::string dbfread_view(const char *file) { return view(kPython, std::string("memo_dump.py ") + file); }

    // The texts of every record as read here, in the same form as the peer
    // views: NAME<tab>TEXT lines, line breaks as "|".
    static std::string library_view(int16_t (*reader)(int32_t, int32_t, char *, int16_t)) {
        int32_t name = fzref("NAME"), notes = fzref("NOTES");
        std::string out;
        int32_t count = dzreccount();
        for (int32_t r = 1; r <= count; ++r) {
            std::vector<char> buffer(4096, '\0');
            int16_t n = reader(notes, r, buffer.data(), static_cast<int16_t>(buffer.size()));
            std::string text = n < 0 ? "<error>" : std::string(buffer.data(), static_cast<size_t>(n));
            for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "|");
            std::string who = fzstr(name);
            who.erase(who.find_last_not_of(' ') + 1);
            out += who + "\t" + text + "\n";
        }
        return out;
    }
    static void put(int32_t record, const char *name, const std::string &text,
                    int16_t (*writer)(int32_t, int32_t, const char *, int16_t)) {
        if (record == 0) {
            int32_t notes = fzref("NOTES");
            ASSERT_EQ(writer(notes, 0, text.data(), static_cast<int16_t>(text.size())),
                      static_cast<int16_t>(text.size()));
            ASSERT_EQ(dzgo(dzreccount()), 0);
            ASSERT_EQ(fzreplace(fzref("NAME"), name), 0);
            ASSERT_EQ(dzwrite(dzreccount()), 0);
            return;
        }
        ASSERT_EQ(writer(fzref("NOTES"), record, text.data(), static_cast<int16_t>(text.size())),
                  static_cast<int16_t>(text.size()));
    }
    // dbfread's view against the wanted one, line by line: each text may
    // carry up to 8 more characters (bytes of the file behind the entry).
    // A wanted line "*" is not looked at.
    static void expect_dbfread_view(const std::string &view, const std::string &want) {
        size_t v = 0, w = 0;
        int line = 1;
        for (; v < view.size() && w < want.size(); ++line) {
            size_t ve = view.find('\n', v), we = want.find('\n', w);
            std::string got = view.substr(v, ve - v), expected = want.substr(w, we - w);
            if (expected != "*") {
                EXPECT_TRUE(dbfread_text_matches(got, expected)) << "line " << line << ": " << got;
            }
            v = ve + 1;
            w = we + 1;
        }
        EXPECT_TRUE(v >= view.size() && w >= want.size()) << view;
    }
    static void expect_no_lost_blocks() {
        const MEMO_CHECK *s = mzcheck(fzref("NOTES"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->lost_blocks, 0);
    }
};

// Written here: a reused block (a long text shortened, then a new text in
// the freed block), an empty text, a text of two lines, 600 characters.
TEST_F(MemoPeers, PeersReadTheLibrarysMemoFile) {
    REQUIRE_XBASE();
    REQUIRE_PYTHON_MODULE("dbfread");
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    ASSERT_GE(dzcreate("LIB4", 2, f, 0), 0);
    put(0, "Ann", std::string(1500, 'a'), mzwrite);
    put(0, "Bob", kDigits600, mzwrite);
    put(1, "Ann", "short now", mzwrite);
    put(0, "Cy", "two\r\nlines", mzwrite);
    put(0, "Dee", "", mzwrite);
    EXPECT_EQ(mzcheck(fzref("NOTES"))->free_entries, 1);
    ASSERT_EQ(dzclose(), 0);

    const std::string want = "Ann\tshort now\nBob\t" + kDigits600 + "\nCy\ttwo|lines\nDee\t\n";
    EXPECT_EQ(perl_view("LIB4.DBF"), want);
    expect_dbfread_view(dbfread_view("LIB4.DBF"), want);
}

// Perl XBase writes its texts into the library's new, empty memo file.
TEST_F(MemoPeers, PerlWritesIntoTheLibrarysMemoFile) {
    REQUIRE_XBASE();
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    ASSERT_GE(dzcreate("EMPTY4", 2, f, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    int status = 0;
    run(std::string(kPerl) + " -MXBase -e '$t = XBase->new(\"EMPTY4.DBF\") or die; " +
            "$t->set_record(0, \"Eve\", \"from perl\") or die; $t->close' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(dzuse("EMPTY4"), 0);
    EXPECT_EQ(library_view(mzread), "Eve\tfrom perl\n");
    put(0, "Fay", "and from here", mzwrite);
    expect_no_lost_blocks();
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(perl_view("EMPTY4.DBF"), "Eve\tfrom perl\nFay\tand from here\n");
}

// Perl XBase's own dBASE IV table: read here, extended here (a rewrite of a
// long text in place, a new record), read back by Perl.
TEST_F(MemoPeers, LibraryReadsAndExtendsPerlsDbase4Table) {
    REQUIRE_XBASE();
    int status = 0;
    run(std::string(kPerl) + " " + kScripts + "memo_perl_make.pl perl4.dbf 4", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(dzuse("perl4"), 0);
    EXPECT_EQ(library_view(mzread), "Ann\twritten by perl\nBob\t" + kDigits600 + "\nCy\ttwo|lines\n");
    put(2, "Bob", "Bob's text, shorter", mzwrite);
    put(0, "Dan", std::string(700, 'd'), mzwrite);
    EXPECT_EQ(std::string(fzptr(fzref("NOTES")), 10).substr(0, 9), "000000000");
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(perl_view("perl4.dbf"),
              "Ann\twritten by perl\nBob\tBob's text, shorter\nCy\ttwo|lines\nDan\t" + std::string(700, 'd') + "\n");
}

// Perl XBase's dBASE III table: read by the dBASE III routines.
TEST_F(MemoPeers, LibraryReadsPerlsDbase3Table) {
    REQUIRE_XBASE();
    int status = 0;
    run(std::string(kPerl) + " " + kScripts + "memo_perl_make.pl perl3.dbf 3", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(dzuse("perl3"), 0);
    EXPECT_EQ(library_view(mtread), "Ann\twritten by perl\nBob\t" + kDigits600 + "\nCy\ttwo|lines\n");
}

// python3-dbf's dBASE III table through the whole road: read here, rewritten
// in place and appended to by mtwrite and read by Perl XBase and dbfread;
// then converted (version byte 0x8B, every text a dBASE IV entry) and
// extended by mzwrite; the peers read every text before and after.
TEST_F(MemoPeers, DbaseThreeTableIsExtendedConvertedAndExtendedAgain) {
    REQUIRE_PYTHON_MODULE("dbf");
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_XBASE();
    view(kPython, "memo_pydbf.py make py3.dbf");
    ASSERT_GE(dzuse("py3"), 0);
    EXPECT_EQ(library_view(mtread), "Ann\twritten by python\nBob\t" + kDigits600 + "\nCy\ttwo|lines\n");
    EXPECT_EQ(library_view(mzread), library_view(mtread));

    const std::string bees(700, 'b');
    put(1, "Ann", "Ann's text in its old block", mtwrite);
    EXPECT_EQ(std::string(fzptr(fzref("NOTES")), 10), "         1");
    put(2, "Bob", bees, mtwrite);  // fits in the two blocks of the old text: rewritten there
    EXPECT_EQ(std::string(fzptr(fzref("NOTES")), 10), "         2");
    put(3, "Cy", bees, mtwrite);  // one block is too small: appended at the next free block
    EXPECT_EQ(std::string(fzptr(fzref("NOTES")), 10), "         5");
    put(0, "Dan", "a new record", mtwrite);
    ASSERT_EQ(dzclose(), 0);
    const std::string stage1 = "Ann\tAnn's text in its old block\nBob\t" + bees + "\nCy\t" + bees + "\nDan\ta new record\n";
    EXPECT_EQ(perl_view("py3.dbf"), stage1);
    EXPECT_EQ(dbfread_view("py3.dbf"), stage1);

    ASSERT_EQ(mzconvert("py3"), 0);
    ASSERT_GE(dzuse("py3"), 0);
    EXPECT_EQ(dzcurrent()->header[0], DZ_VERSION_DBT4);
    EXPECT_EQ(library_view(mzread), stage1);
    put(3, "Cy", "Cy's text, replaced", mzwrite);
    put(0, "Eve", std::string(900, 'e'), mzwrite);
    EXPECT_EQ(library_view(mzread), "Ann\tAnn's text in its old block\nBob\t" + bees +
                                        "\nCy\tCy's text, replaced\nDan\ta new record\nEve\t" +
                                        std::string(900, 'e') + "\n");
    ASSERT_EQ(dzclose(), 0);
    // The conversion made every text a dBASE IV entry: the peers read them
    // all, the old ones too.
    const std::string stage2 = "Ann\tAnn's text in its old block\nBob\t" + bees + "\nCy\tCy's text, replaced\nDan\ta new record\nEve\t" +
                               std::string(900, 'e') + "\n";
    EXPECT_EQ(perl_view("py3.dbf"), stage2);
    expect_dbfread_view(dbfread_view("py3.dbf"), stage2);
}

}  // namespace
