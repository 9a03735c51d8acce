// Code page 437 and Unicode.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode code point that shows the CP437 character (the control codes
// 1-31 and 127 as the PC showed them: smileys, arrows, the house; 0 as a
// blank).
uint32_t pl_cp437_to_unicode(uint8_t ch);
// The CP437 code of a code point, or -1 when CP437 has none.  ASCII maps to
// itself (including the control codes).
int pl_unicode_to_cp437(uint32_t cp);
// A plain ASCII stand-in for the CP437 character, for terminals that do not
// speak UTF-8: box drawing as + - |, shades and blocks as #, others as ?.
char pl_cp437_to_ascii(uint8_t ch);
// The VT100 line-drawing letter that stands for a code page 437 box, shade
// or symbol character (double lines as single ones), or 0 for none.
char pl_cp437_to_acs(uint8_t ch);
// Writes the UTF-8 form of the code point into out (4 bytes room); returns
// the byte count.
size_t pl_utf8_encode(uint32_t cp, char *out);
