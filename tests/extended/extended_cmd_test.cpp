// The Extended drop-down end to end: the workbench on the script console,
// with databases opened through the Database drop-down.
#include <gtest/gtest.h>

#include <string>

#include "dbf/dbf.h"
#include "e2e/harness.h"
#include "extended/ext_env.h"
#include "platform/platform.h"

namespace {

// E.DBF: NAME C 10, QTY N 6 2, OK L; five records "E<i>", i + 0.5, "N";
// records 2 and 3 are marked deleted.  R.DBF: make_db with five records.
struct ExtendedDropDown : ExtTest {
    void SetUp() override {
        ExtTest::SetUp();
        FIELD_INFO f[3] = {{"NAME", 'C', 10, 0, 0}, {"QTY", 'N', 6, 2, 0}, {"OK", 'L', 1, 0, 0}};
        ASSERT_GE(dzcreate("E", 3, f, 0), 0);
        for (int i = 1; i <= 5; ++i) {
            double q = i + 0.5;
            int16_t no = 0;
            fzreplace(fzref("NAME"), ("E" + std::to_string(i)).c_str());
            fzreplace(fzref("QTY"), &q);
            fzreplace(fzref("OK"), &no);
            ASSERT_EQ(dzwrite(0), 0);
        }
        ASSERT_EQ(dzdelete(2), 0);
        ASSERT_EQ(dzdelete(3), 0);
        ASSERT_EQ(dzclose(), 0);
        make_db("R", 5);
        ASSERT_EQ(dzclose(), 0);
    }
    e2e::Run run;
    // Opens E (and then whatever the keys do), the Extended drop-down open.
    void keys(const std::string &more) {
        std::string all = "Enter \"E\" Enter Alt-X " + more;
        run = e2e::run_workbench(all.c_str(), dir_.c_str());
        ASSERT_TRUE(run.finished) << run.status << run.errors;
    }
    bool shows(const std::string &text) const { return run.screen().find(text) != std::string::npos; }
};

// Chooses a drop-down's item by its position (from 0).
enum Item {
    XZBUFFER = 2, XZBUFFER_COPY = 3, XZFILTER = 5, XZGO = 6, XZLIST = 8, XZRELATE = 9, XZREPLACE = 11,
    XZSEEK = 12, XZSKIP = 13, XZSUM = 14, XZTOP = 15,
    DZSELECT = 13, DZUSE = 16,
};
std::string item(int position) { return "Home Down*" + std::to_string(position) + " Enter "; }
const std::string FILTER_DELETED = item(XZFILTER) + "\"DELETED()\" Enter ";

TEST_F(ExtendedDropDown, DeletedFilterMakesTheMovesPassOverDeletedRecords) {
    keys(FILTER_DELETED + item(XZTOP));
    ASSERT_TRUE(run.waited_for_key()) << run.screen();
    EXPECT_TRUE(shows("PARAMETER ENTRY: xztop()")) << run.screen();
    EXPECT_TRUE(shows("Current Record No:          1")) << run.screen();

    keys(FILTER_DELETED + item(XZTOP) + item(XZSKIP) + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("PARAMETER ENTRY: xzskip( num_records )")) << run.screen();
    EXPECT_TRUE(shows("Current Record No:          4")) << run.screen();
    EXPECT_TRUE(shows("(int) Function Return: 0 "));

    // From record 4 back past the deleted ones; then the sum.
    keys(FILTER_DELETED + item(XZGO) + "\"4\" Enter " + item(XZSKIP) + "\"-1\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Current Record No:          1")) << run.screen();
    keys(FILTER_DELETED + item(XZSUM) + "\"q\"");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("(double) Function Return: ")) << run.screen();
    EXPECT_TRUE(shows("11.5")) << run.screen();  // 1.5 + 4.5 + 5.5

    // The text is offered again for the same database; an empty text
    // removes the filter.
    keys(FILTER_DELETED + item(XZFILTER));
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Enter a Logical dBASE Expression for Records to Filter")) << run.screen();
    EXPECT_EQ(run.cells(3, 11, 12), "DELETED()   ") << run.screen();
    // Another database selected: the prompt starts empty.
    keys(FILTER_DELETED + "Alt-D " + item(DZUSE) + "\"R\" Enter Alt-X " + item(XZFILTER));
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Enter a Logical dBASE Expression for Records to Filter")) << run.screen();
    EXPECT_EQ(run.cells(3, 11, 12), std::string(12, ' ')) << run.screen();
    keys(FILTER_DELETED + item(XZFILTER) + "Ctrl-Y Enter " + item(XZGO) + "\"1\" Enter " + item(XZSKIP) + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Current Record No:          2")) << run.screen();
}

