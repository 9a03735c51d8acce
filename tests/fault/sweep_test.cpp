// Fault sweeps: for each database routine and each kind of failing call
// (read, write, set length, lock, open, allocation), make the 1st, 2nd, ...
// such call of the routine fail, once or from then on, until a run no longer
// reaches the fault.  After every run a fresh program opens the files and
// the checker compares them with the files before the routine and with the
// files a fault-free run leaves: a routine that succeeded must have left the
// second, one that failed either of the two; every database must open and
// hold exactly the records its header counts.  A routine that moves records
// about and meets a write that fails from then on may leave records twice
// (it cannot put them back), but must lose none and must report it.
//
// QX_SWEEP_RECORDS (default 6) sets the size of the databases swept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pool.h"
#include "extended/extended.h"
#include "memo/memo.h"
#include "fault/fault_util.h"
#include "ndx/ndx_internal.h"

namespace {

using fault::fs::path;

// The sample database T: NAME C10, QTY N5, BORN D, OK L, records 1..n with
// NAME "R<i>", QTY i, BORN 2026-01-<i>, OK alternating; records 2 and 5 are
// deleted.  Written with the clock at 1 December 2026.
void make_sample(int records) {
    pl_start_script("");
    pl_pin_clock(2026, 12, 1, 9, 0, 0);
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"BORN", 'D', 8, 0, 0}, {"OK", 'L', 1, 0, 0}};
    if (dzcreate("T", 4, f, 1) < 0) _exit(2);
    for (int i = 1; i <= records; ++i) {
        std::string name = "R" + std::to_string(i);
        double qty = i;
        char born[9];
        std::snprintf(born, sizeof born, "202601%02d", i % 28 + 1);
        int16_t ok = static_cast<int16_t>(i % 2);
        if (fzreplace(fzref("NAME"), name.c_str()) != 0 || fzreplace(fzref("QTY"), &qty) != 0 ||
            fzreplace(fzref("BORN"), born) != 0 || fzreplace(fzref("OK"), &ok) != 0 || dzwrite(0) != 0)
            _exit(3);
    }
    if (records >= 2 && dzdelete(2) != 0) _exit(4);
    if (records >= 5 && dzdelete(5) != 0) _exit(4);
    if (dzclose() != 0) _exit(5);
}

void make_nothing(int) {}

// The sample with the index file TN.NDX on NAME.
void make_indexed(int records) {
    make_sample(records);
    if (dzuse("T") < 0 || izindex("TN", "NAME", 0, 1) < 0) _exit(6);
    dzclose();
}

// The sample with a stray half record behind the counted ones, so that
// opening it corrects the file length.
void make_sample_with_tail(int records) {
    make_sample(records);
    std::string bytes = fault::read_file("T.DBF");
    bytes.pop_back();  // the end mark
    bytes += "R99 partia";
    fault::write_file("T.DBF", bytes);
}

// A sample large enough that an index build writes its blocks in several
// pieces.
void make_large(int) { make_sample(4000); }

