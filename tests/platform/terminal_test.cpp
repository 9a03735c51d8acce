// The terminal backend: its output replayed in a terminal emulator (cells,
// colours, cursor, no alternate screen), its input through a pipe, and
// giving the terminal back on every way out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "screen/screen.h"

#ifdef QX_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The kernel discards SIGTSTP in an orphaned process group, which is what a
// test run started in a session of its own (setsid, as a CI runner may do)
// is.  A child in a group of its own, whose parent is in the same session,
// can be stopped.
void stoppable_group() { ::setpgid(0, 0); }

void put(int r, int c, const std::string &text, uint8_t attr) {
    uint8_t *d = pl_display() + r * 160 + c * 2;
    for (unsigned char ch : text) {
        *d++ = ch;
        *d++ = attr;
    }
}

// The backend's output goes to a temporary file (which never blocks), its
// input comes from a pipe the test writes.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        ASSERT_EQ(::pipe(in_), 0);
    }
    void TearDown() override {
        pl_stop_terminal();
        pl_start_script("");
        std::fclose(out_);
        ::close(in_[0]);
        if (in_[1] >= 0) ::close(in_[1]);
    }
    void start(int rows = 25, int cols = 80, int utf8 = 1, bool signals = false, const char *term = nullptr) {
        pl_start_script("");  // a clean display
        const PlTerminalOptions opt{rows, cols, utf8, false, signals, term};
        ASSERT_EQ(pl_start_terminal_fds(in_[0], ::fileno(out_), &opt), 0);
    }
    // What the backend wrote since the last call.
    std::string output() {
        std::string s;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::pread(::fileno(out_), buf, sizeof buf, read_at_);
            if (n <= 0) break;
            s.append(buf, static_cast<size_t>(n));
            read_at_ += n;
        }
        return s;
    }
    void type(const std::string &bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    FILE *out_ = nullptr;
    int in_[2] = {-1, -1};
    off_t read_at_ = 0;
};

TEST_F(TerminalTest, KeysArriveDecoded) {
    start();
    type("\x1b[A" "x\x1bOP\x1b[1;5H\r\x7f\x03\x1a\x13\x11");
    for (int32_t expected : {0x4800, int{'x'}, 0x3B00, 0x7700, 13, 8, 3, 26, 19, 17}) EXPECT_EQ(pl_key_read(), expected);
    EXPECT_FALSE(pl_key_waiting());
    type("\x1b");  // a lone Esc: given after the short timeout
    EXPECT_TRUE(pl_key_waiting());
    EXPECT_EQ(pl_key_read(), 27);
    type("\x1b" "d");
    EXPECT_EQ(pl_key_read(), 0x2000);
}

// Broke: a typed character outside code page 437 (a euro sign) vanished
// without a sound; it is refused with the bell, and pasted it ends the paste.
TEST_F(TerminalTest, ACharacterTheScreenCannotShowIsRefusedWithTheBell) {
    start();
    output();
    type("\xe2\x82\xacx");
    EXPECT_EQ(pl_key_read(), int32_t{'x'});
    EXPECT_NE(output().find('\a'), std::string::npos);
    pl_paste_accept(true);
    type("\x1b[200~a\xe2\x82\xac" "bc\x1b[201~y");
    EXPECT_EQ(pl_key_read(), int32_t{'a'});
    EXPECT_EQ(pl_key_read(), int32_t{'y'});
    pl_paste_accept(false);
}

