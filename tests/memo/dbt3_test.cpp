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
    } cases[] = {{100, 2}, {510, 2}, {511, 3}, {1022, 3}, {1023, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int32_t field = make_notes3();
        std::string text = text_of(c.length);
        ASSERT_EQ(write3(field, 0, text), static_cast<int16_t>(c.length));
        EXPECT_EQ(field_text(field, 1), "         1");
        Bytes dbt = slurp("NOTES.DBT");
        EXPECT_EQ(get32(dbt, 0), c.next_free_after);
        EXPECT_EQ(dbt[4], 0x1A);
        ASSERT_EQ(dbt.size(), 512 + c.length + 2);
        EXPECT_EQ(std::string(dbt.begin() + 512, dbt.end() - 2), text);
        EXPECT_EQ(dbt[dbt.size() - 2], 0x1A);
        EXPECT_EQ(dbt.back(), 0x1A);
        EXPECT_EQ(read3(field, 1), text);
        ASSERT_EQ(dzclose(), 0);
    }
}

// A text is rewritten where it was when its old blocks (up to the block with
// its 0x1A) hold the new text and the pair; otherwise it is appended and its
// old blocks are left behind.  A text rewritten in its place blanks the rest
// of the old text's blocks: no reader that looks for the pair reads on into
// the replaced text.
TEST_F(Dbt3, RewritesStayWhenTheyFitAndMoveOtherwise) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(100, 1)), 100);   // block 1
    ASSERT_EQ(write3(field, 0, text_of(700, 2)), 700);   // blocks 2-3
    ASSERT_EQ(write3(field, 1, text_of(300, 3)), 300);
    EXPECT_EQ(field_text(field, 1), "         1");
    ASSERT_EQ(write3(field, 2, text_of(1022, 4)), 1022);  // fills blocks 2-3 with its pair
    EXPECT_EQ(field_text(field, 2), "         2");
    ASSERT_EQ(write3(field, 1, text_of(600, 5)), 600);   // appended at 4
    EXPECT_EQ(field_text(field, 1), "         4");
    ASSERT_EQ(write3(field, 2, text_of(1023, 6)), 1023);  // no room for the pair: appended at 6
    EXPECT_EQ(field_text(field, 2), "         6");
    EXPECT_EQ(get32(slurp("NOTES.DBT"), 0), 9u);
    EXPECT_EQ(read3(field, 1), text_of(600, 5));
    EXPECT_EQ(read3(field, 2), text_of(1023, 6));
    // A short buffer cuts the text; the dBASE IV reader reads the same text.
    EXPECT_EQ(read3(field, 1, 11), text_of(600, 5).substr(0, 10));
    EXPECT_EQ(read(field, 1), text_of(600, 5));
}

// A shrunk text keeps its place; the rest of its old blocks is blanked, and
// the pair ends it.
TEST_F(Dbt3, ShrunkTextBlanksTheRestOfItsBlocks) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(700, 1)), 700);  // blocks 1-2, the file ends there
    ASSERT_EQ(write3(field, 0, text_of(300, 2)), 300);  // block 3
    ASSERT_EQ(write3(field, 2, text_of(100, 3)), 100);  // block 3: the rest of the block
    ASSERT_EQ(write3(field, 1, text_of(100, 4)), 100);  // blocks 1-2: up to the old end
    EXPECT_EQ(field_text(field, 1), "         1");
    EXPECT_EQ(field_text(field, 2), "         3");
    Bytes dbt = slurp("NOTES.DBT");
    ASSERT_EQ(dbt.size(), 1536u + 302);
    auto piece = [&](size_t from, size_t to) { return std::string(dbt.begin() + static_cast<long>(from), dbt.begin() + static_cast<long>(to)); };
    EXPECT_EQ(piece(512, 612), text_of(100, 4));
    EXPECT_EQ(piece(612, 1536), "\x1a\x1a" + std::string(922, ' '));
    EXPECT_EQ(piece(1536, 1636), text_of(100, 3));
    EXPECT_EQ(piece(1636, dbt.size()), "\x1a\x1a" + std::string(200, ' '));
    EXPECT_EQ(read3(field, 1), text_of(100, 4));
    EXPECT_EQ(read3(field, 2), text_of(100, 3));
}

// The last text of a file whose 0x1A is missing gives no room to a long
// rewrite: the scan ends at the end of the file and the text is appended.
TEST_F(Dbt3, OldTextWithoutItsMarkAtTheEndIsNotRewritten) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(900)), 900);
    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("NOTES.DBT");
    dbt.resize(dbt.size() - 2);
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

