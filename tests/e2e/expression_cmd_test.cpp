// The Expression drop-down end to end, on a database made by the library:
// ezeval shows each result type with its own label, a failed evaluation
// shows the error window with its extra lines and then a null result,
// ezpriority gets the typed character's own code, and eztype names the type
// of the expression evaluated last.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "e2e/harness.h"
#include "ndx/ndx.h"

namespace {

constexpr int WAITING = 99;  // the script ran out: the program waited for a key
constexpr int NO_INDEX = 96;  // the index on NAME could not be made

// Opens PEOPLE.DBF (the only .DBF file, chosen from the F1 menu), reads its
// first record with dztop and opens the Expression drop-down on "ezeval".
const std::string OPEN_AND_TOP = "Enter F1 Enter \"t\" Enter Esc Alt-E ";

// One record: NAME "Alice", AGE 31, BORN 1995-04-17.
void make_people() {
    dzinit_default();
    FIELD_INFO fields[3] = {};
    std::strcpy(fields[0].name, "NAME");
    fields[0].type = 'C';
    fields[0].width = 10;
    std::strcpy(fields[1].name, "AGE");
    fields[1].type = 'N';
    fields[1].width = 3;
    std::strcpy(fields[2].name, "BORN");
    fields[2].type = 'D';
    fields[2].width = 8;
    if (dzcreate("PEOPLE.DBF", 3, fields, 0) != 0) pl_exit(1);
    const double age = 31;
    if (fzreplace(fzref("NAME"), "Alice") != 0 || fzreplace(fzref("AGE"), &age) != 0 ||
        fzreplace(fzref("BORN"), "19950417") != 0 || dzwrite(0) != 0 || dzclose() != 0)
        pl_exit(1);
}

class ExpressionCommand : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("qx_exprcmd_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The library makes the file in a child of its own, so that this
        // process keeps no library state for the workbench runs.
        e2e::Run made = e2e::run_child("", make_people, folder.c_str());
        ASSERT_EQ(made.exit_code, 97) << made.status << made.screen();
        ASSERT_TRUE(std::filesystem::exists(folder / "PEOPLE.DBF"));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    e2e::Run run(const std::string &keys) const { return e2e::run_workbench(keys.c_str(), folder.c_str()); }
};

// Row r from column col is text, then blanks up to column end (exclusive),
// every cell in attribute attr.
void expect_row(const e2e::Run &run, int r, int col, const std::string &text, int end, uint8_t attr) {
    if (!run.finished) return;  // already failed: there is no screen to look at
    const std::string want = text + std::string(static_cast<size_t>(end - col) - text.size(), ' ');
    EXPECT_EQ(run.cells(r, col, end - col), want) << "row " << r << "\n" << run.screen();
    for (int c = col; c < end; ++c) EXPECT_EQ(run.attr[r][c], attr) << "attribute at row " << r << ", column " << c;
}

// The status panel of PEOPLE.DBF on record 1 and the return value below it,
// cell for cell over the result window's interior.
void expect_results(const e2e::Run &run, const std::string &value) {
    ASSERT_EQ(run.exit_code, WAITING) << run.status << "\n" << run.errors;
    EXPECT_NE(run.row(9).find(" Return Code and Status Information "), std::string::npos) << run.screen();
    const std::vector<std::string> panel = {
        "",
        "          Selected Database: PEOPLE.DBF",
        "          Number of Fields:           3",
        "          Current Record No:          1",
        "          Record Locked:              1",
        "          Database Buffer:    Alice      3119950417",
        "",
        "          " + value,
    };
    for (int r = 10; r <= 23; ++r) {
        const size_t i = static_cast<size_t>(r - 10);
        expect_row(run, r, 1, i < panel.size() ? panel[i] : "", 79, 7);
    }
}

// Text typed into a prompt, in the key script's quoted notation.
std::string typed(const std::string &text) {
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    return quoted + "\"";
}

TEST_F(ExpressionCommand, EzevalShowsEachResultType) {
    const struct {
        const char *expression;
        const char *shown;
    } cases[] = {
        // Numbers: czdtoa's 16 decimals without their trailing zeros.
        {"AGE * 2 + 0.25", "(double) Function Return: 62.25"},
        {"AGE + 1", "(double) Function Return: 32."},
        // Logicals: the 16-bit truth value as an int.
        {"NAME = \"Alice\" .AND. AGE > 30", "(int) Function Return: 1    In Hex: 1"},
        {".NOT. (AGE > 30)", "(int) Function Return: 0    In Hex: 0"},
        // Characters: the text itself, blanks of the field included.
        {"UPPER(NAME) + \"!\"", "(char *) Function Return: ALICE     !"},
        // Dates: the dbf date text.
        {"BORN", "(DATE) Function Return: 19950417"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        e2e::Run shown = run(OPEN_AND_TOP + "Enter " + typed(c.expression) + " Enter");
        expect_results(shown, c.shown);
        EXPECT_NE(shown.row(0).find("PARAMETER ENTRY: ezeval( expression )"), std::string::npos) << shown.screen();
        expect_row(shown, 2, 11, "expression", 26, 7);
    }
}

TEST_F(ExpressionCommand, EzevalErrorShowsItsReportThenNullPointer) {
    const std::string keys = OPEN_AND_TOP + "Enter " + typed("NAME + 1") + " Enter";

    // The report fills the error window: number, message, and the extra
    // lines naming the expression, the operator and both operand types.  The
    // entered parameter keeps the field's trailing blanks, so the expression
    // line runs on into the next row.
    e2e::Run report = run(keys);
    ASSERT_EQ(report.exit_code, WAITING) << report.status << "\n" << report.errors;
    const std::vector<std::string> lines = {
        "",
        "          Error Number:    550",
        "",
        "          Parameter or Operator has the Wrong Type",
        "          Expression:",
        "          NAME + 1",
        "",
        "          Operator or Function:",
        "          +",
        "          First Operand Type:",
        "          Character",
        "          Second Operand Type:",
        "          Numeric",
        "",
        "          Press a key ...",
    };
    for (int r = 0; r < e2e::ROWS; ++r) {
        const size_t i = static_cast<size_t>(r);
        expect_row(report, r, 0, i < lines.size() ? lines[i] : "", 80, 7);
    }
    EXPECT_EQ(report.cursor_row, 14);
    EXPECT_EQ(report.cursor_col, 25);

    // After the key, the null address the failed evaluation gave.
    expect_results(run(keys + " Space"), "(char *) Function Return: NULL POINTER");
}

TEST_F(ExpressionCommand, EzpriorityGetsTheTypedCharactersOwnCode) {
    const struct {
        const char *keys;  // typed into "operator character"
        const char *shown;
    } cases[] = {
        {"\"*\"", "(int) Function Return: 7    In Hex: 7"},  // not operator code 6
        {"\"^\"", "(int) Function Return: 7    In Hex: 7"},
        {"", "(int) Function Return: 7    In Hex: 7"},  // an empty field passes a blank
        // Characters whose codes are the operator-stack markers.
        {"\"\xFD\"", "(int) Function Return: 2    In Hex: 2"},
        {"\"\xFC\"", "(int) Function Return: 100    In Hex: 64"},
        {"\"\xFE\"", "(int) Function Return: 0    In Hex: 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Run shown = run(OPEN_AND_TOP + "Down Enter " + c.keys + " Enter");
        expect_results(shown, c.shown);
        EXPECT_NE(shown.row(0).find("PARAMETER ENTRY: ezpriority( operator_char )"), std::string::npos)
            << shown.screen();
        expect_row(shown, 2, 11, "operator character", 30, 7);
    }
}

TEST_F(ExpressionCommand, EztypeNamesTheTypeEvaluatedLast) {
    const struct {
        const char *expression;
        const char *shown;
    } cases[] = {
        {"AGE * 2", "(char) Function Return: N"},
        {"BORN", "(char) Function Return: D"},
        {"NAME", "(char) Function Return: C"},
        {"AGE > 1", "(char) Function Return: L"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        // The key that closes ezeval's results moves on to "eztype()".
        e2e::Run shown = run(OPEN_AND_TOP + "Enter " + typed(c.expression) + " Enter Down Down Enter");
        expect_results(shown, c.shown);
        EXPECT_NE(shown.row(0).find("PARAMETER ENTRY: eztype()"), std::string::npos) << shown.screen();
        // No prompt: the parameter window stays empty.
        expect_row(shown, 2, 1, "", 79, 7);
    }
}

}  // namespace

namespace {

// Opens PEOPLE.DBF on record 1 with an index on NAME in use, then runs the
// workbench, whose status panel evaluates that index's key.
void people_with_index() {
    dzinit(2, 2, 10, 1500);
    if (dzuse("PEOPLE.DBF") < 0 || izindex("PEOPLE.NDX", "NAME", 0, 0) < 0 || dztop() != 0)
        pl_exit(NO_INDEX);
    workbench_start();
}

// A text or date result was shown from the expression work area after the
// status panel had evaluated the index key there: the key appeared instead.
TEST_F(ExpressionCommand, ResultSurvivesTheIndexKeyOfTheStatusPanel) {
    const struct {
        const char *expression;
        const char *shown;
    } cases[] = {
        {"'hello' + 'x'", "(char *) Function Return: hellox"},
        {"CTOD('19991231')", "(DATE) Function Return: 19991231"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string keys = "Alt-E Enter " + typed(c.expression) + " Enter";
        e2e::Run shown = e2e::run_child(keys.c_str(), people_with_index, folder.c_str());
        ASSERT_NE(shown.exit_code, NO_INDEX) << "no index file could be made on PEOPLE.DBF";
        ASSERT_EQ(shown.exit_code, WAITING) << shown.status << "\n" << shown.errors << shown.screen();
        // The panel did evaluate the key, so the work area was reused.
        bool key_shown = false, value_shown = false;
        for (int r = 10; r <= 23; ++r) {
            key_shown = key_shown || shown.row(r).find("Evaluated Index Expression: Alice") != std::string::npos;
            value_shown = value_shown || shown.row(r).find(c.shown) != std::string::npos;
        }
        EXPECT_TRUE(key_shown) << shown.screen();
        EXPECT_TRUE(value_shown) << shown.screen();
    }
}

}  // namespace
