// Helpers shared by the expression compiler and the evaluator.
#pragma once

#include <cstdint>

// Doubles and field references are stored with the little-endian helpers
// of core/file.h (uzput_double / uzget_double, uzput32 / uzget32).

// Offsets of the header of a compiled expression.
constexpr int EZ_OFF_DATABASE = 1;  // 8-byte double after the code 3
constexpr int EZ_OFF_TEXT_CODE = 9;
constexpr int EZ_OFF_TEXT_LENGTH = 10;
constexpr int EZ_OFF_TEXT = 11;
