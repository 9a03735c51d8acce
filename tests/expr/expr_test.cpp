// Compiling and evaluating expressions over the fixture databases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "expr/expr.h"
#include "expr/expr_env.h"
#include "expr/expr_internal.h"
#include "platform/platform.h"

namespace {

// One expression and what it gives: a type with its value (numbers and
// logicals as decimal text, character and date results as their exact
// bytes), or the number of the error it reports.
struct Case {
    const char *text;
    char type;
    std::string value;
    int16_t error;
};

Case ok(const char *text, char type, std::string value) { return {text, type, std::move(value), 0}; }
Case err(const char *text, int16_t error) { return {text, 0, "", error}; }

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// Checks one case in one way of running; the script holds one key for the
// error window.  The result's bytes (with the trailing zero) go to *bytes.
void check_once(const Case &c, std::string *bytes) {
    expr_reset();
    pl_script_push("Enter");
    uzset_last_error(0);
    const char *result = ezeval(c.text);
    if (c.error != 0) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(uzlast_error(), c.error);
        EXPECT_EQ(pl_script_keys_left(), 0) << "no error window was shown";
        return;
    }
    ASSERT_NE(result, nullptr) << "error " << uzlast_error();
    EXPECT_EQ(pl_script_keys_left(), 1) << "an error window was shown";
    ASSERT_EQ(eztype(), c.type);
    const size_t size = c.type == 'N' ? 8 : (c.type == 'L' ? 2 : std::strlen(result) + 1);
    bytes->assign(result, size);
    double number = 0;
    if (c.type == 'N') std::memcpy(&number, result, sizeof number);
    if (c.type == 'N' && std::isnan(number)) *bytes = "NaN";  // whatever its sign bit
    switch (c.type) {
    case 'N': {
        double v;
        std::memcpy(&v, result, sizeof v);
        EXPECT_DOUBLE_EQ(v, std::strtod(c.value.c_str(), nullptr));
        break;
    }
    case 'L': {
        int16_t v;
        std::memcpy(&v, result, sizeof v);
        EXPECT_EQ(v, std::atoi(c.value.c_str()));
        break;
    }
    default:
        // Character and date results are followed by a zero byte.
        EXPECT_EQ(std::string(result), c.value);
        break;
    }
}

// Checks one case through the node-by-node evaluator and through the bound
// program: both must give it, byte for byte the same.
void check(const Case &c) {
    SCOPED_TRACE(std::string("expression: ") + c.text);
    std::string evaluated, bound;
    ezinterpret_only(true);
    check_once(c, &evaluated);
    ezinterpret_only(false);
    const int32_t runs = ezcompiled_runs();
    check_once(c, &bound);
    EXPECT_EQ(evaluated, bound) << (ezcompiled_runs() > runs ? "bound" : "evaluated again");
}

