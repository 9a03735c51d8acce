// The script console for tests: keys come from a readable script, bells are
// counted and console text is kept, so a test can drive a screen and check
// what it shows.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/keycodes.h"
#include "platform/namematch.h"
#include "platform/platform.h"

namespace {

// Turns a text notation into a queue of key codes and answers the platform's key, console and
// flush calls from that queue. pl_start_script clears the shared g_script, installs the backend
// and parses the first text; pl_script_push adds more behind what is still unread. Screen sizes
// travel in the same queue as flagged entries and take effect when the reader reaches them. A
// malformed script, or a key read after the queue has run dry, ends the run with exit code 99.
struct ScriptState {
    std::deque<int32_t> keys;
    std::string console_text;
    int bells;
    int keys_read;
};

ScriptState g_script{};

struct KeyName {
    const char *name;
    int32_t code;
};

constexpr KeyName kKeyNames[] = {
    {"Enter", plkey::Enter}, {"Esc", plkey::Esc},
    {"Tab", plkey::Tab},     {"Shift-Tab", plkey::ShiftTab},
    {"Backspace", plkey::Backspace}, {"Space", ' '},
    {"Up", plkey::Up},       {"Down", plkey::Down},
    {"Left", plkey::Left},   {"Right", plkey::Right},
    {"Home", plkey::Home},   {"End", plkey::End},
    {"PgUp", plkey::PgUp},   {"PgDn", plkey::PgDn},
    {"Ins", plkey::Ins},     {"Del", plkey::Del},
    {"Ctrl-Home", plkey::CtrlHome}, {"Ctrl-End", plkey::CtrlEnd},
    {"Ctrl-Left", plkey::CtrlLeft}, {"Ctrl-Right", plkey::CtrlRight},
    {"Ctrl-PgUp", plkey::CtrlPgUp}, {"Ctrl-PgDn", plkey::CtrlPgDn},
    {"F1", plkey::F1},       {"F2", plkey::F2},
    {"F3", plkey::F3},       {"F4", plkey::F4},
    {"F5", plkey::F5},       {"F6", plkey::F6},
    {"F7", plkey::F7},       {"F8", plkey::F8},
    {"F9", plkey::F9},       {"F10", plkey::F10},
};

// The code of a named key or a number, or -1.
int32_t key_of_name(std::string_view word) {
    for (const KeyName &k : kKeyNames)
        if (pl_same_name_nocase(word, k.name)) return k.code;
    // Alt with one letter or digit, in either case: "alt-x" has five characters, and its last
    // becomes 'X' before alt_letter.
    if (word.size() == 5 && std::isalnum(static_cast<unsigned char>(word[4]))) {
        const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(word[4])));
        if (pl_same_name_nocase(word.substr(0, 4), "Alt-")) {
            if (ch >= 'A' && ch <= 'Z') return plkey::alt_letter(ch);
            return plkey::alt_digit(ch - '0');
        }
    }
    if (word.size() == 6 && pl_same_name_nocase(word.substr(0, 5), "Ctrl-")) {
        const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(word[5])));
        if (ch >= 'A' && ch <= 'Z') return plkey::ctrl(ch);
    }
    // Size=<columns>x<rows>: the screen the script presents from here on.
    if (word.size() > 5 && pl_same_name_nocase(word.substr(0, 5), "Size=")) {
        int cols = 0, rows = 0;
        char x = 0, rest = 0;
        // sscanf needs a terminating zero, which a string_view into the script does not have.
        const std::string text(word.substr(5));
        // The fourth conversion is there to catch trailing text: "80x25" fills three fields and
        // passes, "80x25z" fills four and is refused. Both numbers stay below 256 because each
        // gets one byte of the entry: 100x40 is packed as 40 << 8 | 100.
        if (std::sscanf(text.c_str(), "%d%c%d%c", &cols, &x, &rows, &rest) == 3 && (x == 'x' || x == 'X') &&
            cols > 0 && cols < 256 && rows > 0 && rows < 256)
            return PL_PRESENT_SIZE | rows << 8 | cols;
        return -1;
    }
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
        std::string text(word);
        char *end = nullptr;
        // The base is chosen by hand so that a leading zero does not mean octal: "010" is 10,
        // "0x1B" is 27.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
        // Trailing characters, zero and values above 0xFFFF fall through to -1; strtol's clamped
        // result for a huge number fails the range test too.
        if (end && *end == '\0' && v > 0 && v <= 0xFFFF) return static_cast<int32_t>(v);
    }
    return -1;
}

[[noreturn]] void bad_script(const char *script_text, size_t at, const char *why) {
    std::fprintf(stderr, "quorix script console: %s at offset %zu of key script: %s\n", why, at, script_text);
    pl_exit(99);
}

