// Windows and the keyboard, checked cell for cell on the script console.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/pool.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace {

// Drives the window library's wz calls and checks the result against the console's display memory,
// where a cell is a character byte followed by an attribute byte. Most setup and output calls name
// no window and act on the selected one, which wzcreate sets, so the order of make, wzframe,
// wzcolor, wzkeep_under and wzshow matters. Tests compare snapshots of the whole screen or runs of
// cells at hand-computed positions. Code that would end the process, such as a key wait on an
// empty script, runs in a forked child that sends its final screen back through a pipe.
constexpr int kScreenBytes = PL_ROWS * PL_COLS * 2;

using Screen = std::vector<uint8_t>;

// Copies the live display memory, so a snapshot taken before a call stays unchanged while that
// call draws.
Screen snapshot() { return Screen(pl_display(), pl_display() + kScreenBytes); }

// A row takes 160 bytes, 80 cells of two bytes, so cell (1, 1) has its character at byte 162 and
// its attribute at 163. The index is not range-checked; row and column must lie on the screen.
uint8_t ch_at(const Screen &s, int r, int c) { return s[static_cast<size_t>(r * 160 + c * 2)]; }
uint8_t attr_at(const Screen &s, int r, int c) { return s[static_cast<size_t>(r * 160 + c * 2 + 1)]; }

// Checks that the cells from (row, col) hold the characters with one attribute.
void expect_cells(const Screen &s, int row, int col, const std::string &chars, uint8_t attr) {
    for (size_t i = 0; i < chars.size(); i++) {
        int c = col + static_cast<int>(i);
        EXPECT_EQ(ch_at(s, row, c), static_cast<uint8_t>(chars[i])) << "char at row " << row << " col " << c;
        EXPECT_EQ(attr_at(s, row, c), attr) << "attr at row " << row << " col " << c;
    }
}

void expect_cells(int row, int col, const std::string &chars, uint8_t attr) {
    expect_cells(snapshot(), row, col, chars, attr);
}

// Reports the first cell where two screens differ.
void expect_same_screen(const Screen &want, const Screen &got) {
    for (int i = 0; i < kScreenBytes; i++) {
        if (want[static_cast<size_t>(i)] != got[static_cast<size_t>(i)]) {
            // Byte 1611 is reported as row 10, column 5, attribute: 1611 / 160 is 10, the
            // remainder 11 halves to 5, and odd bytes are attributes. Stopping here keeps a
            // shifted screen from producing thousands of failures.
            ADD_FAILURE() << "screens differ at row " << i / 160 << " col " << (i % 160) / 2
                          << ((i % 2) ? " (attribute)" : " (character)") << ": want "
                          << int(want[static_cast<size_t>(i)]) << ", got " << int(got[static_cast<size_t>(i)]);
            return;
        }
    }
}

// A background in which every cell differs from its neighbours, so that a
// restore that is off by one cell or drops an attribute shows.
void paint_background() {
    uint8_t *d = pl_display();
    for (int r = 0; r < PL_ROWS; r++) {
        for (int c = 0; c < PL_COLS; c++) {
            // Cell (5, 4) gets 'n', since (35 + 4) % 26 is 13, and attribute 0x5A: low half 9 + 1,
            // high half 5. The low half runs from 1 to 15 and the high half from 0 to 6, so bit 7
            // stays clear.
            d[r * 160 + c * 2] = static_cast<uint8_t>('a' + (r * 7 + c) % 26);
            d[r * 160 + c * 2 + 1] = static_cast<uint8_t>(((r + c) % 15) + 1 + ((r % 7) << 4));
        }
    }
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

class WindowTest : public ::testing::Test {
protected:
    // Monochrome mode and the key script outlive a single test, so both are set before wzinit. A
    // failed ASSERT here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override {
        pl_set_monochrome(false);
        pl_start_script("");
        ASSERT_EQ(wzinit(10, 6, 20), 0);
    }
    // Also cleans up after a test that a failed ASSERT cut short. Windows a test deleted itself
    // must have gone through forget, or they would be hidden and deleted a second time here.
    void TearDown() override {
        for (int16_t w : made_) {
            wzhide(w);
            wzdelete(w);
        }
        pl_set_monochrome(false);
    }
    // Leaves the new window selected, so the calls that follow in a test apply to it. EXPECT is
    // used because gtest's ASSERT macros cannot appear in a function that returns a value.
    int16_t make(int16_t top, int16_t left, int16_t bottom, int16_t right) {
        int16_t w = wzcreate(top, left, bottom, right);
        EXPECT_GE(w, 0);
        made_.push_back(w);
        return w;
    }
    // A window that the test deletes itself.
    void forget(int16_t w) { std::erase(made_, w); }

private:
    std::vector<int16_t> made_;
};

