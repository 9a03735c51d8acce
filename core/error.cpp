// Error reporting: the table of numbered messages and the error window.
//
// A report shows the error number, its message and the caller's extra lines
// in the full-screen error window, waits for one key and takes the window off
// the screen again.  The memory errors 900, 920 and 950 end the program with
// exit code 1 once the key is pressed.  Without an error window (before the
// window system starts) a fixed console text is written and the program ends.

#include "core/error.h"

#include <cstdio>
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
#define QX_ERROR_MESSAGE(name, number, message) {name, message},
    QX_ERROR_TABLE(QX_ERROR_MESSAGE)
#undef QX_ERROR_MESSAGE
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

// The report as text lines for the headless console: the number line, the
// message and each extra text, one line each.
void write_text_lines(int16_t number, const char *const *texts) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%s%7d\n", kNumberLabel, number);
    pl_console_write(line, static_cast<size_t>(n));
    auto put = [](const char *text) {
        pl_console_write(text, std::strlen(text));
        pl_console_write("\n", 1);
    };
    if (const char *message = uzmessage(number)) put(message);
    for (const char *const *text = texts; text != nullptr && *text != nullptr; ++text) put(*text);
}

}  // namespace

const char *uzmessage(int16_t number) {
    for (const ErrorMessage &m : kMessages)
        if (m.number == number) return m.text;
    return nullptr;
}

int16_t uzlast_error() { return g_error.last_error; }
void uzset_last_error(int16_t number) { g_error.last_error = number; }

int16_t uzreport_lines(int16_t number, const char *const *texts) {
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

    for (const char *const *text = texts; text != nullptr && *text != nullptr; ++text)
        last = put_line(static_cast<int16_t>(last + 1), *text);

    // Without a screen, the report's lines go to standard error as text.
    if (pl_console_headless()) write_text_lines(number, texts);

    wzput_string(static_cast<int16_t>(last + 2), kColumn, kPressKey);
    wzcaret(wzrow_now(), wzcol_now());
    int16_t key = gzreadkey();
    wzcaret(-1, -1);

    if (uzfatal(number)) wzexit(1);

    wzhide(error_window);
    wzcurrent(previous);
    return key;
}