TEST(ExprEval, TableOfExpressions) {
    const std::string c256 = "'" + std::string(256, 'x') + "'";
    // With its quotes this is 257 characters of source. The code header stores the source length
    // plus its zero in one byte, so 254 characters is the most that fits.
    const std::string c255 = "'" + std::string(255, 'x') + "'";
    // 64 open brackets just fill the operator stack; the 65th in nest65 is one too many.
    const std::string nest64 = repeat("(", 64) + "1" + repeat(")", 64);
    const std::string nest65 = repeat("(", 65) + "1" + repeat(")", 65);
    const std::string nots = repeat(".NOT. ", 65) + ".T.";
    // The source fits: 253 characters and a zero. The code does not: 11 header bytes + 254 of
    // source + 127 constants of 9 bytes + 126 operators of 1 byte = 1,534, over the 1,500-byte
    // area.
    const std::string ones = "1" + repeat("+1", 126);  // 253 characters, code beyond the area
    const std::string long_text = "1" + std::string(255, ' ');
    // 12 x 128 = 1,536, so the sum outgrows the 1,500-byte area although each term fits.
    const std::string wide_sum = "STR(1,128)" + repeat("+STR(1,128)", 11);  // 1,536 bytes of text
    // 1,495 bytes of text as the right operand leave 5 bytes behind it: too
    // few for DATE() and DTOC, which write 8 bytes without a check of their own.
    const std::string near_end = "DTOC(DATE()) + (STR(1,128)" + repeat("+STR(1,128)", 10) + "+STR(1,87))";
    // 1,408 + 82 = 1,490 bytes leave 10, enough for the 8 date bytes and a zero. The joined result
    // is 1,498 bytes long, so this case sits just inside the limit that near_end crosses.
    const std::string near_end_fits = "DTOC(DATE()) + (STR(1,128)" + repeat("+STR(1,128)", 10) + "+STR(1,82))";
    // Results that are easy to misread: equal priorities group from the left, so 2**3**2 is 8**2 =
    // 64. .AND. binds tighter than .OR., so .T. .OR. .F. .AND. .F. is true. Text comparisons stop
    // at the shorter operand, so 'AB' = 'ABC' holds, and so does '' = 'XYZ'. 'AB ' - 'CD' moves
    // the left operand's trailing blank to the end. SUBSTR pulls its start into the text: 0 counts
    // as 1, and 9 in 'HELLO' as 5, giving 'O'. Division by zero gives 0 without a report.
    const std::vector<Case> cases = {
        // priorities and grouping
        ok("1+2*3", 'N', "7"),
        ok("8/4/2", 'N', "1"),
        ok("2**3**2", 'N', "64"),
        ok("2^3^2", 'N', "64"),
        ok("(1+2)*3", 'N', "9"),
        ok(".T. .OR. .F. .AND. .F.", 'L', "1"),
        ok("1 < 2 .AND. 2 < 3", 'L', "1"),
        ok(".NOT. .F. .AND. .F.", 'L', "0"),  // .NOT. takes one value
        ok(".NOT. (1 = 2)", 'L', "1"),
        ok("1 .NOT. .F.", 'L', "1"),  // the 1 is never read
        ok(".t. .and. .True. .or. .false.", 'L', "1"),
        // numbers, signs and the point before .AND.
        ok("AGE=42.AND.RATE=2.5", 'L', "1"),
        err("AGE=42.and.RATE=2.5", ERR_UNKNOWN_OPERATOR),
        ok("-AGE", 'N', "-42"),
        ok("- 5", 'N', "-5"),
        ok("+ 5", 'N', "5"),
        ok("1e3 + 1.", 'N', "1001"),
        ok("1e999 > 1e308", 'L', "1"),
        err(".5", ERR_UNKNOWN_VALUE),
        err("0x10", ERR_UNKNOWN_OPERATOR),
        // arithmetic
        ok("10/0", 'N', "0"),
        ok("7/2", 'N', "3.5"),
        ok("2**10", 'N', "1024"),
        ok("SALARY - 234.5 * 2", 'N', "765.5"),
        // character operators and comparisons
        ok("'AB ' - 'CD'", 'C', "ABCD "),
        ok("'AB ' + 'CD'", 'C', "AB CD"),
        ok("'  ' - 'X'", 'C', "X  "),
        ok("'AB' = 'ABC'", 'L', "1"),
        ok("'ABC' = 'AB'", 'L', "1"),
        ok("'' = 'XYZ'", 'L', "1"),
        ok("'B' > 'AB'", 'L', "1"),
        ok("'AB' # 'AB'", 'L', "0"),
        ok("'ab' <> 'AB'", 'L', "1"),
        ok("'\xe9' > 'z'", 'L', "1"),  // bytes compare unsigned
        ok("\"it's\" = 'it'", 'L', "1"),
        ok("'BC' $ 'ABCD'", 'L', "1"),
        ok("'' $ 'X'", 'L', "1"),
        ok("'ABC' $ 'AB'", 'L', "0"),
        ok("'CD' $ 'ABC'", 'L', "0"),
        // functions
        ok("STR(3.14159)", 'C', "         3"),
        ok("STR(3.14159, 6, 2)", 'C', "  3.14"),
        ok("STR(AGE, 5)", 'C', "   42"),
        ok("STR(1, 0)", 'C', ""),
        ok("STR(1, 2, 0, 'ignored')", 'C', " 1"),
        ok("STR(1234, 3)", 'C', "***"),
        ok("SUBSTR('HELLO', 2, 3)", 'C', "ELL"),
        ok("SUBSTR('HELLO', 4, 10)", 'C', "LO"),
        ok("SUBSTR('HELLO', 0, 2)", 'C', "HE"),
        ok("SUBSTR('HELLO', 9, 2)", 'C', "O"),
        ok("SUBSTR('HELLO', 2, -1)", 'C', ""),
        ok("SUBSTR('', 1, 1)", 'C', ""),
        ok("VAL('12.5ABC')", 'N', "12.5"),
        ok("VAL('ABC')", 'N', "0"),
        ok("VAL(' -3e2x')", 'N', "-300"),
        ok("VAL(IIF(.T., '1', '234'))", 'N', "1"),  // reads only its argument
        ok("IIF(.F., 'A', 'BC')", 'C', "BC"),
        ok("IIF(AGE > 40, AGE, 0)", 'N', "42"),
        ok("upper(name)", 'C', "SMITH     "),
        ok("UPPER('abc1_z{')", 'C', "ABC1_Z{"),
        ok("DATE()", 'D', "20261222"),
        ok("DTOC(DATE())", 'C', "20261222"),
        ok("DTOS(DATE())", 'C', "20261222"),
        ok("DATE(1, 'x')", 'D', "20261222"),
        ok("TIME()", 'C', "14:05:09"),
        ok("CTOD('19880430')", 'D', "19880430"),
        ok("CTOD('1988')", 'D', "1988    "),
        ok("RECNO()", 'N', "1"),
        ok("RECCOUNT()", 'N', "2"),
        ok("DELETED()", 'L', "0"),
        ok("DEL()", 'C', " "),
        ok("STR(1,)", 'C', "         1"),
        // fields
        ok("NAME", 'C', "Smith     "),
        ok("name + '|'", 'C', "Smith     |"),
        ok("AGE", 'N', "42"),
        ok("SALARY", 'N', "1234.5"),
        ok("RATE", 'N', "2.5"),
        ok("ACTIVE", 'L', "1"),
        ok("BORN", 'D', "19880430"),
        ok("BORN = CTOD('19880430') .AND. BORN < DATE()", 'L', "1"),
        ok("DTOC(BORN)", 'C', "19880430"),
        ok("CUSTOMER->NAME", 'C', "ACME    "),
        ok("customer->city + NAME", 'C', "OSLO  Smith     "),
        ok("PEOPLE.DBF->AGE", 'N', "42"),
        ok("ACTIVE .AND. ACTIVE", 'L', "1"),
        err("ACTIVE.AND.ACTIVE", ERR_UNKNOWN_VALUE),
        err("NOPE->NAME", ERR_EXPR_NO_DATABASE),
        err("CUSTOMER->AGE", ERR_UNKNOWN_VALUE),
        err("NOTES", ERR_UNKNOWN_VALUE),
        err("NAMES", ERR_UNKNOWN_VALUE),
        err("WIDE", ERR_EXPR_OVERFLOW),
        // compile errors
        err("", ERR_UNKNOWN_VALUE),
        err("(1", ERR_RIGHT_BRACKET),
        ok("1)", 'N', "1"),
        ok("2, 3", 'N', "2"),
        err("1 2", ERR_UNKNOWN_OPERATOR),
        err("1 +", ERR_UNKNOWN_VALUE),
        err("* 2", ERR_UNKNOWN_VALUE),
        err("'abc", ERR_UNTERMINATED_STRING),
        err("\"abc'", ERR_UNTERMINATED_STRING),
        err("UPPE(NAME)", ERR_UNKNOWN_FUNCTION),
        err("UPPERCASE(NAME)", ERR_UNKNOWN_FUNCTION),
        err("STR(1", ERR_EXPECTING_COMMA),
        err("STR(1,", ERR_RIGHT_BRACKET),
        err("DATE( )", ERR_UNKNOWN_VALUE),
        err("STR(1 2)", ERR_UNKNOWN_OPERATOR),
        err(c256.c_str(), ERR_EXPR_OVERFLOW),
        err(c255.c_str(), ERR_EXPR_OVERFLOW),  // fits as a constant, not as source text
        ok(nest64.c_str(), 'N', "1"),
        err(nest65.c_str(), ERR_EXPR_OVERFLOW),
        err(nots.c_str(), ERR_EXPR_OVERFLOW),
        err(ones.c_str(), ERR_EXPR_OVERFLOW),
        err(long_text.c_str(), ERR_EXPR_OVERFLOW),
        err(wide_sum.c_str(), ERR_EXPR_OVERFLOW),
        ok("SUBSTR(STR(1,128)+STR(2,128), 250, 9)", 'C', "      2"),
        err(near_end.c_str(), ERR_EXPR_OVERFLOW),
        ok(near_end_fits.c_str(), 'C', "20261222" + repeat(std::string(127, ' ') + "1", 11) + std::string(81, ' ') + "1"),
        // type errors
        err("1 + 'A'", ERR_WRONG_TYPE),
        err("'A' - 1", ERR_WRONG_TYPE),
        err(".T. + .T.", ERR_WRONG_TYPE),
        err("DATE() + 1", ERR_WRONG_TYPE),
        err(".T. = .T.", ERR_WRONG_TYPE),
        err("1 .AND. 2", ERR_WRONG_TYPE),
        err(".NOT. 1", ERR_WRONG_TYPE),
        err("1 $ 'A'", ERR_WRONG_TYPE),
        err("IIF(.T., 1, 'A')", ERR_WRONG_TYPE),
        err("IIF(1, 2, 3)", ERR_WRONG_TYPE),
        err("SUBSTR('A', 1)", ERR_WRONG_TYPE),
        err("STR('1')", ERR_WRONG_TYPE),
        err("STR(1, '5')", ERR_WRONG_TYPE),
        err("UPPER()", ERR_WRONG_TYPE),
        err("DTOC('19880430')", ERR_WRONG_TYPE),
    };
    for (const Case &c : cases) check(c);
}

