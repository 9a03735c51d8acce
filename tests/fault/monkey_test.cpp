// Monkey keys: seeded random keys into the workbench on the script console,
// in a fresh copy of the demo databases: no crash, no hang (a run of k keys
// must end within a bound of k times a generous per-key time), and after
// the random keys a fixed way out still reaches Quit and exit code 0.
//
// About three seconds by default; QX_MONKEY_SECONDS runs longer,
// QX_MONKEY_SEED fixes the first seed (printed).
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "e2e/harness.h"
#include "fault/fault_util.h"

namespace {

constexpr int kKeysPerRun = 400;

// Keys a user could press; no path separators or home-folder signs, so
// that typed names stay inside the run's folder.
std::string random_key(std::mt19937 &rng) {
    static const char *const named[] = {
        "Enter", "Enter", "Enter", "Esc",  "Esc",  "Tab", "Shift-Tab", "Backspace", "Up",  "Down", "Down",
        "Left",  "Right", "Right", "Home", "End",  "PgUp", "PgDn",     "Ins",       "Del", "F1",   "F2",
        "F3",    "F4",    "F5",    "F6",   "F7",   "F8",  "F9",        "F10",       "Space", "Ctrl-Home", "Ctrl-End",
    };
    static const char typed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,()\"'+-*=<>$#!?_";
    int pick = std::uniform_int_distribution<int>(0, 99)(rng);
    if (pick < 45) return named[std::uniform_int_distribution<size_t>(0, std::size(named) - 1)(rng)];
    if (pick < 60) return std::string("Alt-") + static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(rng));
    if (pick < 63) return std::string("Ctrl-") + static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(rng));
    char c = typed[std::uniform_int_distribution<size_t>(0, sizeof typed - 2)(rng)];
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
    return code;
}

// Leaves any prompt, result or drop-down and chooses Quit, a few times
// over in case a key of it starts a routine.
const char kWayOut[] = " Esc*6 Enter Esc*6 Alt-Q Enter Esc*6 Enter Esc*6 Alt-Q Enter Esc*6 Enter Esc*6 Alt-Q Enter";

// Tells the parent, on standard error, how many keys were left unread.
void count_keys_then_report(int code) {
    std::fprintf(stderr, "keys left: %d\n", pl_script_keys_left());
    e2e::detail::exit_hook(code);
}

// The child: no program can be started by a typed name.
void workbench_without_path() {
    ::setenv("PATH", "", 1);
    pl_set_exit_hook(count_keys_then_report);
    workbench_start();
}

// Quit and Help are chosen by Alt-Q and Alt-H, and Esc or Ctrl+C on either
// ends the program: leaving both out keeps most runs going to their end.
bool ends_early(const std::string &key) { return key == "Alt-Q" || key == "Alt-H"; }

TEST(Monkey, RandomKeysNeitherCrashNorHangAndQuitStillEndsWithZero) {
    const long seconds = fault::env_number("QX_MONKEY_SECONDS", 3);
    uint32_t seed = static_cast<uint32_t>(fault::env_number("QX_MONKEY_SEED", 0));
    if (seed == 0) seed = static_cast<uint32_t>(::time(nullptr)) ^ static_cast<uint32_t>(::getpid());
    std::printf("monkey seed %u (QX_MONKEY_SEED=%u repeats it)\n", seed, seed);
    fault::Folder folder("monkey");
    const fault::fs::path demo = fault::fs::path(QX_SOURCE_DIR) / "demo";
    const auto start = std::chrono::steady_clock::now();
    long runs = 0, keys = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds) || runs == 0) {
        const uint32_t run_seed = seed + static_cast<uint32_t>(runs);
        std::mt19937 rng(run_seed);
        std::string script;
        for (int k = 0; k < kKeysPerRun;) {
            std::string key = random_key(rng);
            if (ends_early(key)) continue;
            script += key + " ";
            ++k;
        }
        script += kWayOut;
        fault::fs::remove_all(folder.path);
        fault::fs::create_directories(folder.path);
        for (const auto &e : fault::fs::directory_iterator(demo))
            if (e.path().extension() != ".md") fault::fs::copy_file(e.path(), folder.path / e.path().filename());
        // 100 ms a key is far beyond what any key takes, even under the
        // sanitizers on a loaded machine.
        e2e::Run run = e2e::run_child(script.c_str(), workbench_without_path, folder.path.c_str(),
                                      10 + kKeysPerRun / 10);
        ++runs;
        int left = -1;
        size_t at = run.errors.find("keys left: ");
        if (at != std::string::npos) left = std::atoi(run.errors.c_str() + at + 11);
        const int way_out = 45;  // keys of kWayOut
        if (left >= 0) keys += std::max(0, kKeysPerRun + way_out - left);
        ASSERT_TRUE(run.finished && run.exit_code == 0)
            << "seed " << run_seed << ": " << run.status << " exit code " << run.exit_code << "\n"
            << run.errors << "\n" << run.screen();
    }
    std::printf("%ld runs, %ld keys read\n", runs, keys);
}

}  // namespace
