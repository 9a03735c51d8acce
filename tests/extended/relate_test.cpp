// Filters and relations on small databases without index files, and the
// record routines xzinsert, xzreplace and xzblank.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "extended/ext_env.h"
#include "extended/extended.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// Records (by number) that reject_marked passes over.
std::array<bool, 16> g_rejected;
int16_t reject_marked() {
    int32_t n = dzrecno();
    return n > 0 && n < 16 && g_rejected[n] ? 1 : 0;
}
void reject_only(std::initializer_list<int> records) {
    g_rejected.fill(false);
    for (int n : records) g_rejected[n] = true;
}

bool buffer_blank() {
    const DATABASE *db = dzcurrent();
    return std::string(db->buffer, db->record_length) == std::string(db->record_length, ' ');
}

using Filters = ExtTest;

TEST_F(Filters, MovesPassOverRejectedRecordsAndCountOnlyKeptOnes) {
    enum Op { TOP, BOTTOM, SKIP, GO };
    struct Case {
        std::initializer_list<int> rejected;
        int32_t start;  // record to stand on first (0: none)
        Op op;
        int32_t arg;
        int16_t result;
        int32_t record;  // dzrecno afterwards (0 at end of file)
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, 0, TOP, 0, 3, 0},
        {{1, 2, 3, 4, 5}, 0, BOTTOM, 0, 3, 0},
        {{1}, 0, TOP, 0, 0, 2},
        {{5}, 0, BOTTOM, 0, 0, 4},
        {{2, 3, 4, 5}, 0, BOTTOM, 0, 0, 1},
        {{3}, 1, SKIP, 2, 0, 4},
        {{1, 2}, 3, SKIP, -1, 1, 3},
        {{2}, 3, SKIP, -2, 1, 1},
        {{4, 5}, 3, SKIP, 1, 3, 0},
        {{}, 2, SKIP, 10, 3, 0},
        {{3}, 1, GO, 3, 0, 3},
        {{3}, 2, SKIP, 0, 0, 2},
        // From end of file backwards, with everything before rejected.
        {{1, 2, 3, 4, 5}, -1, SKIP, -1, 3, 0},
    };
    make_db("T", 5);
    ASSERT_EQ(xzfilter(reject_marked), 0);
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(row++));
        reject_only({});
        if (c.start > 0) { ASSERT_EQ(dzgo(c.start), 0); }
        if (c.start < 0) { ASSERT_EQ(dzskip(10), 3); }
        if (c.start == 0) dzcurrent()->current_record = 0;
        reject_only(c.rejected);
        int16_t r = -9;
        switch (c.op) {
            case TOP: r = xztop(); break;
            case BOTTOM: r = xzbottom(); break;
            case SKIP: r = xzskip(c.arg); break;
            case GO: r = xzgo(c.arg); break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(dzrecno(), c.record);
        if (c.record == 0) { EXPECT_TRUE(buffer_blank()); }
    }
    EXPECT_EQ(uzlast_error(), 0);
}

int g_calls[3];
int16_t keep_first() { return ++g_calls[0], 0; }
int16_t reject_second() { return ++g_calls[1], 1; }
int16_t fail_third() { return ++g_calls[2], -1; }

TEST_F(Filters, CheckRunsNewestFirstStopsAtARejectionAndResetRemovesAll) {
    make_db("T", 3);
    EXPECT_EQ(xzfilter_check(), 0);
    ASSERT_EQ(xzfilter(fail_third), 0);
    ASSERT_EQ(xzfilter(reject_second), 0);
    ASSERT_EQ(xzfilter(keep_first), 0);
    std::memset(g_calls, 0, sizeof g_calls);
    EXPECT_EQ(xzfilter_check(), 1);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 0);  // after a rejection no older filter runs

    EXPECT_NE(xzfilter_reset(), 0);
    EXPECT_EQ(dzcurrent()->filter_list, -1);
    EXPECT_EQ(xzfilter_check(), 0);

    // A failing filter makes every move fail.
    ASSERT_EQ(xzfilter(fail_third), 0);
    EXPECT_EQ(xzfilter_check(), -1);
    EXPECT_EQ(xztop(), -1);
    EXPECT_EQ(xzskip(1), -1);
    EXPECT_EQ(xzbottom(), -1);
}

