// Bound programs against the node-by-node evaluator: the same result, type,
// bytes and error for the kept fuzz inputs; the everyday expressions really
// run bound; and a binding never outlives the database it was made for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "convert/convert.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "expr/expr_env.h"
#include "expr/expr_internal.h"
#include "platform/platform.h"

namespace {

// A run as one comparable text: the failure and its error number, or the
// type and the result's bytes with the trailing zero.
std::string run_text(const EXPR_CODE *code) {
    pl_start_script("Enter");
    uzset_last_error(0);
    const char *result = ezrun(code);
    if (result == nullptr) return "failed " + std::to_string(uzlast_error());
    const char type = static_cast<char>(eztype());
    const size_t room = static_cast<size_t>(dzwork_end() - result);
    const size_t size = type == 'N' ? 8 : (type == 'L' ? 2 : std::min(room, strnlen(result, room) + 1));
    std::string bytes(result, size);
    if (type == 'N') {
        // A NaN is a NaN: its sign bit depends on the instructions the
        // compiler chose, not on the expression.
        double v;
        std::memcpy(&v, result, sizeof v);
        if (std::isnan(v)) bytes = "NaN";
    }
    return std::string(1, type) + bytes + "|keys " + std::to_string(pl_script_keys_left());
}

std::vector<std::string> corpus_texts() {
    std::vector<std::string> texts;
    const std::filesystem::path dir = std::filesystem::path(QX_SOURCE_DIR) / "fuzz" / "corpus" / "expr";
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        texts.push_back(text.substr(0, strnlen(text.c_str(), text.size())));
    }
    return texts;
}

// The kept fuzz inputs, on a present and on a deleted record, each run
// twice bound (the second run takes the binding the first one made).
TEST(ExprBound, KeptInputsGiveWhatTheEvaluatorGives) {
    const std::vector<std::string> texts = corpus_texts();
    ASSERT_FALSE(texts.empty());
    for (const std::string &text : texts) {
        SCOPED_TRACE("expression: " + text);
        for (int32_t record : {1, 2}) {
            expr_reset();
            ASSERT_EQ(dzgo(record), 0);
            pl_start_script("Enter");
            EXPR_CODE *code = nullptr;
            if (ezcompile(text.c_str(), &code) < 0) continue;
            ezinterpret_only(true);
            const std::string evaluated = run_text(code);
            ezinterpret_only(false);
            EXPECT_EQ(run_text(code), evaluated);
            EXPECT_EQ(run_text(code), evaluated);
            hzrelease(code);
        }
    }
}

// The expressions filters, relations and index keys are made of take the
// bound nodes, and give the evaluator's result there.
TEST(ExprBound, EverydayExpressionsRunBound) {
    const char *const texts[] = {
        "AGE * 2 + 10 > 50 .AND. .NOT. (AGE > 90)",
        "SUBSTR(UPPER(NAME), 1, 3) = 'SMI' .OR. DTOS(BORN) > '19991231'",
        "STR(SALARY, 12, 2) > '     1000.00'",
        "NAME + DTOC(BORN) + STR(AGE, 3)",
        "NAME - 'x' + CUSTOMER->CITY",
        "IIF(ACTIVE, NAME, 'none')",
        "'mit' $ NAME .OR. DELETED()",
        "VAL(STR(RATE, 6, 2)) * RECNO() / 4 ** 2 - 1",
        "CTOD('19880430') = BORN .AND. DEL() = ' '",
        "DATE() >= BORN .AND. TIME() <> '' ",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(std::string("expression: ") + text);
        expr_reset();
        EXPR_CODE *code = nullptr;
        ASSERT_GT(ezcompile(text, &code), 0);
        ezinterpret_only(true);
        const std::string evaluated = run_text(code);
        ezinterpret_only(false);
        const int32_t runs = ezcompiled_runs();
        EXPECT_EQ(run_text(code), evaluated);
        EXPECT_EQ(ezcompiled_runs(), runs + 1) << "ran through the evaluator";
        hzrelease(code);
    }
}