TEST(ExprEval, RecordFunctionsReadTheCurrentRecord) {
    expr_reset();
    // Record 2 is the deleted one with blank AGE and BORN. check() cannot be used in this test,
    // because its expr_reset would go back to record 1.
    ASSERT_EQ(dzgo(2), 0);
    const std::vector<Case> cases = {
        ok("DELETED()", 'L', "1"),
        ok("DEL()", 'C', "*"),
        ok("RECNO()", 'N', "2"),
        ok("AGE", 'N', "0"),  // blanks read as 0
        ok("ACTIVE", 'L', "0"),
        ok("BORN", 'D', "        "),
        ok("UPPER(NAME)", 'C', "JONES     "),
    };
    // The script is empty here, so an unexpected error window would find no key and end the run
    // instead of failing one case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uzset_last_error(0);
        const char *result = ezeval(c.text);
        ASSERT_NE(result, nullptr) << "error " << uzlast_error();
        ASSERT_EQ(eztype(), c.type);
        if (c.type == 'N' || c.type == 'L') {
            double n = 0;
            int16_t l = 0;
            if (c.type == 'N') std::memcpy(&n, result, sizeof n);
            else std::memcpy(&l, result, sizeof l);
            EXPECT_EQ(c.type == 'N' ? n : l, std::strtod(c.value.c_str(), nullptr));
        } else {
            EXPECT_EQ(std::string(result), c.value);
        }
    }
}

