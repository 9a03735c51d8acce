// PC key codes: the keys that are characters, and the extended keys (scan
// code x 256).
#pragma once

#include <cstdint>

namespace plkey {
constexpr int32_t Backspace = 8, Tab = 9, Enter = 13, Esc = 27;
// Ctrl+A..Ctrl+Z: 1 to 26.
constexpr int32_t ctrl(char upper) { return upper - 'A' + 1; }

constexpr int32_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;
constexpr int32_t F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr int32_t Home = 0x4700, Up = 0x4800, PgUp = 0x4900, Left = 0x4B00, Right = 0x4D00;
constexpr int32_t End = 0x4F00, Down = 0x5000, PgDn = 0x5100, Ins = 0x5200, Del = 0x5300;
constexpr int32_t ShiftTab = 0x0F00;
constexpr int32_t CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlEnd = 0x7500, CtrlPgDn = 0x7600;
constexpr int32_t CtrlHome = 0x7700, CtrlPgUp = 0x8400;

// Scan codes of the letter keys A..Z, which Alt+letter gives times 256.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// Alt+1..Alt+9, Alt+0.
constexpr int32_t alt_digit(int digit) { return (digit == 0 ? 0x81 : 0x77 + digit) * 256; }
constexpr int32_t alt_letter(char upper) { return kLetterScan[upper - 'A'] * 256; }
}  // namespace plkey
