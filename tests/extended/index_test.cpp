// The extended routines with index files: relations that seek a key, seeks
// that pass over rejected records, and inserts that rebuild the indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "extended/ext_env.h"
#include "extended/extended.h"
#include "ndx/ndx.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// B.DBF (make_db, 12 records) with B_NAME.NDX on NAME and B_QTY.NDX on QTY;
// the NAME index is selected.
struct Indexed : ExtTest {
    int16_t b = -1, by_name = -1, by_qty = -1;
    void make_b(int n = 12) {
        b = make_db("B", n);
        by_qty = izindex("B_QTY", "QTY", 0, 0);
        by_name = izindex("B_NAME", "NAME", 0, 0);
        ASSERT_GE(by_qty, 0);
        ASSERT_GE(by_name, 0);
    }
    int32_t b_record() const { return dzdatabase(b)->current_record; }
};

using IndexedRelations = Indexed;

TEST_F(IndexedRelations, KeyRelationSeeksTheRelatedIndexAndAppliesTheMissCode) {
    make_b();
    FIELD_INFO f[2] = {{"KEY", 'C', 10, 0, 0}, {"NUM", 'N', 4, 0, 0}};
    int16_t c = dzcreate("C", 2, f, 0);
    struct Row {
        const char *key;
        int num;
    };
    // Field values are sought with their trailing blanks: R3 is found, R35
    // and ZZ have no equal key (next greater, end of file), and only the
    // first letter of R is a partial match (the first key beginning with R).
    const Row rows[] = {{"R3", 3}, {"R", 12}, {"R35", 40}, {"ZZ", 0}};
    for (const Row &r : rows) {
        double num = r.num;
        fzreplace(fzref("KEY"), r.key);
        fzreplace(fzref("NUM"), &num);
        ASSERT_EQ(dzwrite(0), 0);
    }
    ASSERT_EQ(dzgo(1), 0);
    struct Case {
        const char *expr;
        int16_t index;
        int32_t miss;
        int32_t go;
        int16_t result;
        int32_t b_record;
    };
    const Case cases[] = {
        {"KEY", by_name, 0, 1, 0, 3},
        {"KEY", by_name, 0, 2, 0, -1},
        {"SUBSTR(KEY, 1, 1)", by_name, -1, 2, 0, 1},
        {"KEY", by_name, 0, 3, 0, -1},
        {"KEY", by_name, 0, 4, 0, -1},
        {"KEY", by_name, 6, 3, 0, 6},
        {"KEY", by_name, -1, 4, -1, -1},
        {"NUM", by_qty, 0, 2, 0, 12},
        {"NUM", by_qty, 0, 3, 0, -1},
        {"NUM", by_qty, 2, 4, 0, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.expr) + " miss " + std::to_string(k.miss) + " go " + std::to_string(k.go));
        dzselect(c);
        ASSERT_EQ(xzrelate_reset(), 0);
        // base_ref is not looked at when an index file is given.
        ASSERT_EQ(xzrelate(k.expr, -1, k.index, k.miss), 0);
        uzset_last_error(0);
        EXPECT_EQ(xzgo(k.go), k.result);
        EXPECT_EQ(dzselected(), c);
        EXPECT_EQ(b_record(), k.b_record);
        EXPECT_EQ(uzlast_error(), k.result < 0 ? ERR_RELATING : 0);
        // The related database's own selected index stays as it was.
        dzselect(b);
        EXPECT_EQ(izseek_ref(), by_name);
    }
}

TEST_F(IndexedRelations, IndexOfTheControllingDatabaseOrAClosedOneIsRefused) {
    make_b();
    int16_t c = make_db("C", 3);
    int16_t own = izindex("C_NAME", "NAME", 0, 0);
    ASSERT_GE(own, 0);
    EXPECT_EQ(xzrelate("NAME", b, own, 0), -1);
    EXPECT_EQ(uzlast_error(), ERR_RELATED_DATABASE);

    ASSERT_EQ(xzrelate("QTY", b, by_qty, 0), 0);
    dzselect(b);
    ASSERT_EQ(izclose(by_qty), 0);
    dzselect(c);
    uzset_last_error(0);
    EXPECT_EQ(xzgo(1), -1);
    EXPECT_EQ(uzlast_error(), ERR_RELATING);
}

// A numeric value sought in a character or date index used to hand the
// seek the bare 8 bytes of a double, which it read on as a text until it
// met a zero byte, past the end of the value.  Now it gets those bytes as a
// terminated text: no key begins with them, so the miss code applies.
TEST_F(IndexedRelations, NumericValueInACharacterOrDateIndexIsSoughtAsATerminatedText) {
    make_b();
    FIELD_INFO f[1] = {{"DAY", 'D', 8, 0, 0}};
    int16_t d = dzcreate("D", 1, f, 0);
    fzreplace(fzref("DAY"), "20240105");
    ASSERT_EQ(dzwrite(0), 0);
    int16_t by_day = izindex("D_DAY", "DAY", 0, 0);
    ASSERT_GE(by_day, 0);
    int16_t c = make_db("C", 2);
    // 1001.1 has no zero byte among the 8 bytes of its double.
    ASSERT_EQ(xzrelate("1001.1", -1, by_name, 0), 0);
    uzset_last_error(0);
    EXPECT_EQ(xzgo(1), 0);
    EXPECT_EQ(uzlast_error(), 0);
    EXPECT_EQ(b_record(), -1);
    // A date index turns the text into a day number first: it is no date.
    ASSERT_EQ(xzrelate_reset(), 0);
    ASSERT_EQ(xzrelate("1001.1", -1, by_day, 0), 0);
    EXPECT_EQ(xzgo(2), -1);
    EXPECT_EQ(uzlast_error(), ERR_ILLEGAL_DATE);
    EXPECT_EQ(dzselected(), c);
    EXPECT_EQ(dzdatabase(d)->current_record, 1);
}

