// PC key codes: the keys that are characters, and the extended keys (scan
// code x 256), as pl_key_read gives them.  Constants only.
#pragma once

#include <cstdint>

// The PC key codes by name.
namespace plkey {
// The keys that are control characters: their codes.
constexpr int32_t Backspace = 8;  // Backspace
constexpr int32_t Tab = 9;  // Tab
constexpr int32_t Enter = 13;  // Enter
constexpr int32_t Esc = 27;  // Esc
// The key code of Ctrl with the letter upper (an upper-case A to Z): 1 to
// 26.  Other characters are not checked.
constexpr int32_t ctrl(char upper) { return upper - 'A' + 1; }

// The extended keys: scan code x 256.
constexpr int32_t F1 = 0x3B00;  // F1
constexpr int32_t F2 = 0x3C00;  // F2
constexpr int32_t F3 = 0x3D00;  // F3
constexpr int32_t F4 = 0x3E00;  // F4
constexpr int32_t F5 = 0x3F00;  // F5
constexpr int32_t F6 = 0x4000;  // F6
constexpr int32_t F7 = 0x4100;  // F7
constexpr int32_t F8 = 0x4200;  // F8
constexpr int32_t F9 = 0x4300;  // F9
constexpr int32_t F10 = 0x4400;  // F10
constexpr int32_t Home = 0x4700;  // Home
constexpr int32_t Up = 0x4800;  // cursor Up
constexpr int32_t PgUp = 0x4900;  // Page Up
constexpr int32_t Left = 0x4B00;  // cursor Left
constexpr int32_t Right = 0x4D00;  // cursor Right
constexpr int32_t End = 0x4F00;  // End
constexpr int32_t Down = 0x5000;  // cursor Down
constexpr int32_t PgDn = 0x5100;  // Page Down
constexpr int32_t Ins = 0x5200;  // Insert
constexpr int32_t Del = 0x5300;  // Delete
constexpr int32_t ShiftTab = 0x0F00;  // Shift+Tab
constexpr int32_t CtrlLeft = 0x7300;  // Ctrl+Left
constexpr int32_t CtrlRight = 0x7400;  // Ctrl+Right
constexpr int32_t CtrlEnd = 0x7500;  // Ctrl+End
constexpr int32_t CtrlPgDn = 0x7600;  // Ctrl+Page Down
constexpr int32_t CtrlHome = 0x7700;  // Ctrl+Home
constexpr int32_t CtrlPgUp = 0x8400;  // Ctrl+Page Up

// Scan codes of the letter keys A..Z, which Alt+letter gives times 256.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// The key code of Alt with digit (0 to 9, not checked): Alt+1..Alt+9 are
// 0x7800..0x8000, Alt+0 is 0x8100.
constexpr int32_t alt_digit(int digit) { return (digit == 0 ? 0x81 : 0x77 + digit) * 256; }
// The key code of Alt with the letter upper (an upper-case A to Z, not
// checked): the letter key's scan code x 256.
constexpr int32_t alt_letter(char upper) { return kLetterScan[upper - 'A'] * 256; }
}  // namespace plkey
