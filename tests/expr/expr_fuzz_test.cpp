// Random expressions over the fixture databases: whatever the text, the
// compiler and evaluator must neither crash nor touch memory outside the
// work area (the sanitizer build checks that), every failure must be
// reported exactly once through the error window, every success must leave
// a typed result at the start of the work area, and the selection must be
// given back.
//
// By default it runs for about two seconds.  QX_EXPR_FUZZ_SECONDS sets a
// longer run, QX_EXPR_FUZZ_SEED a fixed seed; the seed and the count of
// inputs are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pool.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "expr/expr.h"
#include "expr/expr_env.h"
#include "expr/expr_internal.h"
#include "platform/platform.h"

namespace {

const char *const TOKENS[] = {
    // fields of every type, with and without an alias
    "NAME", "AGE", "SALARY", "BORN", "ACTIVE", "NOTES", "RATE", "WIDE", "name", "PEOPLE->AGE",
    "CUSTOMER->CITY", "customer->name", "NOPE->NAME", "CUSTOMER->", "->", "A.AND.B", "NAMEXXXXXXXXX",
    // functions
    "DATE(", "DTOC(", "DTOS(", "CTOD(", "RECNO(", "RECCOUNT(", "TIME(", "STR(", "VAL(", "SUBSTR(", "IIF(",
    "DELETED(", "DEL(", "UPPER(", "upper(", "UPPE(", "DATE()", "RECNO()",
    // constants
    "0", "1", "-5", "3.14159", "42.", "1e308", "1e-400", "1e99999", "007", "0x1F", ".5", "1.AND.", "2.OR.",
    "'abc'", "''", "\"x y\"", "'AB '", "'19880430'", "'12.5ABC'", "'", "\"", ".T.", ".F.", ".TRUE.", ".false.",
    // operators
    "+", "-", "*", "/", "**", "^", ".AND.", ".OR.", ".NOT.", ".and.", ">=", "<=", ">", "<", "=", "<>", "#", "$",
    // punctuation
    "(", ")", ",", " ", "  ", "\t", ".", ":", "\\",
};
constexpr size_t TOKEN_COUNT = sizeof TOKENS / sizeof TOKENS[0];

// An expression of the wanted type ('C', 'D', 'L', 'N'), mostly well typed,
// so that the evaluator gets deep into its operators and functions.
std::string typed(std::mt19937 &rng, char type, int depth) {
    std::uniform_int_distribution<int> pick(0, 99);
    auto one = [&](std::initializer_list<const char *> list) {
        return std::string(*(list.begin() + std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)));
    };
    const bool leaf = depth <= 0 || pick(rng) < 30;
    const int p = pick(rng);
    switch (type) {
    case 'N':
        if (leaf) return one({"AGE", "SALARY", "RATE", "PEOPLE->AGE", "0", "1", "2.5", "-3", "1e300", "RECNO()",
                              "RECCOUNT()", "7"});
        if (p < 50)
            return "(" + typed(rng, 'N', depth - 1) + one({"+", "-", "*", "/", "**", "^"}) + typed(rng, 'N', depth - 1) + ")";
        if (p < 60) return "-" + typed(rng, 'N', depth - 1);
        if (p < 75) return "VAL(" + typed(rng, 'C', depth - 1) + ")";
        return "IIF(" + typed(rng, 'L', depth - 1) + "," + typed(rng, 'N', depth - 1) + "," + typed(rng, 'N', depth - 1) + ")";
    case 'C':
        if (leaf) return one({"NAME", "CUSTOMER->CITY", "customer->name", "'abc'", "''", "'AB '", "\"x\"", "TIME()",
                              "DEL()", "'12.5ABC'", "WIDE"});
        if (p < 30) return "(" + typed(rng, 'C', depth - 1) + one({"+", "-"}) + typed(rng, 'C', depth - 1) + ")";
        if (p < 45) {
            std::string t = "STR(" + typed(rng, 'N', depth - 1);
            if (pick(rng) < 60) t += "," + typed(rng, 'N', depth - 1);
            if (pick(rng) < 40) t += "," + typed(rng, 'N', depth - 1);
            return t + ")";
        }
        if (p < 60)
            return "SUBSTR(" + typed(rng, 'C', depth - 1) + "," + typed(rng, 'N', depth - 1) + "," + typed(rng, 'N', depth - 1) + ")";
        if (p < 70) return "UPPER(" + typed(rng, 'C', depth - 1) + ")";
        if (p < 80) return one({"DTOC(", "DTOS("}) + typed(rng, 'D', depth - 1) + ")";
        return "IIF(" + typed(rng, 'L', depth - 1) + "," + typed(rng, 'C', depth - 1) + "," + typed(rng, 'C', depth - 1) + ")";
    case 'D':
        if (leaf) return one({"BORN", "DATE()", "CTOD('19880430')"});
        if (p < 50) return "CTOD(" + typed(rng, 'C', depth - 1) + ")";
        return "IIF(" + typed(rng, 'L', depth - 1) + "," + typed(rng, 'D', depth - 1) + "," + typed(rng, 'D', depth - 1) + ")";
    default:
        if (leaf) return one({"ACTIVE", ".T.", ".f.", "DELETED()"});
        if (p < 25) return "(" + typed(rng, 'L', depth - 1) + one({" .AND. ", " .OR. "}) + typed(rng, 'L', depth - 1) + ")";
        if (p < 35) return ".NOT. (" + typed(rng, 'L', depth - 1) + ")";
        if (p < 85) {
            const char t = "NCDN"[pick(rng) % 4];
            return "(" + typed(rng, t, depth - 1) + one({">=", "<=", ">", "<", "=", "<>", "#"}) + typed(rng, t, depth - 1) + ")";
        }
        return "(" + typed(rng, 'C', depth - 1) + " $ " + typed(rng, 'C', depth - 1) + ")";
    }
}

