// Escape sequences of xterm-compatible terminals, tmux and the Linux console
// decoded into PC key codes.
#include "platform/keydecode.h"

#include "platform/cp437.h"
#include "platform/keycodes.h"

namespace {

constexpr uint8_t ESC = 0x1B;
// Longest escape sequence kept waiting for its end; longer ones are junk.
constexpr size_t kMaxSequence = 32;

PlKeyDecode key(int32_t code, size_t used) { return {code, used, false}; }
PlKeyDecode swallow(size_t used) { return {0, used, false}; }
PlKeyDecode more() { return {0, 0, true}; }

// PC codes of F1..F10 plain, with Shift, Ctrl and Alt.
int32_t function_key(int n, int modifier) {
    switch (modifier) {
        case 1: return (0x3A + n) * 256;  // F1 0x3B00
        case 2: return (0x53 + n) * 256;  // Shift-F1 0x5400
        case 5: return (0x5D + n) * 256;  // Ctrl-F1 0x5E00
        case 3: return (0x67 + n) * 256;  // Alt-F1 0x6800
        default: return 0;
    }
}

// Cursor and editing keys: the plain code and the Ctrl code (0: none).
struct EditKey {
    int32_t plain, ctrl;
};

// The key named by the final byte of CSI or SS3 (arrows, Home, End, F1-F4,
// Shift-Tab), with its modifier (1 none, 2 Shift, 3 Alt, 5 Ctrl).
int32_t letter_key(uint8_t final, int modifier) {
    EditKey k{0, 0};
    switch (final) {
        case 'A': k = {plkey::Up, 0x8D00}; break;
        case 'B': k = {plkey::Down, 0x9100}; break;
        case 'C': k = {plkey::Right, plkey::CtrlRight}; break;
        case 'D': k = {plkey::Left, plkey::CtrlLeft}; break;
        case 'H': k = {plkey::Home, plkey::CtrlHome}; break;
        case 'F': k = {plkey::End, plkey::CtrlEnd}; break;
        case 'Z': return modifier == 1 || modifier == 2 ? plkey::ShiftTab : 0;
        case 'P': return function_key(1, modifier);
        case 'Q': return function_key(2, modifier);
        case 'R': return function_key(3, modifier);
        case 'S': return function_key(4, modifier);
        default: return 0;
    }
    if (modifier == 1 || modifier == 2) return k.plain;
    if (modifier == 5) return k.ctrl;
    return 0;
}

// The key of "CSI number ~".
int32_t tilde_key(int number, int modifier) {
    EditKey k{0, 0};
    switch (number) {
        case 1: case 7: k = {plkey::Home, plkey::CtrlHome}; break;
        case 4: case 8: k = {plkey::End, plkey::CtrlEnd}; break;
        case 2: k = {plkey::Ins, 0x9200}; break;
        case 3: k = {plkey::Del, 0x9300}; break;
        case 5: k = {plkey::PgUp, plkey::CtrlPgUp}; break;
        case 6: k = {plkey::PgDn, plkey::CtrlPgDn}; break;
        case 11: case 12: case 13: case 14: case 15: return function_key(number - 10, modifier);
        case 17: case 18: case 19: case 20: case 21: return function_key(number - 11, modifier);
        case 23: return modifier == 1 ? 0x8500 : 0;  // F11
        case 24: return modifier == 1 ? 0x8600 : 0;  // F12
        default: return 0;
    }
    if (modifier == 1 || modifier == 2) return k.plain;
    if (modifier == 5) return k.ctrl;
    return 0;
}

// Parameters of a CSI or SS3 sequence: up to two numbers separated by ';'.
struct Params {
    int first, second;  // -1 when absent
    bool odd;           // other parameter bytes ('?', '>', a third number)
};

Params parse_params(const uint8_t *p, size_t n) {
    Params out{-1, -1, false};
    int *slot = &out.first;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (*slot < 0) *slot = 0;
            if (*slot < 10000) *slot = *slot * 10 + (c - '0');
        } else if (c == ';' && count == 0) {
            slot = &out.second;
            count = 1;
        } else {
            out.odd = true;
        }
    }
    return out;
}

