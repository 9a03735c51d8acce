// The console entry points: they hand each call to the active backend, and
// pl_exit ends the process after the exit hook and the terminal restore.
#include <unistd.h>

#include <cstdio>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// The headless console: what a program that never starts a screen gets.
// Console text (an error report's lines) goes to standard error, bells go
// nowhere;
// a wait for a key returns at once with Esc, the key that leaves a report,
// a message box, a menu or a data-entry field, so that a routine ends with
// its usual error result instead of hanging.
int32_t headless_key_read() { return 27; }
bool headless_key_waiting() { return false; }
void headless_console_write(const char *bytes, size_t n) {
    if (n == 1 && bytes[0] == 7) return;  // a bell has no screen to go with
    while (n > 0) {
        const ssize_t k = ::write(2, bytes, n);
        if (k <= 0) return;
        bytes += k;
        n -= static_cast<size_t>(k);
    }
}
void headless_flush() {}

const PlBackend kHeadlessBackend = {headless_key_read, headless_key_waiting, headless_console_write, headless_flush,
                                    nullptr,           nullptr,              nullptr};

struct ConsoleState {
    const PlBackend *backend;
    void (*exit_hook)(int code);
};

ConsoleState g_console = {&kHeadlessBackend, nullptr};

}  // namespace

// Switching away from the terminal gives it back first.
void pl_set_backend(const PlBackend *backend) {
    if (!backend) backend = &kHeadlessBackend;
    if (g_console.backend != backend && g_console.backend->restore) g_console.backend->restore();
    g_console.backend = backend;
}
const PlBackend *pl_backend() { return g_console.backend; }

void pl_start_headless() { pl_set_backend(nullptr); }
bool pl_console_headless() { return g_console.backend == &kHeadlessBackend; }

int32_t pl_key_read() { return g_console.backend->key_read(); }
bool pl_key_waiting() { return g_console.backend->key_waiting(); }
void pl_console_write(const char *bytes, size_t n) {
    if (bytes && n > 0) g_console.backend->console_write(bytes, n);
}
void pl_flush() { g_console.backend->flush(); }

void pl_set_exit_hook(void (*hook)(int code)) { g_console.exit_hook = hook; }

// The hook runs first (a test may read the final screen), then the terminal
// is given back.  _exit rather than exit: the library keeps its pools to the
// end, and a forked test child must not run its parent's static destructors.
void pl_exit(int code) {
    void (*hook)(int) = g_console.exit_hook;
    g_console.exit_hook = nullptr;  // a hook that calls pl_exit must not loop
    if (hook) hook(code);
    if (g_console.backend->restore) g_console.backend->restore();
    std::fflush(nullptr);
    _exit(code);
}
