// dBASE IV memo files: entries in whole blocks, reuse of space through the
// free chain, reading with cutting, the name check, and the check counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "convert/convert.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo_env.h"

namespace {

using namespace memo_env;
namespace fs = std::filesystem;

// Counts of mzcheck in their order: entries, blocks, adjacent, lost, used.
using Counts = std::vector<int32_t>;

class Dbt4 : public MemoTest {};

// A first text in a new file goes to block 1 and takes ceil((n + 8) / 512)
// blocks; the chain head then points behind it.
TEST_F(Dbt4, FirstTextTakesWholeBlocksFromBlockOne) {
    struct Case {
        size_t length;
        uint32_t head_after;
    } cases[] = {{1, 2}, {504, 2}, {505, 3}, {1016, 3}, {1017, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int32_t field = make_notes();
        std::string text = text_of(c.length);
        ASSERT_EQ(write(field, 0, text), static_cast<int16_t>(c.length));
        EXPECT_EQ(field_text(field, 1), "0000000001");
        Bytes dbt = slurp("NOTES.DBT");
        EXPECT_EQ(get32(dbt, 0), c.head_after);
        ASSERT_EQ(dbt.size(), 512 + 8 + c.length);
        EXPECT_EQ(dbt[512], 0xFF);
        EXPECT_EQ(dbt[513], 0xFF);
        EXPECT_EQ(dbt[514], 8);
        EXPECT_EQ(get32(dbt, 516), c.length + 8);
        EXPECT_EQ(std::string(dbt.begin() + 520, dbt.end()), text);
        EXPECT_EQ(read(field, 1), text);
        EXPECT_EQ(check(field), (Counts{0, 0, 0, 0, static_cast<int32_t>(c.head_after - 1)}));
        ASSERT_EQ(dzclose(), 0);
    }
}

// Rewrites: no more blocks than before keeps the place (the blocks no longer
// needed stay free behind it); more blocks moves the text to the end and
// frees the old ones.
TEST_F(Dbt4, RewritesKeepOrMoveTheirBlocks) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, text_of(1000, 1)), 1000);  // blocks 1-2
    ASSERT_EQ(write(field, 0, text_of(10, 2)), 10);      // block 3
    EXPECT_EQ(field_text(field, 2), "0000000003");

    // A rewrite never overwrites the text it replaces: of the same size it
    // goes to the end (blocks 4-5) and blocks 1-2 join the chain once the
    // record names the new text.  Smaller, it cannot take its own blocks
    // 4-5 and goes to the end again (block 6), and blocks 4-5 join the chain
    // behind the run at 1.
    ASSERT_EQ(write(field, 1, text_of(1000, 3)), 1000);
    EXPECT_EQ(field_text(field, 1), "0000000004");
    EXPECT_EQ(check(field), (Counts{1, 2, 0, 0, 3}));
    ASSERT_EQ(write(field, 1, text_of(100, 4)), 100);
    EXPECT_EQ(field_text(field, 1), "0000000006");
    EXPECT_EQ(check(field), (Counts{2, 4, 0, 0, 2}));
    Bytes dbt = slurp("NOTES.DBT");
    EXPECT_EQ(get32(dbt, 0), 1u);          // header -> run at block 1
    EXPECT_EQ(get32(dbt, 512), 4u);        // run -> run at block 4
    EXPECT_EQ(get32(dbt, 512 + 4), 2u);    // two blocks

    // The one-block text of record 2 grows to three blocks: no free run
    // has room, so it goes to the end (block 7) and its old block 3 joins
    // the chain between the runs at 1 and 4, adjacent to both.
    ASSERT_EQ(write(field, 2, text_of(1100, 5)), 1100);
    EXPECT_EQ(field_text(field, 2), "0000000007");
    EXPECT_EQ(check(field), (Counts{3, 5, 2, 0, 4}));
    EXPECT_EQ(read(field, 1), text_of(100, 4));
    EXPECT_EQ(read(field, 2), text_of(1100, 5));

    // A small text of a new record takes the first free run, block 1.
    ASSERT_EQ(write(field, 0, "tiny"), 4);
    EXPECT_EQ(field_text(field, 3), "0000000001");
    EXPECT_EQ(check(field).at(3), 0);
}