using IndexedSeek = Indexed;

std::vector<bool> g_reject(20, false);
int16_t reject_listed() {
    int32_t n = dzrecno();
    return n > 0 && n < 20 && g_reject[n] ? 1 : 0;
}

TEST_F(IndexedSeek, RejectedFindingMovesOnAndComparesTheKeyReached) {
    make_b();
    ASSERT_EQ(xzfilter(reject_listed), 0);
    struct Case {
        std::vector<int> rejected;
        const char *text;  // character seek on NAME, or null for the QTY seek
        double number;
        int16_t result;
        int32_t record;
    };
    const Case cases[] = {
        {{}, "R3", 0, 1, 3},        // a shorter value is a partial match
        {{3}, "R3", 0, 2, 4},       // R4 does not begin with R3
        {{1}, "R1", 0, 1, 10},      // R10 begins with R1
        {{1}, "R", 0, 1, 10},
        {{9}, "R9", 0, 3, 0},       // nothing acceptable after R9
        {{}, "S", 0, 3, 0},
        {{}, nullptr, 5, 0, 5},
        {{5}, nullptr, 5, 2, 6},
        {{5, 6, 7, 8, 9, 10, 11, 12}, nullptr, 5, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : std::to_string(c.number));
        std::fill(g_reject.begin(), g_reject.end(), false);
        for (int n : c.rejected) g_reject[n] = true;
        izselect(c.text != nullptr ? by_name : by_qty);
        int16_t r = c.text != nullptr ? xzseek(c.text) : xzseek(&c.number);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(dzrecno(), c.record);
    }
}

using IndexedInsert = Indexed;

TEST_F(IndexedInsert, InsertRebuildsEveryIndexAndKeepsTheSelection) {
    make_b(5);
    izselect(by_qty);
    double qty = 2.5;
    fzreplace(fzref("NAME"), "NEW");
    fzreplace(fzref("QTY"), &qty);
    ASSERT_EQ(xzinsert(3), 0);
    EXPECT_EQ(dzrecno(), 3);
    EXPECT_EQ(izseek_ref(), by_qty);
    EXPECT_EQ(izcheck(by_name), 0);
    EXPECT_EQ(izcheck(by_qty), 0);
    // In QTY order: 1, 2, NEW (2.5), then the old 3, now record 4.
    ASSERT_EQ(dztop(), 0);
    std::vector<std::string> order;
    for (int r = 0; r == 0; r = dzskip(1)) order.push_back(name_now());
    EXPECT_EQ(order, (std::vector<std::string>{"R1", "R2", "NEW", "R3", "R4", "R5"}));
    izselect(by_name);
    EXPECT_EQ(dzseek("R5"), 1);
    EXPECT_EQ(dzrecno(), 6);

    // A fault part-way leaves the records and the index files as they were:
    // the third write is the record count of the copy of the last record.
    ASSERT_EQ(dzunlock(-1), 0);
    fzreplace(fzref("NAME"), "LATE");
    pl_fail_nth(PL_FAULT_WRITE, 3);
    EXPECT_EQ(xzinsert(2), -1);
    pl_fault_reset();
    EXPECT_EQ(dzreccount(), 6);
    EXPECT_EQ(izcheck(by_name), 0);
    EXPECT_EQ(izcheck(by_qty), 0);
    izselect(by_name);  // checking selects the index checked
    EXPECT_EQ(dzseek("LATE"), 2);
}

// ---------------------------------------------------------------------------
// The editor's seek dialog
// ---------------------------------------------------------------------------

void edit_with_index() {
    wzinit(15, 6, 10);
    dzinit(4, 4, 10, 3000);
    FIELD_INFO f[2] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 5, 0, 0}};
    dzcreate("T", 2, f, 0);
    for (int i = 1; i <= 10; ++i) {
        fzreplace(fzref("NAME"), ("R" + std::to_string(i)).c_str());
        double q = i;
        fzreplace(fzref("QTY"), &q);
        dzwrite(0);
    }
    izindex(getenv("QX_INDEX_KEY")[0] == 'Q' ? "T_QTY" : "T_NAME", getenv("QX_INDEX_KEY"), 0, 0);
    dzgo(2);
    pl_exit(50 + xzedit());
}

TEST(EditorSeek, FindsTheKeyOrSaysSoAndGoesBack) {
    e2e::Folder folder("xzseek");
    setenv("QX_INDEX_KEY", "NAME", 1);
    e2e::Run run = e2e::run_child("Alt-S \"R7\" Enter", edit_with_index, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_EQ(run.cells(0, 0, 13), "Record:     7") << run.screen();
    EXPECT_NE(run.row(0).find("   Index File: T_NAME.NDX"), std::string::npos) << run.screen();

    run = e2e::run_child("Alt-S", edit_with_index, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_NE(run.screen().find("Enter the Seek Information:"), std::string::npos) << run.screen();

    run = e2e::run_child("Alt-S \"ZED\" Enter", edit_with_index, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_NE(run.screen().find("Seek Data not Found:"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("ZED"), std::string::npos);
    run = e2e::run_child("Alt-S \"ZED\" Enter Enter", edit_with_index, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(run.cells(0, 0, 13), "Record:     2") << run.screen();

    // A numeric key is sought as the number typed.
    setenv("QX_INDEX_KEY", "QTY", 1);
    run = e2e::run_child("Alt-S \"9\" Enter", edit_with_index, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_EQ(run.cells(0, 0, 13), "Record:     9") << run.screen();
}

}  // namespace
