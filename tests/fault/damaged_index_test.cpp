// Damaged index files: each row pokes named bytes of a good .NDX file (its
// header fields, a node's key count, child pointers, record numbers) or
// cuts it, and names the one error that opening it reports, or, for a file
// that opens, the error that walking its tree reports (0: none), and the
// words of the report that say which check failed; izcheck must find every
// damage of a file that opens, and a rebuild mend it; a failed open leaves
// the file as it was.  Nothing crashes or hangs (under the sanitizers in
// the suite's second build), and a split never writes past the end of a
// file whose header names blocks it does not have.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>

#include "fault/fault_util.h"

namespace {

// T.DBF: NAME C10, 200 records "R<i>"; TN.NDX on NAME: a root branch over
// leaves of 28 keys.  Header offsets (little-endian) from ndx/ndx.h.
constexpr size_t kBlock = IZ_BLOCK;
constexpr size_t kRecords = 200;

void make_good() {
    pl_start_script("");
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}};
    if (dzcreate("T", 1, f, 1) < 0) _exit(2);
    for (size_t i = 1; i <= kRecords; ++i) {
        std::string name = "R" + std::to_string(i);
        if (fzreplace(fzref("NAME"), name.c_str()) != 0 || dzwrite(0) != 0) _exit(3);
    }
    if (izindex("TN", "NAME", 0, 1) < 0) _exit(4);
    dzclose();
}

uint32_t get32(const std::string &b, size_t at) { return uzget32(reinterpret_cast<const uint8_t *>(b.data()) + at); }
void put16(std::string &b, size_t at, uint16_t v) { uzput16(reinterpret_cast<uint8_t *>(&b[at]), v); }
void put32(std::string &b, size_t at, uint32_t v) { uzput32(reinterpret_cast<uint8_t *>(&b[at]), v); }
void put_text(std::string &b, size_t at, const std::string &text) {
    std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + IZ_EXPRESSION_SIZE), '\0');
    b.replace(at, text.size(), text);
}
size_t root_of(const std::string &b) { return get32(b, IZH_ROOT) * kBlock; }
// The first leaf: the first child of the root.
size_t leaf_of(const std::string &b) { return get32(b, root_of(b) + IZN_ENTRIES + IZE_CHILD) * kBlock; }

constexpr int16_t kNoError = 0;

// The change mark that a program ending in the middle of its changes
// leaves in the header: such a file opens, and its next lock reports 330.
void put_mark(std::string &b) { put32(b, IZH_CHANGE_MARK, IZ_CHANGE_MARK); }

struct Damage {
    const char *what;
    std::function<void(std::string &)> damage;
    int16_t open_error;  // reported by izopen; 0 when it opens
    int16_t walk_error;  // reported while moving through the keys
    const char *reason;  // words of a report that say what is wrong, or null
};

