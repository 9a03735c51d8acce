// What the terminal can do, from its terminfo entry.  Only the entry's
// numbers and strings are read (setupterm, tigetnum, tigetstr); the curses
// screen handling is never used.  Kept in a file of its own because the
// terminfo header defines a macro for every capability name.
#include <term.h>

#include "platform/terminal.h"

namespace {

bool has_string(const char *name) {
    const char *value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<const char *>(-1) && value[0] != '\0';
}

}  // namespace

PlTermCaps pl_terminal_caps(const char *term, int fd) {
    // Unset, or without an entry: xterm-compatible, as every terminal and
    // multiplexer in use today is.
    PlTermCaps caps{false, true, 256, true};
    if (term == nullptr || term[0] == '\0') return caps;
    int error = 0;
    if (setupterm(term, fd, &error) != 0 || error != 1) return caps;
    caps.known = true;
    caps.can_address = has_string("cup");
    const int colours = tigetnum("colors");
    caps.colours = colours > 0 ? colours : 0;
    // DECSCUSR, an extended capability of the xterm-like entries.
    caps.cursor_styles = has_string("Ss");
    del_curterm(cur_term);
    return caps;
}
