// Fuzz target: the input is an .NDX file for a fixed database (NAME C10,
// QTY N5, BORN D; 60 records).  It is opened, walked forwards and
// backwards, sought, the database is moved through it, one record is
// rewritten (its key removed and added), it is checked and closed.
#include <cstdio>
#include <string>

#include "dbf/dbf.h"
#include "fuzz/fuzz_common.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace {

struct NdxFuzzState {
    int16_t database = -1;
};
NdxFuzzState g_ndx_fuzz;

// The database the index files belong to.
void make_database() {
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"BORN", 'D', 8, 0, 0}};
    g_ndx_fuzz.database = dzcreate("NDXFUZZ", 3, f, 0);
    if (g_ndx_fuzz.database < 0) return;
    for (int i = 1; i <= 60; ++i) {
        std::string name = "R" + std::to_string(i % 37);
        double qty = i * 7 % 50;
        char born[9];
        std::snprintf(born, sizeof born, "2026%02d%02d", i % 12 + 1, i % 28 + 1);
        fzreplace(fzref("NAME"), name.c_str());
        fzreplace(fzref("QTY"), &qty);
        fzreplace(fzref("BORN"), born);
        dzwrite(0);
    }
    dzunlock(-1);
}

}  // namespace

int qx_fuzz_ndx(const uint8_t *data, size_t size) {
    qx_fuzz_start();
    qx_fuzz_keys();
    if (g_ndx_fuzz.database < 0) {
        make_database();
        if (g_ndx_fuzz.database < 0) return 0;
    }
    FILE *f = std::fopen("FUZZ.NDX", "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    dzselect(g_ndx_fuzz.database);
    int16_t ix = izopen("FUZZ");
    if (ix < 0) return 0;
    int steps = 0;
    for (int16_t r = iztop(ix); r == 0 && steps < 100; ++steps) {
        if (izskip(ix, 1) != 1) break;
        qx_fuzz_keys();
    }
    for (int16_t r = izbottom(ix); r == 0 && steps < 200; ++steps) {
        if (izskip(ix, -1) != -1) break;
        qx_fuzz_keys();
    }
    double number = 21;
    izseek(ix, iztype(ix) == 'C' ? static_cast<const void *>("R2") : static_cast<const void *>(&number));
    qx_fuzz_keys();
    // The database moved through the index, and a record rewritten.
    izselect(ix);
    for (int16_t r = dztop(); r == 0 && steps < 260; ++steps) {
        if (dzskip(1) != 0) break;
        qx_fuzz_keys();
    }
    if (dzgo(5) == 0) {
        fzreplace(fzref("NAME"), dzrecno() % 2 ? "R5" : "R50");
        dzwrite(5);
    }
    qx_fuzz_keys();
    izcheck(ix);
    qx_fuzz_keys();
    dzunlock(-1);
    izclose(ix);
    return 0;
}