// An empty text frees the old entry and blanks the field.
TEST_F(Dbt4, EmptyTextFreesTheEntry) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, text_of(600)), 600);
    ASSERT_EQ(write(field, 1, ""), 0);
    EXPECT_EQ(field_text(field, 1), std::string(10, ' '));
    EXPECT_EQ(mzexist(field), 0);
    EXPECT_EQ(read(field, 1), "");
    EXPECT_EQ(check(field), (Counts{1, 2, 0, 0, 0}));
    // A negative length counts as 0; an empty text without an old one
    // leaves the chain alone.
    EXPECT_EQ(mzwrite(field, 0, "ignored", -5), 0);
    EXPECT_EQ(check(field), (Counts{1, 2, 0, 0, 0}));
    EXPECT_EQ(dzreccount(), 2);
}

// Two freed runs that touch stay two entries and count one adjacency.
TEST_F(Dbt4, AdjacentFreeRunsAreNotMerged) {
    int32_t field = make_notes();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(write(field, 0, text_of(300, static_cast<unsigned>(i))), 300);
    ASSERT_EQ(write(field, 1, ""), 0);
    ASSERT_EQ(write(field, 2, ""), 0);
    EXPECT_EQ(check(field), (Counts{2, 2, 1, 0, 1}));
    // mzexist looks at the record in the buffer only.
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(mzexist(field), 0);
    ASSERT_EQ(dzgo(3), 0);
    EXPECT_EQ(mzexist(field), 1);
}

