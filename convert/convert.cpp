// Number and date conversions.
//
// Fixed-width number output never truncates silently: a number that does not
// fit is written as a field of '*' characters, which field replacement tests.
// Dates are either the dbf text "CCYYMMDD" (8 blanks: the blank date) or a
// julian day number in a double, in which 1 January of year 1 is 1721426 and
// the blank date is CZ_BLANK_JULIAN.

#include "convert/convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/bytes.h"
#include "core/error.h"

namespace {

// The result buffer shared by czdtoa, czdt_format and czdt_unformat.
struct ConvertState {
    char result[CZ_RESULT_SIZE];
};
ConvertState g_convert;

// Days before each month of a common year; entry 13 is the year's end.
// Index 0 is unused so that month m is entry m.
constexpr int16_t kDaysBefore[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Month names: 13 slots of 9 characters (slot 0 blank), then 8 blanks.  The
// names are kept exactly as stored, the February spelling included.
constexpr char kMonthNames[] =
    "         "
    "January  "
    "Febuary  "
    "March    "
    "April    "
    "May      "
    "June     "
    "July     "
    "August   "
    "September"
    "October  "
    "November "
    "December "
    "        ";
constexpr int kMonthSlot = 9;
static_assert(sizeof(kMonthNames) == 13 * kMonthSlot + 8 + 1);

constexpr int kMaxPicture = CZ_RESULT_SIZE - 1;
constexpr int32_t kJulianBase = 1721425;  // the day before 1 January of year 1

bool is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t year_days(int32_t year) {
    int64_t y = static_cast<int64_t>(year) - 1;
    return 365 * y + y / 4 - y / 100 + y / 400;
}

// Month and day of day number n of a year; false with both 0 when n lies
// beyond the year's end.
bool month_day(bool leap_year, int32_t n, int16_t *month, int16_t *day) {
    int leap = (leap_year && n > 59) ? 1 : 0;
    for (int i = 2; i <= 13; ++i) {
        if (kDaysBefore[i] + leap >= n) {
            int m = i - 1;
            *month = static_cast<int16_t>(m);
            *day = static_cast<int16_t>(n - kDaysBefore[m] - ((leap == 1 && m > 2) ? 1 : 0));
            return true;
        }
    }
    *month = 0;
    *day = 0;
    return false;
}

// Copies at most limit characters of text (fewer when it ends earlier) into
// work and terminates it.
void copy_prefix(char *work, const char *text, int16_t len, int limit) {
    int n = len < 0 ? 0 : (len >= limit ? limit - 1 : len);
    int i = 0;
    if (text != nullptr)
        for (; i < n && text[i] != '\0'; ++i) work[i] = text[i];
    work[i] = '\0';
}

// Blanks, tabs, optional sign, digits; 32-bit accumulation that wraps.
int32_t parse_long(const char *char_string, int16_t len_string) {
    char work[128];
    copy_prefix(work, char_string, len_string, static_cast<int>(sizeof work));
    const char *p = work;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t v = 0;
    for (; uzis_digit(*p); ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
}


// The order of magnitude of a number whose conversion fell out of range:
// above 0 it overflowed, otherwise it underflowed.  Saturates.
int64_t magnitude(const char *digits, const char *end) {
    int64_t integer = 0;  // significant digits before the point
    int64_t zeros = 0;    // zeros between the point and the first significant digit
    bool point = false, seen = false;
    const char *p = digits;
    for (; p < end && (uzis_digit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            point = true;
        } else if (!point) {
            if (*p != '0' || seen) { seen = true; ++integer; }
        } else if (!seen) {
            if (*p == '0') ++zeros; else seen = true;
        }
    }
    int64_t exponent = 0;
    bool negative = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && uzis_digit(*p); ++p)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
    return integer > 0 ? integer + exponent : exponent - zeros;
}


// Room for the digits of any finite double: 309 integer digits, the point
// and the exact expansion to kExactPlaces decimals, plus a carry digit.
constexpr int kExactPlaces = 80;
constexpr size_t kDigitsSize = 1 + 309 + 1 + kExactPlaces + 1;

// Writes the non-negative finite value rounded to d decimals into digits
// ("123.45", always with a point) and returns the address of the point.
// An exact half rounds away from zero: the decision is taken on the value's
// decimal expansion to kExactPlaces places, which is exact for every place
// that can matter at 15 decimals or fewer.
const char *exact_rounded_digits(double magnitude, int32_t d, char *digits) {
    digits[0] = '0';  // room for a carry out of the first digit
    std::snprintf(digits + 1, kDigitsSize - 1, "%.*f", kExactPlaces, magnitude);
    char *point = std::strchr(digits + 1, '.');
    bool up = point[d + 1] >= '5';
    point[d + 1] = '\0';
    for (char *p = point + d; up; --p) {
        if (*p == '.') continue;
        if (*p == '9') {
            *p = '0';
        } else {
            ++*p;
            up = false;
        }
    }
    if (digits[0] == '0') {
        std::memmove(digits, digits + 1, std::strlen(digits + 1) + 1);
        --point;
    }
    return point;
}

// True when the value lies exactly halfway between two multiples of
// 10^-d.  A double is a binary fraction, so that happens exactly when the
// value times 2^(d+1) is an odd whole number (its decimal expansion then
// ends in a 5 at place d+1).  ldexp only moves the exponent: it is exact.
// For the usual decimals a product with the power of two, exact as well.
constexpr double kTwoToThe[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0,
                                512.0, 1024.0, 2048.0, 4096.0, 8192.0, 16384.0, 32768.0, 65536.0};
bool on_rounding_tie(double magnitude, int32_t d) {
    const int32_t k = d + 1;
    double t = k >= 0 && k <= 16 ? magnitude * kTwoToThe[k] : std::ldexp(magnitude, static_cast<int>(k));
    return t == std::floor(t) && std::fmod(t, 2.0) == 1.0;
}

// As exact_rounded_digits, in whole numbers, for a value whose multiple
// of 10^d lies below 2^52; false for any other value.  The product with
// the exact power of ten is split into its rounded double p and the exact
// error e (a fused multiply-add), so the true multiple is p + e; the
// whole part below it is floor(p) (p's fraction is exact), and its
// fraction p - floor(p) + e reaches the half exactly when
// p - floor(p) - 0.5 >= -e, which holds the halfway case too.
bool integer_rounded_digits(double magnitude, int32_t d, char *digits, const char **point) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (d < 0 || d > 15) return false;
    const double scale = kTens[d];
    const double p = magnitude * scale;
    if (!(p < 4503599627370496.0)) return false;  // 2^52
    const double e = std::fma(magnitude, scale, -p);
    const double whole = std::floor(p);
    const double fraction = p - whole;
    uint64_t n = static_cast<uint64_t>(whole) + (fraction - 0.5 >= -e ? 1u : 0u);
    // The digits of n with at least d + 1 of them, the point before the
    // last d.
    char reversed[24];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0 || count < d + 1);
    char *out = digits;
    for (int k = count - 1; k >= d; --k) *out++ = reversed[k];
    *point = out;
    *out++ = '.';
    for (int k = d - 1; k >= 0; --k) *out++ = reversed[k];
    *out = '\0';
    return true;
}

