// Opening, creating, finding, selecting and closing database files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"
#include "screen/window.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string &name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "03 7c 00 ..." to bytes; blanks and line breaks are ignored.
Bytes hex(const char *text) {
    Bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ' || *p == '\n') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A raw database header: one descriptor per (name, type, byte 16, byte 17),
// the terminator, the given record count.  Header length is 32 (n + 1) + 1.
struct RawField {
    const char *name;
    char type;
    uint8_t b16, b17;
};
Bytes raw_header(const std::vector<RawField> &fields, uint32_t count) {
    size_t hlen = 32 * (fields.size() + 1) + 1;
    Bytes b(hlen, 0);
    b[0] = 0x03;
    b[1] = 124;
    b[2] = 1;
    b[3] = 1;
    put32(b, 4, count);
    put16(b, 8, static_cast<uint16_t>(hlen));
    int rl = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t *d = &b[32 * (i + 1)];
        std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
        d[11] = static_cast<uint8_t>(fields[i].type);
        d[16] = fields[i].b16;
        d[17] = fields[i].b17;
        rl += fields[i].type == 'C' ? fields[i].b16 | fields[i].b17 << 8 : fields[i].b16;
    }
    put16(b, 10, static_cast<uint16_t>(rl));
    b[hlen - 1] = 0x0D;
    return b;
}

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class DbfOpen : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*40");
        pl_pin_clock(2024, 3, 5, 10, 0, 0);
        ASSERT_EQ(dzinit_default(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        pl_fault_reset();
        pl_pin_clock(0, 0, 0, 0, 0, 0);
        TempDirTest::TearDown();
    }
    static int16_t create(const char *name, std::vector<FIELD_INFO> fields, int16_t safety = 0) {
        return dzcreate(name, static_cast<int16_t>(fields.size()), fields.data(), safety);
    }
};

TEST_F(DbfOpen, CreatedFileIsTheExactImage) {
    int16_t ref = create("people", {{"name", 'C', 10, 0, 0}, {"Age", 'n', 3, 0, 0}, {"born", 'D', 0, 0, 0}});
    ASSERT_GE(ref, 0);
    EXPECT_EQ(dzselected(), ref);
    EXPECT_STREQ(dzcurrent()->name, "PEOPLE.DBF");
    ASSERT_EQ(dzclose(), 0);
    Bytes want = hex(
        "03 7c 03 05 00 00 00 00 81 00 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00\n"
        "4e 41 4d 45 00 00 00 00 00 00 00 43 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "41 47 45 00 00 00 00 00 00 00 00 4e 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "42 4f 52 4e 00 00 00 00 00 00 00 44 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "0d 1a");
    EXPECT_EQ(slurp("PEOPLE.DBF"), want);
    EXPECT_FALSE(fs::exists("PEOPLE.DBT"));
}

// The empty memo file is block 0 in full: its 26 header bytes, then zeros.
Bytes empty_memo_file(const char *header) {
    Bytes b = hex(header);
    b.resize(512, 0);
    return b;
}

// Version 0x8B: a database whose memo file is in the dBASE IV form.
// New databases carry the code page mark of code page 437 (byte 29); an
// existing file keeps its own mark, none included, through appends,
// rewrites and closing.
TEST_F(DbfOpen, CodePageMarkIsWrittenOnlyIntoNewDatabases) {
    for (uint8_t mark : {0x00, 0x57, 0x03}) {
        SCOPED_TRACE(static_cast<int>(mark));
        ASSERT_GE(create("marked", {{"NAME", 'C', 4, 0, 0}}), 0);
        ASSERT_EQ(dzclose(), 0);
        Bytes b = slurp("MARKED.DBF");
        EXPECT_EQ(b[29], 0x01);
        b[29] = mark;
        spit("MARKED.DBF", b);
        ASSERT_GE(dzuse("marked"), 0);
        ASSERT_EQ(fzreplace(fzref("NAME"), "ab"), 0);
        ASSERT_EQ(dzwrite(0), 0);
        ASSERT_EQ(dzwrite(1), 0);
        ASSERT_EQ(dzclose(), 0);
        b = slurp("MARKED.DBF");
        ASSERT_EQ(b.size(), 66u + 5u);
        EXPECT_EQ(b[29], mark);
    }
}

TEST_F(DbfOpen, MemoFieldMakesVersion8BAndAnEmptyMemoFile) {
    ASSERT_GE(create("notebook", {{"TEXT", 'M', 0, 3, 0}}), 0);
    EXPECT_EQ(dzcurrent()->record_length, 11);
    ASSERT_EQ(dzclose(), 0);
    Bytes dbf = slurp("NOTEBOOK.DBF");
    ASSERT_EQ(dbf.size(), 66u);
    EXPECT_EQ(dbf[0], 0x8B);
    EXPECT_EQ(dbf[32 + 16], 10);
    EXPECT_EQ(dbf[32 + 17], 0);
    // Name of exactly eight characters: byte 16 stays the zero after it.
    EXPECT_EQ(slurp("NOTEBOOK.DBT"),
              empty_memo_file("01 00 00 00 00 00 00 00 4e 4f 54 45 42 4f 4f 4b 00 00 02 01 00 02 00 00 00 00"));
}

TEST_F(DbfOpen, MemoFileGoesBesideTheDatabase) {
    fs::create_directories("data.x");
    ASSERT_GE(create("data.x/jot", {{"B", 'm', 10, 0, 0}}), 0);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(slurp("data.x/JOT.DBT"),
              empty_memo_file("01 00 00 00 00 00 00 00 4a 4f 54 00 00 00 00 00 00 00 02 01 00 02 00 00 00 00"));
}

// Each given field and the descriptor bytes that dzcreate stores for it.
TEST_F(DbfOpen, CreateNormalisesTheFieldTable) {
    struct Case {
        FIELD_INFO given;
        const char *name;
        char type;
        uint8_t b16, b17;
    } cases[] = {
        {{"first name", 'C', 300, 5, 0}, "FIRST", 'C', 44, 1},
        {{"1_x", 'n', 25, 30, 0}, "1_X", 'N', 19, 15},
        {{"d16", 'N', 19, 16, 0}, "D16", 'N', 19, 15},
        {{"d15", 'F', 19, 15, 0}, "D15", 'F', 19, 15},
        {{"n20", 'N', 20, 0, 0}, "N20", 'N', 19, 0},
        {{"amt", 'N', 2, 1, 0}, "AMT", 'N', 2, 0},
        {{"w", 'F', 5, 4, 0}, "W", 'F', 5, 3},
        {{"v", 'N', 5, 3, 0}, "V", 'N', 5, 3},
        {{"z", 'F', 0, 0, 0}, "Z", 'F', 1, 0},
        {{"big", 'N', 256, 0, 0}, "BIG", 'N', 1, 0},
        {{"flag", 'l', 5, 3, 0}, "FLAG", 'L', 1, 0},
        {{"when", 'D', 3, 2, 0}, "WHEN", 'D', 8, 0},
        {{"memo", 'M', 4, 1, 0}, "MEMO", 'M', 10, 0},
        {{"odd", 'X', 7, 2, 0}, "ODD", 'C', 7, 0},
        {{"c0", 'C', 0, 0, 0}, "C0", 'C', 1, 0},
        {{"a-b", 'C', 1, 0, 0}, "A", 'C', 1, 0},
        {{"abcdefghij", 'C', 1, 0, 0}, "ABCDEFGHIJ", 'C', 1, 0},
    };
    std::vector<FIELD_INFO> given;
    for (const Case &c : cases) given.push_back(c.given);
    ASSERT_GE(create("norm", given), 0);
    ASSERT_EQ(dzclose(), 0);

    Bytes b = slurp("NORM.DBF");
    ASSERT_EQ(b.size(), 32u * (std::size(cases) + 1) + 2);
    int total = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const uint8_t *d = &b[32 * (i + 1)];
        char name[11] = {};
        std::memcpy(name, d, 11);
        EXPECT_STREQ(name, cases[i].name);
        for (size_t k = std::strlen(cases[i].name); k < 11; ++k) EXPECT_EQ(d[k], 0) << k;
        EXPECT_EQ(d[11], cases[i].type);
        EXPECT_EQ(d[16], cases[i].b16);
        EXPECT_EQ(d[17], cases[i].b17);
        for (int k = 18; k < 32; ++k) EXPECT_EQ(d[k], 0);
        total += cases[i].type == 'C' ? cases[i].b16 | cases[i].b17 << 8 : cases[i].b16;
    }
    EXPECT_EQ(b[10] | b[11] << 8, total);
    EXPECT_EQ(b[0], 0x8B);

    // Read back: the 300-wide character field keeps its width.
    ASSERT_GE(dzuse("norm"), 0);
    DATABASE *db = dzcurrent();
    ASSERT_EQ(db->num_fields, static_cast<int16_t>(std::size(cases)));
    EXPECT_EQ(db->record_length, total);
    EXPECT_EQ(db->fields[0].width, 300);
    EXPECT_EQ(db->fields[0].decimals, 0);
    EXPECT_EQ(db->fields[0].offset, 1);
    EXPECT_EQ(db->fields[1].offset, 301);
    EXPECT_EQ(db->fields[1].decimals, 15);
}