// Broke: Esc in the filter prompt removed the filter already installed;
// the old text came back to be overtyped ("NAME" over "DELETED()" gave
// "NAMETED()"); and the prompt did not say what a true result does.
TEST_F(ExtendedDropDown, FilterPromptKeepsTheFilterOnEscAndTypingReplacesTheOldText) {
    keys(FILTER_DELETED + item(XZFILTER) + "\"X\" Esc " + item(XZTOP) + item(XZSKIP) + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.screen();
    EXPECT_TRUE(shows("Current Record No:          4")) << run.screen();

    keys(FILTER_DELETED + item(XZFILTER) + "\"OK\" Enter " + item(XZFILTER));
    ASSERT_TRUE(run.waited_for_key()) << run.screen();
    EXPECT_EQ(run.cells(3, 11, 12), "OK          ") << run.screen();
    EXPECT_EQ(run.cells(4, 11, 45), "Records for which it is true are passed over.") << run.screen();
    // A move first keeps the text for editing.
    keys(FILTER_DELETED + item(XZFILTER) + "End \".AND.OK\" Enter " + item(XZFILTER));
    ASSERT_TRUE(run.waited_for_key()) << run.screen();
    EXPECT_EQ(run.cells(3, 11, 16), "DELETED().AND.OK") << run.screen();
}

TEST_F(ExtendedDropDown, NonLogicalFilterIsRefusedAndSeekNeedsAnIndex) {
    keys(item(XZFILTER) + "\"NAME\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("User Error:")) << run.screen();
    EXPECT_TRUE(shows("Press a key ..."));
    // No filter is left: the top is record 1, the next record 2.
    keys(item(XZFILTER) + "\"NAME\" Enter Enter " + item(XZTOP) + item(XZSKIP) + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Current Record No:          2")) << run.screen();

    keys(item(XZSEEK));
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("No index file has been opened.")) << run.screen();
}

TEST_F(ExtendedDropDown, SeekOnANumericIndexSeeksTheNumberTyped) {
    // izindex E_QTY on QTY from the Index drop-down, then xzseek.
    const std::string index = "Alt-I Home Down*7 Enter \"E_QTY\" Enter \"QTY\" Enter \"0\" Enter \"0\" Enter Alt-X ";
    keys(index + item(XZSEEK) + "\"4.5\" Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.screen();
    EXPECT_TRUE(shows("PARAMETER ENTRY: xzseek( search_string )")) << run.screen();
    EXPECT_TRUE(shows("Current Record No:          4")) << run.screen();
    EXPECT_TRUE(shows("(int) Function Return: 0 ")) << run.screen();
    // 2 lies between 1.50 and 2.50: the next greater key, record 2 (deleted
    // records are not filtered here).
    keys(index + item(XZSEEK) + "\"2\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Current Record No:          2")) << run.screen();
    EXPECT_TRUE(shows("(int) Function Return: 2 ")) << run.screen();
}

TEST_F(ExtendedDropDown, BuffersReplaceAndListing) {
    keys(item(XZBUFFER_COPY) + "\"2\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("PARAMETER ENTRY: xzbuffer_copy( offset_record, buffer )")) << run.screen();
    EXPECT_TRUE(shows("Void Return")) << run.screen();

    // From record 2 into a buffer of 100 bytes: records are 18 bytes, five
    // would fit, four are left; then the second of them.
    keys(item(XZBUFFER) + "\"2\" Enter \"100\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("(int) Function Return: 4 ")) << run.screen();
    keys(item(XZBUFFER) + "\"2\" Enter \"100\" Enter " + item(XZBUFFER_COPY) + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Database Buffer:   *E3          3.50N")) << run.screen();

    // A logical field given "yes", a numeric one 3.5; then the record.
    keys(item(XZREPLACE) + "\"o\" \"4\" Enter \"yes\" Enter " + item(XZREPLACE) + "\"q\" \"4\" Enter \"3.5\" Enter " +
         item(XZGO) + "\"4\" Enter");
    ASSERT_TRUE(run.waited_for_key());
    EXPECT_TRUE(shows("Database Buffer:    E4          3.50Y")) << run.screen();

    keys(item(XZLIST));
    ASSERT_TRUE(run.waited_for_key());
    // Fields only, deleted records among them.
    EXPECT_EQ(run.cells(0, 0, 22), "E1            1.50  N ") << run.screen();
    EXPECT_EQ(run.cells(1, 0, 22), "E2            2.50  N ") << run.screen();
    EXPECT_EQ(run.cells(4, 0, 22), "E5            5.50  N ");
    EXPECT_EQ(run.row(5), std::string(80, ' '));
    EXPECT_EQ(run.cursor_row, 23);
}

TEST_F(ExtendedDropDown, RelatedDatabaseFollowsTheControllingOne) {
    // E is database 0, R database 1; R follows E's record number + 1.
    const std::string open_r = "Alt-D " + item(DZUSE) + "\"R\" Enter ";
    const std::string select = "Alt-D " + item(DZSELECT);
    keys(open_r + select + "\"0\" Enter Alt-X " + item(XZRELATE) + "\"RECNO() + 1\" Enter \"1\" Enter \"-1\" Enter \"0\" Enter " +
         item(XZGO) + "\"3\" Enter " + select + "\"1\" Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_TRUE(shows("Selected Database: R.DBF")) << run.screen();
    EXPECT_TRUE(shows("Current Record No:          4")) << run.screen();
}

}  // namespace