// As exact_rounded_digits.  Every value that is not on a tie is rounded
// correctly by the shortest route, in whole numbers where they hold it, else
// a conversion straight to d decimals; only ties, where that conversion
// would round to even, take the exact one.
const char *rounded_digits(double magnitude, int32_t d, char *digits) {
    const char *point = nullptr;
    if (integer_rounded_digits(magnitude, d, digits, &point)) return point;
    if (on_rounding_tie(magnitude, d)) return exact_rounded_digits(magnitude, d, digits);
    std::to_chars_result r =
        std::to_chars(digits, digits + kDigitsSize - 2, magnitude, std::chars_format::fixed, static_cast<int>(d));
    // The conversion wrote exactly d digits after the point.
    if (d == 0) *r.ptr++ = '.';
    *r.ptr = '\0';
    return d == 0 ? r.ptr - 1 : r.ptr - d - 1;
}

// czdtoa with the rounding routine given.
char *format_fixed(double double_value, int16_t len, int16_t dec,
                   const char *(*round_to)(double, int32_t, char *)) {
    char *out = g_convert.result;
    int32_t w = len < 0 ? -static_cast<int32_t>(len) : len;
    if (w > 128) w = 128;
    out[0] = '\0';
    if (w == 0) return out;
    uzfill_short(out, '0', static_cast<size_t>(w));
    out[w] = '\0';

    int32_t d = 0, i = w;
    if (dec > 0) {
        d = dec;
        if (d > 15) d = 15;
        if (d > w - 1) d = w - 1;
        i = w - d - 1;
        out[i] = '.';
    }

    double magnitude = std::fabs(double_value);
    bool negative = double_value < 0;
    if (!std::isfinite(magnitude)) {
        std::memset(out, '*', static_cast<size_t>(w));
        return out;
    }
    char digits[kDigitsSize];
    const char *point = round_to(magnitude, d, digits);
    int32_t int_len = static_cast<int32_t>(point - digits);
    int32_t k = (int_len == 1 && digits[0] == '0') ? 0 : int_len;

    int32_t sign_pos = k > 0 ? i - k - 1 : (i == 1 ? 0 : i - 2);
    if (k > i || (negative && sign_pos < 0)) {
        std::memset(out, '*', static_cast<size_t>(w));
        return out;
    }
    if (k > 0) {
        uzfill_short(out, ' ', static_cast<size_t>(i - k));
        uzcopy_short(out + (i - k), digits, static_cast<size_t>(k));
    } else if (i > 0) {
        uzfill_short(out, ' ', static_cast<size_t>(i - 1));
    }
    if (negative) out[sign_pos] = '-';
    for (int32_t j = 0; j < d && point[1 + j] != '\0'; ++j) out[i + 1 + j] = point[1 + j];
    return out;
}

}  // namespace

// Powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

double czatod(const char *char_string, int16_t len_string) {
    // The first len_string characters (at most 49), ending early at a zero.
    int32_t limit = len_string < 0 ? 0 : (len_string >= 50 ? 49 : len_string);
    if (char_string == nullptr) return 0.0;
    // The usual numeric field (blanks, a sign, at most 15 digits with a
    // decimal point, no exponent) is a whole number below 2^53 divided by an
    // exact power of ten: that one correctly rounded division is the
    // correctly rounded value the general conversion gives.
    const char *p = char_string;
    const char *const end = char_string + limit;
    while (p < end && uzis_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Digits are gathered without a count check per character: a run of
    // more than 15 digits goes to the general conversion below, whatever
    // the gathered value became.
    uint64_t whole = 0;
    const char *first = p;
    while (p < end && uzis_digit(*p)) whole = whole * 10 + static_cast<uint64_t>(*p++ - '0');
    int64_t digits = p - first, decimals = 0;
    if (p < end && *p == '.' && digits <= 15) {
        const char *point = ++p;
        while (p < end && uzis_digit(*p)) whole = whole * 10 + static_cast<uint64_t>(*p++ - '0');
        decimals = p - point;
        digits += decimals;
    }
    if (digits == 0) return 0.0;
    if (digits <= 15 && !(p < end && (*p == 'e' || *p == 'E'))) {
        const double value = static_cast<double>(whole) / kExactTens[decimals];
        return negative ? -value : value;
    }
    int32_t used = 0;
    return czdecimal(char_string, static_cast<int32_t>(strnlen(char_string, static_cast<size_t>(limit))), &used);
}

double czdecimal(const char *text, int32_t length, int32_t *used) {
    *used = 0;
    int32_t i = 0;
    while (i < length && uzis_space(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const int32_t start = i;
    i += czdecimal_length(text + start, length - start);
    if (i == start) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(text + start, text + i, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = magnitude(text + start, text + i) > 0 ? HUGE_VAL : 0.0;
    *used = i;
    return negative ? -value : value;
}

int32_t czdecimal_length(const char *text, int32_t length) {
    int32_t i = 0, digits = 0;
    while (i < length && uzis_digit(text[i])) ++i, ++digits;
    if (i < length && text[i] == '.') {
        ++i;
        while (i < length && uzis_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        int32_t j = i + 1;
        if (j < length && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < length && uzis_digit(text[j])) {
            while (j < length && uzis_digit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

int16_t czatoi(const char *char_string, int16_t len_string) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(parse_long(char_string, len_string))));
}

int32_t czatol(const char *char_string, int16_t len_string) { return parse_long(char_string, len_string); }

char *czltoa(int32_t long_value, char *ptr, int16_t len) {
    int32_t w = len < 0 ? -static_cast<int32_t>(len) : len;
    if (w == 0) return ptr;
    // The magnitude in unsigned arithmetic, so the most negative long works too.
    uint32_t v = long_value < 0 ? 0u - static_cast<uint32_t>(long_value) : static_cast<uint32_t>(long_value);
    for (int32_t i = w - 1; i >= 0; --i) {
        ptr[i] = static_cast<char>('0' + v % 10u);
        v /= 10u;
    }
    if (v != 0) {
        std::memset(ptr, '*', static_cast<size_t>(w));
        return ptr;
    }
    if (len > 0)
        for (int32_t i = 0; i < w - 1 && ptr[i] == '0'; ++i) ptr[i] = ' ';
    if (long_value < 0) {
        if (ptr[0] != ' ') {
            std::memset(ptr, '*', static_cast<size_t>(w));
            return ptr;
        }
        int32_t first = 0;
        while (ptr[first] == ' ') ++first;
        ptr[first - 1] = '-';
    }
    return ptr;
}

char *czdtoa(double double_value, int16_t len, int16_t dec) {
    return format_fixed(double_value, len, dec, rounded_digits);
}

char *czdtoa_exact(double double_value, int16_t len, int16_t dec) {
    return format_fixed(double_value, len, dec, exact_rounded_digits);
}

void czencode(char *to, const char *from, const char *t_to, const char *t_from) {
    std::strcpy(to, t_to);
    size_t s = 0;
    while (t_from[s] != '\0') {
        char c = t_from[s];
        size_t run = 1;
        while (t_from[s + run] == c) ++run;
        const char *first = std::strchr(t_to, c);
        if (first != nullptr) {
            size_t p = static_cast<size_t>(first - t_to);
            for (size_t j = 0; j < run && t_to[p + j] == c; ++j) to[p + j] = from[s + j];
        }
        s += run;
    }
}

char *czdt_format(const char *dbf_date, const char *picture) {
    char *out = g_convert.result;
    // The picture and its terminator must fit the result buffer.
    char pic[kMaxPicture + 1];
    size_t plen = strnlen(picture, kMaxPicture);
    std::memcpy(pic, picture, plen);
    pic[plen] = '\0';

    std::memset(out, ' ', CZ_RESULT_SIZE);
    czencode(out, dbf_date, pic, "CCYYMMDD");

    const char *m = std::strchr(pic, 'M');
    if (m == nullptr) return out;
    size_t start = static_cast<size_t>(m - pic);
    size_t run = 0;
    while (pic[start + run] == 'M') ++run;
    if (run <= 2) return out;

    int16_t month = czatoi(dbf_date + 4, 2);
    if (month < 0) month = 1;
    if (month > 12) month = 12;
    const char *slot = kMonthNames + month * kMonthSlot;
    for (size_t j = 0; j < run; ++j) out[start + j] = j < static_cast<size_t>(kMonthSlot) ? slot[j] : ' ';
    return out;
}

char *czdt_unformat(const char *date_data, const char *picture) {
    char *out = g_convert.result;
    std::memset(out, ' ', 8);
    out[8] = '\0';

    int used[4] = {0, 0, 0, 0};  // C, Y, M, D characters seen in the picture
    constexpr char kLetters[] = "CYMD";
    size_t first_m = 0;
    bool data_ended = false;
    for (size_t p = 0; picture[p] != '\0'; ++p) {
        // Past the end of the date text every position reads as a blank.
        if (!data_ended && date_data[p] == '\0') data_ended = true;
        char ch = data_ended ? ' ' : date_data[p];
        const char *letter = std::strchr(kLetters, picture[p]);
        if (letter == nullptr) continue;
        int k = static_cast<int>(letter - kLetters);
        if (k == 2 && used[2] == 0) first_m = p;
        if (used[k] < 2) out[2 * k + used[k]] = ch;
        ++used[k];
    }

    if (std::strspn(out, " ") == 8) return out;

    if (used[0] == 0) std::memcpy(out, "19", 2);
    if (used[1] == 0) std::memcpy(out + 2, "01", 2);
    if (used[2] == 0) std::memcpy(out + 4, "01", 2);
    if (used[3] == 0) std::memcpy(out + 6, "01", 2);

    if (used[2] >= 3) {
        out[4] = out[5] = ' ';
        // Up to three characters from the first M, short of the text's end.
        char name[4] = {0, 0, 0, 0};
        size_t len = std::strlen(date_data);
        int n = 0;
        for (; n < 3 && first_m + static_cast<size_t>(n) < len; ++n) name[n] = date_data[first_m + static_cast<size_t>(n)];
        while (n > 0 && name[n - 1] == ' ') --n;
        for (int j = 0; j < n; ++j)
            if (name[j] >= 'A' && name[j] <= 'Z') name[j] = static_cast<char>(name[j] - 'A' + 'a');
        if (n > 0) name[0] = uzupper(name[0]);
        for (int month = 1; n > 0 && month <= 12; ++month) {
            if (std::memcmp(name, kMonthNames + month * kMonthSlot, static_cast<size_t>(n)) == 0) {
                out[4] = static_cast<char>('0' + month / 10);
                out[5] = static_cast<char>('0' + month % 10);
                break;
            }
        }
    }

    for (int j = 0; j < 8; ++j)
        if (out[j] == ' ') out[j] = '0';
    return out;
}

int16_t czday_of_year(int16_t year, int16_t month, int16_t day) {
    if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
    int days = kDaysBefore[month + 1] - kDaysBefore[month] + ((month == 2 && is_leap(year)) ? 1 : 0);
    if (day > days) return -1;
    return static_cast<int16_t>(kDaysBefore[month] + day + ((month > 2 && is_leap(year)) ? 1 : 0));
}

int32_t czyear_days(int16_t year) { return static_cast<int32_t>(year_days(year)); }

int16_t czmonth_day(int16_t year, int16_t n, int16_t *month, int16_t *day) {
    return month_day(is_leap(year), n, month, day) ? 0 : -1;
}

int16_t czdbf_julian(const char *dbf_date, double *julian) {
    int16_t year = czatoi(dbf_date, 4);
    if (year == 0 && std::memcmp(dbf_date, "        ", 8) == 0) {
        *julian = CZ_BLANK_JULIAN;
        return -2;
    }
    int16_t month = czatoi(dbf_date + 4, 2);
    int16_t day = czatoi(dbf_date + 6, 2);
    int16_t n = czday_of_year(year, month, day);
    if (n < 1) return -1;
    *julian = static_cast<double>(czyear_days(year) + n + kJulianBase);
    return 0;
}

void ctdt_dbf(char *destination, const double *julian) {
    double value = *julian;
    if (value == CZ_BLANK_JULIAN) {
        std::memcpy(destination, "        ", 9);
        return;
    }
    // Values a long cannot hold are pinned to its range; their year is far
    // outside 0 to 9999 and is written as "****".
    int32_t whole;
    if (!(value >= -2147483648.0))
        whole = INT32_MIN;
    else if (value >= 2147483647.0)
        whole = INT32_MAX;
    else
        whole = static_cast<int32_t>(value);
    int64_t e = static_cast<int64_t>(whole) - kJulianBase;

    int32_t year = static_cast<int32_t>(static_cast<double>(e) / 365.2425) + 1;
    int64_t n = e - year_days(year);
    if (n < 1) {
        --year;
        n = e - year_days(year);
    }
    int64_t days = is_leap(year) ? 366 : 365;
    if (n > days) {
        n -= days;
        ++year;
    }
    int16_t month = 0, day = 0;
    if (n < 1 || !month_day(is_leap(year), static_cast<int32_t>(n), &month, &day))
        uzreport(ERR_OVERWRITTEN_MEMORY, "CTDT_DBF", nullptr);
    czltoa(year, destination, -4);
    czltoa(month, destination + 4, -2);
    czltoa(day, destination + 6, -2);
}

void czvalue_str(const void *value, char *destination, char type) {
    if (value == nullptr || destination == nullptr) return;
    switch (type) {
    case 'C':
        std::strncpy(destination, static_cast<const char *>(value), 64);
        break;
    case 'D': {
        double v;
        std::memcpy(&v, value, sizeof v);
        ctdt_dbf(destination, &v);
        destination[8] = '\0';
        break;
    }
    case 'N':
    case 'F': {
        double v;
        std::memcpy(&v, value, sizeof v);
        char *t = czdtoa(v, 34, 16);
        size_t end = std::strlen(t);
        while (end > 0 && t[end - 1] == '0') --end;
        t[end] = '\0';
        size_t start = std::strspn(t, " ");
        std::memmove(destination, t + start, end - start + 1);
        break;
    }
    default:
        break;
    }
}

void cztrim(char *text, int16_t size) {
    if (size <= 0) return;
    int32_t end = 0;
    while (end < size && text[end] != '\0') ++end;
    if (end == size) {
        end = size - 1;
        text[end] = '\0';
    }
    for (int32_t j = end - 1; j >= 0 && (text[j] == ' ' || text[j] == '\0'); --j) text[j] = '\0';
}
