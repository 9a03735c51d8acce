// The real console: a terminal in raw mode, driven by ANSI/VT sequences.
//
// The display memory is sent as a diff against what the terminal already
// shows, whenever the program is about to wait for a key, before it runs
// another program, and at exit.  The alternate screen is never used, so the
// last screen stays visible when the program ends, and every way out
// (exit, fatal signal, suspend, external program) gives the terminal back
// in its normal mode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/cp437.h"
#include "platform/internal.h"
#include "platform/keydecode.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace {

constexpr int kCells = PL_ROWS * PL_COLS;
constexpr int kEscTimeoutMs = 25;
// PC colour number to ANSI colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Sent when the terminal is taken: autowrap off (the last cell must not
// scroll); the user's meta-sends-escape mode saved, then set for
// ESC-prefixed Alt keys (a terminal that ignores the mode sends its Alt
// keys ESC-prefixed anyway (tmux) or as it always does); bracketed paste,
// so that pasted text arrives between ESC[200~ and ESC[201~ and can be kept
// out of the menus.
constexpr char kEnterSeq[] = "\x1b[?7l\x1b[?1036s\x1b[?1036h\x1b[?2004h";
// Sent when it is given back: plain attributes, the cursor shown (in the
// terminal's own shape, where it has cursor shapes), no bracketed paste,
// the saved meta-sends-escape mode, autowrap as before.
constexpr char kLeavePlain[] = "\x1b[0m\x1b[?25h";
constexpr char kLeaveShape[] = "\x1b[0 q";
constexpr char kLeaveModes[] = "\x1b[?2004l\x1b[?1036r\x1b[?7h";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";
constexpr size_t kPasteMarker = sizeof kPasteStart - 1;

// Crash signals (see install_crash_signals) and the handlers that were
// there before ours.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
struct CrashHandlers {
    struct sigaction before[sizeof kCrashSignals / sizeof kCrashSignals[0]];
    bool installed;
};

struct TermState {
    bool active;
    int in_fd, out_fd;
    bool raw_wanted, signals;
    bool have_saved;
    termios saved;
    bool utf8;
    int rows, cols;  // the terminal's size
    PlTermCaps caps;
    // The sequence that gives the terminal back, made at start from the
    // capabilities (a fixed buffer: the signal handlers send it).
    char leave[sizeof kLeavePlain + sizeof kLeaveShape + sizeof kLeaveModes + sizeof(PlTermCaps::acs_off)];
    size_t leave_length;
    bool output_dead;

    // What the terminal shows.
    bool shown_valid;
    uint8_t shown[kCells * 2];
    int out_row, out_col;    // terminal cursor after our output; -1 unknown
    bool cursor_shown;       // as last sent (false also when unknown)
    bool cursor_known;
    int cursor_style;        // last DECSCUSR sent, -1 none
    int sgr_attr;            // attribute of the last SGR sent, -1 none
    bool in_acs;             // the line-drawing set is switched on

    volatile sig_atomic_t lent;  // another program has the terminal (pl_run)
    bool console_text;       // console text is on the screen since the last render

    // Input.
    std::string pending;     // bytes not yet decoded
    std::deque<int32_t> keys;
    bool in_paste;           // between the paste start and end markers

    // Signals, and whether the exit routine that gives the terminal back is
    // registered (once per program).
    CrashHandlers crash;
    bool exit_registered;
    int wake[2];
    volatile sig_atomic_t need_resize;
    volatile sig_atomic_t need_redraw;
};

TermState g_term = [] {
    TermState t{};
    t.in_fd = t.out_fd = -1;
    t.wake[0] = t.wake[1] = -1;
    return t;
}();

// ----- output ---------------------------------------------------------------