// What a child process saw when it stopped: at the first key wait with an
// empty script, or at wzexit.
struct Capture {
    // The struct crosses the pipe as raw bytes, so it must hold plain values: a pointer or
    // container member would mean nothing in the parent.
    uint8_t cells[kScreenBytes];
    int cursor_row, cursor_col;
    bool cursor_visible;
    int code;
};
// The exit hook receives just a code, so the pipe's write end reaches it through this variable. It
// is set in the child's copy of memory, and the parent's stays -1.
int g_capture_fd = -1;

void capture_hook(int code) {
    Capture c{};
    std::memcpy(c.cells, pl_display(), sizeof c.cells);
    pl_cursor_get(&c.cursor_row, &c.cursor_col, &c.cursor_visible);
    c.code = code;
    ssize_t written = write(g_capture_fd, &c, sizeof c);
    // _exit skips the exit handlers and stdio buffers the child inherited from the test runner,
    // which would otherwise run or be flushed twice. Code 97 marks a short write.
    _exit(written == static_cast<ssize_t>(sizeof c) ? code : 97);
}

// Runs body in a child process on an empty key script and returns the screen
// at the moment the child ended (the first key read ends it with code 99).
Capture run_in_child(const std::function<void()> &body) {
    int fds[2];
    Capture c{};
    // No exit status equals -1, so a child that sends nothing cannot pass for one that ended with
    // a real code.
    c.code = -1;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return c;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_capture_fd = fds[1];
        pl_start_script("");
        pl_set_exit_hook(capture_hook);
        body();
        // Reached when body returns without a key wait or wzexit. The hook has then written
        // nothing, and the parent's size check reports it.
        _exit(98);
    }
    // The parent must drop its own write end, or the read loop would never see end of file when
    // the child dies early.
    close(fds[1]);
    size_t got = 0;
    auto *bytes = reinterpret_cast<char *>(&c);
    // A pipe may deliver the struct in pieces, so reading goes on until it is full, the child
    // closes its end or an error occurs. Reading before waitpid keeps a child from blocking on a
    // full pipe while the parent waits for it.
    for (ssize_t n; got < sizeof c && (n = read(fds[0], bytes + got, sizeof c - got)) > 0;) got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, sizeof c) << "the child ended without reaching a key wait or wzexit";
    EXPECT_TRUE(WIFEXITED(status));
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    return c;
}

Screen screen_of(const Capture &c) { return Screen(c.cells, c.cells + kScreenBytes); }

// ---------------------------------------------------------------------------

TEST_F(WindowTest, FramedWindowDrawsBorderTitleAndKeepsTextInside) {
    int16_t w = make(0, 0, 9, 79);
    wzframe(WZ_DOUBLE_BORDER, 0x1F);
    // Column -1 asks for a centred title; a column of 0 or more, as in the layouts further down,
    // counts from the outer left edge.
    wzheading(0, -1, "Title", 0x0E);
    wzcolor(0x17);
    WINDOW_INFO *info = wzinfo(w);
    ASSERT_NE(info, nullptr);
    // The frame takes one cell on each side of the outer rectangle, so rows 0-9 and columns 0-79
    // leave 8 rows of 78 columns starting at (1, 1). Text positions count from that inner corner.
    EXPECT_EQ(info->top_row, 1);
    EXPECT_EQ(info->left_column, 1);
    EXPECT_EQ(info->height, 8);
    EXPECT_EQ(info->width, 78);
    EXPECT_EQ(info->area_bytes, 8 * 78 * 2);

    wzshow(w);
    wzput_string(0, 0, "Hi");
    Screen s = snapshot();
    // Top line with the title centred on the outer width: (80 - 5) / 2 = 37.
    expect_cells(s, 0, 0, "\xC9" + repeat('\xCD', 36), 0x1F);
    expect_cells(s, 0, 37, "Title", 0x0E);
    expect_cells(s, 0, 42, repeat('\xCD', 37) + "\xBB", 0x1F);
    for (int r = 1; r <= 8; r++) {
        expect_cells(s, r, 0, "\xBA", 0x1F);
        expect_cells(s, r, 79, "\xBA", 0x1F);
    }
    expect_cells(s, 9, 0, "\xC8" + repeat('\xCD', 78) + "\xBC", 0x1F);
    expect_cells(s, 1, 1, "Hi" + repeat(' ', 76), 0x17);
    expect_cells(s, 8, 1, repeat(' ', 78), 0x17);
    expect_cells(s, 10, 0, repeat(' ', 80), 7);
    EXPECT_EQ(wzrow_now(), 0);
    EXPECT_EQ(wzcol_now(), 2);
}