TEST_F(Filters, FiltersBelongToTheirDatabase) {
    int16_t a = make_db("A", 3);
    make_db("B", 3);
    reject_only({1});
    ASSERT_EQ(xzfilter(reject_marked), 0);  // on B
    EXPECT_EQ(xztop(), 0);
    EXPECT_EQ(dzrecno(), 2);
    dzselect(a);
    EXPECT_EQ(xztop(), 0);
    EXPECT_EQ(dzrecno(), 1);
    EXPECT_EQ(xzfilter_check(), 0);
}

TEST_F(Filters, EmptyDatabaseGivesEndOfFile) {
    make_db("T", 0);
    reject_only({});
    ASSERT_EQ(xzfilter(reject_marked), 0);
    EXPECT_EQ(xztop(), 3);
    EXPECT_EQ(xzbottom(), 3);
    EXPECT_EQ(xzskip(1), 3);
}

// ---------------------------------------------------------------------------
// Relations by record number
// ---------------------------------------------------------------------------

// C.DBF, the controlling database: REL N 3 and NAME C 10, one record per
// value of REL.  B.DBF: 10 records of make_db.
struct Related : ExtTest {
    int16_t b = -1, c = -1;
    void make(std::initializer_list<int> rel_values) {
        b = make_db("B", 10);
        FIELD_INFO f[2] = {{"REL", 'N', 3, 0, 0}, {"NAME", 'C', 10, 0, 0}};
        c = dzcreate("C", 2, f, 0);
        ASSERT_GE(c, 0);
        int i = 0;
        for (int v : rel_values) {
            double value = v;
            fzreplace(fzref("REL"), &value);
            fzreplace(fzref("NAME"), ("C" + std::to_string(++i)).c_str());
            ASSERT_EQ(dzwrite(0), 0);
        }
        dzselect(c);
    }
    int32_t b_record() const { return dzdatabase(b)->current_record; }
    std::string b_buffer() const { return std::string(dzdatabase(b)->buffer, dzdatabase(b)->record_length); }
};

