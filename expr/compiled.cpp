// Compiled expressions: the byte code of an expression bound once to typed
// steps, so that running it per record does no look-ups and no type checks.
//
// The byte code (EXPR_CODE) stays what ezcompile makes and what ezrun is
// given.  The first time ezrun runs a code that ezcompile made, the code is
// bound: every field reference becomes the offset and width of the field in
// its database's record buffer, every operator and function an operation on
// the operand types it has, and every constant a value.  The typed tree is
// then laid out as a list of steps run in order, each writing the register
// of its node: constants wait in their registers, a fixed piece of a field
// compared with a constant is one step, and .AND., .OR. and IIF jump past
// what need not run.  Later runs go down the steps, reading numbers straight
// from the record bytes and texts as pointer and length into the record
// buffer or the code (a text the expression makes, such as UPPER or a
// concatenation, goes to scratch space of its own), and write only the
// result into the work area.
//
// A code is bound only when its run cannot fail: every operand type fits its
// operator, every field lies inside its record, and the most work area the
// node-by-node evaluator (evaluate.cpp) could ever use fits in the area.  Such
// a run has no error to report, so the bound steps give exactly the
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
    int32_t offset;    // field: position in the record
    int32_t width;     // field: width; constant text: length
    int32_t scratch;   // offset of the node's own scratch space
    double number;     // N_CONST; L_CONST (0 or 1)
    const uint8_t *text;  // S_CONST: the characters in the code
};

constexpr int MAX_NODES = 96;
constexpr int MAX_SLOTS = 4;
constexpr int MAX_STEPS = 2 * MAX_NODES + 8;
constexpr int MAX_PROGRAMS = 16;
constexpr int32_t SCRATCH_BYTES = 16384;
constexpr int32_t NUMBER_SIZE = 8;
constexpr int32_t LOGICAL_SIZE = 2;
constexpr int32_t DATE_SIZE = 8;
constexpr int32_t FUNCTION_ROOM = 10;
constexpr int32_t STR_MAX = 128;

struct Text {
    const uint8_t *p;
    int32_t n;
};

// A value while a bound program runs: a number, a truth (0 or 1) or a text.
union Reg {
    double n;
    int32_t l;
    Text t;
};

// The steps a bound program runs, in order.  Each writes the register of
// its node from the registers of its operands (constants lie in their
// registers from the binding on and take no step); the jumps give .AND.,
// .OR. and IIF their short cut.
enum StepOp : uint8_t {
    T_FIELD,      // text of a field (or a fixed piece of one): pointer and width
    T_NUMBER,     // numeric field converted
    T_LOGICAL,    // logical field
    T_ADD, T_SUB, T_MUL, T_DIV, T_POW,
    T_RECNO, T_VAL,
    T_NOT,
    T_CMP_N,      // two numbers compared
    T_CMP_S,      // two texts compared over the shorter length
    T_CMP_FIELD,  // a field's bytes against a constant, the length fixed
    T_CMP_UPPER,  // the same with the field's letters upper-cased
    T_CONTAINS, T_DELETED,
    T_CONCAT, T_MINUS, T_DATE, T_TIME, T_DEL, T_STR, T_SUBSTR, T_UPPER, T_CTOD,
    T_MOVE_N, T_MOVE_L, T_MOVE_T,  // register a to the node's register
    T_AND_JUMP,   // the node's truth is a's; when false, go on at jump
    T_OR_JUMP,    // the node's truth is a's; when true, go on at jump
    T_ELSE_JUMP,  // when a is false, go on at jump
    T_JUMP,
    T_END,
};

