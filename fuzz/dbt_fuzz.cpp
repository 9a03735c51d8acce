// Fuzz target: the input is a .DBT memo file for a fixed database (NAME
// C10, NOTES M; six records naming blocks 1 to 6).  Every text is read, the
// file is checked, two texts are rewritten (one shorter, one longer) and
// one is emptied.  An input without the dBASE IV marks (bytes 18 and 19:
// 0x02, 0x01) is taken as the dBASE III form: the database's version byte
// says so, and the mt routines are used.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "fuzz/fuzz_common.h"
#include "memo/memo.h"
#include "platform/platform.h"

namespace {

struct DbtFuzzState {
    std::string database;  // the bytes of MZFUZZ.DBF as made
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
}

}  // namespace

int qx_fuzz_dbt(const uint8_t *data, size_t size) {
    qx_fuzz_start();
    qx_fuzz_keys();
    if (g_dbt_fuzz.database.empty()) {
        if (dznot_initialised()) dzinit(4, 2, 10, 1500);
        make_database();
        if (g_dbt_fuzz.database.empty()) return 0;
    }
    const bool dbase3 = !(size > 19 && data[18] == 0x02 && data[19] == 0x01);
    std::string dbf = g_dbt_fuzz.database;
    dbf[0] = static_cast<char>(dbase3 ? DZ_VERSION_DBT3 : DZ_VERSION_DBT4);
    put("MZFUZZ.DBF", dbf);
    put("MZFUZZ.DBT", std::string(reinterpret_cast<const char *>(data), size));
    if (dzuse("MZFUZZ") < 0) return 0;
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
    return 0;
}
