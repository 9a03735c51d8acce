// Terminal bytes to PC key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/keydecode.h"

namespace {

// Runs the decoder once over the given bytes and returns just the keys it stored. The buffer holds
// 64 keys, far more than a row here produces, and is cut to the returned count so that whole
// vectors can be compared. The two out parameters go straight to the caller, which checks them
// itself.
std::vector<int32_t> decode_all(const std::string &bytes, bool at_timeout, size_t *consumed, bool *needs_more) {
    std::vector<int32_t> keys(64);
    const size_t n = pl_decode_keys(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), at_timeout,
                                    keys.data(), keys.size(), consumed, needs_more);
    keys.resize(n);
    return keys;
}

struct Case {
    const char *what;
    // Built from a plain literal, so it ends at the first NUL: a row cannot hold a zero byte this
    // way.
    std::string bytes;
    // A character is its code page 437 byte; a key without one has its scan code in the high byte
    // and zero below, as 0x3B00 for F1.
    std::vector<int32_t> keys;
};

// Each row: the bytes of one burst of input, complete, and the keys.
const Case kComplete[] = {
    {"letters and digits", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"Ctrl letters", "\x01\x03\x11\x13\x1a", {1, 3, 17, 19, 26}},
    {"Tab", "\t", {9}},
    {"Enter CR and LF", "\r\n", {13, 13}},
    {"Backspace DEL and BS", "\x7f\x08", {8, 8}},
    {"Alt letters", "\x1b" "d\x1b" "D\x1bq\x1bx\x1b" "a\x1bm", {0x2000, 0x2000, 0x1000, 0x2D00, 0x1E00, 0x3200}},
    {"Alt digits", "\x1b" "1\x1b" "0", {0x7800, 0x8100}},
    {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F1-F5 Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"F1-F5 tilde", "\x1b[11~\x1b[15~", {0x3B00, 0x3F00}},
    {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"Shift-F1 Ctrl-F10 Alt-F5", "\x1b[1;2P\x1b[21;5~\x1b[15;3~", {0x5400, 0x6700, 0x6C00}},
    {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"Home all forms", "\x1b[1~\x1b[H\x1bOH\x1b[7~", {0x4700, 0x4700, 0x4700, 0x4700}},
    {"End all forms", "\x1b[4~\x1b[F\x1bOF\x1b[8~", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
    {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
    {"Shift-Tab", "\x1b[Z", {0x0F00}},
    {"Ctrl-Home Ctrl-End", "\x1b[1;5H\x1b[1;5F", {0x7700, 0x7500}},
    {"Ctrl arrows and pages", "\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[6;5~", {0x7300, 0x7400, 0x8400, 0x7600}},
    {"Shift arrow is the arrow", "\x1b[1;2A", {0x4800}},
    {"keypad Enter", "\x1bOM", {13}},
    {"unknown CSI swallowed whole", "a\x1b[99~b\x1b[?1;2cz\x1b[2A", {'a', 'b', 'z'}},
    {"unknown SS3 swallowed", "\x1bOz1", {'1'}},
    {"Esc before a control key", "\x1b\r", {27, 13}},
    {"Esc Esc", "\x1b\x1b[A", {27, 0x4800}},
    {"Alt punctuation has no key", "\x1b!x", {'x'}},
    {"UTF-8 to CP437", "\xc3\xa9\xc3\x87\xe2\x94\x80\xe2\x96\x91\xc3\x9f", {0x82, 0x80, 0xC4, 0xB0, 0xE1}},
    {"UTF-8 outside CP437 is a character the screen cannot show", "\xe2\x82\xac!", {PL_KEY_UNSHOWN, '!'}},
    {"4-byte UTF-8 too", "\xf0\x9f\x98\x80k", {PL_KEY_UNSHOWN, 'k'}},
    {"Latin-1 byte", "\xe9x", {0x82, 'x'}},
    {"stray continuation byte", "\x80y", {'y'}},
};

TEST(KeyDecode, CompleteInput) {
    for (const Case &c : kComplete) {
        size_t consumed = 0;
        // Starts at the opposite of the expected value, so the check below fails unless the
        // decoder really clears it.
        bool needs_more = true;
        // Decoded without the timeout: a finished sequence must give its key at once, and Esc
        // followed by CR must not be held back.
        EXPECT_EQ(decode_all(c.bytes, false, &consumed, &needs_more), c.keys) << c.what;
        // Bytes that give no key must be taken as well: the stray continuation byte row has two
        // bytes, one key and 2 consumed.
        EXPECT_EQ(consumed, c.bytes.size()) << c.what;
        EXPECT_FALSE(needs_more) << c.what;
    }
}

// Input that stops inside a key: nothing of it is taken until more bytes
// come, or the timeout decides.
struct Partial {
    const char *what;
    std::string bytes;
    std::vector<int32_t> before;     // keys decoded ahead of the incomplete part
    size_t waiting;                  // bytes left waiting
    std::vector<int32_t> at_timeout; // all keys when the timeout has passed
};

// At the timeout a lone Esc becomes the Esc key and ESC O becomes Alt-O, while other unfinished
// sequences are dropped without a key.
const Partial kPartial[] = {
    {"lone Esc", "\x1b", {}, 1, {27}},
    {"key then lone Esc", "q\x1b", {'q'}, 1, {'q', 27}},
    {"ESC [", "\x1b[", {}, 2, {}},
    {"ESC O is Alt-O at timeout", "\x1bO", {}, 2, {0x1800}},
    {"half F5", "\x1b[15", {}, 4, {}},
    {"half Linux F1", "\x1b[[", {}, 3, {}},
    {"half UTF-8", "\xe2\x94", {}, 2, {}},
};

TEST(KeyDecode, IncompleteInputWaits) {
    for (const Partial &c : kPartial) {
        size_t consumed = 0;
        bool needs_more = false;
        EXPECT_EQ(decode_all(c.bytes, false, &consumed, &needs_more), c.before) << c.what;
        EXPECT_TRUE(needs_more) << c.what;
        // For "q" and Esc the decoder takes 1 of 2 bytes, so 1 is left waiting.
        EXPECT_EQ(c.bytes.size() - consumed, c.waiting) << c.what;

        // The whole input is passed again, not just the rest, which is why the expected keys
        // repeat those ahead of the incomplete part.
        EXPECT_EQ(decode_all(c.bytes, true, &consumed, &needs_more), c.at_timeout) << c.what;
        EXPECT_EQ(consumed, c.bytes.size()) << c.what;
        EXPECT_FALSE(needs_more) << c.what;
    }
}

TEST(KeyDecode, SequenceSplitAcrossReads) {
    // The first read ends inside the sequence; the decoder takes nothing,
    // and the whole key comes out once the rest arrives.
    const std::string all = "x\x1b[21~";
    size_t consumed = 0;
    bool needs_more = false;
    // The first four bytes are x, Esc, [ and 2; only the x is taken.
    EXPECT_EQ(decode_all(all.substr(0, 4), false, &consumed, &needs_more), std::vector<int32_t>{'x'});
    EXPECT_EQ(consumed, 1u);
    // The caller must keep the unconsumed bytes and put them in front of the new ones. The count
    // restarts with each call, so it ends at 5, not 6.
    EXPECT_EQ(decode_all(all.substr(consumed), false, &consumed, &needs_more), std::vector<int32_t>{0x4400});
    EXPECT_EQ(consumed, 5u);
}

// Digits never finish a CSI sequence, so without a length limit these 42 bytes would wait for an
// end that may not come and hold up later keys. They are dropped even before the timeout.
TEST(KeyDecode, OverlongJunkIsDropped) {
    const std::string junk = "\x1b[" + std::string(40, '1');
    size_t consumed = 0;
    bool needs_more = true;
    EXPECT_TRUE(decode_all(junk, false, &consumed, &needs_more).empty());
    EXPECT_EQ(consumed, junk.size());
    EXPECT_FALSE(needs_more);
}

TEST(Cp437, RoundTripThroughUnicode) {
    // Only the upper half is tested, since byte 0 maps to a space and could not come back as
    // itself. The counter is an int because a uint8_t would wrap before reaching 0x100.
    for (int ch = 0x80; ch < 0x100; ++ch)
        EXPECT_EQ(pl_unicode_to_cp437(pl_cp437_to_unicode(static_cast<uint8_t>(ch))), ch) << ch;
    EXPECT_EQ(pl_cp437_to_unicode(0xC9), 0x2554u);  // double top-left corner
    EXPECT_EQ(pl_cp437_to_unicode(0x01), 0x263Au);
    EXPECT_EQ(pl_cp437_to_unicode(0x00), 0x20u);
    EXPECT_EQ(pl_cp437_to_ascii(0xC9), '+');
    EXPECT_EQ(pl_cp437_to_ascii(0xCD), '=');
    EXPECT_EQ(pl_cp437_to_ascii(0xB3), '|');
    EXPECT_EQ(pl_cp437_to_ascii(0xC4), '-');
    EXPECT_EQ(pl_cp437_to_ascii(0xB1), '#');
    EXPECT_EQ(pl_cp437_to_ascii('A'), 'A');
    // Four bytes fit the longest UTF-8 sequence; the returned length bounds the string, so no
    // terminator is needed.
    char out[4];
    EXPECT_EQ(std::string(out, pl_utf8_encode(0x2554, out)), "\xe2\x95\x94");
    EXPECT_EQ(std::string(out, pl_utf8_encode(0xE9, out)), "\xc3\xa9");
}

}  // namespace