// M: NAME C10, NOTES M; record 1 holds a short text, record 2 one of two
// blocks, record 3 none, record 4 a text freed again (an entry of the free
// chain).  dbase3 gives the dBASE III form: the texts written by mtwrite
// into a memo file with the dBASE III header.
std::string text_of(size_t n, char first) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + (i * 7 + i / 26) % 26);
    return s;
}
void make_memo_form(bool dbase3) {
    pl_start_script("");
    pl_pin_clock(2026, 12, 1, 9, 0, 0);
    FIELD_INFO f[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    if (dzcreate("M", 2, f, 1) < 0) _exit(2);
    for (int i = 1; i <= 4; ++i)
        if (fzreplace(fzref("NAME"), ("N" + std::to_string(i)).c_str()) != 0 || dzwrite(0) != 0) _exit(3);
    if (dbase3) {
        dzclose();
        std::string dbt(512, '\0');
        dbt[0] = 1;
        dbt[4] = 0x1A;
        fault::write_file("M.DBT", dbt);
        std::string dbf = fault::read_file("M.DBF");
        dbf[0] = static_cast<char>(DZ_VERSION_DBT3);
        fault::write_file("M.DBF", dbf);
        if (dzuse("M") < 0) _exit(4);
    }
    auto write = dbase3 ? mtwrite : mzwrite;
    int32_t field = fzref("NOTES");
    const std::string texts[] = {text_of(20, 'a'), text_of(600, 'b'), "", text_of(30, 'd')};
    for (int i = 0; i < 4; ++i)
        if (!texts[i].empty() && write(field, i + 1, texts[i].data(), static_cast<int16_t>(texts[i].size())) < 0)
            _exit(5);
    if (!dbase3 && mzwrite(field, 4, "", 0) < 0) _exit(6);
    dzclose();
}
void make_memo(int) { make_memo_form(false); }
void make_memo3(int) { make_memo_form(true); }

bool open_sample() { return dzuse("T") >= 0; }
int32_t g_memo = -1;
bool open_memo() { return dzuse("M") >= 0 && (g_memo = fzref("NOTES")) >= 0; }
bool open_on_third() { return open_sample() && dzgo(3) == 0; }
bool open_and_change_first() {
    if (!open_sample() || dzgo(1) != 0) return false;
    double qty = 777;
    return fzreplace(fzref("QTY"), &qty) == 0 && dzwrite(1) == 0;
}
bool open_with_new_record() {
    if (!open_sample()) return false;
    double qty = 4242;
    return fzreplace(fzref("NAME"), "APPENDED") == 0 && fzreplace(fzref("QTY"), &qty) == 0;
}
bool open_with_changed_third() {
    if (!open_on_third()) return false;
    double qty = 31337;
    return fzreplace(fzref("NAME"), "REWRITTEN") == 0 && fzreplace(fzref("QTY"), &qty) == 0;
}
bool nothing_to_prepare() { return true; }

int16_t g_index = -1;
// The build then makes runs of 500 keys and merges them 3 at a time: 4,000
// records give 8 runs in the temporary file and one pass into the second
// before the last merge.
bool open_sample_for_passes() {
    ndx::build_limits(500, 3);
    return open_sample();
}
bool open_indexed() { return open_sample() && (g_index = izopen("TN")) >= 0; }
bool open_indexed_with_new_record() { return open_indexed() && open_with_new_record(); }
bool open_indexed_with_changed_third() {
    if (!open_indexed() || dzgo(3) != 0) return false;
    return fzreplace(fzref("NAME"), "AAA FIRST") == 0;
}

int16_t run_create() {
    FIELD_INFO f[] = {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 9, 2, 0}, {"SEEN", 'D', 8, 0, 0}};
    return dzcreate("NEW", 3, f, 1) < 0 ? -1 : 0;
}
int16_t run_use() { return dzuse("T") < 0 ? -1 : 0; }
int16_t run_append() { return dzwrite(0); }
int16_t run_rewrite() { return dzwrite(3); }
int16_t run_delete() { return dzdelete(4); }
int16_t run_recall() { return dzrecall(2); }
int16_t run_close() { return dzclose(); }
int16_t run_insert() { return xzinsert(3); }
int16_t run_pack() { return dzpack(); }
int16_t memo_write(int32_t record, const std::string &text) {
    return mzwrite(g_memo, record, text.data(), static_cast<int16_t>(text.size())) < 0 ? -1 : 0;
}
int16_t run_memo_longer() { return memo_write(1, text_of(1500, 'x')); }
int16_t run_memo_into_free() { return memo_write(3, text_of(100, 'g')); }
int16_t run_memo_empty() { return memo_write(2, ""); }
int16_t run_memo_new_record() { return memo_write(0, text_of(700, 'n')); }
int16_t run_convert() { return mzconvert("M"); }
int16_t run_create_memo() {
    FIELD_INFO f[] = {{"CODE", 'C', 6, 0, 0}, {"TEXT", 'M', 10, 0, 0}};
    return dzcreate("NEWM", 2, f, 1) < 0 ? -1 : 0;
}
int16_t run_index() { return izindex("TN", "NAME", 0, 1) < 0 ? -1 : 0; }
int16_t run_reindex() { return izreindex(g_index); }
int16_t run_zap() { return dzzap(2, 3); }
int16_t run_replace() {
    FIELD_INFO f[] = {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 9, 2, 0}};
    return dzcreate("T", 2, f, 0) < 0 ? -1 : 0;
}

struct Operation {
    const char *name;
    void (*baseline)(int records);  // makes the files (in a child)
    bool (*prepare)();              // before the fault is armed
    int16_t (*run)();               // the routine swept
    bool moves_records = false;     // moves records from place to place
    // Works in steps that each leave a sound state of their own (the memo
    // conversion switches records one by one): a failure may leave any of
    // them, with every text reading as before, and running the routine
    // again finishes it.
    bool finished_again = false;
};

