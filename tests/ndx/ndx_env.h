// Shared fixture of the index tests: a temporary folder, the library
// started once per process, databases written straight to the file (fast
// for thousands of records), and readers for the bytes of index files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace ndxtest {

// T.DBF: NAME C10, QTY N8.2, BORN D8, WIDE C100.
constexpr int kHeader = 32 * 5 + 1;
// One flag byte plus the four fields, 127 in all. Record r starts at kHeader + (r - 1) * kRecord:
// record 3 at 161 + 254 = 415, its NAME at 416.
constexpr int kRecord = 1 + 10 + 8 + 8 + 100;

struct Rec {
    std::string name;
    double qty = 0;
    std::string born = "        ";
    std::string wide;   // blank-padded to 100
    char flag = ' ';
};

// Cuts as well as pads, so a field has exactly n bytes whatever the input; one byte more or less
// would shift every later record.
inline std::string padded(const std::string &s, size_t n) {
    std::string t = s.substr(0, n);
    t.resize(n, ' ');
    return t;
}

inline std::string record_bytes(const Rec &r) {
    char qty[16];
    std::snprintf(qty, sizeof qty, "%8.2f", r.qty);
    // Takes exactly 8 characters of the number: 12.5 gives three blanks and "12.50". A value
    // needing more, such as 100000.00, would lose its last digit.
    return std::string(1, r.flag) + padded(r.name, 10) + std::string(qty, 8) + padded(r.born, 8) + padded(r.wide, 100);
}

// Writes file name with these records and opens it (selected).
inline int16_t make_db(const std::vector<Rec> &recs, const char *name = "T") {
    FIELD_INFO f[4] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 8, 2, 0}, {"BORN", 'D', 8, 0, 0}, {"WIDE", 'C', 100, 0, 0}};
    int16_t ref = dzcreate(name, 4, f, 0);
    EXPECT_GE(ref, 0);
    // Closed before the raw write, so that dzuse below opens the file with its records and new
    // count.
    EXPECT_EQ(dzclose(), 0);
    std::string bytes;
    bytes.reserve(recs.size() * kRecord + 1);
    for (const Rec &r : recs) bytes += record_bytes(r);
    bytes += '\x1a';
    std::string file = std::string(name) + ".DBF";
    // Opening with in and out keeps the existing content; out alone would truncate the header that
    // dzcreate wrote.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kHeader);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    uint8_t count[4];
    uzput32(count, static_cast<uint32_t>(recs.size()));
    out.seekp(4);
    out.write(reinterpret_cast<const char *>(count), 4);
    out.close();
    return dzuse(name);
}

inline std::vector<Rec> named(const std::vector<std::string> &names) {
    std::vector<Rec> recs;
    for (size_t i = 0; i < names.size(); ++i) {
        Rec r;
        r.name = names[i];
        r.wide = names[i];
        // Equals the record number, so QTY order is record order here.
        r.qty = static_cast<double>(i + 1);
        recs.push_back(r);
    }
    return recs;
}

inline std::string file_bytes(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One node of an index file as the test reads it back.
struct Node {
    int count = 0;
    std::vector<uint32_t> child, record;
    std::vector<std::string> key;
    // An empty leaf has no entries at all, hence the test for an empty child list.
    bool leaf() const { return child.empty() || child[0] == 0; }
};

struct NdxFile {
    std::string bytes;
    const uint8_t *at(size_t offset) const { return reinterpret_cast<const uint8_t *>(bytes.data()) + offset; }
    uint32_t root() const { return uzget32(at(0)); }
    uint32_t next_free() const { return uzget32(at(4)); }
    uint32_t counter() const { return uzget32(at(8)); }
    int key_length() const { return uzget16(at(12)); }
    int per_block() const { return uzget16(at(14)); }
    int key_type() const { return uzget16(at(16)); }
    int group() const { return uzget16(at(18)); }
    int unique() const { return uzget16(at(22)); }
    std::string expression() const { return reinterpret_cast<const char *>(at(24)); }
    Node node(uint32_t n) const {
        Node node;
        const uint8_t *b = at(512 * n);
        node.count = static_cast<int16_t>(uzget16(b));
        bool leaf = uzget32(b + 4) == 0;
        int entries = node.count + (leaf ? 0 : 1);
        for (int i = 0; i < entries; ++i) {
            const uint8_t *e = b + 4 + i * group();
            node.child.push_back(uzget32(e));
            node.record.push_back(uzget32(e + 4));
            if (i < node.count) node.key.push_back(std::string(reinterpret_cast<const char *>(e + 8), key_length()));
        }
        return node;
    }
    // Every (key, record) of the leaves in tree order.
    void walk(uint32_t n, std::vector<std::pair<std::string, uint32_t>> &out, int depth = 0) const {
        ASSERT_LT(depth, 40);
        Node nd = node(n);
        if (nd.leaf()) {
            for (int i = 0; i < nd.count; ++i) out.push_back({nd.key[i], nd.record[i]});
            return;
        }
        for (uint32_t c : nd.child) walk(c, out, depth + 1);
    }
    // The first node below the root (or a root branch) that holds no key,
    // 0 when every node but an empty root leaf holds one.
    uint32_t keyless_node(uint32_t n, int depth = 0) const {
        if (depth > 40) return n;
        Node nd = node(n);
        if (nd.count == 0 && (depth > 0 || !nd.leaf())) return n;
        if (nd.leaf()) return 0;
        for (uint32_t c : nd.child)
            if (uint32_t bad = keyless_node(c, depth + 1)) return bad;
        return 0;
    }
};

// A snapshot of the file: changes still in the block cache are not in it, so unlock or close the
// index first.
inline NdxFile read_ndx(const std::string &name) { return NdxFile{file_bytes(name)}; }

// Writes bytes into a file at an offset.
inline void poke(const std::string &name, long offset, const std::string &bytes) {
    std::fstream f(name, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Keys and record numbers of the index in skip order, from its top.
inline std::vector<std::pair<std::string, int32_t>> skip_order(int16_t ix) {
    std::vector<std::pair<std::string, int32_t>> out;
    // A failed iztop gives an empty list, which callers notice by its size.
    if (iztop(ix) != 0) return out;
    int length = izkey_length(ix);
    for (;;) {
        int32_t rec = 0;
        const char *key = izcurrent_key(ix, &rec);
        if (key == nullptr) break;
        // Copied by length, since numeric and date keys are binary doubles that may contain zero
        // bytes.
        out.push_back({std::string(key, static_cast<size_t>(length)), rec});
        if (izskip(ix, 1) != 1) break;
    }
    return out;
}

class IndexTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Keys to dismiss the error reports a test provokes.
        pl_start_script("Enter*400");
        // The library outlives each test, so only the first one in a process starts it.
        if (dznot_initialised()) {
            ASSERT_EQ(dzinit(4, 4, 12, 3000), 0);
        }
        dzunique_check() = 1;
        uzset_last_error(0);
    }
    void TearDown() override {
        pl_fault_reset();
        // Undoes a test that switched the check off; library state carries over to the next test.
        dzunique_check() = 1;
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
};

}  // namespace ndxtest
