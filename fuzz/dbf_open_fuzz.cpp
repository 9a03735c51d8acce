// Fuzz target: the input is a .DBF file.  It is opened, walked forwards
// and backwards, every field of the first records is read in every form,
// one record is rewritten and one appended, and the database is closed.
#include <cstdio>

#include "dbf/dbf.h"
#include "fuzz/fuzz_common.h"
#include "platform/platform.h"

namespace {

// Reads every field of the record in the buffer in every form the field
// routines offer.
void read_fields() {
    for (int16_t j = 1; j <= fznum_fields(); ++j) {
        int32_t field = fzj_ref(j);
        (void)fzname(field);
        (void)fzwidth(field);
        (void)fzdecimals(field);
        (void)fzstr(field);
        (void)fztrue(field);
        char type = fztype(field);
        if (type == 'N' || type == 'F') (void)fzvalue(field);
    }
    (void)dzdeleted();
}

}  // namespace

int qx_fuzz_dbf_open(const uint8_t *data, size_t size) {
    qx_fuzz_start();
    qx_fuzz_keys();
    FILE *f = std::fopen("FUZZ.DBF", "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (dzuse("FUZZ") < 0) return 0;
    // The walk is bounded: a damaged count may name very many records.
    int steps = 0;
    for (int16_t r = dztop(); r == 0 && steps < 40; r = dzskip(1), ++steps) {
        read_fields();
        qx_fuzz_keys();
    }
    for (int16_t r = dzbottom(); r == 0 && steps < 80; r = dzskip(-1), ++steps) {
        read_fields();
        qx_fuzz_keys();
        if (dzrecno() <= 1) break;
    }
    if (dzreccount() > 0 && dzgo(1) == 0) {
        if (fznum_fields() > 0) {
            // The value in the form the field's type takes.
            int32_t field = fzj_ref(1);
            double number = 9;
            int16_t truth = 1;
            char type = fztype(field);
            const void *value = type == 'N' || type == 'F' ? static_cast<const void *>(&number)
                                : type == 'L'              ? static_cast<const void *>(&truth)
                                                           : static_cast<const void *>("9");
            fzreplace(field, value);
        }
        dzwrite(1);
        dzdelete(1);
        dzrecall(1);
    }
    qx_fuzz_keys();
    dzwrite(0);
    qx_fuzz_keys();
    dzclose();
    return 0;
}
