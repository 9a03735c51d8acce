// Shared set-up of the memo tests: a fresh folder, the library started on
// the script console (error windows take a key each), and a database NOTES
// with a character field and a memo field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "memo/memo.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace memo_env {

using Bytes = std::vector<uint8_t>;

inline Bytes slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void spit(const std::string &name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline uint32_t get32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A text of n characters that differs with the seed.
inline std::string text_of(size_t n, unsigned seed = 0) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 26) % 26);
    return s;
}

// Error reports of the rest of the test, kept as text ("140: line|line|")
// instead of shown in the error window.
inline std::string &reports() {
    static std::string text;
    return text;
}
inline int16_t keep_report(int16_t number, const char *, const char *const *texts, bool) {
    reports() += std::to_string(number) + ":";
    for (const char *const *t = texts; t != nullptr && *t != nullptr; ++t) reports() += std::string(*t) + "|";
    reports() += "\n";
    return 13;
}
// The window routine that capture_reports replaced, put back by the
// fixture.
inline UzErrorWindow &shown_window() {
    static UzErrorWindow window = nullptr;
    return window;
}
inline void capture_reports() {
    reports().clear();
    if (uzerror_window() != keep_report) shown_window() = uzerror_window();
    uzset_error_window(keep_report);
}

class MemoTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*200");
        ASSERT_EQ(dzinit_default(), 0);
        uzset_last_error(0);
    }
    void TearDown() override {
        if (uzerror_window() == keep_report) uzset_error_window(shown_window());
        pl_fault_reset();
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }

    // NOTES.DBF: NAME C 10 and TEXT M; the memo field's reference.
    int32_t make_notes(const char *name = "notes") {
        FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"TEXT", 'M', 10, 0, 0}};
        int16_t ref = dzcreate(name, 2, f, 0);
        EXPECT_GE(ref, 0);
        return fzref("TEXT");
    }
    // NOTES with an empty dBASE III memo file (next free block 1) and the
    // version byte of a dBASE III database; the memo field's reference.
    int32_t make_notes3() {
        make_notes();
        EXPECT_EQ(dzclose(), 0);
        Bytes dbt(512, 0);
        put32(dbt, 0, 1);
        dbt[4] = 0x1A;
        spit("NOTES.DBT", dbt);
        Bytes dbf = slurp("NOTES.DBF");
        dbf[0] = 0x83;
        spit("NOTES.DBF", dbf);
        EXPECT_GE(dzuse("notes"), 0);
        return fzref("TEXT");
    }
    // The memo field's ten characters in record n (read from the file).
    static std::string field_text(int32_t field, int32_t n) {
        int16_t before = dzselect(static_cast<int16_t>(field >> 16));
        dzgo(n);
        std::string s(fzptr(field), 10);
        dzselect(before);
        return s;
    }
    static std::string read(int32_t field, int32_t n, int16_t size = 32767) {
        std::string buffer(static_cast<size_t>(size), '\x7f');
        int16_t got = mzread(field, n, &buffer[0], size);
        if (got < 0) return "<error>";
        return buffer.substr(0, static_cast<size_t>(got));
    }
    static int16_t write(int32_t field, int32_t n, const std::string &text) {
        return mzwrite(field, n, text.data(), static_cast<int16_t>(text.size()));
    }
    // The five counts of mzcheck, or {-1, ...} when it failed.
    static std::vector<int32_t> check(int32_t field) {
        const MEMO_CHECK *s = mzcheck(field);
        if (s == nullptr) return {-1, -1, -1, -1, -1};
        return {s->free_entries, s->free_blocks, s->adjacent_entries, s->lost_blocks, s->used_blocks};
    }
};

}  // namespace memo_env
