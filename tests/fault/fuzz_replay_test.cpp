// Replays the fuzz targets' inputs kept in the tree: the seed corpus and
// every input a fuzzer found that once crashed (fuzz/crashes/<target>/).
// Each target runs in a child of its own; a crash names the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/fault_util.h"
#include "fuzz/fuzz_common.h"

namespace {

// The name is also the subfolder looked up under fuzz/corpus and fuzz/crashes, so the two must
// change together.
struct Target {
    const char *name;
    int (*entry)(const uint8_t *, size_t);
};
const Target kTargets[] = {{"dbf_open", qx_fuzz_dbf_open}, {"expr", qx_fuzz_expr},
                           {"ndx", qx_fuzz_ndx},           {"dbt", qx_fuzz_dbt},
                           {"ndx_shaped", qx_fuzz_ndx_shaped}, {"dbt_shaped", qx_fuzz_dbt_shaped}};

// A folder that does not exist is skipped, so a target without kept crashes still yields its
// corpus; the order of the files is unspecified.
std::vector<fault::fs::path> inputs_of(const std::string &target) {
    std::vector<fault::fs::path> files;
    for (const char *kind : {"corpus", "crashes"}) {
        fault::fs::path dir = fault::fs::path(QX_SOURCE_DIR) / "fuzz" / kind / target;
        if (!fault::fs::is_directory(dir)) continue;
        for (const auto &e : fault::fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
}

TEST(FuzzReplay, EveryKeptInputRunsWithoutACrash) {
    fault::Folder folder("replay");
    for (const Target &t : kTargets) {
        const std::vector<fault::fs::path> files = inputs_of(t.name);
        // Without this check a target with no inputs would pass, as its child would send "done"
        // straight away.
        EXPECT_FALSE(files.empty()) << t.name << ": no corpus";
        fault::ChildEnd end = fault::run_child(folder.path, [&] {
            qx_fuzz_use_current_directory();
            for (const auto &file : files) {
                // Sent before the input runs, so that after a crash the last line received names
                // the input at fault.
                fault::send(file.filename().string() + "\n");
                const std::string bytes = fault::read_file(file);
                t.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            }
            fault::send("done\n");
        }, 120);
        // Drops the final newline, then keeps what follows the last one left: "a\nb\n" gives "b",
        // "a\n" gives "a", and empty data stays empty.
        std::string last = end.data.substr(0, end.data.size() - (end.data.empty() ? 0 : 1));
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_TRUE(end.exited && end.code == 0 && last == "done")
            << t.name << ": " << end.describe() << " on input " << last;
    }
}

}  // namespace