void write_all(const char *p, size_t n) {
    if (g_term.output_dead) return;
    while (n > 0) {
        const ssize_t w = ::write(g_term.out_fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{g_term.out_fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        g_term.output_dead = true;  // the terminal went away
        return;
    }
}

void write_str(const std::string &s) { write_all(s.data(), s.size()); }

void append_move(std::string &out, int row, int col) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(col + 1);
    out += 'H';
}

// A terminal of fewer than 16 colours has no bright foregrounds: the
// intensity bit is shown as bold instead.  A terminal without colours gets
// the attributes alone: bold for intensity, reverse for a coloured
// background, blink.
void append_sgr(std::string &out, uint8_t attr) {
    const int fg = attr & 7, bg = (attr >> 4) & 7;
    const bool bright = (attr & 8) != 0;
    if (g_term.caps.attributes_only) {
        out += "\x1b[0";
        if (bright) out += ";1";
        if (bg != 0) out += ";7";
        if (attr & 0x80) out += ";5";
        out += 'm';
        return;
    }
    const bool bold = bright && g_term.caps.colours < 16;
    out += bold ? "\x1b[0;1;" : "\x1b[0;";
    out += std::to_string((bright && !bold ? 90 : 30) + kAnsiColour[fg]);
    out += ';';
    out += std::to_string(40 + kAnsiColour[bg]);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

bool line_drawing() { return !g_term.utf8 && g_term.caps.acs_on[0] != '\0'; }

void acs_off(std::string &out) {
    if (g_term.in_acs && line_drawing()) out += g_term.caps.acs_off;
    g_term.in_acs = false;
}

// A cell's character: UTF-8, or on other terminals the line-drawing set for
// box characters (when the terminal has one) and ASCII stand-ins for the
// rest.
void append_char(std::string &out, uint8_t ch) {
    if (g_term.utf8) {
        char buf[4];
        out.append(buf, pl_utf8_encode(pl_cp437_to_unicode(ch), buf));
        return;
    }
    const char letter = line_drawing() ? pl_cp437_to_acs(ch) : 0;
    const char drawn = letter != 0 ? g_term.caps.acs_map[static_cast<unsigned char>(letter)] : 0;
    if (drawn != 0) {
        if (!g_term.in_acs) out += g_term.caps.acs_on;
        g_term.in_acs = true;
        out += drawn;
        return;
    }
    acs_off(out);
    out += pl_cp437_to_ascii(ch);
}

// What switches the terminal into the program's modes: at start, after a
// stop and around an external program.
void enter_modes() {
    write_all(kEnterSeq, sizeof kEnterSeq - 1);
    if (line_drawing() && g_term.caps.acs_enable[0] != '\0')
        write_all(g_term.caps.acs_enable, std::strlen(g_term.caps.acs_enable));
    g_term.in_acs = line_drawing();  // not known: switched off before the next text
}

bool too_small() { return g_term.rows < PL_ROWS || g_term.cols < PL_COLS; }

// The terminal's size, which the console also learns: below 80 x 25 it
// gives the program no key but Esc.
void set_size(int rows, int cols) {
    g_term.rows = rows;
    g_term.cols = cols;
    pl_console_set_size(rows, cols);
}

// A terminal too small for the display shows nothing of it (keys typed at a
// screen nobody can read would run blind), only one line that says so.
void append_too_small(std::string &out) {
    acs_off(out);
    out += "\x1b[0m\x1b[H\x1b[2J";
    std::string text = "quorix needs 80 x 25 or more; this terminal is " + std::to_string(g_term.cols) +
                       " x " + std::to_string(g_term.rows);
    if (g_term.cols > 0 && text.size() > static_cast<size_t>(g_term.cols)) text.resize(static_cast<size_t>(g_term.cols));
    out += "\x1b[7m";
    out += text;
    out += "\x1b[0m\x1b[?25l";
    g_term.sgr_attr = -1;
    g_term.out_row = g_term.out_col = -1;
    g_term.cursor_shown = false;
    g_term.cursor_known = true;
}

bool cell_changed(const uint8_t *cells, int index) {
    return !g_term.shown_valid || cells[index * 2] != g_term.shown[index * 2] ||
           cells[index * 2 + 1] != g_term.shown[index * 2 + 1];
}

// Appends the changed cells.  Runs of changes separated by a few unchanged
// cells are sent as one run: cheaper than a cursor move.
bool append_cells(std::string &out, const uint8_t *cells) {
    const int rows = PL_ROWS, cols = PL_COLS;
    bool any = false;
    for (int r = 0; r < rows; ++r) {
        int c = 0;
        while (c < cols) {
            if (!cell_changed(cells, r * PL_COLS + c)) {
                ++c;
                continue;
            }
            int end = c + 1;
            for (;;) {
                int look = end;
                while (look < cols && look < end + 4 && !cell_changed(cells, r * PL_COLS + look)) ++look;
                if (look < cols && look < end + 4) {
                    end = look + 1;
                } else {
                    break;
                }
            }
            if (!any && g_term.cursor_shown) {
                out += "\x1b[?25l";  // no cursor flying over the screen
                g_term.cursor_shown = false;
            }
            any = true;
            if (g_term.out_row != r || g_term.out_col != c) append_move(out, r, c);
            for (int i = c; i < end; ++i) {
                const int idx = r * PL_COLS + i;
                const uint8_t attr = cells[idx * 2 + 1];
                if (g_term.sgr_attr != attr) {
                    append_sgr(out, attr);
                    g_term.sgr_attr = attr;
                }
                append_char(out, cells[idx * 2]);
                g_term.shown[idx * 2] = cells[idx * 2];
                g_term.shown[idx * 2 + 1] = attr;
            }
            g_term.out_row = r;
            // With autowrap off the cursor stays on the last column.
            g_term.out_col = end >= g_term.cols ? -1 : end;
            c = end;
        }
    }
    return any;
}

void append_cursor(std::string &out) {
    const PlCursorState cur = pl_cursor_state();
    const int style = pl_cursor_style(cur.first, cur.last, pl_video_mode() == 7);
    const bool visible = cur.visible && style != 0;
    if (!visible) {
        if (g_term.cursor_shown || !g_term.cursor_known) out += "\x1b[?25l";
        g_term.cursor_shown = false;
        g_term.cursor_known = true;
        return;
    }
    if (g_term.out_row != cur.row || g_term.out_col != cur.col) {
        append_move(out, cur.row, cur.col);
        g_term.out_row = cur.row;
        g_term.out_col = cur.col;
    }
    if (g_term.caps.cursor_styles && style != g_term.cursor_style) {
        out += "\x1b[";
        out += std::to_string(style);
        out += " q";
        g_term.cursor_style = style;
    }
    if (!g_term.cursor_shown || !g_term.cursor_known) out += "\x1b[?25h";
    g_term.cursor_shown = true;
    g_term.cursor_known = true;
}

// Sends what changed; after a (re)start or resize everything.
void render() {
    if (!g_term.active) return;
    std::string out;
    if (too_small()) {
        if (!g_term.shown_valid) {
            append_too_small(out);
            g_term.shown_valid = true;
            write_str(out);
        }
        g_term.console_text = false;
        return;
    }
    if (!g_term.shown_valid) {
        acs_off(out);
        out += "\x1b[0m\x1b[H\x1b[2J";
        g_term.sgr_attr = -1;
        g_term.out_row = g_term.out_col = 0;
    }
    append_cells(out, pl_display());
    g_term.shown_valid = true;
    append_cursor(out);
    write_str(out);
    g_term.console_text = false;
}

void forget_screen() {
    g_term.shown_valid = false;
    g_term.cursor_known = false;
    g_term.cursor_shown = false;
    g_term.cursor_style = -1;
    g_term.sgr_attr = -1;
    g_term.out_row = g_term.out_col = -1;
}

// ----- terminal modes ---------------------------------------------------------

// The raw modes made from the saved ones: no echo, no line editing, no
// signals or flow control from keys, eight-bit characters.  Plain struct
// work, so the SIGCONT handler may use it too.
termios raw_modes(const termios &saved) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void enter_raw() {
    if (!g_term.raw_wanted || !g_term.have_saved) return;
    const termios raw = raw_modes(g_term.saved);
    ::tcsetattr(g_term.in_fd, TCSADRAIN, &raw);
}

void leave_raw() {
    if (g_term.have_saved) ::tcsetattr(g_term.in_fd, TCSADRAIN, &g_term.saved);
}

void query_size() {
    winsize ws{};
    if (::ioctl(g_term.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        set_size(ws.ws_row, ws.ws_col);
    } else {
        set_size(PL_ROWS, PL_COLS);
    }
}

// ----- signals ------------------------------------------------------------------

void wake_up() {
    if (g_term.wake[1] >= 0) {
        const char b = 1;
        const ssize_t w = ::write(g_term.wake[1], &b, 1);
        (void)w;
    }
}

// Where the cursor goes when the terminal is given back on a signal: the
// start of row 23, as at exit, so that what the shell prints next ("Stopped",
// "Terminated") lands below the last screen instead of over it.
constexpr char kSignalCursor[] = "\x1b[24;1H";

// The part of giving the terminal back that is safe inside a signal
// handler: the cursor, the mode sequences and the saved terminal modes.
void restore_async_safe() {
    if (g_term.out_fd >= 0 && !g_term.output_dead) {
        ssize_t w = ::write(g_term.out_fd, kSignalCursor, sizeof kSignalCursor - 1);
        w = ::write(g_term.out_fd, g_term.leave, g_term.leave_length);
        (void)w;
    }
    if (g_term.have_saved) ::tcsetattr(g_term.in_fd, TCSANOW, &g_term.saved);
}

// Sends the signal again with its default action, unblocked (a handler
// runs with its own signal blocked).
void raise_default(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

// Crash signals: the terminal is given back, then the signal ends the
// program as it would have (the handler that was there before ours, such as
// a sanitizer's, gets it, so its report still appears).

int crash_index(int sig) {
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        if (kCrashSignals[i] == sig) return static_cast<int>(i);
    return -1;
}

void on_crash_signal(int sig, siginfo_t *info, void *) {
    if (g_term.active && !g_term.lent) restore_async_safe();
    const int i = crash_index(sig);
    if (i >= 0) ::sigaction(sig, &g_term.crash.before[i], nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // A fault raised by the processor happens again when the handler
    // returns, now reaching the earlier handler; a signal sent by a program
    // is sent again.
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info != nullptr &&
                       info->si_code > 0;
    if (!fault) ::raise(sig);
}

void install_crash_signals() {
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = on_crash_signal;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kCrashSignals[i], &sa, &g_term.crash.before[i]);
    }
    g_term.crash.installed = true;
}

void remove_crash_signals() {
    if (!g_term.crash.installed) return;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        ::sigaction(kCrashSignals[i], &g_term.crash.before[i], nullptr);
    g_term.crash.installed = false;
}

void on_fatal_signal(int sig) {
    if (g_term.active && !g_term.lent) restore_async_safe();
    raise_default(sig);
}

void on_stop_signal(int) {
    const int saved_errno = errno;
    if (g_term.active && !g_term.lent) restore_async_safe();
    raise_default(SIGTSTP);
    // Here again after SIGCONT (which has re-entered raw mode).
    install(SIGTSTP, on_stop_signal);
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (g_term.active && !g_term.lent) {
        if (g_term.raw_wanted && g_term.have_saved) {
            const termios raw = raw_modes(g_term.saved);
            ::tcsetattr(g_term.in_fd, TCSANOW, &raw);
        }
        // The terminal may have changed size while the program was stopped
        // (a stopped job gets no SIGWINCH), so its size is asked again.
        g_term.need_resize = 1;
        g_term.need_redraw = 1;
        wake_up();
    }
    errno = saved_errno;
}

void on_winch(int) {
    const int saved_errno = errno;
    g_term.need_resize = 1;
    wake_up();
    errno = saved_errno;
}

void install_signals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT}) install(sig, on_fatal_signal);
    install(SIGTSTP, on_stop_signal);
    install(SIGCONT, on_continue);
    install(SIGWINCH, on_winch);
    install_crash_signals();
}

