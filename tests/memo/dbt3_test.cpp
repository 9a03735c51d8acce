// dBASE III memo files: texts ended by 0x1A in 512-byte blocks, rewritten in
// place when their old blocks have room, otherwise appended; and turning
// such a file into a dBASE IV one.
#include <gtest/gtest.h>

#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

class Dbt3 : public MemoTest {
protected:
    static int16_t write3(int32_t field, int32_t n, const std::string &text) {
        return mtwrite(field, n, text.data(), static_cast<int16_t>(text.size()));
    }
    static std::string read3(int32_t field, int32_t n, int16_t size = 4096) {
        std::string buffer(static_cast<size_t>(size), '\x7f');
        int16_t got = mtread(field, n, &buffer[0], size);
        return got < 0 ? "<error>" : buffer.substr(0, static_cast<size_t>(got));
    }
};

TEST_F(Dbt3, AppendedTextsTakeTheirBlocksAndTheMark) {
    struct Case {
        size_t length;
        uint32_t next_free_after;
    } cases[] = {{100, 2}, {511, 2}, {512, 3}, {1023, 3}, {1024, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int32_t field = make_notes3();
        std::string text = text_of(c.length);
        ASSERT_EQ(write3(field, 0, text), static_cast<int16_t>(c.length));
        EXPECT_EQ(field_text(field, 1), "         1");
        Bytes dbt = slurp("NOTES.DBT");
        EXPECT_EQ(get32(dbt, 0), c.next_free_after);
        EXPECT_EQ(dbt[4], 0x1A);
        ASSERT_EQ(dbt.size(), 512 + c.length + 1);
        EXPECT_EQ(std::string(dbt.begin() + 512, dbt.end() - 1), text);
        EXPECT_EQ(dbt.back(), 0x1A);
        EXPECT_EQ(read3(field, 1), text);
        ASSERT_EQ(dzclose(), 0);
    }
}

// A text is rewritten where it was when its old blocks (up to the block with
// its 0x1A) hold the new text and the mark; otherwise it is appended and its
// old blocks are left behind.
TEST_F(Dbt3, RewritesStayWhenTheyFitAndMoveOtherwise) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(100, 1)), 100);   // block 1
    ASSERT_EQ(write3(field, 0, text_of(700, 2)), 700);   // blocks 2-3
    ASSERT_EQ(write3(field, 1, text_of(300, 3)), 300);
    EXPECT_EQ(field_text(field, 1), "         1");
    ASSERT_EQ(write3(field, 2, text_of(1023, 4)), 1023);  // fills blocks 2-3 with its mark
    EXPECT_EQ(field_text(field, 2), "         2");
    ASSERT_EQ(write3(field, 1, text_of(600, 5)), 600);   // appended at 4
    EXPECT_EQ(field_text(field, 1), "         4");
    ASSERT_EQ(write3(field, 2, text_of(1024, 6)), 1024);  // no room for the mark: appended at 6
    EXPECT_EQ(field_text(field, 2), "         6");
    EXPECT_EQ(get32(slurp("NOTES.DBT"), 0), 9u);
    EXPECT_EQ(read3(field, 1), text_of(600, 5));
    EXPECT_EQ(read3(field, 2), text_of(1024, 6));
    // A short buffer cuts the text; the dBASE IV reader reads the same text.
    EXPECT_EQ(read3(field, 1, 11), text_of(600, 5).substr(0, 10));
    EXPECT_EQ(read(field, 1), text_of(600, 5));
}

// The last text of a file whose 0x1A is missing gives no room to a long
// rewrite: the scan ends at the end of the file and the text is appended.
TEST_F(Dbt3, OldTextWithoutItsMarkAtTheEndIsNotRewritten) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(900)), 900);
    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("NOTES.DBT");
    dbt.pop_back();
    spit("NOTES.DBT", dbt);
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read3(field, 1), text_of(900));
    ASSERT_EQ(write3(field, 1, text_of(800, 1)), 800);
    EXPECT_EQ(field_text(field, 1), "         3");
    EXPECT_EQ(read3(field, 1), text_of(800, 1));
}