// ESC [ ... or ESC O ...: parameter bytes, intermediate bytes, final byte.
PlKeyDecode decode_sequence(const uint8_t *b, size_t n, bool at_timeout) {
    const bool ss3 = b[1] == 'O';
    size_t i = 2;
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (!ss3 && n > 2 && b[2] == '[') {
        if (n < 4) return at_timeout ? swallow(n) : more();
        if (b[3] >= 'A' && b[3] <= 'E') return key(function_key(b[3] - 'A' + 1, 1), 4);
        return swallow(4);
    }
    while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
    while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    if (i >= n) {
        if (at_timeout || n >= kMaxSequence) return swallow(n);
        return more();
    }
    const uint8_t final = b[i];
    const size_t used = i + 1;
    if (final < 0x40 || final > 0x7E) return swallow(i);  // broken: drop up to the odd byte
    const Params p = parse_params(b + 2, i - 2);
    if (p.odd) return swallow(used);
    int32_t code = 0;
    if (final == '~') {
        if (!ss3) code = tilde_key(p.first, p.second < 0 ? 1 : p.second);
    } else if (ss3) {
        // SS3 may carry the modifier alone: ESC O 2 P is Shift-F1.
        const int modifier = p.second >= 0 ? p.second : (p.first >= 0 ? p.first : 1);
        if (final == 'M' && p.first < 0) code = plkey::Enter;  // keypad Enter
        else code = letter_key(final, modifier);
    } else {
        if (p.first > 1 && p.second < 0) return swallow(used);  // e.g. ESC[2A is no key
        code = letter_key(final, p.second < 0 ? 1 : p.second);
    }
    return code ? key(code, used) : swallow(used);
}

PlKeyDecode decode_escape(const uint8_t *b, size_t n, bool at_timeout) {
    if (n == 1) return at_timeout ? key(plkey::Esc, 1) : more();
    const uint8_t next = b[1];
    if (next == '[' || next == 'O') {
        // ESC O alone after the timeout was Alt+O.
        if (n == 2) return at_timeout ? (next == 'O' ? key(plkey::alt_letter('O'), 2) : swallow(2)) : more();
        return decode_sequence(b, n, at_timeout);
    }
    if (next >= 'a' && next <= 'z') return key(plkey::alt_letter(static_cast<char>(next - 'a' + 'A')), 2);
    if (next >= 'A' && next <= 'Z') return key(plkey::alt_letter(static_cast<char>(next)), 2);
    if (next >= '0' && next <= '9') return key(plkey::alt_digit(next - '0'), 2);
    if (next == '-') return key(0x8200, 2);
    if (next == '=') return key(0x8300, 2);
    // Esc pressed before a control key or a non-ASCII character: the Esc
    // stands alone and the next byte is a key of its own.
    if (next < 0x20 || next >= 0x80 || next == 0x7F) return key(plkey::Esc, 1);
    return swallow(2);  // Alt with punctuation: no PC key
}

// Length of a UTF-8 sequence from its lead byte, 0 for a byte that cannot
// lead one.
size_t utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// A character that is no valid UTF-8 is taken as Latin-1, as a terminal in
// an 8-bit locale would send it.
PlKeyDecode latin1(uint8_t byte) {
    const int cp = pl_unicode_to_cp437(byte);
    return cp > 0 ? key(cp, 1) : swallow(1);
}

PlKeyDecode decode_utf8(const uint8_t *b, size_t n, bool at_timeout) {
    const size_t len = utf8_length(b[0]);
    if (len == 0) return latin1(b[0]);
    for (size_t i = 1; i < len; ++i) {
        if (i >= n) return at_timeout ? swallow(n) : more();
        if ((b[i] & 0xC0) != 0x80) return latin1(b[0]);
    }
    uint32_t cp = b[0] & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b[i] & 0x3F);
    const int ch = pl_unicode_to_cp437(cp);
    return ch > 0 ? key(ch, len) : key(PL_KEY_UNSHOWN, len);
}

}  // namespace

PlKeyDecode pl_decode_key(const uint8_t *bytes, size_t n, bool at_timeout) {
    if (!bytes || n == 0) return {0, 0, false};
    const uint8_t b = bytes[0];
    if (b == ESC) return decode_escape(bytes, n, at_timeout);
    if (b == 0x7F || b == 0x08) return key(plkey::Backspace, 1);
    if (b == 0x0A || b == 0x0D) return key(plkey::Enter, 1);
    if (b == 0x00) return key(0x0300, 1);  // Ctrl+@ (Ctrl+Space)
    if (b < 0x80) return key(b, 1);
    return decode_utf8(bytes, n, at_timeout);
}

size_t pl_decode_keys(const uint8_t *bytes, size_t n, bool at_timeout, int32_t *keys, size_t max_keys,
                      size_t *consumed, bool *needs_more) {
    size_t pos = 0, count = 0;
    bool waiting = false;
    while (pos < n && count < max_keys) {
        const PlKeyDecode d = pl_decode_key(bytes + pos, n - pos, at_timeout);
        if (d.consumed == 0) {
            waiting = d.needs_more;
            break;
        }
        pos += d.consumed;
        if (d.key > 0) keys[count++] = d.key;
    }
    if (consumed) *consumed = pos;
    if (needs_more) *needs_more = waiting;
    return count;
}
