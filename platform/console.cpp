// The console entry points: they hand each call to the active backend, and
// pl_exit ends the process after the exit hook and the terminal restore.
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "platform/internal.h"
#include "platform/platform.h"

size_t pl_escape_controls(const char *bytes, size_t n, char *out, bool keep_line_ends) {
    static const char hex[] = "0123456789abcdef";
    size_t o = 0;
    auto escape = [&](unsigned char c) {
        out[o++] = '\\';
        out[o++] = 'x';
        out[o++] = hex[c >> 4];
        out[o++] = hex[c & 15];
    };
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool c1 = c == 0xC2 && i + 1 < n && (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0x80;
        if (c1) {  // a C1 control written in UTF-8 (U+009B is a CSI on many terminals)
            escape(c);
            escape(static_cast<unsigned char>(bytes[++i]));
        } else if ((c < 0x20 && !(keep_line_ends && c == '\n')) || c == 0x7F) {
            escape(c);
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    return o;
}

namespace {

// The headless console: what a program that never starts a screen gets.
// Console text (an error report's lines) goes to standard error, or to the
// sink a program installs; bells go nowhere; a wait for a key returns at
// once with Esc, the key that leaves a report, a message box, a menu or a
// data-entry field, so that a routine ends with its usual error result
// instead of hanging.
int32_t headless_key_read() { return 27; }
bool headless_key_waiting() { return false; }
void headless_console_write(const char *bytes, size_t n);
void headless_flush() {}

const PlBackend kHeadlessBackend = {headless_key_read, headless_key_waiting, headless_console_write, headless_flush,
                                    nullptr,           nullptr,              nullptr};

struct ConsoleState {
    const PlBackend *backend;
    void (*exit_hook)(int code);
    std::deque<int32_t> *kept;  // keys read during a lock wait
    bool paste_accept;
    bool in_paste_drop;         // dropping the rest of the paste in progress
    bool last_pasted;
    void (*sink)(const char *bytes, size_t n);  // the headless console's text, null: standard error
};

ConsoleState g_console = {&kHeadlessBackend, nullptr, nullptr, false, false, false, nullptr};

void write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, bytes, n);
        if (k <= 0) return;
        bytes += k;
        n -= static_cast<size_t>(k);
    }
}

// An error report's lines carry names, key expressions and field texts from
// the files: their control bytes go out escaped, so that a file cannot send
// a terminal escape sequence to the user's terminal.  Line ends stay.
void headless_console_write(const char *bytes, size_t n) {
    if (n == 1 && bytes[0] == 7) return;  // a bell has no screen to go with
    if (g_console.sink != nullptr) {
        g_console.sink(bytes, n);
        return;
    }
    char chunk[4 * 256];
    while (n > 0) {
        size_t take = n < 256 ? n : 256;
        if (take < n && static_cast<unsigned char>(bytes[take - 1]) == 0xC2) --take;  // keep a C1 pair whole
        write_all(2, chunk, pl_escape_controls(bytes, take, chunk, true));
        bytes += take;
        n -= take;
    }
}

std::deque<int32_t> &kept_keys() {
    if (!g_console.kept) g_console.kept = new std::deque<int32_t>;
    return *g_console.kept;
}

int32_t raw_key() {
    if (g_console.kept && !g_console.kept->empty()) {
        const int32_t k = g_console.kept->front();
        g_console.kept->pop_front();
        return k;
    }
    return g_console.backend->key_read();
}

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

// Pasted keys are given only to a field that accepts them, and only up to
// the first control key (a line end): the rest of the paste never becomes
// menu keys or keys of another field.
int32_t pl_key_read() {
    for (;;) {
        const int32_t k = raw_key();
        if (k == PL_PASTE_END) {
            g_console.in_paste_drop = false;
            continue;
        }
        if (!(k & PL_PASTED)) {
            g_console.last_pasted = false;
            return k;
        }
        const int32_t key = k & ~PL_PASTED;
        if (g_console.in_paste_drop || !g_console.paste_accept) {
            g_console.in_paste_drop = true;
            continue;
        }
        if (key < 0x20 || key > 0xFF || key == 0x7F) {
            g_console.in_paste_drop = true;
            continue;
        }
        g_console.last_pasted = true;
        return key;
    }
}

bool pl_key_waiting() {
    if (g_console.kept && !g_console.kept->empty()) return true;
    return g_console.backend->key_waiting();
}

void pl_paste_accept(bool on) { g_console.paste_accept = on; }
bool pl_key_pasted() { return g_console.last_pasted; }
void pl_paste_drop() {
    // Only when a paste is in progress: its end marker ends the dropping.
    if (g_console.last_pasted) g_console.in_paste_drop = true;
}

bool pl_key_give_up_pressed() {
    bool give_up = false;
    // Keys already read during an earlier wait count as typed now.
    std::deque<int32_t> &kept = kept_keys();
    for (auto k = kept.begin(); k != kept.end(); ++k) {
        if (*k == 27) {
            kept.erase(k);
            return true;
        }
    }
    while (g_console.backend->key_waiting()) {
        const int32_t k = g_console.backend->key_read();
        if (k == 27 && !give_up) {
            give_up = true;
            continue;
        }
        kept_keys().push_back(k);
    }
    return give_up;
}
void pl_console_write(const char *bytes, size_t n) {
    if (bytes && n > 0) g_console.backend->console_write(bytes, n);
}
void pl_flush() { g_console.backend->flush(); }

void pl_set_exit_hook(void (*hook)(int code)) { g_console.exit_hook = hook; }
void pl_set_console_sink(void (*sink)(const char *bytes, size_t n)) { g_console.sink = sink; }

bool pl_is_terminal(int stream) { return ::isatty(stream) == 1; }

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