TEST_F(WindowTest, PutWrapsColumnsAndRowsWithoutScrolling) {
    // A framed window with interior rows 1-8 and columns 1-78.
    struct Segment {
        int screen_row, screen_col, text_from, count;
    };
    struct Case {
        const char *name;
        int16_t row, column, length;
        std::vector<Segment> segments;
        int16_t end_row, end_col;
    };
    // Columns past the width carry into rows: column 80 of 78 is row 1, column 2, which is screen
    // cell (2, 3) inside the frame. Rows wrap modulo the height, so row 9 of 8 is row 1, and
    // negative values count as 0. Filling the last cell leaves the write position at (0, 0).
    const Case cases[] = {
        {"100 characters from row 0", 0, 0, 100, {{1, 1, 0, 78}, {2, 1, 78, 22}}, 1, 22},
        {"100 characters from the last row", 7, 0, 100, {{8, 1, 0, 78}, {1, 1, 78, 22}}, 0, 22},
        {"column 80 of 78 columns", 0, 80, 3, {{2, 3, 0, 3}}, 1, 5},
        {"negative row and column", -2, -5, 2, {{1, 1, 0, 2}}, 0, 2},
        {"row past the height", 9, 0, 2, {{2, 1, 0, 2}}, 1, 2},
        {"ends at the last cell", 7, 76, 2, {{8, 77, 0, 2}}, 0, 0},
    };
    std::string text;
    for (int i = 0; i < 100; i++) text += static_cast<char>('A' + i % 26);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pl_start_script("");
        int16_t w = make(0, 0, 9, 79);
        wzframe(WZ_SINGLE_BORDER, 7);
        wzcolor(0x1E);
        wzshow(w);
        wzput(c.row, c.column, text.c_str(), c.length);
        EXPECT_EQ(wzrow_now(), c.end_row);
        EXPECT_EQ(wzcol_now(), c.end_col);
        // Every interior cell holds either its segment's text or a blank.
        Screen want = snapshot();
        // The expected screen starts as a copy of the real one, so this comparison tests the
        // interior characters alone. Attributes are sampled afterwards in column 40.
        for (int r = 1; r <= 8; r++)
            for (int col = 1; col <= 78; col++) want[static_cast<size_t>(r * 160 + col * 2)] = ' ';
        for (const Segment &seg : c.segments)
            for (int i = 0; i < seg.count; i++)
                want[static_cast<size_t>(seg.screen_row * 160 + (seg.screen_col + i) * 2)] =
                    static_cast<uint8_t>(text[static_cast<size_t>(seg.text_from + i)]);
        Screen got = snapshot();
        expect_same_screen(want, got);
        for (int r = 1; r <= 8; r++) EXPECT_EQ(attr_at(got, r, 40), 0x1E);
        wzhide(w);
        wzdelete(w);
        forget(w);
    }
}

TEST_F(WindowTest, ZeroLengthPutOnlyMovesTheWritePosition) {
    int16_t w = make(5, 10, 14, 49);
    wzshow(w);
    wzput_string(0, 0, "first");
    Screen before = snapshot();
    wzput(3, 45, "XYZ", 0);  // column 45 of 40 wraps to row 4, column 5
    expect_same_screen(before, snapshot());
    EXPECT_EQ(wzrow_now(), 4);
    EXPECT_EQ(wzcol_now(), 5);
    // Lands on screen cell (9, 15), the window's origin (5, 10) plus the position (4, 5) that the
    // empty write left behind.
    wzput_here("here");
    expect_cells(9, 15, "here", 7);
    // Columns 38 and 39 take two stars, at screen columns 48 and 49; the other three continue at
    // column 0 of the next row.
    wzfill_char(1, 38, '*', 5);  // runs over the right edge onto the next row
    expect_cells(6, 48, "**", 7);
    expect_cells(7, 10, "***", 7);
    // Three characters centred in 40 columns start at column (40 - 3) / 2 = 18.
    wzput_centred(8, "mid");
    expect_cells(13, 10 + 18, "mid", 7);
}