// The expression runs for the database that was selected when it was
// compiled; the selection is given back afterwards, and a field named
// through an alias reads its own database.
TEST(ExprEval, RunsInTheDatabaseOfCompilation) {
    const ExprFixture &f = expr_fixture();
    expr_reset();
    EXPR_CODE *code = nullptr;
    // Compiled with PEOPLE selected; that number goes into the header of the code and decides
    // where the run takes place.
    ASSERT_GT(ezcompile("STR(RECCOUNT(), 1) + STR(RECNO(), 1) + NAME + CUSTOMER->CITY", &code), 0);
    // Moving after the compile shows that record values are read at run time: the result has
    // record 2 and jones, not 1 and Smith.
    ASSERT_EQ(dzgo(2), 0);
    dzselect(f.customer);
    const char *result = ezrun(code);
    ASSERT_NE(result, nullptr);
    // RECCOUNT 2, RECNO 2, the 10 bytes of NAME and the 6 of CITY. Run in CUSTOMER, both numbers
    // would be 1.
    EXPECT_EQ(std::string(result), "22jones     OSLO  ");
    EXPECT_EQ(dzselected(), f.customer);
    hzrelease(code);

    // A failing run gives the selection back too, and eztype says -1.
    expr_reset();
    // Compiling succeeds here because operand types are checked when the code runs.
    ASSERT_GT(ezcompile("NAME + 1", &code), 0);
    dzselect(f.customer);
    pl_script_push("Enter");
    EXPECT_EQ(ezrun(code), nullptr);
    EXPECT_EQ(uzlast_error(), ERR_WRONG_TYPE);
    EXPECT_EQ(eztype(), -1);
    EXPECT_EQ(dzselected(), f.customer);
    hzrelease(code);

    pl_script_push("Enter");
    EXPECT_EQ(ezrun(nullptr), nullptr);
    EXPECT_EQ(uzlast_error(), ERR_NULL_EXPRESSION);
    // A success in between sets the type to 'C', so the -1 after the next call must come from the
    // failed compile and not from an earlier failure.
    ASSERT_NE(ezeval("UPPER(NAME)"), nullptr);
    EXPECT_EQ(eztype(), 'C');
    pl_script_push("Enter");
    EXPECT_EQ(ezeval("UPPER(NAME"), nullptr);
    EXPECT_EQ(eztype(), -1);
}

