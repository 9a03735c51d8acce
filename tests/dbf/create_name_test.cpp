// Re-creating a database keeps the names its files have on disk: dzcreate
// of LOWER over an existing lower-case lower.dbf and lower.dbt (safety 0)
// replaces those two files instead of adding upper-case ones beside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

class CreateName : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        pl_start_script("Enter*5");
        ASSERT_EQ(dzinit_default(), 0);
    }
    void TearDown() override {
        while (dzselected() >= 0) dzclose();
        TempDirTest::TearDown();
    }
    static std::vector<std::string> names() {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator("."))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(CreateName, RecreatingKeepsTheLowerCaseNamesOnDisk) {
    const FIELD_INFO fields[] = {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
    ASSERT_GE(dzcreate("lower", 2, fields, 0), 0);
    fzreplace(fzref("NAME"), "old");
    ASSERT_EQ(dzwrite(0), 0);
    ASSERT_EQ(dzclose(), 0);
    std::filesystem::rename("LOWER.DBF", "lower.dbf");
    std::filesystem::rename("LOWER.DBT", "lower.dbt");

    ASSERT_GE(dzcreate("LOWER", 2, fields, 0), 0);
    EXPECT_EQ(dzreccount(), 0) << "the old records are gone";
    EXPECT_EQ(names(), (std::vector<std::string>{"lower.dbf", "lower.dbt"}));
    EXPECT_EQ(uzlast_error(), 0);
}

// With safety on, a file that differs only in case counts as existing.
TEST_F(CreateName, SafeCreateRefusesALowerCaseTwin) {
    write_file("twin.dbf", "not replaced");
    const FIELD_INFO fields[] = {{"NAME", 'C', 10, 0, 0}};
    EXPECT_EQ(dzcreate("TWIN", 1, fields, 1), -1);
    EXPECT_EQ(uzlast_error(), ERR_CREATING_FILE);
    EXPECT_EQ(names(), (std::vector<std::string>{"twin.dbf"}));
    EXPECT_EQ(read_file("twin.dbf"), "not replaced");
}

}  // namespace