std::string random_text(std::mt19937 &rng) {
    std::uniform_int_distribution<int> shape(0, 99);
    std::string text;
    const int form = shape(rng);
    if (form >= 40) {
        text = typed(rng, "CDLN"[shape(rng) % 4], 1 + shape(rng) % 4);
        if (form >= 85 && !text.empty()) {
            // one byte changed, dropped or doubled
            const size_t at = static_cast<size_t>(shape(rng)) % text.size();
            const int how = shape(rng) % 3;
            if (how == 0) text[at] = static_cast<char>(1 + shape(rng) * 255 / 100);
            else if (how == 1) text.erase(at, 1);
            else text.insert(at, 1, text[at]);
        }
        return text;
    }
    if (form < 5) {
        // deep nesting around the 64-entry operator stack
        const int depth = 50 + shape(rng) % 30;
        const char *open = form < 3 ? "(" : "UPPER(";
        for (int i = 0; i < depth; ++i) text += open;
        text += form < 3 ? "1" : "'a'";
        for (int i = 0; i < depth; ++i) text += ")";
        return text;
    }
    if (form < 8) {
        // long constants around the 255-byte limit
        text = "'" + std::string(240 + shape(rng) % 30, 'q') + "'";
        return text;
    }
    if (form < 12) {
        // wide character results: repeated concatenation
        text = "NAME";
        const int n = 1 + shape(rng) % 40;
        for (int i = 0; i < n; ++i) text += shape(rng) < 50 ? "+NAME" : "-'" + std::string(shape(rng) % 20, ' ') + "'";
        return text;
    }
    const int tokens = 1 + shape(rng) % 24;
    for (int i = 0; i < tokens; ++i) {
        if (shape(rng) < 4) {
            text += static_cast<char>(1 + shape(rng) * 255 / 100);  // any byte but the zero
        } else {
            text += TOKENS[std::uniform_int_distribution<size_t>(0, TOKEN_COUNT - 1)(rng)];
        }
        if (shape(rng) < 50) text += ' ';
    }
    return text;
}

bool valid_type(int16_t type) { return type == 'C' || type == 'D' || type == 'L' || type == 'N'; }

