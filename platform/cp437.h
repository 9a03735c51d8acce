// Code page 437 and Unicode: the terminal backend shows the display's
// CP437 cells with these.  Pure routines: none reports, touches a file or
// takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode code point that shows the CP437 character ch (the control
// codes 1-31 and 127 as the PC showed them: smileys, arrows, the house; 0
// as a blank).
uint32_t pl_cp437_to_unicode(uint8_t ch);
// The CP437 code of the code point cp, or -1 when CP437 has none.  ASCII
// (below 0x80) maps to itself, the control codes included; the PC glyphs of
// the control codes map to nothing (-1).
int pl_unicode_to_cp437(uint32_t cp);
// A plain ASCII stand-in for the CP437 character ch, for terminals that do
// not speak UTF-8: printable ASCII as itself, box drawing as + - = |, shades
// and blocks as #, accented letters as the plain letter, the control-code
// glyphs as a look-alike, others as ?.
char pl_cp437_to_ascii(uint8_t ch);
// The VT100 line-drawing letter that stands for the code page 437 box,
// shade or symbol character ch (double lines as single ones), or 0 for none.
char pl_cp437_to_acs(uint8_t ch);
// Writes the UTF-8 form of the code point cp (not checked: at most
// 0x1FFFFF) into out (4 bytes room, no terminator); returns the byte count,
// 1 to 4.
size_t pl_utf8_encode(uint32_t cp, char *out);