TEST(ExprEval, PriorityTable) {
    // Higher numbers bind tighter: 8 is power (9), 5 is minus (7), 11 is .NOT. (5), 9 is .AND. (4)
    // and 10 is .OR. (3). The field code 81 and the plain characters '*' and '^' are no operator
    // codes and give 7.
    const struct {
        int code;
        int16_t priority;
    } rows[] = {
        {8, 9}, {6, 8}, {7, 8}, {4, 7}, {5, 7}, {12, 6}, {17, 6}, {18, 6}, {11, 5}, {9, 4}, {10, 3},
        {253, 2}, {251, 1}, {252, 100}, {254, 0}, {'*', 7}, {'^', 7}, {0, 7}, {81, 7}, {255, 7},
    };
    // int8_t is signed, so codes above 127 arrive negative: 253 as -3, 251 as -5. The function
    // must still tell them apart.
    for (const auto &r : rows)
        EXPECT_EQ(ezpriority(static_cast<int8_t>(r.code)), r.priority) << "code " << r.code;
}

// ---------------------------------------------------------------------------
// Byte images of compiled expressions
// ---------------------------------------------------------------------------
using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Code 81 and a field reference, low word first.
Bytes field(const char *name) {
    // fzref looks the name up in the selected database, so PEOPLE has to be selected when an image
    // is built.
    const uint32_t ref = static_cast<uint32_t>(fzref(name));
    return {81, static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8), static_cast<uint8_t>(ref >> 16),
            static_cast<uint8_t>(ref >> 24)};
}
// Pass zero as true for the source text in the header, whose length counts the closing zero, and
// as false for a constant inside the expression: 'SMITH' has length 5 and just five bytes.
Bytes text(const char *s, bool zero) {
    Bytes b(s, s + std::strlen(s));
    if (zero) b.push_back(0);
    return b;
}
// The header: code 3 and the database number as a double, then code 2 and
// the source text with its zero.  Database 0 is eight zero bytes; -1.0 is
// BF F0 00 .. read backwards; 1.0 is 3F F0 00 .. read backwards.
Bytes header(int16_t database, const char *source) {
    Bytes db;
    switch (database) {
    case -1: db = {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}; break;
    case 0: db = {0, 0, 0, 0, 0, 0, 0, 0}; break;
    case 1: db = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}; break;
    // Images exist for -1, 0 and 1; the test fails here if PEOPLE is opened under another number.
    default: ADD_FAILURE() << "no image for database " << database;
    }
    // For "-5": code 3 and 8 bytes, then 2, 3, '-', '5', 0, which makes 14 bytes. The length byte
    // holds the text and its zero, so a source over 254 characters would wrap.
    return Bytes{3} + db + Bytes{2, static_cast<uint8_t>(std::strlen(source) + 1)} + text(source, true);
}