void remove_signals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTSTP, SIGCONT, SIGWINCH}) ::signal(sig, SIG_DFL);
    remove_crash_signals();
}

void handle_wakeups() {
    if (g_term.wake[0] >= 0) {
        char buf[64];
        while (::read(g_term.wake[0], buf, sizeof buf) > 0) {
        }
    }
    if (g_term.need_resize) {
        g_term.need_resize = 0;
        if (g_term.signals) query_size();
        forget_screen();
    }
    if (g_term.need_redraw) {
        g_term.need_redraw = 0;
        enter_modes();
        forget_screen();
    }
}

// ----- input --------------------------------------------------------------------

// Decodes bytes into keys; pasted ones carry PL_PASTED.  Returns the bytes
// used (an unfinished sequence at the end stays unless at_timeout).
size_t decode_bytes(const std::string &bytes, bool at_timeout, int32_t flag) {
    int32_t keys[64];
    size_t used = 0;
    for (;;) {
        size_t consumed = 0;
        bool needs_more = false;
        const size_t n = pl_decode_keys(reinterpret_cast<const uint8_t *>(bytes.data()) + used, bytes.size() - used,
                                        at_timeout, keys, 64, &consumed, &needs_more);
        for (size_t k = 0; k < n; ++k) g_term.keys.push_back(keys[k] | flag);
        used += consumed;
        if (n < 64 || consumed == 0) break;
    }
    return used;
}

