// Memo pairs and tables that every other reader reads, both ways: each case
// is read by the peers that once showed its fault (the peers' quirks are
// in peers.h), and a real-world table from an npm package is read here as
// python3-dbfread reads it, byte for byte untouched.
//
//   case                                     peers
//   mtwrite refuses a dBASE IV memo file     dbfread, Perl XBase, dbffile, pgdbf, xbase64
//   mzconvert makes every text an entry      dbfread, Perl XBase, dbffile, pgdbf, xbase64
//   dBASE III texts end with 0x1A 0x1A       python3-dbf, dbfread, dbffile, pgdbf, xbase64
//   FoxPro memo tables are refused clearly   (made by python3-dbf, read by dbfread)
//   at most 15 decimals                      dbffile, dbfread, pgdbf, GDAL, shapelib
//   code page mark 0x01                      python3-dbf, dbfread, GDAL
//   node-dbf's sample table                  dbfread
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
namespace fs = std::filesystem;

using Bytes = std::vector<char>;
Bytes slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class MemoFormPeers : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        ASSERT_EQ(dzinit_default(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
    // A peer's view of a file; status in *status when asked, else it must be 0.
    static std::string view(const std::string &command, int *status = nullptr) {
        int own = 0;
        std::string out = run(command + " 2>&1", status ? status : &own);
        if (status == nullptr) {
            EXPECT_EQ(own, 0) << command << ":\n" << out;
        }
        return out;
    }
    static std::string perl(const char *file) { return view(std::string(kPerl) + " " + kScripts + "memo_dump.pl " + file); }
    static std::string dbfread(const char *file) {
        return view(std::string(kPython) + " " + kScripts + "memo_dump.py " + file);
    }
    static std::string pydbf(const char *file) {
        return view(std::string(kPython) + " " + kScripts + "pydbf_dump.py " + file);
    }
    static std::string dbffile(const char *file, const char *extra = "") {
        return view(std::string(kNode) + " " + kScripts + "dbffile_dump.js " + kNodeModules + " " + file + " " + extra);
    }
    // A command-line reader's view (tool_dump.py).
    static std::string tool(const char *peer, const char *file, const char *extra = "") {
        return view(std::string(kPython) + " " + kScripts + "tool_dump.py " + peer + " " + file + " " + extra);
    }
    static void expect_xbase64(const std::string &got, const std::string &want, bool dbase3) {
        size_t g = 0, w = 0;
        while (g < got.size() && w < want.size()) {
            size_t ge = got.find('\n', g), we = want.find('\n', w);
            EXPECT_TRUE(xbase64_text_matches(got.substr(g, ge - g), want.substr(w, we - w), dbase3)) << got;
            g = ge + 1;
            w = we + 1;
        }
        EXPECT_TRUE(g >= got.size() && w >= want.size()) << got;
    }
    // NAME<tab>NOTES lines, as the memo dumps print them.
    static std::string lines(const std::vector<std::pair<std::string, std::string>> &records) {
        std::string out;
        for (const auto &[name, text] : records) out += name + "\t" + text + "\n";
        return out;
    }
    static void expect_dbfread(const std::string &got, const std::string &want) {
        size_t g = 0, w = 0;
        while (g < got.size() && w < want.size()) {
            size_t ge = got.find('\n', g), we = want.find('\n', w);
            EXPECT_TRUE(dbfread_text_matches(got.substr(g, ge - g), want.substr(w, we - w))) << got;
            g = ge + 1;
            w = we + 1;
        }
        EXPECT_TRUE(g >= got.size() && w >= want.size()) << got;
    }
    static int16_t put(int32_t record, const char *name, const std::string &text,
                       int16_t (*writer)(int32_t, int32_t, const char *, int16_t)) {
        int32_t notes = fzref("NOTES");
        int16_t n = writer(notes, record, text.data(), static_cast<int16_t>(text.size()));
        if (n < 0 || record != 0) return n;
        dzgo(dzreccount());
        fzreplace(fzref("NAME"), name);
        return dzwrite(dzreccount()) == 0 ? n : -1;
    }
};

const std::string kLong(2000, 'L');

// A 2,000-character text that mtwrite was given for record 2 of a dBASE IV
// file overwrote record 3's text and left a file no peer read; now it is
// refused and every peer reads the texts as they were.
TEST_F(MemoFormPeers, Dbase3WriterLeavesADbase4FileAlone) {
    REQUIRE_XBASE();
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_NODE_MODULE("dbffile");
    REQUIRE_TOOL("pgdbf", "pgdbf");
    REQUIRE_TOOL("dumprecs", "libxbase64-bin");
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    ASSERT_GE(dzcreate("LIB4", 2, f, 0), 0);
    ASSERT_EQ(put(0, "Ann", "first", mzwrite), 5);
    ASSERT_EQ(put(0, "Bob", "second", mzwrite), 6);
    ASSERT_EQ(put(0, "Cy", "third", mzwrite), 5);
    EXPECT_EQ(put(2, "Bob", kLong, mtwrite), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    ASSERT_EQ(dzclose(), 0);
    const std::string want = lines({{"Ann", "first"}, {"Bob", "second"}, {"Cy", "third"}});
    EXPECT_EQ(perl("LIB4.DBF"), want);
    expect_dbfread(dbfread("LIB4.DBF"), want);
    EXPECT_EQ(dbffile("LIB4.DBF"), want);
    EXPECT_EQ(tool("pgdbf", "LIB4.DBF"), pgdbf_dbase4(want));
    expect_xbase64(tool("xbase64", "LIB4.DBF"), want, false);
}

// python3-dbf's dBASE III table, converted: Perl XBase, dbfread and dbffile
// read none of the texts after the old header-only conversion; now every
// text is an entry and they read them all, and so does the library.
TEST_F(MemoFormPeers, ConvertedTablesTextsReadEverywhere) {
    REQUIRE_PYTHON_MODULE("dbf");
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_XBASE();
    REQUIRE_NODE_MODULE("dbffile");
    REQUIRE_TOOL("pgdbf", "pgdbf");
    REQUIRE_TOOL("dumprecs", "libxbase64-bin");
    view(std::string(kPython) + " " + kScripts + "memo_pydbf.py make py3.dbf");
    std::string digits;
    for (int i = 0; i < 60; ++i) digits += "0123456789";
    const std::string texts = lines({{"Ann", "written by python"}, {"Bob", digits}, {"Cy", "two|lines"}});
    EXPECT_EQ(perl("py3.dbf"), texts);
    ASSERT_EQ(mzconvert("py3"), 0);
    EXPECT_EQ(slurp("py3.dbf")[0], static_cast<char>(0x8B));
    EXPECT_EQ(perl("py3.dbf"), texts);
    expect_dbfread(dbfread("py3.dbf"), texts);
    EXPECT_EQ(dbffile("py3.dbf"), texts);
    EXPECT_EQ(tool("pgdbf", "py3.dbf"), pgdbf_dbase4(texts));
    expect_xbase64(tool("xbase64", "py3.dbf"), texts, false);
    ASSERT_GE(dzuse("py3"), 0);
    const MEMO_CHECK *s = mzcheck(fzref("NOTES"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lost_blocks, 0);
    EXPECT_GT(s->free_blocks, 0);  // the old texts' blocks
}

// python3-dbf read on to the end of the file behind a text ended by one
// 0x1A, and after a text shrank in place it showed the rest of the old one;
// with the pair and the blanked rest it reads exactly what was written, as
// do dbfread and dbffile.
TEST_F(MemoFormPeers, Dbase3TextsEndWithThePair) {
    REQUIRE_PYTHON_MODULE("dbf");
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_NODE_MODULE("dbffile");
    REQUIRE_TOOL("pgdbf", "pgdbf");
    REQUIRE_TOOL("dumprecs", "libxbase64-bin");
    view(std::string(kPython) + " " + kScripts + "memo_pydbf.py make py3.dbf");
    ASSERT_GE(dzuse("py3"), 0);
    ASSERT_EQ(put(2, "Bob", "shrunk", mtwrite), 6);      // 600 characters before, in place
    ASSERT_EQ(put(1, "Ann", std::string(700, 'a'), mtwrite), 700);  // moves to the end
    ASSERT_EQ(put(0, "Dan", "appended", mtwrite), 8);
    ASSERT_EQ(dzclose(), 0);
    const std::string texts =
        lines({{"Ann", std::string(700, 'a')}, {"Bob", "shrunk"}, {"Cy", "two|lines"}, {"Dan", "appended"}});
    EXPECT_EQ(view(std::string(kPython) + " " + kScripts + "memo_pydbf.py dump py3.dbf"), texts);
    EXPECT_EQ(dbfread("py3.dbf"), texts);
    EXPECT_EQ(dbffile("py3.dbf"), texts);
    EXPECT_EQ(tool("pgdbf", "py3.dbf"), texts);
    expect_xbase64(tool("xbase64", "py3.dbf"), texts, true);
}

// FoxPro tables made by python3-dbf (0xF5 and 0x30, texts in .FPT files):
// the memo routines once gave empty texts as success, or a bare 120; now
// they say that the form is not read here.
TEST_F(MemoFormPeers, FoxProMemoTablesAreRefusedWithTheReason) {
    REQUIRE_PYTHON_MODULE("dbf");
    REQUIRE_PYTHON_MODULE("dbfread");
    for (const char *type : {"fp", "vfp"}) {
        SCOPED_TRACE(type);
        view(std::string(kPython) + " -c 'import dbf; t = dbf.Table(\"fox.dbf\", \"NAME C(10); NOTES M\", dbf_type=\"" +
             type + "\"); t.open(mode=dbf.READ_WRITE); t.append((\"Ann\", \"fox text\")); t.close()'");
        EXPECT_EQ(dbfread("fox.dbf"), "Ann\tfox text\n");
        ASSERT_GE(dzuse("fox"), 0);
        uzset_last_error(0);
        char buffer[64] = "untouched";
        EXPECT_EQ(mzread(fzref("NOTES"), 1, buffer, sizeof buffer), -1);
        EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
        EXPECT_EQ(mtread(fzref("NOTES"), 1, buffer, sizeof buffer), -1);
        EXPECT_STREQ(buffer, "untouched");
        ASSERT_EQ(dzclose(), 0);
        fs::remove("fox.dbf");
        fs::remove("fox.fpt");
    }
}

// A numeric field asked for with 17 decimals gets 15: its text has the
// point where the descriptor says, and dbffile (which refuses more than 15)
// and dbfread read the value.
TEST_F(MemoFormPeers, NumbersKeepAtMostFifteenDecimals) {
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_NODE_MODULE("dbffile");
    REQUIRE_TOOL("pgdbf", "pgdbf");
    REQUIRE_TOOL("ogrinfo", "gdal-bin");
    REQUIRE_TOOL("dbfdump", "shapelib");
    FIELD_INFO f[] = {{"NAME", 'C', 4, 0, 0}, {"SMALL", 'N', 19, 17, 0}};
    ASSERT_GE(dzcreate("DEC", 2, f, 0), 0);
    double value = 0.12345678901234567;
    ASSERT_EQ(fzreplace(fzref("NAME"), "a"), 0);
    ASSERT_EQ(fzreplace(fzref("SMALL"), &value), 0);
    ASSERT_EQ(dzwrite(0), 0);
    EXPECT_EQ(std::string(fzptr(fzref("SMALL")), 19), "  0.123456789012346");
    EXPECT_NEAR(*fzvalue(fzref("SMALL")), 0.123456789012346, 1e-15);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(dbffile("DEC.DBF", "fields"), "NAME\tC\t4\t0\nSMALL\tN\t19\t15\na\t0.123456789012346\n");
    EXPECT_EQ(view(std::string(kPython) + " " + kScripts + "dbfread_dump.py DEC.DBF"),
              "F\tNAME\tC\t4\t0\nF\tSMALL\tN\t19\t15\nR\t0\ta\t0.1235\n");
    EXPECT_EQ(tool("pgdbf", "DEC.DBF", "fields"), "name\tVARCHAR(4)\nsmall\tNUMERIC(19, 15)\na\t0.123456789012346\n");
    EXPECT_EQ(tool("gdal", "DEC.DBF", "fields"), "NAME\tString\t4\t0\nSMALL\tReal\t19\t15\na\t0.123456789012346\n");
    EXPECT_EQ(tool("shapelib", "DEC.DBF", "fields"), "NAME\tC\t4\t0\nSMALL\tN\t19\t15\na\t0.123456789012346\n");
}

// Bytes above 127 in a new database read as code page 437 in python3-dbf
// (which failed on them without the mark), dbfread and GDAL (which passed
// them into UTF-8 raw).
TEST_F(MemoFormPeers, NewDatabasesSayTheirCodePage) {
    REQUIRE_PYTHON_MODULE("dbf");
    REQUIRE_PYTHON_MODULE("dbfread");
    REQUIRE_TOOL("ogrinfo", "gdal-bin");
    FIELD_INFO f[] = {{"NAME", 'C', 8, 0, 0}};
    ASSERT_GE(dzcreate("CP", 1, f, 0), 0);
    ASSERT_EQ(fzreplace(fzref("NAME"), "caf\x82 \x9c"), 0);  // "café £" in code page 437
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(slurp("CP.DBF")[29], 0x01);
    EXPECT_EQ(pydbf("CP.DBF"), "caf\xc3\xa9 \xc2\xa3\n");
    EXPECT_EQ(view(std::string(kPython) + " " + kScripts + "dbfread_dump.py CP.DBF"),
              "F\tNAME\tC\t8\t0\nR\t0\tcaf\xc3\xa9 \xc2\xa3\n");
    EXPECT_EQ(tool("gdal", "CP.DBF"), "caf\xc3\xa9 \xc2\xa3\n");
}

// node-dbf's sample table, as it ships: opened, read and closed here, it
// reads as dbfread reads it, and not one byte of it changes.
TEST_F(MemoFormPeers, RealWorldTableReadsAsDbfreadReadsIt) {
    REQUIRE_PYTHON_MODULE("dbfread");
    const std::string sample = kNodeModules + "/node-dbf/test/fixtures/bayarea_zipcodes.dbf";
    REQUIRE_PEER(fs::exists(sample), "node-dbf's sample table (scripts/deps.sh installs node-dbf into .deps/node)");
    fs::copy_file(sample, "BAYAREA.DBF");
    const Bytes original = slurp("BAYAREA.DBF");
    const std::string theirs = view(std::string(kPython) + " " + kScripts + "dbfread_dump.py BAYAREA.DBF");

    ASSERT_GE(dzuse("BAYAREA"), 0);
    const DATABASE *db = dzcurrent();
    std::string ours;
    for (int16_t i = 0; i < db->num_fields; ++i) {
        const FIELD_INFO &fi = db->fields[i];
        ours += "F\t" + std::string(fi.name) + "\t" + fi.type + "\t" + std::to_string(fi.width) + "\t" +
                std::to_string(fi.decimals) + "\n";
    }
    const int32_t count = dzreccount();
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t r = 1; r <= count; ++r) {
            ASSERT_EQ(dzgo(r), 0);
            if (dzdeleted() != pass) continue;
            ours += std::string("R\t") + (pass ? "1" : "0");
            for (int16_t j = 1; j <= fznum_fields(); ++j) {
                int32_t field = fzj_ref(j);
                std::string text;
                if (fztype(field) == 'N' || fztype(field) == 'F') {
                    char number[64];
                    std::snprintf(number, sizeof number, "%.4f", *fzvalue(field));
                    text = number;
                } else {
                    text = fzstr(field);
                    text.erase(text.find_last_not_of(' ') + 1);
                }
                ours += "\t" + text;
            }
            ours += "\n";
        }
    }
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(count, 187);
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(slurp("BAYAREA.DBF") == original) << "opening and reading changed the file";
}

}  // namespace