// Copies the code out before releasing it. A failed compile gives an empty vector, which matches
// no image, since each starts with a header.
Bytes compiled(const char *source) {
    EXPR_CODE *code = nullptr;
    const int16_t length = ezcompile(source, &code);
    if (length < 0) return {};
    Bytes b(code, code + length);
    hzrelease(code);
    return b;
}

void image(const char *source, const Bytes &want) { EXPECT_EQ(compiled(source), want) << source; }

TEST(ExprCompile, ByteImages) {
    const ExprFixture &f = expr_fixture();
    expr_reset();
    const int16_t people = f.people;
    // 30 is 1.875 x 2^4: exponent 1023 + 4 = 0x403, fraction 0xE, so the double is 40 3E 00 .. and
    // the code holds it last byte first.
    const Bytes n30 = {3, 0, 0, 0, 0, 0, 0, 0x3E, 0x40};  // 30.0
    const Bytes n2 = {3, 0, 0, 0, 0, 0, 0, 0x00, 0x40};   // 2.0
    const Bytes n3 = {3, 0, 0, 0, 0, 0, 0, 0x08, 0x40};   // 3.0
    const Bytes n5 = {3, 0, 0, 0, 0, 0, 0, 0x14, 0x40};   // 5.0
    const Bytes m5 = {3, 0, 0, 0, 0, 0, 0, 0x14, 0xC0};   // -5.0
    const Bytes n0 = {3, 0, 0, 0, 0, 0, 0, 0, 0};         // 0.0

    // .AND. first, then (AGE > 30), then (NAME = 'SMITH'), each comparison
    // with its right operand first.
    const char *s1 = "NAME = 'SMITH' .AND. AGE > 30";
    // An operator comes before its operands: 9 is .AND., 14 is > and 16 is =. The pair 2, 5 starts
    // the character constant: its code and its length.
    image(s1, header(people, s1) + Bytes{9, 14} + n30 + field("AGE") + Bytes{16, 2, 5} +
                                text("SMITH", false) + field("NAME"));
    // (2 ** 3) ** 2
    const char *s2 = "2**3**2";
    // The outer power comes first, then its right operand 2, then the inner power with 3 and 2.
    // Grouping from the right would give 512 instead of 64.
    image(s2, header(people, s2) + Bytes{8} + n2 + Bytes{8} + n3 + n2);
    // A sign before a name is 0 - name; before digits it belongs to the number.
    image("-AGE", header(people, "-AGE") + Bytes{5} + field("AGE") + n0);
    image("-5", header(people, "-5") + m5);
    // Function: code, argument count, the arguments last first.
    const char *s3 = "STR(AGE, 5)";
    // 25 is STR. The count 2 is needed because STR can be called with one, two or more arguments,
    // so the function code does not say how many follow.
    image(s3, header(people, s3) + Bytes{25, 2} + n5 + field("AGE"));
    image("DATE()", header(people, "DATE()") + Bytes{19, 0});
    // upper(name) compiles like UPPER(NAME) but for its own source text.
    image("upper(name)", header(people, "upper(name)") + Bytes{31, 1} + field("NAME"));
    // .NOT. in front of one value, and the 1 of "1 .NOT. .F." kept but unread.
    image(".NOT. .T. .OR. .F.", header(people, ".NOT. .T. .OR. .F.") + Bytes{10, 1, 11, 0});
    // The 1 right after 11 is the code of .F. (0 is .T.), the reverse of the 1 and 0 a logical
    // result holds. The number 1 follows as code 3 and its double; .NOT. takes one operand, so the
    // run never gets to it.
    image("1 .NOT. .F.", header(people, "1 .NOT. .F.") + Bytes{11, 1} + Bytes{3, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    // An alias field carries its own database in the high word.
    const uint32_t city = (static_cast<uint32_t>(f.customer) << 16) | 1;
    // CITY is field 1, counted from 0. If CUSTOMER is database 1, city is 0x00010001 and the bytes
    // are 81, 1, 0, 1, 0. The header still names PEOPLE, the selected database.
    image("CUSTOMER->CITY",
              header(people, "CUSTOMER->CITY") + Bytes{81, static_cast<uint8_t>(city), static_cast<uint8_t>(city >> 8),
                                                       static_cast<uint8_t>(city >> 16), static_cast<uint8_t>(city >> 24)});
}

// ---------------------------------------------------------------------------
// The lines of the error window
// ---------------------------------------------------------------------------
std::vector<std::string> report_lines(const char *text) {
    std::vector<std::string> rows = expr_error_screen(text);
    std::vector<std::string> lines;
    // The message starts at row 3; the rows above it hold other details, such as the error number
    // in row 1.
    for (size_t r = 3; r < rows.size(); ++r) {
        if (rows[r].rfind("          Press a key ...", 0) == 0) break;
        if (rows[r].empty()) continue;
        EXPECT_EQ(rows[r].compare(0, 10, std::string(10, ' ')), 0) << "row " << r << " not at column 10";
        // min keeps substr from throwing on a row shorter than 10 characters; the check above has
        // already recorded that as a failure.
        lines.push_back(rows[r].substr(std::min<size_t>(10, rows[r].size())));
    }
    return lines;
}

TEST(ExprErrors, WrongTypeLines) {
    expr_reset();
    using Lines = std::vector<std::string>;
    // Arguments are compiled last first, but the window lists them in source order. All three are
    // named, although the fault is that the second and third differ.
    EXPECT_EQ(report_lines("IIF(.T., 1, 'A')"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", "IIF(.T., 1, 'A')",
                     "Operator or Function:", "IIF", "First Operand Type:", "Logical", "Second Operand Type:",
                     "Numeric", "Third Operand Type:", "Character"}));
    EXPECT_EQ(report_lines("1 + 'A'"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", "1 + 'A'", "Operator or Function:",
                     "+", "First Operand Type:", "Numeric", "Second Operand Type:", "Character"}));
    // Logical operators and comparisons name the right operand first.
    EXPECT_EQ(report_lines("AGE = NAME"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", "AGE = NAME", "Operator or Function:",
                     "=", "First Operand Type:", "Character", "Second Operand Type:", "Numeric"}));
    EXPECT_EQ(report_lines("2 ^ BORN"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", "2 ^ BORN", "Operator or Function:",
                     "**  or  ^", "First Operand Type:", "Numeric", "Second Operand Type:", "Date"}));
    // A missing argument shows its label alone, and nothing follows it.
    EXPECT_EQ(report_lines("SUBSTR(NAME, 1)"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", "SUBSTR(NAME, 1)",
                     "Operator or Function:", "SUBSTR", "First Operand Type:", "Character", "Second Operand Type:",
                     "Numeric", "Third Operand Type:"}));
    // .NOT. takes just 'x', so it fails before # can compare. Had 'x' # 'y' been compared first,
    // .NOT. would have got a logical value and no window would appear.
    EXPECT_EQ(report_lines(".NOT. 'x' # 'y'"),
              (Lines{"Parameter or Operator has the Wrong Type", "Expression:", ".NOT. 'x' # 'y'",
                     "Operator or Function:", ".NOT.", "First Operand Type:", "Character"}));
}

TEST(ExprErrors, OtherReportsShowTheExpression) {
    expr_reset();
    std::vector<std::string> rows = expr_error_screen("'abc");
    // ASSERT, because the lines below index up to rows[4]; a child that never showed the window
    // leaves no rows.
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[1], "          Error Number:    590");
    EXPECT_EQ(rows[3], "          Unterminated String in Expression");
    EXPECT_EQ(rows[4], "          'abc");
    // 'abc fails in the compiler, WIDE while running, as its 2,000 bytes exceed the work area.
    // Both reports put the expression in row 4.
    rows = expr_error_screen("WIDE");
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[3], "          Overflow while Evaluating Expression");
    EXPECT_EQ(rows[4], "          WIDE");
}

}  // namespace