struct Step {
    StepOp op;
    uint8_t order;    // comparisons: bit 0 the truth below, 1 at, 2 above, 3 unordered
    int8_t slot;      // database slot of fields, RECNO(), DELETED(), DEL()
    bool constant_first;  // T_CMP_FIELD, T_CMP_UPPER: the constant is the left operand
    int8_t exit_on;   // comparisons: go on at jump when the truth is this (-1 never)
    int16_t dst;      // the node's register
    int16_t a, b, c;  // operand registers
    int16_t jump;     // step to go on at
    int16_t count;    // STR: number of arguments
    int32_t offset;   // field: position in the record
    int32_t width;    // field: width; fixed comparisons: the length compared
    int32_t scratch;  // offset of the node's own scratch space
    const uint8_t *text;  // fixed comparisons: the constant's characters
};

// One code ezcompile made, and its bound steps.
struct Program {
    const uint8_t *code;
    bool bound;           // tried since the last opening of a database
    bool usable;          // the binding succeeded
    char type;            // the result's type
    uint32_t generation;  // dzopen_generation() when bound
    int32_t area_size;    // work-area size it was bound for
    int16_t result;       // the register of the result
    int16_t node_count;
    int16_t step_count;
    int8_t slot_count;
    int16_t slot_ref[MAX_SLOTS];  // database reference of each slot
    const DATABASE *slot_db[MAX_SLOTS];  // its record, valid for the generation
    Step steps[MAX_STEPS];
    Reg regs[MAX_NODES];
};

struct CompiledState {
    const uint8_t *codes[MAX_PROGRAMS];  // the registered codes, null: free
    uint32_t used[MAX_PROGRAMS];         // when each last ran or was made
    int last;                            // the entry found last
    uint32_t clock;
    Program programs[MAX_PROGRAMS];
    bool interpret_only;   // tests: every run through the evaluator
    int32_t compiled_runs; // tests: runs that took the bound nodes
    Node nodes[MAX_NODES];  // the typed tree of the code being bound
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
    Node &n = g_compiled.nodes[p->node_count];
    n = Node{};
    n.op = op;
    n.type = type;
    n.a = n.b = n.c = -1;
    n.slot = -1;
    return p->node_count++;
}

Node &node(Binder &, int16_t i) { return g_compiled.nodes[i]; }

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

// ---------------------------------------------------------------------------
// Laying out the steps
// ---------------------------------------------------------------------------
// The truths of a comparison code by the order of its operands (below, at,
// above; unordered numbers are equal to nothing, so only <> holds).
uint8_t order_truths(uint8_t code) {
    return static_cast<uint8_t>((ezcompare_result(code, -1) ? 1 : 0) | (ezcompare_result(code, 0) ? 2 : 0) |
                                (ezcompare_result(code, 1) ? 4 : 0) | (code == EZ_NE ? 8 : 0));
}

// A fixed piece of a record: a character or date field, DTOC or DTOS of
// one, or SUBSTR of one with constant start and count (the piece the
// evaluator cuts, worked out once).
struct Piece {
    int8_t slot;
    int32_t offset;
    int32_t width;
};

bool piece_of(const Node *nodes, int16_t i, Piece &out) {
    const Node &n = nodes[i];
    switch (n.op) {
    case S_FIELD:
        out = {n.slot, n.offset, n.width};
        return true;
    case S_SAME: return piece_of(nodes, n.a, out);
    case S_SUBSTR: {
        if (nodes[n.b].op != N_CONST || nodes[n.c].op != N_CONST || !piece_of(nodes, n.a, out)) return false;
        if (out.width == 0) return true;
        const int32_t start = std::clamp(ezinteger_part(nodes[n.b].number), 1, out.width);
        const int32_t wanted = std::max(ezinteger_part(nodes[n.c].number), 0);
        out.offset += start - 1;
        out.width = std::min(wanted, out.width - (start - 1));
        return true;
    }
    default: return false;
    }
}

struct Layout {
    Program *prog;
    const Node *nodes;
    int conditional;  // inside a part that may not run (behind .AND., .OR., IIF)
    // Numeric fields converted where every run passes: later reads of the
    // same field take that register.
    int16_t converted[MAX_NODES];
    int16_t converted_count;
    bool ok;
};

