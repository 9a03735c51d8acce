// Terminal input bytes to PC key codes: a pure function, so that the whole
// table of escape sequences can be tested without a terminal.  It reads
// xterm-compatible, tmux and Linux console sequences, UTF-8 characters (a
// byte that is no valid UTF-8 counts as Latin-1) and ESC followed by a
// letter or digit as an Alt key.  None of these reports, touches a file or
// takes a lock; they keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

// A typed character that code page 437 has no cell for (a euro sign, an
// emoji): no key, but the console refuses it with the bell instead of
// letting it vanish.
constexpr int32_t PL_KEY_UNSHOWN = 0x80000;

// What one call of pl_decode_key found.
struct PlKeyDecode {
    int32_t key;      // the PC key code, or 0 when the bytes made no key
    size_t consumed;  // bytes used (0: more bytes are needed)
    // consumed == 0 and the buffer is a lone ESC or an unfinished escape
    // sequence: if nothing follows within the short timeout, call again
    // with at_timeout set to take it as it stands.
    bool needs_more;
};

// Decodes the first key of the n bytes at bytes (the terminal's input:
// 0x7F and 0x08 are Backspace, CR and LF Enter, 0 Ctrl+@ 0x0300).
// - a complete key: key > 0, consumed > 0 (PL_KEY_UNSHOWN for a character
//   the screen cannot show);
// - an unknown escape sequence or a byte that is no key: key 0, consumed > 0
//   (the bytes are swallowed whole, never passed on as characters);
// - an incomplete sequence: consumed 0, needs_more true.
// With at_timeout, nothing is left incomplete: a lone ESC is the Esc key, an
// unfinished sequence after ESC is swallowed.  bytes null or n 0: key 0,
// consumed 0, needs_more false.
PlKeyDecode pl_decode_key(const uint8_t *bytes, size_t n, bool at_timeout);

// Decodes as many complete keys of the n bytes at bytes as it holds into
// keys (room for max_keys), with pl_decode_key and at_timeout, skipping
// swallowed bytes.  Returns the number of keys and sets *consumed to the
// bytes used (the rest is kept for the next call); *needs_more is true when
// the rest is an incomplete sequence that waits for more bytes or the
// timeout.  consumed and needs_more may be null.
size_t pl_decode_keys(const uint8_t *bytes, size_t n, bool at_timeout, int32_t *keys, size_t max_keys,
                      size_t *consumed, bool *needs_more);