// The shapes the bound program takes short cuts for: a field's fixed piece
// (SUBSTR with constant start and count, DTOS, DTOC) compared with a
// constant as it is or upper-cased, the constant on either side, every
// comparison, pieces cut at and beyond the ends; numbers converted once and
// reused behind .AND., .OR. and IIF; comparisons that jump or are turned
// by .NOT.; nested junctions and choices; unordered numbers.  On a present and a
// deleted record (NAME "jones", AGE and BORN blank).
TEST(ExprBound, ShortCutsGiveWhatTheEvaluatorGives) {
    const char *const texts[] = {
        "SUBSTR(UPPER(NAME), 1, 3) = 'SMI'",
        "SUBSTR(UPPER(NAME), 1, 3) = 'JON'",
        "'SMI' = SUBSTR(UPPER(NAME), 1, 3)",
        "'SMIX' > UPPER(NAME)",
        "UPPER(NAME) < 'SMIX'",
        "UPPER(SUBSTR(NAME, 2, 2)) >= 'MI'",
        "SUBSTR(NAME, 2, 3) <= 'mit'",
        "SUBSTR(NAME, 2, 3) # 'mit'",
        "SUBSTR(NAME, 2, 3) <> 'nit'",
        "SUBSTR(NAME, 0, 2) = 'Sm'",
        "SUBSTR(NAME, -4, 99) = 'Smith     '",
        "SUBSTR(NAME, 9, 5) = '  x'",
        "SUBSTR(NAME, 11, 5) = ' '",
        "SUBSTR(NAME, 3, -2) = 'zz'",
        "SUBSTR(NAME, 3, 0) < 'a'",
        "SUBSTR(SUBSTR(NAME, 2, 5), 2, 2) = 'it'",
        "SUBSTR(UPPER(NAME), 2.9, 1.9) = 'M'",
        "NAME = ''",
        "'' < NAME",
        "NAME = 'Smith     and more'",
        "NAME > 'Smith'",
        "NAME < 'jonet'",
        "DTOS(BORN) > '19991231' .OR. DTOC(BORN) = '1988'",
        "BORN >= CTOD('19880430')",
        "'19880501' > DTOS(BORN)",
        "SUBSTR(DTOS(BORN), 5, 2) = '04'",
        "SUBSTR(UPPER(NAME), 1, 3) = 'SMI' .OR. DTOS(BORN) > '19991231'",
        "AGE * 2 + 10 > 50 .AND. .NOT. (AGE > 90)",
        "AGE > 40 .AND. AGE < 50 .AND. AGE + SALARY > 1000",
        "AGE > 50 .OR. AGE * 2 = 84",
        "IIF(AGE > 40, AGE, SALARY) + AGE",
        "IIF(ACTIVE, SALARY * 2, AGE) - SALARY",
        "IIF(AGE = 42, 'yes', UPPER(NAME)) + STR(AGE, 4)",
        "(AGE > 41 .AND. SALARY > 1000) .OR. AGE = 0",
        "1e308 * 10 * 0 = 1e308 * 10 * 0",
        "1e308 * 10 * 0 <> 1",
        "1e308 * 10 * 0 >= 1 .OR. 1e308 * 10 * 0 < 1",
        ".NOT. (1e308 * 10 * 0 > 1) .AND. .NOT. (AGE <= 41)",
        ".NOT. (UPPER(NAME) = 'SMITH') .OR. .NOT. .NOT. (NAME $ 'Smith')",
        ".NOT. ACTIVE .OR. .NOT. DELETED()",
        "AGE > 41 .AND. (SALARY < 2000 .OR. NAME = 'x') .AND. .T.",
        "(AGE > 41 .OR. ACTIVE) .AND. (NAME = 'jones' .OR. .F.)",
        "ACTIVE .AND. AGE = 42 .OR. DELETED() .AND. NAME = 'jones'",
        "IIF(NAME = 'Smith', 1, 2) + IIF(ACTIVE, AGE, 3)",
        "IIF(.NOT. (AGE > 41), 'low', IIF(SALARY > 1000, 'high', 'mid'))",
        "IIF(AGE > 41 .AND. ACTIVE, AGE > 1, NAME = 'jones')",
        "IIF(ACTIVE, .T., .F.) .AND. DTOS(IIF(AGE > 0, BORN, CTOD('20000101'))) > '1988'",
    };
    for (int32_t record : {1, 2}) {
        for (const char *text : texts) {
            SCOPED_TRACE(std::string("record ") + std::to_string(record) + ", expression: " + text);
            expr_reset();
            ASSERT_EQ(dzgo(record), 0);
            EXPR_CODE *code = nullptr;
            ASSERT_GT(ezcompile(text, &code), 0);
            ezinterpret_only(true);
            const std::string evaluated = run_text(code);
            ezinterpret_only(false);
            const int32_t runs = ezcompiled_runs();
            EXPECT_EQ(run_text(code), evaluated);
            EXPECT_EQ(ezcompiled_runs(), runs + 1) << "ran through the evaluator";
            hzrelease(code);
        }
    }
}

