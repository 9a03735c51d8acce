// Helpers shared by the expression compiler and the evaluator.
#pragma once

#include <cstdint>
#include <cstring>

// Reads the decimal number at the start of text, looking at no more than
// length characters: leading white space, an optional sign, digits with an
// optional decimal point and fraction, an optional exponent.  Stores in *used
// how many characters the number took (0 when the text does not begin with a
// number, in which case the result is 0).  Hexadecimal, "inf" and "nan" are
// not numbers here.
double ezdecimal(const char *text, int32_t length, int32_t *used);

// Little-endian byte image of a double stored in a compiled expression.
inline void ezput_double(uint8_t *to, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(bits >> (8 * i));
}
inline double ezget_double(const uint8_t *from) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(from[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// Field references are stored with uzput32 / uzget32 (core/file.h).

// Offsets of the header of a compiled expression.
constexpr int EZ_OFF_DATABASE = 1;  // 8-byte double after the code 3
constexpr int EZ_OFF_TEXT_CODE = 9;
constexpr int EZ_OFF_TEXT_LENGTH = 10;
constexpr int EZ_OFF_TEXT = 11;
