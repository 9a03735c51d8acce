// Error reporting: the table of numbered messages and the report routine.
//
// A report shows the error number, its message and the caller's extra lines
// in the full-screen error window (drawn by the routine the window system
// installs), waits for one key and takes the window off the screen again.  The memory errors 900, 920 and 950 end the program with
// exit code 1 once the key is pressed.  Without an error window (before the
// window system starts) a fixed console text is written and the program ends.

#include "core/error.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

struct ErrorState {
    int16_t last_error;    // number of the most recent report; 0 after dzinit
    UzErrorWindow window;  // installed by the window routines, null before
    void (*hook)();        // run before each report (uzset_report_hook)
    bool in_hook;
};
ErrorState g_error = {0, nullptr, nullptr, false};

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

constexpr char kNoWindow[] = "\nError Number: 980, No Error Window";
static_assert(sizeof(kNoWindow) - 1 == 35);

// The report as text lines for the headless console: the number line, the
// message and each extra text, one line each.
void write_text_lines(int16_t number, const char *const *texts) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%s%7d\n", UZ_NUMBER_LABEL, number);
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

void uzset_error_window(UzErrorWindow show) { g_error.window = show; }

UzErrorWindow uzerror_window() { return g_error.window; }

void uzset_report_hook(void (*hook)()) { g_error.hook = hook; }

int16_t uzreport_lines(int16_t number, const char *const *texts) {
    if (g_error.hook != nullptr && !g_error.in_hook) {
        g_error.in_hook = true;
        g_error.hook();
        g_error.in_hook = false;
    }
    g_error.last_error = number;
    // Without a screen, the report's lines go to standard error as text;
    // a program that never started the window routines then carries on
    // as after any report (the key wait of the headless console returns
    // Esc at once), unless the error is fatal.
    const bool headless = pl_console_headless();
    if (headless) write_text_lines(number, texts);
    if (g_error.window == nullptr) {
        if (headless && !uzfatal(number)) return 27;
        if (!headless) pl_console_write(kNoWindow, sizeof(kNoWindow) - 1);
        pl_exit(1);
    }
    return g_error.window(number, uzmessage(number), texts, uzfatal(number));
}