TEST_F(WindowTest, HidingInReverseOrderRestoresEveryCell) {
    paint_background();
    Screen original = snapshot();
    struct Layout {
        int16_t top, left, bottom, right;
        const char *border;
        int32_t attr;
        const char *title;
        const char *text;
    };
    const Layout layouts[] = {
        {2, 5, 12, 40, WZ_DOUBLE_BORDER, 0x1F, " A ", "window A"},
        {6, 20, 18, 60, WZ_SINGLE_BORDER, 0x2E, nullptr, "window B"},
        {0, 30, 24, 79, nullptr, 0x4F, nullptr, "window C"},
    };
    std::vector<int16_t> ws;
    std::vector<Screen> after;
    for (const Layout &sp : layouts) {
        int16_t w = make(sp.top, sp.left, sp.bottom, sp.right);
        if (sp.border) wzframe(sp.border, sp.attr);
        if (sp.title) wzheading(0, 2, sp.title, 0x70);
        wzcolor(sp.attr);
        // The covered cells can be saved only before the window is drawn over them, so this must
        // precede wzshow.
        wzkeep_under();
        wzshow(w);
        wzput_string(1, 1, sp.text);
        EXPECT_EQ(wztop_window(), w);
        ws.push_back(w);
        // Entry i is the screen with windows 0 to i shown. Each window saved what lay beneath it
        // at that moment, so hiding the last one shown must lead back to the entry before it.
        after.push_back(snapshot());
    }
    expect_cells(after[0], 2, 7, " A ", 0x70);
    expect_cells(after[2], 1, 31, "window C", 0x4F);

    wzhide(ws[2]);
    expect_same_screen(after[1], snapshot());
    EXPECT_EQ(wztop_window(), ws[1]);
    EXPECT_EQ(wzcurrent(-1), ws[1]);
    wzhide(ws[1]);
    expect_same_screen(after[0], snapshot());
    wzhide(ws[0]);
    expect_same_screen(original, snapshot());
    // The windows off the screen stand first in the list.
    EXPECT_EQ(wzlist_head(), ws[0]);
}

TEST_F(WindowTest, ShowingTheShownTopWindowChangesNothing) {
    paint_background();
    int16_t w = make(3, 3, 10, 30);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_under();
    wzshow(w);
    wzput_string(2, 2, "kept text");
    wzmove(5, 7);
    Screen before = snapshot();
    wzshow(w);
    expect_same_screen(before, snapshot());
    EXPECT_EQ(wzrow_now(), 5);
    EXPECT_EQ(wzcol_now(), 7);
}

TEST_F(WindowTest, ContentsBuffersRedrawCoveredWindows) {
    int16_t a = make(2, 2, 8, 30);
    wzframe(WZ_SINGLE_BORDER, 7);
    // A contents buffer holds the window's own cells, which lets it be redrawn after another
    // window has covered it. The under buffer holds what the window itself covers.
    wzkeep_contents();
    wzshow(a);
    wzput_string(1, 1, "AAAAAAAAAAAAAAAAAAAA");
    int16_t b = make(5, 10, 12, 50);
    wzframe(WZ_DOUBLE_BORDER, 7);
    wzkeep_contents();
    wzkeep_under();
    wzshow(b);
    wzput_string(0, 0, "BBBB");
    Screen with_b = snapshot();

    // Raising A brings its own cells back over B.
    wzshow(a);
    EXPECT_EQ(wztop_window(), a);
    expect_cells(4, 4, "AAAAAAAAAAAAAAAAAAAA", 7);
    expect_cells(2, 2, "\xDA", 7);

    // Raising B again puts it back as it was.
    wzshow(b);
    expect_same_screen(with_b, snapshot());

    // Hiding A, which is covered, blanks its area and redraws B from its
    // contents buffer.
    wzhide(a);
    Screen s = snapshot();
    expect_cells(s, 2, 2, repeat(' ', 29), 7);
    expect_cells(s, 4, 3, repeat(' ', 7), 7);
    // The two windows overlap in rows 5-8, columns 10-30. Blanking A's rectangle wipes that corner
    // of B, so B's border and text are back only if B is redrawn afterwards.
    expect_cells(s, 5, 10, "\xC9" + repeat('\xCD', 39) + "\xBB", 7);
    expect_cells(s, 6, 11, "BBBB", 7);
    EXPECT_EQ(wzcurrent(-1), b);
}