TEST_F(Related, RecordNumberRelationFollowsAndAppliesTheMissCode) {
    make({2, 0, 99, 7});
    struct Case {
        int32_t miss;
        int32_t go;
        int16_t result;
        int32_t b_record;  // -1: end of file with a blank buffer
        int16_t error;
    };
    const Case cases[] = {
        {0, 1, 0, 2, 0},   {0, 2, 0, -1, 0},  {0, 3, 0, -1, 0},  {0, 4, 0, 7, 0},
        {-1, 1, 0, 2, 0},  {-1, 2, -1, -1, ERR_RELATING},    {-1, 3, -1, -1, ERR_RELATING},
        {7, 2, 0, 7, 0},   {5, 3, 0, 5, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("miss " + std::to_string(k.miss) + " go " + std::to_string(k.go));
        ASSERT_EQ(xzrelate_reset(), 0);
        ASSERT_EQ(xzrelate("REL", b, -1, k.miss), 0);
        uzset_last_error(0);
        EXPECT_EQ(xzgo(k.go), k.result);
        EXPECT_EQ(dzselected(), c);
        EXPECT_EQ(dzrecno(), k.go);  // the controlling database stays where it went
        EXPECT_EQ(b_record(), k.b_record);
        if (k.b_record == -1) { EXPECT_EQ(b_buffer(), std::string(16, ' ')); }
        if (k.b_record > 0) { EXPECT_EQ(b_buffer(), stored_record(k.b_record)); }
        EXPECT_EQ(uzlast_error(), k.error);
    }
}

TEST_F(Related, RefusedRelationsAreReportedAndNotMade) {
    make({1});
    EXPECT_EQ(xzrelate("REL", c, -1, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_RELATED_DATABASE);
    EXPECT_EQ(xzrelate("REL +", b, -1, 0), -1);  // does not compile
    EXPECT_EQ(xzrelate("REL", b, 3, 0), -1);     // no such index file
    EXPECT_EQ(uzlast_error(), ERR_RELATED_DATABASE);
    EXPECT_EQ(dzcurrent()->relation_list, -1);

    // A character result cannot name a record.
    ASSERT_EQ(xzrelate("NAME", b, -1, 0), 0);
    uzset_last_error(0);
    EXPECT_EQ(xzgo(1), -1);
    EXPECT_EQ(uzlast_error(), ERR_RELATING);
    EXPECT_EQ(dzselected(), c);

    while (dzselected() >= 0) dzclose();
    EXPECT_EQ(xzrelate("1", b, -1, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_NO_CONTROLLING);
}

TEST_F(Related, ExpressionFailingOnOneRecordFailsThatMoveOnly) {
    b = make_db("B", 10);
    // The value is REL, but the text the expression builds grows with REL:
    // on the third record it no longer fits the work area (3,000 bytes).
    FIELD_INFO f[2] = {{"REL", 'N', 3, 0, 0}, {"WIDE", 'C', 1400, 0, 0}};
    c = dzcreate("W", 2, f, 0);
    ASSERT_GE(c, 0);
    for (double v : {1.0, 2.0, 30.0}) {
        fzreplace(fzref("REL"), &v);
        ASSERT_EQ(dzwrite(0), 0);
    }
    ASSERT_EQ(dzgo(1), 0);
    ASSERT_EQ(xzrelate("VAL(WIDE + SUBSTR(WIDE, 1, REL * 100) + SUBSTR(WIDE, 1, REL * 100)) + REL", b, -1, 0), 0);
    EXPECT_EQ(xzgo(2), 0);
    EXPECT_EQ(b_record(), 2);
    uzset_last_error(0);
    EXPECT_EQ(xzskip(1), -1);
    EXPECT_EQ(uzlast_error(), ERR_EXPR_OVERFLOW);
    EXPECT_EQ(dzselected(), c);
    EXPECT_EQ(dzrecno(), 3);
    EXPECT_EQ(b_record(), 2);  // not moved by the failed update
    EXPECT_EQ(xztop(), 0);
    EXPECT_EQ(b_record(), 1);
}

TEST_F(Related, ResetRemovesEveryRelationOfTheSelectedDatabase) {
    make({3, 4});
    ASSERT_EQ(xzrelate("REL", b, -1, 0), 0);
    ASSERT_EQ(xzrelate("REL + 1", b, -1, 0), 0);
    EXPECT_EQ(xzgo(1), 0);
    EXPECT_EQ(b_record(), 3);  // the first relation made is the last one followed
    EXPECT_EQ(xzrelate_reset(), 0);
    EXPECT_EQ(dzcurrent()->relation_list, -1);
    EXPECT_EQ(xzgo(2), 0);
    EXPECT_EQ(b_record(), 3);  // not followed any more
}

// The report lines of error 840, read from the screen while the report
// waits for a key (in a child, since the run ends there).
std::string relation_report_screen(void (*body)(), const char *dir) {
    e2e::Run run = e2e::run_child("", body, dir);
    EXPECT_TRUE(run.waited_for_key()) << run.status << run.errors;
    return run.screen();
}

void two_relations_both_missing() {
    wzinit(10, 6, 10);
    dzinit(4, 4, 10, 2000);
    FIELD_INFO f[1] = {{"REL", 'N', 3, 0, 0}};
    int16_t b = dzcreate("B", 1, f, 0);
    int16_t c = dzcreate("C", 1, f, 0);
    int16_t a = dzcreate("A", 1, f, 0);
    double zero = 0;
    fzreplace(fzref("REL"), &zero);
    dzwrite(0);
    xzrelate("REL", b, -1, -1);
    xzrelate("REL", c, -1, -1);
    dzselect(a);
    xzgo(1);
}

TEST(RelationReport, NamesTheReasonAndBothDatabasesAndTheNewestRelationGoesFirst) {
    e2e::Folder folder("xzrel");
    std::string screen = relation_report_screen(two_relations_both_missing, folder.path.c_str());
    for (const char *line : {"Relating Databases", "(No Record Located)", "Controlling Database:", "A.DBF",
                             "On Record Number: ", "Related Database:", "Index File:", "No Index File"})
        EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
    // C's relation was made last and is followed first: its miss stops the move.
    EXPECT_NE(screen.find("C.DBF"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("B.DBF"), std::string::npos) << screen;
}

// A closed database's relations once lived on: with B closed and C opened
// under B's freed reference number, a move of A moved C.  Closing drops the
// relations into a database and its own ones.
TEST_F(ExtTest, ClosingADatabaseDropsItsRelationsAndTheRelationsIntoIt) {
    const int16_t b = make_db("B", 5);
    const int16_t a = make_db("A", 5);
    ASSERT_EQ(xzrelate("RECNO()", b, -1, 0), 0);
    ASSERT_EQ(xzgo(2), 0);
    dzselect(b);
    ASSERT_EQ(dzrecno(), 2) << "the relation works";
    ASSERT_EQ(dzclose(), 0);
    const int16_t c = make_db("C", 5);
    ASSERT_EQ(c, b) << "C has B's reference number";
    ASSERT_EQ(dzgo(1), 0);
    dzselect(a);
    uzset_last_error(0);
    EXPECT_EQ(xzgo(3), 0);
    EXPECT_EQ(uzlast_error(), 0);
    dzselect(c);
    EXPECT_EQ(dzrecno(), 1) << "C did not move";

    // A's own relations go with A: a database opened under its number has
    // none, and neither has A opened again.
    dzselect(a);
    ASSERT_EQ(xzrelate("RECNO()", c, -1, 0), 0);
    ASSERT_EQ(dzclose(), 0);
    const int16_t again = dzuse("A");
    ASSERT_EQ(again, a);
    EXPECT_EQ(dzcurrent()->relation_list, -1);
    EXPECT_EQ(xzgo(4), 0);
    dzselect(c);
    EXPECT_EQ(dzrecno(), 1);
}

// ---------------------------------------------------------------------------
// Inserting, replacing, blank records
// ---------------------------------------------------------------------------

using Records = ExtTest;

std::vector<std::string> expected_after_insert(int count, int at, const std::string &record) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(stored_record(i));
    out.insert(out.begin() + (at - 1), record);
    return out;
}

void put_record(const char *name, double qty) {
    fzreplace(fzref("NAME"), name);
    fzreplace(fzref("QTY"), &qty);
}

TEST_F(Records, InsertMovesTheRecordsFromThePlaceOnUp) {
    struct Case {
        int32_t at;
        int place;  // where the record ends up
    };
    // 0 and below have no place of their own: the record is appended, as
    // for a number above the record count.
    const Case cases[] = {{3, 3}, {1, 1}, {5, 5}, {6, 6}, {40, 6}, {0, 6}, {-7, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE("insert at " + std::to_string(c.at));
        make_db("T", 5);
        put_record("NEW", 99);
        std::string record(dzcurrent()->buffer, 16);
        ASSERT_EQ(xzinsert(c.at), 0);
        EXPECT_EQ(dzrecno(), c.place);
        EXPECT_EQ(name_now(), "NEW");
        EXPECT_EQ(dzreccount(), 6);
        dzclose();
        EXPECT_EQ(records_on_file("T.DBF"), expected_after_insert(5, c.place, record));
        EXPECT_EQ(header_count("T.DBF"), 6u);
        EXPECT_EQ(read_file("T.DBF").back(), '\x1a');
    }
}

// An insert used to release every lock when it ended, a whole-file lock the
// caller held before it (xzbuffer leaves one) included.
TEST_F(Records, InsertKeepsAWholeFileLockTheCallerHeld) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked before" : "not locked");
        make_db("T", 3);
        if (locked) { ASSERT_EQ(dzlock(-1, 1), 0); }
        put_record("NEW", 99);
        ASSERT_EQ(xzinsert(2), 0);
        EXPECT_EQ(dzcurrent()->lock_state, locked ? DZ_LOCK_FILE : DZ_LOCK_NONE);
        // Failing, too.
        pl_fail_nth(PL_FAULT_WRITE, 1);
        EXPECT_EQ(xzinsert(2), -1);
        pl_fault_reset();
        EXPECT_EQ(dzcurrent()->lock_state, locked ? DZ_LOCK_FILE : DZ_LOCK_NONE);
        dzclose();
    }
}

// A fault at any read or write of an insert leaves the file as it was: no
// record lost, none doubled, the old count and length.
TEST_F(Records, InsertFailingAtAnyStepLeavesTheFileAsItWas) {
    std::vector<std::string> original;
    for (int i = 1; i <= 5; ++i) original.push_back(stored_record(i));
    for (int kind : {PL_FAULT_READ, PL_FAULT_WRITE, PL_FAULT_LOCK}) {
        bool succeeded = false;
        int failed_part_way = 0;
        for (int n = 1; n < 40 && !succeeded; ++n) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " call " + std::to_string(n));
            make_db("T", 5);
            const std::string length_before = std::to_string(read_file("T.DBF").size());
            put_record("NEW", 99);
            std::string record(dzcurrent()->buffer, 16);
            pl_fail_nth(kind, n);
            int16_t r = xzinsert(3);
            pl_fault_reset();
            const std::string name_after = name_now();
            dzclose();
            std::vector<std::string> on_file = records_on_file("T.DBF");
            if (r == 0) {
                succeeded = true;
                EXPECT_EQ(name_after, "NEW");
                EXPECT_EQ(on_file, expected_after_insert(5, 3, record));
                continue;
            }
            EXPECT_EQ(r, -1);
            // The final move (onto the inserted record) may fail after the
            // insert itself is complete; a failed read leaves a blank buffer.
            if (on_file.size() == 6) {
                EXPECT_TRUE(name_after == "NEW" || name_after == "") << name_after;
                EXPECT_EQ(on_file, expected_after_insert(5, 3, record));
                continue;
            }
            EXPECT_EQ(name_after, "NEW");  // the buffer still holds the new record
            ++failed_part_way;
            EXPECT_EQ(on_file, original);
            EXPECT_EQ(header_count("T.DBF"), 5u);
            EXPECT_EQ(std::to_string(read_file("T.DBF").size()), length_before);
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GE(failed_part_way, 1);  // the faults did reach the insert
    }
}

// With a disk that fails from some write on, the insert cannot be undone
// either; every record is still on file, and the report says which part of
// the file stands one place up.
TEST_F(Records, InsertWithAPersistentWriteFaultKeepsEveryRecordOnFile) {
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("writes fail from call " + std::to_string(n));
        make_db("T", 5);
        put_record("NEW", 99);
        pl_fail_nth(PL_FAULT_WRITE, n, true);
        EXPECT_EQ(xzinsert(2), -1);
        pl_fault_reset();
        dzclose();
        std::vector<std::string> on_file = records_on_file("T.DBF");
        for (int i = 1; i <= 5; ++i) {
            bool found = false;
            for (const std::string &s : on_file) found = found || s == stored_record(i);
            EXPECT_TRUE(found) << "record " << i;
        }
    }
}