Step &new_step(Layout &l, StepOp op, int16_t dst) {
    Program *p = l.prog;
    static Step overflow;
    if (p->step_count >= MAX_STEPS) {
        l.ok = false;
        overflow = Step{};
        return overflow;
    }
    Step &s = p->steps[p->step_count++];
    s = Step{};
    s.op = op;
    s.dst = dst;
    s.a = s.b = s.c = -1;
    s.slot = -1;
    s.exit_on = -1;
    return s;
}

// The step index a jump made now will be patched with later.
int16_t here(const Layout &l) { return l.prog->step_count; }

int16_t lay(Layout &l, int16_t i);

// A comparison of texts where one side is a fixed piece of a record, read
// as it is or upper-cased, and the other a constant: the length compared
// is known now.
bool lay_fixed_compare(Layout &l, int16_t i) {
    const Node *nodes = l.nodes;
    const Node &n = nodes[i];
    int16_t side = n.a, constant = n.b;
    bool constant_first = false;
    if (nodes[n.a].op == S_CONST) {
        side = n.b;
        constant = n.a;
        constant_first = true;
    }
    if (nodes[constant].op != S_CONST) return false;
    const bool upper = nodes[side].op == S_UPPER;
    Piece piece{};
    if (!piece_of(nodes, upper ? nodes[side].a : side, piece)) return false;
    Step &s = new_step(l, upper ? T_CMP_UPPER : T_CMP_FIELD, i);
    s.slot = piece.slot;
    s.offset = piece.offset;
    s.width = std::min(piece.width, nodes[constant].width);
    s.text = nodes[constant].text;
    s.constant_first = constant_first;
    s.order = order_truths(n.compare);
    return true;
}

int16_t lay_number_field(Layout &l, int16_t i) {
    const Node &n = l.nodes[i];
    for (int16_t k = 0; k < l.converted_count; ++k) {
        const Node &o = l.nodes[l.converted[k]];
        if (o.slot == n.slot && o.offset == n.offset && o.width == n.width) return l.converted[k];
    }
    Step &s = new_step(l, T_NUMBER, i);
    s.slot = n.slot;
    s.offset = n.offset;
    s.width = n.width;
    if (l.conditional == 0) l.converted[l.converted_count++] = i;
    return i;
}

// The step of a node laid out as one step that writes the node's register
// and was laid last: its result can go straight to another register, and a
// comparison can take the jump behind it.  Not for nodes of several steps
// or none, nor for numeric fields, whose register later reads may share.
Step *sole_step(Layout &l, int16_t node, int16_t reg) {
    switch (l.nodes[node].op) {
    case L_AND: case L_OR: case N_IIF: case L_IIF: case S_IIF:
    case N_CONST: case L_CONST: case S_CONST: case S_SAME: case N_FIELD: return nullptr;
    default: break;
    }
    if (!l.ok || reg != node || l.prog->step_count == 0) return nullptr;
    Step &s = l.prog->steps[l.prog->step_count - 1];
    return s.dst == reg ? &s : nullptr;
}

bool is_comparison(const Step *s) {
    return s != nullptr && s->exit_on < 0 &&
           (s->op == T_CMP_N || s->op == T_CMP_S || s->op == T_CMP_FIELD || s->op == T_CMP_UPPER);
}

StepOp move_for(char type) { return type == 'N' ? T_MOVE_N : (type == 'L' ? T_MOVE_L : T_MOVE_T); }

// Node i takes the value of register value, laid out just now for node
// source: the step that made it writes i's register, or a move does.
void give(Layout &l, int16_t i, int16_t source, int16_t value) {
    Step *s = sole_step(l, source, value);
    if (s != nullptr) s->dst = i;
    else new_step(l, move_for(l.nodes[i].type), i).a = value;
}

