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
    // With blocks of 512, offset 512 is record 1's entry, 1024 the free run and 2048 record 3's
    // entry. A run holds its next pointer at +0 and its length in blocks at +4; an entry holds its
    // text offset at +2 and its length in bytes at +4. Length 700 in record 1's entry, for
    // example, reaches 512 + 700 = 1212, past the run's start at 1024.
    const Case cases[] = {
        {"run points to itself", [](Bytes &t, Bytes &) { put32(t, 1024, 2); }, WRITE_NEW, ERR_READING_FILE},
        {"run points to itself, check", [](Bytes &t, Bytes &) { put32(t, 1024, 2); }, CHECK, ERR_READING_FILE},
        {"run points backwards", [](Bytes &t, Bytes &) { put32(t, 1024, 1); }, WRITE_NEW, ERR_READING_FILE},
        {"run points past the end", [](Bytes &t, Bytes &) { put32(t, 1024, 50); }, WRITE_NEW, ERR_READING_FILE},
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
        // Opening has to succeed even with a damaged memo header; the error is expected from the
        // operation.
        ASSERT_GE(dzuse("notes"), 0);
        int32_t field = fzref("TEXT");
        uzset_last_error(0);
        switch (c.op) {
            case READ_1: EXPECT_EQ(read(field, 1), "<error>"); break;
            case READ_3: EXPECT_EQ(read(field, 3), "<error>"); break;
            // 3000 characters need 3008 bytes, six blocks, so neither record 1's block nor the
            // free run of two can hold them in this write or the next.
            case WRITE_1: EXPECT_EQ(write(field, 1, text_of(3000)), -1); break;
            case WRITE_NEW: EXPECT_EQ(write(field, 0, text_of(3000)), -1); break;
            case CHECK: EXPECT_EQ(mzcheck(field), nullptr); break;
        }
        // The exact code matters: the 40,000 byte entry also runs past the end of the file, yet
        // the length limit has to win.
        EXPECT_EQ(uzlast_error(), c.error);
        // A failed append must not leave a fourth record behind.
        EXPECT_EQ(dzreccount(), 3);
        ASSERT_EQ(dzclose(), 0);
        // Compares with the damaged bytes after closing, so a late write would show too.
        // EXPECT_TRUE keeps a mismatch from printing binary content.
        EXPECT_TRUE(slurp("NOTES.DBT") == dbt) << "the memo file changed";
    }
}

}  // namespace