const Damage kDamages[] = {
    {"empty file", [](std::string &b) { b.clear(); }, ERR_READING_FILE, 0, "ends inside its header: it is cut short"},
    {"header cut short", [](std::string &b) { b.resize(100); }, ERR_READING_FILE, 0,
     "ends inside its header: it is cut short"},
    {"key length 0", [](std::string &b) { put16(b, IZH_KEY_LENGTH, 0); }, ERR_NOT_INDEX, 0,
     "Key length 0 is not 1 to 100."},
    {"key length 200", [](std::string &b) { put16(b, IZH_KEY_LENGTH, 200); }, ERR_NOT_INDEX, 0,
     "Key length 200 is not 1 to 100."},
    {"keys per block 0", [](std::string &b) { put16(b, IZH_KEYS_PER_BLOCK, 0); }, ERR_NOT_INDEX, 0,
     "Keys per block 0 is not 4 to 50."},
    {"keys per block 500", [](std::string &b) { put16(b, IZH_KEYS_PER_BLOCK, 500); }, ERR_NOT_INDEX, 0,
     "Keys per block 500 is not 4 to 50."},
    {"keys per block that overrun the block", [](std::string &b) { put16(b, IZH_KEYS_PER_BLOCK, 40); },
     ERR_NOT_INDEX, 0, "40 keys of 18 bytes do not fit in a block."},
    {"group length below the key", [](std::string &b) { put16(b, IZH_GROUP_LENGTH, 4); }, ERR_NOT_INDEX, 0,
     "Group length 4 is below the key length 10 + 8."},
    {"expression that does not compile", [](std::string &b) { put_text(b, IZH_EXPRESSION, "NAME +"); },
     ERR_UNKNOWN_VALUE, 0, nullptr},
    {"expression of another length", [](std::string &b) { put_text(b, IZH_EXPRESSION, "NAME + NAME"); },
     ERR_KEY_CHANGED, 0, nullptr},
    {"expression of another type", [](std::string &b) { put_text(b, IZH_EXPRESSION, "RECNO()"); },
     ERR_KEY_CHANGED, 0, nullptr},
    {"expression without its zero byte", [](std::string &b) {
         std::fill(b.begin() + IZH_EXPRESSION, b.begin() + IZH_EXPRESSION + IZ_EXPRESSION_SIZE, 'N');
     }, ERR_UNKNOWN_VALUE, 0, nullptr},
    {"root past the end of the file", [](std::string &b) { put32(b, IZH_ROOT, 9999); }, ERR_NOT_INDEX, 0,
     "Root block 9999 is not 1 to"},
    {"root 0", [](std::string &b) { put32(b, IZH_ROOT, 0); }, ERR_NOT_INDEX, 0, "Root block 0 is not 1 to"},
    {"root at the next free block", [](std::string &b) { put32(b, IZH_ROOT, get32(b, IZH_NEXT_FREE)); },
     ERR_NOT_INDEX, 0, "is not 1 to"},
    {"next free block 0", [](std::string &b) { put32(b, IZH_NEXT_FREE, 0); }, ERR_NOT_INDEX, 0,
     "Next free block 0 leaves no block for the root."},
    // A split would write the block the header names as next free: 1 TB
    // and 2 TB into the file.
    {"next free block 0x7FFFFFFF", [](std::string &b) { put32(b, IZH_NEXT_FREE, 0x7FFFFFFF); }, ERR_NOT_INDEX, 0,
     "Next free block 2147483647 is past the end of the file (10 blocks)."},
    {"next free block 0xFFFFFFFF", [](std::string &b) { put32(b, IZH_NEXT_FREE, 0xFFFFFFFF); }, ERR_NOT_INDEX, 0,
     "Next free block 4294967295 is past the end of the file (10 blocks)."},
    {"file cut inside the tree", [](std::string &b) { b.resize(3 * kBlock); }, ERR_NOT_INDEX, 0,
     "is past the end of the file (3 blocks).\nThe file is cut short or its header is damaged."},
    // A marked file is one that a program left in the middle of its
    // changes (a rebuild cuts the file first): it opens, its lock reports
    // 330, and each block is checked as it is read.
    {"file cut inside the tree, marked", [](std::string &b) {
         put_mark(b);
         b.resize(3 * kBlock);
     }, 0, ERR_READING_FILE, "The file ends before the end of block"},
    {"next free block 0x7FFFFFFF, marked", [](std::string &b) {
         put_mark(b);
         put32(b, IZH_NEXT_FREE, 0x7FFFFFFF);
     }, 0, ERR_INDEX_MISSING_KEY, "Next free block 2147483647 is past the end of the file (10 blocks)."},
    {"root key count 32767", [](std::string &b) { put16(b, root_of(b) + IZN_KEY_COUNT, 0x7FFF); }, 0,
     ERR_NOT_INDEX, "key count 32767 is not 0 to 28."},
    {"root key count negative", [](std::string &b) { put16(b, root_of(b) + IZN_KEY_COUNT, 0x8001); }, 0,
     ERR_NOT_INDEX, "key count -32767 is not 0 to 28."},
    {"child pointer to its own node", [](std::string &b) {
         put32(b, root_of(b) + IZN_ENTRIES + IZE_CHILD, get32(b, IZH_ROOT));
     }, 0, ERR_NOT_INDEX, "entry 0 names the block itself as its child."},
    {"child pointer past the next free block", [](std::string &b) {
         put32(b, root_of(b) + IZN_ENTRIES + 18 + IZE_CHILD, get32(b, IZH_NEXT_FREE));
     }, 0, ERR_NOT_INDEX, "entry 1 names child 10, not 1 to 9."},
    {"rightmost child 0", [](std::string &b) {
         size_t count = uzget16(reinterpret_cast<const uint8_t *>(b.data()) + root_of(b));
         put32(b, root_of(b) + IZN_ENTRIES + count * 18 + IZE_CHILD, 0);
     }, 0, ERR_NOT_INDEX, "names child 0, not 1 to 9."},
    // A first child of 0 makes the node a leaf whose entries name no record.
    {"child pointer to the header block", [](std::string &b) {
         put32(b, root_of(b) + IZN_ENTRIES + IZE_CHILD, 0);
     }, 0, kNoError, nullptr},
    {"leaf record number past the database", [](std::string &b) {
         put32(b, leaf_of(b) + IZN_ENTRIES + IZE_RECORD, 0x00FFFFFF);
     }, 0, kNoError, nullptr},
    {"leaf key count 0", [](std::string &b) { put16(b, leaf_of(b) + IZN_KEY_COUNT, 0); }, 0, kNoError, nullptr},
};

