// What the terminal can do, from its terminfo entry.  Only the entry's
// numbers and strings are read (setupterm, tigetnum, tigetstr); the curses
// screen handling is never used.  Kept in a file of its own because the
// terminfo header defines a macro for every capability name.
#include <term.h>

#include <cstddef>

#include "platform/terminal.h"

namespace {

bool has_string(const char *name) {
    const char *value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<const char *>(-1) && value[0] != '\0';
}

// Copies capability name into out without its padding ($<...>); false
// when the entry lacks it or it does not fit.
bool copy_string(const char *name, char *out, size_t size) {
    out[0] = '\0';
    if (!has_string(name)) return false;
    const char *value = tigetstr(name);
    size_t n = 0;
    for (const char *p = value; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            while (*p != '\0' && *p != '>') ++p;
            if (*p == '\0') break;
            continue;
        }
        if (n + 1 >= size) {
            out[0] = '\0';
            return false;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
    return n > 0;
}

void read_line_drawing(PlTermCaps &caps) {
    char pairs[256];
    if (!copy_string("acsc", pairs, sizeof pairs) || !copy_string("smacs", caps.acs_on, sizeof caps.acs_on) ||
        !copy_string("rmacs", caps.acs_off, sizeof caps.acs_off)) {
        caps.acs_on[0] = caps.acs_off[0] = '\0';
        return;
    }
    copy_string("enacs", caps.acs_enable, sizeof caps.acs_enable);
    for (size_t i = 0; pairs[i] != '\0' && pairs[i + 1] != '\0'; i += 2) {
        const unsigned char letter = static_cast<unsigned char>(pairs[i]);
        if (letter < sizeof caps.acs_map) caps.acs_map[letter] = pairs[i + 1];
    }
}

}  // namespace

PlTermCaps pl_terminal_caps(const char *term, int fd) {
    // Unset, or without an entry: xterm-compatible, as every terminal and
    // multiplexer in use today is.
    PlTermCaps caps{};
    caps.can_address = true;
    caps.colours = 256;
    caps.cursor_styles = true;
    if (term == nullptr || term[0] == '\0') return caps;
    int error = 0;
    if (setupterm(term, fd, &error) != 0 || error != 1) return caps;
    caps.known = true;
    caps.can_address = has_string("cup");
    const int colours = tigetnum("colors");
    caps.colours = colours > 0 ? colours : 0;
    caps.attributes_only = caps.colours < 8;
    // DECSCUSR, an extended capability of the xterm-like entries.
    caps.cursor_styles = has_string("Ss");
    read_line_drawing(caps);
    del_curterm(cur_term);
    return caps;
}
