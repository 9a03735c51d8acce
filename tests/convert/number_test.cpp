// Fixed-width number texts and the text-to-number routines.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"

namespace {

// A positive length pads with blanks and a negative one with zeros. A number that does not fit
// fills the width with stars, and so does a negative number with zero padding even where there is
// room: -5 with length -3 gives "***", not "-05".
TEST(Czltoa, FixedWidthTable) {
    struct Case {
        int32_t value;
        int16_t len;
        const char *want;
    };
    const Case cases[] = {
        {0, 3, "  0"},       {0, -3, "000"},       {-5, 3, " -5"},      {-5, -3, "***"},
        {1234, 3, "***"},    {-123, 3, "***"},     {123, 3, "123"},     {42, -6, "000042"},
        {-42, 6, "   -42"},  {7, 1, "7"},          {-7, 1, "*"},        {2147483647, 10, "2147483647"},
        {INT32_MIN, 11, "-2147483648"},            {INT32_MIN, 10, "**********"},
    };
    for (const Case &c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        // Two char pointers are compared here by address, so this checks that czltoa hands back
        // the caller's own buffer.
        EXPECT_EQ(czltoa(c.value, buf, c.len), buf);
        // czltoa writes no terminator, so the comparison takes exactly the expected width, and the
        // '#' right behind it must survive.
        size_t w = std::strlen(c.want);
        EXPECT_EQ(std::string(buf, w), c.want) << c.value << " len " << c.len;
        EXPECT_EQ(buf[w], '#') << "wrote past the width: " << c.value << " len " << c.len;
    }
    char untouched[2] = {'#', '#'};
    // Length 0 writes nothing at all.
    czltoa(5, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
}

// The zero before the point is given up when the width is tight: 0.5 in width 3 with 2 decimals
// gives ".50". Rounding comes before the check of the width: 999.96 with 1 decimal becomes
// "1000.0", which just fills its 6 places.
TEST(Czdtoa, FixedWidthTable) {
    struct Case {
        double value;
        int16_t len, dec;
        const char *want;
    };
    const Case cases[] = {
        {3.14159, 8, 2, "    3.14"},
        {-3.14159, 8, 2, "   -3.14"},
        {0.05, 5, 2, " 0.05"},
        {0.5, 3, 2, ".50"},
        {1234.5, 5, 1, "*****"},
        {999.96, 6, 1, "1000.0"},
        {3.14159, -8, 2, "    3.14"},       // a negative length counts as its size
        {0.5, 3, 5, ".50"},                 // decimals cut to length - 1
        {-0.3, 3, 0, " -0"},                // rounds to zero, keeps its sign
        {-0.5, 4, 2, "-.50"},               // the sign replaces the lone "0"
        {-0.5, 3, 2, "***"},                // no room for the sign
        {12, 5, 0, "   12"},
        {12345, 5, 0, "12345"},
        {-12345, 5, 0, "*****"},
        {123456, 5, 0, "*****"},
        {1.0, 20, 18, "   1.000000000000000"},  // at most 15 decimals
        {2.5, 4, 0, "   3"},                 // an exact half rounds away from zero
        {-2.5, 4, 0, "  -3"},
        {0.125, 6, 2, "  0.13"},
        {1.005, 6, 2, "  1.00"},             // just below the half in binary
        {1e300, 10, 2, "**********"},
    };
    for (const Case &c : cases) {
        // The text is copied at once because the next call of czdtoa writes into the same buffer.
        std::string got = czdtoa(c.value, c.len, c.dec);
        EXPECT_EQ(got, c.want) << c.value << " len " << c.len << " dec " << c.dec;
    }
    EXPECT_STREQ(czdtoa(5.0, 0, 2), "");
    EXPECT_EQ(std::strlen(czdtoa(1.0, 200, 2)), 128u);  // the width is at most 128
}

// czdtoa and czdt_format return one shared buffer, so a result must be copied before either of
// them is called again. After the second call the first pointer reads "   2.5" as well.
TEST(Czdtoa, SharesOneResultBuffer) {
    char *first = czdtoa(1.5, 6, 1);
    char *second = czdtoa(2.5, 6, 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "   2.5");
    EXPECT_EQ(czdt_format("19880430", "CCYY"), first);
}

// Reading skips leading blanks and tabs, takes one sign, then digits up to the first other
// character or the given length. "- 5" gives 0 because a blank follows the sign, and "1234" with
// length 2 gives 12. 4294967297 is 2^32 + 1, which leaves 1.
TEST(TextToNumber, IntegerTable) {
    struct Case {
        const char *text;
        int16_t len;
        int32_t want;
    };
    const Case cases[] = {
        {"  -12x", 6, -12}, {"abc", 3, 0},     {"1234", 2, 12},    {"\t+77", 4, 77},
        {"- 5", 3, 0},      {"", 5, 0},        {"42", 10, 42},     {"4294967297", 10, 1},  // wraps in 32 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(czatol(c.text, c.len), c.want) << c.text;
        EXPECT_EQ(czatoi(c.text, c.len), static_cast<int16_t>(c.want)) << c.text;
    }
    // 70000 does not fit in 16 bits: 70000 - 65536 leaves 4464, while czatol keeps the full value.
    EXPECT_EQ(czatoi("70000", 5), static_cast<int16_t>(70000 - 65536));  // the low 16 bits
    EXPECT_EQ(czatol("70000", 5), 70000);
    // At most 127 characters are looked at.
    std::string padded = std::string(126, ' ') + "98";
    // The '9' is the 127th character and the '8' the 128th, so only the 9 counts although the
    // length allows 200.
    EXPECT_EQ(czatol(padded.c_str(), 200), 9);
}

// Only decimal numbers are read: "0x10" stops at the x and gives 0, and "inf" and "nan" give 0
// too. An exponent without digits is dropped, so "1e" is 1. "12.75" with length 3 is read as
// "12.".
TEST(TextToNumber, DoubleTable) {
    struct Case {
        const char *text;
        int16_t len;
        double want;
    };
    const Case cases[] = {
        {"  -12.5x", 8, -12.5}, {"3.25e2", 6, 325.0}, {"1e", 2, 1.0},     {".5", 2, 0.5},
        {"abc", 3, 0.0},        {"12.75", 3, 12.0},   {"0x10", 4, 0.0},   {"inf", 3, 0.0},
        {"nan", 3, 0.0},        {"+7.", 3, 7.0},      {"-.", 2, 0.0},
    };
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(czatod(c.text, c.len), c.want) << c.text;
    // The 48 blanks put the '9' at the 49th and last place that is read.
    std::string padded = std::string(48, ' ') + "98";
    EXPECT_DOUBLE_EQ(czatod(padded.c_str(), 100), 9.0);  // at most 49 characters
}

// A run of equal letters in t_from is copied to the places of that letter in t_to. In the "X-X"
// case the first X run writes 'A' at the first X, then the last X run starts there again and
// writes 'D', which gives "D-X".
TEST(Czencode, MovesCharactersBetweenTemplates) {
    struct Case {
        const char *from, *t_from, *t_to, *want;
    };
    const Case cases[] = {
        {"19880430", "CCYYMMDD", "MM/DD/YY", "04/30/88"},
        {"19880430", "CCYYMMDD", "DD.MM.CCYY", "30.04.1988"},
        {"19880430", "CCYYMMDD", "Y-D", "8-3"},            // only the run's reach
        {"19880430", "CCYYMMDD", "MMMM", "04MM"},          // letters past the run stay
        {"ABCD", "XYZX", "X-X", "D-X"},                     // a second run writes again from the first X
        {"ABCD", "XXZW", "Q", "Q"},                         // letters absent from t_to are skipped
    };
    for (const Case &c : cases) {
        char to[32];
        // With '#' in every byte the string comparison holds only if czencode writes the
        // terminator itself.
        std::memset(to, '#', sizeof to);
        // The target template comes before the source template here, the reverse of the order in
        // the table.
        czencode(to, c.from, c.t_to, c.t_from);
        EXPECT_STREQ(to, c.want) << c.t_from << " -> " << c.t_to;
    }
}

// The type letter decides how the untyped pointer is read: 'N', 'F' and 'D' expect a double, 'C'
// expects characters. A whole number keeps its decimal point, so 12 shows as "12.".
TEST(Czvalue_str, DisplayTexts) {
    char out[80];
    double twelve_half = 12.5, twelve = 12.0, zero = 0.0, minus = -3.25;
    struct Case {
        double *value;
        char type;
        const char *want;
    };
    const Case cases[] = {
        {&twelve_half, 'N', "12.5"}, {&twelve, 'N', "12."}, {&zero, 'F', "0."}, {&minus, 'N', "-3.25"},
    };
    for (const Case &c : cases) {
        czvalue_str(c.value, out, c.type);
        EXPECT_STREQ(out, c.want) << *c.value;
    }

    // A date is held as a Julian day number in a double; 2451545 is 1 January 2000.
    double julian = 2451545;
    std::memset(out, '#', sizeof out);
    czvalue_str(&julian, out, 'D');
    EXPECT_STREQ(out, "20000101");
    // The blank date gives eight blanks, the same width as a real date, and not an empty text.
    double blank = CZ_BLANK_JULIAN;
    czvalue_str(&blank, out, 'D');
    EXPECT_STREQ(out, "        ");

    std::memset(out, '#', sizeof out);
    czvalue_str("KEY", out, 'C');
    EXPECT_STREQ(out, "KEY");
    // Type 'C' fills a field of 64 characters: "KEY" takes bytes 0 to 2, bytes 3 to 63 become zero
    // and byte 64 is left alone.
    for (int i = 3; i < 64; ++i) ASSERT_EQ(out[i], '\0') << i;
    EXPECT_EQ(out[64], '#');
    std::string longer(70, 'k');
    czvalue_str(longer.c_str(), out, 'C');
    // A text of 64 or more characters leaves no terminator in the field, so the comparison takes
    // its length explicitly.
    EXPECT_EQ(std::string(out, 64), std::string(64, 'k'));
    EXPECT_EQ(out[64], '#');  // at most 64 characters

    std::memset(out, '#', sizeof out);
    czvalue_str(&twelve, out, 'L');
    czvalue_str(nullptr, out, 'N');
    czvalue_str(&twelve, nullptr, 'N');
    // An unknown type, a null value and a null target are each ignored, so the '#' from before the
    // three calls is still there.
    EXPECT_EQ(out[0], '#');
}

// The size counts the whole field with its terminator, so "ABCDEF" with size 3 keeps "AB". Only
// blanks at the end are cut; the one inside "AB CD" stays. A size of 0 or less leaves the text as
// it is.
TEST(Cztrim, EndsAndCutsBlanks) {
    struct Case {
        const char *text;
        int16_t size;
        const char *want;
    };
    const Case cases[] = {
        {"NAME.DBF   ", 20, "NAME.DBF"},
        {"   ", 10, ""},
        {"AB CD  ", 7, "AB CD"},  // no terminator within 7: position 6 ends it
        {"ABCDEF", 3, "AB"},
        {"X  ", 0, "X  "},
        {"X  ", -1, "X  "},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The copy below brings no terminator, so the zeros set here end the text.
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, c.text, std::strlen(c.text));
        cztrim(buf, c.size);
        EXPECT_STREQ(buf, c.want) << "[" << c.text << "] size " << c.size;
    }
}

}  // namespace
