// Data-entry fields over the fields of the current database record: the
// record editor's fields (extended/edit.cpp).
#include "convert/convert.h"
#include "dbf/dbf.h"
#include "extended/extended.h"
#include "screen/field.h"
#include "screen/window.h"

void gzfield(int16_t row, int16_t column, int32_t field_ref) {
    char type = fztype(field_ref);
    char *bytes = fzptr(field_ref);
    if (type == 'M' || bytes == nullptr) return;
    if (type == 'F') type = 'N';
    // A logical field is edited as its letter, which the picture keeps to
    // Y, N, T and F.
    GET_INFO *f = gzplace(row, column, bytes, type == 'L' ? 'C' : type);
    if (f == nullptr) return;
    if (type == 'L') f->picture = "L";
    if (type == 'D') return;  // the 8 record bytes are the dbf date text
    int16_t width = fzwidth(field_ref);
    if (width > 256) width = 256;
    f->data_width = f->display_width = width;
    f->decimals = fzdecimals(field_ref);
}

void gzshow_field(int16_t row, int16_t column, int32_t field_ref) {
    const char *bytes = fzptr(field_ref);
    if (bytes == nullptr) return;
    switch (fztype(field_ref)) {
    case 'C':
    case 'F':
    case 'L':
    case 'N':
        wzput(row, column, bytes, fzwidth(field_ref));
        break;
    case 'D':
        wzput(row, column, czdt_format(bytes, GZ_DEFAULT_DATE), static_cast<int16_t>(sizeof GZ_DEFAULT_DATE - 1));
        break;
    default:
        break;
    }
}
