// The built program in a real terminal: tmux runs it in an 80 x 25 pane, the
// test types keys with send-keys and reads the pane with capture-pane.  It
// checks the bar and the first drop-down with their colours, moving between
// drop-downs, the help box, Quit with exit code 0 and the cursor on row 23,
// and that the shell's terminal is back in its normal mode afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Decodes UTF-8 so that columns count characters, not bytes.
std::u32string decode(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t v = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(v);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
            lines.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    while (lines.size() < 25) lines.emplace_back();
    return lines;
}

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
            // CI installs tmux, so there its absence is a failure.
            if (std::getenv("CI") != nullptr) FAIL() << "tmux is not installed in CI";
            GTEST_SKIP() << "tmux is not installed";
        }
        binary_ = std::string(QX_BINARY_DIR) + "/quorix";
        ASSERT_EQ(::access(binary_.c_str(), X_OK), 0) << binary_;
        char dir[] = "/tmp/qx_tty_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        socket_ = "qx_tty_" + std::to_string(::getpid());
        tmux("new-session -d -s qx -x 80 -y 25 \"env PS1='$ ' sh\"");
        tmux("set -s escape-time 10");
        ASSERT_TRUE(wait_for([&] { return capture().find('$') != std::string::npos; })) << capture();
    }
    void TearDown() override {
        if (!socket_.empty()) tmux("kill-server");
        if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
    }

    std::string tmux(const std::string &args) {
        return run("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    void keys(const std::string &k) { tmux("send-keys -t qx " + k); }
    std::string capture(bool colours = false) { return tmux(std::string("capture-pane -t qx -p") + (colours ? " -e" : "")); }
    std::vector<std::string> lines() { return split_lines(capture()); }
    // Character c of row r as a code point (space when the row is shorter).
    char32_t cell(int r, int c) {
        std::u32string row = decode(lines()[r]);
        return c < static_cast<int>(row.size()) ? row[c] : U' ';
    }
    bool row_has(int r, const std::string &text) { return lines()[r].find(text) != std::string::npos; }

    // Up to 20 s: a loaded machine (the sanitizer suites run beside this
    // one) can take seconds to start a shell command.
    static bool wait_for(const std::function<bool()> &done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    std::string binary_, dir_, socket_;
};

TEST_F(Terminal, MenusHelpAndQuitWorkAndTheTerminalIsGivenBack) {
    keys("\"cd '" + dir_ + "' && '" + binary_ + "'; echo EXIT=\\$?\" Enter");
    ASSERT_TRUE(wait_for([&] { return row_has(18, "dzuse( name )"); })) << capture();

    // The bar on row 0 with Database current (black on grey) and the
    // emphasised letters bright white; the Database drop-down below it.
    std::vector<std::string> screen = lines();
    EXPECT_EQ(screen[0], " Conv.   Database   Expression   Field   Index   Memo   Extended   Help   Quit");
    EXPECT_EQ(cell(1, 9), U'\u250C');
    EXPECT_EQ(cell(1, 39), U'\u2510');
    EXPECT_EQ(cell(22, 9), U'\u2514');
    EXPECT_TRUE(row_has(2, "dzbottom()"));
    for (int r = 23; r < 25; ++r) EXPECT_EQ(screen[r], "") << "row " << r;
    std::string coloured = split_lines(capture(true))[0];
    size_t at = coloured.find("Database");
    ASSERT_NE(at, std::string::npos) << coloured;
    // The attributes set just before the text: black on light grey.
    std::string before = coloured.substr(at < 24 ? 0 : at - 24, at < 24 ? at : 24);
    EXPECT_NE(before.find("47m"), std::string::npos) << "Database is not on a grey background: " << coloured;
    EXPECT_NE(coloured.find("97mC"), std::string::npos) << "C of Conv. is not bright: " << coloured;

    // Right opens the Expression drop-down; Alt+X the Extended one, moved
    // left so that its border lies on column 79.
    keys("Right");
    ASSERT_TRUE(wait_for([&] { return row_has(2, "ezeval( expression )"); })) << capture();
    EXPECT_FALSE(row_has(18, "dzuse"));
    keys("M-x");
    ASSERT_TRUE(wait_for([&] { return row_has(2, "xzblank()"); })) << capture();
    EXPECT_EQ(cell(1, 28), U'\u250C');
    EXPECT_EQ(cell(1, 79), U'\u2510');

    // Help: the box opens on Enter and Esc closes it without ending.
    keys("M-h");
    ASSERT_TRUE(wait_for([&] { return !row_has(2, "xzblank()"); })) << capture();
    keys("Enter");
    ASSERT_TRUE(wait_for([&] { return row_has(5, " HELP "); })) << capture();
    EXPECT_TRUE(row_has(7, "Use 'quorix' to test the use of Varnosk routines."));
    EXPECT_TRUE(row_has(17, "Sync mode: "));
    keys("Escape");
    ASSERT_TRUE(wait_for([&] { return !row_has(5, "HELP"); })) << capture();
    EXPECT_TRUE(row_has(0, "Quit"));

    // Quit: the cursor was left on row 23, where the shell goes on.
    keys("Right Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("EXIT=") != std::string::npos; })) << capture();
    screen = lines();
    EXPECT_EQ(screen[23], "EXIT=0") << capture();

    // The terminal echoes and reads lines as before.
    // Typing starts once the shell shows its prompt again, so that the echo
    // of the typed text cannot come before the prompt on a loaded machine.
    keys("clear Enter");
    ASSERT_TRUE(wait_for([&] {
        const std::string shown = capture();
        return shown.find("EXIT=") == std::string::npos && shown.rfind("$", 0) == 0;
    })) << capture();
    keys("\"stty -a; echo typed_\"");
    keys("\"after\" Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("\ntyped_after") != std::string::npos; })) << capture();
    std::string shown = capture();
    EXPECT_NE(shown.find("$ stty -a; echo typed_after"), std::string::npos) << "typing is not echoed: " << shown;
    size_t from = shown.find("speed ");
    ASSERT_NE(from, std::string::npos) << shown;
    std::string settings = shown.substr(from, shown.find("\ntyped_after") - from);
    std::vector<std::string> words;
    for (size_t i = 0; i < settings.size();) {
        size_t end = settings.find_first_of(" \n", i);
        if (end == std::string::npos) end = settings.size();
        if (end > i) words.push_back(settings.substr(i, end - i));
        i = end + 1;
    }
    for (const char *flag : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"}) {
        EXPECT_NE(std::find(words.begin(), words.end(), flag), words.end()) << flag << " is not set: " << settings;
    }
}

// The external editor of mzedit gets the terminal in its normal modes with
// the cursor shown, and afterwards the program's screen is drawn again over
// whatever the editor left.  The editor here is a script that clears the
// screen, records the terminal's modes and reads a line typed by the user,
// which it appends to the memo text.
TEST_F(Terminal, MemoEditorHasTheTerminalAndTheScreenComesBack) {
    {
        // NOTES.DBF (NAME C 10, TEXT M) with one record without text, and an
        // empty memo file; the editor script beside them.
        std::string b(32, '\0');
        b[0] = static_cast<char>(0x8B);
        b[1] = 124, b[2] = 1, b[3] = 1, b[4] = 1;
        b[8] = 97;
        b[10] = 21;
        for (const auto &[name, type] : {std::pair<const char *, char>{"NAME", 'C'}, {"TEXT", 'M'}}) {
            std::string d(32, '\0');
            std::memcpy(&d[0], name, std::strlen(name));
            d[11] = type;
            d[16] = 10;
            b += d;
        }
        b += "\r Ann                \x1a";
        std::ofstream(dir_ + "/NOTES.DBF", std::ios::binary) << b;
        std::string t(512, '\0');
        t[0] = 1;
        std::memcpy(&t[8], "NOTES", 5);
        t[18] = 2, t[19] = 1, t[21] = 2;
        std::ofstream(dir_ + "/NOTES.DBT", std::ios::binary) << t;
        std::ofstream(dir_ + "/ed.sh") << "#!/bin/sh\nclear\necho EDITOR-RUNNING\nstty -a > MODES\n"
                                           "printf 'line: '\nread line\nprintf '%s' \"$line\" >> \"$1\"\n";
        ASSERT_EQ(::chmod((dir_ + "/ed.sh").c_str(), 0755), 0);
    }
    keys("\"cd '" + dir_ + "' && '" + binary_ + "'; echo EXIT=\\$?\" Enter");
    ASSERT_TRUE(wait_for([&] { return row_has(18, "dzuse( name )"); })) << capture();
    // dzuse NOTES; the key that ends its results opens the Memo drop-down.
    keys("Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("File Name") != std::string::npos; })) << capture();
    keys("notes Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("NOTES.DBF") != std::string::npos; })) << capture();
    keys("M-m");
    ASSERT_TRUE(wait_for([&] { return capture().find("mzedit( field_ref") != std::string::npos; })) << capture();
    keys("Home Down Down Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("max_size") != std::string::npos; })) << capture();
    keys("1 Enter ./ed.sh Enter 100");
    ASSERT_TRUE(wait_for([&] { return capture().find("./ed.sh") != std::string::npos; })) << capture();
    ASSERT_TRUE(wait_for([&] { return capture().find("100") != std::string::npos; })) << capture();
    const std::vector<std::string> before = lines();

    keys("Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("line:") != std::string::npos; })) << capture();
    EXPECT_EQ(capture().find("PARAMETER ENTRY"), std::string::npos) << "the editor does not have the screen";
    EXPECT_EQ(tmux("display -p -t qx '#{cursor_flag}'"), "1\n") << "the cursor is hidden in the editor";
    keys("\"typed in the editor\" Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("Function Return: 0") != std::string::npos; })) << capture();

    // The parameter window is as it was before the editor ran, and nothing
    // of the editor's output is left.
    std::vector<std::string> after = lines();
    for (int r = 0; r < 9; ++r) EXPECT_EQ(after[r], before[r]) << "row " << r;
    EXPECT_EQ(capture().find("EDITOR-RUNNING"), std::string::npos) << capture();
    EXPECT_EQ(capture().find("line:"), std::string::npos) << capture();
    std::string modes;
    {
        std::ifstream in(dir_ + "/MODES");
        modes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> words;
    for (size_t i = 0; i < modes.size();) {
        size_t end = modes.find_first_of(" \n;", i);
        if (end == std::string::npos) end = modes.size();
        if (end > i) words.push_back(modes.substr(i, end - i));
        i = end + 1;
    }
    for (const char *flag : {"icanon", "echo", "isig", "ixon"})
        EXPECT_NE(std::find(words.begin(), words.end(), flag), words.end()) << flag << " is not set for the editor: " << modes;

    // mzread shows the typed line as the memo text.
    keys("M-m");
    ASSERT_TRUE(wait_for([&] { return capture().find("mzread( field_ref") != std::string::npos; })) << capture();
    keys("Home Down Down Down Down Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("rec_num") != std::string::npos; })) << capture();
    keys("1 Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("Parameter 'str': typed in the editor") != std::string::npos; }))
        << capture();
    keys("M-q Enter");
    ASSERT_TRUE(wait_for([&] { return capture().find("EXIT=0") != std::string::npos; })) << capture();
}

// A terminal whose entry cannot move the cursor gets a clear refusal, not
// a screen of stray escape codes, and the terminal stays as it was.
TEST_F(Terminal, DumbTerminalIsRefusedWithExitCodeOne) {
    // The typed line shows "EXIT=$?"; the exit code appears only once the
    // program has ended.
    keys("\"TERM=dumb '" + binary_ + "'; echo EXIT=\\$?; stty -a | grep -c ' icanon'\" Enter");
    // Wait for the line stty prints after the exit code too: on a loaded
    // machine it can arrive a moment after "EXIT=1".
    const auto counted = [](const std::string &s) {
        const auto at = s.find("EXIT=1\n");
        return at != std::string::npos && at + 7 < s.size() && s[at + 7] >= '0' && s[at + 7] <= '9';
    };
    ASSERT_TRUE(wait_for([&] { return counted(capture()); })) << capture();
    const std::string shown = capture();
    EXPECT_NE(shown.find("quorix: the terminal type \"dumb\" (TERM) cannot move the cursor"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("EXIT=1\n1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Database"), std::string::npos) << "the bar was drawn: " << shown;
}

// Without a terminal the program refuses to start instead of drawing into
// a pipe.
TEST(NoTerminal, RefusesWithOneLineAndExitCodeOne) {
    std::string binary = std::string(QX_BINARY_DIR) + "/quorix";
    std::string out = run("'" + binary + "' </dev/null 2>&1 >/dev/null; echo \"code=$?\"");
    EXPECT_EQ(out, "quorix: standard input and output must be a terminal\ncode=1\n");
}

}  // namespace