// The conversion turns every text into a dBASE IV entry behind the old
// texts, the records follow, and the old texts' blocks become the free
// chain: the dBASE IV routines then reuse them.  The database is marked 0x8B.
TEST_F(Dbt3, ConversionTurnsEveryTextIntoAnEntry) {
    int32_t field = make_notes3();
    ASSERT_EQ(write3(field, 0, text_of(200, 1)), 200);  // block 1
    ASSERT_EQ(write3(field, 0, text_of(600, 2)), 600);  // blocks 2-3
    ASSERT_EQ(write3(field, 0, ""), 0);                 // block 4: the pair alone
    ASSERT_EQ(dzclose(), 0);

    ASSERT_EQ(mzconvert("notes.txt"), 0);  // the extension is replaced by .DBT
    Bytes dbt = slurp("NOTES.DBT");
    ASSERT_EQ(dbt.size(), 512u * 9);
    EXPECT_EQ(get32(dbt, 0), 1u);  // header -> the old texts' blocks
    EXPECT_EQ(get32(dbt, 4), 0u);
    EXPECT_EQ(std::string(dbt.begin() + 8, dbt.begin() + 14), std::string("NOTES\0", 6));
    EXPECT_EQ(dbt[18], 0x02);
    EXPECT_EQ(dbt[19], 0x01);
    EXPECT_EQ(dbt[20] | dbt[21] << 8, 512);
    EXPECT_EQ(get32(dbt, 512), 9u);     // one run of blocks 1-4, to the end
    EXPECT_EQ(get32(dbt, 512 + 4), 4u);
    // The entries: FF FF, 8, the length, the text.
    struct Entry {
        size_t block;
        std::string text;
    } entries[] = {{5, text_of(200, 1)}, {6, text_of(600, 2)}, {8, ""}};
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.block);
        size_t at = 512 * e.block;
        EXPECT_EQ(dbt[at], 0xFF);
        EXPECT_EQ(dbt[at + 1], 0xFF);
        EXPECT_EQ(dbt[at + 2] | dbt[at + 3] << 8, 8);
        EXPECT_EQ(get32(dbt, at + 4), e.text.size() + 8);
        EXPECT_EQ(std::string(dbt.begin() + static_cast<long>(at) + 8,
                              dbt.begin() + static_cast<long>(at + 8 + e.text.size())),
                  e.text);
    }
    EXPECT_EQ(slurp("NOTES.DBF")[0], 0x8B);

    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(field_text(field, 1), "0000000005");
    EXPECT_EQ(field_text(field, 2), "0000000006");
    EXPECT_EQ(field_text(field, 3), "0000000008");
    EXPECT_EQ(read(field, 1), text_of(200, 1));
    EXPECT_EQ(read(field, 2), text_of(600, 2));
    EXPECT_EQ(read(field, 3), "");
    EXPECT_EQ(check(field), (std::vector<int32_t>{1, 4, 0, 0, 4}));
    ASSERT_EQ(write(field, 0, "new"), 3);  // into the old blocks
    EXPECT_EQ(field_text(field, 4), "0000000001");
    // Three blocks: the run at 2 has them, but the old entry goes back
    // behind it, and that run is not looked at: the text goes to the end.
    ASSERT_EQ(write(field, 2, text_of(1500, 3)), 1500);
    EXPECT_EQ(field_text(field, 2), "0000000009");
    EXPECT_EQ(check(field), (std::vector<int32_t>{2, 5, 0, 0, 6}));
    EXPECT_EQ(read(field, 1), text_of(200, 1));
    // Converting again finds nothing to do.
    ASSERT_EQ(dzclose(), 0);
    dbt = slurp("NOTES.DBT");
    ASSERT_EQ(mzconvert("notes"), 0);
    EXPECT_TRUE(slurp("NOTES.DBT") == dbt);
}

// A conversion that stops at any write (the nth refused) leaves every record
// naming a whole text that reads as before; converting again finishes it
// and leaves no lost block.
TEST_F(Dbt3, ConversionStoppedAtAnyWriteIsFinishedByTheNext) {
    const std::string texts[] = {text_of(200, 1), text_of(900, 2), "", text_of(40, 3)};
    int runs = 0;
    for (int n = 1; n < 30; ++n) {
        SCOPED_TRACE(n);
        int32_t field = make_notes3();
        for (const std::string &t : texts) ASSERT_EQ(write3(field, 0, t), static_cast<int16_t>(t.size()));
        ASSERT_EQ(dzclose(), 0);
        pl_fail_nth(PL_FAULT_WRITE, n);
        int16_t r = mzconvert("notes");
        bool fired = pl_fault_calls(PL_FAULT_WRITE) >= n;
        pl_fault_reset();
        ++runs;
        EXPECT_EQ(r, fired ? -1 : 0);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        // The dBASE III reader reads either form whatever the header says.
        for (int rec = 1; rec <= 4; ++rec) EXPECT_EQ(read3(field, rec), texts[rec - 1]) << rec;
        ASSERT_EQ(dzclose(), 0);
        uzset_last_error(0);
        ASSERT_EQ(mzconvert("notes"), 0);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        for (int rec = 1; rec <= 4; ++rec) EXPECT_EQ(read(field, rec), texts[rec - 1]) << rec;
        std::vector<int32_t> counts = check(field);
        EXPECT_EQ(counts[3], 0) << "lost blocks";
        EXPECT_EQ(dzcurrent()->header[0], 0x8B);
        ASSERT_EQ(dzclose(), 0);
        if (!fired) break;
    }
    EXPECT_GT(runs, 5);
}

// A dBASE IV memo file of another block size is left alone: its entries do
// not lie on 512-byte blocks, and it has nothing to convert.
TEST_F(Dbt3, ConversionLeavesADbase4FileOfAnotherBlockSize) {
    int32_t field = make_notes();
    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("NOTES.DBT");
    put16(dbt, 20, 1024);
    dbt.resize(1024, 0);
    spit("NOTES.DBT", dbt);
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    ASSERT_EQ(write(field, 0, text_of(1500, 1)), 1500);  // blocks 1-2 of 1,024 bytes
    ASSERT_EQ(dzclose(), 0);
    const Bytes before_dbt = slurp("NOTES.DBT"), before_dbf = slurp("NOTES.DBF");
    uzset_last_error(0);
    EXPECT_EQ(mzconvert("notes"), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_TRUE(slurp("NOTES.DBT") == before_dbt);
    EXPECT_TRUE(slurp("NOTES.DBF") == before_dbf);
    ASSERT_GE(dzuse("notes"), 0);
    EXPECT_EQ(read(fzref("TEXT"), 1), text_of(1500, 1));
    ASSERT_EQ(dzclose(), 0);
    // Alone, without its database, the same.
    std::filesystem::rename("NOTES.DBF", "OTHER.DBF");
    EXPECT_EQ(mzconvert("notes"), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_TRUE(slurp("NOTES.DBT") == before_dbt);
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