// The bytes that arrived: keys, and pasted text between the paste markers
// as pasted keys followed by the end of the paste.
void decode_pending(bool at_timeout) {
    for (;;) {
        if (g_term.in_paste) {
            const size_t end = g_term.pending.find(kPasteEnd);
            if (end == std::string::npos) {
                // Keep only what could be the start of the end marker.
                const size_t size = g_term.pending.size();
                size_t keep = 0;
                for (size_t k = std::min(size, kPasteMarker - 1); k > 0 && keep == 0; --k)
                    if (g_term.pending.compare(size - k, k, kPasteEnd, k) == 0) keep = k;
                const size_t safe = size - keep;
                const size_t used = decode_bytes(g_term.pending.substr(0, safe), true, PL_PASTED);
                g_term.pending.erase(0, used);
                return;
            }
            decode_bytes(g_term.pending.substr(0, end), true, PL_PASTED);
            g_term.keys.push_back(PL_PASTE_END);
            g_term.pending.erase(0, end + kPasteMarker);
            g_term.in_paste = false;
            continue;
        }
        const size_t start = g_term.pending.find(kPasteStart);
        if (start == std::string::npos) {
            g_term.pending.erase(0, decode_bytes(g_term.pending, at_timeout, 0));
            return;
        }
        decode_bytes(g_term.pending.substr(0, start), true, 0);
        g_term.pending.erase(0, start + kPasteMarker);
        g_term.in_paste = true;
    }
}

