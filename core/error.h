// Error reporting: one routine, uzreport, shows an error number, its message
// and extra lines in the full-screen error window and waits for a key.  The
// errors 900, 920 and 950 end the program with exit code 1.
#pragma once

#include <cstdint>

// uzreport(number, text, text, ..., nullptr): each text is one extra line.
// Returns the key that dismissed the window.
int16_t uzreport(int16_t number, ...);

// The number of the most recent report (0 after dzinit).
int16_t uzlast_error();
void uzset_last_error(int16_t number);

// The message of an error number, or null when it is not in the table.
const char *uzmessage(int16_t number);

// The error numbers of the message table, by band: 100-280 database files and
// file input/output, 300-380 index files, 400-450 locking, 500-590
// expressions, 600-640 memo files, 700 windows and menus, 800-840 relations,
// 900-950 memory (fatal).
constexpr int16_t ERR_CREATING_FILE = 100;
constexpr int16_t ERR_OPENING_FILE = 120;
constexpr int16_t ERR_READING_FILE = 140;
constexpr int16_t ERR_WRITING_FILE = 160;
constexpr int16_t ERR_CLOSING_FILE = 180;
constexpr int16_t ERR_NOT_DATABASE = 200;
constexpr int16_t ERR_NO_DATABASE = 240;
constexpr int16_t ERR_RECORD_TOO_LARGE = 260;
constexpr int16_t ERR_CHANGING_SIZE = 280;
constexpr int16_t ERR_BUILDING_INDEX = 300;
constexpr int16_t ERR_CLOSING_INDEX = 310;
constexpr int16_t ERR_NOT_INDEX = 320;
constexpr int16_t ERR_INDEX_MISSING_KEY = 330;
constexpr int16_t ERR_INDEX_NO_RECORD = 335;
constexpr int16_t ERR_KEY_NOT_UNIQUE = 340;
constexpr int16_t ERR_KEY_LOGICAL = 350;
constexpr int16_t ERR_KEY_CHANGED = 360;
constexpr int16_t ERR_KEY_TOO_LONG = 370;
constexpr int16_t ERR_SEEK_NO_INDEX = 380;
constexpr int16_t ERR_LOCKING_FILE = 400;
constexpr int16_t ERR_UNLOCKING_FILE = 450;
constexpr int16_t ERR_EXPR_NO_DATABASE = 500;
constexpr int16_t ERR_NULL_EXPRESSION = 510;
constexpr int16_t ERR_ILLEGAL_DATE = 515;
constexpr int16_t ERR_EXPECTING_COMMA = 520;
constexpr int16_t ERR_EXPR_INCOMPLETE = 530;
constexpr int16_t ERR_EXPR_OVERFLOW = 540;
constexpr int16_t ERR_WRONG_TYPE = 550;
constexpr int16_t ERR_RIGHT_BRACKET = 560;
constexpr int16_t ERR_UNKNOWN_FUNCTION = 570;
constexpr int16_t ERR_UNKNOWN_OPERATOR = 575;
constexpr int16_t ERR_UNKNOWN_VALUE = 580;
constexpr int16_t ERR_UNTERMINATED_STRING = 590;
constexpr int16_t ERR_MEMO_EDITOR = 600;
constexpr int16_t ERR_MEMO_NAME = 620;
constexpr int16_t ERR_MEMO_TOO_LONG = 640;
constexpr int16_t ERR_WINDOW_REFERENCE = 700;
constexpr int16_t ERR_RELATED_DATABASE = 800;
constexpr int16_t ERR_NO_CONTROLLING = 820;
constexpr int16_t ERR_RELATING = 840;
constexpr int16_t ERR_OUT_OF_MEMORY = 900;
constexpr int16_t ERR_MEMORY_ALLOCATION = 920;
constexpr int16_t ERR_OVERWRITTEN_MEMORY = 950;

// True for the errors that end the program after the report.
constexpr bool uzfatal(int16_t number) {
    return number == ERR_OUT_OF_MEMORY || number == ERR_MEMORY_ALLOCATION || number == ERR_OVERWRITTEN_MEMORY;
}
