// The expression compiler: a shunting-yard parser that turns dBASE
// expression text into EXPR_CODE.
//
// It works in the expression work area.  The operator stack is its first 64
// bytes, filled from byte 64 downwards; the code is built from the end of the
// area downwards, but never below byte 64.  The parser produces postfix order
// (left operand, right operand, operator) and writes each item in front of the
// ones before it, so the finished code reads in prefix order with the right
// operand of every node before its left one.  At the end the code is copied
// into a block of its own.
#include <cstring>

#include "convert/convert.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/file.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "expr/expr_internal.h"

namespace {

// A .NOT. in front of a value parses the value behind it recursively without
// touching the operator stack; its nesting is limited like the stack's.
constexpr int MAX_NOT_NESTING = EZ_OPERATOR_STACK;
// Longest alias before "->" that can name an open database (the stored name
// holds 63 characters).
constexpr int MAX_ALIAS = 63;
// Longest field name.
constexpr int MAX_FIELD_NAME = 10;

struct Function {
    const char *name;
    uint8_t code;
};
// Function names, matched by their full length: no abbreviations.
constexpr Function FUNCTIONS[] = {
    {"STR", EZ_STR},         {"VAL", EZ_VAL},       {"IIF", EZ_IIF},   {"DEL", EZ_DEL},
    {"DATE", EZ_DATE},       {"DTOC", EZ_DTOC},     {"DTOS", EZ_DTOS}, {"CTOD", EZ_CTOD},
    {"TIME", EZ_TIME},       {"RECNO", EZ_RECNO},   {"UPPER", EZ_UPPER},
    {"SUBSTR", EZ_SUBSTR},   {"DELETED", EZ_DELETED}, {"RECCOUNT", EZ_RECCOUNT},
};

// One compilation: the text, the parse position, and the two ends of the work
// area in use.
struct Parser {
    const char *text;
    const char *at;
    uint8_t *area;
    int32_t stack;  // top of the operator stack; EZ_OPERATOR_STACK when empty
    int32_t code;   // first byte of the code built so far
    int not_nesting;
};

bool is_blank(char c) { return c >= 1 && c <= 32; }
bool is_name(char c) { return uzname_char(static_cast<unsigned char>(c)) == 1; }

// Case-insensitive: does text begin with the upper-case word?
bool starts_with(const char *text, const char *word) {
    for (; *word; ++text, ++word)
        if (uzupper(*text) != *word) return false;
    return true;
}

void skip_blanks(Parser &p) {
    while (is_blank(*p.at)) ++p.at;
}

bool fail(Parser &p, int16_t error) {
    uzreport(error, p.text, nullptr);
    return false;
}

// Places bytes in front of the code built so far.
bool emit(Parser &p, const uint8_t *bytes, int32_t count) {
    if (p.code - count < EZ_OPERATOR_STACK) return fail(p, ERR_EXPR_OVERFLOW);
    p.code -= count;
    std::memcpy(p.area + p.code, bytes, static_cast<size_t>(count));
    return true;
}
bool emit_code(Parser &p, uint8_t code) { return emit(p, &code, 1); }

uint8_t top(const Parser &p) { return p.stack < EZ_OPERATOR_STACK ? p.area[p.stack] : EZ_STACK_EMPTY; }

bool push(Parser &p, uint8_t op) {
    if (p.stack == 0) return fail(p, ERR_EXPR_OVERFLOW);
    p.area[--p.stack] = op;
    return true;
}
void pop(Parser &p) { ++p.stack; }

bool emit_constant(Parser &p, const char *chars, int32_t length) {
    if (length > 255) return fail(p, ERR_EXPR_OVERFLOW);
    // The item is placed in two steps, characters first, so that no
    // intermediate copy is needed: the code grows towards the front.
    if (!emit(p, reinterpret_cast<const uint8_t *>(chars), length)) return false;
    const uint8_t head[2] = {EZ_CHARACTER, static_cast<uint8_t>(length)};
    return emit(p, head, 2);
}

bool emit_number(Parser &p, double value) {
    uint8_t item[9];
    item[0] = EZ_NUMBER;
    uzput_double(item + 1, value);
    return emit(p, item, 9);
}

bool parse_expression(Parser &p);
bool parse_value(Parser &p);

// A function call: the name has been measured and "(" follows it.
bool parse_function(Parser &p, const char *name, int32_t length, const char *open) {
    uint8_t code = 0;
    for (const Function &f : FUNCTIONS) {
        if (static_cast<int32_t>(std::strlen(f.name)) == length && starts_with(name, f.name)) {
            code = f.code;
            break;
        }
    }
    if (code == 0) return fail(p, ERR_UNKNOWN_FUNCTION);
    p.at = open + 1;
    if (!push(p, EZ_MARK_OPEN)) return false;
    int32_t arguments = 0;
    for (;;) {
        if (*p.at == '\0') return fail(p, ERR_RIGHT_BRACKET);
        if (*p.at == ')') break;
        if (!parse_expression(p)) return false;
        if (++arguments > 255) return fail(p, ERR_EXPR_OVERFLOW);
        skip_blanks(p);
        if (*p.at == ')') break;
        if (*p.at != ',') return fail(p, ERR_EXPECTING_COMMA);
        ++p.at;
    }
    ++p.at;
    pop(p);
    const uint8_t item[2] = {code, static_cast<uint8_t>(arguments)};
    return emit(p, item, 2);
}

// A field of the selected database, named by the run [name, name + length).
// Emits it and returns true when it is one; *found tells whether it was.
bool emit_field(Parser &p, const char *name, int32_t length, bool *found) {
    *found = false;
    if (length > MAX_FIELD_NAME) return true;
    char field[MAX_FIELD_NAME + 1];
    std::memcpy(field, name, static_cast<size_t>(length));
    field[length] = '\0';
    const int32_t ref = fzref(field);
    if (ref < 0) return true;
    *found = true;
    uint8_t item[5];
    item[0] = EZ_FIELD;
    uzput32(item + 1, static_cast<uint32_t>(ref));
    return emit(p, item, 5);
}

// A name: a field, possibly behind an alias, or a function call.  *done is
// false when the name is neither, and the value is to be read as a number.
bool parse_name(Parser &p, bool *done) {
    *done = false;
    const char *name = p.at;
    const char *end = name;
    while (is_name(*end)) ++end;
    const char *behind = end;
    while (is_blank(*behind)) ++behind;
    if (*behind == '(') {
        *done = true;
        return parse_function(p, name, static_cast<int32_t>(end - name), behind);
    }
    bool found = false;
    if (end[0] == '-' && end[1] == '>') {
        const int32_t alias_length = static_cast<int32_t>(end - name);
        char alias[MAX_ALIAS + 1];
        const bool fits = alias_length <= MAX_ALIAS;
        if (fits) {
            std::memcpy(alias, name, static_cast<size_t>(alias_length));
            alias[alias_length] = '\0';
        }
        const int16_t ref = fits ? dzref(alias) : static_cast<int16_t>(-1);
        if (ref < 0) return fail(p, ERR_EXPR_NO_DATABASE);
        const char *field = end + 2;
        const char *field_end = field;
        while (is_name(*field_end)) ++field_end;
        const int16_t previous = dzselect(ref);
        const bool ok = emit_field(p, field, static_cast<int32_t>(field_end - field), &found);
        dzselect(previous);
        if (!ok) return false;
        end = field_end;
    } else if (!emit_field(p, name, static_cast<int32_t>(end - name), &found)) {
        return false;
    }
    if (found) {
        p.at = end;
        *done = true;
    }
    return true;
}

// A number, or a sign that stands for the number 0 and is then read as an
// operator.
bool parse_number(Parser &p) {
    const int32_t room = static_cast<int32_t>(std::strlen(p.at));
    int32_t used = 0;
    const double value = czdecimal(p.at, room, &used);
    // 1.AND. is 1 .AND.: give back a point that starts an operator.
    if (used > 0 && p.at[used - 1] == '.') {
        const char *point = p.at + used - 1;
        if (std::strncmp(point, ".AND.", 5) == 0 || std::strncmp(point, ".OR.", 4) == 0 ||
            std::strncmp(point, ".NOT.", 5) == 0)
            --used;
    }
    p.at += used;
    return emit_number(p, value);
}

bool parse_string(Parser &p) {
    const char quote = *p.at;
    const char *close = std::strchr(p.at + 1, quote);
    if (close == nullptr) return fail(p, ERR_UNTERMINATED_STRING);
    const int32_t length = static_cast<int32_t>(close - (p.at + 1));
    if (!emit_constant(p, p.at + 1, length)) return false;
    p.at = close + 1;
    return true;
}

bool parse_value(Parser &p) {
    skip_blanks(p);
    const char c = *p.at;
    if (c == '(') {
        ++p.at;
        if (!push(p, EZ_MARK_OPEN) || !parse_expression(p)) return false;
        skip_blanks(p);
        if (*p.at != ')') return fail(p, ERR_RIGHT_BRACKET);
        ++p.at;
        pop(p);
        return true;
    }
    if (c == '.') {
        const char *after = p.at + 1;
        if (starts_with(after, "TRUE.")) { p.at += 6; return emit_code(p, EZ_TRUE); }
        if (starts_with(after, "FALSE.")) { p.at += 7; return emit_code(p, EZ_FALSE); }
        if (starts_with(after, "T.")) { p.at += 3; return emit_code(p, EZ_TRUE); }
        if (starts_with(after, "F.")) { p.at += 3; return emit_code(p, EZ_FALSE); }
        if (starts_with(after, "NOT.")) {
            p.at += 5;
            if (++p.not_nesting > MAX_NOT_NESTING) return fail(p, ERR_EXPR_OVERFLOW);
            const bool ok = parse_value(p) && emit_code(p, EZ_NOT);
            --p.not_nesting;
            return ok;
        }
    }
    if (is_name(c)) {
        bool done = false;
        if (!parse_name(p, &done)) return false;
        if (done) return true;
    }
    if (uzis_digit(c) || c == '+' || c == '-') return parse_number(p);
    if (c == '\'' || c == '"') return parse_string(p);
    return fail(p, ERR_UNKNOWN_VALUE);
}

struct Operator {
    const char *text;
    uint8_t code;
};
// Longer operators first, so that ** is not read as *.
constexpr Operator OPERATORS[] = {
    {"**", EZ_POWER}, {">=", EZ_GE},  {"<=", EZ_LE},       {"<>", EZ_NE},     {".AND.", EZ_AND},
    {".OR.", EZ_OR},  {".NOT.", EZ_NOT}, {"+", EZ_ADD},    {"-", EZ_SUBTRACT}, {"*", EZ_MULTIPLY},
    {"/", EZ_DIVIDE}, {"^", EZ_POWER}, {">", EZ_GT},       {"<", EZ_LT},      {"=", EZ_EQ},
    {"#", EZ_NE},     {"$", EZ_CONTAINS},
};

// Reads the operator at the parse position; 0 when there is none.
uint8_t read_operator(Parser &p) {
    for (const Operator &op : OPERATORS) {
        if (starts_with(p.at, op.text)) {
            p.at += std::strlen(op.text);
            return op.code;
        }
    }
    return 0;
}

// An expression up to the end of the text, a ")" or a ",", which is left for
// the caller, as is the marker that the caller pushed.
bool parse_expression(Parser &p) {
    for (;;) {
        if (!parse_value(p)) return false;
        skip_blanks(p);
        const char c = *p.at;
        if (c == '\0' || c == ')' || c == ',') {
            for (uint8_t op = top(p); op != EZ_STACK_EMPTY && op != EZ_MARK_OPEN && op != EZ_MARK_251;
                 op = top(p)) {
                pop(p);
                if (!emit_code(p, op)) return false;
            }
            return true;
        }
        const uint8_t op = read_operator(p);
        if (op == 0) return fail(p, ERR_UNKNOWN_OPERATOR);
        const int16_t priority = ezpriority(static_cast<int8_t>(op));
        while (priority <= ezpriority(static_cast<int8_t>(top(p)))) {
            const uint8_t done = top(p);
            pop(p);
            if (!emit_code(p, done)) return false;
        }
        if (!push(p, op)) return false;
    }
}

}  // namespace