// Parses the notation and appends the keys.  A malformed script is a fault
// of the test itself: it ends the run at once with a clear message.
void parse_into(const char *text, std::deque<int32_t> &out) {
    const size_t len = std::strlen(text);
    size_t i = 0;
    while (i < len) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const size_t start = i;
        // Each item is collected apart from the output so that a repeat count covers all of it:
        // "ab"*2 gives a, b, a, b.
        std::deque<int32_t> item;
        // Paste"text": the text arrives as a bracketed paste (\r and \n
        // are line ends there).
        const bool paste = len - i > 6 && std::strncmp(text + i, "Paste\"", 6) == 0;
        // Stops on the opening quote, so pasted and typed text share the branch below.
        if (paste) i += 5;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < len) {
                char ch = text[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, which is how a quote or a
                // backslash gets into the text. Only in a paste do r and n become control
                // characters.
                if (ch == '\\' && i < len) {
                    ch = text[i++];
                    if (paste && ch == 'r') ch = '\r';
                    if (paste && ch == 'n') ch = '\n';
                }
                // Without the unsigned cast, a byte above 127 could become a negative key code.
                item.push_back(static_cast<unsigned char>(ch) | (paste ? PL_PASTED : 0));
            }
            if (!closed) bad_script(text, start, "unterminated quoted text");
            // The end mark belongs to the item, so a repeated paste arrives as separate, complete
            // pastes.
            if (paste) item.push_back(PL_PASTE_END);
        } else {
            while (i < len && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '*') ++i;
            const int32_t code = key_of_name(std::string_view(text + start, i - start));
            if (code < 0) bad_script(text, start, "unknown key name");
            item.push_back(code);
        }
        int repeat = 1;
        if (i < len && text[i] == '*') {
            ++i;
            const size_t digits = i;
            repeat = 0;
            while (i < len && std::isdigit(static_cast<unsigned char>(text[i]))) repeat = repeat * 10 + (text[i++] - '0');
            // At least one digit must follow the star. A count of 0 is accepted and adds nothing.
            if (i == digits || repeat > 100000) bad_script(text, digits, "bad repeat count");
        }
        // Reached by text such as "ab"Up or Up*2x, where an item has ended but no blank follows.
        if (i < len && !std::isspace(static_cast<unsigned char>(text[i])))
            bad_script(text, i, "items must be separated by blanks");
        for (int r = 0; r < repeat; ++r) out.insert(out.end(), item.begin(), item.end());
    }
}

int32_t script_key_read() {
    ScriptState &s = g_script;
    // Sizes are applied only when the next key is asked for, so the program handles the key before
    // a size entry at the old size. Several in a row are all applied, and none is returned as a
    // key.
    while (!s.keys.empty() && (s.keys.front() & PL_PRESENT_SIZE) != 0) {
        const int32_t size = s.keys.front();
        s.keys.pop_front();
        pl_console_set_size((size >> 8) & 0xFF, size & 0xFF);
    }
    if (s.keys.empty()) {
        std::fprintf(stderr,
                     "quorix script console: the key script ran out after %d keys while the program "
                     "waited for another key\n",
                     s.keys_read);
        pl_exit(99);
    }
    const int32_t key = s.keys.front();
    s.keys.pop_front();
    ++s.keys_read;
    return key;
}

bool script_key_waiting() { return !g_script.keys.empty(); }

void script_console_write(const char *bytes, size_t n) {
    ScriptState &s = g_script;
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == 7)
            ++s.bells;
        else
            s.console_text.push_back(bytes[i]);
    }
}

void script_flush() {}

// The empty slots are the ones the terminal backend fills with restore, suspend, resume and
// drop-typed; pl_run tests suspend and resume before calling them.
const PlBackend kScriptBackend = {script_key_read, script_key_waiting, script_console_write, script_flush,
                                  nullptr, nullptr, nullptr, nullptr};

}  // namespace

void pl_start_script(const char *script_text) {
    ScriptState &s = g_script;
    s.keys.clear();
    s.console_text.clear();
    s.bells = 0;
    s.keys_read = 0;
    pl_display_reset();
    pl_set_backend(&kScriptBackend);
    if (script_text) parse_into(script_text, s.keys);
}

void pl_script_push(const char *script_text) {
    if (script_text) parse_into(script_text, g_script.keys);
}

int pl_script_bells() { return g_script.bells; }
// Counts queue entries, so pending sizes and paste ends are included.
int pl_script_keys_left() { return static_cast<int>(g_script.keys.size()); }
// The pointer is into the live string: copy the text if it must outlast further console output or
// a new script.
const char *pl_script_console_text() { return g_script.console_text.c_str(); }