const Operation kOperations[] = {
    {"dzcreate", make_nothing, nothing_to_prepare, run_create},
    {"dzcreate_replacing", make_sample, nothing_to_prepare, run_replace},
    {"dzuse", make_sample, nothing_to_prepare, run_use},
    {"dzuse_correcting_length", make_sample_with_tail, nothing_to_prepare, run_use},
    {"dzwrite_append", make_sample, open_with_new_record, run_append},
    {"dzwrite_rewrite", make_sample, open_with_changed_third, run_rewrite},
    {"dzdelete", make_sample, open_sample, run_delete},
    {"dzrecall", make_sample, open_sample, run_recall},
    {"dzpack", make_sample, open_sample, run_pack, true},
    {"dzzap", make_sample, open_sample, run_zap, true},
    {"dzclose", make_sample, open_and_change_first, run_close},
    {"xzinsert", make_sample, open_with_new_record, run_insert, true},
    {"dzcreate_with_memo", make_nothing, nothing_to_prepare, run_create_memo},
    {"mzconvert", make_memo3, nothing_to_prepare, run_convert, false, true},
    {"mzwrite_longer", make_memo, open_memo, run_memo_longer},
    {"mzwrite_into_free", make_memo, open_memo, run_memo_into_free},
    {"mzwrite_empty", make_memo, open_memo, run_memo_empty},
    {"mzwrite_new_record", make_memo, open_memo, run_memo_new_record},
    {"izindex", make_sample, open_sample, run_index},
    {"izindex_large", make_large, open_sample, run_index},
    {"izindex_passes", make_large, open_sample_for_passes, run_index},
    {"izreindex", make_indexed, open_indexed, run_reindex},
    {"dzwrite_append_indexed", make_indexed, open_indexed_with_new_record, run_append},
    {"dzwrite_rewrite_indexed", make_indexed, open_indexed_with_changed_third, run_rewrite},
    {"dzpack_indexed", make_indexed, open_indexed, run_pack, true},
    {"xzinsert_indexed", make_indexed, open_indexed_with_new_record, run_insert, true},
};

// Kinds of failing call; ALLOCATION is the pools' allocation hook.
constexpr int ALLOCATION = -1;
constexpr int NO_FAULT = -2;
struct Kind {
    int kind;
    const char *name;
};
const Kind kKinds[] = {{PL_FAULT_READ, "read"},      {PL_FAULT_WRITE, "write"}, {PL_FAULT_SET_LENGTH, "set length"},
                       {PL_FAULT_LOCK, "lock"},      {PL_FAULT_OPEN, "open"},   {ALLOCATION, "allocation"}};

// What the child tells about its run.
struct Outcome {
    int32_t received = 0;  // 1 once the child sent it
    int32_t result = 0;    // the routine's result
    int32_t calls = 0;     // calls of the faulted kind the routine made
    int32_t exit_code = -1;  // >= 0 when the run ended inside the routine (a fatal error)
    int32_t reported = 0;  // the last error number reported
};

struct ChildRun {
    int kind = NO_FAULT;
    int32_t start = 0;
    Outcome outcome;
};
ChildRun g_run;

int32_t calls_so_far() {
    if (g_run.kind == ALLOCATION) return hzallocations() - g_run.start;
    if (g_run.kind >= 0) return pl_fault_calls(g_run.kind);
    return 0;
}

void send_outcome() {
    g_run.outcome.received = 1;
    g_run.outcome.reported = uzlast_error();
    fault::send(&g_run.outcome, sizeof g_run.outcome);
}

void outcome_on_exit(int code) {
    g_run.outcome.calls = calls_so_far();
    g_run.outcome.exit_code = code;
    g_run.outcome.result = -1;
    send_outcome();
}

void arm(int kind, int nth, bool persistent) {
    g_run.kind = kind;
    if (kind == ALLOCATION) {
        g_run.start = hzallocations();
        hzfail_allocation(nth);
    } else if (kind >= 0) {
        pl_fail_nth(kind, nth, persistent);
    }
}

void disarm() {
    hzfail_allocation(0);
    pl_fault_reset();
    g_run.kind = NO_FAULT;
}

// Runs the routine in a child on the files of dir, with the nth call of the
// kind failing; the program then goes on without faults and closes its
// databases, as a program would after an error.
// With skip set the routine is not called: the files then show the state
// the routine starts from.
Outcome run_operation(const Operation &op, const path &dir, int kind, int nth, bool persistent, bool skip = false) {
    fault::ChildEnd end = fault::run_child(dir, [&] {
        pl_start_script("Enter*400");
        pl_pin_clock(2026, 12, 24, 12, 0, 0);
        pl_set_exit_hook(outcome_on_exit);
        if (!op.prepare()) _exit(70);
        arm(kind, nth, persistent);
        uzset_last_error(0);
        g_run.outcome.result = skip ? 0 : op.run();
        g_run.outcome.calls = calls_so_far();
        disarm();
        send_outcome();
        pl_set_exit_hook(nullptr);
        if (skip) _exit(0);  // closing would change what the routine starts from
        while (dzselected() >= 0) dzclose();
    });
    Outcome o;
    if (end.data.size() >= sizeof o) std::memcpy(&o, end.data.data(), sizeof o);
    if (!end.exited || (end.code != 0 && o.exit_code < 0)) {
        o.received = 0;
        o.exit_code = end.exited ? end.code : -end.signal;
    }
    return o;
}

