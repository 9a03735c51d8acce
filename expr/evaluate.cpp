// The expression evaluator: runs EXPR_CODE against the current records.
//
// Every node is evaluated into a position of the expression work area and
// reports its type and size.  A binary node evaluates its right operand at
// its own position and its left operand directly behind it, then stores its
// result at its own position; a function node evaluates its arguments as they
// are stored (the last first), those beyond the third each at its own
// position, then the third, second and first one behind the other.  Nothing
// is allocated: the work area bounds every intermediate value, and a value
// that does not fit is reported as an overflow.
#include <algorithm>
#include <cmath>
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
#include "platform/platform.h"

namespace {

// The evaluator's state: the type of the last result and, while an
// expression runs, its source text (for messages) and the work area.
struct ExprState {
    int8_t last_type;  // 'C', 'D', 'L', 'N'; -1 after a failure; 0 at first
    const char *source;
    uint8_t *area;
    int32_t size;
};
ExprState g_expr;

struct Value {
    char type;
    int32_t size;
};

constexpr int32_t NUMBER_SIZE = 8;
constexpr int32_t LOGICAL_SIZE = 2;
constexpr int32_t DATE_SIZE = 8;
// Room that a function node needs before it starts.
constexpr int32_t FUNCTION_ROOM = 10;
// czdtoa writes at most this many characters.
constexpr int32_t STR_MAX = 128;

const char *const OPERATOR_NAMES[] = {
    "+", "-", "*", "/", "**  or  ^", ".AND.", ".OR.", ".NOT.", ">=", "<=", ">", "<", "=", "# or <>", "$",
};
const char *const FUNCTION_NAMES[] = {
    "DATE", "DTOC", "CTOD", "RECNO", "RECCOUNT", "TIME", "STR", "VAL", "SUBSTR", "IIF", "DELETED", "DEL", "UPPER", "DTOS",
};
const char *const OPERAND_LABELS[] = {"First Operand Type:", "Second Operand Type:", "Third Operand Type:"};

const char *type_name(char type) {
    switch (type) {
    case 'C': return "Character";
    case 'D': return "Date";
    case 'L': return "Logical";
    case 'N': return "Numeric";
    default: return "";
    }
}

// Reports 550 for an operator or function: the types shown are those of the
// operands given, in the order the caller lists them; when fewer than
// required were given, the label of the first missing one ends the lines.
void wrong_type(const char *name, const char *types, int given, int required) {
    const char *lines[10] = {};
    int n = 0;
    lines[n++] = "Expression:";
    lines[n++] = g_expr.source;
    lines[n++] = "Operator or Function:";
    lines[n++] = name;
    for (int i = 0; i < 3; ++i) {
        if (i < given) {
            lines[n++] = OPERAND_LABELS[i];
            lines[n++] = type_name(types[i]);
        } else {
            if (i < required) lines[n++] = OPERAND_LABELS[i];
            break;
        }
    }
    uzreport(ERR_WRONG_TYPE, lines[0], lines[1], lines[2], lines[3], lines[4], lines[5], lines[6], lines[7],
             lines[8], lines[9], nullptr);
}

// Reports 550 for a binary operator, the two operand types in the order
// given; false.
bool wrong_pair(const char *name, char first, char second) {
    const char types[2] = {first, second};
    wrong_type(name, types, 2, 2);
    return false;
}

void report(int16_t error) { uzreport(error, g_expr.source, nullptr); }

// True when bytes more fit at pos; otherwise reports the overflow.
bool room(int32_t pos, int32_t bytes) {
    if (bytes <= g_expr.size - pos) return true;
    report(ERR_EXPR_OVERFLOW);
    return false;
}

uint8_t *at(int32_t pos) { return g_expr.area + pos; }

double get_number(int32_t pos) {
    double v;
    std::memcpy(&v, at(pos), sizeof v);
    return v;
}
int16_t get_logical(int32_t pos) {
    int16_t v;
    std::memcpy(&v, at(pos), sizeof v);
    return v;
}
bool put_number(int32_t pos, double v, Value &out) {
    if (!room(pos, NUMBER_SIZE)) return false;
    std::memcpy(at(pos), &v, sizeof v);
    out = {'N', NUMBER_SIZE};
    return true;
}
bool put_logical(int32_t pos, bool v, Value &out) {
    if (!room(pos, LOGICAL_SIZE)) return false;
    const int16_t word = v ? 1 : 0;
    std::memcpy(at(pos), &word, sizeof word);
    out = {'L', LOGICAL_SIZE};
    return true;
}
// Moves size bytes from one position to another (the result of a node
// always goes to the node's own position).
bool put_bytes(int32_t pos, int32_t from, int32_t size, char type, Value &out) {
    if (!room(pos, size)) return false;
    if (size > 0) std::memmove(at(pos), at(from), static_cast<size_t>(size));
    out = {type, size};
    return true;
}

const uint8_t *evaluate(const uint8_t *node, int32_t pos, Value &out);

bool field_value(int32_t ref, int32_t pos, Value &out) {
    const char type = fztype(ref);
    switch (type) {
    case 'N':
    case 'F': {
        const double *v = fzvalue(ref);
        return put_number(pos, v != nullptr ? *v : 0.0, out);
    }
    case 'L':
        return put_logical(pos, fztrue(ref) == 1, out);
    case 'D':
    case 'C': {
        const char *data = fzptr(ref);
        const int32_t width = fzwidth(ref);
        if (data == nullptr || width < 0) break;
        // A date is always 8 characters, whatever width its descriptor gave.
        const int32_t size = type == 'D' ? DATE_SIZE : width;
        if (!room(pos, size)) return false;
        const int32_t copied = std::min(size, width);
        std::memcpy(at(pos), data, static_cast<size_t>(copied));
        std::memset(at(pos + copied), ' ', static_cast<size_t>(size - copied));
        out = {type, size};
        return true;
    }
    default:
        break;
    }
    report(ERR_UNKNOWN_VALUE);
    return false;
}

// Comparison of two character or date texts over the shorter length, or of
// two numbers.
bool compare(uint8_t code, int32_t pos, const Value &l, const Value &r, Value &out) {
    const int32_t lpos = pos + r.size;
    int cmp;
    if (l.type == 'N') {
        const double a = get_number(lpos), b = get_number(pos);
        if (std::isnan(a) || std::isnan(b)) return put_logical(pos, code == EZ_NE, out);
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        cmp = std::memcmp(at(lpos), at(pos), static_cast<size_t>(std::min(l.size, r.size)));
    }
    return put_logical(pos, ezcompare_result(code, cmp), out);
}

bool binary(uint8_t code, int32_t pos, const Value &l, const Value &r, Value &out) {
    const int32_t lpos = pos + r.size;
    const bool same = l.type == r.type;
    const char *name = OPERATOR_NAMES[code - EZ_ADD];
    switch (code) {
    case EZ_ADD:
    case EZ_SUBTRACT:
        if (same && l.type == 'N') {
            const double a = get_number(lpos), b = get_number(pos);
            return put_number(pos, code == EZ_ADD ? a + b : a - b, out);
        }
        if (same && l.type == 'C') {
            // Left then right: the two lie the other way round.
            std::rotate(at(pos), at(lpos), at(lpos + l.size));
            if (code == EZ_SUBTRACT) {
                // The left text's trailing blanks move behind the right one.
                int32_t blanks = 0;
                while (blanks < l.size && *at(pos + l.size - 1 - blanks) == ' ') ++blanks;
                if (blanks > 0) {
                    std::memmove(at(pos + l.size - blanks), at(pos + l.size), static_cast<size_t>(r.size));
                    std::memset(at(pos + l.size - blanks + r.size), ' ', static_cast<size_t>(blanks));
                }
            }
            out = {'C', l.size + r.size};
            return true;
        }
        break;
    case EZ_MULTIPLY:
    case EZ_DIVIDE:
    case EZ_POWER:
        if (same && l.type == 'N') {
            const double a = get_number(lpos), b = get_number(pos);
            double v;
            if (code == EZ_MULTIPLY) v = a * b;
            else if (code == EZ_DIVIDE) v = b == 0.0 ? 0.0 : a / b;
            else v = std::pow(a, b);
            return put_number(pos, v, out);
        }
        break;
    case EZ_AND:
    case EZ_OR:
        if (same && l.type == 'L') {
            const bool a = get_logical(lpos) != 0, b = get_logical(pos) != 0;
            return put_logical(pos, code == EZ_AND ? (a && b) : (a || b), out);
        }
        return wrong_pair(name, r.type, l.type);
    case EZ_CONTAINS:
        if (same && l.type == 'C') return put_logical(pos, ezcontains(at(lpos), l.size, at(pos), r.size), out);
        return wrong_pair(name, r.type, l.type);
    default:  // comparisons
        if (same && (l.type == 'N' || l.type == 'C' || l.type == 'D')) return compare(code, pos, l, r, out);
        return wrong_pair(name, r.type, l.type);
    }
    // Arithmetic shows the left operand first.
    return wrong_pair(name, l.type, r.type);
}

// What a function takes: the types of the arguments it needs, those it may
// have as well, and whether the second argument may be of any type with the
// third of the same type (IIF).
struct Signature {
    const char *required;
    const char *optional;
};
Signature signature(uint8_t code) {
    switch (code) {
    case EZ_DTOC:
    case EZ_DTOS: return {"D", ""};
    case EZ_CTOD:
    case EZ_VAL:
    case EZ_UPPER: return {"C", ""};
    case EZ_STR: return {"N", "NN"};
    case EZ_SUBSTR: return {"CNN", ""};
    case EZ_IIF: return {"L**", ""};
    default: return {"", ""};  // DATE, TIME, RECNO, RECCOUNT, DELETED, DEL
    }
}

bool arguments_fit(uint8_t code, const Value *args, int count) {
    const Signature s = signature(code);
    const int required = static_cast<int>(std::strlen(s.required));
    const int optional = static_cast<int>(std::strlen(s.optional));
    bool ok = count >= required;
    for (int i = 0; ok && i < required; ++i)
        ok = s.required[i] == '*' || args[i].type == s.required[i];
    for (int i = 0; ok && i < optional && required + i < count; ++i)
        ok = args[required + i].type == s.optional[i];
    if (ok && code == EZ_IIF) ok = args[2].type == args[1].type;
    if (ok) return true;
    const int given = std::min(count, 3);
    char types[3] = {};
    for (int i = 0; i < given; ++i) types[i] = args[i].type;
    wrong_type(FUNCTION_NAMES[code - EZ_DATE], types, given, required);
    return false;
}

bool call(uint8_t code, int32_t pos, const Value *args, const int32_t *where, int count, Value &out) {
    DATABASE *db = dzcurrent();
    switch (code) {
    case EZ_DATE: {
        int year, month, day;
        pl_today(&year, &month, &day);
        ezput_digits(at(pos), year, 4);
        ezput_digits(at(pos + 4), month, 2);
        ezput_digits(at(pos + 6), day, 2);
        out = {'D', DATE_SIZE};
        return true;
    }
    case EZ_TIME: {
        int hour, minute, second, hundredths;
        pl_time_of_day(&hour, &minute, &second, &hundredths);
        uint8_t *t = at(pos);
        ezput_digits(t, hour, 2);
        t[2] = ':';
        ezput_digits(t + 3, minute, 2);
        t[5] = ':';
        ezput_digits(t + 6, second, 2);
        out = {'C', 8};
        return true;
    }
    case EZ_DTOC:
    case EZ_DTOS:
        return put_bytes(pos, where[0], DATE_SIZE, 'C', out);
    case EZ_CTOD: {
        // A shorter text is filled with blanks to the 8 characters of a date.
        const int32_t copied = std::min(args[0].size, DATE_SIZE);
        if (!put_bytes(pos, where[0], copied, 'D', out)) return false;
        std::memset(at(pos + copied), ' ', static_cast<size_t>(DATE_SIZE - copied));
        out.size = DATE_SIZE;
        return true;
    }
    case EZ_RECNO:
        return put_number(pos, db != nullptr ? db->current_record : 0, out);
    case EZ_RECCOUNT:
        return put_number(pos, dzreccount(), out);
    case EZ_DELETED:
        return put_logical(pos, db != nullptr && db->buffer != nullptr && db->buffer[0] == '*', out);
    case EZ_DEL:
        *at(pos) = static_cast<uint8_t>(db != nullptr && db->buffer != nullptr ? db->buffer[0] : ' ');
        out = {'C', 1};
        return true;
    case EZ_STR: {
        const double value = get_number(where[0]);
        int32_t length = count >= 2 ? ezinteger_part(get_number(where[1])) : 10;
        int32_t decimals = count >= 3 ? ezinteger_part(get_number(where[2])) : 0;
        // A length below 1 gives an empty text; the conversion writes at most
        // 128 characters.
        length = std::clamp(length, 0, STR_MAX);
        decimals = std::clamp(decimals, -STR_MAX, STR_MAX);
        if (length == 0) {
            out = {'C', 0};
            return true;
        }
        const char *text = czdtoa(value, static_cast<int16_t>(length), static_cast<int16_t>(decimals));
        const int32_t size = static_cast<int32_t>(std::strlen(text));
        if (!room(pos, size)) return false;
        std::memcpy(at(pos), text, static_cast<size_t>(size));
        out = {'C', size};
        return true;
    }
    case EZ_VAL: {
        int32_t used = 0;
        return put_number(pos, czdecimal(reinterpret_cast<const char *>(at(where[0])), args[0].size, &used), out);
    }
    case EZ_SUBSTR: {
        const int32_t length = args[0].size;
        if (length == 0) {
            out = {'C', 0};
            return true;
        }
        const int32_t start = std::clamp(ezinteger_part(get_number(where[1])), 1, length);
        const int32_t count_wanted = std::max(ezinteger_part(get_number(where[2])), 0);
        const int32_t piece = std::min(count_wanted, length - (start - 1));
        return put_bytes(pos, where[0] + start - 1, piece, 'C', out);
    }
    case EZ_IIF: {
        const int chosen = get_logical(where[0]) != 0 ? 1 : 2;
        return put_bytes(pos, where[chosen], args[chosen].size, args[chosen].type, out);
    }
    case EZ_UPPER: {
        if (!put_bytes(pos, where[0], args[0].size, 'C', out)) return false;
        for (int32_t i = 0; i < out.size; ++i) {
            uint8_t &c = *at(pos + i);
            c = static_cast<uint8_t>(uzupper(static_cast<int>(c)));
        }
        return true;
    }
    default:
        report(ERR_UNKNOWN_VALUE);
        return false;
    }
}

const uint8_t *function(const uint8_t *node, int32_t pos, Value &out) {
    const uint8_t code = node[0];
    const int count = node[1];
    if (!room(pos, FUNCTION_ROOM)) return nullptr;
    const uint8_t *next = node + 2;
    Value args[3] = {};
    int32_t where[3] = {};
    int32_t free_pos = pos;
    for (int i = count - 1; i >= 0; --i) {
        Value v;
        if (i >= 3) {
            next = evaluate(next, pos, v);  // evaluated, then dropped
        } else {
            next = evaluate(next, free_pos, v);
            args[i] = v;
            where[i] = free_pos;
            free_pos += v.size;
        }
        if (next == nullptr) return nullptr;
    }
    if (!arguments_fit(code, args, count)) return nullptr;
    return call(code, pos, args, where, count, out) ? next : nullptr;
}

const uint8_t *evaluate(const uint8_t *node, int32_t pos, Value &out) {
    const uint8_t code = node[0];
    switch (code) {
    case EZ_TRUE:
    case EZ_FALSE:
        return put_logical(pos, code == EZ_TRUE, out) ? node + 1 : nullptr;
    case EZ_CHARACTER: {
        const int32_t length = node[1];
        if (!room(pos, length)) return nullptr;
        std::memcpy(at(pos), node + 2, static_cast<size_t>(length));
        out = {'C', length};
        return node + 2 + length;
    }
    case EZ_NUMBER:
        return put_number(pos, uzget_double(node + 1), out) ? node + 9 : nullptr;
    case EZ_FIELD:
        return field_value(static_cast<int32_t>(uzget32(node + 1)), pos, out) ? node + 5 : nullptr;
    case EZ_NOT: {
        Value v;
        const uint8_t *next = evaluate(node + 1, pos, v);
        if (next == nullptr) return nullptr;
        if (v.type != 'L') {
            wrong_type(OPERATOR_NAMES[EZ_NOT - EZ_ADD], &v.type, 1, 1);
            return nullptr;
        }
        return put_logical(pos, get_logical(pos) == 0, out) ? next : nullptr;
    }
    default:
        break;
    }
    if (code >= EZ_ADD && code <= EZ_CONTAINS) {
        Value r, l;
        const uint8_t *next = evaluate(node + 1, pos, r);
        if (next == nullptr) return nullptr;
        next = evaluate(next, pos + r.size, l);
        if (next == nullptr) return nullptr;
        return binary(code, pos, l, r, out) ? next : nullptr;
    }
    if (code >= EZ_DATE && code <= EZ_DTOS) return function(node, pos, out);
    // Not a node the compiler writes.
    report(ERR_UNKNOWN_VALUE);
    return nullptr;
}

}  // namespace

