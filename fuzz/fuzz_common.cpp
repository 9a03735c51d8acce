// The scratch folder, key script and file-size bound of the fuzz targets.
#include "fuzz/fuzz_common.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

struct FuzzState {
    bool started = false;
    bool here = false;
    std::filesystem::path scratch;
};
FuzzState g_fuzz;

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(g_fuzz.scratch, ignored);
}

}  // namespace

void qx_fuzz_start() {
    if (g_fuzz.started) return;
    g_fuzz.started = true;
    if (!g_fuzz.here) {
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("qx_fuzz_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        g_fuzz.scratch = dir;
        std::atexit(remove_scratch);
    }
    // A file may not grow past 16 MB: a larger length correction fails
    // with EFBIG and is reported, instead of filling the disk.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    if (::getrlimit(RLIMIT_FSIZE, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > (16u << 20))) {
        r.rlim_cur = 16u << 20;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    pl_start_script("");
    pl_pin_clock(2026, 12, 24, 12, 0, 0);
}

void qx_fuzz_use_current_directory() { g_fuzz.here = true; }

void qx_fuzz_keys() {
    if (pl_script_keys_left() < 64) pl_script_push("Enter*128");
}
