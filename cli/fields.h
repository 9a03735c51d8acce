// Field texts as they stand in a record, and the values the commands make
// of them: the syntax of numbers, dates and logicals, and the conversions
// of export and import.
#pragma once

#include <string>

namespace cli {

// Null when the field text of a field of the type is well formed, else what
// is wrong ("is not a date").
const char *field_fault(char type, const std::string &text);

// The text without leading and trailing blanks (and trailing zero bytes).
std::string text_of(const std::string &text);
// The text without trailing blanks and zero bytes (character fields).
std::string right_trimmed(const std::string &text);

// A number field's text normalised for JSON (".5" -> "0.5", "+1" -> "1",
// "5." -> "5"; an exponent kept as it stands), or "" when it is not a
// number.
std::string json_number(const std::string &text);
// A date field's CCYYMMDD as YYYY-MM-DD, "" when blank or not a date.
std::string iso_date(const std::string &text);
// A logical field's truth: 1 true, 0 false, -1 unknown ("?" or blank).
int truth(const std::string &text);

// Import: the field text for a value, or false with the reason it does
// not fit (never cut).  A value of "" gives the blank field.
bool number_field(const std::string &value, int width, int decimals, std::string *field, std::string *reason);
bool date_field(const std::string &value, std::string *field, std::string *reason);
bool logical_field(const std::string &value, std::string *field, std::string *reason);

// Import inference: does the value read as each type?
bool looks_number(const std::string &value, int *int_digits, int *decimals);
bool looks_date(const std::string &value);
bool looks_logical(const std::string &value);

}  // namespace cli
