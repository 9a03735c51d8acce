// End-to-end runs of the workbench on the script console.
//
// run_workbench forks a child that starts the script console with the key
// script, runs the workbench's start routine and ends through its exit
// routine (Quit: code 0; a fatal error: 1; the script running out of keys:
// 99).  An exit hook in the child sends the final screen (25 rows of text
// and attributes), the cursor, the bell count and the console text to the
// parent through a pipe.  A child that hangs is killed after a time limit.
//
// A script that runs out of keys is the usual way to look at the screen in
// the middle of a session: the snapshot is taken while the program waits
// for the next key, and exit_code is 99.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>  // mkstemp
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "workbench/workbench.h"

namespace e2e {

constexpr int ROWS = PL_ROWS;
constexpr int COLS = PL_COLS;

// What the parent learns about a finished run.
struct Run {
    bool finished = false;   // the exit hook reported (false: crash, hang, no report)
    int exit_code = -1;      // code passed to the exit routine
    std::string status;      // how the child ended, for failure messages
    std::string text[ROWS];  // each row, 80 code page 437 characters
    uint8_t attr[ROWS][COLS] = {};
    int cursor_row = -1;
    int cursor_col = -1;
    bool cursor_visible = false;
    int bells = 0;
    std::string console;     // console output other than bells
    std::string errors;      // the child's standard error

    // True when the run ended because the program waited for a key after
    // the last one of the script (not through a bad script or an exit).
    bool waited_for_key() const {
        return finished && exit_code == 99 && errors.find("ran out") != std::string::npos;
    }
    const std::string &row(int r) const { return text[r]; }
    // Columns c .. c + n - 1 of row r.
    std::string cells(int r, int c, int n) const { return text[r].substr(c, n); }
    // The whole screen as one text, for failure messages.
    std::string screen() const {
        std::string s;
        for (int r = 0; r < ROWS; ++r) s += text[r] + "|\n";
        return s;
    }
};

namespace detail {

struct Wire {
    int32_t code;
    uint8_t cells[ROWS * COLS * 2];
    int32_t cursor_row;
    int32_t cursor_col;
    int32_t cursor_visible;
    int32_t bells;
    int32_t console_length;
};

inline int &report_fd() {
    static int fd = -1;
    return fd;
}

inline void write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

inline void exit_hook(int code) {
    static Wire wire;
    wire.code = code;
    std::memcpy(wire.cells, pl_display(), sizeof wire.cells);
    int row = -1, col = -1;
    bool visible = false;
    pl_cursor_get(&row, &col, &visible);
    wire.cursor_row = row;
    wire.cursor_col = col;
    wire.cursor_visible = visible ? 1 : 0;
    wire.bells = pl_script_bells();
    const char *console = pl_script_console_text();
    wire.console_length = console != nullptr ? static_cast<int32_t>(std::strlen(console)) : 0;
    write_all(report_fd(), &wire, sizeof wire);
    if (wire.console_length > 0) write_all(report_fd(), console, static_cast<size_t>(wire.console_length));
    ::close(report_fd());
}

inline std::string read_all(int fd) {
    std::string s;
    char buffer[4096];
    for (;;) {
        ssize_t k = ::read(fd, buffer, sizeof buffer);
        if (k <= 0) break;
        s.append(buffer, static_cast<size_t>(k));
    }
    return s;
}

}  // namespace detail

// A folder of its own for one test's runs, removed afterwards: in the
// temporary folder, named after the tag, the test and the process number.
struct Folder {
    std::filesystem::path path;
    explicit Folder(const char *tag) {
        path = std::filesystem::temp_directory_path() /
               ("qx_" + std::string(tag) + "_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

// Runs body (the workbench's start routine unless given) with the key
// script in a child process, in directory dir when it is given.  The child
// is killed after seconds.
inline Run run_child(const char *keys, void (*body)() = nullptr, const char *dir = nullptr, unsigned seconds = 20) {
    Run run;
    int report[2];
    char errors_path[] = "/tmp/qx_e2e_stderr_XXXXXX";
    int errors = ::mkstemp(errors_path);
    if (errors < 0) {
        run.status = "no file for the child's standard error";
        return run;
    }
    if (::pipe(report) != 0) {
        ::close(errors);
        ::unlink(errors_path);
        run.status = "pipe failed";
        return run;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        run.status = "fork failed";
        return run;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::dup2(errors, 2);
        ::close(errors);
        ::alarm(seconds);
        if (dir != nullptr && ::chdir(dir) != 0) _exit(98);
        detail::report_fd() = report[1];
        pl_start_script(keys);
        pl_set_exit_hook(detail::exit_hook);
        if (body != nullptr) {
            body();
            pl_exit(97);  // a body that returns ends like an exit routine
        }
        workbench_start();
    }
    ::close(report[1]);
    std::string data = detail::read_all(report[0]);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::lseek(errors, 0, SEEK_SET);
    run.errors = detail::read_all(errors);
    ::close(errors);
    ::unlink(errors_path);
    if (WIFSIGNALED(status)) {
        run.status = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        run.status = std::string("exit status ") + std::to_string(WEXITSTATUS(status));
    }
    if (data.size() < sizeof(detail::Wire)) {
        run.status += ", no screen reported; stderr: " + run.errors;
        return run;
    }
    detail::Wire wire;
    std::memcpy(&wire, data.data(), sizeof wire);
    run.finished = true;
    run.exit_code = wire.code;
    for (int r = 0; r < ROWS; ++r) {
        run.text[r].resize(COLS);
        for (int c = 0; c < COLS; ++c) {
            run.text[r][c] = static_cast<char>(wire.cells[(r * COLS + c) * 2]);
            run.attr[r][c] = wire.cells[(r * COLS + c) * 2 + 1];
        }
    }
    run.cursor_row = wire.cursor_row;
    run.cursor_col = wire.cursor_col;
    run.cursor_visible = wire.cursor_visible != 0;
    run.bells = wire.bells;
    run.console = data.substr(sizeof wire);
    return run;
}

// The workbench with a key script.
inline Run run_workbench(const char *keys, const char *dir = nullptr) { return run_child(keys, nullptr, dir); }

}  // namespace e2e
