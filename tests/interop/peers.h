// Running the independent programs of the interoperability tests: Debian's
// python3 and perl on the helper scripts beside this file, and the
// command-line readers (through tool_dump.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace peers {

inline const std::string kScripts = QX_SOURCE_DIR "/tests/interop/";
// Debian's interpreters, whatever else stands earlier on PATH.
inline constexpr char kPython[] = "/usr/bin/python3";
inline constexpr char kPerl[] = "/usr/bin/perl";

// Runs a command; its standard output, and its exit status in *status.
inline std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    *status = pclose(p);
    return out;
}

inline bool have(const std::string &check) {
    int status = 0;
    run(check + " >/dev/null 2>&1", &status);
    return status == 0;
}
inline bool have_python_module(const char *module) {
    return have(std::string(kPython) + " -c 'import " + module + "'");
}
inline bool have_tool(const char *tool) { return have(std::string("command -v ") + tool); }
inline bool have_xbase() { return have(std::string(kPerl) + " -MXBase -e 1"); }

// The npm packages of the interoperability tests, which scripts/deps.sh
// installs into .deps/node of the source folder.
inline constexpr char kNode[] = "node";
inline const std::string kNodeModules = QX_SOURCE_DIR "/.deps/node/node_modules";
inline bool have_node_module(const char *module) {
    return have(std::string(kNode) + " -e 'require(\"" + kNodeModules + "/" + module + "\")'");
}

// Known quirks of the peers, written down once:
// - python3-dbfread shows the 8 bytes behind a dBASE IV text as part of it
//   (it reads the entry's length as the text's): a text it reads may carry
//   up to 8 more characters (dbfread_text_matches).
// - python3-dbf reads a dBASE III text up to a pair of 0x1A bytes, and
//   refuses tables with the version byte 0x8B.
// - Perl XBase makes dBASE IV tables with the version byte 0x84 and a memo
//   header without the dBASE IV marks.
// - dbffile refuses numeric fields with more than 15 decimals.
// - node-dbf reads no memo texts.
// The command-line readers, which tool_dump.py runs and prints as the other
// dumps do:
// - pgdbf (Debian package pgdbf) shows a table as PostgreSQL statements,
//   numeric fields as NUMERIC(width, decimals); the texts of a dBASE IV
//   memo file (Perl XBase's as well as ours) it shows empty, so of those
//   tables it is the rest of each record that is compared (pgdbf_dbase4).
// - libxbase64's dumprecs (libxbase64-bin) shows of a dBASE III text that
//   spans blocks only its last block, the 0x1A pair included
//   (xbase64_text_matches); dBASE IV texts it shows whole.
// - GDAL's ogrinfo (gdal-bin) and shapelib's dbfdump read no memo texts:
//   they show the memo field's block number.
// Records as NAME<tab>TEXT lines, each text left out.
inline std::string pgdbf_dbase4(const std::string &lines) {
    std::string out;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at), tab = lines.find('\t', at);
        out += lines.substr(at, tab - at + 1) + "\n";
        at = end + 1;
    }
    return out;
}
// One NAME<tab>TEXT line as dumprecs shows it, against the line written.
inline bool xbase64_text_matches(const std::string &got, const std::string &want, bool dbase3) {
    size_t tab = want.find('\t') + 1;
    std::string text = want.substr(tab);
    if (!dbase3 || text.size() + 2 <= 512) return got == want;
    text += "\x1a\x1a";
    return got == want.substr(0, tab) + text.substr((text.size() - 1) / 512 * 512);
}

inline bool dbfread_text_matches(const std::string &got, const std::string &want) {
    return got.compare(0, want.size(), want) == 0 && got.size() <= want.size() + 8;
}

// A missing peer skips the test on a developer's machine; in CI (CI set in
// the environment), where the test command installs the peers, it fails.
inline bool in_ci() { return std::getenv("CI") != nullptr; }

}  // namespace peers

#define REQUIRE_PEER(present, what)                                 \
    if (!(present)) {                                               \
        if (peers::in_ci()) FAIL() << what << " is missing in CI";  \
        GTEST_SKIP() << what << " is missing";                      \
    }
#define REQUIRE_PYTHON_MODULE(m) \
    REQUIRE_PEER(peers::have_python_module(m), "python module " m " (Debian package python3-" m ")")
#define REQUIRE_XBASE() REQUIRE_PEER(peers::have_xbase(), "Perl XBase (Debian package libdbd-xbase-perl)")
#define REQUIRE_TOOL(tool, package) \
    REQUIRE_PEER(peers::have_tool(tool), "the program " tool " (Debian package " package ")")
#define REQUIRE_NODE_MODULE(m) \
    REQUIRE_PEER(peers::have_node_module(m), "npm package " m " (scripts/deps.sh installs it into .deps/node)")
