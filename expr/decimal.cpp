// Decimal text to double, for numeric constants and VAL().  The extent of the
// number is found by the plain decimal grammar first, so that neither the
// locale nor the extensions of the C library (hexadecimal, inf, nan) change
// what a text means; the digits are then converted exactly.
#include <charconv>
#include <cmath>

#include "convert/convert.h"
#include "expr/expr_internal.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The order of magnitude of a number whose conversion fell out of range:
// above 0 it overflowed, otherwise it underflowed.  Saturates.
int64_t magnitude(const char *digits, const char *end) {
    int64_t integer = 0;  // significant digits before the point
    int64_t zeros = 0;    // zeros between the point and the first significant digit
    bool point = false, seen = false;
    const char *p = digits;
    for (; p < end && (is_digit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            point = true;
        } else if (!point) {
            if (*p != '0' || seen) { seen = true; ++integer; }
        } else if (!seen) {
            if (*p == '0') ++zeros; else seen = true;
        }
    }
    int64_t exponent = 0;
    bool negative = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && is_digit(*p); ++p)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
    return integer > 0 ? integer + exponent : exponent - zeros;
}

}  // namespace

double ezdecimal(const char *text, int32_t length, int32_t *used) {
    *used = 0;
    int32_t i = 0;
    while (i < length && is_space(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const int32_t start = i;
    i += czdecimal_length(text + start, length - start);
    if (i == start) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(text + start, text + i, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = magnitude(text + start, text + i) > 0 ? HUGE_VAL : 0.0;
    *used = i;
    return negative ? -value : value;
}
