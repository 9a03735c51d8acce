// Quit once left the index files locked with their changes in the cache:
// nothing of them reached the file, the next run's first seek reported 330
// and later seeks found nothing.  The normal end of the program closes every
// database and index file as dzclose and izclose do.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "screen/window.h"

namespace {

// A program of its own: appends 300 records with their keys, seeks one
// (the index stays locked, its changes cached) and quits with 0.
void write_then_quit() {
    wzinit(10, 6, 10);
    dzinit(4, 4, 10, 2000);
    FIELD_INFO f[1] = {{"NAME", 'C', 10, 0, 0}};
    if (dzcreate("T", 1, f, 0) < 0 || izindex("T", "NAME", 0, 0) < 0) pl_exit(10);
    for (int i = 0; i < 300; ++i) {
        std::string name = "K" + std::to_string(1000 + i);
        if (fzreplace(fzref("NAME"), name.c_str()) != 0 || dzwrite(0) != 0) pl_exit(11);
    }
    if (dzseek("K1150     ") != 0) pl_exit(12);
    wzexit(0);
}

// The files as the next program finds them: no change mark, every key.
void check_then_quit() {
    wzinit(10, 6, 10);
    dzinit(4, 4, 10, 2000);
    int16_t ix = dzuse("T") < 0 ? -1 : izopen("T");
    if (ix < 0) pl_exit(10);
    if (dzseek("K1299     ") != 0) pl_exit(11);
    if (dzreccount() != 300) pl_exit(12);
    if (izcheck(ix) != 0) pl_exit(13);
    wzexit(0);
}

TEST(Quit, ClosesEveryDatabaseAndIndexFile) {
    e2e::Folder folder("quit");
    e2e::Run wrote = e2e::run_child("", write_then_quit, folder.path.c_str());
    ASSERT_TRUE(wrote.finished) << wrote.status << wrote.errors;
    ASSERT_EQ(wrote.exit_code, 0) << wrote.screen() << wrote.errors;
    std::string ndx;
    {
        FILE *in = std::fopen((folder.path / "T.NDX").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char b[512];
        size_t n = std::fread(b, 1, sizeof b, in);
        std::fclose(in);
        ndx.assign(b, n);
    }
    ASSERT_GE(ndx.size(), 284u);
    EXPECT_EQ(uzget32(reinterpret_cast<const uint8_t *>(ndx.data()) + 280), 0u) << "no change mark left";
    e2e::Run checked = e2e::run_child("", check_then_quit, folder.path.c_str());
    ASSERT_TRUE(checked.finished) << checked.status << checked.errors;
    EXPECT_EQ(checked.exit_code, 0) << checked.screen();
}

}  // namespace