TEST_F(DbfOpen, FieldCountLimit) {
    std::vector<FIELD_INFO> many(1023, FIELD_INFO{"F", 'C', 1, 0, 0});
    EXPECT_EQ(dzcreate("many", 1023, many.data(), 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_FALSE(fs::exists("MANY.DBF"));

    uzset_last_error(0);
    int16_t ref = dzcreate("many", 1022, many.data(), 0);
    ASSERT_GE(ref, 0);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(dzcurrent()->num_fields, 1022);
    EXPECT_EQ(dzcurrent()->record_length, 1023);
    EXPECT_EQ(dzheader_length(dzcurrent()), 32 * 1023 + 1);

    // The smallest database, without fields, still opens.
    ASSERT_GE(dzcreate("none", 0, nullptr, 0), 0);
    EXPECT_EQ(dzcurrent()->num_fields, 0);
    EXPECT_EQ(dzheader_length(dzcurrent()), 33);
}

TEST_F(DbfOpen, SafetyFlagProtectsExistingFilesAndOpenDatabases) {
    ASSERT_GE(create("keep", {{"A", 'C', 4, 0, 0}}), 0);
    ASSERT_EQ(dzclose(), 0);
    Bytes before = slurp("KEEP.DBF");

    EXPECT_EQ(create("keep", {{"B", 'N', 5, 0, 0}}, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(slurp("KEEP.DBF"), before);

    int16_t ref = dzuse("keep");
    ASSERT_GE(ref, 0);
    uzset_last_error(0);
    EXPECT_EQ(create("KEEP.dbf", {{"B", 'N', 5, 0, 0}}, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(dzselected(), ref);

    // Without the flag the open database is closed and the file replaced.
    int16_t again = create("keep", {{"B", 'N', 5, 0, 0}}, 0);
    ASSERT_GE(again, 0);
    EXPECT_EQ(dzcurrent()->fields[0].type, 'N');
    EXPECT_EQ(dzlast_database(), again);
    EXPECT_EQ(hzprevious(dzdatabase_pool(), again)[0], -1);  // the old entry is gone
}

TEST_F(DbfOpen, FailedCreateWriteIsReported) {
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(create("broken", {{"A", 'C', 4, 0, 0}}), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(dzselected(), -1);

    // The memo header write failing is reported the same way, and the new
    // database goes with its memo file: without one every memo routine on
    // it would fail.
    uzset_last_error(0);
    pl_fail_nth(PL_FAULT_WRITE, 2);
    EXPECT_EQ(create("broken", {{"A", 'M', 10, 0, 0}}), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_FALSE(fs::exists("BROKEN.DBF"));
    EXPECT_FALSE(fs::exists("BROKEN.DBT"));
    EXPECT_EQ(dzselected(), -1);
}

// Bad files and bad names: the numbered error, and nothing taken is kept:
// no pool entry, no descriptor, no lock, no change of selection.
TEST_F(DbfOpen, BadFilesAreRefusedAndLeaveNothingBehind) {
    ASSERT_GE(create("good", {{"A", 'C', 3, 0, 0}}), 0);
    int16_t good = dzselected();

    Bytes too_wide = raw_header({{"A", 'C', 0x20, 0x4E}, {"B", 'C', 0x20, 0x4E}}, 0);
    too_wide.push_back(0x1A);
    Bytes long_header(10, 0);
    put16(long_header, 8, 40000);
    Bytes short_header = raw_header({{"A", 'C', 3, 0}}, 0);
    short_header.resize(50);
    // A header length of 1 used to be trusted: the file was cut to a few
    // bytes and the count written over its records.
    Bytes tiny_length = raw_header({{"A", 'C', 3, 0}}, 2);
    for (const char *rec : {" abc", " def", "\x1a"}) tiny_length.insert(tiny_length.end(), rec, rec + std::strlen(rec));
    put16(tiny_length, 8, 1);
    struct Case {
        const char *name;
        Bytes bytes;  // empty: no file at all
        int16_t error;
    } cases[] = {
        {"tiny", Bytes(9, 0x03), ERR_NOT_DATABASE},
        {"longhead", long_header, ERR_NOT_DATABASE},
        {"shorthd", short_header, ERR_NOT_DATABASE},
        {"headlen1", tiny_length, ERR_NOT_DATABASE},
        {"wide", too_wide, ERR_RECORD_TOO_LARGE},
        {"missing", {}, ERR_OPENING_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = std::string(c.name) + ".dbf";
        if (!c.bytes.empty()) spit(file, c.bytes);
        int fds = open_descriptors();
        int16_t free_head = hzfree_head(dzdatabase_pool());
        uzset_last_error(0);

        EXPECT_EQ(dzuse(c.name), -1);
        EXPECT_EQ(uzlast_error(), c.error);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(hzfree_head(dzdatabase_pool()), free_head);
        EXPECT_EQ(dzselected(), good);
        EXPECT_EQ(dzlast_database(), good);
        EXPECT_EQ(dzref(c.name), -1);
        if (!c.bytes.empty()) {
            EXPECT_EQ(slurp(file), c.bytes);
            int h = pl_open(file.c_str(), PL_OPEN_SHARED);
            EXPECT_EQ(pl_lock(h, DZ_LOCK_BASE, DZ_LOCK_BASE, PL_LOCK_NOWAIT), 0) << "a lock was left";
            pl_close(h);
        }
    }
}

TEST_F(DbfOpen, FailedLengthCorrectionIsReported) {
    Bytes b = raw_header({{"A", 'C', 3, 0}}, 1);
    for (const char *rec : {" abc", " def", "\x1a"}) b.insert(b.end(), rec, rec + std::strlen(rec));
    spit("short.dbf", b);
    int fds = open_descriptors();
    pl_fail_nth(PL_FAULT_SET_LENGTH, 1);
    EXPECT_EQ(dzuse("short"), -1);
    EXPECT_EQ(uzlast_error(), ERR_CHANGING_SIZE);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(dzselected(), -1);
    EXPECT_EQ(slurp("short.dbf"), b);
}

// Opening mends only what an interrupted append leaves (one record more or
// less than the count); a file whose header disagrees otherwise is damaged
// and refused untouched.  It used to be cut or extended to whatever the
// header said: one bad byte destroyed records on a mere open.
TEST_F(DbfOpen, OpeningMendsOnlyAnInterruptedAppend) {
    // Five records of "NAME C 3" (record length 4).
    const Bytes header = raw_header({{"NAME", 'C', 3, 0}}, 5);
    const size_t hlen = header.size();
    auto records = [](int n, const char *tail) {
        Bytes b;
        for (int r = 0; r < n; ++r) {
            const char rec[] = {' ', static_cast<char>('a' + r), 'x', 'y'};
            b.insert(b.end(), rec, rec + 4);
        }
        b.insert(b.end(), tail, tail + std::strlen(tail));
        return b;
    };
    struct Case {
        const char *label;
        std::function<void(Bytes &)> damage;  // applied to the header
        int present;
        const char *tail;
        int64_t length_after;  // -1: refused (200) and left untouched
        const char *last_record;  // expected last record once opened, or null
    } cases[] = {
        {"exact count is left alone", [](Bytes &) {}, 5, "\x1a", int64_t(hlen + 21), nullptr},
        {"exact count without end mark is left alone", [](Bytes &) {}, 5, "", int64_t(hlen + 20), nullptr},
        {"a stray partial record is left alone", [](Bytes &) {}, 5, " ab", int64_t(hlen + 23), nullptr},
        {"a record written but not counted is cut", [](Bytes &) {}, 6, "\x1a", int64_t(hlen + 21), " exy"},
        {"an uncounted record without end mark is cut", [](Bytes &) {}, 6, "", int64_t(hlen + 21), " exy"},
        {"a counted record not written is added, deleted", [](Bytes &) {}, 4, "", int64_t(hlen + 21), "*   "},
        {"count 0 on five records", [](Bytes &b) { put32(b, 4, 0); }, 5, "\x1a", -1, nullptr},
        {"count 3 on five records", [](Bytes &b) { put32(b, 4, 3); }, 5, "\x1a", -1, nullptr},
        {"count 2^31", [](Bytes &b) { put32(b, 4, 0x80000000u); }, 5, "\x1a", -1, nullptr},
        {"count 7 on five records", [](Bytes &b) { put32(b, 4, 7); }, 5, "\x1a", -1, nullptr},
        {"header length 33", [](Bytes &b) { put16(b, 8, 33); }, 5, "\x1a", -1, nullptr},
        {"terminator at the first descriptor", [](Bytes &b) { b[32] = 0x0D; }, 5, "\x1a", -1, nullptr},
        {"zero-width field", [](Bytes &b) { b[32 + 16] = 0; }, 5, "\x1a", -1, nullptr},
        {"record-length word disagrees, one record over", [](Bytes &b) { put16(b, 10, 0); }, 6, "\x1a", -1,
         nullptr},
        // Nothing to mend: a wrong word alone does not keep a file shut.
        {"record-length word disagrees, count exact", [](Bytes &b) { put16(b, 10, 0); }, 5, "\x1a",
         int64_t(hlen + 21), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes b = header;
        c.damage(b);
        Bytes data = records(c.present, c.tail);
        b.insert(b.end(), data.begin(), data.end());
        spit("fit.dbf", b);
        uzset_last_error(0);
        int16_t ref = dzuse("fit");
        Bytes after = slurp("fit.dbf");
        if (c.length_after < 0) {
            EXPECT_EQ(ref, -1);
            EXPECT_EQ(uzlast_error(), ERR_NOT_DATABASE);
            EXPECT_EQ(after, b);
            continue;
        }
        ASSERT_GE(ref, 0);
        EXPECT_EQ(dzreccount(), 5);
        EXPECT_EQ(dzclose(), 0);
        ASSERT_EQ(static_cast<int64_t>(after.size()), c.length_after);
        // The records before the mended one are as they were.
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<long>(hlen + 16), b.begin()));
        if (c.last_record) {
            EXPECT_EQ(std::string(after.begin() + static_cast<long>(hlen + 16), after.begin() + static_cast<long>(hlen + 20)),
                      c.last_record);
            EXPECT_EQ(after.back(), 0x1A);
        }
    }
}

// A write of records appended under the whole-file lock marks the header
// (progress record, mode 'A', bytes 16-27: the count before, the count
// after) until the new count is on the file: opening a file that a power
// cut left marked cuts it back to its counted records and clears the mark;
// a mark that does not fit the file is damage, refused untouched.
TEST_F(DbfOpen, OpeningCutsTheRecordsOfAnUnfinishedWriteOfAppends) {
    const Bytes header = raw_header({{"NAME", 'C', 3, 0}}, 2);
    const size_t hlen = header.size();
    struct Case {
        const char *label;
        uint32_t count, before, after;
        int present;
        const char *tail;
        int kept;  // records after opening; -1: refused (200) and left untouched
    } cases[] = {
        {"the records written, the count not", 2, 2, 6, 6, "\x1a", 2},
        {"part of the records written", 2, 2, 6, 4, " ab", 2},
        {"none of them written", 2, 2, 6, 2, "\x1a", 2},
        {"the count of the write before lost too", 1, 2, 6, 6, "\x1a", 1},
        {"the new count written, the mark left", 6, 2, 6, 6, "\x1a", 6},
        {"more records than the mark allows", 2, 2, 4, 6, "\x1a", -1},
        {"a count beyond the records", 5, 2, 6, 4, "\x1a", -1},
        {"a count beyond the mark", 7, 2, 6, 7, "\x1a", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes b = header;
        put32(b, 4, c.count);
        put32(b, 16, c.before);
        put32(b, 20, c.after);
        b[26] = 'A';
        b[27] = static_cast<char>(0xA5);
        for (int r = 0; r < c.present; ++r) {
            const char rec[] = {' ', static_cast<char>('a' + r), 'x', 'y'};
            b.insert(b.end(), rec, rec + 4);
        }
        b.insert(b.end(), c.tail, c.tail + std::strlen(c.tail));
        spit("cut.dbf", b);
        uzset_last_error(0);
        const int16_t ref = dzuse("cut");
        const Bytes after = slurp("cut.dbf");
        if (c.kept < 0) {
            EXPECT_EQ(ref, -1);
            EXPECT_EQ(uzlast_error(), ERR_NOT_DATABASE);
            EXPECT_EQ(after, b);
            continue;
        }
        ASSERT_GE(ref, 0);
        EXPECT_EQ(dzreccount(), c.kept);
        EXPECT_EQ(dzclose(), 0);
        // The counted records as they were, the end mark, the count, and
        // the header otherwise as it was without its progress record.
        Bytes want(b.begin(), b.begin() + static_cast<long>(hlen + 4 * static_cast<size_t>(c.kept)));
        want.push_back(0x1A);
        put32(want, 4, static_cast<uint32_t>(c.kept));
        for (size_t i = 16; i < 28; ++i) want[i] = 0;
        EXPECT_EQ(after, want);
    }
}

// The record-length word the library writes is the one the descriptors give:
// after an append to a file whose word was 0, other programs (dbfread)
// looped for ever reading it.  The end of a pack writes it too.
TEST_F(DbfOpen, WrittenCountsCarryTheRecordLength) {
    Bytes b = raw_header({{"NAME", 'C', 3, 0}}, 1);
    put16(b, 10, 0);
    for (const char *rec : {" abc", "\x1a"}) b.insert(b.end(), rec, rec + std::strlen(rec));
    spit("word.dbf", b);
    ASSERT_GE(dzuse("word"), 0);
    EXPECT_EQ(slurp("word.dbf"), b);  // opening alone changes nothing
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    Bytes after = slurp("word.dbf");
    EXPECT_EQ(after[10] | after[11] << 8, 4);
    EXPECT_EQ(after[4], 2);

    put16(after, 10, 0);
    spit("word.dbf", after);
    ASSERT_GE(dzuse("word"), 0);
    ASSERT_EQ(dzpack(), 0);
    ASSERT_EQ(dzclose(), 0);
    after = slurp("word.dbf");
    EXPECT_EQ(after[10] | after[11] << 8, 4);
}

// What opening a file must give, worked out from its bytes alone: the error
// number, or 0 with the field count, the record length and the length of
// the file once opened (the header's record count wins over the file).
struct Verdict {
    int16_t error;
    int fields;
    int32_t record_length;
    int64_t length_after;
};

Verdict judge(const Bytes &b) {
    if (b.size() < 10) return {ERR_NOT_DATABASE, 0, 0, 0};
    const int32_t hlen = b[8] | b[9] << 8;
    if (hlen > 32767 || hlen < 33 || b.size() < static_cast<size_t>(hlen)) return {ERR_NOT_DATABASE, 0, 0, 0};
    int fields = 0;
    int32_t rl = 1;
    for (int32_t at = 32; at + 32 <= hlen && b[static_cast<size_t>(at)] != 0x0D; at += 32, ++fields) {
        const uint8_t *d = &b[static_cast<size_t>(at)];
        rl += d[11] == 'C' ? d[16] | d[17] << 8 : d[16];
        if (rl > 32767) return {ERR_RECORD_TOO_LARGE, 0, 0, 0};
    }
    const uint32_t count = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    const int64_t size = static_cast<int64_t>(b.size());
    const int64_t present = (size - hlen) / rl;
    if (present == count) return {0, fields, rl, size};
    // Only an interrupted append is mended, and only when the header's
    // record-length word agrees with the descriptors.
    const int64_t excess = present - static_cast<int64_t>(count);
    if ((excess != 1 && excess != -1) || (b[10] | b[11] << 8) != rl) return {ERR_NOT_DATABASE, 0, 0, 0};
    return {0, fields, rl, hlen + static_cast<int64_t>(rl) * count + 1};
}

// Uses every field of the current record the way a caller would.
void use_fields() {
    static const double number = -12.5;
    static const int16_t truth = 1;
    for (int16_t j = 1; j <= fznum_fields(); ++j) {
        int32_t f = fzj_ref(j);
        ASSERT_NE(fzstr(f), nullptr) << "field " << j;
        (void)*fzvalue(f);
        fztrue(f);
        switch (fztype(f)) {
            case 'N':
            case 'F': fzreplace(f, &number); break;
            case 'L': fzreplace(f, &truth); break;
            default: fzreplace(f, "19991231 and some more text"); break;
        }
    }
}

// A bounded random corruption test: bytes of a valid database are poked at
// named places of its header (and the file is sometimes cut short); opening
// must then either succeed with the fields the bytes describe, or give the
// one error that the bytes call for, with nothing taken kept.  Longer runs:
// QX_DBF_FUZZ_RUNS and QX_DBF_FUZZ_SEED.
TEST_F(DbfOpen, CorruptHeadersOpenOrGiveOneExactError) {
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'C', 300, 0, 0}, {"QTY", 'N', 8, 2, 0},
                      {"BORN", 'D', 8, 0, 0},  {"OK", 'L', 1, 0, 0}};
    ASSERT_GE(dzcreate("pristine", 5, f, 0), 0);
    for (int i = 0; i < 3; ++i) {
        use_fields();
        if (i == 1) fzrecord()[0] = '*';
        ASSERT_EQ(dzwrite(0), 0);
    }
    ASSERT_EQ(dzclose(), 0);
    const Bytes pristine = slurp("PRISTINE.DBF");
    const size_t hlen = 32 * 6 + 1;
    ASSERT_EQ(pristine.size(), hlen + 3 * 328 + 1);

    std::vector<std::pair<std::string, size_t>> places = {
        {"version", 0},         {"year", 1},
        {"count", 4},           {"header length low", 8},
        {"header length high", 9}, {"record length low", 10},
        {"record length high", 11}, {"reserved", 12},
        {"terminator", hlen - 1}, {"first deletion flag", hlen},
        {"end mark", pristine.size() - 1},
    };
    for (size_t i = 0; i < 5; ++i) {
        const size_t d = 32 * (i + 1);
        const std::string n = "field " + std::to_string(i + 1) + " ";
        for (auto [what, at] : {std::pair{"name", 0}, {"name end", 10}, {"type", 11}, {"width", 16}, {"decimals", 17},
                                {"reserved", 18}})
            places.emplace_back(n + what, d + static_cast<size_t>(at));
    }
    const uint8_t favourites[] = {0x00, 0x01, 0x0D, 0x20, 0x7F, 0x80, 0xFF, 'C', 'N', 'D', 'L', 'M'};

    const char *runs_env = std::getenv("QX_DBF_FUZZ_RUNS");
    const char *seed_env = std::getenv("QX_DBF_FUZZ_SEED");
    const int runs = runs_env ? std::atoi(runs_env) : 1500;
    const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 20240305u;
    std::mt19937 rng(seed);
    int opened = 0, refused = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        Bytes b = pristine;
        std::string what = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + "):";
        for (unsigned k = 0, pokes = 1 + rng() % 3; k < pokes; ++k) {
            const auto &[name, at] = places[rng() % places.size()];
            const uint8_t v = rng() % 2 ? favourites[rng() % sizeof favourites] : static_cast<uint8_t>(rng());
            b[at] = v;
            what += " " + name + "=" + std::to_string(v);
        }
        if (rng() % 8 == 0) {
            b.resize(rng() % (b.size() + 1));
            what += " cut to " + std::to_string(b.size());
        }
        SCOPED_TRACE(what);
        spit("fuzz.dbf", b);
        const Verdict v = judge(b);
        pl_start_script("Enter*3");
        uzset_last_error(0);
        const int fds = open_descriptors();
        const int16_t free_head = hzfree_head(dzdatabase_pool());

        const int16_t ref = dzuse("fuzz");
        const int reports = 3 - pl_script_keys_left();
        if (v.error != 0) {
            ++refused;
            EXPECT_EQ(ref, -1);
            EXPECT_EQ(uzlast_error(), v.error);
            EXPECT_EQ(reports, 1);
            EXPECT_EQ(slurp("fuzz.dbf"), b);
            EXPECT_EQ(hzfree_head(dzdatabase_pool()), free_head);
            EXPECT_EQ(dzselected(), -1);
        } else {
            ++opened;
            ASSERT_GE(ref, 0);
            EXPECT_EQ(reports, 0);
            EXPECT_EQ(fznum_fields(), v.fields);
            EXPECT_EQ(fzrecord_width(), v.record_length);
            EXPECT_EQ(static_cast<int64_t>(fs::file_size("fuzz.dbf")), v.length_after);
            const int32_t count = dzreccount();
            for (int32_t r = 1; r <= std::min(count, 300); ++r) {
                ASSERT_EQ(dzgo(r), 0) << "record " << r;
                use_fields();
            }
            EXPECT_EQ(dzbottom(), count > 0 ? 0 : 3);
            // (A record is written with a blank or '*' flag only.)
            fzrecord()[0] = ' ';
            EXPECT_EQ(dzwrite(0), 0);
            // (With no fields the end mark is a record of its own.)
            if (v.record_length > 1) {
                EXPECT_EQ(dzreccount(), count + 1);
            }
            EXPECT_EQ(dzskip(-1), count > 0 ? 0 : 1);
            EXPECT_EQ(dzclose(), 0);
            EXPECT_EQ(uzlast_error(), 0);
        }
        EXPECT_EQ(open_descriptors(), fds);
        fs::remove("fuzz.dbf");
    }
    // The pokes reach both outcomes.
    EXPECT_GT(opened, runs / 20);
    EXPECT_GT(refused, runs / 20);
}

TEST_F(DbfOpen, DescriptorsWithoutTerminatorEndAtTheHeaderLength) {
    // Header length 110: room for descriptors at 32 and 64; the bytes at 96
    // to 109 are only part of one and do not make a field.
    Bytes b(110, 0);
    put16(b, 8, 110);
    const char *names[] = {"ONE", "TWO"};
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&b[32 * (i + 1)], names[i], 3);
        b[32 * (i + 1) + 11] = 'C';
        b[32 * (i + 1) + 16] = 3;
    }
    for (int k = 96; k < 110; ++k) b[k] = 'X';
    b.push_back(0x1A);
    spit("noterm.dbf", b);
    ASSERT_GE(dzuse("noterm"), 0);
    DATABASE *db = dzcurrent();
    ASSERT_EQ(db->num_fields, 2);
    EXPECT_STREQ(db->fields[1].name, "TWO");
    EXPECT_EQ(db->fields[1].offset, 4);
    EXPECT_EQ(db->record_length, 7);
    EXPECT_EQ(dzheader_length(db), 110);
}

TEST_F(DbfOpen, OpenedDatabaseStartsBlankAndUnlocked) {
    Bytes b = raw_header({{"NAME", 'C', 5, 0}, {"N", 'N', 4, 2}, {"UNTERMINAT", 'L', 1, 0}}, 1);
    b[32 * 3 + 10] = 'Q';  // byte 10 of a name is not part of it
    const char rec[] = " hello12.5T";
    b.insert(b.end(), rec, rec + 11);
    b.push_back(0x1A);
    spit("blank.dbf", b);
    ASSERT_GE(dzuse("BLANK"), 0);
    DATABASE *db = dzcurrent();
    EXPECT_STREQ(db->name, "BLANK.DBF");
    EXPECT_EQ(db->record_length, 11);
    EXPECT_EQ(std::string(db->old_buffer, 22), std::string(22, ' '));
    EXPECT_EQ(db->buffer, db->old_buffer + 11);
    EXPECT_EQ(db->buffer[11], '\0');
    EXPECT_EQ(db->current_record, 0);
    EXPECT_EQ(db->locked_record, 0);
    EXPECT_EQ(db->lock_state, DZ_LOCK_NONE);
    EXPECT_EQ(db->memo_handle, -1);
    EXPECT_EQ(db->index_list, -1);
    EXPECT_EQ(db->selected_index, -1);
    EXPECT_EQ(db->filter_list, -1);
    EXPECT_EQ(db->relation_list, -1);
    EXPECT_EQ(db->fields[1].decimals, 2);
    EXPECT_STREQ(db->fields[2].name, "UNTERMINAT");
    EXPECT_EQ(std::memcmp(db->header, b.data(), DZ_HEADER_COPY), 0);
}

TEST_F(DbfOpen, NamesAreFoundWhateverTheirCase) {
    ASSERT_GE(create("customer", {{"A", 'C', 3, 0, 0}}), 0);
    ASSERT_EQ(dzclose(), 0);
    fs::rename("CUSTOMER.DBF", "customer.dbf");

    int16_t ref = dzuse("customer");
    ASSERT_GE(ref, 0);
    EXPECT_STREQ(dzcurrent()->name, "CUSTOMER.DBF");
    char found[UZ_FIND_BUFFER];
    ASSERT_EQ(uzfind_first("*.DBF", found), 0);
    EXPECT_STREQ(found, "customer.dbf");
    EXPECT_NE(uzfind_next(found), 0);
}

TEST_F(DbfOpen, OpeningTwiceGivesTheSameReference) {
    ASSERT_GE(create("alpha", {{"A", 'C', 3, 0, 0}}), 0);
    int16_t a = dzselected();
    ASSERT_GE(create("beta", {{"A", 'C', 3, 0, 0}}), 0);
    int16_t b = dzselected();
    ASSERT_NE(a, b);
    EXPECT_EQ(dzuse("alpha"), a);
    EXPECT_EQ(dzuse("ALPHA.DBF  "), a);
    EXPECT_EQ(dzselected(), b);
}

TEST_F(DbfOpen, RefMatchesTheNormalisedName) {
    fs::create_directories("sub");
    ASSERT_GE(create("test", {{"A", 'C', 3, 0, 0}}), 0);
    int16_t t = dzselected();
    struct Case {
        const char *name;
        int16_t want;
    } cases[] = {{"test", t},           {"TEST.DBF", t},        {"test.dbf   ", t}, {"./test", t},
                 {"sub/../TEST.DBF", t}, {"test.dbf extra", -1}, {"TEST.DBFX", -1},  {"tes", -1},
                 {"test.ndx", -1},       {"", -1}};
    for (const Case &c : cases) EXPECT_EQ(dzref(c.name), c.want) << c.name;
}

// A name with a blank is not the name before the blank: dzuse("my other")
// used to return the open MY FILE.DBF.
TEST_F(DbfOpen, NamesWithBlanksAreWholeNames) {
    int16_t mine = create("my file", {{"A", 'C', 3, 0, 0}});
    ASSERT_GE(mine, 0);
    ASSERT_TRUE(fs::exists("MY FILE.DBF"));
    EXPECT_EQ(dzref("my other"), -1);
    EXPECT_EQ(dzuse("my other"), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    EXPECT_EQ(dzref("MY FILE"), mine);
}

// One file under two spellings is one database: opening CUSTOMER and
// ./CUSTOMER used to give two, and reading a record through the second
// waited for ever on the first one's record lock.
TEST_F(DbfOpen, OneFileUnderTwoSpellingsIsOneDatabase) {
    ASSERT_GE(create("customer", {{"A", 'C', 3, 0, 0}}), 0);
    std::memcpy(fzrecord() + 1, "abc", 3);
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    fs::create_directories("sub");
    fs::create_symlink("../CUSTOMER.DBF", "sub/ALIAS.DBF");

    int16_t a = dzuse("CUSTOMER");
    ASSERT_GE(a, 0);
    ASSERT_EQ(dzgo(1), 0);
    EXPECT_EQ(dzuse("./customer"), a);
    EXPECT_EQ(dzuse("sub/alias"), a);
    EXPECT_EQ(dzuse(fs::absolute("CUSTOMER.DBF").c_str()), a);
    ASSERT_EQ(dzgo(1), 0);
    EXPECT_EQ(std::string(fzrecord(), 4), " abc");
    EXPECT_EQ(dzlast_database(), a);
    EXPECT_EQ(*hzprevious(dzdatabase_pool(), a), -1);  // no second entry
}

// Names are never cut: a long name is kept whole, and one too long for the
// room is refused.  dzcreate of <64-character folder>/ORDERS/NEWTABLE used
// to cut the name to <folder>/ORDERS.DBF and replace that file.
TEST_F(DbfOpen, LongNamesAreKeptWholeOrRefused) {
    const std::string folder(64, 'F');
    fs::create_directories(folder + "/ORDERS");
    ASSERT_GE(create((folder + "/orders").c_str(), {{"A", 'C', 3, 0, 0}}), 0);
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    const Bytes orders = slurp(folder + "/ORDERS.DBF");

    const std::string table = folder + "/ORDERS/NEWTABLE";
    int16_t ref = create(table.c_str(), {{"B", 'N', 5, 0, 0}});
    ASSERT_GE(ref, 0);
    EXPECT_EQ(std::string(dzcurrent()->name), table + ".DBF");
    EXPECT_TRUE(fs::exists(table + ".DBF"));
    EXPECT_EQ(slurp(folder + "/ORDERS.DBF"), orders);
    EXPECT_EQ(dzref(table.c_str()), ref);
    EXPECT_EQ(dzref((folder + "/ORDERS").c_str()), -1);
    ASSERT_EQ(dzclose(), 0);

    // 250 characters and the extension still fit; 256 do not.
    std::string deep;
    while (deep.size() < 240) deep += "d123456789/";
    fs::create_directories(deep);
    const std::string fits = deep + std::string(250 - deep.size(), 'x');
    ASSERT_GE(create(fits.c_str(), {{"A", 'C', 1, 0, 0}}), 0);
    EXPECT_EQ(std::string(dzcurrent()->name).size(), 254u);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_GE(dzuse(fits.c_str()), 0);
    ASSERT_EQ(dzclose(), 0);

    const std::string too_long = deep + std::string(256 - deep.size(), 'y');
    const std::string cut = too_long.substr(0, 250);
    for (int16_t safety : {0, 1}) {
        uzset_last_error(0);
        EXPECT_EQ(create(too_long.c_str(), {{"A", 'C', 1, 0, 0}}, safety), -1);
        EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    }
    uzset_last_error(0);
    EXPECT_EQ(dzuse(too_long.c_str()), -1);
    EXPECT_EQ(uzlast_error(), ERR_OPENING_FILE);
    EXPECT_EQ(dzref(too_long.c_str()), -1);
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(deep)) ++files;
    EXPECT_EQ(files, 1u);  // only the one that fitted
}

// A dzcreate that fails its checks leaves the old file as it was: a
// character field of 99999 (34463 once it is a 16-bit width) used to be
// refused only after CUSTOMER.DBF had been replaced by a 66-byte file.
TEST_F(DbfOpen, FailedCreateLeavesTheOldFileByteForByte) {
    ASSERT_GE(create("customer", {{"NAME", 'C', 10, 0, 0}}), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    const Bytes before = slurp("CUSTOMER.DBF");
    ASSERT_EQ(before.size(), 66u + 5 * 11);

    FIELD_INFO wide{"NAME", 'C', static_cast<int16_t>(99999 & 0xFFFF), 0, 0};
    EXPECT_EQ(dzcreate("CUSTOMER", 1, &wide, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_RECORD_TOO_LARGE);
    EXPECT_EQ(slurp("CUSTOMER.DBF"), before);

    // A failed write of the new header leaves the old file too, and no
    // temporary file behind.
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(create("customer", {{"B", 'N', 4, 0, 0}}), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(slurp("CUSTOMER.DBF"), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(DbfOpen, SelectingAndClosing) {
    int16_t refs[3];
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        refs[i] = create(names[i], {{"A", 'C', 3, 0, 0}});
        ASSERT_GE(refs[i], 0);
    }
    EXPECT_EQ(dzlast_database(), refs[2]);

    // A number that is not open changes nothing; -1 only asks.
    EXPECT_EQ(dzselect(99), refs[2]);
    EXPECT_EQ(dzselect(-1), refs[2]);
    EXPECT_EQ(dzselect(refs[0]), refs[2]);
    EXPECT_EQ(dzcurrent(), dzdatabase(refs[0]));
    EXPECT_EQ(dzdatabase(99), nullptr);

    // Closing the selected one selects the most recently opened that is left.
    EXPECT_EQ(dzselect(refs[1]), refs[0]);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(dzselected(), refs[2]);
    EXPECT_EQ(dzdatabase(refs[1]), nullptr);
    EXPECT_EQ(dzref("two"), -1);

    // The last opened one closing hands "last opened" to its neighbour.
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(dzselected(), refs[0]);
    EXPECT_EQ(dzlast_database(), refs[0]);

    // The number freed last is given out first.
    EXPECT_EQ(dzuse("three"), refs[2]);
    EXPECT_EQ(dzuse("two"), refs[1]);

    while (dzselected() >= 0) ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(dzcurrent(), nullptr);
    EXPECT_EQ(dzlast_database(), -1);
    EXPECT_EQ(dzclose(), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_DATABASE);
}

// dzclose writes the date of the last change back only when it is later
// than the date in the file.
TEST_F(DbfOpen, CloseWritesALaterDateBack) {
    ASSERT_GE(create("dated", {{"A", 'C', 3, 0, 0}}), 0);  // 2024-03-05
    ASSERT_EQ(dzclose(), 0);
    auto date_on_file = [] {
        Bytes b = slurp("DATED.DBF");
        return std::vector<int>{b[1], b[2], b[3]};
    };

    pl_pin_clock(2024, 6, 1, 9, 0, 0);
    ASSERT_GE(dzuse("dated"), 0);
    ASSERT_EQ(dzclose(), 0);  // nothing written: the file keeps its date
    EXPECT_EQ(date_on_file(), (std::vector<int>{124, 3, 5}));

    ASSERT_GE(dzuse("dated"), 0);
    dzstamp_today(dzcurrent());
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(date_on_file(), (std::vector<int>{124, 6, 1}));

    // An older day in the copy does not overwrite a later file date.
    Bytes b = slurp("DATED.DBF");
    b[1] = 125;
    b[2] = 1;
    b[3] = 1;
    spit("DATED.DBF", b);
    ASSERT_GE(dzuse("dated"), 0);
    pl_pin_clock(2024, 12, 31, 9, 0, 0);
    dzstamp_today(dzcurrent());
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(date_on_file(), (std::vector<int>{125, 1, 1}));
}

TEST_F(DbfOpen, CloseReportsAFailedDateWriteAndStillCloses) {
    ASSERT_GE(create("dated", {{"A", 'C', 3, 0, 0}}), 0);
    pl_pin_clock(2025, 1, 2, 0, 0, 0);
    dzstamp_today(dzcurrent());
    int16_t free_head = hzfree_head(dzdatabase_pool());
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(dzclose(), -1);
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    EXPECT_EQ(dzselected(), -1);
    EXPECT_NE(hzfree_head(dzdatabase_pool()), free_head);
    EXPECT_EQ(slurp("DATED.DBF")[1], 124);

    uzset_last_error(0);
    ASSERT_GE(dzuse("dated"), 0);
    pl_fail_nth(PL_FAULT_READ, 1);
    EXPECT_EQ(dzclose(), -1);
    EXPECT_EQ(uzlast_error(), ERR_READING_FILE);
    EXPECT_EQ(dzselected(), -1);
}

TEST_F(DbfOpen, SecondInitIsRefused) {
    EXPECT_EQ(dzinit(2, 2, 10, 1500), -1);
    EXPECT_EQ(dznot_initialised(), 0);
}

// The checks of the fresh-process test; the exit code names the first
// that failed.
int fresh_library_checks() {
    if (dznot_initialised() != 1) return 2;
    FIELD_INFO f{"A", 'C', 1, 0, 0};
    if (dzcreate("fresh", 1, &f, 0) != 0) return 3;
    // The index routines make their pools, in the sizes dzinit was given,
    // with the first index file.
    if (hzcount(dzdatabase_pool()) != 10 || dzindex_pool() != nullptr) return 4;
    if (izindex("fresh", "A", 0, 0) < 0 || hzcount(dzindex_pool()) != 10 || hzcount(dzblock_pool()) != 12) return 4;
    if (dzwork_end() - dzwork_start() != 3000) return 5;
    if (wzerror_window() < 0 || dzinit(2, 2, 10, 1500) != -1) return 6;
    if (dzunique_check() != 1 || dzblock_quota() != 20) return 7;
    if (dzclose() != 0) return 8;
    return 0;
}

// Runs in a fresh process: the first dzcreate starts the library itself.
TEST(DbfOpenFresh, FirstUseStartsTheLibraryWithDefaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        fs::path dir = fs::temp_directory_path() / ("qx_dbfopen_fresh_" + std::to_string(pl_pid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        pl_start_script("Enter*4");
        int code = fresh_library_checks();
        fs::current_path("/");
        fs::remove_all(dir);
        std::exit(code);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
