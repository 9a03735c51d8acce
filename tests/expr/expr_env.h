// The fixture of the expression tests: two databases in a scratch directory
// that is the current directory while the tests run.
//
// PEOPLE.DBF has a field of every type:
//   NAME C 10, AGE N 3, SALARY N 9.2, BORN D, ACTIVE L, NOTES M, RATE F 6.2,
//   WIDE C 2000 (wider than the 1,500-byte work area)
// record 1: "Smith", 42, 1234.5, 19880430, "T" (as typed by another program),
//           notes blank, 2.5, blanks
// record 2: deleted, "jones", AGE blank, BORN blank, "F"
// CUSTOMER.DBF: NAME C 8 "ACME", CITY C 6 "OSLO" (one record).
// The clock is pinned at 22 December 2026, 14:05:09.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ExprFixture {
    int16_t people;
    int16_t customer;
    std::string directory;
};
const ExprFixture &expr_fixture();

// Makes PEOPLE the selected database on record 1, with a fresh key script.
void expr_reset();

// The rows 0-24 of the screen at the moment ezeval(text) shows its error
// window, read in a child process (the window waits for a key, and the
// script has none).  Each row is cut at its trailing blanks.
std::vector<std::string> expr_error_screen(const char *text);
