// Character classes and the case of ASCII letters, the same whatever locale
// a program that links the library has set: names, field names, pictures,
// key letters and number texts are classified with these, never with the C
// library's locale-dependent <cctype> routines.  Each takes a character or
// key code c (bytes above 127, signed or not, are no letters, digits or
// blanks); none reports, touches a file or takes a lock.
#pragma once

#include <cstdint>

// True when c is a digit, 0-9.
constexpr bool uzis_digit(int c) { return c >= '0' && c <= '9'; }
// True when c is an ASCII letter, A-Z or a-z.
constexpr bool uzis_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// True when c is a blank, tab, line feed, vertical tab, form feed or
// carriage return.
constexpr bool uzis_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// c in upper case: a-z become A-Z; every other character or key code
// stays as it is.
constexpr int uzupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
// As uzupper for the character c, as a character.
constexpr char uzupper(char c) { return static_cast<char>(uzupper(static_cast<int>(c))); }