// A step that goes on at a step laid later: a comparison just laid for
// node source takes the jump itself (when its truth is when), else a jump
// step on register value is laid.  Returns the step to patch.
int16_t jump_after(Layout &l, int16_t i, int16_t source, int16_t value, StepOp jump, int8_t when) {
    Step *s = sole_step(l, source, value);
    if (is_comparison(s)) {
        s->exit_on = when;
        if (jump != T_ELSE_JUMP) s->dst = i;
        return static_cast<int16_t>(here(l) - 1);
    }
    const int16_t at = here(l);
    new_step(l, jump, i).a = value;
    return at;
}

void patch(Layout &l, int16_t at) {
    if (l.ok) l.prog->steps[at].jump = here(l);
}

// .AND., .OR.: the left operand, the short cut, the right operand.
int16_t lay_junction(Layout &l, int16_t i, StepOp jump) {
    const Node &n = l.nodes[i];
    const int16_t left = lay(l, n.a);
    const int16_t at = jump_after(l, i, n.a, left, jump, jump == T_AND_JUMP ? 0 : 1);
    ++l.conditional;
    const int16_t right = lay(l, n.b);
    --l.conditional;
    give(l, i, n.b, right);
    patch(l, at);
    return i;
}

// IIF: the condition, then one of the two values.
int16_t lay_choice(Layout &l, int16_t i) {
    const Node &n = l.nodes[i];
    const int16_t condition = lay(l, n.a);
    const int16_t to_else = jump_after(l, i, n.a, condition, T_ELSE_JUMP, 0);
    ++l.conditional;
    const int16_t yes = lay(l, n.b);
    give(l, i, n.b, yes);
    const int16_t to_end = here(l);
    new_step(l, T_JUMP, i);
    patch(l, to_else);
    const int16_t no = lay(l, n.c);
    give(l, i, n.c, no);
    --l.conditional;
    patch(l, to_end);
    return i;
}

// .NOT. of a comparison is the comparison with every truth turned.
int16_t lay_not(Layout &l, int16_t i) {
    const int16_t value = lay(l, l.nodes[i].a);
    Step *s = sole_step(l, l.nodes[i].a, value);
    if (is_comparison(s)) {
        s->order ^= 0xF;
        s->dst = i;
        return i;
    }
    new_step(l, T_NOT, i).a = value;
    return i;
}

// Lays out the steps of node i; returns the register that holds its value.
int16_t lay(Layout &l, int16_t i) {
    if (!l.ok) return i;
    const Node &n = l.nodes[i];
    Reg &r = l.prog->regs[i];
    StepOp op;
    switch (n.op) {
    case N_CONST: r.n = n.number; return i;
    case L_CONST: r.l = n.number != 0 ? 1 : 0; return i;
    case S_CONST: r.t = {n.text, n.width}; return i;
    case N_FIELD: return lay_number_field(l, i);
    case S_SAME: return lay(l, n.a);
    case L_NOT: return lay_not(l, i);
    case L_AND: return lay_junction(l, i, T_AND_JUMP);
    case L_OR: return lay_junction(l, i, T_OR_JUMP);
    case N_IIF:
    case L_IIF:
    case S_IIF: return lay_choice(l, i);
    case L_CMP_S:
        if (lay_fixed_compare(l, i)) return i;
        op = T_CMP_S;
        break;
    case S_FIELD:
    case S_SUBSTR: {
        Piece piece{};
        if (piece_of(l.nodes, i, piece)) {
            Step &s = new_step(l, T_FIELD, i);
            s.slot = piece.slot;
            s.offset = piece.offset;
            s.width = piece.width;
            return i;
        }
        op = T_SUBSTR;
        break;
    }
    case L_FIELD: op = T_LOGICAL; break;
    case N_ADD: op = T_ADD; break;
    case N_SUB: op = T_SUB; break;
    case N_MUL: op = T_MUL; break;
    case N_DIV: op = T_DIV; break;
    case N_POW: op = T_POW; break;
    case N_RECNO: op = T_RECNO; break;
    case N_VAL: op = T_VAL; break;
    case L_CMP_N: op = T_CMP_N; break;
    case L_CONTAINS: op = T_CONTAINS; break;
    case L_DELETED: op = T_DELETED; break;
    case S_CONCAT: op = T_CONCAT; break;
    case S_MINUS: op = T_MINUS; break;
    case S_DATE: op = T_DATE; break;
    case S_TIME: op = T_TIME; break;
    case S_DEL: op = T_DEL; break;
    case S_STR: op = T_STR; break;
    case S_UPPER: op = T_UPPER; break;
    case S_CTOD: op = T_CTOD; break;
    default: l.ok = false; return i;
    }
    // Operands first, in written order, then the node's own step.
    const int16_t a = n.a >= 0 ? lay(l, n.a) : -1;
    const int16_t b = n.b >= 0 ? lay(l, n.b) : -1;
    const int16_t c = n.c >= 0 ? lay(l, n.c) : -1;
    Step &s = new_step(l, op, i);
    s.a = a;
    s.b = b;
    s.c = c;
    s.slot = n.slot;
    s.offset = n.offset;
    s.width = n.width;
    s.count = n.count;
    s.scratch = n.scratch;
    s.order = order_truths(n.compare);
    return i;
}

