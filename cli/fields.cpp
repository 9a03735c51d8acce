// Field texts and the values made of them.

#include "cli/fields.h"

#include <cctype>

namespace cli {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// sign, digits, point, digits: the number grammar of a field text (at least
// one digit).  Sets the digits before and after the point.
bool plain_number(const std::string &t, int *int_digits, int *frac_digits) {
    // The scan moves i over each part in turn; the text fits the grammar only if i reaches its
    // end.
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    int a = 0, b = 0;
    while (i < t.size() && digit(t[i])) ++i, ++a;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) ++i, ++b;
    }
    // Both counts are set even when the answer is false, and leading zeros count: "007.50" gives 3
    // and 2.
    if (int_digits) *int_digits = a;
    if (frac_digits) *frac_digits = b;
    // Requiring a digit on either side of the point accepts "5." and ".5" but rejects "-", "." and
    // the empty text.
    return i == t.size() && a + b > 0;
}

// A field text as the library's reading of numbers takes it whole: the
// number grammar, then an optional exponent ("1.23132635370e+010", as
// float fields of other programs hold large values).  Sets where the
// exponent begins (the text's length when there is none).
bool field_number(const std::string &t, size_t *exponent_at) {
    size_t e = t.find_first_of("eE");
    if (exponent_at) *exponent_at = e == std::string::npos ? t.size() : e;
    if (e == std::string::npos) return plain_number(t, nullptr, nullptr);
    // The part before the exponent must be a number by itself, so "e5" is rejected.
    if (!plain_number(t.substr(0, e), nullptr, nullptr)) return false;
    size_t i = e + 1;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // An exponent needs at least one digit: "1e+" fails here.
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (!digit(t[i])) return false;
    return true;
}

bool valid_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month was checked above, so the table index stays within 0 to 11.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool ccyymmdd(const std::string &t) {
    if (t.size() != 8) return false;
    for (char c : t)
        if (!digit(c)) return false;
    // Only eight digits get this far, so std::stoi can neither throw nor meet a sign.
    return valid_date(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2)));
}