FIELD_INFO field(const char *name, char type, int16_t width) {
    FIELD_INFO f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = width;
    return f;
}

// A code bound to one database, run after that database was closed and
// another opened under the same reference number, reads the new one as the
// evaluator does (a stale binding would read the freed record buffer).
TEST(ExprBound, ABindingEndsWithItsDatabase) {
    expr_reset();
    const FIELD_INFO first[] = {field("CODE", 'C', 5)};
    const int16_t ref = dzcreate("BINDONE", 1, first, 0);
    ASSERT_GE(ref, 0);
    ASSERT_EQ(fzreplace(fzref("CODE"), "abcde"), 0);
    ASSERT_EQ(dzwrite(0), 0);
    EXPR_CODE *code = nullptr;
    ASSERT_GT(ezcompile("CODE", &code), 0);
    EXPECT_EQ(run_text(code), std::string("Cabcde") + '\0' + "|keys 1");

    // Closed: the evaluator reports the field that names nothing now.
    dzselect(ref);
    ASSERT_EQ(dzclose(), 0);
    EXPECT_EQ(run_text(code), "failed " + std::to_string(ERR_UNKNOWN_VALUE));

    // Another database at the same number: its first field is a number.
    const FIELD_INFO second[] = {field("COUNT", 'N', 3)};
    ASSERT_EQ(dzcreate("BINDTWO", 1, second, 0), ref);
    const double seven = 7;
    ASSERT_EQ(fzreplace(fzref("COUNT"), &seven), 0);
    ASSERT_EQ(dzwrite(0), 0);
    ezinterpret_only(true);
    const std::string evaluated = run_text(code);
    ezinterpret_only(false);
    EXPECT_EQ(evaluated[0], 'N');
    EXPECT_EQ(run_text(code), evaluated);
    hzrelease(code);
    dzselect(ref);
    dzclose();
}

// A binding reads the record buffer as it is at each run: another record,
// and the buffer the database routines put in place while they work on the
// old record.
TEST(ExprBound, EachRunReadsTheRecordOfTheMoment) {
    expr_reset();
    EXPR_CODE *code = nullptr;
    ASSERT_GT(ezcompile("UPPER(NAME) + STR(AGE, 3)", &code), 0);
    EXPECT_EQ(run_text(code), std::string("CSMITH      42") + '\0' + "|keys 1");
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(run_text(code), std::string("CJONES       0") + '\0' + "|keys 1");
    DATABASE *db = dzcurrent();
    char *current = db->buffer;
    db->buffer = db->old_buffer;
    std::memcpy(db->buffer, current, static_cast<size_t>(db->record_length));
    std::memcpy(db->buffer + 1, "Brown", 5);
    EXPECT_EQ(run_text(code), std::string("CBROWN       0") + '\0' + "|keys 1");
    dzcurrent()->buffer = current;
    hzrelease(code);
}

}  // namespace
