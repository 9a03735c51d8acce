// Damaged memo files: each poke gives its numbered error, never a hang or a
// crash, and a write that finds the damage leaves the memo file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;

// NOTES with three texts and one free run:
//   block 1     record 1, 300 characters
//   blocks 2-3  free run (record 2's 700 characters, freed), next -> 5
//   block 4     record 3, 100 characters; the file ends inside it (5 blocks)
// NOTES.DBF: header 97 bytes, records of 21, the memo field at offset 11.
constexpr size_t kRecord = 21, kHeader = 97, kField = 11;

class Damaged : public MemoTest {
protected:
    // Makes the files drawn above afresh for each case. An entry has 8 bytes in front of its text,
    // so 700 characters take 708 bytes, two blocks of 512; writing an empty text to record 2 frees
    // them. The check confirms this state before anything is damaged.
    void build() {
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, text_of(300, 1)), 300);
        ASSERT_EQ(write(field, 0, text_of(700, 2)), 700);
        ASSERT_EQ(write(field, 0, text_of(100, 3)), 100);
        ASSERT_EQ(write(field, 2, ""), 0);
        ASSERT_EQ(check(field), (std::vector<int32_t>{1, 2, 0, 0, 2}));
        ASSERT_EQ(dzclose(), 0);
    }
};

// The digit is the record read or rewritten; WRITE_NEW passes record 0, which appends.
enum Op { READ_1, READ_3, WRITE_1, WRITE_NEW, CHECK };

struct Case {
    const char *what;
    std::function<void(Bytes &dbt, Bytes &dbf)> poke;
    Op op;
    int16_t error;
};

void set_field(Bytes &dbf, int record, const char *ten) {
    // Records count from 1: record 1's field starts at 97 + 0 * 21 + 11 = 108. Exactly ten
    // characters are copied, without a terminator, so the block number must be padded to ten
    // digits.
    std::memcpy(&dbf[kHeader + (record - 1) * kRecord + kField], ten, 10);
}

TEST_F(Damaged, EachDamageGivesItsNumberedError) {
    const Case cases[] = {
        {"run points to itself", [](Bytes &t, Bytes &) { put32(t, 1024, 2); }, WRITE_NEW, ERR_READING_FILE},
        {"run points to itself, check", [](Bytes &t, Bytes &) { put32(t, 1024, 2); }, CHECK, ERR_READING_FILE},
        {"run points backwards", [](Bytes &t, Bytes &) { put32(t, 1024, 1); }, WRITE_NEW, ERR_READING_FILE},
        {"run points further past the end than one entry", [](Bytes &t, Bytes &) { put32(t, 1024, 200); }, WRITE_NEW,
         ERR_READING_FILE},
        {"run points inside the file at no run", [](Bytes &t, Bytes &) { put32(t, 1024, 4); }, WRITE_NEW,
         ERR_READING_FILE},
        {"header points past the end", [](Bytes &t, Bytes &) { put32(t, 0, 99); }, CHECK, ERR_READING_FILE},
        {"header points to itself", [](Bytes &t, Bytes &) { put32(t, 0, 0); }, WRITE_1, ERR_READING_FILE},
        {"run overlaps the next", [](Bytes &t, Bytes &) { put32(t, 1028, 5); }, WRITE_NEW, ERR_READING_FILE},
        {"header run not empty", [](Bytes &t, Bytes &) { put32(t, 4, 3); }, WRITE_NEW, ERR_READING_FILE},
        {"block size 0", [](Bytes &t, Bytes &) { put16(t, 20, 0); }, READ_1, ERR_READING_FILE},
        {"block size 4", [](Bytes &t, Bytes &) { put16(t, 20, 4); }, WRITE_NEW, ERR_READING_FILE},
        {"entry longer than the file", [](Bytes &t, Bytes &) { put32(t, 2048 + 4, 5000); }, READ_3,
         ERR_READING_FILE},
        {"entry longer than the file, check", [](Bytes &t, Bytes &) { put32(t, 2048 + 4, 5000); }, CHECK,
         ERR_READING_FILE},
        {"entry of 40,000 bytes", [](Bytes &t, Bytes &) { put32(t, 512 + 4, 40000); }, READ_1, ERR_MEMO_TOO_LONG},
        {"text offset beyond the entry", [](Bytes &t, Bytes &) { put16(t, 512 + 2, 400); }, READ_1,
         ERR_READING_FILE},
        {"record points past the end", [](Bytes &, Bytes &d) { set_field(d, 1, "0000000077"); }, READ_1,
         ERR_READING_FILE},
        {"record points past the end, rewrite", [](Bytes &, Bytes &d) { set_field(d, 1, "0000000077"); }, WRITE_1,
         ERR_READING_FILE},
        {"record points past the end, check", [](Bytes &, Bytes &d) { set_field(d, 1, "0000000077"); }, CHECK,
         ERR_READING_FILE},
        {"old entry inside a free run", [](Bytes &, Bytes &d) { set_field(d, 1, "0000000002"); }, WRITE_1,
         ERR_READING_FILE},
        {"two records name one entry, check", [](Bytes &, Bytes &d) { set_field(d, 3, "0000000001"); }, CHECK,
         ERR_READING_FILE},
        {"record names a free run, check", [](Bytes &, Bytes &d) { set_field(d, 3, "0000000003"); }, CHECK,
         ERR_READING_FILE},
        {"old entry runs into a free run", [](Bytes &t, Bytes &) { put32(t, 512 + 4, 700); }, WRITE_1,
         ERR_READING_FILE},
        {"header shorter than 26 bytes", [](Bytes &t, Bytes &) { t.resize(20); }, READ_1, ERR_READING_FILE},
        {"header names another database", [](Bytes &t, Bytes &) { std::memcpy(&t[8], "OTHER\0", 6); }, WRITE_NEW,
         ERR_MEMO_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build();
        Bytes dbt = slurp("NOTES.DBT"), dbf = slurp("NOTES.DBF");
        c.poke(dbt, dbf);
        spit("NOTES.DBT", dbt);
        spit("NOTES.DBF", dbf);
        ASSERT_GE(dzuse("notes"), 0);
        int32_t field = fzref("TEXT");
        uzset_last_error(0);
        switch (c.op) {
            case READ_1: EXPECT_EQ(read(field, 1), "<error>"); break;
            case READ_3: EXPECT_EQ(read(field, 3), "<error>"); break;
            case WRITE_1: EXPECT_EQ(write(field, 1, text_of(3000)), -1); break;
            case WRITE_NEW: EXPECT_EQ(write(field, 0, text_of(3000)), -1); break;
            case CHECK: EXPECT_EQ(mzcheck(field), nullptr); break;
        }
        EXPECT_EQ(uzlast_error(), c.error);
        EXPECT_EQ(dzreccount(), 3);
        ASSERT_EQ(dzclose(), 0);
        EXPECT_TRUE(slurp("NOTES.DBT") == dbt) << "the memo file changed";
    }
}

}  // namespace