// What a run gave, as one comparable text: failure and its error number,
// or the type and the result's bytes up to its trailing zero.
struct Outcome {
    std::string text;
};
Outcome outcome(const char *result) {
    if (result == nullptr) return {"failed " + std::to_string(uzlast_error()) + " " + std::to_string(eztype())};
    const char type = static_cast<char>(eztype());
    const size_t room = static_cast<size_t>(dzwork_end() - result);
    const size_t size = type == 'N' ? 8 : (type == 'L' ? 2 : std::min(room, strnlen(result, room) + 1));
    if (type == 'N') {
        // A NaN is a NaN: its sign bit depends on the instructions the
        // compiler chose, not on the expression.
        double v;
        std::memcpy(&v, result, sizeof v);
        if (std::isnan(v)) return {"N NaN"};
    }
    return {std::string(1, type) + std::string(result, size)};
}
Outcome run_once(const EXPR_CODE *code) {
    pl_start_script("Enter");
    uzset_last_error(0);
    return outcome(ezrun(code));
}

TEST(ExprFuzz, RandomTextsNeverCrashAndAlwaysReport) {
    const ExprFixture &f = expr_fixture();
    const char *seconds_text = std::getenv("QX_EXPR_FUZZ_SECONDS");
    const char *seed_text = std::getenv("QX_EXPR_FUZZ_SEED");
    const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 2.0;
    const uint32_t seed = seed_text != nullptr ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                                               : static_cast<uint32_t>(std::random_device{}());
    std::mt19937 rng(seed);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long inputs = 0, successes = 0, bound = 0;
    while (std::chrono::steady_clock::now() < stop) {
        const std::string text = random_text(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", input " + std::to_string(inputs) + ": " + text);
        ++inputs;
        const int16_t selected = (rng() & 1) != 0 ? f.people : f.customer;
        dzselect(selected);
        // One key for at most one error window; a second report would find
        // no key and end the run with a clear failure.
        pl_start_script("Enter");
        uzset_last_error(0);

        EXPR_CODE *code = nullptr;
        const int16_t length = ezcompile(text.c_str(), &code);
        if (length < 0) {
            ASSERT_EQ(pl_script_keys_left(), 0) << "compile failure without a report";
            ASSERT_GE(uzlast_error(), 500);
            ASSERT_LE(uzlast_error(), 590);
            ASSERT_EQ(dzselected(), selected);
            continue;
        }
        ASSERT_EQ(pl_script_keys_left(), 1) << "report from a successful compile";
        ASSERT_GT(length, 11 + static_cast<int>(text.size()) + 1);
        ASSERT_EQ(std::memcmp(code + 11, text.c_str(), text.size() + 1), 0);

        // Run it while the other database is selected: it must still work on
        // its own database and give the selection back.
        const int16_t other = selected == f.people ? f.customer : f.people;
        // First through the node-by-node evaluator, then (when it binds)
        // through the bound program: both must give the same, byte for byte.
        dzselect(other);
        ezinterpret_only(true);
        const Outcome evaluated = run_once(code);
        ezinterpret_only(false);
        pl_start_script("Enter");
        uzset_last_error(0);
        const int32_t runs = ezcompiled_runs();
        const char *result = ezrun(code);
        bound += ezcompiled_runs() - runs;
        const Outcome again = outcome(result);
        hzrelease(code);
        ASSERT_EQ(evaluated.text, again.text) << "the bound program and the evaluator disagree";
        ASSERT_EQ(dzselected(), other);
        if (result == nullptr) {
            ASSERT_EQ(pl_script_keys_left(), 0) << "run failure without a report";
            ASSERT_EQ(eztype(), -1);
            ASSERT_GE(uzlast_error(), 500);
            ASSERT_LE(uzlast_error(), 590);
        } else {
            ASSERT_EQ(pl_script_keys_left(), 1) << "report from a successful run";
            ASSERT_EQ(result, dzwork_start());
            ASSERT_TRUE(valid_type(eztype())) << eztype();
            ++successes;
        }
    }
    std::printf("expression fuzz: seed %u, %ld inputs, %ld evaluated without error, %ld bound, %.1f s\n", seed,
                inputs, successes, bound, seconds);
    EXPECT_GT(successes, 0) << "the generator produced no valid expression";
    EXPECT_GT(bound, 0) << "no expression ran bound";
}

}  // namespace
