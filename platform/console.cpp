// The console entry points: they hand each call to the active backend, and
// pl_exit ends the process after the exit hook and the terminal restore.
#include <unistd.h>

#include <cstdio>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Before any backend is started: keys cannot be read, console bytes go to
// standard output.
int32_t none_key_read() {
    std::fputs("quorix: no console was started, no key can be read\n", stderr);
    pl_exit(99);
}
bool none_key_waiting() { return false; }
void none_console_write(const char *bytes, size_t n) {
    std::fwrite(bytes, 1, n, stdout);
    std::fflush(stdout);
}
void none_flush() {}

const PlBackend kNoBackend = {none_key_read, none_key_waiting, none_console_write, none_flush, nullptr, nullptr, nullptr};

struct ConsoleState {
    const PlBackend *backend;
    void (*exit_hook)(int code);
};

ConsoleState g_console = {&kNoBackend, nullptr};

}  // namespace

// Switching away from the terminal gives it back first.
void pl_set_backend(const PlBackend *backend) {
    if (!backend) backend = &kNoBackend;
    if (g_console.backend != backend && g_console.backend->restore) g_console.backend->restore();
    g_console.backend = backend;
}
const PlBackend *pl_backend() { return g_console.backend; }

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