// Bracketed paste: the terminal is asked for it, and pasted text reaches
// only a field that accepts it, up to its first line end.  A paste used to
// arrive as typed keys and run menu items.
TEST_F(TerminalTest, PastedTextReachesOnlyAField) {
    start();
    EXPECT_NE(output().find("\x1b[?2004h"), std::string::npos);
    // Not accepted (a menu): the whole paste is dropped, escape sequences
    // inside it too; the key after it arrives.
    type("\x1b[200~zap\x1b[A\r\x1b[201~x");
    EXPECT_EQ(pl_key_read(), int32_t{'x'});
    EXPECT_FALSE(pl_key_pasted());
    // Accepted (a field): its characters up to the line end, then the key
    // typed after the paste; the paste may arrive in pieces.
    pl_paste_accept(true);
    type("\x1b[200~3");
    EXPECT_EQ(pl_key_read(), int32_t{'3'});
    EXPECT_TRUE(pl_key_pasted());
    type("4\rstop\r\x1b[2");
    EXPECT_EQ(pl_key_read(), int32_t{'4'});
    type("01~y");
    EXPECT_EQ(pl_key_read(), int32_t{'y'});
    EXPECT_FALSE(pl_key_pasted());
    pl_paste_accept(false);
    pl_stop_terminal();
    EXPECT_NE(output().find("\x1b[?2004l"), std::string::npos);
}

// Broke: a message box that appeared while the user was typing (the file
// chooser's "no files" box) took the first key typed ahead as its own.
TEST_F(TerminalTest, AMessageBoxClosesOnlyOnAKeyPressedWhileItIsShown) {
    start();
    wzinit(5, 0, 0);
    type("Pab");
    // The keys below are typed once the box is on the terminal, that is
    // after it dropped what was typed ahead.
    const int out_fd = ::fileno(out_);
    std::thread later([this, out_fd] {
        std::string seen;
        for (int i = 0; i < 2000 && seen.find("Press a key.") == std::string::npos; ++i) {
            ::usleep(5 * 1000);
            char buf[65536];
            const ssize_t n = ::pread(out_fd, buf, sizeof buf, 0);
            if (n > 0) seen.assign(buf, static_cast<size_t>(n));
        }
        type("q");
        type("x");
    });
    const int16_t key = wzmessage_box(" Informative Message: ", "Press a key.", nullptr);
    later.join();
    EXPECT_EQ(key, int16_t{'q'});
    EXPECT_EQ(pl_key_read(), int32_t{'x'}) << "keys typed after the box reach the program";
}

