// Shared machinery of the fault tests: running a piece of the library in a
// child process (fresh library state, a time limit, a pipe back to the
// parent), reading a folder of files, and the one checker of a folder of
// database files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "memo/memo.h"
#include "ndx/ndx.h"
#include "platform/platform.h"

namespace fault {

namespace fs = std::filesystem;

// A number from the environment, or the default.
inline long env_number(const char *name, long fallback) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char *end = nullptr;
    long n = std::strtol(v, &end, 0);
    return (end != v && n > 0) ? n : fallback;
}

inline std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of its own for one test, removed afterwards.
struct Folder {
    fs::path path;
    explicit Folder(const std::string &tag) {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string test = info ? info->name() : "x";
        for (char &c : test)
            if (c == '/') c = '_';  // parameterised tests
        path = fs::temp_directory_path() / ("qx_fault_" + tag + "_" + test + "_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    fs::path operator/(const std::string &name) const { return path / name; }
};

// Makes dest an exact copy of the files in src (dest emptied first).
inline void copy_folder(const fs::path &src, const fs::path &dest) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    for (const auto &e : fs::directory_iterator(src))
        if (e.is_regular_file()) fs::copy_file(e.path(), dest / e.path().filename());
}

// Every regular file of a folder, name -> bytes.
inline std::map<std::string, std::string> folder_files(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------
// The write end of the pipe to the parent, in a child.
inline int &report_fd() {
    static int fd = -1;
    return fd;
}
inline void send(const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0 && report_fd() >= 0) {
        ssize_t k = ::write(report_fd(), p, n);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}
inline void send(const std::string &s) { send(s.data(), s.size()); }

struct ChildEnd {
    bool exited = false;   // ended by _exit/pl_exit (else killed by a signal)
    int code = -1;         // exit code
    int signal = 0;        // the signal that ended it
    bool timed_out = false;
    std::string data;      // everything it sent
    std::string describe() const {
        if (timed_out) return "hung (killed after its time limit)";
        if (!exited) return "killed by signal " + std::to_string(signal);
        return "exit code " + std::to_string(code);
    }
};

// Runs body in a forked child whose current directory is dir, with a time
// limit; the child ends with _exit(0) when body returns.  The parent must
// not have started the library: the child inherits its state.
inline ChildEnd run_child(const fs::path &dir, const std::function<void()> &body, unsigned seconds = 60) {
    ChildEnd end;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return end;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return end;
    if (pid == 0) {
        ::close(pipe_fds[0]);
        report_fd() = pipe_fds[1];
        ::alarm(seconds);
        if (::chdir(dir.c_str()) != 0) _exit(98);
        body();
        _exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (;;) {
        ssize_t k = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (k <= 0) break;
        end.data.append(buffer, static_cast<size_t>(k));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.timed_out = end.signal == SIGALRM;
    }
    return end;
}

// ---------------------------------------------------------------------------
// The checker
// ---------------------------------------------------------------------------
// What a folder holds after a fresh program has opened every database in
// it, checked it and closed it again.
struct Snapshot {
    bool ok = false;
    std::string problem;                        // why not ok
    std::map<std::string, std::string> files;   // canonical bytes, see below
    // Per index file: what izcheck returned at once, and the error number
    // that taking its lock reported (0 none).
    std::map<std::string, std::pair<long, long>> checks;
};

inline bool is_dbf_name(const std::string &name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".DBF";
}

// The database checks of one file, in a child: it opens (error reports end
// the child, whose key script is empty), the header count equals the
// records the file holds, every record reads.
// The file being checked, for reports that end the checker.
inline std::string &checking() {
    static std::string name;
    return name;
}

// The memo checks of the selected database, in a child: every memo text
// of every record reads, and in a dBASE IV memo file mzcheck finds no lost
// blocks.  Sends "#memo NAME.DBT <texts, one a line>" and "#lost n" lines.
inline void check_memos_in_child() {
    DATABASE *db = dzcurrent();
    const bool dbase3 = db->header[DZ_OFF_VERSION] == DZ_VERSION_DBT3;
    std::string memo_name = mzfile_name(dzselected());
    memo_name = memo_name.substr(memo_name.find_last_of("/\\") == std::string::npos ? 0 : memo_name.find_last_of("/\\") + 1);
    std::string texts;
    int32_t lost = 0;
    bool any = false, chain_damaged = false;
    for (int16_t j = 1; j <= fznum_fields(); ++j) {
        int32_t field = fzj_ref(j);
        if (fztype(field) != 'M') continue;
        any = true;
        static char text[32767];
        checking() = memo_name + " (its texts)";
        for (int32_t i = 1; i <= dzreccount(); ++i) {
            int16_t n = dbase3 ? mtread(field, i, text, sizeof text) : mzread(field, i, text, sizeof text);
            if (n < 0) {
                send(memo_name + ": the text of record " + std::to_string(i) + " does not read\n");
                _exit(1);
            }
            texts += std::to_string(i) + ":" + std::string(text, static_cast<size_t>(n)) + "|";
        }
        if (!dbase3) {
            checking() = memo_name + " (its free chain)";
            // A memo write that fails part-way can still leave the free
            // chain damaged (docs/FAULTS.md); that counts as a state of the
            // file unless QX_SWEEP_MEMO_CHAIN is set, when it fails the check.
            const bool strict = env_number("QX_SWEEP_MEMO_CHAIN", 0) != 0;
            if (!strict) pl_script_push("Enter*5");
            uzset_last_error(0);
            const MEMO_CHECK *c = mzcheck(field);
            if (c == nullptr) {
                if (strict || uzlast_error() == 0) {
                    send(memo_name + ": mzcheck failed\n");
                    _exit(1);
                }
                chain_damaged = true;
            } else {
                lost += c->lost_blocks;
            }
        }
    }
    if (any)
        send("#memo " + memo_name + " " + texts + (chain_damaged ? " chain damaged" : " lost " + std::to_string(lost)) +
             "\n");
}

inline void check_database_in_child(const std::string &name) {
    checking() = name;
    int16_t ref = dzuse(name.c_str());
    if (ref < 0) {
        send(name + ": cannot be opened, error " + std::to_string(uzlast_error()) + "\n");
        _exit(1);
    }
    DATABASE *db = dzcurrent();
    int32_t count = dzreccount();
    if (static_cast<uint32_t>(count) != dzheader_count(db)) {
        send(name + ": header count " + std::to_string(dzheader_count(db)) + " but " + std::to_string(count) +
             " records in the file\n");
        _exit(1);
    }
    for (int32_t i = 1; i <= count; ++i) {
        if (dzgo(i) != 0) {
            send(name + ": record " + std::to_string(i) + " does not read\n");
            _exit(1);
        }
    }
    check_memos_in_child();
}

inline bool is_ndx_name(const std::string &name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".NDX";
}

// The index checks of one file, in a child, for the selected database: it
// opens, and izcheck accepts it, or accepts it after a rebuild.  Sends
// "#index NAME ok" or "#index NAME mended".
inline void check_index_in_child(const std::string &name) {
    checking() = name;
    int16_t ix = izopen(name.c_str());
    if (ix < 0) {
        send(name + ": cannot be opened, error " + std::to_string(uzlast_error()) + "\n");
        _exit(1);
    }
    // A damaged tree may make the check report a read error: the rebuild
    // is the answer to that too.
    pl_script_push("Enter*20");
    uzset_last_error(0);
    // The error that taking the lock reported (330 when the file carries
    // the mark of a program that ended while changing it), then what the
    // check found.
    int16_t lock_error = 0;
    if (izlock(ix, 1) == 0) {
        lock_error = uzlast_error();
        izunlock(ix);
    }
    int32_t r = izcheck(ix);
    send("#izcheck " + name + " " + std::to_string(r) + " " + std::to_string(lock_error) + "\n");
    if (r == 0 && uzlast_error() == 0) {
        send("#index " + name + " ok\n");
        return;
    }
    uzset_last_error(0);
    if (izreindex(ix) != 0 || izcheck(ix) != 0 || uzlast_error() != 0) {
        send(name + ": izcheck " + std::to_string(r) + " and a rebuild does not mend it\n");
        _exit(1);
    }
    send("#index " + name + " mended\n");
}

// The one checker: every database of the folder opens in a fresh program,
// holds exactly the records its header counts and reads, every index file
// opens and izcheck accepts it (at once: "index ok", or after a rebuild:
// "index mended", which stand in the snapshot for its bytes); then the bytes
// of every other file (the date bytes of a database set to 0).  A database's end-of-file mark is taken as 0x1A whatever the
// last byte holds: a length correction on opening may leave the first byte
// of a record that was never counted there, which no reader takes as data
// and the next append overwrites.
inline void report_on_exit(int code) {
    send(checking() + ": error " + std::to_string(uzlast_error()) + " reported (exit code " + std::to_string(code) + ")\n");
}

inline Snapshot check_folder(const fs::path &dir) {
    Snapshot s;
    ChildEnd end = run_child(dir, [] {
        pl_start_script("");
        pl_set_exit_hook(report_on_exit);
        pl_pin_clock(2026, 12, 24, 12, 0, 0);
        // The index files belong to the folder's database (the last one
        // opened, when there are several).
        for (const auto &e : fs::directory_iterator("."))
            if (e.is_regular_file() && is_dbf_name(e.path().filename().string()))
                check_database_in_child(e.path().filename().string());
        if (dzselected() >= 0)
            for (const auto &e : fs::directory_iterator("."))
                if (e.is_regular_file() && is_ndx_name(e.path().filename().string()))
                    check_index_in_child(e.path().filename().string());
        while (dzselected() >= 0) {
            checking() = dzcurrent()->name;
            if (dzclose() != 0) {
                send(checking() + ": close failed\n");
                _exit(1);
            }
        }
    });
    if (!end.exited || end.code != 0) {
        s.problem = end.data.empty() ? "checker " + end.describe() : end.data;
        return s;
    }
    s.files = folder_files(dir);
    for (size_t at = end.data.find("#izcheck "); at != std::string::npos; at = end.data.find("#izcheck ", at + 1)) {
        char name[UZ_PATH_ROOM] = {};
        long found = 0, error = 0;
        if (std::sscanf(end.data.c_str() + at, "#izcheck %259s %ld %ld", name, &found, &error) == 3)
            s.checks[name] = {found, error};
    }
    // A file being built beside its name (pl_create_beside) that a program
    // ending on a fatal error left behind holds nothing anyone reads; nor
    // does an index build's sort file (DT + six digits + .T + two), which
    // the next build removes.
    auto left_behind = [](const std::string &n) {
        bool beside = n.rfind(".qx", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
        bool sort_file = n.size() == 12 && n.rfind("DT", 0) == 0 && n.compare(8, 2, ".T") == 0;
        return beside || sort_file;
    };
    for (auto it = s.files.begin(); it != s.files.end();) it = left_behind(it->first) ? s.files.erase(it) : std::next(it);
    // Memo files are compared by their texts and lost blocks: a write that
    // failed may have left bytes in blocks nothing points to.
    for (size_t at = end.data.find("#memo "); at != std::string::npos; at = end.data.find("#memo ", at + 1)) {
        size_t blank = end.data.find(' ', at + 6), line_end = end.data.find('\n', at);
        s.files[end.data.substr(at + 6, blank - at - 6)] = "memo " + end.data.substr(blank + 1, line_end - blank - 1);
    }
    // Index files are compared by what the check found, not byte for byte:
    // a build may lay out the same keys in other blocks.
    for (size_t at = end.data.find("#index "); at != std::string::npos; at = end.data.find("#index ", at + 1)) {
        size_t blank = end.data.find(' ', at + 7), line_end = end.data.find('\n', at);
        s.files[end.data.substr(at + 7, blank - at - 7)] = "index " + end.data.substr(blank + 1, line_end - blank - 1);
    }
    for (auto &[name, bytes] : s.files) {
        if (!is_dbf_name(name) || bytes.size() < 12) continue;
        const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
        uint64_t expected = uzget16(b + DZ_OFF_HEADER_LENGTH) +
                            static_cast<uint64_t>(uzget32(b + DZ_OFF_COUNT)) * uzget16(b + DZ_OFF_RECORD_LENGTH) + 1;
        if (bytes.size() == expected) bytes.back() = static_cast<char>(DZ_END_OF_FILE);
        // The date of the last change is no data: a routine that failed
        // after writing and putting records back may have set it.
        for (int i = 0; i < 3; ++i) bytes[DZ_OFF_DATE + i] = 0;
    }
    s.ok = true;
    return s;
}

// The records of a database file's bytes, in file order.
inline std::vector<std::string> records_of(const std::string &bytes) {
    std::vector<std::string> records;
    if (bytes.size() < 12) return records;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t header = uzget16(b + DZ_OFF_HEADER_LENGTH), length = uzget16(b + DZ_OFF_RECORD_LENGTH);
    if (length == 0) return records;
    for (size_t at = header; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
    return records;
}

// The weaker check for a fault that never goes away, where a routine that
// moves records cannot put them back: no record of before is missing
// unless the routine meant to remove it (it is not in after), and no record
// is there that is in neither.  Records may stand twice.  Returns what is
// wrong, or an empty text.
inline std::string lost_records(const Snapshot &got, const Snapshot &before, const Snapshot &after) {
    std::string out;
    for (const auto &[name, bytes] : got.files) {
        if (!is_dbf_name(name)) continue;
        std::vector<std::string> now = records_of(bytes);
        std::vector<std::string> was, meant;
        if (before.files.count(name)) was = records_of(before.files.at(name));
        if (after.files.count(name)) meant = records_of(after.files.at(name));
        auto has = [](const std::vector<std::string> &v, const std::string &r) {
            return std::find(v.begin(), v.end(), r) != v.end();
        };
        for (const std::string &r : was)
            if (!has(now, r) && has(meant, r)) out += name + ": record \"" + r + "\" lost; ";
        for (const std::string &r : now)
            if (!has(was, r) && !has(meant, r)) out += name + ": record \"" + r + "\" from nowhere; ";
    }
    return out;
}

// True when got holds the same files as want, byte for byte, except that
// with mended_allowed (after a failure) an index file that want has
// consistent may need the rebuild the checker gave it, and a memo file with
// the same texts may have lost blocks or a damaged free chain.
inline bool same_data(const Snapshot &got, const Snapshot &want, bool mended_allowed) {
    if (got.files.size() != want.files.size()) return false;
    for (const auto &[name, bytes] : want.files) {
        auto it = got.files.find(name);
        if (it == got.files.end()) return false;
        if (it->second == bytes) continue;
        if (mended_allowed && bytes == "index ok" && it->second == "index mended") continue;
        // A memo write that failed may leave blocks that no text and no
        // free run holds (space, not text): the texts must be the same.
        auto texts = [](const std::string &m) {
            size_t at = m.rfind(" lost ");
            if (at == std::string::npos) at = m.rfind(" chain damaged");
            return m.substr(0, at);
        };
        if (mended_allowed && bytes.rfind("memo ", 0) == 0 && it->second.rfind("memo ", 0) == 0 &&
            texts(bytes) == texts(it->second))
            continue;
        return false;
    }
    return true;
}

// Readable differences between two snapshots, for failure messages.
inline std::string differences(const Snapshot &got, const Snapshot &want) {
    std::string out;
    for (const auto &[name, bytes] : want.files) {
        auto it = got.files.find(name);
        if (it == got.files.end()) {
            out += name + " missing; ";
            continue;
        }
        if (it->second == bytes) continue;
        size_t at = 0;
        while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
        out += name + " differs from byte " + std::to_string(at) + " (length " + std::to_string(it->second.size()) +
               ", expected " + std::to_string(bytes.size()) + "); ";
    }
    for (const auto &[name, bytes] : got.files)
        if (!want.files.count(name)) out += name + " unexpected; ";
    return out;
}

}  // namespace fault
