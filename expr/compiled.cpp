// Compiled expressions: the byte code of an expression bound once to typed
// nodes, so that running it per record does no look-ups and no type checks.
//
// The byte code (EXPR_CODE) stays what ezcompile makes and what ezrun is
// given.  The first time ezrun runs a code that ezcompile made, the code is
// bound: every field reference becomes the offset and width of the field in
// its database's record buffer, every operator and function an operation on
// the operand types it has, and every constant a value.  Later runs walk the
// bound nodes, reading numbers straight from the record bytes and texts as
// pointer and length into the record buffer or the code (a text the
// expression makes, such as UPPER or a concatenation, goes to scratch space
// of its own), and write only the result into the work area.
//
// A code is bound only when its run cannot fail: every operand type fits its
// operator, every field lies inside its record, and the most work area the
// node-by-node evaluator (evaluate.cpp) could ever use fits in the area.  Such
// a run has no error to report, so the bound nodes give exactly the
// evaluator's result (its reports, types, texts and numbers, the trailing
// zero included); everything else (a type error, a memo field, RECCOUNT(),
// which reads the file, an expression too large for the tables below) runs
// through the evaluator as before.  The binding holds while no database has
// been opened or closed since: that may reuse the reference numbers and
// record buffers a binding names, or move the database records, so the next
// run binds again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/convert.h"
#include "core/ascii.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "platform/platform.h"

