// Damaged index files: each row pokes named bytes of a good .NDX file (its
// header fields, a node's key count, child pointers, record numbers) or
// cuts it, and names the one error that opening it reports, or, for a file
// that opens, the error that walking its tree reports (0: none); izcheck
// must find every damage of a file that opens, and a rebuild mend it; a failed
// open leaves the file as it was.  Nothing crashes or hangs (under the
// sanitizers in the suite's second build).
#include <gtest/gtest.h>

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

struct Damage {
    const char *what;
    std::function<void(std::string &)> damage;
    int16_t open_error;  // reported by izopen; 0 when it opens
    int16_t walk_error;  // reported while moving through the keys
};

const Damage kDamages[] = {
    {"empty file", [](std::string &b) { b.clear(); }, ERR_READING_FILE, 0},
    {"header cut short", [](std::string &b) { b.resize(100); }, ERR_READING_FILE, 0},
    {"key length 0", [](std::string &b) { put16(b, IZH_KEY_LENGTH, 0); }, ERR_NOT_INDEX, 0},
    {"key length 200", [](std::string &b) { put16(b, IZH_KEY_LENGTH, 200); }, ERR_NOT_INDEX, 0},
    {"keys per block 0", [](std::string &b) { put16(b, IZH_KEYS_PER_BLOCK, 0); }, ERR_NOT_INDEX, 0},
    {"keys per block 500", [](std::string &b) { put16(b, IZH_KEYS_PER_BLOCK, 500); }, ERR_NOT_INDEX, 0},
    {"group length below the key", [](std::string &b) { put16(b, IZH_GROUP_LENGTH, 4); }, ERR_NOT_INDEX, 0},
    {"expression that does not compile", [](std::string &b) { put_text(b, IZH_EXPRESSION, "NAME +"); },
     ERR_UNKNOWN_VALUE, 0},
    {"expression of another length", [](std::string &b) { put_text(b, IZH_EXPRESSION, "NAME + NAME"); },
     ERR_KEY_CHANGED, 0},
    {"expression of another type", [](std::string &b) { put_text(b, IZH_EXPRESSION, "RECNO()"); },
     ERR_KEY_CHANGED, 0},
    {"expression without its zero byte", [](std::string &b) {
         std::fill(b.begin() + IZH_EXPRESSION, b.begin() + IZH_EXPRESSION + IZ_EXPRESSION_SIZE, 'N');
     }, ERR_UNKNOWN_VALUE, 0},
    {"root past the end of the file", [](std::string &b) { put32(b, IZH_ROOT, 9999); }, 0, ERR_NOT_INDEX},
    {"root 0", [](std::string &b) { put32(b, IZH_ROOT, 0); }, 0, ERR_NOT_INDEX},
    {"next free block 0", [](std::string &b) { put32(b, IZH_NEXT_FREE, 0); }, 0, ERR_NOT_INDEX},
    {"root key count 32767", [](std::string &b) { put16(b, root_of(b) + IZN_KEY_COUNT, 0x7FFF); }, 0,
     ERR_NOT_INDEX},
    {"root key count negative", [](std::string &b) { put16(b, root_of(b) + IZN_KEY_COUNT, 0x8001); }, 0,
     ERR_NOT_INDEX},
    {"child pointer to its own node", [](std::string &b) {
         put32(b, root_of(b) + IZN_ENTRIES + IZE_CHILD, get32(b, IZH_ROOT));
     }, 0, ERR_NOT_INDEX},
    // A first child of 0 makes the node a leaf whose entries name no record.
    {"child pointer to the header block", [](std::string &b) {
         put32(b, root_of(b) + IZN_ENTRIES + IZE_CHILD, 0);
     }, 0, kNoError},
    {"leaf record number past the database", [](std::string &b) {
         put32(b, leaf_of(b) + IZN_ENTRIES + IZE_RECORD, 0x00FFFFFF);
     }, 0, kNoError},
    {"leaf key count 0", [](std::string &b) { put16(b, leaf_of(b) + IZN_KEY_COUNT, 0); }, 0, kNoError},
    {"file cut inside the tree", [](std::string &b) { b.resize(3 * kBlock); }, 0, ERR_READING_FILE},
};

struct Outcome {
    int32_t open_error = -1, walk_error = -1, check = -99, check_error = -1, rebuilt = -1, after = -99;
};

// In a child: opens TN for T and, when it opens, walks it both ways, seeks,
// checks it, rebuilds it and checks it again.
Outcome open_walk_check(const fault::fs::path &dir) {
    fault::ChildEnd end = fault::run_child(dir, [] {
        pl_start_script("Enter*400");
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
    fault::copy_folder(good, work);
    clean = open_walk_check(work);
    ASSERT_EQ(clean.open_error, 0);
    ASSERT_EQ(clean.walk_error, 0);
    ASSERT_EQ(clean.check, 0);

    for (const Damage &d : kDamages) {
        fault::copy_folder(good, work);
        std::string bytes = original;
        d.damage(bytes);
        fault::write_file(work / "TN.NDX", bytes);
        Outcome o = open_walk_check(work);
        ASSERT_NE(o.open_error, -1) << d.what << ": the child crashed or hung";
        EXPECT_EQ(o.open_error, d.open_error) << d.what;
        if (d.open_error != 0) {
            EXPECT_TRUE(fault::read_file(work / "TN.NDX") == bytes) << d.what << ": a failed open changed the file";
            continue;
        }
        EXPECT_EQ(o.walk_error, d.walk_error) << d.what;
        EXPECT_TRUE(o.check != 0 || o.check_error != 0) << d.what << ": izcheck found nothing wrong";
        EXPECT_EQ(o.rebuilt, 0) << d.what << ": the rebuild failed";
        EXPECT_EQ(o.after, 0) << d.what << ": the rebuild did not mend it";
    }
}

}  // namespace