char *ezrun(const EXPR_CODE *code) {
    if (code == nullptr) {
        uzreport(ERR_NULL_EXPRESSION, nullptr);
        g_expr.last_type = -1;
        return nullptr;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(code);
    g_expr.source = code + EZ_OFF_TEXT;
    g_expr.area = reinterpret_cast<uint8_t *>(dzwork_start());
    g_expr.size = g_expr.area != nullptr ? static_cast<int32_t>(dzwork_end() - dzwork_start()) : 0;
    if (g_expr.area == nullptr) {
        // No work area (the library was never started): no room at all.
        report(ERR_EXPR_OVERFLOW);
        g_expr.last_type = -1;
        return nullptr;
    }

    char bound_type = 0;
    int32_t bound_length = 0;
    if (ezrun_bound(code, g_expr.area, g_expr.size, &bound_type, &bound_length)) {
        g_expr.last_type = static_cast<int8_t>(bound_type);
        return reinterpret_cast<char *>(g_expr.area);
    }

    const int16_t previous = dzselect(ezstored_database(bytes));
    Value result{};
    const uint8_t *end = evaluate(bytes + EZ_OFF_TEXT + bytes[EZ_OFF_TEXT_LENGTH], 0, result);
    if (end != nullptr && result.size < g_expr.size) g_expr.area[result.size] = 0;
    dzselect(previous);
    g_expr.last_type = end != nullptr ? static_cast<int8_t>(result.type) : static_cast<int8_t>(-1);
    return end != nullptr ? reinterpret_cast<char *>(g_expr.area) : nullptr;
}

char *ezeval(const char *text) {
    EXPR_CODE *code = nullptr;
    if (ezcompile(text, &code) < 0) {
        // Nothing was evaluated, so there is no result type to report.
        g_expr.last_type = -1;
        return nullptr;
    }
    char *result = ezrun(code);
    hzrelease(code);
    return result;
}

int16_t eztype() { return g_expr.last_type; }