TEST_F(WindowTest, UnplacedWindowIsShownFromTheTopLeftCorner) {
    int16_t w = make(-1, -1, -1, -1);
    WINDOW_INFO *info = wzinfo(w);
    EXPECT_EQ(info->width, 1);
    EXPECT_EQ(info->height, 1);
    // Asked for while the window is still 1 by 1. The show enlarges it to 25 by 80, so a buffer of
    // the first size could not hold the cells beneath.
    wzkeep_under();
    wzshow(w);
    info = wzinfo(w);
    EXPECT_EQ(info->top_row, 0);
    EXPECT_EQ(info->left_column, 0);
    EXPECT_EQ(info->height, 25);
    EXPECT_EQ(info->width, 80);
    wzput_string(24, 70, "0123456789");
    expect_cells(24, 70, "0123456789", 7);
    wzhide(w);  // the under buffer was made again for the full screen
    expect_cells(24, 70, repeat(' ', 10), 7);
}

TEST_F(WindowTest, ResizingKeepsBuffersLargeEnough) {
    paint_background();
    Screen original = snapshot();
    int16_t w = make(4, 4, 6, 10);
    wzframe(WZ_SINGLE_BORDER, 7);
    wzkeep_under();
    // A size of 0 or less changes nothing and returns the current one: outer columns 4-10 less the
    // frame give 5, and outer rows 4-6 give 1.
    EXPECT_EQ(wzset_width(0), 5);
    EXPECT_EQ(wzset_height(-1), 1);
    EXPECT_EQ(wzset_width(40), 40);
    EXPECT_EQ(wzset_height(10), 10);
    EXPECT_EQ(wzinfo(w)->area_bytes, 40 * 10 * 2);
    wzshow(w);
    expect_cells(5 + 10, 4, "\xC0" + repeat('\xC4', 40) + "\xD9", 7);
    // With its frame the window now covers 12 rows of 42 cells, 1008 bytes, against 42 bytes when
    // the under buffer was requested. The full restore shows that the buffer grew along.
    wzhide(w);
    expect_same_screen(original, snapshot());
}

TEST_F(WindowTest, FileWindowWritesLineEndsBlanksAndFormFeeds) {
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() / ("qx_window_" + std::to_string(pl_pid()) + ".txt");
    int handle = pl_open(path.c_str(), PL_CREATE_REPLACE);
    ASSERT_GE(handle, 0);
    int16_t w = make(0, 0, 24, 9);  // 10 columns wide
    // Returns the previous handle, -1 meaning none; the next line passes -2, which reads the
    // handle without changing it.
    EXPECT_EQ(wzoutput_handle(static_cast<int16_t>(handle)), -1);
    EXPECT_EQ(wzoutput_handle(-2), handle);
    Screen before = snapshot();
    wzshow(w);  // file windows are never shown

    wzput_string(2, 5, "ab");
    // A file cannot go back up, so a write to an earlier row starts a new page with a form feed.
    // Moves to the right are filled with blanks and moves down with line ends.
    wzput_string(0, 0, "X");
    wzput_string(0, 3, "0123456789AB");  // wraps onto the next line
    // The wrapped "789AB" ended at column 5 of row 1, so this moves to column 7 and the next write
    // puts two blanks before its "c".
    wzmove(1, wzcol_now() + 2);
    wzput_here("c");
    wzpage_eject();
    wzput_string(0, 1, "d");
    expect_same_screen(before, snapshot());
    EXPECT_EQ(wzinfo(w)->on_screen, 0);
    // Closed before the file is read back, so that everything written is in it.
    pl_close(handle);

    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    EXPECT_EQ(got, std::string("\r\n\r\n     ab") + "\fX  0123456\r\n789AB  c" + "\f d");
}

TEST_F(WindowTest, MessageBoxWithOnlyATitleShowsItAsTheLine) {
    Capture c = run_in_child([] { wzmessage_box("Saved", nullptr); });
    EXPECT_EQ(c.code, 99);
    Screen s = screen_of(c);
    // One line of 5 characters: outer rows 10-14, columns 35-45, no title.
    expect_cells(s, 10, 35, "\xC9" + repeat('\xCD', 9) + "\xBB", 7);
    expect_cells(s, 11, 35, "\xBA" + repeat(' ', 9) + "\xBA", 7);
    expect_cells(s, 12, 35, "\xBA  Saved  \xBA", 7);
    expect_cells(s, 13, 35, "\xBA" + repeat(' ', 9) + "\xBA", 7);
    expect_cells(s, 14, 35, "\xC8" + repeat('\xCD', 9) + "\xBC", 7);
    expect_cells(s, 12, 34, " ", 7);
    expect_cells(s, 12, 46, " ", 7);
    EXPECT_FALSE(c.cursor_visible);
}