TEST_F(Dbt3, DamagedHeaderOrRecordIsReported) {
    struct Case {
        const char *what;
        uint32_t next_free;
        const char *field;
    } cases[] = {
        {"next free block 0", 0, nullptr},
        {"next free block far beyond the end", 5000, nullptr},
        {"record beyond the end", 2, "        77"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t field = make_notes3();
        ASSERT_EQ(write3(field, 0, "first"), 5);
        ASSERT_EQ(dzclose(), 0);
        Bytes dbt = slurp("NOTES.DBT");
        put32(dbt, 0, c.next_free);
        spit("NOTES.DBT", dbt);
        if (c.field != nullptr) {
            Bytes dbf = slurp("NOTES.DBF");
            std::memcpy(&dbf[97 + 11], c.field, 10);
            spit("NOTES.DBF", dbf);
        }
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        uzset_last_error(0);
        EXPECT_EQ(write3(field, c.field ? 1 : 0, text_of(700)), -1);
        EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
        EXPECT_TRUE(slurp("NOTES.DBT") == dbt);
        ASSERT_EQ(dzclose(), 0);
    }
}

// After the conversion the dBASE IV routines take the file: old texts read
// as before, a new text goes behind them, and a replaced old text gives its
// first block to the free chain.  The database is marked 0x8B.
TEST_F(Dbt3, ConvertedFileIsExtendedByTheDbase4Routines) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(200, 1)), 200);   // block 1
    ASSERT_EQ(write3(field, 0, text_of(600, 2)), 600);   // blocks 2-3
    ASSERT_EQ(dzclose(), 0);

    ASSERT_EQ(mzconvert("notes.txt"), 0);  // the extension is replaced by .DBT
    Bytes dbt = slurp("NOTES.DBT");
    EXPECT_EQ(get32(dbt, 0), 4u);
    EXPECT_EQ(get32(dbt, 4), 0u);
    EXPECT_EQ(std::string(dbt.begin() + 8, dbt.begin() + 14), std::string("NOTES\0", 6));
    EXPECT_EQ(dbt[18], 0x02);
    EXPECT_EQ(dbt[19], 0x01);
    EXPECT_EQ(dbt[20] | dbt[21] << 8, 512);
    EXPECT_EQ(slurp("NOTES.DBF")[0], 0x8B);

    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read(field, 1), text_of(200, 1));
    EXPECT_EQ(read(field, 2), text_of(600, 2));
    ASSERT_EQ(write(field, 0, "new"), 3);
    EXPECT_EQ(field_text(field, 3), "0000000004");
    ASSERT_EQ(write(field, 2, text_of(2000, 3)), 2000);  // moves; its first block is freed
    EXPECT_EQ(field_text(field, 2), "0000000005");
    const MEMO_CHECK *s = mzcheck(field);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->free_entries, 1);
    EXPECT_EQ(s->free_blocks, 1);
    EXPECT_EQ(s->used_blocks, 1 + 1 + 4);
    EXPECT_EQ(s->lost_blocks, 1);  // the second block of the replaced text
    EXPECT_EQ(read(field, 1), text_of(200, 1));
}

// mtwrite never pads the last block, so the last text of a dBASE III file
// can end a few bytes into its block: after the conversion a rewrite of it
// still works, and its block goes to the free chain.
TEST_F(Dbt3, ConvertedShortLastTextIsReplaced) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, "first text"), 10);  // block 1
    ASSERT_EQ(write3(field, 0, "hi"), 2);           // block 2: "hi" and 0x1A
    ASSERT_EQ(dzclose(), 0);
    ASSERT_EQ(slurp("NOTES.DBT").size(), 1024u + 3);
    ASSERT_EQ(mzconvert("notes"), 0);

    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    ASSERT_EQ(write(field, 2, "replaced"), 8);
    EXPECT_EQ(read(field, 2), "replaced");
    EXPECT_EQ(read(field, 1), "first text");
    const MEMO_CHECK *s = mzcheck(field);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->free_entries, 1);
    EXPECT_EQ(s->free_blocks, 1);
    EXPECT_EQ(s->lost_blocks, 0);
    EXPECT_EQ(s->used_blocks, 2);
}

TEST_F(Dbt3, ConvertWithoutADatabaseAndItsFailures) {
    Bytes dbt(512, 0);
    put32(dbt, 0, 1);
    spit("LONE.DBT", dbt);
    EXPECT_EQ(mzconvert("lone"), 0);
    EXPECT_EQ(slurp("LONE.DBT")[18], 0x02);
    EXPECT_FALSE(std::filesystem::exists("LONE.DBF"));
    EXPECT_EQ(uzlast_error(), 0);

    EXPECT_EQ(mzconvert("missing"), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    // A name as long as a whole prompt slot is cut as every file name is.
    EXPECT_EQ(mzconvert((std::string(70, 'x') + ".DBT     ").c_str()), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    spit("TINY.DBT", Bytes(3, 0));
    EXPECT_EQ(mzconvert("tiny"), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
    EXPECT_TRUE(slurp("TINY.DBT") == Bytes(3, 0));
}

}  // namespace