// The error reports of a child, as the headless console writes them:
// standard error goes to this file of the child's folder.
constexpr char kReports[] = "reports.txt";
void report_to_file() {
    int fd = ::open(kReports, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) _exit(5);
    ::close(fd);
    pl_start_headless();
}

struct Outcome {
    int32_t open_error = -1, walk_error = -1, check = -99, check_error = -1, rebuilt = -1, after = -99;
};

// In a child: opens TN for T and, when it opens, walks it both ways, seeks,
// checks it, rebuilds it and checks it again.
Outcome open_walk_check(const fault::fs::path &dir, std::string *reports) {
    fault::ChildEnd end = fault::run_child(dir, [] {
        report_to_file();
        Outcome o;
        if (dzuse("T") < 0) _exit(2);
        uzset_last_error(0);
        int16_t ix = izopen("TN");
        o.open_error = ix < 0 ? uzlast_error() : 0;
        if (ix >= 0) {
            uzset_last_error(0);
            int steps = 0;
            for (int16_t r = iztop(ix); r == 0 && steps < 1000; ++steps)
                if (izskip(ix, 1) != 1) break;
            for (int16_t r = izbottom(ix); r == 0 && steps < 2000; ++steps)
                if (izskip(ix, -1) != -1) break;
            izseek(ix, "R150      ");
            o.walk_error = uzlast_error();
            uzset_last_error(0);
            o.check = izcheck(ix);
            o.check_error = uzlast_error();
            uzset_last_error(0);
            o.rebuilt = izreindex(ix);
            o.after = izcheck(ix);
        }
        fault::send(&o, sizeof o);
    });
    Outcome o;
    if (end.exited && end.code == 0 && end.data.size() == sizeof o) std::memcpy(&o, end.data.data(), sizeof o);
    *reports = fault::read_file(dir / kReports);
    fault::fs::remove(dir / kReports);
    return o;
}

