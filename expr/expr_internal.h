// Helpers shared by the expression compiler and the evaluator.
#pragma once

#include <cstdint>

// Reads the decimal number at the start of text, looking at no more than
// length characters: leading white space, an optional sign, digits with an
// optional decimal point and fraction, an optional exponent.  Stores in *used
// how many characters the number took (0 when the text does not begin with a
// number, in which case the result is 0).  Hexadecimal, "inf" and "nan" are
// not numbers here.
double ezdecimal(const char *text, int32_t length, int32_t *used);

// Doubles and field references are stored with the little-endian helpers
// of core/file.h (uzput_double / uzget_double, uzput32 / uzget32).

// Offsets of the header of a compiled expression.
constexpr int EZ_OFF_DATABASE = 1;  // 8-byte double after the code 3
constexpr int EZ_OFF_TEXT_CODE = 9;
constexpr int EZ_OFF_TEXT_LENGTH = 10;
constexpr int EZ_OFF_TEXT = 11;