// The memo texts of a snapshot (with the lost-block counts when asked):
// what a routine that works in steps must keep at every step.
std::string memo_texts(const fault::Snapshot &s, bool with_lost = false) {
    std::string out;
    for (const auto &[name, bytes] : s.files) {
        if (bytes.rfind("memo ", 0) != 0) continue;
        size_t at = bytes.rfind(" lost ");
        if (at == std::string::npos) at = bytes.rfind(" chain damaged");
        out += name + ": " + (with_lost ? bytes : bytes.substr(0, at)) + "\n";
    }
    return out;
}

class FaultSweep : public ::testing::TestWithParam<Operation> {};

TEST_P(FaultSweep, EveryFaultLeavesTheFilesBeforeOrAfterTheRoutine) {
    const Operation &op = GetParam();
    const int records = static_cast<int>(fault::env_number("QX_SWEEP_RECORDS", 6));
    fault::Folder folder(op.name);
    const path base = folder / "base";
    const path work = folder / "work";
    fault::fs::create_directories(base);
    fault::ChildEnd made = fault::run_child(base, [&] { op.baseline(records); });
    ASSERT_TRUE(made.exited && made.code == 0) << "sample not made: " << made.describe();

    fault::copy_folder(base, work);
    Outcome prepared = run_operation(op, work, NO_FAULT, 0, false, true);
    ASSERT_TRUE(prepared.received) << "preparing ended with " << prepared.exit_code;
    const fault::Snapshot before = fault::check_folder(work);
    ASSERT_TRUE(before.ok) << before.problem;
    fault::copy_folder(base, work);
    Outcome clean = run_operation(op, work, NO_FAULT, 0, false);
    ASSERT_TRUE(clean.received) << "fault-free run ended with " << clean.exit_code;
    ASSERT_EQ(clean.result, 0) << "fault-free run failed with error " << clean.reported;
    const fault::Snapshot after = fault::check_folder(work);
    ASSERT_TRUE(after.ok) << after.problem;

    int injected = 0;
    for (const Kind &k : kKinds) {
        for (bool persistent : {false, true}) {
            if (persistent && k.kind == ALLOCATION) continue;  // the first one ends the program
            for (int nth = 1; nth < 100000; ++nth) {
                fault::copy_folder(base, work);
                Outcome o = run_operation(op, work, k.kind, nth, persistent);
                std::string label = std::string(op.name) + ": " + (persistent ? "every " : "") + k.name +
                                    " call from number " + std::to_string(nth) + " failing";
                if (!o.received) {
                    ADD_FAILURE() << label << ": the program crashed or hung (" << o.exit_code << ")";
                    break;
                }
                if (o.calls < nth) break;  // the routine no longer reaches the fault
                ++injected;
                const fault::Snapshot got = fault::check_folder(work);
                if (!got.ok) {
                    ADD_FAILURE() << label << ": " << got.problem;
                    continue;
                }
                if (o.exit_code < 0 && o.result == 0) {
                    EXPECT_TRUE(fault::same_data(got, after, false))
                        << label << ": succeeded but left " << fault::differences(got, after);
                } else if (op.finished_again) {
                    EXPECT_EQ(memo_texts(got), memo_texts(after)) << label << ": the texts changed";
                    EXPECT_NE(o.reported, 0) << label << ": failed without a report";
                    Outcome again = run_operation(op, work, NO_FAULT, 0, false);
                    EXPECT_EQ(again.result, 0) << label << ": running it again failed";
                    const fault::Snapshot done = fault::check_folder(work);
                    EXPECT_TRUE(done.ok) << label << ": " << done.problem;
                    EXPECT_EQ(memo_texts(done), memo_texts(after)) << label << ": run again";
                    EXPECT_EQ(memo_texts(done, true), memo_texts(after, true)) << label << ": run again, lost blocks";
                } else if (persistent && op.moves_records) {
                    // Records half moved cannot be put back while every
                    // write fails: none may be lost, some may stand twice.
                    EXPECT_EQ(fault::lost_records(got, before, after), "") << label;
                    EXPECT_NE(o.reported, 0) << label << ": failed without a report";
                } else {
                    EXPECT_TRUE(fault::same_data(got, before, true) || fault::same_data(got, after, true))
                        << label << ": failed (result " << o.result << ", error " << o.reported
                        << ") and left neither the files before nor after: against before "
                        << fault::differences(got, before) << " against after " << fault::differences(got, after);
                    EXPECT_TRUE(o.exit_code >= 0 || o.result == -1 || o.result == -2)
                        << label << ": result " << o.result;
                }
            }
        }
    }
    std::printf("%s: %d faults injected\n", op.name, injected);
    EXPECT_GT(injected, 0);
}

INSTANTIATE_TEST_SUITE_P(DatabaseRoutines, FaultSweep, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation> &info) { return std::string(info.param.name); });

}  // namespace
