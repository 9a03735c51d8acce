// Runs the quorix program with a command line in the test's folder and
// hands back its exit code, standard output and standard error; makes the
// small databases the command tests work on.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/tempdir.h"

namespace cli_test {

struct Run {
    int code = -1;
    std::string out, err;
};

inline std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string binary() { return std::string(QX_BINARY_DIR) + "/quorix"; }

// Standard input is /dev/null unless input names a file.
inline Run quorix(const std::vector<std::string> &args, const std::string &input = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open("qx_stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open("qx_stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        std::vector<char *> argv;
        const std::string program = binary();
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Run r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp("qx_stdout");
    r.err = slurp("qx_stderr");
    ::unlink("qx_stdout");
    ::unlink("qx_stderr");
    return r;
}

}  // namespace cli_test

#include <cstring>

#include "dbf/dbf.h"
#include "memo/memo.h"
#include "ndx/ndx.h"

namespace cli_test {

// PEOPLE.DBF: NAME C 20, AMOUNT N 12 2, BORN D, OK L, NOTES M, with the
// records' texts as given (deletion flag first, every field at its
// width, the memo field's 10 bytes blank) and the memo texts ("" none).
struct Person {
    const char *record;
    const char *notes;
};
constexpr FIELD_INFO kPeopleFields[] = {
    {"NAME", 'C', 20, 0, 0}, {"AMOUNT", 'N', 12, 2, 0}, {"BORN", 'D', 8, 0, 0},
    {"OK", 'L', 1, 0, 0},    {"NOTES", 'M', 10, 0, 0},
};
inline const Person kPeople[] = {
    {" Ada Lovelace             1815.5018151210T          ", "Wrote the first program."},
    {" Grace \"Amazing\", Hop      -12.0019061209F          ", "Line one\r\nLine two, \"quoted\""},
    {"*Nobody                                  ?          ", ""},
};

inline void make_people(const char *name = "PEOPLE.DBF") {
    ASSERT_GE(dzcreate(name, 5, kPeopleFields, 0), 0);
    const int32_t notes = fzref("NOTES");
    for (const Person &p : kPeople) {
        ASSERT_EQ(std::strlen(p.record), 52u);
        std::memcpy(fzrecord(), p.record, 52);
        ASSERT_EQ(dzwrite(0), 0);
        if (*p.notes) {
            const int16_t n = static_cast<int16_t>(std::strlen(p.notes));
            ASSERT_EQ(mzwrite(notes, dzrecno(), p.notes, n), n);
        }
    }
    ASSERT_EQ(dzclose(), 0);
}

// Adds an index file to PEOPLE.DBF.
inline void make_index(const char *file, const char *expression) {
    ASSERT_GE(dzuse("PEOPLE.DBF"), 0);
    ASSERT_GE(izindex(file, expression, 0, 0), 0);
    ASSERT_EQ(dzclose(), 0);
}

}  // namespace cli_test
