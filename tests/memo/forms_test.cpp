// Each pair of routines writes only its own form of memo file: the dBASE III
// routines once wrote dBASE III texts into a dBASE IV file (a long text then
// overwrote the next record's), and the dBASE IV routines turned the first
// bytes of a dBASE III text into a chain entry.
#include <gtest/gtest.h>

#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

class MemoForms : public MemoTest {};

// mtwrite refuses a file that the version byte 0x8B or the header's marks
// name as dBASE IV; either is enough.  Nothing is written.
TEST_F(MemoForms, Dbase3RoutinesRefuseTheDbase4Form) {
    struct Case {
        const char *what;
        uint8_t version;
        bool marks;
    } cases[] = {
        {"version 0x8B and marks", 0x8B, true},
        {"version 0x8B alone", 0x8B, false},
        {"marks alone", 0x83, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, "first text"), 10);
        ASSERT_EQ(write(field, 0, "second text"), 11);
        ASSERT_EQ(dzclose(), 0);
        Bytes dbf = slurp("NOTES.DBF"), dbt = slurp("NOTES.DBT");
        dbf[0] = c.version;
        if (!c.marks) dbt[18] = dbt[19] = 0;
        spit("NOTES.DBF", dbf);
        spit("NOTES.DBT", dbt);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        uzset_last_error(0);
        EXPECT_EQ(mtwrite(field, 1, text_of(2000).data(), 2000), -1);
        EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
        EXPECT_EQ(mtwrite(field, 0, "new", 3), -1);
        EXPECT_EQ(dzreccount(), 2);
        // The dBASE III reader still reads the dBASE IV texts.
        std::string buffer(64, '\0');
        EXPECT_EQ(mtread(field, 2, &buffer[0], 64), 11);
        EXPECT_EQ(buffer.substr(0, 11), "second text");
        ASSERT_EQ(dzclose(), 0);
        EXPECT_TRUE(slurp("NOTES.DBT") == dbt);
        EXPECT_TRUE(slurp("NOTES.DBF") == dbf);
    }
}

// mzwrite refuses a dBASE III file that was never converted (version 0x83,
// no marks); mzread still reads its texts.
TEST_F(MemoForms, Dbase4RoutinesRefuseAnUnconvertedDbase3File) {
    int32_t field = make_notes3();
    ASSERT_EQ(mtwrite(field, 0, "old text", 8), 8);
    ASSERT_EQ(dzclose(), 0);
    // The name and block size of a dBASE IV header (as Perl XBase writes
    // into dBASE III files), so that only the form stops it.
    Bytes dbt = slurp("NOTES.DBT");
    std::memcpy(&dbt[8], "NOTES", 5);
    put16(dbt, 20, 512);
    spit("NOTES.DBT", dbt);
    Bytes dbf = slurp("NOTES.DBF");
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read(field, 1), "old text");
    uzset_last_error(0);
    EXPECT_EQ(write(field, 1, "replaced"), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(write(field, 0, "appended"), -1);
    EXPECT_EQ(dzreccount(), 1);
    EXPECT_EQ(mzrebuild_chain(static_cast<int16_t>(field >> 16)), -1);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_TRUE(slurp("NOTES.DBT") == dbt);
    EXPECT_TRUE(slurp("NOTES.DBF") == dbf);
}

}  // namespace

namespace {

// FoxPro tables keep their texts in .FPT files of another layout: every memo
// routine says so instead of giving empty texts as success or a bare 120.
TEST_F(MemoForms, FoxProMemoFormsAreRefusedWithTheReason) {
    for (uint8_t version : {0x30, 0xF5}) {
        SCOPED_TRACE(static_cast<int>(version));
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, "text"), 4);
        ASSERT_EQ(dzclose(), 0);
        Bytes dbf = slurp("NOTES.DBF");
        dbf[0] = version;
        spit("NOTES.DBF", dbf);
        std::filesystem::rename("NOTES.DBT", "NOTES.FPT");
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        capture_reports();
        char buffer[32] = "untouched";
        char want[96];
        std::snprintf(want, sizeof want, "120:Memo File:|NOTES.DBT|Version 0x%02X: FoxPro Memo Files (.FPT) are not Read|\n",
                      version);
        EXPECT_EQ(mzread(field, 1, buffer, 32), -1);
        EXPECT_EQ(reports(), want);
        EXPECT_STREQ(buffer, "untouched");
        reports().clear();
        EXPECT_EQ(mtread(field, 1, buffer, 32), -1);
        EXPECT_EQ(mzwrite(field, 1, "x", 1), -1);
        EXPECT_EQ(mtwrite(field, 1, "x", 1), -1);
        EXPECT_EQ(mzcheck(field), nullptr);
        EXPECT_EQ(mzedit(field, 1, "true", 100), -1);
        EXPECT_EQ(reports(), std::string(want) + want + want + want + want);
        ASSERT_EQ(dzclose(), 0);
        EXPECT_TRUE(slurp("NOTES.DBF") == dbf);
        std::filesystem::remove("NOTES.FPT");
    }
}

// A memo write that the system refuses says why, as database writes do.
TEST_F(MemoForms, RefusedWritesCarryTheSystemsReason) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "text"), 4);
    capture_reports();
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(write(field, 0, "more"), -1);
    pl_fault_reset();
    EXPECT_EQ(reports(), std::string("160:Memo File:|NOTES.DBT|") + pl_os_reason() + "|\n");
    EXPECT_NE(std::string(pl_os_reason()), "");
}

}  // namespace
