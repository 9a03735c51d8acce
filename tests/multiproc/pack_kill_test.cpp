// Pack and zap killed at random moments: a child packs (or zaps) a large
// database and the parent kills it with SIGKILL at a random moment of the
// move.  The next opening of the file must show every record that was to
// stay exactly once, in order, and nothing else; a program reading the raw
// file in between (knowing nothing of the progress record) must find every
// such record at least once.  Killed packs used to leave hundreds of
// thousands of records twice.
//
// QX_PACK_KILLS (default 24 per test) sets the kills, QX_PACK_SEED the seed
// (printed; by default taken from the clock).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

// ID N7, NAME C12.
constexpr int kHeader = 32 * 3 + 1;
constexpr int kRecord = 1 + 7 + 12;
constexpr int kRecords = 60000;

std::string record_text(char flag, int id) {
    char text[64];
    std::snprintf(text, sizeof text, "%c%7d%-12s", flag, id, ("N" + std::to_string(id)).c_str());
    return std::string(text, kRecord);
}

std::string slurp(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackKill : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*50");
        ASSERT_EQ(dzinit_default(), 0);
        FIELD_INFO f[2] = {{"ID", 'N', 7, 0, 0}, {"NAME", 'C', 12, 0, 0}};
        ASSERT_GE(dzcreate("T", 2, f, 0), 0);
        ASSERT_EQ(dzclose(), 0);
        std::string file = slurp("T.DBF");
        file.pop_back();  // the end mark
        flags_.assign(kRecords, ' ');
        flags_[0] = '*';
        for (int i = 3; i <= kRecords; i += 3) flags_[i - 1] = '*';
        for (int i = 0; i < kRecords; ++i) file += record_text(flags_[i], i + 1);
        file += '\x1a';
        uzput32(reinterpret_cast<uint8_t *>(&file[4]), kRecords);
        pristine_ = file;
        const char *seed_env = std::getenv("QX_PACK_SEED");
        seed_ = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                         : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        const char *kills_env = std::getenv("QX_PACK_KILLS");
        kills_ = kills_env ? std::atoi(kills_env) : 24;
        std::printf("pack/zap kill test seed %u (QX_PACK_SEED), %d kills\n", seed_, kills_);
        RecordProperty("seed", std::to_string(seed_));
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }

    // Runs the operation in a child; with a delay, kills it that many
    // microseconds after it started.  Returns the child's run time.
    double run_child(int32_t first, int32_t last, long kill_after_us) {
        std::ofstream("T.DBF", std::ios::binary | std::ios::trunc) << pristine_;
        int go[2];
        if (pipe(go) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            close(go[0]);
            pl_start_script("Enter*5");
            if (dzuse("T") < 0) _exit(2);
            char c = 'G';
            if (write(go[1], &c, 1) != 1) _exit(3);
            int16_t r = first == 0 ? dzpack() : dzzap(first, last);
            _exit(r == 0 && dzclose() == 0 ? 0 : 4);
        }
        close(go[1]);
        char c = 0;
        EXPECT_EQ(read(go[0], &c, 1), 1);
        close(go[0]);
        auto t0 = std::chrono::steady_clock::now();
        if (kill_after_us >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (kill_after_us < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }

    void kill_at_random(int32_t first, int32_t last) {
        std::vector<int> kept;
        for (int i = 1; i <= kRecords; ++i)
            if (first == 0 ? flags_[i - 1] == ' ' : (i < first || i > last)) kept.push_back(i);
        double full = 0;
        for (int i = 0; i < 3; ++i) full = std::max(full, run_child(first, last, -1));
        std::mt19937 rng(seed_ + static_cast<unsigned>(first));
        int interrupted = 0;
        // Kills go on past the planned number (up to four times as many)
        // until at least one has landed during the move, so that a loaded
        // machine whose timings differ from the measured run still tests it.
        for (int k = 0; (k < kills_ || (interrupted == 0 && k < 4 * kills_)) && !HasFailure(); ++k) {
            const long delay = static_cast<long>(std::uniform_real_distribution<double>(0, full * 1.2)(rng));
            SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(delay) + " us (seed " +
                         std::to_string(seed_) + ")");
            run_child(first, last, delay);

            // What another program sees: the header's count of records,
            // each kept record at least once.
            const std::string raw = slurp("T.DBF");
            const uint32_t raw_count = uzget32(reinterpret_cast<const uint8_t *>(raw.data()) + 4);
            if (raw[27] != 0) ++interrupted;
            std::vector<int> seen(kRecords + 1, 0);
            for (uint32_t i = 0; i < raw_count && kHeader + (i + 1) * kRecord <= raw.size(); ++i) {
                const std::string rec = raw.substr(kHeader + i * kRecord, kRecord);
                const int id = std::atoi(rec.substr(1, 7).c_str());
                if (id >= 1 && id <= kRecords && rec[0] == ' ' && rec == record_text(' ', id)) ++seen[id];
            }
            if (first == 0) {
                int missing = 0;
                for (int id : kept) missing += seen[id] == 0;
                EXPECT_EQ(missing, 0) << "records lost for another program";
            }

            // The library's next opening.
            pl_start_script("Enter*5");
            uzset_last_error(0);
            ASSERT_GE(dzuse("T"), 0);
            const std::string file = slurp("T.DBF");
            const uint32_t count = uzget32(reinterpret_cast<const uint8_t *>(file.data()) + 4);
            ASSERT_EQ(file.size(), kHeader + count * kRecord + 1);
            EXPECT_EQ(file.back(), '\x1a');
            EXPECT_EQ(file[27], 0);
            std::vector<int> live;
            bool finished = count == kept.size();
            for (uint32_t i = 0; i < count; ++i) {
                const std::string rec = file.substr(kHeader + i * kRecord, kRecord);
                const int id = std::atoi(rec.substr(1, 7).c_str());
                ASSERT_EQ(rec.substr(1), record_text(' ', id).substr(1)) << "record " << i + 1 << " is torn";
                if (rec[0] == ' ' || (first != 0 && finished)) live.push_back(id);
            }
            if (!finished) {
                // Killed before the move began: the file as it was.
                ASSERT_EQ(file, pristine_);
            } else {
                ASSERT_EQ(live, kept);
            }
            ASSERT_EQ(dzclose(), 0);
        }
        std::printf("%d kills interrupted the move (full run %.0f us)\n", interrupted, full);
        EXPECT_GT(interrupted, 0) << "no kill landed during the move";
    }

    std::string flags_, pristine_;
    unsigned seed_ = 0;
    int kills_ = 0;
};

TEST_F(PackKill, KilledPackLosesAndDoublesNothing) { kill_at_random(0, 0); }

TEST_F(PackKill, KilledZapLosesAndDoublesNothing) { kill_at_random(5, 20004); }

}  // namespace