// Reads what the input has now.  false at end of input.
bool read_input() {
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(g_term.in_fd, buf, sizeof buf);
        if (n > 0) {
            g_term.pending.append(buf, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;  // EIO: the terminal went away
    }
}

[[noreturn]] void end_of_input() {
    // Nobody is left to read a message; the exit code tells the caller.
    pl_exit(1);
}

int32_t term_key_read() {
    for (;;) {
        if (!g_term.keys.empty()) {
            const int32_t k = g_term.keys.front();
            g_term.keys.pop_front();
            return k;
        }
        handle_wakeups();
        render();
        pollfd fds[2] = {{g_term.in_fd, POLLIN, 0}, {g_term.wake[0], POLLIN, 0}};
        const int timeout = g_term.pending.empty() ? -1 : kEscTimeoutMs;
        const int rc = ::poll(fds, g_term.wake[0] >= 0 ? 2 : 1, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            end_of_input();
        }
        if (rc == 0) {
            decode_pending(true);  // the lone ESC or a broken sequence
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_input()) {
                decode_pending(true);
                if (!g_term.keys.empty()) continue;
                end_of_input();
            }
            decode_pending(false);
        }
        if (fds[0].revents & POLLNVAL) end_of_input();
    }
}

bool term_key_waiting() {
    if (!g_term.keys.empty()) return true;
    pollfd pfd{g_term.in_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
        if (read_input()) decode_pending(false);
    }
    return !g_term.keys.empty() || !g_term.pending.empty();
}

// A bell goes straight out.  Other text (the no-window error) is written
// in plain attributes where the cursor is, line feeds as new lines; the
// screen is redrawn at the next key wait, but not at exit, so that the text
// stays readable after the program ends.
void term_console_write(const char *bytes, size_t n) {
    std::string out;
    bool text = false;
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == 7) {
            out += '\a';
            continue;
        }
        if (!text) {
            acs_off(out);
            out += "\x1b[0m";
            text = true;
        }
        if (bytes[i] == '\n') out += '\r';
        out += bytes[i];
    }
    write_str(out);
    if (text) {
        forget_screen();
        g_term.console_text = true;
    }
}

void term_flush() {
    handle_wakeups();
    render();
}

// Hands the terminal back: the last screen stays, the cursor goes to the
// start of row 23.
void term_restore() {
    if (!g_term.active) return;
    std::string out;
    if (g_term.console_text) {
        out += "\r\n";
    } else {
        render();
        append_move(out, PL_ROWS - 2, 0);
    }
    out.append(g_term.leave, g_term.leave_length);
    write_str(out);
    leave_raw();
    if (g_term.signals) remove_signals();
    g_term.active = false;
}

