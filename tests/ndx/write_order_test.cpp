// The order of a record write with index files: every lock first, then
// every check, then the change marks, then the record, then the keys.  Once
// a "failed" write had already changed the database (a damaged index, a
// given-up wait for an index lock), and a kill between the record and its
// keys left an index stale without its mark.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault/fault_util.h"
#include "ndx/ndx_env.h"

using namespace ndxtest;

namespace {

uint32_t mark_on_file(const char *name) { return uzget32(read_ndx(name).at(280)); }

// The reports and lock-wait boxes of a child, sent to the test.
int16_t send_report(int16_t number, const char *, const char *const *texts, bool fatal) {
    std::string text = "report " + std::to_string(number);
    for (const char *const *t = texts; t != nullptr && *t != nullptr; ++t) text += std::string("|") + *t;
    fault::send(text + "\n");
    if (fatal) pl_exit(1);
    return 13;
}
void send_wait(const char *name, bool waiting) {
    if (waiting) fault::send(std::string("wait ") + name + "\n");
}

void set_name(const char *name) { ASSERT_EQ(fzreplace(fzref("NAME"), name), 0); }

// A damaged index (root block 0 written by another program, which moved
// the update counter) is found before the record is written: the "failed"
// append once added the record anyway, and the "failed" rewrite changed it.
TEST_F(IndexTest, AWriteThatAnIndexRefusesChangesNothing) {
    make_db(named({"A", "B", "C"}));
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    {
        std::string ndx = file_bytes("T.NDX");
        uzput32(reinterpret_cast<uint8_t *>(&ndx[0]), 0);
        uzput32(reinterpret_cast<uint8_t *>(&ndx[8]), read_ndx("T.NDX").counter() + 7);
        std::ofstream("T.NDX", std::ios::binary) << ndx;
    }
    const std::string before = file_bytes("T.DBF");
    set_name("D");
    EXPECT_EQ(dzwrite(0), -1);
    EXPECT_EQ(uzlast_error(), ERR_NOT_INDEX);
    EXPECT_EQ(file_bytes("T.DBF"), before);
    EXPECT_EQ(dzreccount(), 3);
    ASSERT_EQ(dzgo(2), 0);
    set_name("E");
    EXPECT_EQ(dzwrite(2), -1);
    EXPECT_EQ(file_bytes("T.DBF"), before);
}

// The marks reach the file before the record: the first write of an append
// is the mark, and when the record write fails after it, the mark stays on
// the file (the record may be partly written) until a rebuild.
TEST_F(IndexTest, TheChangeMarkIsWrittenBeforeTheRecordAndKeptWhenTheRecordWriteFails) {
    make_db(named({"A", "B", "C"}));
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_GE(izindex("U", "WIDE", 0, 0), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    const std::string before = file_bytes("T.DBF");

    set_name("D");
    pl_fail_nth(PL_FAULT_WRITE, 1);
    EXPECT_EQ(dzwrite(0), -1) << "the first write is a mark";
    EXPECT_EQ(file_bytes("T.DBF"), before);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u);
    EXPECT_EQ(mark_on_file("U.NDX"), 0u);

    pl_fault_reset();
    pl_fail_nth(PL_FAULT_WRITE, 3);
    EXPECT_EQ(dzwrite(0), -1) << "two marks, then the record";
    EXPECT_EQ(uzlast_error(), ERR_WRITING_FILE);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);
    EXPECT_EQ(mark_on_file("U.NDX"), IZ_CHANGE_MARK);
    pl_fault_reset();
    ASSERT_EQ(izreindex(-1), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u);

    // A rewrite marks only the index files whose key it changes.
    ASSERT_EQ(dzgo(2), 0);
    set_name("Z");
    pl_fail_nth(PL_FAULT_WRITE, 2);
    EXPECT_EQ(dzwrite(2), -1);
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);
    EXPECT_EQ(mark_on_file("U.NDX"), 0u);
}

// Esc on the wait for an index lock during an append once returned -1 with
// the record written and its key missing, and the wait box and the report
// named no file.
TEST_F(IndexTest, AGivenUpWaitForAnIndexLockLeavesNothingWrittenAndNamesTheFile) {
    make_db(named({"A", "B", "C"}));
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int16_t ix = dzuse("T") < 0 ? -1 : izopen("T");
        char c = ix >= 0 && izlock(ix, 1) == 0 ? 'L' : 'F';
        if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    const std::string before = file_bytes("T.DBF");
    fault::ChildEnd end = fault::run_child(std::filesystem::current_path(), [] {
        if (dzuse("T") < 0 || izopen("T") < 0) _exit(2);
        uzset_error_window(send_report);
        uzset_lock_wait_window(send_wait);
        pl_start_script("Esc");
        if (fzreplace(fzref("NAME"), "D") != 0) _exit(3);
        int16_t r = dzwrite(0);
        fault::send("result " + std::to_string(r) + " lock state " + std::to_string(dzcurrent()->lock_state) + "\n");
    });
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(end.data,
              "wait T.NDX\n"
              "report 400|T.NDX|The wait for a lock held by another program was given up.\n"
              "result -1 lock state 0\n");
    EXPECT_EQ(file_bytes("T.DBF"), before);

    ASSERT_EQ(write(down[1], "D", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the other program has gone, the append works and the index holds
    // every record.
    ASSERT_GE(dzuse("T"), 0);
    ASSERT_GE(izopen("T"), 0);
    set_name("D");
    ASSERT_EQ(dzwrite(0), 0);
    EXPECT_EQ(dzreccount(), 4);
    EXPECT_EQ(izcheck(izseek_ref()), 0);
}

// A pack or zap puts the mark on every index file before the first record
// moves and keeps it until the rebuild: one that fails half-way leaves every
// index file marked.
TEST_F(IndexTest, APackThatFailsHalfWayLeavesEveryIndexMarked) {
    std::vector<Rec> recs = named({"A", "B", "C", "D", "E", "F"});
    recs[1].flag = '*';
    make_db(recs);
    ASSERT_GE(izindex("T", "NAME", 0, 0), 0);
    ASSERT_GE(izindex("U", "WIDE", 0, 0), 0);
    ASSERT_EQ(dzunlock(-1), 0);
    // The records move, then cutting the file fails.
    pl_fail_nth(PL_FAULT_SET_LENGTH, 1);
    EXPECT_EQ(dzpack(), -1);
    pl_fault_reset();
    ASSERT_EQ(dzunlock(-1), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), IZ_CHANGE_MARK);
    EXPECT_EQ(mark_on_file("U.NDX"), IZ_CHANGE_MARK);
    ASSERT_EQ(dzpack(), 0);
    EXPECT_EQ(mark_on_file("T.NDX"), 0u);
    EXPECT_EQ(mark_on_file("U.NDX"), 0u);
    EXPECT_EQ(izcheck(izref("T")), 0);
}

}  // namespace
