// Damaged database files: each row pokes named bytes of a good file (or cuts
// or extends it) and names the one error the opening reports, or 0 with the
// documented repair (the file length corrected to the records the header
// counts).  A failed open leaves the file as it was; an accepted file is
// scanned record by record and field by field, under the sanitizers in the
// suite's second build.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbf/dbf_internal.h"
#include "fault/fault_util.h"

namespace {

// The good file: NAME C10, QTY N5, BORN D, OK L, three records.
constexpr size_t kHeader = 32 * 5 + 1;  // 161
constexpr size_t kRecord = 1 + 10 + 5 + 8 + 1;  // 25
constexpr size_t kLength = kHeader + 3 * kRecord + 1;
// Offsets in the header and in the descriptor of field i.
constexpr size_t kCount = DZ_OFF_COUNT;
constexpr size_t kHeaderLength = DZ_OFF_HEADER_LENGTH;
constexpr size_t kRecordLength = DZ_OFF_RECORD_LENGTH;
constexpr size_t descriptor(int i) { return 32 * (static_cast<size_t>(i) + 1); }
constexpr size_t kName = 0, kType = 11, kWidth = 16, kDecimals = 17;
constexpr size_t kTerminator = kHeader - 1;

void make_good() {
    pl_start_script("");
    pl_pin_clock(2026, 12, 1, 9, 0, 0);
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"BORN", 'D', 8, 0, 0}, {"OK", 'L', 1, 0, 0}};
    if (dzcreate("T", 4, f, 1) < 0) _exit(2);
    const char *names[] = {"ADAMS", "BAKER", "CLARK"};
    for (int i = 0; i < 3; ++i) {
        double qty = 10 * (i + 1);
        int16_t ok = 1;
        if (fzreplace(fzref("NAME"), names[i]) != 0 || fzreplace(fzref("QTY"), &qty) != 0 ||
            fzreplace(fzref("BORN"), "20260115") != 0 || fzreplace(fzref("OK"), &ok) != 0 || dzwrite(0) != 0)
            _exit(3);
    }
    dzclose();
}

void poke(std::string &b, size_t at, std::initializer_list<int> bytes) {
    for (int v : bytes) b[at++] = static_cast<char>(v);
}
void put16(std::string &b, size_t at, uint16_t v) { poke(b, at, {v & 0xFF, v >> 8}); }
void put32(std::string &b, size_t at, uint32_t v) {
    poke(b, at, {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                 static_cast<int>(v >> 24)});
}

struct Damage {
    const char *what;
    std::function<void(std::string &)> damage;
    int16_t error;          // reported by dzuse, 0 when it opens
    int64_t repaired_length;  // file length after an accepted open; -1: unchanged
};

const Damage kDamages[] = {
    {"empty file", [](std::string &b) { b.clear(); }, ERR_NOT_DATABASE, -1},
    {"nine bytes", [](std::string &b) { b.resize(9); }, ERR_NOT_DATABASE, -1},
    {"header cut inside the descriptors", [](std::string &b) { b.resize(100); }, ERR_NOT_DATABASE, -1},
    {"header length 65535", [](std::string &b) { put16(b, kHeaderLength, 0xFFFF); }, ERR_NOT_DATABASE, -1},
    {"header length 32768", [](std::string &b) { put16(b, kHeaderLength, 0x8000); }, ERR_NOT_DATABASE, -1},
    {"header length 0", [](std::string &b) { put16(b, kHeaderLength, 0); }, ERR_NOT_DATABASE, -1},
    {"header length 32", [](std::string &b) { put16(b, kHeaderLength, 32); }, ERR_NOT_DATABASE, -1},
    {"header length past the end of the file", [](std::string &b) { put16(b, kHeaderLength, 4000); },
     ERR_NOT_DATABASE, -1},
    {"character width 65535", [](std::string &b) { put16(b, descriptor(0) + kWidth, 0xFFFF); },
     ERR_RECORD_TOO_LARGE, -1},
    {"field terminator missing", [](std::string &b) { b[kTerminator] = ' '; }, 0, -1},
    {"record length word wrong", [](std::string &b) { put16(b, kRecordLength, 7); }, 0, -1},
    {"version byte 0xFF", [](std::string &b) { b[DZ_OFF_VERSION] = '\xFF'; }, 0, -1},
    {"date bytes out of range", [](std::string &b) { poke(b, DZ_OFF_DATE, {0xFF, 13, 0}); }, 0, -1},
    {"field name without its zero byte", [](std::string &b) { poke(b, descriptor(0) + kName, {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}); },
     0, -1},
    {"field name of control bytes", [](std::string &b) { poke(b, descriptor(1) + kName, {1, 2, 0xFF, 0x0D, 0}); }, 0, -1},
    {"field type zero", [](std::string &b) { b[descriptor(2) + kType] = 0; }, 0, -1},
    {"numeric decimals 200", [](std::string &b) { b[descriptor(1) + kDecimals] = static_cast<char>(200); }, 0, -1},
    {"logical field holding a digit", [](std::string &b) { b[kHeader + kRecord - 1] = '7'; }, 0, -1},
    {"date field holding letters", [](std::string &b) { poke(b, kHeader + 16, {'X', 'Y', 'Z', 'Z', 'Y', 'X', '9', '9'}); },
     0, -1},
    {"numeric field holding letters", [](std::string &b) { poke(b, kHeader + 11, {'1', 'E', '9', '9', '9'}); }, 0, -1},
    {"end mark missing", [](std::string &b) { b.pop_back(); }, 0, -1},
    {"stray half record at the end", [](std::string &b) { b += "0123456789abc"; }, 0, -1},
    {"record count one short", [](std::string &b) { put32(b, kCount, 2); }, 0,
     static_cast<int64_t>(kHeader + 2 * kRecord + 1)},
    {"record count one too many", [](std::string &b) { put32(b, kCount, 4); }, 0,
     static_cast<int64_t>(kHeader + 4 * kRecord + 1)},
    // A header that disagrees with the file by more than the one record an
    // interrupted append leaves is refused, never cut or extended to fit.
    {"terminator after the first field", [](std::string &b) { b[descriptor(1)] = 0x0D; }, ERR_NOT_DATABASE, -1},
    {"record count 1000", [](std::string &b) { put32(b, kCount, 1000); }, ERR_NOT_DATABASE, -1},
    {"record count 0xFFFFFFFF", [](std::string &b) { put32(b, kCount, 0xFFFFFFFF); }, ERR_NOT_DATABASE, -1},
    {"every width 0", [](std::string &b) { for (int i = 0; i < 4; ++i) poke(b, descriptor(i) + kWidth, {0, 0}); }, ERR_NOT_DATABASE, -1},
    {"numeric width 255", [](std::string &b) { b[descriptor(1) + kWidth] = '\xFF'; }, ERR_NOT_DATABASE, -1},
    // The progress record of an interrupted pack or zap (bytes 16-27: done,
    // next, staged, mode, mark 0xA5) that does not fit the file is damage.
    {"progress record past the count", [](std::string &b) { put32(b, 16, 100); put32(b, 20, 200); poke(b, 26, {'P', 0xA5}); },
     ERR_NOT_DATABASE, -1},
    {"progress record with staged records missing", [](std::string &b) { put32(b, 16, 0); put32(b, 20, 3); put16(b, 24, 2); poke(b, 26, {'Z', 0xA5}); },
     ERR_NOT_DATABASE, -1},
    {"progress mark with an unknown mode", [](std::string &b) { put32(b, 16, 100); poke(b, 26, {'Q', 0xA5}); }, 0, -1},
};

