// Error reporting: one routine, uzreport, shows an error number, its message
// and extra lines in the full-screen error window and waits for a key.  The
// errors 900, 920 and 950 end the program with exit code 1.
//
// Without a screen (the headless console, see pl_start_headless) a report
// writes its lines to standard error, every control byte as \xNN, and the
// routine that reported returns its error result at once.  No routine of
// this header takes a lock or touches a file itself; a report may make the
// database routines write the records they hold back (uzset_report_hook).
#pragma once

#include <cstdint>
#include <type_traits>

// Reports error number with the extra lines texts[0], texts[1], ... up to
// the first null entry (texts null: none).  First runs the report hook (not
// again for a report the hook itself makes), then records number for
// uzlast_error.  On the headless console the lines go to standard error:
// "Error Number:" and the number, the message of the table (none for a
// number outside it), each text.  With an error window installed the report
// is shown there (see UzErrorWindow) and the key that dismissed it is
// returned; on the headless console that key is Esc (27) at once.  Without
// an error window: on the headless console 27 is returned after the lines,
// otherwise the text "Error Number: 980, No Error Window" is written and the
// program ends with exit code 1.  A fatal number (uzfatal: 900, 920, 950)
// never returns: the program ends with exit code 1 after the report, its
// files not closed (they stay as a kill leaves them).  Reports nothing
// else; takes no lock.
int16_t uzreport_lines(int16_t number, const char *const *texts);

// uzreport(number, text, text, ..., nullptr): reports error number with
// each text as one extra line, up to the first null, as uzreport_lines does
// (same result, same end of the program for a fatal number).  The texts are
// checked at compile time, so a number passed where a text belongs is
// refused instead of read as an address.  No lock.
template <typename... Texts>
int16_t uzreport(int16_t number, Texts... texts) {
    static_assert((std::is_convertible_v<Texts, const char *> && ...), "uzreport takes zero-terminated texts");
    const char *const lines[] = {static_cast<const char *>(texts)..., nullptr};
    return uzreport_lines(number, lines);
}

// The error window is drawn by the window routines: when wzinit makes the
// error window it installs its routine here, so that this module calls
// nothing above the platform layer.  The routine shows the number, its
// message (null: none) and the extra lines (up to a null) in the error
// window and waits for one key.  For a fatal report it then ends the program
// with exit code 1; otherwise it takes the window off the screen, selects
// the window that was selected before and returns the key.  Until one is
// installed a report on the headless console returns 27 after its lines;
// on any other console it writes the fixed no-window text and ends the
// program.
using UzErrorWindow = int16_t (*)(int16_t number, const char *message, const char *const *texts, bool fatal);
// Installs show as the error window's routine (see UzErrorWindow); null goes
// back to the no-window text.  wzinit calls it.  Reports nothing, no lock.
void uzset_error_window(UzErrorWindow show);
// The routine installed by uzset_error_window, or null.  Reports nothing.
UzErrorWindow uzerror_window();
// Installs hook, a routine run before every report (not again for a report
// it makes itself; null: none): the database routines install one that
// writes the records waiting under a whole-file lock, so that no error
// leaves them unwritten.  Reports nothing, no lock.
void uzset_report_hook(void (*hook)());

// The label in front of the error number, on the screen and in text.
constexpr char UZ_NUMBER_LABEL[] = "Error Number:";

// The number of the most recent report (0 before the first one and after
// dzinit).  Reports nothing.
int16_t uzlast_error();
// Sets number as the one uzlast_error gives (dzinit sets 0); reports
// nothing.
void uzset_last_error(int16_t number);

// The message of error number (a static text of the table below), or null
// when it is not in the table.  Reports nothing.
const char *uzmessage(int16_t number);