TEST_F(WindowTest, MessageBoxCentresTitleAndLinesAndRestoresTheScreen) {
    Capture c = run_in_child([] { wzmessage_box(" Info ", "one", "three", nullptr); });
    Screen s = screen_of(c);
    // Two lines, longest text 6: outer rows 10-15, columns 34-45.
    expect_cells(s, 10, 34, "\xC9\xCD\xCD", 7);
    // The title is the longest text, so the box is 6 + 4 blanks + 2 border cells = 12 wide and
    // starts at (80 - 12) / 2 = 34. The title is centred on that width, at 34 + 3; the lines are
    // left-aligned.
    expect_cells(s, 10, 37, " Info ", 0x0F);
    expect_cells(s, 10, 43, "\xCD\xCD\xBB", 7);
    expect_cells(s, 11, 34, "\xBA" + repeat(' ', 10) + "\xBA", 7);
    expect_cells(s, 12, 34, "\xBA  one     \xBA", 7);
    expect_cells(s, 13, 34, "\xBA  three   \xBA", 7);
    expect_cells(s, 14, 34, "\xBA" + repeat(' ', 10) + "\xBA", 7);
    expect_cells(s, 15, 34, "\xC8" + repeat('\xCD', 10) + "\xBC", 7);

    paint_background();
    Screen before = snapshot();
    int16_t selected = make(1, 1, 3, 3);
    // The key is queued first, so the box returns to the test process instead of finding an empty
    // script. The value returned is that key's code.
    pl_script_push("F1");
    EXPECT_EQ(wzmessage_box(" Info ", "one", nullptr), 0x3B00);
    expect_same_screen(before, snapshot());
    EXPECT_EQ(wzcurrent(-1), selected);
    // A null first argument gives -1 without a key wait; the script is used up by now, so no key
    // is left to take.
    EXPECT_EQ(wzmessage_box(nullptr, "one", nullptr), -1);
}

TEST_F(WindowTest, CaretShapeIsScaledOnMonochrome) {
    struct Case {
        bool mono;
        int16_t first, last;
        int want_first, want_last;
    };
    // The monochrome results agree with n * 12 / 7 rounded down: 4 gives 6, 6 gives 10 and 7 gives
    // 12. In colour the values pass through unchanged.
    const Case cases[] = {{false, 6, 7, 6, 7}, {true, 6, 7, 10, 12}, {true, 4, 7, 6, 12}, {false, 0, 7, 0, 7}};
    for (const Case &c : cases) {
        pl_set_monochrome(c.mono);
        wzcaret_shape(c.first, c.last);
        int first = -1, last = -1;
        pl_cursor_shape_get(&first, &last);
        EXPECT_EQ(first, c.want_first) << "mono " << c.mono << " " << c.first;
        EXPECT_EQ(last, c.want_last) << "mono " << c.mono << " " << c.last;
    }
}

TEST_F(WindowTest, CaretIsPlacedRelativeToTheWindowOrHidden) {
    int16_t w = make(4, 6, 10, 20);
    wzframe(WZ_SINGLE_BORDER, 7);
    // The frame moves the inner corner to (5, 7), so (2, 3) becomes screen cell (7, 10). The
    // window need not be shown for this.
    wzcaret(2, 3);
    int row, col;
    bool visible;
    pl_cursor_get(&row, &col, &visible);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 10);
    EXPECT_TRUE(visible);
    wzcaret(-1, 0);
    pl_cursor_get(&row, &col, &visible);
    EXPECT_FALSE(visible);
    (void)w;
}

TEST_F(WindowTest, EraseClearsTheScreenOrTheWindowFromARow) {
    paint_background();
    wzerase(-1);
    Screen s = snapshot();
    for (int r = 0; r < PL_ROWS; r++) expect_cells(s, r, 0, repeat(' ', 80), 7);

    paint_background();
    Screen before = snapshot();
    int16_t w = make(3, 10, 8, 19);
    wzcolor(0x30);
    wzmove(1, 1);
    // Clears from window row 4 down, which is screen rows 7 and 8, in the window's attribute. The
    // write position goes to the start of that row, whatever wzmove set before.
    wzerase(4);
    EXPECT_EQ(wzrow_now(), 4);
    EXPECT_EQ(wzcol_now(), 0);
    Screen want = before;
    for (int r = 7; r <= 8; r++)
        for (int c = 10; c <= 19; c++) {
            want[static_cast<size_t>(r * 160 + c * 2)] = ' ';
            want[static_cast<size_t>(r * 160 + c * 2 + 1)] = 0x30;
        }
    expect_same_screen(want, snapshot());
    (void)w;
}