TEST_F(Dbt4, ReadCutsAndHandlesRecordsWithoutText) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "abcdefghijklmnopqrst"), 20);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(mzread(field, 1, buffer, 10), 9);
    EXPECT_STREQ(buffer, "abcdefghi");
    // A buffer too small for the entry header still gets the text's start.
    EXPECT_EQ(mzread(field, 1, buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");

    // Beyond the last record: 0 and the buffer untouched; record 0: empty.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(mzread(field, 2, buffer, 32), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(mzread(field, 0, buffer, 32), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(mzread(field, 1, buffer, -1), -1);
    EXPECT_EQ(uzlast_error(), 0);
}

// The longest text mzwrite can write reads back; an entry longer than that
// is refused with 640.
TEST_F(Dbt4, LongestTextReadsBackAndLongerEntriesAreRefused) {
    int32_t field = make_notes();
    std::string longest = text_of(32767);
    ASSERT_EQ(write(field, 0, longest), 32767);
    EXPECT_EQ(read(field, 1), longest.substr(0, 32766));

    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("NOTES.DBT");
    put32(dbt, 516, 40000);
    dbt.resize(512 + 40000, 'x');
    spit("NOTES.DBT", dbt);
    ASSERT_GE(dzuse("notes"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read(field, 1), "<error>");
    EXPECT_EQ(uzlast_error(), ERR_MEMO_TOO_LONG);
}

// A memo file that names another database is refused until mzrenamed puts
// the new name into its header.
TEST_F(Dbt4, RenamedFilesNeedMzrenamed) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "kept"), 4);
    ASSERT_EQ(dzclose(), 0);
    fs::rename("NOTES.DBF", "ARCHIVE.DBF");
    fs::rename("NOTES.DBT", "ARCHIVE.DBT");
    ASSERT_GE(dzuse("archive"), 0);
    field = fzref("TEXT");
    EXPECT_EQ(read(field, 1), "<error>");
    EXPECT_EQ(uzlast_error(), ERR_MEMO_NAME);
    EXPECT_EQ(dzcurrent()->memo_handle, -1);

    uzset_last_error(0);
    ASSERT_EQ(mzrenamed("archive"), 0);
    Bytes dbt = slurp("ARCHIVE.DBT");
    EXPECT_EQ(std::string(dbt.begin() + 8, dbt.begin() + 16), std::string("ARCHIVE\0", 8));
    EXPECT_EQ(read(field, 1), "kept");
    EXPECT_EQ(uzlast_error(), 0);

    // A missing file and a header shorter than 24 bytes are reported.
    EXPECT_EQ(mzrenamed("nothere"), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    spit("SHORT.DBT", Bytes(10, 0));
    EXPECT_EQ(mzrenamed("short.dbt"), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
}

// The header name compares as a file name, whatever its case.
TEST_F(Dbt4, HeaderNameIgnoresCase) {
    int32_t field = make_notes();
    ASSERT_EQ(write(field, 0, "case"), 4);
    ASSERT_EQ(dzclose(), 0);
    Bytes dbt = slurp("NOTES.DBT");
    std::memcpy(&dbt[8], "notes", 5);
    spit("NOTES.DBT", dbt);
    ASSERT_GE(dzuse("notes"), 0);
    EXPECT_EQ(read(fzref("TEXT"), 1), "case");
}

// The memo routines work on the field's own database, whichever is
// selected, and leave the selection as it was.
TEST_F(Dbt4, FieldReferenceNamesItsDatabase) {
    int32_t field = make_notes();
    FIELD_INFO f[] = {{"X", 'C', 3, 0, 0}};
    int16_t other = dzcreate("other", 1, f, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(write(field, 0, "mine"), 4);
    EXPECT_EQ(dzselected(), other);
    EXPECT_EQ(read(field, 1), "mine");
    EXPECT_EQ(dzselected(), other);
    EXPECT_EQ(dzreccount(), 0);
    EXPECT_EQ(mzread(0x7FFF0001, 1, nullptr, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
}

// Under the whole-file lock a record rewritten by mzwrite is on the file
// when the call returns, though other rewrites wait: the old text's blocks
// went back to the free chain, and the file's record must not name them.
TEST_F(Dbt4, UnderTheWholeFileLockTheRecordNamesItsNewTextOnTheFile) {
    const int32_t field = make_notes();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dzwrite(0), 0);
    for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(write(field, n, text_of(100, static_cast<unsigned>(n))), 100);
    ASSERT_EQ(dzlock(-1, 1), 0);
    ASSERT_EQ(dzgo(1), 0);  // the block read ahead
    fzreplace(fzref("NAME"), "waits");
    ASSERT_EQ(dzwrite(1), 0);
    ASSERT_EQ(write(field, 2, text_of(2000, 9)), 2000);
    const std::string named = field_text(field, 2);
    // The header (32 bytes a field and one more), then records of 21 bytes.
    const Bytes dbf = slurp("NOTES.DBF");
    const size_t records = 32 * 3 + 1;
    EXPECT_EQ(std::string(dbf.begin() + static_cast<long>(records + 21 + 11), dbf.begin() + static_cast<long>(records + 21 + 21)),
              named);
    EXPECT_EQ(std::string(dbf.begin() + static_cast<long>(records + 1), dbf.begin() + static_cast<long>(records + 6)),
              "     ") << "the other rewrite did not wait";
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(read(field, 2), text_of(2000, 9));
    EXPECT_EQ(field_text(fzref("NAME"), 1).substr(0, 5), "waits");
}

}  // namespace

namespace {

using namespace memo_env;

// A write killed part-way keeps the page before a 4096-byte boundary new and
// the rest old.  TORN (NAME C12, TEXT M10: records of 23 bytes behind a
// header of 97) has the memo field of record 174 at 4089, 7 characters
// before such a boundary: its new number takes the form that, cut there,
// still reads as the old number or the new one.
TEST_F(MemoTest, ANumberAcrossAPageBoundaryIsWrittenInAFormThatACutKeeps) {
    constexpr int32_t kRecord = 174;
    constexpr size_t kField = 97 + (kRecord - 1) * 23 + 13, kCut = 4096 - kField;
    struct Case {
        const char *old_field;  // record 174's field as another program left it
        const char *new_field;  // as the rewrite stores it
    };
    for (const Case &c : {Case{"        12", "        13"}, Case{"0000000012", "0000000013"}}) {
        SCOPED_TRACE(c.old_field);
        FIELD_INFO f[] = {{"NAME", 'C', 12, 0, 0}, {"TEXT", 'M', 10, 0, 0}};
        ASSERT_GE(dzcreate("torn", 2, f, 0), 0);
        const int32_t field = fzref("TEXT");
        for (int32_t r = 1; r <= kRecord; ++r) ASSERT_EQ(dzwrite(0), 0);
        for (int32_t r = 1; r <= 11; ++r) ASSERT_EQ(write(field, r, text_of(100, static_cast<unsigned>(r))), 100);
        ASSERT_EQ(write(field, kRecord, text_of(100, 99)), 100);
        ASSERT_EQ(field_text(field, kRecord), "0000000012");
        std::memcpy(fzptr(field), c.old_field, 10);
        ASSERT_EQ(dzwrite(kRecord), 0);
        const Bytes before = slurp("TORN.DBF");

        ASSERT_EQ(write(field, kRecord, text_of(600, 98)), 600);  // two blocks: to the end, block 13
        const Bytes after = slurp("TORN.DBF");
        EXPECT_EQ(std::string(after.begin() + kField, after.begin() + kField + 10), c.new_field);
        std::string torn(after.begin() + kField, after.begin() + kField + kCut);
        torn.append(before.begin() + kField + kCut, before.begin() + kField + 10);
        const int32_t named = czatol(torn.data(), 10);
        EXPECT_TRUE(named == 12 || named == 13) << "a cut leaves [" << torn << "]";
        EXPECT_EQ(read(field, kRecord), text_of(600, 98));
        ASSERT_EQ(dzclose(), 0);
    }
}

}  // namespace