void term_suspend() {
    render();
    write_all(g_term.leave, g_term.leave_length);
    leave_raw();
    g_term.lent = 1;
}

void term_resume() {
    g_term.lent = 0;
    enter_raw();
    enter_modes();
    forget_screen();
    render();
}

// Keys typed before the screen showed what they would act on are dropped;
// a paste in progress stays a paste, so its rest is dropped as well.
void term_drop_typed() {
    pollfd pfd{g_term.in_fd, POLLIN, 0};
    while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
        if (!read_input()) break;
        decode_pending(false);
        g_term.keys.clear();
    }
    decode_pending(false);
    g_term.keys.clear();
    if (!g_term.in_paste) g_term.pending.clear();
}

const PlBackend kTerminalBackend = {term_key_read, term_key_waiting, term_console_write, term_flush,
                                    term_restore, term_suspend, term_resume, term_drop_typed};

void restore_at_exit() {
    if (g_term.active) term_restore();
}

void make_leave_sequence() {
    std::string leave = line_drawing() ? g_term.caps.acs_off : "";  // harmless when it is not on
    leave += kLeavePlain;
    if (g_term.caps.cursor_styles) leave += kLeaveShape;
    leave += kLeaveModes;
    std::memcpy(g_term.leave, leave.data(), leave.size());
    g_term.leave_length = leave.size();
}

}  // namespace

int pl_cursor_style(int first, int last, bool mono) {
    if ((first & 0x20) || first > last || first < 0) return 0;
    int height = last - first + 1;
    if (mono) height = (height * 7 + 6) / 12;
    if (height <= 2) return 4;
    if (height >= 6) return 2;
    return 6;
}

bool pl_locale_is_utf8() {
    const char *value = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return false;
    std::string s(value);
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

int pl_start_terminal_fds(int in_fd, int out_fd, const PlTerminalOptions *options) {
    const PlTerminalOptions opt = options ? *options : PlTerminalOptions{0, 0, -1, true, true};
    const PlTermCaps caps = pl_terminal_caps(opt.term, out_fd);
    if (!caps.can_address) return PL_TERMINAL_INCAPABLE;
    if (g_term.active) pl_stop_terminal();
    g_term.caps = caps;
    g_term.in_fd = in_fd;
    g_term.out_fd = out_fd;
    g_term.raw_wanted = opt.raw_mode;
    g_term.signals = opt.signals;
    g_term.output_dead = false;
    // A terminal without colours is taken for an old one that shows no
    // UTF-8 whatever the locale says.
    g_term.utf8 = opt.utf8 < 0 ? pl_locale_is_utf8() && !caps.attributes_only : opt.utf8 != 0;
    make_leave_sequence();
    g_term.console_text = false;
    g_term.lent = 0;
    g_term.pending.clear();
    g_term.keys.clear();
    g_term.in_paste = false;
    g_term.need_resize = 0;
    g_term.need_redraw = 0;
    if (opt.rows > 0 && opt.cols > 0) {
        g_term.rows = opt.rows;
        g_term.cols = opt.cols;
    } else {
        query_size();
    }
    g_term.have_saved = opt.raw_mode && ::isatty(in_fd) && ::tcgetattr(in_fd, &g_term.saved) == 0;
    if (g_term.wake[0] < 0 && ::pipe2(g_term.wake, O_NONBLOCK | O_CLOEXEC) != 0) g_term.wake[0] = g_term.wake[1] = -1;
    forget_screen();
    g_term.active = true;
    enter_raw();
    enter_modes();
    if (opt.signals) install_signals();
    if (!g_term.exit_registered) {
        std::atexit(restore_at_exit);
        g_term.exit_registered = true;
    }
    pl_set_backend(&kTerminalBackend);
    pl_console_set_size(g_term.rows, g_term.cols);
    return 0;
}

int pl_start_terminal() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return -1;
    const PlTerminalOptions opt{0, 0, -1, true, true, std::getenv("TERM")};
    return pl_start_terminal_fds(STDIN_FILENO, STDOUT_FILENO, &opt);
}

void pl_stop_terminal() {
    if (pl_backend() == &kTerminalBackend) pl_set_backend(nullptr);  // restores
    restore_at_exit();
}

void pl_terminal_resize(int rows, int cols) {
    if (rows > 0 && cols > 0) set_size(rows, cols);
    forget_screen();
}
