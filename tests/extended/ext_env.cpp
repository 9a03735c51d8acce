/*
 * Gives each test a clean library state and lets it compare what the database routines did with
 * what is on disk. Set-up and tear-down bracket every test, and the databases made in between
 * share the library's current selection. The file readers parse the bytes themselves, so a fault
 * in the library's own reading cannot hide a wrong write.
 */
#include "extended/ext_env.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/error.h"
#include "dbf/dbf.h"
#include "extended/extended.h"
#include "platform/platform.h"

namespace {
constexpr int kRecord = 1 + 10 + 5;
}

std::string stored_record(int i) {
    std::string name = "R" + std::to_string(i);
    std::string qty = std::to_string(i);
    // NAME is padded on the right and QTY on the left: 10 gives a blank flag, "R10", seven blanks,
    // three blanks, "10".
    std::string record = " " + name + std::string(10 - name.size(), ' ') + std::string(5 - qty.size(), ' ') + qty;
    return record.size() == kRecord ? record : std::string();
}

void ExtTest::SetUp() {
    TempDirTest::SetUp();
    pl_start_script("Enter*400");
    // Tear-down leaves the library started, so a later test in the same process skips this.
    if (dznot_initialised()) { ASSERT_EQ(dzinit(6, 4, 12, 3000), 0); }
    uzset_last_error(0);
}

void ExtTest::TearDown() {
    // Disarmed first, or a fault left by a test could strike the closes below.
    pl_fault_reset();
    while (dzselected() >= 0) {
        xzfilter_reset();
        xzrelate_reset();
        dzclose();
    }
    TempDirTest::TearDown();
}

int16_t ExtTest::make_db(const char *name, int n) {
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    int16_t ref = dzcreate(name, 2, f, 0);
    EXPECT_GE(ref, 0);
    for (int i = 1; i <= n; ++i) {
        std::string text = "R" + std::to_string(i);
        double qty = i;
        fzreplace(fzref("NAME"), text.c_str());
        fzreplace(fzref("QTY"), &qty);
        EXPECT_EQ(dzwrite(0), 0);
    }
    return ref;
}

std::vector<std::string> ExtTest::records_on_file(const char *file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    if (bytes.size() < 12) return out;
    size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    size_t length = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    // A tail shorter than one record, such as the end-of-file mark, is left out.
    for (size_t at = header; at + length <= bytes.size(); at += length) out.push_back(bytes.substr(at, length));
    return out;
}

uint32_t ExtTest::header_count(const char *file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[8] = {};
    in.read(reinterpret_cast<char *>(h), 8);
    // The top byte is widened before the shift because 128 or more would overflow a signed int.
    return h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
}

std::string ExtTest::name_now() {
    const char *p = fzstr(fzref("NAME"));
    std::string s = p != nullptr ? p : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