std::string upper(std::string s) {
    // std::toupper is undefined for negative values, which a plain char above 127 may have; hence
    // the cast.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Strips blanks in front and blanks and NULs behind; a field of nothing but these gives the empty
// text, which callers treat as no value.
std::string text_of(const std::string &text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    // The length 2 is needed: without it the string would end at its NUL and only blanks would be
    // stripped.
    size_t e = text.find_last_not_of(std::string(" \0", 2));
    return e == std::string::npos || e < b ? "" : text.substr(b, e - b + 1);
}

// Keeps leading blanks, unlike text_of, since in a character field they are part of the text.
std::string right_trimmed(const std::string &text) {
    size_t e = text.find_last_not_of(std::string(" \0", 2));
    return e == std::string::npos ? "" : text.substr(0, e + 1);
}

// Returns null when the text is acceptable, else a phrase to follow the field's name or value.
// Blank numbers, dates and memo references count as acceptable.
const char *field_fault(char type, const std::string &text) {
    const std::string t = text_of(text);
    switch (type) {
    case 'N':
    case 'F':
        return t.empty() || field_number(t, nullptr) ? nullptr : "is not a number";
    case 'D':
        // The untrimmed text is tested, so a date with blanks around it is a fault.
        return t.empty() || ccyymmdd(text) ? nullptr : "is not a date";
    case 'L':
        // The size test comes first because text[0] is looked at next; '?' and a blank stand for
        // an unset logical.
        return text.size() == 1 && std::string("TtFfYyNn? ").find(text[0]) != std::string::npos ? nullptr
                                                                                               : "is not a logical";
    case 'M': {
        for (char c : t)
            if (!digit(c)) return "is not a memo block number";
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// Reshapes the text without computing a value, so no digit is lost: "+.5" becomes "0.5", "-007."
// becomes "-7" and "1.5e+03" stays as it is. An empty result means not a number.
std::string json_number(const std::string &text) {
    const std::string whole = text_of(text);
    size_t exponent_at = 0;
    if (!field_number(whole, &exponent_at)) return "";
    std::string t = whole.substr(0, exponent_at);
    // Empty when there is no exponent. Otherwise it is put back unchanged, since JSON allows a
    // plus sign and leading zeros there.
    const std::string exponent = whole.substr(exponent_at);
    std::string sign;
    if (t[0] == '-' || t[0] == '+') {
        if (t[0] == '-') sign = "-";
        t.erase(0, 1);
    }
    // JSON wants a digit on both sides of a point. The grammar check guarantees at least one
    // digit, so t is not empty here.
    if (t[0] == '.') t.insert(0, "0");
    if (t.back() == '.') t.pop_back();
    // Leading zeros are not JSON ("007" -> "7").
    size_t z = 0;
    while (z + 1 < t.size() && t[z] == '0' && digit(t[z + 1])) ++z;
    return sign + t.substr(z) + exponent;
}

std::string iso_date(const std::string &text) {
    if (!ccyymmdd(text)) return "";
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
}

// Returns 1 for true, 0 for false and -1 for anything else, such as '?' or a blank. Only the first
// character counts.
int truth(const std::string &text) {
    if (text.empty()) return -1;
    switch (text[0]) {
    case 'T': case 't': case 'Y': case 'y': return 1;
    case 'F': case 'f': case 'N': case 'n': return 0;
    default: return -1;
    }
}

bool looks_number(const std::string &value, int *int_digits, int *decimals) {
    return plain_number(value, int_digits, decimals);
}

bool looks_date(const std::string &value) {
    // The size is tested first, so the fixed positions exist; the rearranged digits must then form
    // a real calendar date.
    return value.size() == 10 && value[4] == '-' && value[7] == '-' &&
           ccyymmdd(value.substr(0, 4) + value.substr(5, 2) + value.substr(8, 2));
}

bool looks_logical(const std::string &value) {
    const std::string u = upper(value);
    return u == "TRUE" || u == "FALSE" || u == "T" || u == "F" || u == "Y" || u == "N" || u == "YES" || u == "NO";
}

// Lays a number out right-aligned in exactly width characters, or sets reason and leaves field
// alone. With width 6 and 1 decimal, "-007.50" loses a zero from each end of its digits down to
// "-7.5" and gets two blanks in front.
bool number_field(const std::string &value, int width, int decimals, std::string *field, std::string *reason) {
    if (value.empty()) {
        *field = std::string(static_cast<size_t>(width), ' ');
        return true;
    }
    int a = 0, b = 0;
    // No exponent is accepted here, although field_number allows one in an existing field.
    if (!plain_number(value, &a, &b)) {
        *reason = "is not a number";
        return false;
    }
    std::string t = value;
    std::string sign;
    if (t[0] == '-' || t[0] == '+') {
        if (t[0] == '-') sign = "-";
        t.erase(0, 1);
    }
    const size_t point = t.find('.');
    std::string whole = point == std::string::npos ? t : t.substr(0, point);
    std::string frac = point == std::string::npos ? "" : t.substr(point + 1);
    // Digits beyond the field's decimals must be zeros: nothing is rounded.
    while (static_cast<int>(frac.size()) > decimals) {
        // "2.50" fits one decimal, "2.55" does not and is refused.
        if (frac.back() != '0') {
            *reason = "has more than " + std::to_string(decimals) + " decimals";
            return false;
        }
        frac.pop_back();
    }
    // The loop above left at most decimals digits, so the subtraction cannot wrap; "5" with 2
    // decimals gets "00".
    frac.append(static_cast<size_t>(decimals) - frac.size(), '0');
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    // A value such as ".5" has nothing before the point.
    if (whole.empty()) whole = "0";
    std::string out = sign + whole + (decimals > 0 ? "." + frac : "");
    // The sign and the point count towards the width: "12.5" needs 4 characters. Passing this also
    // keeps the padding length from going below zero.
    if (static_cast<int>(out.size()) > width) {
        *reason = "does not fit in " + std::to_string(width) + " characters";
        return false;
    }
    *field = std::string(static_cast<size_t>(width) - out.size(), ' ') + out;
    return true;
}

bool date_field(const std::string &value, std::string *field, std::string *reason) {
    if (value.empty()) {
        *field = std::string(8, ' ');
        return true;
    }
    std::string t = value;
    // Both "2024-02-29" and "20240229" are taken; the first is brought to the second form, and
    // ccyymmdd then judges either.
    if (looks_date(value)) t = value.substr(0, 4) + value.substr(5, 2) + value.substr(8, 2);
    if (!ccyymmdd(t)) {
        *reason = "is not a date";
        return false;
    }
    *field = t;
    return true;
}

bool logical_field(const std::string &value, std::string *field, std::string *reason) {
    const std::string u = upper(value);
    // An empty value is stored as "?", the unset logical, which truth reads back as -1.
    if (u.empty() || u == "?") *field = "?";
    else if (u == "TRUE" || u == "T" || u == "Y" || u == "YES" || u == "1") *field = "T";
    else if (u == "FALSE" || u == "F" || u == "N" || u == "NO" || u == "0") *field = "F";
    else {
        *reason = "is not a logical";
        return false;
    }
    return true;
}

}  // namespace cli