namespace {

// A chain that every write and check refuses is rebuilt from the texts the
// records name: the gaps between them become the free runs, the file ends
// behind the last text, and writes work again.
TEST_F(Damaged, RebuildingTheChainMendsEveryBrokenChain) {
    const std::pair<const char *, std::function<void(Bytes &)>> cases[] = {
        {"header points inside a text", [](Bytes &t) { put32(t, 0, 1); }},
        {"run points backwards", [](Bytes &t) { put32(t, 1024, 1); }},
        {"run length zeroed", [](Bytes &t) { put32(t, 1028, 0); put32(t, 1024, 0); }},
        // What a write killed while it extended the file left: a part of an
        // entry behind the end of the chain.
        {"part of an entry behind the end", [](Bytes &t) {
             t.resize(2560, 0);
             Bytes part(1000, 'p');
             part[0] = part[1] = 0xFF;
             t.insert(t.end(), part.begin(), part.end());
         }},
    };
    for (const auto &[what, poke] : cases) {
        SCOPED_TRACE(what);
        build();
        Bytes dbt = slurp("NOTES.DBT");
        poke(dbt);
        spit("NOTES.DBT", dbt);
        ASSERT_GE(dzuse("notes"), 0);
        int32_t field = fzref("TEXT");
        EXPECT_EQ(mzcheck(field), nullptr);
        EXPECT_EQ(mzrebuild_chain(dzselected()), 2);
        EXPECT_EQ(check(field), (std::vector<int32_t>{1, 2, 0, 0, 2}));
        EXPECT_LE(slurp("NOTES.DBT").size(), 2560u);
        EXPECT_EQ(read(field, 1), text_of(300, 1));
        EXPECT_EQ(read(field, 3), text_of(100, 3));
        ASSERT_EQ(write(field, 2, text_of(900, 4)), 900);  // into the rebuilt run
        EXPECT_EQ(field_text(field, 2), "0000000002");
        ASSERT_EQ(write(field, 0, text_of(2000, 5)), 2000);
        EXPECT_EQ(read(field, 4), text_of(2000, 5));
        EXPECT_EQ(read(field, 2), text_of(900, 4));
        EXPECT_EQ(check(field)[3], 0);
        ASSERT_EQ(dzclose(), 0);
    }
}

// Every memo field of every record keeps its text, deleted records too; a
// record naming a block beyond the end claims nothing.
TEST_F(MemoTest, RebuildingTheChainKeepsTheTextsOfEveryField) {
    FIELD_INFO f[] = {{"A", 'M', 10, 0, 0}, {"B", 'M', 10, 0, 0}};
    ASSERT_GE(dzcreate("two", 2, f, 0), 0);
    int32_t a = fzref("A"), b = fzref("B");
    ASSERT_EQ(write(a, 0, text_of(600, 1)), 600);   // blocks 1-2
    ASSERT_EQ(write(b, 1, text_of(100, 2)), 100);   // block 3
    ASSERT_EQ(write(a, 0, text_of(100, 3)), 100);   // block 4, record 2
    ASSERT_EQ(write(b, 2, text_of(1200, 4)), 1200);  // blocks 5-7
    ASSERT_EQ(write(a, 0, "gone"), 4);              // block 8, record 3
    ASSERT_EQ(dzgo(2), 0);
    ASSERT_EQ(dzdelete(2), 0);
    ASSERT_EQ(write(a, 3, ""), 0);  // block 8 free
    ASSERT_EQ(dzgo(3), 0);
    std::memcpy(fzptr(b), "0000000099", 10);
    ASSERT_EQ(dzwrite(3), 0);
    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("TWO.DBT");
    put32(dbt, 0, 3);  // the chain now starts inside a text
    spit("TWO.DBT", dbt);

    ASSERT_GE(dzuse("two"), 0);
    a = fzref("A");
    b = fzref("B");
    EXPECT_EQ(mzrebuild_chain(dzselected()), 0);
    EXPECT_EQ(slurp("TWO.DBT").size(), 512u * 8);  // cut behind record 2's B text
    for (int i = 0; i < 6; ++i) ASSERT_EQ(write(a, 0, text_of(500, 10 + i)), 500);
    EXPECT_EQ(read(a, 1), text_of(600, 1));
    EXPECT_EQ(read(b, 1), text_of(100, 2));
    EXPECT_EQ(read(a, 2), text_of(100, 3));
    EXPECT_EQ(read(b, 2), text_of(1200, 4));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read(a, 4 + i), text_of(500, 10 + i));
}

}  // namespace

