// Helpers for tests whose code path ends the process (fatal reports, a report
// that waits for a key the script does not have).  The code runs in a death
// test child on the script console; an exit hook compares the final screen
// with the expected rows and prints "screen ok" plus the cursor position, or
// the rows that differ, to stderr for the parent to match.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error.h"
#include "platform/platform.h"
#include "screen/window.h"

namespace report_child {

// Expected row texts (null: a blank row); every cell must have attribute 7.
inline const char *expected_rows[PL_ROWS];

inline void compare_screen(int code) {
    bool ok = true;
    for (int r = 0; r < PL_ROWS; ++r) {
        std::string want = expected_rows[r] ? expected_rows[r] : "";
        want.resize(PL_COLS, ' ');
        std::string got(pl_screen_row(r), PL_COLS);
        if (got != want) {
            ok = false;
            std::fprintf(stderr, "row %d: got  [%s]\nrow %d: want [%s]\n", r, got.c_str(), r, want.c_str());
        }
        for (int c = 0; c < PL_COLS; ++c) {
            if (pl_screen_attr(r, c) != 7) {
                ok = false;
                std::fprintf(stderr, "row %d col %d: attribute %d\n", r, c, pl_screen_attr(r, c));
                break;
            }
        }
    }
    int row, col;
    bool visible;
    pl_cursor_get(&row, &col, &visible);
    std::fprintf(stderr, "%s exit %d cursor %d,%d\n", ok ? "screen ok" : "screen differs", code, row, col);
}

// Starts the script console with the keys and the window system, with the
// error window keeping what it covers, and installs the screen check.
inline void start(const char *keys) {
    for (auto &row : expected_rows) row = nullptr;
    pl_start_script(keys);
    wzinit(5, 0, 0);
    int16_t before = wzcurrent(wzerror_window());
    wzkeep_under();
    wzcurrent(before);
    pl_set_exit_hook(compare_screen);
}

// Death tests re-run the test binary so that each child starts with no
// window system and no pools left over from earlier tests.
inline void use_fresh_children() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

}  // namespace report_child
