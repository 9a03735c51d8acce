// Fuzz target: the input is a .DBT memo file for a fixed database (NAME
// C10, NOTES M; six records naming blocks 1 to 6).  Every text is read, the
// file is checked, two texts are rewritten (one shorter, one longer) and
// one is emptied.  An input without the dBASE IV marks (bytes 18 and 19:
// 0x02, 0x01) is taken as the dBASE III form: the database's version byte
// says so, and the mt routines are used.
//
// The shaped target builds a valid memo file from the input's first bytes
// instead (the form, then texts of chosen lengths written, rewritten and
// emptied, which leaves free runs in the dBASE IV form) and pokes the rest
// into it as changes of the numbers the format keeps (header fields, entry
// headers, chain entries) or of any byte; the database names the texts as
// written.  Then the same routines run on it.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "fuzz/fuzz_common.h"
#include "memo/memo.h"
#include "platform/platform.h"

namespace {

struct DbtFuzzState {
    std::string database;  // the bytes of MZFUZZ.DBF as made
    std::string empty4;    // an empty memo file of the dBASE IV form
};
DbtFuzzState g_dbt_fuzz;

void put(const char *name, const std::string &bytes) {
    FILE *f = std::fopen(name, "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string slurp(const char *name) {
    std::string bytes;
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void make_database() {
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    if (dzcreate("MZFUZZ", 2, f, 0) < 0) return;
    for (int i = 1; i <= 6; ++i) {
        char block[11];
        std::snprintf(block, sizeof block, "%010d", i);
        fzreplace(fzref("NAME"), "N");
        std::memcpy(fzptr(fzref("NOTES")), block, 10);
        dzwrite(0);
    }
    dzclose();
    g_dbt_fuzz.database = slurp("MZFUZZ.DBF");
    g_dbt_fuzz.empty4 = slurp("MZFUZZ.DBT");
}

// Reads, checks and rewrites the texts of MZFUZZ with these files.
void exercise(const std::string &database, const std::string &memo, bool dbase3) {
    put("MZFUZZ.DBF", database);
    put("MZFUZZ.DBT", memo);
    if (dzuse("MZFUZZ") < 0) return;
    int32_t field = fzref("NOTES");
    static char text[5000];
    for (int32_t r = 1; r <= 6; ++r) {
        (dbase3 ? mtread : mzread)(field, r, text, sizeof text);
        qx_fuzz_keys();
    }
    if (!dbase3) {
        mzcheck(field);
        qx_fuzz_keys();
    }
    auto write = dbase3 ? mtwrite : mzwrite;
    const std::string longer(1300, 'L');
    write(field, 1, "short", 5);
    qx_fuzz_keys();
    write(field, 2, longer.data(), static_cast<int16_t>(longer.size()));
    qx_fuzz_keys();
    write(field, 3, "", 0);
    qx_fuzz_keys();
    dzclose();
}

bool ready() {
    qx_fuzz_start();
    qx_fuzz_keys();
    if (g_dbt_fuzz.database.empty()) {
        if (dznot_initialised()) dzinit(4, 2, 10, 1500);
        make_database();
    }
    return !g_dbt_fuzz.database.empty();
}

// The database with its version byte for the form.
std::string database_for(bool dbase3) {
    std::string dbf = g_dbt_fuzz.database;
    dbf[0] = static_cast<char>(dbase3 ? DZ_VERSION_DBT3 : DZ_VERSION_DBT4);
    return dbf;
}

}  // namespace

int qx_fuzz_dbt(const uint8_t *data, size_t size) {
    if (!ready()) return 0;
    const bool dbase3 = !(size > 19 && data[18] == 0x02 && data[19] == 0x01);
    exercise(database_for(dbase3), std::string(reinterpret_cast<const char *>(data), size), dbase3);
    return 0;
}

int qx_fuzz_dbt_shaped(const uint8_t *data, size_t size) {
    if (!ready() || size < 1) return 0;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const bool dbase3 = (next() & 1) != 0;
    // The database with empty memo fields, and an empty memo file.
    std::string dbf = database_for(dbase3);
    const size_t header = uzget16(reinterpret_cast<const uint8_t *>(dbf.data()) + 8);
    const size_t record = uzget16(reinterpret_cast<const uint8_t *>(dbf.data()) + 10);
    for (size_t r = 0; r < 6 && header + (r + 1) * record <= dbf.size(); ++r)
        dbf.replace(header + r * record + 11, 10, 10, ' ');
    std::string memo = g_dbt_fuzz.empty4;
    if (dbase3) {
        memo.assign(512, '\0');
        uzput32(reinterpret_cast<uint8_t *>(&memo[0]), 1);
        memo[16] = 0x03;
    }
    put("MZFUZZ.DBF", dbf);
    put("MZFUZZ.DBT", memo);
    if (dzuse("MZFUZZ") < 0) return 0;
    // Up to 12 writes: a record and a length in 8-byte steps (0 empties).
    int32_t field = fzref("NOTES");
    static char text[2100];
    int writes = next() % 13;
    for (int i = 0; i < writes && at + 2 <= size; ++i) {
        int32_t r = next() % 6 + 1;
        int16_t length = static_cast<int16_t>(next() * 8);
        std::memset(text, 'a' + i, static_cast<size_t>(length));
        (dbase3 ? mtwrite : mzwrite)(field, r, text, length);
        qx_fuzz_keys();
    }
    dzclose();
    dbf = slurp("MZFUZZ.DBF");
    memo = slurp("MZFUZZ.DBT");
    // The rest: three bytes a change, the kind and two that choose the
    // place and the value.
    static const int kHeaderFields[] = {0, 4, 16, 18, 20, 22};
    while (at + 3 <= size && !memo.empty()) {
        uint8_t kind = next(), a = next(), b = next();
        auto *bytes = reinterpret_cast<uint8_t *>(&memo[0]);
        const uint32_t blocks = static_cast<uint32_t>(memo.size() / 512);
        const uint32_t values[] = {0, 1, 2, blocks - 1, blocks, blocks + 1, 0x7FFFFFFF, 0xFFFFFFFF, b, 8, 512, 0xFFFF};
        uint32_t value = values[b % (sizeof values / sizeof values[0])];
        switch (kind % 4) {
            case 0: {
                size_t field_at = static_cast<size_t>(kHeaderFields[a % 6]);
                if (field_at + 4 <= memo.size()) {
                    if (field_at >= 16)
                        uzput16(bytes + field_at, static_cast<uint16_t>(value));
                    else
                        uzput32(bytes + field_at, value);
                }
                break;
            }
            case 1: {
                // The first 8 bytes of a block: an entry header or a chain
                // entry.
                if (blocks < 2) break;
                size_t block = static_cast<size_t>(1 + a % (blocks - 1)) * 512;
                uzput32(bytes + block + ((kind >> 2) % 2 ? 4 : 0), value);
                break;
            }
            case 2:
                bytes[(static_cast<size_t>(a) << 8 | b) % memo.size()] = static_cast<uint8_t>(kind ^ a);
                break;
            default:
                memo.resize((static_cast<size_t>(a) << 8 | b) % (memo.size() + 512));
                break;
        }
    }
    exercise(dbf, memo, dbase3);
    return 0;
}