namespace {

// A record that names blocks another text or the free chain holds: mzcheck
// counts the blocks claimed twice and reports them.  A write on a record
// that names a block inside another text frees nothing (it is no entry of
// its own), so the other text stays; one that names a free run is refused.
// (Such writes once freed the block, and the next text overwrote the other
// record's text.)  Two records naming one whole entry are found by the
// check only: a write cannot tell which of them owns it.
TEST_F(MemoTest, BlocksClaimedTwiceAreReportedAndNeverFreed) {
    struct Case {
        const char *what;
        const char *field;  // record 3's memo field
        const char *report;
        int16_t write;      // mzwrite of record 3 then
    } cases[] = {
        {"the entry of another record", "0000000001", "2 Blocks are Claimed Twice (Record 3)", 0},
        // Read as a dBASE III text, it runs on to the end of the file.
        {"a block inside another text", "0000000002", "4 Blocks are Claimed Twice (Record 3)", 50},
        {"a block of the free chain", "0000000004", "2 Blocks are Claimed Twice (Record 3)", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t field = make_notes();
        ASSERT_EQ(write(field, 0, text_of(1000, 1)), 1000);  // blocks 1-2
        ASSERT_EQ(write(field, 0, text_of(100, 2)), 100);    // block 3
        ASSERT_EQ(write(field, 0, text_of(900, 3)), 900);    // blocks 4-5
        ASSERT_EQ(write(field, 3, ""), 0);                   // 4-5 free
        ASSERT_EQ(dzgo(3), 0);
        std::memcpy(fzptr(field), c.field, 10);
        ASSERT_EQ(dzwrite(3), 0);
        ASSERT_EQ(dzclose(), 0);
        ASSERT_GE(dzuse("notes"), 0);
        field = fzref("TEXT");
        capture_reports();
        EXPECT_EQ(mzcheck(field), nullptr);
        EXPECT_EQ(reports(), std::string("140:Memo File:|NOTES.DBT|") + c.report + "|\n");
        if (c.write != 0) {
            uzset_last_error(0);
            ASSERT_EQ(write(field, 3, text_of(50, 4)), c.write);
        }
        if (c.write > 0) {
            for (int i = 0; i < 4; ++i) ASSERT_EQ(write(field, 0, text_of(500, 5 + i)), 500);
            EXPECT_EQ(read(field, 1), text_of(1000, 1));
            EXPECT_EQ(read(field, 2), text_of(100, 2));
            EXPECT_EQ(read(field, 3), text_of(50, 4));
            EXPECT_EQ(uzlast_error(), 0);
        }
        ASSERT_EQ(dzclose(), 0);
    }
}

}  // namespace
