// Number and date conversions: fixed-width number texts, the dbf date text
// "CCYYMMDD", julian day numbers held in doubles, and date pictures.
//
// czdtoa, czdt_format and czdt_unformat return the address of one shared
// 130-character result buffer; each call of any of the three overwrites it.
#pragma once

#include <cstdint>

// The julian day number that stands for the blank date (sorts after all dates).
constexpr double CZ_BLANK_JULIAN = 1.0E100;
// Size of the shared result buffer.
constexpr int CZ_RESULT_SIZE = 130;

// The number spelled by the first len_string characters of char_string
// (leading blanks, optional sign, digits; no number gives 0).
double czatod(const char *char_string, int16_t len_string);
// As czatod, as a 16-bit integer (the fraction cut off).
int16_t czatoi(const char *char_string, int16_t len_string);
// As czatod, as a 32-bit integer (the fraction cut off).
int32_t czatol(const char *char_string, int16_t len_string);
// Characters of the longest prefix of text, looking at no more than length,
// that spells an unsigned decimal number: digits with an optional point and
// fraction (one digit at least), then an optional exponent; 0 for none.
int32_t czdecimal_length(const char *text, int32_t length);
// The decimal number at the start of text, looking at no more than length
// characters: leading white space, an optional sign, then the number of
// czdecimal_length, converted exactly and without the locale.  Stores in
// *used how many characters the number took (0 when the text does not begin
// with a number, which gives 0).  Hexadecimal, "inf" and "nan" are not
// numbers here.  The one text-to-double conversion of the library: czatod,
// the expressions and the workbench's parameters all use it.
double czdecimal(const char *text, int32_t length, int32_t *used);

// double_value right-justified in exactly |len| characters with dec decimals,
// in the result buffer; "*" characters when it does not fit.
char *czdtoa(double double_value, int16_t len, int16_t dec);
// czdtoa deciding every rounding on the value's decimal expansion to 80
// places, the slow way: czdtoa gives the same bytes for every value, and
// the tests compare the two.
char *czdtoa_exact(double double_value, int16_t len, int16_t dec);
// long_value right-justified into exactly |len| characters at ptr (no
// terminator); a negative len fills with zeros; "*" when it does not fit.
char *czltoa(int32_t long_value, char *ptr, int16_t len);

// Moves the characters of from, laid out by the template t_from, into the
// layout of the template t_to; to receives t_to with its terminator first.
void czencode(char *to, const char *from, const char *t_to, const char *t_from);

// The dbf date laid out by picture (C, Y, M, D mark digits; MMM or more
// shows the month by name), in the result buffer.
char *czdt_format(const char *dbf_date, const char *picture);
// The dbf date text (8 characters and a terminator) read from date_data laid
// out by picture, in the result buffer.
char *czdt_unformat(const char *date_data, const char *picture);

// 0 and the julian day number of the dbf date stored at julian; -1 for an
// illegal date (nothing stored); -2 for the blank date (CZ_BLANK_JULIAN stored).
int16_t czdbf_julian(const char *dbf_date, double *julian);
// Writes the 8-character dbf date text of the julian day number at
// destination (8 blanks and a terminator for the blank date).
void ctdt_dbf(char *destination, const double *julian);

// Display text of a value of type 'C', 'D' (julian double), 'N' or 'F'
// (double) at destination; other types write nothing.
void czvalue_str(const void *value, char *destination, char type);
// Ends text within size characters and cuts its trailing blanks.
void cztrim(char *text, int16_t size);

// Day number within the year (1 to 366), or -1 for an illegal date.
int16_t czday_of_year(int16_t year, int16_t month, int16_t day);
// Days from 1 January of year 1 to 1 January of year.
int32_t czyear_days(int16_t year);
// Month and day of day number n of year: 0, or -1 with both set to 0.
int16_t czmonth_day(int16_t year, int16_t n, int16_t *month, int16_t *day);
