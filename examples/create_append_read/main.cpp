// Creates a database, appends two records, closes it, opens it again and
// prints every record, using only the installed quorix library.  The
// program never starts a screen: the library's headless console writes any
// error report to standard error, and the routine returns its error result.
//
//   create_append_read NAME.DBF   (exit code 0 when every step worked)

#include <quorix/core/error.h>
#include <quorix/dbf/dbf.h>

#include <cstdio>
#include <cstring>

namespace {

FIELD_INFO field(const char *name, char type, int16_t width, int16_t decimals) {
    FIELD_INFO f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

int fail(const char *step) {
    std::fprintf(stderr, "create_append_read: %s failed (error %d)\n", step, uzlast_error());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "PEOPLE.DBF";

    const FIELD_INFO fields[] = {field("NAME", 'C', 12, 0), field("AGE", 'N', 3, 0)};
    if (dzcreate(name, 2, fields, 0) < 0) return fail("dzcreate");

    const struct {
        const char *name;
        double age;
    } people[] = {{"Ann", 41}, {"Bob", 7}};
    for (const auto &p : people) {
        fzreplace(fzref("NAME"), p.name);
        fzreplace(fzref("AGE"), &p.age);
        if (dzwrite(0) < 0) return fail("dzwrite");
    }
    if (dzclose() < 0) return fail("dzclose");

    if (dzuse(name) < 0) return fail("dzuse");
    std::printf("%d records\n", static_cast<int>(dzreccount()));
    for (int16_t at = dztop(); at == 0; at = dzskip(1)) {
        // fzstr returns its text in one static buffer: print it before the
        // next call.
        std::printf("%d: %s|", static_cast<int>(dzrecno()), fzstr(fzref("NAME")));
        std::printf("%s\n", fzstr(fzref("AGE")));
    }
    if (dzclose() < 0) return fail("dzclose");

    // A missing file is reported on standard error and gives -1.
    if (dzuse("NO_SUCH.DBF") != -1) return fail("the missing-file check");
    return 0;
}