int16_t ezpriority(int8_t code) {
    switch (static_cast<uint8_t>(code)) {
    case EZ_POWER: return 9;
    case EZ_MULTIPLY:
    case EZ_DIVIDE: return 8;
    case EZ_GE: case EZ_LE: case EZ_GT: case EZ_LT: case EZ_EQ: case EZ_NE: case EZ_CONTAINS: return 6;
    case EZ_NOT: return 5;
    case EZ_AND: return 4;
    case EZ_OR: return 3;
    case EZ_MARK_OPEN: return 2;
    case EZ_MARK_251: return 1;
    case EZ_MARK_252: return 100;
    case EZ_STACK_EMPTY: return 0;
    default: return 7;
    }
}

int16_t ezcompile(const char *text, EXPR_CODE **code) {
    Parser p{};
    p.text = text != nullptr ? text : "";
    p.at = p.text;
    p.area = reinterpret_cast<uint8_t *>(dzwork_start());
    const int64_t size = p.area != nullptr ? dzwork_end() - dzwork_start() : 0;
    if (size <= EZ_OPERATOR_STACK || size > INT16_MAX) {
        // Without a work area there is no room at all.
        uzreport(ERR_EXPR_OVERFLOW, p.text, nullptr);
        return -1;
    }
    p.stack = EZ_OPERATOR_STACK;
    p.code = static_cast<int32_t>(size);

    if (!parse_expression(p)) return -1;
    if (p.stack != EZ_OPERATOR_STACK) {
        uzreport(ERR_EXPR_INCOMPLETE, p.text, nullptr);
        return -1;
    }
    const size_t text_length = std::strlen(p.text);
    // The source text and its zero become the header's character constant,
    // which emit_constant refuses beyond 255 bytes.
    if (text_length >= 255) {
        fail(p, ERR_EXPR_OVERFLOW);
        return -1;
    }
    if (!emit_constant(p, p.text, static_cast<int32_t>(text_length + 1))) return -1;
    if (!emit_number(p, static_cast<double>(dzselect(-1)))) return -1;

    const int32_t length = static_cast<int32_t>(size) - p.code;
    void *block = hzalloc(static_cast<uint16_t>(length));
    if (block == nullptr) return -1;
    std::memcpy(block, p.area + p.code, static_cast<size_t>(length));
    if (code != nullptr) {
        *code = static_cast<EXPR_CODE *>(block);
        ezregister(*code);
    } else {
        hzrelease(block);
    }
    return static_cast<int16_t>(length);
}
