// Dates: pictures, julian day numbers and the calendar helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/convert.h"

namespace {

// Checks date conversion in three areas: pictures that turn an eight-digit date into display text
// and back, julian day numbers, and the calendar arithmetic on years, months and days. Tables fix
// the exact result for ordinary, blank, illegal and out-of-range input. Two further tests run a
// conversion and its inverse in sequence, so the two directions must agree with each other as well
// as with the tables. The tests share no state and can run in any order.
TEST(DatePicture, FormatTable) {
    struct Case {
        const char *date, *picture, *want;
    };
    const Case cases[] = {
        {"19880430", "CCYY.MM.DD", "1988.04.30"},
        {"19880430", "MMM DD, CCYY", "Apr 30, 1988"},
        {"19880430", "MM/DD/YY", "04/30/88"},
        {"19880215", "MMM", "Feb"},
        {"19880915", "MMMMMMMMM", "September"},
        {"19880515", "MMMMMMMMMMMM DD", "May          15"},  // past 9 the run is blanks
        {"19880215", "DD MMMMMMMMM", "15 Febuary  "},        // the month names as stored
        {"        ", "MMM DD, CCYY", "      ,     "},         // the blank date
        {"19881330", "MMM", "Dec"},                          // a month above 12 shows December
        {"19880430", "dd mm yy", "dd mm yy"},                // lower case is literal
        {"19880430", "YYYY", "88YY"},                        // letters past the run keep their letter
        {"19880430", "", ""},
    };
    for (const Case &c : cases) EXPECT_STREQ(czdt_format(c.date, c.picture), c.want) << c.picture;

    // A picture longer than the result buffer holds is cut to 129 characters.
    std::string huge(300, '-');
    // A dash is no picture letter and is copied as it stands, so only the length limit shapes this
    // result.
    EXPECT_EQ(std::strlen(czdt_format("19880430", huge.c_str())), 129u);
}

TEST(DatePicture, UnformatTable) {
    struct Case {
        const char *text, *picture, *want;
    };
    // Text and picture are matched position by position. In "12/2" the day is a 2 and a blank,
    // read as 20, and the missing year reads 00 after the default century 19, giving 19001220. The
    // digits are not checked against the calendar: "4 / 3" yields month 40 and day 30.
    const Case cases[] = {
        {"Apr 30, 1988", "MMM DD, CCYY", "19880430"},
        {"04/30/88", "MM/DD/YY", "19880430"},
        {"30.04.88", "DD.MM.YY", "19880430"},
        {"  /  /  ", "MM/DD/YY", "        "},   // blanks at every letter: the blank date
        {"JAN 05 99", "MMM DD YY", "19990105"},
        {"jan 05 99", "MMM DD YY", "19990105"},
        {"Ma  05 99", "MMM DD YY", "19990305"},   // March comes before May
        {"Xyz 05 99", "MMM DD YY", "19990005"},   // an unknown name reads 00
        {"1999", "CCYY", "19990101"},              // missing month and day default to 01
        {"07", "MM", "19010701"},                  // and the year to 1901
        {"4 / 3", "M / D", "19014030"},            // one letter of a kind fills the first digit
        {"12/25/1990", "MM/DD/CCYY", "19901225"},
        {"12/2", "MM/DD/YY", "19001220"},          // a text shorter than its picture reads blanks
    };
    for (const Case &c : cases) EXPECT_STREQ(czdt_unformat(c.text, c.picture), c.want) << c.text << " / " << c.picture;
}

TEST(DatePicture, FormatAndUnformatAgree) {
    // Each picture carries all four year digits. With YY alone, 2000 and 1800 would both come back
    // as 1900.
    const char *pictures[] = {"CCYY.MM.DD", "MMM DD, CCYY", "DD/MM/CCYY", "MMMMMMMMM DD CCYY"};
    const char *dates[] = {"19880430", "20000229", "19991231", "20240101", "18000915"};
    for (const char *picture : pictures) {
        for (const char *date : dates) {
            std::string shown = czdt_format(date, picture);
            EXPECT_STREQ(czdt_unformat(shown.c_str(), picture), date) << picture << " " << shown;
        }
    }
}

TEST(Julian, DbfToJulianTable) {
    struct Case {
        const char *date;
        int16_t result;
        double julian;
    };
    const Case cases[] = {
        {"20000101", 0, 2451545},  {"00010101", 0, 1721426},  {"20000229", 0, 2451604},
        {"19000229", -1, 0},       {"19880431", -1, 0},       {"19881301", -1, 0},
        {"19880001", -1, 0},       {"19880400", -1, 0},       {"99991231", 0, 5373484},
        {"19700101", 0, 2440588},  {"        ", -2, CZ_BLANK_JULIAN},
    };
    for (const Case &c : cases) {
        // No case expects -7, so finding it afterwards proves that a result of -1 stored nothing.
        // The blank date returns -2 but does store its marker value.
        double julian = -7.0;
        EXPECT_EQ(czdbf_julian(c.date, &julian), c.result) << c.date;
        EXPECT_EQ(julian, c.result == -1 ? -7.0 : c.julian) << c.date;  // untouched when illegal
    }
}

TEST(Julian, JulianToDbfTable) {
    struct Case {
        double julian;
        const char *want;
    };
    // 5373485 is the day after 99991231. Year 10000 does not fit four positions, so they become
    // stars while month and day still read 0101.
    const Case cases[] = {
        {2451545, "20000101"}, {2451604, "20000229"}, {2451605.75, "20000301"},  // the fraction is dropped
        {1721426, "00010101"}, {5373484, "99991231"},
        {5373485, "****0101"}, {0, "****"},           {-5e9, "****"},
    };
    for (const Case &c : cases) {
        char out[10];
        std::memset(out, '#', sizeof out);
        ctdt_dbf(out, &c.julian);
        // The output has no terminating zero here, so the string is built with an explicit length.
        // For "****" only the year positions are compared.
        EXPECT_EQ(std::string(out, std::strlen(c.want)), c.want) << c.julian;
        EXPECT_EQ(out[8], '#') << "nothing is written after position 7";
    }
    char out[10];
    std::memset(out, '#', sizeof out);
    double blank = CZ_BLANK_JULIAN;
    ctdt_dbf(out, &blank);
    // This comparison needs a terminating zero at position 8, so the blank date, unlike the dates
    // above, must write one.
    EXPECT_STREQ(out, "        ");
}

TEST(Julian, EveryLegalDateRoundTrips) {
    double previous = 0;
    char date[9] = {0};
    char back[9] = {0};
    for (int16_t year = 1; year <= 9999; ++year) {
        for (int16_t month = 1; month <= 12; ++month) {
            for (int16_t day = 1; day <= 31; ++day) {
                // Skips days the month lacks, such as 30 February.
                if (czday_of_year(year, month, day) < 1) continue;
                // The negative widths give leading zeros, so year 1 fills its four columns as
                // 0001.
                czltoa(year, date, -4);
                czltoa(month, date + 4, -2);
                czltoa(day, date + 6, -2);
                double julian = 0;
                ASSERT_EQ(czdbf_julian(date, &julian), 0) << date;
                // Zero in previous means no date has been seen yet. After 00010101 each legal date
                // must be exactly one higher, so a skipped or extra leap day fails at once.
                ASSERT_EQ(julian, previous == 0 ? 1721426 : previous + 1) << date;
                previous = julian;
                ctdt_dbf(back, &julian);
                ASSERT_STREQ(back, date);
            }
        }
    }
}

TEST(Calendar, Helpers) {
    struct Case {
        int16_t year, month, day, n;
    };
    const Case cases[] = {
        {2000, 1, 1, 1},   {2000, 2, 29, 60}, {2000, 3, 1, 61}, {1999, 3, 1, 60},
        {2000, 12, 31, 366}, {1900, 12, 31, 365}, {2024, 2, 28, 59},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(czday_of_year(c.year, c.month, c.day), c.n) << c.year << "-" << c.month << "-" << c.day;
        int16_t month = -1, day = -1;
        EXPECT_EQ(czmonth_day(c.year, c.n, &month, &day), 0);
        EXPECT_EQ(month, c.month) << c.year << " day " << c.n;
        EXPECT_EQ(day, c.day) << c.year << " day " << c.n;
    }
    EXPECT_EQ(czday_of_year(-1, 1, 1), -1);
    EXPECT_EQ(czday_of_year(1900, 2, 29), -1);
    int16_t month = -1, day = -1;
    // 1999 has 365 days, so day 366 is refused. Here failure sets both outputs to 0 instead of
    // leaving them alone.
    EXPECT_EQ(czmonth_day(1999, 366, &month, &day), -1);
    EXPECT_EQ(month, 0);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(czyear_days(1), 0);
    // Counts the days before 1 January of the year: 1999 x 365 + 484 leap days = 730119.
    EXPECT_EQ(czyear_days(2000), 730119);
}

}  // namespace
