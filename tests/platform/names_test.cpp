// Case-insensitive name resolution and the directory search.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/namematch.h"
#include "platform/platform.h"
#include "platform/tempdir.h"

namespace {

using NamesTest = TempDirTest;

// A refused name is reported as a test failure together with the typed text, and the test goes on:
// ASSERT_EQ cannot be used in a function that returns a value.
std::string resolved(const char *typed) {
    char out[256];
    EXPECT_EQ(pl_resolve_name(typed, out, sizeof out), 0) << typed;
    return out;
}

// Collects the names in the order the search gives them, so the tables below check order too.
// pl_find_next gets only the name buffer, so the search keeps its own position between calls. The
// buffer holds 12 characters and the ending zero.
std::vector<std::string> find_all(const char *pattern) {
    std::vector<std::string> names;
    char name[13];
    for (int rc = pl_find_first(pattern, name); rc == 0; rc = pl_find_next(name)) names.emplace_back(name);
    return names;
}

TEST_F(NamesTest, ResolvesEachComponentIgnoringCase) {
    std::filesystem::create_directories("Data/Sub");
    write_file("Data/Sub/Customer.dbf", "c");
    write_file("Data/orders.DBF", "o");
    write_file("Mixed.ndx", "1");
    // This needs a file system that tells case apart; elsewhere the write would replace Mixed.ndx
    // and the exact-match cases would mean nothing.
    write_file("MIXED.NDX", "2");
    struct Case {
        const char *typed, *expected;
    };
    const Case cases[] = {
        {"DATA\\SUB\\CUSTOMER.DBF", "Data/Sub/Customer.dbf"},
        {"data/orders.dbf", "Data/orders.DBF"},
        {"Data/Sub/Customer.dbf", "Data/Sub/Customer.dbf"},
        {"MIXED.NDX", "MIXED.NDX"},            // an exact match wins
        {"Mixed.ndx", "Mixed.ndx"},
        {"DATA\\NEW.DBF", "Data/NEW.DBF"},     // a new name keeps its directory resolved
        {"NOWHERE\\SUB\\X.DBF", "NOWHERE/SUB/X.DBF"},  // only the separators mended
        {"./data/../DATA/ORDERS.DBF", "./Data/../Data/orders.DBF"},
    };
    for (const Case &c : cases) EXPECT_EQ(resolved(c.typed), c.expected) << c.typed;

    // An absolute name works the same way: the folders above already match exactly, and only the
    // last two components change.
    const std::string abs = (dir_ / "DATA" / "ORDERS.DBF").string();
    EXPECT_EQ(resolved(abs.c_str()), (dir_ / "Data" / "orders.DBF").string());

    // The resolved name, Data/Sub/Customer.dbf, takes 21 characters and the ending zero, so 8
    // bytes cannot hold it and the call fails.
    char small[8];
    EXPECT_EQ(pl_resolve_name("DATA\\SUB\\CUSTOMER.DBF", small, sizeof small), -1);
    EXPECT_TRUE(pl_exists("data\\sub\\customer.DBF"));
    const int h = pl_open("DATA\\SUB\\CUSTOMER.DBF", PL_OPEN_SHARED);
    EXPECT_GE(h, 0);
    pl_close(h);
}

TEST_F(NamesTest, FindMatchesWildcardsIgnoringCase) {
    std::filesystem::create_directories("Sub");
    for (const char *n : {"customer.dbf", "ORDERS.DBF", "Notes.Dbt", "readme", "a.b.c", "verylongname1.dbf",
                          "x.dbfx", ".hidden.dbf", "Sub/inner.dbf"})
        write_file(n, "x");
    // Directories are left out even when the name matches, and so is a link to one; a link to a
    // plain file counts as a file.
    std::filesystem::create_directory("dir.dbf");
    std::filesystem::create_symlink("customer.dbf", "link.dbf");
    std::filesystem::create_symlink("Sub", "dlink.dbf");

    struct Case {
        const char *pattern;
        std::vector<std::string> names;
    };
    // The order ignores case: ORDERS.DBF comes after link.dbf, where plain byte order would put it
    // first. Six question marks take ORDERS and the shorter link, but not the eight letters of
    // customer.
    const Case cases[] = {
        {"*.DBF", {"customer.dbf", "link.dbf", "ORDERS.DBF"}},
        {"*.dbf", {"customer.dbf", "link.dbf", "ORDERS.DBF"}},
        {"*.*", {"a.b.c", "customer.dbf", "link.dbf", "Notes.Dbt", "ORDERS.DBF", "readme", "x.dbfx"}},
        {"*", {"a.b.c", "customer.dbf", "link.dbf", "Notes.Dbt", "ORDERS.DBF", "readme", "x.dbfx"}},
        {"??????.DBF", {"link.dbf", "ORDERS.DBF"}},
        {"????????.DBF", {"customer.dbf", "link.dbf", "ORDERS.DBF"}},  // trailing ? may match nothing
        {"?????.DBF", {"link.dbf"}},
        {"C*", {"customer.dbf"}},
        {"NOTES.*", {"Notes.Dbt"}},
        {"README.*", {"readme"}},
        {"*.DB?", {"customer.dbf", "link.dbf", "Notes.Dbt", "ORDERS.DBF"}},
        {"SUB\\*.DBF", {"inner.dbf"}},
        {"*.NDX", {}},
        {"VERYLONGNAME1.DBF", {}},  // longer than 12: left out
    };
    for (const Case &c : cases) EXPECT_EQ(find_all(c.pattern), c.names) << c.pattern;

    char name[13] = "untouched";
    // A search that could not start leaves nothing to continue, so the following pl_find_next
    // fails too.
    EXPECT_EQ(pl_find_first("NOSUCH\\*.*", name), -1);
    EXPECT_EQ(pl_find_next(name), -1);
}

TEST(NameMatch, Wildcards) {
    struct Case {
        const char *pattern, *name;
        bool match;
    };
    const Case cases[] = {
        {"*.DBF", "customer.dbf", true}, {"*.DBF", "customer.dbt", false}, {"*.*", "noext", true},
        {"A*B*C", "axxbyyc", true},      {"A*B*C", "axxbyy", false},      {"?", "", true},  
        {"??", "ab", true},              {"??", "abc", false},            {"*", "", true},
        {"a.*", "a", true},              {"a.*", "ab", false},            {"*x", "xxx", true},
        {"CUST????.DBF", "cust.dbf", true}, {"CU?T.DBF", "cut.dbf", false}, {"A??B", "AB", false},
    };
    for (const Case &c : cases) EXPECT_EQ(pl_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