TEST_F(Records, ReplaceWritesTheFieldsDatabaseAndKeepsTheSelection) {
    int16_t t = make_db("T", 3);
    int16_t u = make_db("U", 2);
    double qty = 42;
    int32_t t_qty = (static_cast<int32_t>(t) << 16) | (fzref("QTY") & 0xFFFF);
    EXPECT_EQ(xzreplace(t_qty, 2, &qty), 0);
    EXPECT_EQ(dzselected(), u);
    dzselect(t);
    ASSERT_EQ(dzgo(2), 0);
    EXPECT_EQ(*fzvalue(fzref("QTY")), 42);
    // A record that does not exist: the read is reported, nothing written.
    EXPECT_EQ(xzreplace(fzref("QTY"), 9, &qty), -1);
    EXPECT_EQ(dzselected(), t);
    EXPECT_EQ(dzreccount(), 3);
}

TEST_F(Records, BlankLooksAtTheFieldsOnly) {
    make_db("T", 1);
    ASSERT_EQ(dzgo(1), 0);
    EXPECT_EQ(xzblank(), 0);
    std::memset(dzcurrent()->buffer, ' ', 16);
    EXPECT_EQ(xzblank(), 1);
    dzcurrent()->buffer[0] = '*';
    EXPECT_EQ(xzblank(), 1);
    dzcurrent()->buffer[16 - 1] = '0';
    EXPECT_EQ(xzblank(), 0);
}

}  // namespace