namespace {

// Typed operations of the bound nodes.  N results are doubles, L results
// booleans, C and D results texts (pointer and length).
enum Op : uint8_t {
    N_CONST, N_FIELD, N_ADD, N_SUB, N_MUL, N_DIV, N_POW, N_RECNO, N_VAL, N_IIF,
    L_CONST, L_FIELD, L_AND, L_OR, L_NOT, L_CMP_N, L_CMP_S, L_CONTAINS, L_DELETED, L_IIF,
    S_CONST, S_FIELD, S_CONCAT, S_MINUS, S_DATE, S_TIME, S_DEL, S_STR, S_SUBSTR, S_IIF, S_UPPER, S_CTOD,
    S_SAME,  // DTOC, DTOS: the 8 characters of the date as they are
};

struct Node {
    Op op;
    char type;         // 'C', 'D', 'L', 'N'
    uint8_t compare;   // comparison code (EZ_GE .. EZ_NE) of L_CMP_*
    int8_t slot;       // database slot of fields, RECNO(), DELETED(), DEL()
    int16_t a, b, c;   // operands: left, right (or the arguments in order)
    int16_t count;     // STR: number of arguments
    int8_t memo;       // N_FIELD: its value's place in the run's memo, -1 none
    int32_t offset;    // field: position in the record
    int32_t width;     // field: width; constant text: length
    int32_t scratch;   // offset of the node's own scratch space
    double number;     // N_CONST; L_CONST (0 or 1)
    const uint8_t *text;  // S_CONST: the characters in the code
};

constexpr int MAX_NODES = 96;
constexpr int MAX_SLOTS = 4;
constexpr int MAX_MEMOS = 8;
constexpr int MAX_PROGRAMS = 16;
constexpr int32_t SCRATCH_BYTES = 16384;
constexpr int32_t NUMBER_SIZE = 8;
constexpr int32_t LOGICAL_SIZE = 2;
constexpr int32_t DATE_SIZE = 8;
constexpr int32_t FUNCTION_ROOM = 10;
constexpr int32_t STR_MAX = 128;

// One code ezcompile made, and its bound nodes.
struct Program {
    const uint8_t *code;
    bool bound;           // tried since the last opening of a database
    bool usable;          // the binding succeeded
    uint32_t generation;  // dzopen_generation() when bound
    int32_t area_size;    // work-area size it was bound for
    int16_t root;
    int16_t node_count;
    int8_t slot_count;
    int8_t memo_count;
    int16_t slot_ref[MAX_SLOTS];  // database reference of each slot
    const DATABASE *slot_db[MAX_SLOTS];  // its record, valid for the generation
    Node nodes[MAX_NODES];
};

struct Text {
    const uint8_t *p;
    int32_t n;
};

struct CompiledState {
    const uint8_t *codes[MAX_PROGRAMS];  // the registered codes, null: free
    uint32_t used[MAX_PROGRAMS];         // when each last ran or was made
    int last;                            // the entry found last
    uint32_t clock;
    Program programs[MAX_PROGRAMS];
    bool interpret_only;   // tests: every run through the evaluator
    int32_t compiled_runs; // tests: runs that took the bound nodes
    // While a bound program runs: the record buffer and record of each slot.
    const uint8_t *buffer[MAX_SLOTS];
    const DATABASE *database[MAX_SLOTS];
    // Numeric fields read more than once in a run are converted once: the
    // value and the run it belongs to.
    uint32_t run;
    uint32_t memo_run[MAX_MEMOS];
    double memo[MAX_MEMOS];
    alignas(8) uint8_t scratch[SCRATCH_BYTES];
};
CompiledState g_compiled;

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------
struct Binder {
    Program *prog;
    int32_t high;       // most work area the evaluator could use
    int32_t scratch;    // scratch bytes handed out
    bool ok;
};

// What a bound node gives: its type and the largest size its value can have
// in the evaluator.
struct Shape {
    char type;
    int32_t size;
};

int16_t new_node(Binder &b, Op op, char type) {
    Program *p = b.prog;
    if (p->node_count >= MAX_NODES) {
        b.ok = false;
        return -1;
    }
    Node &n = p->nodes[p->node_count];
    n = Node{};
    n.op = op;
    n.type = type;
    n.a = n.b = n.c = -1;
    n.slot = -1;
    return p->node_count++;
}

Node &node(Binder &b, int16_t i) { return b.prog->nodes[i]; }

// The evaluator checks room for bytes at pos: note how far that reaches.
void reach(Binder &b, int32_t pos, int32_t bytes) {
    if (pos + bytes > b.high) b.high = pos + bytes;
}

// Scratch space for a node that makes a text of at most size bytes.
int32_t take_scratch(Binder &b, int32_t size) {
    const int32_t at = b.scratch;
    if (size > SCRATCH_BYTES - at) {
        b.ok = false;
        return 0;
    }
    b.scratch += size;
    return at;
}

// The slot of a database, taken when it is new; only open databases with
// a record buffer are bound.
int8_t slot_of(Binder &b, int16_t ref) {
    Program *p = b.prog;
    for (int8_t s = 0; s < p->slot_count; ++s)
        if (p->slot_ref[s] == ref) return s;
    const DATABASE *db = dzdatabase(ref);
    if (db == nullptr || db->buffer == nullptr || p->slot_count >= MAX_SLOTS) {
        b.ok = false;
        return -1;
    }
    p->slot_ref[p->slot_count] = ref;
    p->slot_db[p->slot_count] = db;
    return p->slot_count++;
}

int16_t bind(Binder &b, const uint8_t *&at, int32_t pos, int16_t home, Shape &out);

int16_t bind_field(Binder &b, const uint8_t *at, int32_t pos, Shape &out) {
    const int32_t ref = static_cast<int32_t>(uzget32(at + 1));
    const int16_t db_ref = static_cast<int16_t>(ref >> 16);
    const int32_t j = ref & 0xFFFF;
    const DATABASE *db = db_ref >= 0 ? dzdatabase(db_ref) : nullptr;
    if (db == nullptr || db->fields == nullptr || j >= db->num_fields || db->buffer == nullptr) {
        b.ok = false;
        return -1;
    }
    const FIELD_INFO &f = db->fields[j];
    if (f.offset < 1 || f.width < 0 || static_cast<int32_t>(f.offset) + f.width > db->record_length) {
        b.ok = false;
        return -1;
    }
    Op op;
    int32_t size;
    switch (f.type) {
    case 'N':
    case 'F': op = N_FIELD; out = {'N', NUMBER_SIZE}; size = NUMBER_SIZE; break;
    case 'L':
        if (f.width < 1) {
            b.ok = false;
            return -1;
        }
        op = L_FIELD; out = {'L', LOGICAL_SIZE}; size = LOGICAL_SIZE;
        break;
    case 'D':
        // A narrower date would be filled with blanks: left to the evaluator.
        if (f.width < DATE_SIZE) {
            b.ok = false;
            return -1;
        }
        op = S_FIELD; out = {'D', DATE_SIZE}; size = DATE_SIZE;
        break;
    case 'C': op = S_FIELD; out = {'C', f.width}; size = f.width; break;
    default:
        b.ok = false;
        return -1;
    }
    reach(b, pos, size);
    const int8_t slot = slot_of(b, db_ref);
    const int16_t i = new_node(b, op, out.type);
    if (i < 0 || slot < 0) return -1;
    Node &n = node(b, i);
    n.slot = slot;
    n.offset = f.offset;
    n.width = op == S_FIELD ? size : f.width;
    n.memo = -1;
    if (op == N_FIELD) {
        for (int16_t k = 0; k < i && n.memo < 0; ++k) {
            const Node &o = node(b, k);
            if (o.op == N_FIELD && o.slot == slot && o.offset == n.offset && o.width == n.width) n.memo = o.memo;
        }
        if (n.memo < 0 && b.prog->memo_count < MAX_MEMOS) n.memo = b.prog->memo_count++;
    }
    return i;
}

int16_t bind_binary(Binder &b, const uint8_t *&at, int32_t pos, int16_t home, Shape &out) {
    const uint8_t code = at[0];
    at += 1;
    Shape r{}, l{};
    const int16_t ri = bind(b, at, pos, home, r);
    if (!b.ok) return -1;
    const int16_t li = bind(b, at, pos + r.size, home, l);
    if (!b.ok) return -1;
    if (l.type != r.type) {
        b.ok = false;
        return -1;
    }
    Op op;
    switch (code) {
    case EZ_ADD:
    case EZ_SUBTRACT:
        if (l.type == 'N') {
            op = code == EZ_ADD ? N_ADD : N_SUB;
            out = {'N', NUMBER_SIZE};
            reach(b, pos, NUMBER_SIZE);
        } else if (l.type == 'C') {
            op = code == EZ_ADD ? S_CONCAT : S_MINUS;
            out = {'C', l.size + r.size};
        } else {
            b.ok = false;
            return -1;
        }
        break;
    case EZ_MULTIPLY:
    case EZ_DIVIDE:
    case EZ_POWER:
        if (l.type != 'N') {
            b.ok = false;
            return -1;
        }
        op = code == EZ_MULTIPLY ? N_MUL : (code == EZ_DIVIDE ? N_DIV : N_POW);
        out = {'N', NUMBER_SIZE};
        reach(b, pos, NUMBER_SIZE);
        break;
    case EZ_AND:
    case EZ_OR:
        if (l.type != 'L') {
            b.ok = false;
            return -1;
        }
        op = code == EZ_AND ? L_AND : L_OR;
        out = {'L', LOGICAL_SIZE};
        reach(b, pos, LOGICAL_SIZE);
        break;
    case EZ_CONTAINS:
        if (l.type != 'C') {
            b.ok = false;
            return -1;
        }
        op = L_CONTAINS;
        out = {'L', LOGICAL_SIZE};
        reach(b, pos, LOGICAL_SIZE);
        break;
    default:  // comparisons
        if (l.type == 'N') op = L_CMP_N;
        else if (l.type == 'C' || l.type == 'D') op = L_CMP_S;
        else {
            b.ok = false;
            return -1;
        }
        out = {'L', LOGICAL_SIZE};
        reach(b, pos, LOGICAL_SIZE);
        break;
    }
    const int16_t i = new_node(b, op, out.type);
    if (i < 0) return -1;
    Node &n = node(b, i);
    n.a = li;
    n.b = ri;
    n.compare = code;
    if (op == S_CONCAT || op == S_MINUS) n.scratch = take_scratch(b, out.size);
    return i;
}

int16_t bind_function(Binder &b, const uint8_t *&at, int32_t pos, int16_t home, Shape &out) {
    const uint8_t code = at[0];
    const int count = at[1];
    at += 2;
    reach(b, pos, FUNCTION_ROOM);
    // Arguments as the evaluator places them: the last first, those beyond
    // the third at the node's position, the others one behind the other.
    Shape args[3] = {};
    int16_t index[3] = {-1, -1, -1};
    int32_t free_pos = pos;
    for (int k = count - 1; k >= 0; --k) {
        Shape s{};
        const int16_t i = bind(b, at, k >= 3 ? pos : free_pos, home, s);
        if (!b.ok) return -1;
        if (k < 3) {
            args[k] = s;
            index[k] = i;
            free_pos += s.size;
        }
    }
    auto needs = [&](const char *types) {
        const int n = static_cast<int>(std::strlen(types));
        if (count < n) return false;
        for (int k = 0; k < n; ++k)
            if (types[k] != '*' && args[k].type != types[k]) return false;
        return true;
    };
    Op op = S_DATE;
    int32_t scratch_size = 0;
    bool fits = true;
    switch (code) {
    case EZ_DATE: op = S_DATE; out = {'D', DATE_SIZE}; scratch_size = DATE_SIZE; break;
    case EZ_TIME: op = S_TIME; out = {'C', 8}; scratch_size = 8; break;
    case EZ_DTOC:
    case EZ_DTOS:
        fits = needs("D");
        op = S_SAME; out = {'C', DATE_SIZE}; reach(b, pos, DATE_SIZE);
        break;
    case EZ_CTOD:
        fits = needs("C");
        op = S_CTOD; out = {'D', DATE_SIZE}; scratch_size = DATE_SIZE;
        reach(b, pos, std::min(args[0].size, DATE_SIZE));
        break;
    case EZ_RECNO: op = N_RECNO; out = {'N', NUMBER_SIZE}; reach(b, pos, NUMBER_SIZE); break;
    case EZ_DELETED: op = L_DELETED; out = {'L', LOGICAL_SIZE}; reach(b, pos, LOGICAL_SIZE); break;
    case EZ_DEL: op = S_DEL; out = {'C', 1}; break;
    case EZ_STR:
        fits = needs("N") && (count < 2 || args[1].type == 'N') && (count < 3 || args[2].type == 'N');
        op = S_STR; out = {'C', count >= 2 ? STR_MAX : 10}; scratch_size = STR_MAX;
        reach(b, pos, out.size);
        break;
    case EZ_VAL:
        fits = needs("C");
        op = N_VAL; out = {'N', NUMBER_SIZE}; reach(b, pos, NUMBER_SIZE);
        break;
    case EZ_SUBSTR:
        fits = needs("CNN");
        op = S_SUBSTR; out = {'C', args[0].size}; reach(b, pos, args[0].size);
        break;
    case EZ_IIF:
        fits = needs("L**") && args[1].type == args[2].type;
        op = args[1].type == 'N' ? N_IIF : (args[1].type == 'L' ? L_IIF : S_IIF);
        out = {args[1].type, std::max(args[1].size, args[2].size)};
        reach(b, pos, out.size);
        break;
    case EZ_UPPER:
        fits = needs("C");
        op = S_UPPER; out = {'C', args[0].size}; scratch_size = args[0].size;
        reach(b, pos, args[0].size);
        break;
    default:
        // RECCOUNT() asks the file (and may report): left to the evaluator.
        fits = false;
        break;
    }
    if (!fits) {
        b.ok = false;
        return -1;
    }
    const int16_t i = new_node(b, op, out.type);
    if (i < 0) return -1;
    Node &n = node(b, i);
    n.a = index[0];
    n.b = index[1];
    n.c = index[2];
    n.count = static_cast<int16_t>(count);
    if (op == N_RECNO || op == L_DELETED || op == S_DEL) {
        // They read the database the expression was compiled for.
        if (home < 0) {
            b.ok = false;
            return -1;
        }
        const int8_t slot = slot_of(b, home);
        node(b, i).slot = slot;
    }
    if (scratch_size > 0) node(b, i).scratch = take_scratch(b, scratch_size);
    if (op == S_SUBSTR && node(b, index[0]).op == S_UPPER) {
        // The piece of an upper-cased text is the upper-cased piece: only
        // the piece is converted.
        const int16_t upper = index[0];
        node(b, i).a = node(b, upper).a;
        node(b, upper).a = i;
        return upper;
    }
    return i;
}

int16_t bind(Binder &b, const uint8_t *&at, int32_t pos, int16_t home, Shape &out) {
    if (!b.ok) return -1;
    const uint8_t code = at[0];
    switch (code) {
    case EZ_TRUE:
    case EZ_FALSE: {
        at += 1;
        out = {'L', LOGICAL_SIZE};
        reach(b, pos, LOGICAL_SIZE);
        const int16_t i = new_node(b, L_CONST, 'L');
        if (i >= 0) node(b, i).number = code == EZ_TRUE ? 1 : 0;
        return i;
    }
    case EZ_CHARACTER: {
        const int32_t length = at[1];
        out = {'C', length};
        reach(b, pos, length);
        const int16_t i = new_node(b, S_CONST, 'C');
        if (i >= 0) {
            node(b, i).text = at + 2;
            node(b, i).width = length;
        }
        at += 2 + length;
        return i;
    }
    case EZ_NUMBER: {
        out = {'N', NUMBER_SIZE};
        reach(b, pos, NUMBER_SIZE);
        const int16_t i = new_node(b, N_CONST, 'N');
        if (i >= 0) node(b, i).number = uzget_double(at + 1);
        at += 9;
        return i;
    }
    case EZ_FIELD: {
        const int16_t i = bind_field(b, at, pos, out);
        at += 5;
        return i;
    }
    case EZ_NOT: {
        at += 1;
        Shape v{};
        const int16_t vi = bind(b, at, pos, home, v);
        if (!b.ok || v.type != 'L') {
            b.ok = false;
            return -1;
        }
        out = {'L', LOGICAL_SIZE};
        reach(b, pos, LOGICAL_SIZE);
        const int16_t i = new_node(b, L_NOT, 'L');
        if (i >= 0) node(b, i).a = vi;
        return i;
    }
    default:
        break;
    }
    if (code >= EZ_ADD && code <= EZ_CONTAINS) return bind_binary(b, at, pos, home, out);
    if (code >= EZ_DATE && code <= EZ_DTOS) return bind_function(b, at, pos, home, out);
    b.ok = false;
    return -1;
}

void bind_program(Program &p, int32_t area_size) {
    p.bound = true;
    p.usable = false;
    p.generation = dzopen_generation();
    p.area_size = area_size;
    p.node_count = 0;
    p.slot_count = 0;
    p.memo_count = 0;
    const int16_t home = ezstored_database(p.code);
    // The evaluator makes the home database the selected one only when it
    // is open; RECNO() and the others then read it, so it must be open.
    Binder b{&p, 0, 0, true};
    const uint8_t *at = p.code + EZ_OFF_TEXT + p.code[EZ_OFF_TEXT_LENGTH];
    Shape s{};
    const int16_t root = bind(b, at, 0, dzdatabase(home) != nullptr ? home : static_cast<int16_t>(-1), s);
    if (!b.ok || root < 0 || b.high > area_size) return;
    p.root = root;
    p.usable = true;
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------
double number(const Node *nodes, int16_t i);
bool logical(const Node *nodes, int16_t i);
Text text(const Node *nodes, int16_t i);

const uint8_t *field_at(const Node &n) { return g_compiled.buffer[n.slot] + n.offset; }

// An operand: constants (and texts of fields) without a call.
inline double num(const Node *nodes, int16_t i) {
    const Node &c = nodes[i];
    return c.op == N_CONST ? c.number : number(nodes, i);
}
inline bool logic(const Node *nodes, int16_t i) {
    const Node &c = nodes[i];
    return c.op == L_CONST ? c.number != 0 : logical(nodes, i);
}
inline Text txt(const Node *nodes, int16_t i) {
    const Node &c = nodes[i];
    if (c.op == S_CONST) return {c.text, c.width};
    if (c.op == S_FIELD) return {field_at(c), c.width};
    return text(nodes, i);
}

double number(const Node *nodes, int16_t i) {
    const Node &n = nodes[i];
    switch (n.op) {
    case N_CONST: return n.number;
    case N_FIELD: {
        if (n.memo < 0) return czatod(reinterpret_cast<const char *>(field_at(n)), static_cast<int16_t>(n.width));
        if (g_compiled.memo_run[n.memo] != g_compiled.run) {
            g_compiled.memo[n.memo] = czatod(reinterpret_cast<const char *>(field_at(n)), static_cast<int16_t>(n.width));
            g_compiled.memo_run[n.memo] = g_compiled.run;
        }
        return g_compiled.memo[n.memo];
    }
    case N_ADD: return num(nodes, n.a) + num(nodes, n.b);
    case N_SUB: return num(nodes, n.a) - num(nodes, n.b);
    case N_MUL: return num(nodes, n.a) * num(nodes, n.b);
    case N_DIV: {
        const double a = num(nodes, n.a), b = num(nodes, n.b);
        return b == 0.0 ? 0.0 : a / b;
    }
    case N_POW: return std::pow(num(nodes, n.a), num(nodes, n.b));
    case N_RECNO: return g_compiled.database[n.slot]->current_record;
    case N_VAL: {
        const Text t = txt(nodes, n.a);
        int32_t used = 0;
        return czdecimal(reinterpret_cast<const char *>(t.p), t.n, &used);
    }
    case N_IIF: return logic(nodes, n.a) ? num(nodes, n.b) : num(nodes, n.c);
    default: return 0.0;
    }
}

bool logical(const Node *nodes, int16_t i) {
    const Node &n = nodes[i];
    switch (n.op) {
    case L_CONST: return n.number != 0;
    case L_FIELD: {
        const uint8_t c = *field_at(n);
        return c != 0 && std::strchr("YyTt1", c) != nullptr;
    }
    // Both operands run in the evaluator too; they cannot fail here, so
    // the second is left out when the first decides.
    case L_AND: return logic(nodes, n.a) && logic(nodes, n.b);
    case L_OR: return logic(nodes, n.a) || logic(nodes, n.b);
    case L_NOT: return !logic(nodes, n.a);
    case L_CMP_N: {
        const double a = num(nodes, n.a), b = num(nodes, n.b);
        if (std::isnan(a) || std::isnan(b)) return n.compare == EZ_NE;
        return ezcompare_result(n.compare, a < b ? -1 : (a > b ? 1 : 0));
    }
    case L_CMP_S: {
        const Text a = txt(nodes, n.a), b = txt(nodes, n.b);
        const int32_t shorter = std::min(a.n, b.n);
        const int cmp = shorter > 0 ? std::memcmp(a.p, b.p, static_cast<size_t>(shorter)) : 0;
        return ezcompare_result(n.compare, cmp);
    }
    case L_CONTAINS: {
        const Text a = txt(nodes, n.a), b = txt(nodes, n.b);
        return ezcontains(a.p, a.n, b.p, b.n);
    }
    case L_DELETED: return g_compiled.buffer[n.slot][0] == '*';
    case L_IIF: return logic(nodes, n.a) ? logic(nodes, n.b) : logic(nodes, n.c);
    default: return false;
    }
}

Text text(const Node *nodes, int16_t i) {
    const Node &n = nodes[i];
    uint8_t *own = g_compiled.scratch + n.scratch;
    switch (n.op) {
    case S_CONST: return {n.text, n.width};
    case S_FIELD: return {field_at(n), n.width};
    case S_CONCAT:
    case S_MINUS: {
        const Text a = txt(nodes, n.a), b = txt(nodes, n.b);
        int32_t kept = a.n;
        if (n.op == S_MINUS)
            while (kept > 0 && a.p[kept - 1] == ' ') --kept;
        if (kept > 0) std::memcpy(own, a.p, static_cast<size_t>(kept));
        if (b.n > 0) std::memcpy(own + kept, b.p, static_cast<size_t>(b.n));
        if (a.n > kept) std::memset(own + kept + b.n, ' ', static_cast<size_t>(a.n - kept));
        return {own, a.n + b.n};
    }
    case S_DATE: {
        int year, month, day;
        pl_today(&year, &month, &day);
        ezput_digits(own, year, 4);
        ezput_digits(own + 4, month, 2);
        ezput_digits(own + 6, day, 2);
        return {own, DATE_SIZE};
    }
    case S_TIME: {
        int hour, minute, second, hundredths;
        pl_time_of_day(&hour, &minute, &second, &hundredths);
        ezput_digits(own, hour, 2);
        own[2] = ':';
        ezput_digits(own + 3, minute, 2);
        own[5] = ':';
        ezput_digits(own + 6, second, 2);
        return {own, 8};
    }
    case S_DEL: return {g_compiled.buffer[n.slot], 1};
    case S_STR: {
        const double value = num(nodes, n.a);
        int32_t length = n.count >= 2 ? ezinteger_part(num(nodes, n.b)) : 10;
        int32_t decimals = n.count >= 3 ? ezinteger_part(num(nodes, n.c)) : 0;
        length = std::clamp(length, 0, STR_MAX);
        decimals = std::clamp(decimals, -STR_MAX, STR_MAX);
        if (length == 0) return {own, 0};
        const char *t = czdtoa(value, static_cast<int16_t>(length), static_cast<int16_t>(decimals));
        const size_t size = std::min<size_t>(std::strlen(t), STR_MAX);
        std::memcpy(own, t, size);
        return {own, static_cast<int32_t>(size)};
    }
    case S_SUBSTR: {
        const Text t = txt(nodes, n.a);
        if (t.n == 0) return {t.p, 0};
        const int32_t start = std::clamp(ezinteger_part(num(nodes, n.b)), 1, t.n);
        const int32_t wanted = std::max(ezinteger_part(num(nodes, n.c)), 0);
        return {t.p + start - 1, std::min(wanted, t.n - (start - 1))};
    }
    case S_IIF: return logic(nodes, n.a) ? txt(nodes, n.b) : txt(nodes, n.c);
    case S_UPPER: {
        const Text t = txt(nodes, n.a);
        for (int32_t k = 0; k < t.n; ++k) own[k] = static_cast<uint8_t>(uzupper(static_cast<int>(t.p[k])));
        return {own, t.n};
    }
    case S_CTOD: {
        const Text t = txt(nodes, n.a);
        if (t.n >= DATE_SIZE) return {t.p, DATE_SIZE};
        if (t.n > 0) std::memcpy(own, t.p, static_cast<size_t>(t.n));
        std::memset(own + t.n, ' ', static_cast<size_t>(DATE_SIZE - t.n));
        return {own, DATE_SIZE};
    }
    case S_SAME: return txt(nodes, n.a);
    default: return {own, 0};
    }
}

// The entry of a registered code, or null.  The codes are kept apart from
// the entries so that the search reads one or two cache lines.
Program *find(const uint8_t *code) {
    if (g_compiled.codes[g_compiled.last] == code) return &g_compiled.programs[g_compiled.last];
    for (int i = 0; i < MAX_PROGRAMS; ++i)
        if (g_compiled.codes[i] == code) {
            g_compiled.last = i;
            return &g_compiled.programs[i];
        }
    return nullptr;
}

}  // namespace

void ezregister(const EXPR_CODE *code) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(code);
    int chosen = -1;
    for (int i = 0; i < MAX_PROGRAMS && chosen < 0; ++i)
        if (g_compiled.codes[i] == bytes) chosen = i;
    // Else a free entry, or else the one that ran longest ago.
    for (int i = 0; i < MAX_PROGRAMS && chosen < 0; ++i)
        if (g_compiled.codes[i] == nullptr) chosen = i;
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < MAX_PROGRAMS; ++i)
            if (g_compiled.used[i] < g_compiled.used[chosen]) chosen = i;
    }
    g_compiled.codes[chosen] = bytes;
    g_compiled.used[chosen] = ++g_compiled.clock;
    Program &p = g_compiled.programs[chosen];
    p.code = bytes;
    p.bound = false;
    p.usable = false;
}