void bind_program(Program &p, int32_t area_size) {
    p.bound = true;
    p.usable = false;
    p.generation = dzopen_generation();
    p.area_size = area_size;
    p.node_count = 0;
    p.step_count = 0;
    p.slot_count = 0;
    const int16_t home = ezstored_database(p.code);
    // The evaluator makes the home database the selected one only when it
    // is open; RECNO() and the others then read it, so it must be open.
    Binder b{&p, 0, 0, true};
    const uint8_t *at = p.code + EZ_OFF_TEXT + p.code[EZ_OFF_TEXT_LENGTH];
    Shape s{};
    const int16_t root = bind(b, at, 0, dzdatabase(home) != nullptr ? home : static_cast<int16_t>(-1), s);
    if (!b.ok || root < 0 || b.high > area_size) return;
    Layout l{};
    l.prog = &p;
    l.nodes = g_compiled.nodes;
    l.ok = true;
    p.result = lay(l, root);
    new_step(l, T_END, root);
    if (!l.ok) return;
    p.type = g_compiled.nodes[root].type;
    p.usable = true;
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------
// The truth of a comparison from its order truths: below 0, at 1, above 2,
// unordered 3.
inline int32_t truth(uint8_t truths, int place) { return (truths >> place) & 1; }

inline int place_of(int cmp) { return cmp < 0 ? 0 : (cmp == 0 ? 1 : 2); }

// Byte-wise order of n bytes (unsigned); short texts without a call.
inline int order(const uint8_t *a, const uint8_t *b, int32_t n) {
    if (n > 16) return std::memcmp(a, b, static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
}

// The same with the letters of a upper-cased.
inline int order_upper(const uint8_t *a, const uint8_t *b, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int x = uzupper(static_cast<int>(a[k]));
        if (x != b[k]) return x < b[k] ? -1 : 1;
    }
    return 0;
}

Text str_text(const Step &s, const Reg *r, uint8_t *own) {
    const double value = r[s.a].n;
    int32_t length = s.count >= 2 ? ezinteger_part(r[s.b].n) : 10;
    int32_t decimals = s.count >= 3 ? ezinteger_part(r[s.c].n) : 0;
    length = std::clamp(length, 0, STR_MAX);
    decimals = std::clamp(decimals, -STR_MAX, STR_MAX);
    if (length == 0) return {own, 0};
    const char *t = czdtoa(value, static_cast<int16_t>(length), static_cast<int16_t>(decimals));
    const size_t size = std::min<size_t>(std::strlen(t), STR_MAX);
    std::memcpy(own, t, size);
    return {own, static_cast<int32_t>(size)};
}

Text joined(const Step &s, const Reg *r, uint8_t *own) {
    const Text a = r[s.a].t, b = r[s.b].t;
    int32_t kept = a.n;
    if (s.op == T_MINUS)
        while (kept > 0 && a.p[kept - 1] == ' ') --kept;
    if (kept > 0) std::memcpy(own, a.p, static_cast<size_t>(kept));
    if (b.n > 0) std::memcpy(own + kept, b.p, static_cast<size_t>(b.n));
    if (a.n > kept) std::memset(own + kept + b.n, ' ', static_cast<size_t>(a.n - kept));
    return {own, a.n + b.n};
}

Text today(uint8_t *own) {
    int year, month, day;
    pl_today(&year, &month, &day);
    ezput_digits(own, year, 4);
    ezput_digits(own + 4, month, 2);
    ezput_digits(own + 6, day, 2);
    return {own, DATE_SIZE};
}

Text now(uint8_t *own) {
    int hour, minute, second, hundredths;
    pl_time_of_day(&hour, &minute, &second, &hundredths);
    ezput_digits(own, hour, 2);
    own[2] = ':';
    ezput_digits(own + 3, minute, 2);
    own[5] = ':';
    ezput_digits(own + 6, second, 2);
    return {own, 8};
}

Text substring(const Step &s, const Reg *r) {
    const Text t = r[s.a].t;
    if (t.n == 0) return {t.p, 0};
    const int32_t start = std::clamp(ezinteger_part(r[s.b].n), 1, t.n);
    const int32_t wanted = std::max(ezinteger_part(r[s.c].n), 0);
    return {t.p + start - 1, std::min(wanted, t.n - (start - 1))};
}

Text date_of(const Text t, uint8_t *own) {
    if (t.n >= DATE_SIZE) return {t.p, DATE_SIZE};
    if (t.n > 0) std::memcpy(own, t.p, static_cast<size_t>(t.n));
    std::memset(own + t.n, ' ', static_cast<size_t>(DATE_SIZE - t.n));
    return {own, DATE_SIZE};
}

// Runs the steps of p on the record buffers of its slots.
void run_steps(Program &p, const uint8_t *const *buffer, const DATABASE *const *database) {
    Reg *r = p.regs;
    const Step *steps = p.steps;
    for (int16_t k = 0;;) {
        const Step &s = steps[k++];
        Reg &d = r[s.dst];
        switch (s.op) {
        case T_FIELD: d.t = {buffer[s.slot] + s.offset, s.width}; break;
        case T_NUMBER:
            d.n = czatod(reinterpret_cast<const char *>(buffer[s.slot] + s.offset), static_cast<int16_t>(s.width));
            break;
        case T_LOGICAL: {
            const uint8_t c = buffer[s.slot][s.offset];
            d.l = c != 0 && std::strchr("YyTt1", c) != nullptr;
            break;
        }
        case T_ADD: d.n = r[s.a].n + r[s.b].n; break;
        case T_SUB: d.n = r[s.a].n - r[s.b].n; break;
        case T_MUL: d.n = r[s.a].n * r[s.b].n; break;
        case T_DIV: d.n = r[s.b].n == 0.0 ? 0.0 : r[s.a].n / r[s.b].n; break;
        case T_POW: d.n = std::pow(r[s.a].n, r[s.b].n); break;
        case T_RECNO: d.n = database[s.slot]->current_record; break;
        case T_VAL: {
            int32_t used = 0;
            d.n = czdecimal(reinterpret_cast<const char *>(r[s.a].t.p), r[s.a].t.n, &used);
            break;
        }
        case T_NOT: d.l = r[s.a].l == 0; break;
        case T_CMP_N: {
            const double a = r[s.a].n, b = r[s.b].n;
            d.l = truth(s.order, std::isunordered(a, b) ? 3 : (a >= b) + (a > b));
            if (d.l == s.exit_on) k = s.jump;
            break;
        }
        case T_CMP_S: {
            const Text a = r[s.a].t, b = r[s.b].t;
            d.l = truth(s.order, place_of(order(a.p, b.p, std::min(a.n, b.n))));
            if (d.l == s.exit_on) k = s.jump;
            break;
        }
        case T_CMP_FIELD: {
            const int cmp = order(buffer[s.slot] + s.offset, s.text, s.width);
            d.l = truth(s.order, place_of(s.constant_first ? -cmp : cmp));
            if (d.l == s.exit_on) k = s.jump;
            break;
        }
        case T_CMP_UPPER: {
            const int cmp = order_upper(buffer[s.slot] + s.offset, s.text, s.width);
            d.l = truth(s.order, place_of(s.constant_first ? -cmp : cmp));
            if (d.l == s.exit_on) k = s.jump;
            break;
        }
        case T_CONTAINS: d.l = ezcontains(r[s.a].t.p, r[s.a].t.n, r[s.b].t.p, r[s.b].t.n); break;
        case T_DELETED: d.l = buffer[s.slot][0] == '*'; break;
        case T_CONCAT:
        case T_MINUS: d.t = joined(s, r, g_compiled.scratch + s.scratch); break;
        case T_DATE: d.t = today(g_compiled.scratch + s.scratch); break;
        case T_TIME: d.t = now(g_compiled.scratch + s.scratch); break;
        case T_DEL: d.t = {buffer[s.slot], 1}; break;
        case T_STR: d.t = str_text(s, r, g_compiled.scratch + s.scratch); break;
        case T_SUBSTR: d.t = substring(s, r); break;
        case T_UPPER: {
            const Text t = r[s.a].t;
            uint8_t *own = g_compiled.scratch + s.scratch;
            for (int32_t j = 0; j < t.n; ++j) own[j] = static_cast<uint8_t>(uzupper(static_cast<int>(t.p[j])));
            d.t = {own, t.n};
            break;
        }
        case T_CTOD: d.t = date_of(r[s.a].t, g_compiled.scratch + s.scratch); break;
        case T_MOVE_N: d.n = r[s.a].n; break;
        case T_MOVE_L: d.l = r[s.a].l; break;
        case T_MOVE_T: d.t = r[s.a].t; break;
        // Both operands run in the evaluator too; they cannot fail here, so
        // the second is left out when the first decides.
        case T_AND_JUMP:
            d.l = r[s.a].l;
            if (d.l == 0) k = s.jump;
            break;
        case T_OR_JUMP:
            d.l = r[s.a].l;
            if (d.l != 0) k = s.jump;
            break;
        case T_ELSE_JUMP:
            if (r[s.a].l == 0) k = s.jump;
            break;
        case T_JUMP: k = s.jump; break;
        case T_END: return;
        }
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
    // The record buffers as they are now (the database routines put the old
    // record's buffer in place while they work on it).
    const uint8_t *buffer[MAX_SLOTS];
    const DATABASE *database[MAX_SLOTS];
    for (int s = 0; s < p->slot_count; ++s) {
        const DATABASE *db = p->slot_db[s];
        if (db->buffer == nullptr) return 0;
        database[s] = db;
        buffer[s] = reinterpret_cast<const uint8_t *>(db->buffer);
    }
    run_steps(*p, buffer, database);
    const Reg &result = p->regs[p->result];
    int32_t n = 0;
    switch (p->type) {
    case 'N':
        std::memcpy(area, &result.n, sizeof result.n);
        n = NUMBER_SIZE;
        break;
    case 'L': {
        const int16_t word = static_cast<int16_t>(result.l);
        std::memcpy(area, &word, sizeof word);
        n = LOGICAL_SIZE;
        break;
    }
    default:
        if (result.t.n > 0) std::memmove(area, result.t.p, static_cast<size_t>(result.t.n));
        n = result.t.n;
        break;
    }
    if (n < size) area[n] = 0;
    *type = p->type;
    *length = n;
    ++g_compiled.compiled_runs;
    return 1;
}

void ezinterpret_only(bool on) { g_compiled.interpret_only = on; }
int32_t ezcompiled_runs() { return g_compiled.compiled_runs; }
