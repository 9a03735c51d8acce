// Fuzz target: the input is the text of an expression, compiled for a
// database with a field of every type (and a second database for aliases)
// and run on a present and on a deleted record with blank fields.
#include <cstring>
#include <string>

#include "core/pool.h"
#include "dbf/dbf.h"
#include "expr/expr.h"
#include "fuzz/fuzz_common.h"
#include "platform/platform.h"

namespace {

struct ExprFuzzState {
    int16_t people = -1;
};
ExprFuzzState g_expr_fuzz;

FIELD_INFO field(const char *name, char type, int16_t width, int16_t decimals) {
    FIELD_INFO f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// PEOPLE: NAME C10, AGE N3, SALARY N9.2, BORN D, ACTIVE L, NOTES M,
// RATE F6.2, WIDE C2000; record 1 filled in, record 2 deleted and mostly
// blank.  CUSTOMER: NAME C8, CITY C6, one record.
void make_databases() {
    const FIELD_INFO customer[] = {field("NAME", 'C', 8, 0), field("CITY", 'C', 6, 0)};
    if (dzcreate("CUSTOMER", 2, customer, 0) < 0) return;
    fzreplace(fzref("NAME"), "ACME");
    fzreplace(fzref("CITY"), "OSLO");
    dzwrite(0);
    const FIELD_INFO people[] = {
        field("NAME", 'C', 10, 0), field("AGE", 'N', 3, 0),    field("SALARY", 'N', 9, 2),
        field("BORN", 'D', 8, 0),  field("ACTIVE", 'L', 1, 0), field("NOTES", 'M', 10, 0),
        field("RATE", 'F', 6, 2),  field("WIDE", 'C', 2000, 0),
    };
    g_expr_fuzz.people = dzcreate("PEOPLE", 8, people, 0);
    if (g_expr_fuzz.people < 0) return;
    double age = 42, salary = 1234.5, rate = 2.5;
    int16_t active = 1;
    fzreplace(fzref("NAME"), "Smith");
    fzreplace(fzref("AGE"), &age);
    fzreplace(fzref("SALARY"), &salary);
    fzreplace(fzref("BORN"), "19880430");
    fzreplace(fzref("ACTIVE"), &active);
    fzreplace(fzref("RATE"), &rate);
    dzwrite(0);
    fzrecord()[0] = '*';
    fzreplace(fzref("NAME"), "jones");
    std::memset(fzptr(fzref("AGE")), ' ', 3);
    std::memset(fzptr(fzref("BORN")), ' ', 8);
    dzwrite(0);
}

}  // namespace

int qx_fuzz_expr(const uint8_t *data, size_t size) {
    qx_fuzz_start();
    qx_fuzz_keys();
    if (g_expr_fuzz.people < 0) {
        if (dznot_initialised()) dzinit(4, 2, 10, 1500);
        make_databases();
        if (g_expr_fuzz.people < 0) return 0;
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));  // up to the first zero byte
    dzselect(g_expr_fuzz.people);
    for (int32_t record : {1, 2}) {
        qx_fuzz_keys();
        if (dzgo(record) != 0) return 0;
        EXPR_CODE *code = nullptr;
        if (ezcompile(text.c_str(), &code) < 0 || code == nullptr) continue;
        qx_fuzz_keys();
        (void)ezrun(code);
        (void)eztype();
        hzrelease(code);
        dzselect(g_expr_fuzz.people);
    }
    return 0;
}
