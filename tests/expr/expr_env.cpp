// The scratch databases and helpers shared by the expression tests.
#include "expr/expr_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbf/dbf.h"
#include "expr/expr.h"
#include "platform/platform.h"

namespace {

// Before the first test runs, this builds two small databases in a scratch directory named after
// the process, makes that the current directory and pins the clock; afterwards it leaves the
// directory and deletes it. The database numbers live in fixture, which holds -1 until SetUp has
// run, so tests read them through expr_fixture() inside their bodies. expr_reset returns to PEOPLE
// between cases, while expr_error_screen runs a failing expression in a child process and gets its
// screen back through a file.
ExprFixture fixture{-1, -1, {}};
std::string screen_file;

FIELD_INFO field(const char *name, char type, int16_t width, int16_t decimals) {
    FIELD_INFO f{};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// ASSERT_EQ returns only from this helper, so SetUp carries on after a failed replace.
void replace_text(const char *name, const char *text) { ASSERT_EQ(fzreplace(fzref(name), text), 0) << name; }
void replace_number(const char *name, double v) { ASSERT_EQ(fzreplace(fzref(name), &v), 0) << name; }

class ExprEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        namespace fs = std::filesystem;
        fixture.directory = (fs::temp_directory_path() / ("qx_expr_" + std::to_string(pl_pid()))).string();
        fs::remove_all(fixture.directory);
        fs::create_directories(fixture.directory);
        fs::current_path(fixture.directory);
        screen_file = fixture.directory + "/screen.txt";

        pl_start_script("");
        pl_pin_clock(2026, 12, 22, 14, 5, 9);
        ASSERT_EQ(dzinit(4, 2, 10, 1500), 0);

        const FIELD_INFO people[] = {
            field("NAME", 'C', 10, 0), field("AGE", 'N', 3, 0),   field("SALARY", 'N', 9, 2),
            field("BORN", 'D', 8, 0),  field("ACTIVE", 'L', 1, 0), field("NOTES", 'M', 10, 0),
            field("RATE", 'F', 6, 2),  field("WIDE", 'C', 2000, 0),
        };
        fixture.people = dzcreate("PEOPLE", 8, people, 0);
        ASSERT_GE(fixture.people, 0);
        replace_text("NAME", "Smith");
        replace_number("AGE", 42);
        replace_number("SALARY", 1234.5);
        replace_text("BORN", "19880430");
        fzptr(fzref("ACTIVE"))[0] = 'T';
        replace_number("RATE", 2.5);
        ASSERT_EQ(dzwrite(0), 0);
        // Byte 0 of a dBASE record is its deletion mark; '*' means deleted.
        fzrecord()[0] = '*';
        replace_text("NAME", "jones");
        std::memset(fzptr(fzref("AGE")), ' ', 3);
        std::memset(fzptr(fzref("BORN")), ' ', 8);
        fzptr(fzref("ACTIVE"))[0] = 'F';
        ASSERT_EQ(dzwrite(0), 0);

        const FIELD_INFO customer[] = {field("NAME", 'C', 8, 0), field("CITY", 'C', 6, 0)};
        fixture.customer = dzcreate("CUSTOMER", 2, customer, 0);
        ASSERT_GE(fixture.customer, 0);
        replace_text("NAME", "ACME");
        replace_text("CITY", "OSLO");
        ASSERT_EQ(dzwrite(0), 0);
        // expr_reset moves only PEOPLE, so CUSTOMER must be left on its record here.
        ASSERT_EQ(dzgo(1), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        // Step out first: some systems refuse to remove the current directory.
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(fixture.directory, ignored);
    }
};

// Registered while globals are initialised, so before any test starts; GoogleTest owns and deletes
// the object.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new ExprEnvironment);

void dump_screen(int) {
    std::ofstream out(screen_file, std::ios::trunc);
    for (int row = 0; row < PL_ROWS; ++row) out << pl_screen_row(row) << '\n';
}

}  // namespace

const ExprFixture &expr_fixture() { return fixture; }

void expr_reset() {
    pl_start_script("");
    dzselect(fixture.people);
    ASSERT_EQ(dzgo(1), 0);
}

std::vector<std::string> expr_error_screen(const char *text) {
    // Without this, a child that ends before dumping would leave the previous call's rows to be
    // read.
    std::filesystem::remove(screen_file);
    EXPECT_EXIT(
        {
            pl_start_script("");
            pl_set_exit_hook(dump_screen);
            ezeval(text);
            std::_Exit(3);  // no report: the decoy exit code fails the check
        },
        ::testing::ExitedWithCode(99), "");
    std::vector<std::string> rows;
    std::ifstream in(screen_file);
    for (std::string row; std::getline(in, row);) {
        // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}
