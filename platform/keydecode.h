// Terminal input bytes to PC key codes: a pure function, so that the whole
// table of escape sequences can be tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// A typed character that code page 437 has no cell for (a euro sign, an
// emoji): no key, but the console refuses it with the bell instead of
// letting it vanish.
constexpr int32_t PL_KEY_UNSHOWN = 0x80000;

// What one call of the decoder found.
struct PlKeyDecode {
    int32_t key;      // the PC key code, or 0 when the bytes made no key
    size_t consumed;  // bytes used (0: more bytes are needed)
    // consumed == 0 and the buffer is a lone ESC or an unfinished escape
    // sequence: if nothing follows within the short timeout, call again
    // with at_timeout set to take it as it stands.
    bool needs_more;
};

// Decodes the first key of the buffer.
// - a complete key: key > 0, consumed > 0 (PL_KEY_UNSHOWN for a character
//   the screen cannot show);
// - an unknown escape sequence or a byte that is no key: key 0, consumed > 0
//   (the bytes are swallowed whole, never passed on as characters);
// - an incomplete sequence: consumed 0, needs_more true.
// With at_timeout, nothing is left incomplete: a lone ESC is the Esc key, an
// unfinished sequence after ESC is swallowed.
PlKeyDecode pl_decode_key(const uint8_t *bytes, size_t n, bool at_timeout);

// Decodes as many complete keys as the buffer holds into keys (at most
// max_keys), skipping swallowed bytes.  Returns the number of keys and sets
// *consumed to the bytes used; *needs_more is true when the rest is an
// incomplete sequence that waits for more bytes or the timeout.
size_t pl_decode_keys(const uint8_t *bytes, size_t n, bool at_timeout, int32_t *keys, size_t max_keys,
                      size_t *consumed, bool *needs_more);