TEST_F(WindowTest, ScrollMovesOnlyTheWindowsRows) {
    struct Case {
        int16_t lines;
        std::vector<std::string> rows;  // the window's four rows afterwards
    };
    // Positive counts move the text up and negative ones down, with blanks filling the freed rows.
    // A count of the height or more, either way, clears the window, while 0 leaves it alone.
    const Case cases[] = {
        {0, {"r0", "r1", "r2", "r3"}},
        {1, {"r1", "r2", "r3", "  "}},
        {-2, {"  ", "  ", "r0", "r1"}},
        {4, {"  ", "  ", "  ", "  "}},
        {-9, {"  ", "  ", "  ", "  "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        paint_background();
        int16_t w = make(5, 5, 8, 6);
        wzcolor(0x21);
        for (int16_t r = 0; r < 4; r++) wzput_string(r, 0, ("r" + std::to_string(r)).c_str());
        Screen before = snapshot();
        wzscroll(c.lines);
        Screen got = snapshot();
        for (int r = 0; r < 4; r++) {
            expect_cells(got, 5 + r, 5, c.rows[static_cast<size_t>(r)], 0x21);
        }
        // Cells beside and below the window keep their characters and attributes.
        for (int r = 4; r <= 9; r++) {
            EXPECT_EQ(ch_at(got, r, 4), ch_at(before, r, 4));
            EXPECT_EQ(attr_at(got, r, 7), attr_at(before, r, 7));
        }
        EXPECT_EQ(ch_at(got, 4, 5), ch_at(before, 4, 5));
        EXPECT_EQ(ch_at(got, 9, 5), ch_at(before, 9, 5));
        wzdelete(w);
        forget(w);
    }
}

TEST_F(WindowTest, NumbersAreWrittenInTheirWidth) {
    int16_t w = make(0, 0, 24, 79);
    // Numbers are right-aligned in their width and followed by one blank, so width 4 fills five
    // cells. A number too long for its width is shown as asterisks, as 123 in width 2.
    wzput_int(0, 0, -5, 4);
    wzput_long(1, 0, 1234567, 10);
    wzput_double(2, 0, 3.14159, 7, 2);
    wzput_int(3, 0, 123, 2);
    wzput_int(4, 0, 42, 30);  // the integer text holds 18 characters
    wzput_string(4, 18, "|");
    Screen s = snapshot();
    expect_cells(s, 0, 0, "  -5 ", 7);
    expect_cells(s, 1, 0, "   1234567 ", 7);
    expect_cells(s, 2, 0, "   3.14 ", 7);
    expect_cells(s, 3, 0, "** ", 7);
    expect_cells(s, 4, 0, repeat(' ', 16) + "42|", 7);
    (void)w;
}

TEST_F(WindowTest, DisplayAccessIsCutAtTheEndOfTheScreen) {
    // Three cells remain from column 77 of the last row, so "def" is dropped; the check of cell
    // (0, 0) shows it does not wrap to the top.
    wzscreen_write_attr(24, 77, "abcdef", 6, 0x1F);
    Screen s = snapshot();
    expect_cells(s, 24, 77, "abc", 0x1F);
    expect_cells(s, 0, 0, " ", 7);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    wzscreen_read(24, 78, buffer, 8);
    // Two cells, four bytes, are left from column 78, and the '#' filler proves the rest of the
    // buffer was not touched. The literal is split because "\x1Fc" would be read as one longer hex
    // escape.
    EXPECT_EQ(std::string(buffer, 8), std::string("b\x1F" "c\x1F####", 8));
    wzscreen_write(0, 0, "X\x4E", 2);
    expect_cells(0, 0, "X", 0x4E);
    // A window placed above the screen writes only its visible cells.
    int16_t w = make(-1, 0, 0, 9);
    wzput_string(0, 0, "hidden");
    wzput_string(1, 0, "shown");
    expect_cells(0, 0, "shown", 7);
    (void)w;
}

TEST_F(WindowTest, SaveAndRestoreAreaCopyTheWindowsRectangle) {
    paint_background();
    int16_t w = make(10, 20, 12, 24);
    // Three rows of five two-byte cells make 30 bytes, so index 29 is the attribute of the bottom
    // right cell.
    std::vector<char> saved(3 * 5 * 2);
    wzsave_area(w, saved.data());
    Screen before = snapshot();
    EXPECT_EQ(static_cast<uint8_t>(saved[0]), ch_at(before, 10, 20));
    EXPECT_EQ(static_cast<uint8_t>(saved[29]), attr_at(before, 12, 24));
    wzerase(0);
    wzrestore_area(w, saved.data());
    expect_same_screen(before, snapshot());
    wzsave_area(-1, saved.data());  // ignored
    wzrestore_area(w, nullptr);     // ignored
}

TEST_F(WindowTest, SelectionFollowsCreateCurrentAndDelete) {
    int16_t a = make(0, 0, 5, 5);
    int16_t b = make(0, 0, 5, 5);
    EXPECT_EQ(wzcurrent(-1), b);
    // Selecting returns the window that was selected before, here b. A negative argument only
    // asks, so the next call returns a.
    EXPECT_EQ(wzcurrent(a), b);
    EXPECT_EQ(wzcurrent(-5), a);
    WINDOW_INFO *info = wzinfo(a);
    EXPECT_EQ(info->output_handle, -1);
    EXPECT_EQ(info->text_attr, 7);
    EXPECT_EQ(info->release_fields, -1);
    EXPECT_EQ(info->field_attr, 0x70);
    EXPECT_EQ(info->search_mode, 1);
    EXPECT_EQ(info->current_item_attr, 0x70);
    EXPECT_EQ(info->exit_key1, 27);
    EXPECT_EQ(info->exit_key2, 3);
    EXPECT_EQ(wzin_list(a), 1);

    // Deleting a window frees its menu items and fields with it: the pools
    // hand the same entries out next.
    wzcurrent(b);
    int16_t item = hztake(wzitem_pool(), -1);
    int16_t field = hztake(wzfield_pool(), -1);
    ASSERT_GE(item, 0);
    ASSERT_GE(field, 0);
    // Makes each entry a one-element list, with first and last the same, so that wzdelete finds it
    // through the window.
    wzinfo(b)->first_item = wzinfo(b)->last_item = item;
    wzinfo(b)->first_field = wzinfo(b)->last_field = field;
    wzdelete(b);
    forget(b);
    EXPECT_EQ(wzin_list(b), 0);
    EXPECT_NE(wzcurrent(-1), b);
    int16_t item_again = hztake(wzitem_pool(), -1);
    int16_t field_again = hztake(wzfield_pool(), -1);
    EXPECT_EQ(item_again, item);
    EXPECT_EQ(field_again, field);
    // These entries were taken again but belong to no window, so no wzdelete would free them.
    hzfree(wzitem_pool(), item_again);
    hzfree(wzfield_pool(), field_again);
}

TEST_F(WindowTest, NewWindowsTakeTheDefaultExitKeys) {
    int16_t *defaults = wzdefault_exits();
    int16_t saved[4];
    std::memcpy(saved, defaults, sizeof saved);
    defaults[0] = 13;
    defaults[1] = 47;
    defaults[2] = 0x3B00;
    defaults[3] = 0x4400;
    int16_t w = make(0, 0, 1, 1);
    // The defaults are shared by later tests, so they go back at once. The checks below then also
    // show that the window took its own copy when it was created.
    std::memcpy(defaults, saved, sizeof saved);
    WINDOW_INFO *info = wzinfo(w);
    EXPECT_EQ(info->exit_key1, 13);
    EXPECT_EQ(info->exit_key2, 47);
    EXPECT_EQ(info->exit_low, 0x3B00);
    EXPECT_EQ(info->exit_high, 0x4400);
}

TEST_F(WindowTest, ReadKeyGivesCharactersAndScanCodes) {
    pl_script_push("\"a\" Alt-D F1 Up Enter");
    // Plain characters and Enter come as their character code; the other keys have their scan code
    // in the high byte and 0 in the low one.
    const int16_t want[] = {'a', 0x2000, 0x3B00, 0x4800, 13};
    for (int16_t key : want) EXPECT_EQ(gzreadkey(), key);
}

TEST_F(WindowTest, ExitPutsTheCursorOnRow23OfTheErrorWindow) {
    Capture c = run_in_child([] {
        int16_t w = wzcreate(5, 5, 10, 10);
        // Puts the caret on screen row 6 first, so row 23 in the capture must come from wzexit.
        wzcaret(1, 1);
        (void)w;
        wzexit(3);
    });
    EXPECT_EQ(c.code, 3);
    EXPECT_EQ(c.cursor_row, 23);
    EXPECT_EQ(c.cursor_col, 0);
    // Asked in the parent, where wzexit has not run, since the child's changes to memory do not
    // reach this process.
    EXPECT_GE(wzerror_window(), 0);
    WINDOW_INFO *e = wzinfo(wzerror_window());
    EXPECT_EQ(e->height, 25);
    EXPECT_EQ(e->width, 80);
}

}  // namespace
