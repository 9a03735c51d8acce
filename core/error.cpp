// Error reporting: the table of numbered messages and the error window.
//
// A report shows the error number, its message and the caller's extra lines
// in the full-screen error window, waits for one key and takes the window off
// the screen again.  The memory errors 900, 920 and 950 end the program with
// exit code 1 once the key is pressed.  Without an error window (before the
// window system starts) a fixed console text is written and the program ends.

#include "core/error.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "screen/window.h"

namespace {

struct ErrorState {
    int16_t last_error;  // number of the most recent report; 0 after dzinit
};
ErrorState g_error = {0};

struct ErrorMessage {
    int16_t number;
    const char *text;
};

constexpr ErrorMessage kMessages[] = {
    {100, "Creating File"},
    {120, "Opening File"},
    {140, "Reading from File"},
    {160, "Writing to File"},
    {180, "Closing File"},
    {200, "File is not a Database:"},
    {240, "No Open Database"},
    {260, "Record Length is Too Large"},
    {280, "Changing Database Size"},
    {300, "Building Index File"},
    {310, "Closing Index File"},
    {320, "File is not an Index File"},
    {330, "Index File is Missing a Key"},
    {335, "Index File Record does not Exist"},
    {340, "Key is not Unique"},
    {350, "Key Evaluates to Logical Result"},
    {360, "Key Length or Type has Changed"},
    {370, "Key Length over 100 Characters"},
    {380, "Seek on Database with no Index File"},
    {400, "Locking a File"},
    {450, "Unlocking a File"},
    {500, "Database not Located while Evaluating Expression"},
    {510, "Executing Null Expression"},
    {515, "Illegal Date"},
    {520, "Expecting \",\" or \")\" while Evaluating Expression"},
    {530, "Expression is not Complete"},
    {540, "Overflow while Evaluating Expression"},
    {550, "Parameter or Operator has the Wrong Type"},
    {560, "Right Bracket Missing in Expression"},
    {570, "Unrecognized Function in Expression"},
    {575, "Unrecognized Operator in Expression"},
    {580, "Unrecognized Value in Expression"},
    {590, "Unterminated String in Expression"},
    {600, "Editing Memo File with Editor"},
    {620, "Memo File Name Inconsistency"},
    {640, "Memo File Entry is over 32767 Bytes"},
    {700, "Illegal Window Reference Number"},
    {800, "Illegal Related Database"},
    {820, "No Controlling Database"},
    {840, "Relating Databases"},
    {900, "Out of Memory"},
    {920, "Memory Allocation Error"},
    {950, "Overwritten Memory"},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 43);

constexpr int16_t kColumn = 10;
constexpr char kNumberLabel[] = "Error Number:";
constexpr char kPressKey[] = "Press a key ...";
constexpr char kNoWindow[] = "\nError Number: 980, No Error Window";
static_assert(sizeof(kNoWindow) - 1 == 35);

// Writes one line at column 10 of row and returns the last row it used (a
// text longer than the window continues on the next row).
int16_t put_line(int16_t row, const char *text) {
    wzput_string(row, kColumn, text);
    if (text[0] != '\0' && wzcol_now() == 0) return static_cast<int16_t>(wzrow_now() - 1);
    return wzrow_now();
}

}  // namespace

const char *uzmessage(int16_t number) {
    for (const ErrorMessage &m : kMessages)
        if (m.number == number) return m.text;
    return nullptr;
}

int16_t uzlast_error() { return g_error.last_error; }
void uzset_last_error(int16_t number) { g_error.last_error = number; }

int16_t uzreport(int16_t number, ...) {
    g_error.last_error = number;
    int16_t error_window = wzerror_window();
    if (error_window < 0) {
        pl_console_write(kNoWindow, sizeof(kNoWindow) - 1);
        pl_exit(1);
    }

    int16_t previous = wzcurrent(-1);
    wzshow(error_window);
    wzerase(0);
    wzput_string(1, kColumn, kNumberLabel);
    wzput_int(1, static_cast<int16_t>(kColumn + sizeof(kNumberLabel) - 1), number, 7);
    wzmove(2, kColumn);

    int16_t last = 2;
    if (const char *message = uzmessage(number)) last = put_line(static_cast<int16_t>(last + 1), message);

    va_list texts;
    va_start(texts, number);
    for (const char *text = va_arg(texts, const char *); text != nullptr; text = va_arg(texts, const char *))
        last = put_line(static_cast<int16_t>(last + 1), text);
    va_end(texts);

    wzput_string(static_cast<int16_t>(last + 2), kColumn, kPressKey);
    wzcaret(wzrow_now(), wzcol_now());
    int16_t key = gzreadkey();
    wzcaret(-1, -1);

    if (uzfatal(number)) wzexit(1);

    wzhide(error_window);
    wzcurrent(previous);
    return key;
}
