// Helpers shared by the expression compiler and the evaluator.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "expr/expr.h"

// Doubles and field references are stored with the little-endian helpers
// of core/file.h (uzput_double / uzget_double, uzput32 / uzget32).

// Offsets of the header of a compiled expression.
constexpr int EZ_OFF_DATABASE = 1;  // 8-byte double after the code 3
constexpr int EZ_OFF_TEXT_CODE = 9;
constexpr int EZ_OFF_TEXT_LENGTH = 10;
constexpr int EZ_OFF_TEXT = 11;

// ---------------------------------------------------------------------------
// Pieces of the evaluation that the node-by-node evaluator (evaluate.cpp)
// and the bound programs (compiled.cpp) share, so that both give the same.
// ---------------------------------------------------------------------------
// The database reference number stored in a code's header (-1 when it is
// none a database can have).
inline int16_t ezstored_database(const uint8_t *code) {
    const double v = uzget_double(code + EZ_OFF_DATABASE);
    if (!(v >= -1.0 && v <= 32767.0)) return -1;
    return static_cast<int16_t>(v);
}

// The integer part of a number, clamped to 32 bits (NaN counts as 0).
inline int32_t ezinteger_part(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483647.0) return -2147483647;
    return static_cast<int32_t>(v);
}

// count decimal digits of value, with leading zeros.
inline void ezput_digits(uint8_t *to, int value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) to[i] = static_cast<uint8_t>('0' + value % 10);
}

// Does the text at [needle, needle + n) occur in [hay, hay + m)?  An empty
// text always does.
inline bool ezcontains(const uint8_t *needle, int32_t n, const uint8_t *hay, int32_t m) {
    if (n == 0) return true;
    for (int32_t i = 0; i + n <= m; ++i)
        if (hay[i] == needle[0] && std::memcmp(hay + i, needle, static_cast<size_t>(n)) == 0) return true;
    return false;
}

// The truth of comparison code (EZ_GE .. EZ_NE) for an ordering result cmp
// (below, at or above 0).
inline bool ezcompare_result(uint8_t code, int cmp) {
    switch (code) {
    case EZ_GE: return cmp >= 0;
    case EZ_LE: return cmp <= 0;
    case EZ_GT: return cmp > 0;
    case EZ_LT: return cmp < 0;
    case EZ_EQ: return cmp == 0;
    default: return cmp != 0;  // EZ_NE
    }
}

// Bound programs (compiled.cpp).  ezcompile registers every code it makes;
// ezrun first offers the code to ezrun_bound, which runs it from its bound
// nodes when it can: it then leaves the result and its trailing zero at the
// start of area (size bytes), stores the type and the length and returns 1;
// 0 when the code must run through the evaluator.
void ezregister(const EXPR_CODE *code);
int16_t ezrun_bound(const EXPR_CODE *code, uint8_t *area, int32_t size, char *type, int32_t *length);
// Tests: run every code through the evaluator (on) or bound when possible
// (off, the default); the number of runs that took the bound nodes.
void ezinterpret_only(bool on);
int32_t ezcompiled_runs();
