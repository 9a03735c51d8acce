// The fast routes of the number conversions give what the slow ones gave:
// czdtoa rounds in whole numbers where the multiple of 10^-dec fits, else
// straight to the wanted decimals, and takes the exact 80-place route only
// on a rounding tie; czatod converts with from_chars instead of
// strtod.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "convert/convert.h"

namespace {

// Values exactly halfway between two multiples of 10^-dec: a direct
// conversion rounds these to even, czdtoa away from zero.
TEST(CzdtoaTies, RoundAwayFromZero) {
    struct Case {
        double value;
        int16_t len, dec;
        const char *want;
    };
    const Case cases[] = {
        {0.5, 1, 0, "1"},
        {1.5, 3, 0, "  2"},
        {9.5, 2, 0, "10"},                       // the carry adds a digit
        {999.5, 3, 0, "***"},                    // and then no longer fits
        {-0.125, 6, 2, " -0.13"},
        {0.375, 6, 2, "  0.38"},
        {0.03125, 7, 4, " 0.0313"},
        {99.995, 7, 2, " 100.00"},               // not a tie in binary: just above the half
        {0.0000152587890625, 18, 15, " 0.000015258789063"},  // 2^-16 at 15 decimals
        {1e15 + 0.5, 18, 0, "  1000000000000001"},
        {4503599627370495.5, 18, 0, "  4503599627370496"},  // 2^52 - 0.5, the last half a double has
        {2.675, 5, 2, " 2.67"},                  // 2.67499999... in binary
        {0.045, 5, 2, " 0.04"},
        // The value times 10^dec rounds to a half in doubles while the
        // true multiple lies just below it or just above it.
        {9.9689499999999995, 10, 4, "    9.9689"},
        {865.02499999999998, 10, 2, "    865.02"},
        {9.7285000000000004, 10, 3, "     9.729"},
        {8244.4500000000007, 10, 1, "    8244.5"},
        {0.49999999999999994, 1, 0, "0"},
        // Multiples of 10^dec at and beyond 2^52.
        {450359962737.04955, 19, 4, "  450359962737.0496"},
        {4503599627370496.0, 18, 0, "  4503599627370496"},
        {45035996273704.97, 18, 2, " 45035996273704.97"},
    };
    for (const Case &c : cases) {
        std::string fast = czdtoa(c.value, c.len, c.dec);
        std::string exact = czdtoa_exact(c.value, c.len, c.dec);
        EXPECT_EQ(fast, c.want) << c.value << " len " << c.len << " dec " << c.dec;
        EXPECT_EQ(exact, c.want) << c.value << " len " << c.len << " dec " << c.dec;
    }
}

// A million random values of four kinds: decimal texts as fields hold them
// (k / 10^j, mostly not exact in binary, many a hair off a tie), exact ties
// (odd multiples of 2^-(dec+1)), values whose decimal expansion is longer
// than 80 places, and arbitrary finite bit patterns; random widths
// (negative, zero, beyond 128) and decimals (negative, beyond 15).
TEST(CzdtoaTies, MillionRandomValuesMatchTheExactRoute) {
    std::mt19937_64 rng(15u);
    auto pick = [&](int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
    };
    int mismatches = 0;
    for (int i = 0; i < 1000000; ++i) {
        int16_t len = static_cast<int16_t>(i % 97 == 0 ? pick(-140, 140) : pick(1, 24));
        int16_t dec = static_cast<int16_t>(i % 89 == 0 ? pick(-3, 20) : pick(0, 15));
        double v = 0;
        switch (i % 4) {
            case 0:
                v = static_cast<double>(pick(0, 999999999999)) / std::pow(10.0, static_cast<double>(pick(0, 17)));
                break;
            case 1: {
                int32_t d = dec < 0 ? 0 : (dec > 15 ? 15 : dec);
                v = std::ldexp(static_cast<double>(2 * pick(0, 1LL << 40) + 1), -(d + 1));
                break;
            }
            case 2:
                v = std::ldexp(static_cast<double>(pick(1, 1LL << 52)), static_cast<int>(pick(-120, -20)));
                break;
            default: {
                uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v)) v = 0.0;
                break;
            }
        }
        if (rng() & 1) v = -v;
        std::string fast = czdtoa(v, len, dec);
        std::string exact = czdtoa_exact(v, len, dec);
        if (fast != exact && ++mismatches <= 10)
            ADD_FAILURE() << "value " << v << " (" << std::hexfloat << v << std::defaultfloat << ") len " << len
                          << " dec " << dec << ": \"" << fast << "\" against \"" << exact << "\"";
    }
    EXPECT_EQ(mismatches, 0);
}