int16_t ezrun_bound(const EXPR_CODE *code, uint8_t *area, int32_t size, char *type, int32_t *length) {
    if (g_compiled.interpret_only) return 0;
    Program *p = find(reinterpret_cast<const uint8_t *>(code));
    if (p == nullptr) return 0;
    g_compiled.used[g_compiled.last] = ++g_compiled.clock;
    if (!p->bound || p->generation != dzopen_generation() || p->area_size != size) bind_program(*p, size);
    if (!p->usable) return 0;
    for (int s = 0; s < p->slot_count; ++s) {
        // The record buffer as it is now (the database routines put the old
        // record's buffer in its place while they work on it).
        const DATABASE *db = p->slot_db[s];
        if (db->buffer == nullptr) return 0;
        g_compiled.database[s] = db;
        g_compiled.buffer[s] = reinterpret_cast<const uint8_t *>(db->buffer);
    }
    // A new run: the memo of numeric fields is empty (0 is never a run).
    if (++g_compiled.run == 0) {
        std::memset(g_compiled.memo_run, 0, sizeof g_compiled.memo_run);
        g_compiled.run = 1;
    }
    const Node *nodes = p->nodes;
    const Node &root = nodes[p->root];
    int32_t n = 0;
    switch (root.type) {
    case 'N': {
        const double v = number(nodes, p->root);
        std::memcpy(area, &v, sizeof v);
        n = NUMBER_SIZE;
        break;
    }
    case 'L': {
        const int16_t word = logical(nodes, p->root) ? 1 : 0;
        std::memcpy(area, &word, sizeof word);
        n = LOGICAL_SIZE;
        break;
    }
    default: {
        const Text t = text(nodes, p->root);
        if (t.n > 0) std::memmove(area, t.p, static_cast<size_t>(t.n));
        n = t.n;
        break;
    }
    }
    if (n < size) area[n] = 0;
    *type = root.type;
    *length = n;
    ++g_compiled.compiled_runs;
    return 1;
}

void ezinterpret_only(bool on) { g_compiled.interpret_only = on; }
int32_t ezcompiled_runs() { return g_compiled.compiled_runs; }