TEST(DamagedIndex, EachDamageGivesItsErrorAndARebuildMendsWhatOpens) {
    fault::Folder folder("damaged_index");
    const fault::fs::path good = folder / "good", work = folder / "work";
    fault::fs::create_directories(good);
    ASSERT_EQ(fault::run_child(good, make_good).code, 0);
    const std::string original = fault::read_file(good / "TN.NDX");
    ASSERT_GT(get32(original, IZH_ROOT), 1u) << "the index has no branch level";

    Outcome clean;
    std::string reports;
    fault::copy_folder(good, work);
    clean = open_walk_check(work, &reports);
    ASSERT_EQ(clean.open_error, 0) << reports;
    ASSERT_EQ(clean.walk_error, 0) << reports;
    ASSERT_EQ(clean.check, 0) << reports;
    ASSERT_EQ(get32(original, IZH_NEXT_FREE), 10u) << "the table's texts name the blocks of this file";

    for (const Damage &d : kDamages) {
        fault::copy_folder(good, work);
        std::string bytes = original;
        d.damage(bytes);
        fault::write_file(work / "TN.NDX", bytes);
        Outcome o = open_walk_check(work, &reports);
        ASSERT_NE(o.open_error, -1) << d.what << ": the child crashed or hung";
        EXPECT_EQ(o.open_error, d.open_error) << d.what << "\n" << reports;
        if (d.reason != nullptr) {
            EXPECT_NE(reports.find(d.reason), std::string::npos) << d.what << ": no report says \"" << d.reason
                                                                 << "\"; the reports:\n" << reports;
        }
        if (d.open_error != 0) {
            EXPECT_TRUE(fault::read_file(work / "TN.NDX") == bytes) << d.what << ": a failed open changed the file";
            continue;
        }
        EXPECT_EQ(o.walk_error, d.walk_error) << d.what << "\n" << reports;
        EXPECT_TRUE(o.check != 0 || o.check_error != 0) << d.what << ": izcheck found nothing wrong";
        EXPECT_EQ(o.rebuilt, 0) << d.what << ": the rebuild failed";
        EXPECT_EQ(o.after, 0) << d.what << ": the rebuild did not mend it";
    }
}

// A file left marked by a program that ended in the middle of its changes
// opens (so that it can be rebuilt) even when its header names blocks it
// does not have; adding keys that split a node then refuses with 320
// instead of writing the block the header names, and the file keeps its
// size.
TEST(DamagedIndex, ASplitNeverWritesPastTheEndOfTheFile) {
    fault::Folder folder("damaged_split");
    const fault::fs::path dir = folder / "work";
    fault::fs::create_directories(dir);
    ASSERT_EQ(fault::run_child(dir, make_good).code, 0);
    std::string bytes = fault::read_file(dir / "TN.NDX");
    put_mark(bytes);
    put32(bytes, IZH_NEXT_FREE, 0x7FFFFFFF);
    fault::write_file(dir / "TN.NDX", bytes);
    struct Result {
        int32_t added = -1, failed_with = -1, error = -1;
    };
    fault::ChildEnd end = fault::run_child(dir, [] {
        report_to_file();
        Result r;
        if (dzuse("T") < 0) _exit(2);
        int16_t ix = izopen("TN");
        if (ix < 0) _exit(3);
        r.added = 0;
        // 28 keys fill a leaf: the first leaf splits within 30 adds.
        for (int i = 0; i < 30; ++i) {
            int16_t got = izadd(ix, ("R1" + std::to_string(i)).c_str(), 300 + i);
            if (got != 0) {
                r.failed_with = got;
                break;
            }
            ++r.added;
        }
        r.error = uzlast_error();
        fault::send(&r, sizeof r);
        dzclose();
    });
    Result r;
    ASSERT_TRUE(end.exited && end.data.size() == sizeof r) << end.describe();
    std::memcpy(&r, end.data.data(), sizeof r);
    EXPECT_EQ(r.failed_with, -1);
    EXPECT_LT(r.added, 30);
    EXPECT_EQ(r.error, ERR_NOT_INDEX);
    EXPECT_EQ(fault::fs::file_size(dir / "TN.NDX"), bytes.size());
    EXPECT_NE(fault::read_file(dir / kReports).find("No block is added there."), std::string::npos);
}

}  // namespace
