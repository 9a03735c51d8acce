// Field routines: references by name and position, field descriptions, and
// reading and replacing field contents in the record buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "dbf/dbf.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

// Checks the field routines against one database F of eight fields, which is created afresh for
// each test and never gets a record: values are written into and read from the record buffer
// alone. A reference from fzref, fzj_ref or the ref helper is handed to fzreplace to store a
// value, and the stored bytes are then compared through contents, fzstr, fzvalue or fztrue. Setup
// clears the last error and teardown expects it still to be zero, so refusals here must show only
// in return values.
class FieldTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*20");
        // The library stays initialised between tests in one process, and a second dzinit returns
        // -1, so only the first test may call it.
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        uzset_last_error(0);
        FIELD_INFO f[] = {
            {"NAME", 'C', 5, 0, 0},  {"NOTE", 'C', 300, 0, 0}, {"QTY", 'N', 3, 0, 0},
            {"AMT", 'N', 8, 2, 0},   {"BORN", 'D', 8, 0, 0},   {"OK", 'L', 1, 0, 0},
            {"MEMO", 'M', 10, 0, 0}, {"LONGFIELD1", 'C', 2, 0, 0},
        };
        db_ = dzcreate("F", 8, f, 0);
        ASSERT_GE(db_, 0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        EXPECT_EQ(uzlast_error(), 0) << "a field routine reported an error";
        TempDirTest::TearDown();
    }
    // Database number in the high 16 bits, zero-based field index in the low 16. With database 1,
    // field 3 gives 65536 + 3 = 65539.
    int32_t ref(int j) const { return static_cast<int32_t>(db_) << 16 | j; }
    // Takes exactly the field's width, because the next field follows directly in the buffer
    // without a terminator. Padding blanks are therefore part of the compared text.
    static std::string contents(int32_t r) { return std::string(fzptr(r), static_cast<size_t>(fzwidth(r))); }

    int16_t db_ = -1;
};

