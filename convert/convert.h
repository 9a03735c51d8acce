// Number and date conversions: fixed-width number texts, the dbf date text
// "CCYYMMDD", julian day numbers held in doubles, and date pictures.
//
// czdtoa, czdt_format and czdt_unformat return the address of one shared
// 130-character result buffer; each call of any of the three overwrites it.
//
// These routines work in memory only: none touches a file or takes a lock,
// and only ctdt_dbf can report (950, which ends the program).  Julian day
// numbers count days of the Gregorian calendar carried back before its
// introduction: 1 January of year 1 is 1721426, 1 January 2000 is 2451545.
#pragma once

#include <cstdint>

// The julian day number that stands for the blank date (sorts after all
// dates).
constexpr double CZ_BLANK_JULIAN = 1.0E100;
// Size in bytes of the shared result buffer (128 characters of a number
// text, or a picture of up to 129, and the terminator).
constexpr int CZ_RESULT_SIZE = 130;

// The number spelled by the first len_string characters of char_string (at
// most 49; fewer when a zero ends it): leading white space, an optional
// sign, digits with an optional point and fraction, an optional exponent,
// converted as czdecimal does.  No number, a null char_string or a
// len_string of 0 or less gives 0.  Reports nothing.
double czatod(const char *char_string, int16_t len_string);
// The whole number spelled by the first len_string characters of
// char_string (at most 127): leading blanks and tabs, an optional sign, the
// digits up to the first other character; no digits give 0.  Counted in 32
// bits, which wrap for more than nine or ten digits, then cut to the low
// 16 bits.  Reports nothing.
int16_t czatoi(const char *char_string, int16_t len_string);
// As czatoi, as a 32-bit integer (wrapping beyond 32 bits).  Reports
// nothing.
int32_t czatol(const char *char_string, int16_t len_string);
// Characters of the longest prefix of text, looking at no more than length,
// that spells an unsigned decimal number: digits with an optional point and
// fraction (one digit at least), then an optional exponent ("e" or "E", an
// optional sign, a digit at least; without its digits it is not part of
// the number); 0 for none.  Reports nothing.
int32_t czdecimal_length(const char *text, int32_t length);
// The decimal number at the start of text, looking at no more than length
// characters: leading white space, an optional sign, then the number of
// czdecimal_length, converted exactly and without the locale.  Stores in
// *used how many characters the number took, its white space and sign
// included (0 when the text does not begin with a number, which gives 0).
// Hexadecimal, "inf" and "nan" are not numbers here.  A number beyond the
// range of a double gives an infinity of its sign, one too small for it
// gives 0.  The one text-to-double
// conversion of the library: czatod, the expressions and the workbench's
// parameters all use it.  Reports nothing.
double czdecimal(const char *text, int32_t length, int32_t *used);

// double_value right-justified in exactly |len| characters (at most 128; 0
// gives an empty text) with dec decimals (at most 15, and at most |len| - 1;
// 0 or less: no point), in the result buffer with a terminator; "*"
// characters fill it when the value does not fit, its sign included, or is
// not finite.  Rounds half away from zero on the value's exact decimal
// expansion.  A fraction below 1 has its "0" before the point where there
// is room.  Reports nothing.
char *czdtoa(double double_value, int16_t len, int16_t dec);
// czdtoa deciding every rounding on the value's decimal expansion to 80
// places, the slow way: czdtoa gives the same bytes for every value, and
// the tests compare the two.
char *czdtoa_exact(double double_value, int16_t len, int16_t dec);
// long_value right-justified into exactly |len| characters at ptr (no
// terminator; len 0 writes nothing); a positive len fills with blanks (0 is
// written "0"), a negative len with zeros, which leaves a negative value no
// room for its sign: "*" characters fill the field when the value does not
// fit, so -5 with len -3 gives "***".  Returns ptr.  Reports nothing.
char *czltoa(int32_t long_value, char *ptr, int16_t len);

// Moves the characters of from, laid out by the template t_from, into the
// layout of the template t_to; to (room for t_to and its terminator)
// receives t_to with its terminator first.  Each run of one letter in
// t_from is copied, character by character, over the first run of that
// letter in t_to, as far as both runs reach; from needs as many characters
// as t_from.  Reports nothing.
void czencode(char *to, const char *from, const char *t_to, const char *t_from);

// The dbf date text dbf_date laid out by picture (its first 129
// characters: C, Y, M, D mark the digits of century, year, month and day,
// as czencode moves them; every other character is copied), in the result
// buffer with a terminator.  Three or more M show the month by name, cut
// or blank-filled to the run's length (at most 9 letters; a month of 0
// gives blanks, one above 12 December).  Reports nothing.
char *czdt_format(const char *dbf_date, const char *picture);
// The dbf date text (8 characters and a terminator) read from date_data laid
// out by picture, in the result buffer: the first two characters at C, Y, M
// and D positions give century, year, month and day.  Data that gives only
// blanks gives the blank date; otherwise a missing century is "19", a
// missing year, month or day "01", a blank digit "0", and three or more M
// read the month from its name's first three letters ("00" when none
// matches).  The result is not checked
// as a date (czdbf_julian does).  Reports nothing.
char *czdt_unformat(const char *date_data, const char *picture);

// 0 and the julian day number of the dbf date text dbf_date (8 characters)
// stored at julian; -1 for an illegal date (no such month or day, a
// negative year: nothing stored); -2 for the blank date, 8 blanks
// (CZ_BLANK_JULIAN stored).  Reports nothing.
int16_t czdbf_julian(const char *dbf_date, double *julian);
// Writes the 8-character dbf date text of the julian day number *julian
// (its whole part) at destination, without a terminator (8 blanks and a
// terminator for the blank date); a year outside 0 to 9999 is written
// "****".  Reports 950 (fatal: the program ends) when the day cannot be
// placed in its year, which no finite value should cause.
void ctdt_dbf(char *destination, const double *julian);

// Display text of the value at value, of type type, at destination: 'C' a
// text, copied up to 64 characters with the rest of 64 bytes zero-filled
// (no terminator for a text of 64 or more); 'D' a julian double, as the 8
// characters of ctdt_dbf and a terminator; 'N' or 'F' a double, with up to
// 15 decimals, trailing zeros and leading blanks cut (12 gives "12.", 0
// gives "0."; at most 34 characters and a terminator).  Other types, or a
// null value or destination, write nothing.  Reports nothing (but as
// ctdt_dbf for 'D').
void czvalue_str(const void *value, char *destination, char type);
// Ends text within size characters (a terminator at size - 1 when none is
// found before) and cuts its trailing blanks; size 0 or less changes
// nothing.  Reports nothing.
void cztrim(char *text, int16_t size);

// Day number of year, month and day within the year (1 to 366), or -1 for
// an illegal date (a negative year, no such month or day).  Reports nothing.
int16_t czday_of_year(int16_t year, int16_t month, int16_t day);
// Days from 1 January of year 1 to 1 January of year (0 for year 1).
// Reports nothing.
int32_t czyear_days(int16_t year);
// Month and day of day number n of year stored at month and day: 0, or -1
// with both set to 0 when n lies beyond the year's end.  n below 1 is not
// checked: it gives month 1 and day n.  Reports nothing.
int16_t czmonth_day(int16_t year, int16_t n, int16_t *month, int16_t *day);