// In a child: opens T and scans it; sends the error reported (0: none)
// and how many records were read.
fault::ChildEnd open_and_scan(const fault::fs::path &dir) {
    return fault::run_child(dir, [] {
        pl_start_script("Enter*50");
        pl_pin_clock(2026, 12, 24, 12, 0, 0);
        uzset_last_error(0);
        int16_t ref = dzuse("T");
        int32_t error = uzlast_error();
        int32_t read = 0;
        if (ref >= 0) {
            for (int32_t i = 1; i <= dzreccount(); ++i) {
                if (dzgo(i) != 0) break;
                for (int16_t j = 1; j <= fznum_fields(); ++j) {
                    int32_t field = fzj_ref(j);
                    (void)fzstr(field);
                    if (fztype(field) == 'N' || fztype(field) == 'F') (void)fzvalue(field);
                    (void)fztrue(field);
                }
                (void)dzdeleted();
                ++read;
            }
            dzclose();
        }
        std::string reply = std::to_string(error) + " " + std::to_string(read);
        fault::send(reply);
    });
}

TEST(DamagedDatabase, EachDamageGivesItsErrorOrItsRepair) {
    fault::Folder folder("damaged");
    const fault::fs::path good = folder / "good";
    const fault::fs::path work = folder / "work";
    fault::fs::create_directories(good);
    ASSERT_EQ(fault::run_child(good, make_good).code, 0);
    const std::string original = fault::read_file(good / "T.DBF");
    ASSERT_EQ(original.size(), kLength);

    for (const Damage &d : kDamages) {
        fault::copy_folder(good, work);
        std::string bytes = original;
        d.damage(bytes);
        fault::write_file(work / "T.DBF", bytes);
        fault::ChildEnd end = open_and_scan(work);
        ASSERT_TRUE(end.exited && end.code == 0) << d.what << ": " << end.describe() << " " << end.data;
        int error = -1, read = -1;
        std::sscanf(end.data.c_str(), "%d %d", &error, &read);
        EXPECT_EQ(error, d.error) << d.what;
        const std::string after = fault::read_file(work / "T.DBF");
        if (d.error != 0 || d.repaired_length < 0) {
            EXPECT_TRUE(after == bytes) << d.what << ": the file changed (length " << after.size() << ")";
        } else {
            EXPECT_EQ(static_cast<int64_t>(after.size()), d.repaired_length) << d.what;
            size_t keep = std::min(after.size(), bytes.size()) - 1;
            EXPECT_EQ(after.substr(0, keep), bytes.substr(0, keep)) << d.what << ": more than the length changed";
        }
        if (d.error == 0) {
            EXPECT_GE(read, 2) << d.what << ": records not read";
        }
    }
}

}  // namespace