TEST_F(TerminalTest, FirstOutputClearsAndLaterOnesSendOnlyChanges) {
    start();
    EXPECT_NE(output().find("\x1b[?7l"), std::string::npos) << "autowrap off at start";
    put(0, 0, "Hello", 0x1E);
    pl_flush();
    const std::string first = output();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[0;93;44mHello"), std::string::npos) << "yellow on blue";
    EXPECT_GT(first.size(), 2000u) << "the whole screen is drawn";

    pl_flush();
    EXPECT_EQ(output().find("Hello"), std::string::npos) << "nothing changed, nothing sent again";
    put(10, 40, "Z", 0xCF);  // bright white on red, blinking
    pl_flush();
    const std::string diff = output();
    EXPECT_NE(diff.find("\x1b[11;41H\x1b[0;97;41;5mZ"), std::string::npos) << diff;
    EXPECT_LT(diff.size(), 60u);
}

TEST_F(TerminalTest, AsciiFallbackWithoutUtf8) {
    start(25, 80, 0);
    put(0, 0, "\xc9\xcd\xbb\xb3\xb1\x82", 7);
    pl_flush();
    EXPECT_NE(output().find("+=+|#e"), std::string::npos);
}

TEST_F(TerminalTest, LocaleDecidesUtf8) {
    struct Case {
        const char *lc_all, *lc_ctype, *lang;
        bool utf8;
    };
    const Case cases[] = {
        {"", "", "en_US.UTF-8", true},     {"", "", "C", false},          {"", "", "", false},
        {"C", "", "en_US.UTF-8", false},   {"", "de_DE.utf8", "C", true}, {"POSIX", "en_US.UTF-8", "", false},
    };
    const char *names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char *v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    for (const Case &c : cases) {
        const char *values[3] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; ++i) ::setenv(names[i], values[i], 1);
        EXPECT_EQ(pl_locale_is_utf8(), c.utf8) << c.lc_all << "/" << c.lc_ctype << "/" << c.lang;
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i]) ::setenv(names[i], saved[i].c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

TEST(CursorStyle, PcShapesMapToBlockUnderlineBar) {
    struct Case {
        int first, last;
        bool mono;
        int style;
    };
    const Case cases[] = {
        {6, 7, false, 4},   {7, 7, false, 4},   {0, 7, false, 2},  {1, 7, false, 2}, {4, 7, false, 6},
        {11, 12, true, 4},  {0, 13, true, 2},   {6, 12, true, 6},  {0x20, 0, false, 0}, {7, 6, false, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(pl_cursor_style(c.first, c.last, c.mono), c.style) << c.first << "," << c.last;
}

TEST_F(TerminalTest, StopGivesTheTerminalBack) {
    start();
    pl_cursor_move(-1, -1);
    pl_flush();
    output();
    pl_stop_terminal();
    const std::string out = output();
    for (const char *seq : {"\x1b[24;1H", "\x1b[?7h", "\x1b[?25h", "\x1b[?1036r", "\x1b[0m"})
        EXPECT_NE(out.find(seq), std::string::npos) << "missing " << seq + 1;
    EXPECT_LT(out.find("\x1b[24;1H"), out.find("\x1b[?25h"));
}

// The meta-sends-escape mode is the user's: saved before it is set, given
// back as it was, never simply switched off.
TEST_F(TerminalTest, MetaSendsEscapeIsSavedAndRestored) {
    start();
    const std::string enter = output();
    ASSERT_NE(enter.find("\x1b[?1036s"), std::string::npos) << enter;
    EXPECT_LT(enter.find("\x1b[?1036s"), enter.find("\x1b[?1036h"));
    pl_stop_terminal();
    const std::string leave = output();
    EXPECT_NE(leave.find("\x1b[?1036r"), std::string::npos);
    EXPECT_EQ(leave.find("\x1b[?1036l"), std::string::npos);
    // Keys still decode as before whether the terminal applied the mode
    // or ignored it (tmux sends Alt keys ESC-prefixed in any case).
    start();
    type("\x1b" "x" "\x1b[A");
    EXPECT_EQ(pl_key_read(), 0x2D00);
    EXPECT_EQ(pl_key_read(), 0x4800);
}

// The capabilities from the installed terminfo entries (Debian ncurses).
TEST(TerminalCaps, FromTheTerminfoEntry) {
    struct Case {
        const char *term;
        bool known, can_address;
        int colours;
        bool cursor_styles;
    };
    const Case cases[] = {
        {"xterm-256color", true, true, 256, true},
        {"xterm", true, true, 8, true},
        {"linux", true, true, 8, false},
        {"vt100", true, true, 0, false},
        {"dumb", true, false, 0, false},
        // Unset, or no entry: xterm-compatible, as before terminfo was read.
        {nullptr, false, true, 256, true},
        {"", false, true, 256, true},
        {"no-such-terminal-qx", false, true, 256, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term != nullptr ? c.term : "(unset)");
        const PlTermCaps caps = pl_terminal_caps(c.term, -1);
        EXPECT_EQ(caps.known, c.known);
        EXPECT_EQ(caps.can_address, c.can_address);
        EXPECT_EQ(caps.colours, c.colours);
        EXPECT_EQ(caps.cursor_styles, c.cursor_styles);
    }
}

// Broke: with TERM=vt100 the program still sent colour codes and UTF-8 box
// characters.  A terminal without colours gets the attributes alone and its
// line-drawing set, whatever the locale says; one with colours but without
// a UTF-8 locale gets its line-drawing set too.
TEST_F(TerminalTest, ATerminalGetsOnlyWhatItsEntrySaysItHas) {
    struct Case {
        const char *term;
        int utf8;                       // -1: from the locale (UTF-8 here)
        const char *enable, *on, *off;  // line-drawing sequences expected
        const char *reverse;            // 0x70, the current menu item
        const char *bright;             // 0x1E, bright yellow on blue
    };
    const Case cases[] = {
        {"vt100", -1, "\x1b(B\x1b)0", "\x0e", "\x0f", "\x1b[0;7m", "\x1b[0;1;7m"},
        {"xterm", 0, "", "\x1b(0", "\x1b(B", "\x1b[0;30;47m", "\x1b[0;1;33;44m"},
    };
    ::setenv("LC_ALL", "C.UTF-8", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(25, 80, c.utf8, false, c.term);
        put(0, 0, "\xc9\xcd\xbb", 0x70);
        put(0, 3, "Hi", 0x1E);
        put(1, 0, "\xb3", 0x07);
        pl_flush();
        const std::string out = output();
        EXPECT_NE(out.find(std::string(c.reverse) + c.on + "lqk" + c.bright + c.off + "Hi"), std::string::npos)
            << out;
        if (c.enable[0] != '\0') {
            EXPECT_NE(out.find(c.enable), std::string::npos) << out;
        }
        for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << "no UTF-8";
        if (std::string(c.term) == "vt100") {
            EXPECT_EQ(out.find("\x1b[0;3"), std::string::npos) << "no colours";
        }
        pl_stop_terminal();
        const std::string leave = output();
        EXPECT_NE(leave.find(c.off), std::string::npos) << "the line-drawing set is switched off at the end";
    }
    ::unsetenv("LC_ALL");
}

// Fewer than 16 colours: the intensity bit is bold with the plain colour;
// 16 or more: the bright colour itself.
TEST_F(TerminalTest, BrightColoursAreBoldOnAnEightColourTerminal) {
    struct Case {
        const char *term;
        const char *bright, *plain;
    };
    const Case cases[] = {
        {"xterm", "\x1b[0;1;33;44mHi", "\x1b[0;32;40mlo"},
        {"xterm-256color", "\x1b[0;93;44mHi", "\x1b[0;32;40mlo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(25, 80, 1, false, c.term);
        put(0, 0, "Hi", 0x1E);
        put(1, 0, "lo", 0x02);
        pl_flush();
        const std::string out = output();
        EXPECT_NE(out.find(c.bright), std::string::npos) << out.substr(0, 200);
        EXPECT_NE(out.find(c.plain), std::string::npos);
        if (std::string(c.term) == "xterm") {
            for (const char *code : {";90", ";91", ";92", ";93", ";94", ";95", ";96", ";97"})
                EXPECT_EQ(out.find(code), std::string::npos) << "bright colour code " << code + 1;
        }
        pl_stop_terminal();
        output();
    }
}

// A terminal without cursor shapes never gets DECSCUSR, neither while the
// program runs nor when the terminal is given back.
TEST_F(TerminalTest, CursorShapesOnlyWhereTheTerminalHasThem) {
    for (const char *term : {"linux", "xterm-256color"}) {
        SCOPED_TRACE(term);
        const bool shapes = std::string(term) != "linux";
        start(25, 80, 1, false, term);
        pl_cursor_move(3, 3);
        pl_cursor_shape(4, 7);  // the half block: a bar
        pl_flush();
        pl_stop_terminal();
        const std::string out = output();
        EXPECT_EQ(out.find("\x1b[6 q") != std::string::npos, shapes) << "the bar";
        EXPECT_EQ(out.find("\x1b[0 q") != std::string::npos, shapes) << "the terminal's own shape at the end";
        EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    }
}

// A terminal that cannot address the cursor is refused before anything is
// sent to it or the console changes.
TEST_F(TerminalTest, DumbTerminalIsRefused) {
    pl_start_script("");
    const PlTerminalOptions opt{25, 80, 1, false, false, "dumb"};
    EXPECT_EQ(pl_start_terminal_fds(in_[0], ::fileno(out_), &opt), PL_TERMINAL_INCAPABLE);
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(pl_console_headless()) << "the script console stays";
}

TEST_F(TerminalTest, ConsoleTextStaysVisibleAtExit) {
    start();
    put(0, 0, "screen", 7);
    pl_flush();
    output();
    pl_console_write("\a", 1);
    EXPECT_EQ(output(), "\a");
    pl_console_write("\nError Number: 980, No Error Window", 35);
    pl_stop_terminal();
    const std::string out = output();
    EXPECT_NE(out.find("\r\nError Number: 980, No Error Window"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "no redraw over the message";
    EXPECT_NE(out.find("\x1b[?7h"), std::string::npos);
}

TEST_F(TerminalTest, EndOfInputEndsTheProgram) {
    start();
    ::close(in_[1]);
    in_[1] = -1;
    EXPECT_EXIT(pl_key_read(), ::testing::ExitedWithCode(1), "");
}

TEST_F(TerminalTest, ExitRestoresAfterTheHook) {
    start();
    put(0, 0, "bye", 7);
    EXPECT_EXIT(pl_exit(0), ::testing::ExitedWithCode(0), "");
    // The child wrote to the same file: the final screen, then the restore.
    const std::string out = output();
    EXPECT_NE(out.find("bye"), std::string::npos);
    EXPECT_LT(out.find("bye"), out.find("\x1b[?7h"));
}

TEST_F(TerminalTest, TermSignalRestoresThenDies) {
    start(25, 80, 1, true);
    pl_flush();
    output();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::raise(SIGTERM);
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    const std::string out = output();
    EXPECT_NE(out.find("\x1b[?7h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
}

TEST_F(TerminalTest, SignalsLeaveTheCursorOnRow23LikeTheExit) {
    // Broke: on SIGTERM, SIGHUP and SIGTSTP the cursor stayed wherever the
    // last output left it, so the shell wrote "Terminated" or "Stopped"
    // over the middle of the last screen, or scrolled it away at row 24.
    for (int sig : {SIGTERM, SIGHUP, SIGTSTP}) {
        SCOPED_TRACE(sig);
        start(25, 80, 1, true);
        put(24, 79, "x", 7);  // the output ends on the last cell
        pl_flush();
        output();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::raise(sig);
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        if (WIFSTOPPED(status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string out = output();
        const size_t cursor = out.find("\x1b[24;1H");
        ASSERT_NE(cursor, std::string::npos) << out;
        EXPECT_LT(cursor, out.find("\x1b[?25h"));  // placed before it is shown
        pl_stop_terminal();
    }
}

TEST_F(TerminalTest, SuspendRestoresAndContinueRedraws) {
    start(25, 80, 1, true);
    put(3, 3, "kept", 7);
    pl_flush();
    output();
    const pid_t pid = ::fork();
    if (pid == 0) {
        stoppable_group();
        ::raise(SIGTSTP);
        pl_flush();  // after SIGCONT: everything again
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::string stopped = output();
    EXPECT_NE(stopped.find("\x1b[?7h"), std::string::npos);
    EXPECT_EQ(stopped.find("kept"), std::string::npos);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string resumed = output();
    EXPECT_NE(resumed.find("\x1b[?7l"), std::string::npos);
    EXPECT_NE(resumed.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(resumed.find("kept"), std::string::npos);
}

TEST_F(TerminalTest, ScreenIsShownBeforeALockIsWaitedFor) {
    // Broke: a pack waiting for another program's lock showed nothing new
    // until the lock came, so the screen did not say what it waited in.
    start();
    char name[] = "qx_lockwait_XXXXXX";
    const int holder = pl_temp_file(name);
    ASSERT_GE(holder, 0);
    const int waiter = pl_open(name, PL_OPEN_SHARED);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(pl_lock(holder, 100, 1, PL_LOCK_NOWAIT), 0);
    put(4, 4, "waiting", 7);
    const pid_t pid = ::fork();
    if (pid == 0) {  // releases the lock once the screen has reached the terminal
        bool seen = false;
        for (int i = 0; i < 300 && !seen; ++i) {
            seen = output().find("waiting") != std::string::npos;
            if (!seen) ::usleep(10000);
        }
        pl_unlock(holder, 100, 1);
        std::_Exit(seen ? 0 : 1);
    }
    pl_close(holder);  // the child's copy of the descriptor keeps the lock
    EXPECT_EQ(pl_lock(waiter, 100, 1, PL_LOCK_WAIT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the screen did not reach the terminal while waiting";
    pl_close(waiter);
    pl_delete(name);
}

TEST_F(TerminalTest, BellReachesTheTerminalAndLeavesTheScreenAlone) {
    start();
    put(0, 0, "abc", 7);
    pl_flush();
    output();
    pl_console_write("\a", 1);
    EXPECT_EQ(output(), "\a");
}

TEST_F(TerminalTest, WindowChangeRedrawsEverything) {
    start(25, 80, 1, true);
    put(1, 1, "abc", 7);
    pl_flush();
    output();
    ::raise(SIGWINCH);
    pl_flush();
    const std::string out = output();
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(out.find("abc"), std::string::npos);
}

TEST_F(TerminalTest, RunGivesTheTerminalAwayAndRedraws) {
    start();
    put(2, 2, "again", 7);
    pl_flush();
    output();
    EXPECT_EQ(pl_run("true", nullptr), 0);
    const std::string out = output();
    const size_t leave = out.find("\x1b[?7h"), enter = out.find("\x1b[?7l");
    ASSERT_NE(leave, std::string::npos);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_LT(leave, enter);
    EXPECT_GT(out.find("again"), enter) << "full redraw afterwards";
}

// Raw mode on a real pseudo-terminal: no echo, no line editing, and
// Ctrl+C/Z/S/Q arrive as keys; the old modes come back at the end.
TEST_F(TerminalTest, RawModeOnAPseudoTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    pl_start_script("");
    const PlTerminalOptions opt{25, 80, 1, true, false};
    pl_start_terminal_fds(slave, slave, &opt);
    termios raw{};
    ::tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
    ASSERT_EQ(::write(master, "\x03\x1a\x13\x11", 4), 4);
    for (int32_t expected : {3, 26, 19, 17}) EXPECT_EQ(pl_key_read(), expected);

    pl_stop_terminal();
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(slave);
    ::close(master);
}

// A crash signal gives the terminal back (modes, autowrap, cursor) and then
// ends the program as the signal would.  These left the terminal raw, with
// no echo and autowrap off.
TEST_F(TerminalTest, CrashSignalsRestoreTheTerminalAndEndTheProgram) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(sig));
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            pl_start_script("");
            const PlTerminalOptions opt{25, 80, 1, true, true};
            pl_start_terminal_fds(slave, slave, &opt);
            pl_flush();
            termios raw{};
            ::tcgetattr(slave, &raw);
            if (raw.c_lflag & ECHO) std::_Exit(3);
            ::raise(sig);
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Under a sanitizer its own handler may end the program instead.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
                                                                        WEXITSTATUS(status) != 3))
            << "status " << status;
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        std::string out;
        char buf[8192];
        for (;;) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0) break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        EXPECT_NE(out.find("\x1b[?7h"), std::string::npos);
        EXPECT_NE(out.find("\x1b[?2004l"), std::string::npos);
        ::close(slave);
        ::close(master);
    }
}

TEST_F(TerminalTest, ContinueAsksTheSizeAgain) {
    // Broke: a terminal made smaller while the program was stopped (a
    // stopped job gets no SIGWINCH) was drawn at its old size after fg,
    // without the warning.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        pl_start_script("");
        const PlTerminalOptions opt{0, 0, 1, false, true};
        pl_start_terminal_fds(slave, slave, &opt);
        stoppable_group();
        ::raise(SIGTSTP);
        pl_flush();  // after SIGCONT
        pl_stop_terminal();
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ws = {20, 70, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    ::kill(pid, SIGCONT);
    std::string out;
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    for (char buf[4096];;) {  // what the child wrote just before it ended
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(out.find("this terminal is 70 x 20"), std::string::npos) << out;
    ::close(slave);
    ::close(master);
}

#ifdef QX_HAVE_VTERM

// A terminal emulator fed with the backend's output.
class Replay {
public:
    Replay(int rows, int cols) : cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        callbacks_ = {};
        callbacks_.settermprop = &Replay::on_prop;
        callbacks_.sb_pushline = &Replay::on_pushline;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        // A line that a terminal shows before the program starts.
        feed("old shell line\r\n");
    }
    ~Replay() { vterm_free(vt_); }
    void feed(const std::string &bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int r, int c) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        return cell;
    }
    std::string row_text(int r) const {
        std::string s;
        for (int c = 0; c < cols_; ++c) {
            const uint32_t ch = cell(r, c).chars[0];
            s += ch == 0 ? ' ' : (ch < 0x80 ? static_cast<char>(ch) : '?');
        }
        return s;
    }
    VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool cursor_visible = true;
    int cursor_shape = 0;
    bool alt_screen_seen = false;
    int lines_scrolled_off = 0;

private:
    static int on_prop(VTermProp prop, VTermValue *val, void *user) {
        auto *self = static_cast<Replay *>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean;
        if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = val->number;
        if (prop == VTERM_PROP_ALTSCREEN && val->boolean) self->alt_screen_seen = true;
        return 1;
    }
    static int on_pushline(int, const VTermScreenCell *, void *user) {
        ++static_cast<Replay *>(user)->lines_scrolled_off;
        return 1;
    }
    int cols_;
    VTerm *vt_;
    VTermScreen *screen_;
    VTermScreenCallbacks callbacks_;
};

int colour_index(const VTermColor &c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

// Every cell of the terminal equals the display cell: character, colours,
// blink.
void expect_screen_matches(const Replay &vt, int rows, int cols) {
    const uint8_t *d = pl_display();
    int bad = 0;
    for (int r = 0; r < rows && bad < 5; ++r)
        for (int c = 0; c < cols && bad < 5; ++c) {
            const uint8_t ch = d[r * 160 + c * 2], attr = d[r * 160 + c * 2 + 1];
            const VTermScreenCell cell = vt.cell(r, c);
            const uint32_t want = pl_cp437_to_unicode(ch);
            const int fg = ((attr & 8) ? 8 : 0) + kAnsi[attr & 7], bg = kAnsi[(attr >> 4) & 7];
            if (cell.chars[0] != want || colour_index(cell.fg) != fg || colour_index(cell.bg) != bg ||
                cell.attrs.blink != ((attr & 0x80) ? 1u : 0u)) {
                ADD_FAILURE() << "cell " << r << "," << c << ": char U+" << std::hex << cell.chars[0] << " want U+"
                              << want << ", fg " << std::dec << colour_index(cell.fg) << " want " << fg << ", bg "
                              << colour_index(cell.bg) << " want " << bg;
                ++bad;
            }
        }
}

// Every character and attribute once, so that the whole code page and all
// colours pass through the renderer.
void fill_every_cell() {
    uint8_t *d = pl_display();
    for (int i = 0; i < 2000; ++i) {
        d[i * 2] = static_cast<uint8_t>(i % 256);
        d[i * 2 + 1] = static_cast<uint8_t>((i * 7 + i / 256) % 256);
    }
}

TEST_F(TerminalTest, ReplayShowsEveryCellColourAndCursor) {
    Replay vt(25, 80);
    start();
    fill_every_cell();
    pl_cursor_move(5, 10);
    pl_cursor_shape(4, 7);  // half block: bar
    pl_flush();
    vt.feed(output());
    expect_screen_matches(vt, 25, 80);
    EXPECT_EQ(vt.cursor().row, 5);
    EXPECT_EQ(vt.cursor().col, 10);
    EXPECT_TRUE(vt.cursor_visible);
    EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_BAR_LEFT);
    EXPECT_EQ(vt.lines_scrolled_off, 0) << "writing the last cell must not scroll";

    // Changes: a few cells, a scroll, the cursor hidden.
    put(24, 75, "\xda\xc4\xc4\xc4\xbf", 0x4F);
    pl_scroll(2, 0, 20, 79, 3, 0x17);
    pl_cursor_move(-1, -1);
    pl_flush();
    vt.feed(output());
    expect_screen_matches(vt, 25, 80);
    EXPECT_FALSE(vt.cursor_visible);

    pl_cursor_move(24, 79);
    pl_cursor_shape(6, 7);
    pl_flush();
    vt.feed(output());
    EXPECT_TRUE(vt.cursor_visible);
    EXPECT_EQ(vt.cursor().row, 24);
    EXPECT_EQ(vt.cursor().col, 79);
    EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
    pl_cursor_shape(0, 7);
    pl_flush();
    vt.feed(output());
    EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);

    pl_stop_terminal();
    vt.feed(output());
    EXPECT_EQ(vt.cursor().row, 23);
    EXPECT_EQ(vt.cursor().col, 0);
    EXPECT_TRUE(vt.cursor_visible);
    EXPECT_FALSE(vt.alt_screen_seen);
    expect_screen_matches(vt, 25, 80);  // the last screen stays
}

TEST_F(TerminalTest, ReplayOnALargerTerminalUsesTheTopLeft) {
    Replay vt(40, 120);
    start(40, 120);
    fill_every_cell();
    pl_flush();
    vt.feed(output());
    expect_screen_matches(vt, 25, 80);
    EXPECT_EQ(vt.row_text(30), std::string(120, ' '));
    EXPECT_EQ(vt.cell(3, 100).chars[0], 0u) << "right of column 80 stays empty";
    EXPECT_FALSE(vt.alt_screen_seen);
}

// Broke: below 80 x 25 the terminal showed a part of the screen and acted on
// every key, so keys typed at an unreadable screen packed a file.  Now it
// shows one line that says so, and acts on no key but Esc until it is big
// enough.
TEST_F(TerminalTest, ReplayBelowTheDisplaySizeShowsOneLineAndTakesOnlyEsc) {
    const std::string message = "quorix needs 80 x 25 or more; this terminal is ";
    struct Size {
        int rows, cols;
    };
    for (const Size size : {Size{20, 60}, Size{24, 80}, Size{25, 79}, Size{6, 30}}) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        Replay vt(size.rows, size.cols);
        start(size.rows, size.cols);
        fill_every_cell();
        pl_cursor_move(3, 5);
        pl_flush();
        vt.feed(output());
        std::string line = message + std::to_string(size.cols) + " x " + std::to_string(size.rows);
        line.resize(static_cast<size_t>(size.cols), ' ');
        EXPECT_EQ(vt.row_text(0), line);
        for (int r = 1; r < size.rows; ++r) EXPECT_EQ(vt.row_text(r), std::string(static_cast<size_t>(size.cols), ' ')) << r;
        EXPECT_FALSE(vt.cursor_visible);
        EXPECT_EQ(vt.lines_scrolled_off, 0);

        // Keys are dropped, pasted text too; Esc arrives.
        type("p\r\x1b[6~\x1b[200~zap\r\x1b[201~\x1bOP");
        type("\x1b");
        EXPECT_EQ(pl_key_read(), 27);
        EXPECT_FALSE(pl_key_waiting());

        // Grown to full size: everything is drawn, and keys arrive again.
        Replay big(25, 80);
        pl_terminal_resize(25, 80);
        pl_flush();
        big.feed(output());
        expect_screen_matches(big, 25, 80);
        type("p");
        EXPECT_EQ(pl_key_read(), int32_t{'p'});
        pl_stop_terminal();
        output();
    }
}

#endif  // QX_HAVE_VTERM

}  // namespace
