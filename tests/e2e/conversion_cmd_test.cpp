// The Conv. drop-down end to end: each conversion routine called through the
// menu with the values typed into its prompts, and the result shown.

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"

namespace {

// With no database the status panel is one row (screen row 11) and the
// return value stands two rows below it, its label at column 11.
constexpr int RETURN_ROW = 13;
constexpr int LABEL_COL = 11;

TEST(ConversionCommands, RoutinesThroughTheMenu) {
    struct Case {
        const char *keys;
        const char *title;
        std::string shown;  // the return line from its label on
    };
    const std::string blanks69(69, ' ');
    const Case cases[] = {
        {"Alt-C Home Down*4 Enter \"19880430\" Enter \"CCYY.MM.DD\" Enter", "czdt_format( dbf_date, picture )",
         "(char *) Function Return: 1988.04.30 "},
        {"Alt-C Home Down*5 Enter \"Apr 30, 1988\" Enter \"MMM DD, CCYY\" Enter", "czdt_unformat( date_data, picture )",
         "(char *) Function Return: 19880430 "},
        {"Alt-C Home Down*6 Enter \"880430\" Enter \"DD/MM/YY\" Enter \"YYMMDD\" Enter",
         "czencode( to, from, t_to, t_from )", "(char *) Function Return: 30/04/88 "},
        {"Alt-C End Enter \"-5\" Enter \"3\" Enter", "czltoa( long_value, ptr, len )",
         "(char *) Function Return:  -5 "},
        // Zero fill leaves no room for the sign.
        {"Alt-C End Enter \"-5\" Enter \"-3\" Enter", "czltoa( long_value, ptr, len )",
         "(char *) Function Return: *** "},
        // A length above 70 is taken as 70: the 71st character is not read.
        {("Alt-C Home Down Enter Space*69 \"78\" Enter \"100\" Enter"), "czatoi( char_string, len_string )",
         "(int) Function Return: 7    In Hex: 7 "},
        {"Alt-C Home Enter \"12.5\" Enter \"10\" Enter", "czatod( char_string, len_string )",
         "(double) Function Return: 12.5 "},
        {"Alt-C Home Down*2 Enter \"-1\" Enter \"5\" Enter", "czatol( char_string, len_string )",
         "(long) Function Return: -1    In Hex: ffffffff "},
        {"Alt-C Home Down*3 Enter \"3.14159\" Enter \"8\" Enter \"2\" Enter", "czdtoa( double_value, len, dec )",
         "(char *) Function Return:     3.14 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Run run = e2e::run_workbench(c.keys);
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
        EXPECT_NE(run.row(0).find(std::string("PARAMETER ENTRY: ") + c.title), std::string::npos) << run.screen();
        EXPECT_EQ(run.cells(11, LABEL_COL, 24), "Selected Database: NONE ") << run.screen();
        EXPECT_EQ(run.cells(RETURN_ROW, LABEL_COL, static_cast<int>(c.shown.size())), c.shown) << run.screen();
    }
}

// Pressing Enter on the results runs the same routine again, with fresh
// prompts.
TEST(ConversionCommands, EnterAfterTheResultRepeatsTheRoutine) {
    e2e::Run run = e2e::run_workbench("Alt-C End Enter \"42\" Enter \"4\" Enter Enter");
    ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
    EXPECT_NE(run.row(0).find("PARAMETER ENTRY: czltoa( long_value, ptr, len )"), std::string::npos) << run.screen();
    EXPECT_EQ(run.cells(2, LABEL_COL, 30), "long_value                    ") << run.screen();
    EXPECT_EQ(run.cells(3, LABEL_COL, 30), "len_string                    ") << run.screen();
    // The result window is hidden while the prompts are filled.
    EXPECT_EQ(run.screen().find("Function Return"), std::string::npos) << run.screen();
}

// czltoa with a zero-filled length between -71 and -257 was cut to 70
// characters although the scratch buffer holds them all; only a length the
// buffer cannot hold is cut, to 257.
TEST(ConversionCommands, ZeroFilledLtoaKeepsItsLengthWithinTheScratchBuffer) {
    struct Case {
        const char *length;
        size_t zeros;  // zeros in front of the digit 5
    };
    const Case cases[] = {{"-100", 99}, {"-300", 256}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        e2e::Run run = e2e::run_workbench((std::string("Alt-C End Enter \"5\" Enter \"") + c.length + "\" Enter").c_str());
        ASSERT_TRUE(run.waited_for_key()) << run.status << run.errors;
        // The value runs on over the following rows of the result window.
        std::string shown;
        for (int r = RETURN_ROW; r < 24; ++r) shown += run.cells(r, 1, 78);
        std::string label = "(char *) Function Return: ";
        size_t at = shown.find(label);
        ASSERT_NE(at, std::string::npos) << run.screen();
        EXPECT_EQ(shown.substr(at + label.size(), c.zeros + 2), std::string(c.zeros, '0') + "5 ") << run.screen();
    }
}

}  // namespace