// The number czatod must give: strtod on the decimal number that the text
// begins with (after blanks and a sign), as the routine always did.
double strtod_reference(const std::string &text) {
    std::string work = text.substr(0, 49);
    size_t p = 0;
    while (p < work.size() && (work[p] == ' ' || (work[p] >= '\t' && work[p] <= '\r'))) ++p;
    size_t start = p;
    if (p < work.size() && (work[p] == '+' || work[p] == '-')) ++p;
    int32_t n = czdecimal_length(work.c_str() + p, static_cast<int32_t>(work.size() - p));
    if (n == 0) return 0.0;
    return std::strtod(work.substr(start, p - start + static_cast<size_t>(n)).c_str(), nullptr);
}

// Random number texts of the decimal grammar: blanks, signs, long digit
// runs, points without digits on one side, exponents far beyond the range
// of a double in both directions, and trailing characters.
TEST(CzatodFromChars, RandomTextsMatchStrtod) {
    std::mt19937_64 rng(16u);
    auto digits = [&](int most) {
        std::string d;
        for (int k = static_cast<int>(rng() % static_cast<uint64_t>(most + 1)); k > 0; --k) d += char('0' + rng() % 10);
        return d;
    };
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string t(rng() % 3, ' ');
        const char *signs[] = {"", "", "-", "+", "--"};
        t += signs[rng() % 5];
        t += digits(20);
        if (rng() % 2) t += "." + digits(20);
        if (rng() % 3 == 0) {
            t += (rng() % 2) ? 'e' : 'E';
            const char *exp_signs[] = {"", "+", "-"};
            t += exp_signs[rng() % 3];
            t += std::to_string(rng() % 400);
        }
        const char *tails[] = {"", "", "x", "e", ".", " 12", "e+"};
        t += tails[rng() % 7];
        int16_t len = static_cast<int16_t>(rng() % 4 == 0 ? rng() % (t.size() + 1) : t.size());
        const std::string given = t.substr(0, static_cast<size_t>(len));
        double got = czatod(t.c_str(), len), want = strtod_reference(given);
        if (std::memcmp(&got, &want, sizeof got) != 0 && ++mismatches <= 10)
            ADD_FAILURE() << "\"" << given << "\": " << got << " against " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

namespace {

// czatod reads the usual numeric field without the general conversion:
// every text gives the general conversion's value, bit for bit (the sign of
// zero included).
TEST(CzatodFastPath, UsualFieldsReadAsTheGeneralConversionReadsThem) {
    const char *const table[] = {
        "    61234.50", "       12.25", "-0.00", "+7", "  -.5", " .", "-", "", "   ", "12.5ABC", "1.2.3",
        "007.50", "1e5", "1E-3", "12e", "9007199254740993", "123456789012345", "1234567890123456",
        "0.123456789012345", "99999999999999.9", "1 2", "\t\n 42", "- 3", "12.",
        // Sixteen digits or more, before the point, across it or far beyond
        // what 64 bits hold.
        "1234567890123456.5", "123456789012345.6", "  -12345678901234567890123.5", "0.0000000000000001",
    };
    auto same = [](const std::string &text) {
        const int16_t width = static_cast<int16_t>(text.size());
        const int32_t limit = width >= 50 ? 49 : width;
        int32_t used = 0;
        const double a = czatod(text.data(), width);
        const double b = czdecimal(text.data(), static_cast<int32_t>(strnlen(text.data(), static_cast<size_t>(limit))), &used);
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (const char *t : table) EXPECT_TRUE(same(t)) << "\"" << t << "\"";
    EXPECT_TRUE(same(std::string("4\0" "2", 3)));
    EXPECT_TRUE(same(std::string(60, '1')));  // beyond the 49 characters read

    // Random field texts of the usual shapes.
    std::mt19937_64 rng(20270103);
    for (int k = 0; k < 200000; ++k) {
        const int width = 1 + static_cast<int>(rng() % 20);
        const int decimals = static_cast<int>(rng() % 8);
        const double v = static_cast<double>(static_cast<int64_t>(rng() % 2000000000000ULL) - 1000000000000LL) /
                         std::pow(10.0, static_cast<double>(rng() % 10));
        char text[64];
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
        ASSERT_TRUE(same(text)) << "\"" << text << "\"";
    }
}

}  // namespace