TEST_F(FieldTest, ReferenceByName) {
    struct Case {
        const char *name;
        int j;  // -1: not found
    };
    // Case and trailing blanks do not matter, and a name ends at its first blank, so "QTY AMT"
    // finds QTY. Only ten characters count: "longfield1xyz" matches LONGFIELD1, while the nine of
    // "LONGFIELD" do not.
    const Case cases[] = {
        {"name", 0},         {"NAME", 0},      {"name   ", 0},      {"NAM", -1},  {"NAMES", -1},
        {"", -1},            {" name", -1},    {"amt", 3},          {"memo", 6},  {"LONGFIELD1", 7},
        {"longfield1xyz", 7}, {"LONGFIELD", -1}, {"QTY AMT", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(fzref(c.name), c.j < 0 ? -1 : ref(c.j)) << '"' << c.name << '"';
}

TEST_F(FieldTest, ReferenceByPosition) {
    // Positions count from 1 but the index inside a reference counts from 0, so position 8 is the
    // last field, index 7.
    EXPECT_EQ(fzj_ref(1), ref(0));
    EXPECT_EQ(fzj_ref(8), ref(7));
    EXPECT_EQ(fzj_ref(0), -1);
    EXPECT_EQ(fzj_ref(9), -1);
    EXPECT_EQ(fzj_ref(-1), -1);
}

TEST_F(FieldTest, DescriptionsAndBadReferences) {
    EXPECT_STREQ(fzname(ref(3))->name, "AMT");
    EXPECT_EQ(fztype(ref(3)), 'N');
    EXPECT_EQ(fzwidth(ref(3)), 8);
    EXPECT_EQ(fzdecimals(ref(3)), 2);
    EXPECT_EQ(fzwidth(ref(1)), 300);
    // Byte 0 of the record is the deletion flag, so NAME fills bytes 1 to 5 and NOTE starts at 6.
    EXPECT_EQ(fzptr(ref(0)), fzrecord() + 1);
    EXPECT_EQ(fzptr(ref(1)), fzrecord() + 6);
    EXPECT_EQ(fznum_fields(), 8);
    EXPECT_EQ(fzrecord_width(), 1 + 5 + 300 + 3 + 8 + 8 + 1 + 10 + 2);

    const int32_t bad[] = {-1, ref(8), ref(0xFFFF), static_cast<int32_t>(-2) << 16, 9 << 16};
    for (int32_t r : bad) {
        EXPECT_EQ(fzname(r), nullptr) << r;
        EXPECT_EQ(fztype(r), '\0') << r;
        EXPECT_EQ(fzwidth(r), -1) << r;
        EXPECT_EQ(fzdecimals(r), -1) << r;
        EXPECT_EQ(fzptr(r), nullptr) << r;
        EXPECT_EQ(fzstr(r), nullptr) << r;
        EXPECT_EQ(fztrue(r), -1) << r;
        const char text[] = "x";
        EXPECT_EQ(fzreplace(r, text), -5) << r;
    }
}

TEST_F(FieldTest, ReferenceKeepsItsDatabaseWhenAnotherIsSelected) {
    int32_t name = fzref("NAME");
    ASSERT_EQ(fzreplace(name, "first"), 0);
    FIELD_INFO g[] = {{"NAME", 'C', 5, 0, 0}};
    int16_t second = dzcreate("G", 1, g, 0);
    ASSERT_GE(second, 0);
    // With equal numbers both NAME references would be the same value, and the checks below could
    // not tell the databases apart.
    ASSERT_NE(second, db_);
    ASSERT_EQ(fzreplace(fzref("NAME"), "other"), 0);
    EXPECT_STREQ(fzstr(name), "first");
    EXPECT_EQ(fzreplace(name, "again"), 0);
    EXPECT_STREQ(fzstr(fzref("NAME")), "other");
    dzclose();
    dzselect(db_);
    EXPECT_STREQ(fzstr(name), "again");
}

TEST_F(FieldTest, StrReturnsAtMost256Characters) {
    std::string text(300, 'a');
    // A running alphabet instead of one letter makes a shifted copy visible. The last character
    // fzstr can return is at index 255, and 255 % 26 = 21 gives 'v'.
    for (int i = 0; i < 300; ++i) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(fzreplace(ref(1), text.c_str()), 0);
    const char *s = fzstr(ref(1));
    EXPECT_EQ(std::string(s), text.substr(0, 256));
    EXPECT_EQ(contents(ref(1)), text);
    // One static buffer, overwritten by the next call.
    fzreplace(ref(0), "abc");
    EXPECT_EQ(fzstr(ref(0)), s);
    EXPECT_STREQ(s, "abc  ");
}

TEST_F(FieldTest, ReplaceCharacterCutsAndPads) {
    struct Case {
        const char *value, *stored;
    };
    const Case cases[] = {{"ABCDEFG", "ABCDE"}, {"AB", "AB   "}, {"", "     "}, {"ABCDE", "ABCDE"}};
    for (const Case &c : cases) {
        // The filler shows that padding is really written: without it "AB" would leave "ABzzz".
        std::memset(fzptr(ref(0)), 'z', 5);
        EXPECT_EQ(fzreplace(ref(0), c.value), 0) << c.value;
        EXPECT_EQ(contents(ref(0)), c.stored) << c.value;
    }
    // The neighbours are untouched.
    EXPECT_EQ(fzrecord()[0], ' ');
    // Byte 6 is the first of NOTE, where the 'F' of an uncut "ABCDEFG" would land.
    EXPECT_EQ(fzrecord()[6], ' ');
}

TEST_F(FieldTest, ReplaceDate) {
    struct Case {
        const char *value;
        int16_t result;
        const char *stored;
    };
    const Case cases[] = {
        {"19991231", 0, "19991231"}, {"20000229", 0, "20000229"}, {"19991231xyz", 0, "19991231"},
        {"1999123", -2, "        "},  {"19990231", -2, "        "}, {"19000229", -2, "        "},
        {"        ", -2, "        "}, {"abcdefgh", -2, "        "},
        // A seven-digit date padded by a prompt, and a signed one, were
        // stored although no other program reads them as dates.
        {"2001023 ", -2, "        "}, {"+2000101", -2, "        "}, {"2001 203", -2, "        "},
        // Eight digits that name no day of their year.
        {"20001301", -2, "        "}, {"20000100", -2, "        "}, {"20000431", -2, "        "},
        {"20230229", -2, "        "}, {"20240229", 0, "20240229"}, {"99991231", 0, "99991231"},
    };
    for (const Case &c : cases) {
        // A valid old date comes first, so the blanks expected after a -2 prove that a refused
        // date clears the field instead of keeping its contents.
        std::memcpy(fzptr(ref(4)), "20200101", 8);
        EXPECT_EQ(fzreplace(ref(4), c.value), c.result) << c.value;
        EXPECT_EQ(contents(ref(4)), c.stored) << c.value;
    }
}

TEST_F(FieldTest, ReplaceNumber) {
    struct Case {
        int field;
        double value;
        int16_t result;
        const char *stored;
    };
    // A number that does not fit fills the field with asterisks and gives -3. The width is judged
    // after rounding: 99999.996 becomes 100000.00, nine characters for a field of eight.
    const Case cases[] = {
        {2, 12345, -3, "***"},       {2, 7, 0, "  7"},           {2, -12, 0, "-12"},
        {2, -123, -3, "***"},        {3, 3.14159, 0, "    3.14"}, {3, -3.14159, 0, "   -3.14"},
        {3, 99999.996, -3, "********"}, {3, 0, 0, "    0.00"},
    };
    for (const Case &c : cases) {
        // The value pointer is read according to the field's type: a double for N, an int16_t for
        // L, text for C and D.
        EXPECT_EQ(fzreplace(ref(c.field), &c.value), c.result) << c.value;
        EXPECT_EQ(contents(ref(c.field)), c.stored) << c.value;
    }
}

TEST_F(FieldTest, ValueConvertsTheFieldText) {
    double amt = 3.14;
    ASSERT_EQ(fzreplace(ref(3), &amt), 0);
    double *v = fzvalue(ref(3));
    EXPECT_DOUBLE_EQ(*v, 3.14);
    // Leading blanks are skipped and conversion stops at the first character that is not part of a
    // number, giving 12.
    fzreplace(ref(0), " 12ab");
    EXPECT_EQ(fzvalue(ref(0)), v);  // one static value
    EXPECT_DOUBLE_EQ(*v, 12.0);
    fzreplace(ref(0), "ab");
    EXPECT_DOUBLE_EQ(*fzvalue(ref(0)), 0.0);
    ASSERT_EQ(fzreplace(ref(4), "19991231"), 0);
    EXPECT_DOUBLE_EQ(*fzvalue(ref(4)), 19991231.0);
    // A bad reference still yields a pointer that can be read, to 0.0, unlike fzptr and fzstr,
    // which return null.
    EXPECT_DOUBLE_EQ(*fzvalue(-1), 0.0);
}

TEST_F(FieldTest, TruthOfFields) {
    for (char c : std::string("YyTt1")) {
        *fzptr(ref(5)) = c;
        EXPECT_EQ(fztrue(ref(5)), 1) << c;
    }
    for (char c : std::string("NnFf0 ?")) {
        *fzptr(ref(5)) = c;
        EXPECT_EQ(fztrue(ref(5)), 0) << c;
    }
    int16_t yes = 7, no = 0;
    EXPECT_EQ(fzreplace(ref(5), &yes), 0);
    EXPECT_EQ(*fzptr(ref(5)), 'Y');
    EXPECT_EQ(fzreplace(ref(5), &no), 0);
    EXPECT_EQ(*fzptr(ref(5)), 'N');

    // A half is true although its whole part is zero, so the test is on the full value.
    double amt = 0.5;
    fzreplace(ref(3), &amt);
    EXPECT_EQ(fztrue(ref(3)), 1);
    amt = 0;
    fzreplace(ref(3), &amt);
    EXPECT_EQ(fztrue(ref(3)), 0);
    fzreplace(ref(0), "  2x");
    EXPECT_EQ(fztrue(ref(0)), 1);
    // Character fields are judged by their numeric value, so "yes" counts as 0 and is false.
    fzreplace(ref(0), "yes");
    EXPECT_EQ(fztrue(ref(0)), 0);
    fzreplace(ref(4), "19991231");
    // Date and memo fields have no truth value and give -1, the same answer as a bad reference.
    EXPECT_EQ(fztrue(ref(4)), -1);
    EXPECT_EQ(fztrue(ref(6)), -1);
}

TEST_F(FieldTest, ReplaceRefusesMemoAndNullValue) {
    std::memcpy(fzptr(ref(6)), "0000000012", 10);
    EXPECT_EQ(fzreplace(ref(6), "0000000099"), -5);
    EXPECT_EQ(contents(ref(6)), "0000000012");
    // A null value leaves the old contents alone, whereas an empty string would blank the field.
    std::memcpy(fzptr(ref(0)), "keep!", 5);
    EXPECT_EQ(fzreplace(ref(0), nullptr), -4);
    EXPECT_EQ(contents(ref(0)), "keep!");
}

TEST_F(FieldTest, SelectedDatabaseRoutinesWithoutDatabase) {
    dzclose();
    ASSERT_EQ(dzselected(), -1);
    EXPECT_EQ(fzref("NAME"), -1);
    EXPECT_EQ(fzj_ref(1), -1);
    EXPECT_EQ(fznum_fields(), -1);
    EXPECT_EQ(fzrecord(), nullptr);
    EXPECT_EQ(fzrecord_width(), -1);
    // The reference still names a closed database: it is bad now.
    EXPECT_EQ(fzptr(ref(0)), nullptr);
}

}  // namespace