// The error table, one row per error: constant, number, message.  Both the
// ERR_* constants below and the message table in error.cpp are made from
// these rows, so a number and its message cannot drift apart.  The numbers
// fall into bands: 100-280 database files and file input/output, 300-380
// index files, 400-450 locking, 500-590 expressions, 600-640 memo files, 700
// windows and menus, 800-840 relations, 900-950 memory (fatal).
#define QX_ERROR_TABLE(X) \
    X(ERR_CREATING_FILE, 100, "Creating File") \
    X(ERR_OPENING_FILE, 120, "Opening File") \
    X(ERR_READING_FILE, 140, "Reading from File") \
    X(ERR_WRITING_FILE, 160, "Writing to File") \
    X(ERR_CLOSING_FILE, 180, "Closing File") \
    X(ERR_NOT_DATABASE, 200, "File is not a Database:") \
    X(ERR_NO_DATABASE, 240, "No Open Database") \
    X(ERR_RECORD_TOO_LARGE, 260, "Record Length is Too Large") \
    X(ERR_CHANGING_SIZE, 280, "Changing Database Size") \
    X(ERR_BUILDING_INDEX, 300, "Building Index File") \
    X(ERR_CLOSING_INDEX, 310, "Closing Index File") \
    X(ERR_NOT_INDEX, 320, "File is not an Index File") \
    X(ERR_INDEX_MISSING_KEY, 330, "Index File is Missing a Key") \
    X(ERR_INDEX_NO_RECORD, 335, "Index File Record does not Exist") \
    X(ERR_KEY_NOT_UNIQUE, 340, "Key is not Unique") \
    X(ERR_KEY_LOGICAL, 350, "Key Evaluates to Logical Result") \
    X(ERR_KEY_CHANGED, 360, "Key Length or Type has Changed") \
    X(ERR_KEY_TOO_LONG, 370, "Key Length over 100 Characters") \
    X(ERR_SEEK_NO_INDEX, 380, "Seek on Database with no Index File") \
    X(ERR_LOCKING_FILE, 400, "Locking a File") \
    X(ERR_UNLOCKING_FILE, 450, "Unlocking a File") \
    X(ERR_EXPR_NO_DATABASE, 500, "Database not Located while Evaluating Expression") \
    X(ERR_NULL_EXPRESSION, 510, "Executing Null Expression") \
    X(ERR_ILLEGAL_DATE, 515, "Illegal Date") \
    X(ERR_EXPECTING_COMMA, 520, "Expecting \",\" or \")\" while Evaluating Expression") \
    X(ERR_EXPR_INCOMPLETE, 530, "Expression is not Complete") \
    X(ERR_EXPR_OVERFLOW, 540, "Overflow while Evaluating Expression") \
    X(ERR_WRONG_TYPE, 550, "Parameter or Operator has the Wrong Type") \
    X(ERR_RIGHT_BRACKET, 560, "Right Bracket Missing in Expression") \
    X(ERR_UNKNOWN_FUNCTION, 570, "Unrecognized Function in Expression") \
    X(ERR_UNKNOWN_OPERATOR, 575, "Unrecognized Operator in Expression") \
    X(ERR_UNKNOWN_VALUE, 580, "Unrecognized Value in Expression") \
    X(ERR_UNTERMINATED_STRING, 590, "Unterminated String in Expression") \
    X(ERR_MEMO_EDITOR, 600, "Editing Memo File with Editor") \
    X(ERR_MEMO_NAME, 620, "Memo File Name Inconsistency") \
    X(ERR_MEMO_TOO_LONG, 640, "Memo File Entry is over 32767 Bytes") \
    X(ERR_WINDOW_REFERENCE, 700, "Illegal Window Reference Number") \
    X(ERR_RELATED_DATABASE, 800, "Illegal Related Database") \
    X(ERR_NO_CONTROLLING, 820, "No Controlling Database") \
    X(ERR_RELATING, 840, "Relating Databases") \
    X(ERR_OUT_OF_MEMORY, 900, "Out of Memory") \
    X(ERR_MEMORY_ALLOCATION, 920, "Memory Allocation Error") \
    X(ERR_OVERWRITTEN_MEMORY, 950, "Overwritten Memory")

// Makes the ERR_* constants of the table (undefined again at once).
#define QX_ERROR_CONSTANT(name, number, message) constexpr int16_t name = number;
QX_ERROR_TABLE(QX_ERROR_CONSTANT)
#undef QX_ERROR_CONSTANT

// True when number is one of the errors that end the program after the
// report: 900 (out of memory), 920 (a pool block too large), 950 (a pool
// entry number outside its pool).
constexpr bool uzfatal(int16_t number) {
    return number == ERR_OUT_OF_MEMORY || number == ERR_MEMORY_ALLOCATION || number == ERR_OVERWRITTEN_MEMORY;
}
