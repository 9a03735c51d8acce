// What a power cut can leave after an import that replaces a database and
// after an export over an existing file, state by state: the command runs
// in a child with the platform's recorder on, and for each point of the
// record every state the disk could hold is built (each file as far as its
// last sync plus none, some or all of its later writes; the folder as far
// as its last sync plus any of its later creates, renames and deletes).
// Each name the command replaces must hold its old file or a whole new one,
// and where old and new files stand side by side the check must refuse
// them.  Also what a failing sync leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_env.h"
#include "core/file.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using cli_test::quorix;

struct Event {
    int kind = 0;
    uint64_t inode = 0;
    int64_t offset = 0;
    std::string data, name, name2;  // names without their folder
};

std::string &event_bytes() {
    static std::string bytes;
    return bytes;
}

void put_word(std::string &out, uint64_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
void put_text(std::string &out, const std::string &t) {
    put_word(out, t.size());
    out += t;
}

void recorder(const PlFileEvent *e) {
    std::string &out = event_bytes();
    put_word(out, static_cast<uint64_t>(e->kind));
    put_word(out, e->file.inode);
    put_word(out, static_cast<uint64_t>(e->offset));
    put_text(out, e->kind == PL_EVENT_WRITE ? std::string(static_cast<const char *>(e->data), static_cast<size_t>(e->count))
                                            : std::string());
    put_text(out, e->name ? fs::path(e->name).filename().string() : "");
    put_text(out, e->name2 ? fs::path(e->name2).filename().string() : "");
}

std::vector<Event> parse(const std::string &bytes) {
    std::vector<Event> events;
    size_t at = 0;
    auto word = [&] {
        uint64_t v = 0;
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    };
    auto text = [&] {
        const size_t n = static_cast<size_t>(word());
        std::string t = at + n <= bytes.size() ? bytes.substr(at, n) : std::string();
        at += n;
        return t;
    };
    while (at < bytes.size()) {
        Event e;
        e.kind = static_cast<int>(word());
        e.inode = word();
        e.offset = static_cast<int64_t>(word());
        e.data = text();
        e.name = text();
        e.name2 = text();
        events.push_back(e);
    }
    return events;
}

// What the command did in the child: its exit code, its standard error,
// and the file events (when recorded).
struct Ran {
    int code = -1;
    std::string err;
    std::vector<Event> events;
};

// Runs `quorix args` in a child of this program, in the current folder,
// in the given sync mode, with the recorder on or a fault armed
// (kind < 0: none).
Ran run_in_child(const std::vector<std::string> &args, int16_t mode, bool record, int fault = -1, int nth = 1) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const std::string err_file = (fs::current_path().parent_path() / ("qx_power_err_" + std::to_string(::getpid()))).string();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(err, 2);
        std::vector<std::string> words{"quorix"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        uzsync_mode(mode);
        if (record) pl_set_file_recorder(recorder);
        if (fault >= 0) pl_fail_nth(fault, nth);
        const int code = cli_main(static_cast<int>(words.size()), argv.data());
        pl_set_file_recorder(nullptr);
        std::string out;
        put_word(out, static_cast<uint64_t>(code));
        out += event_bytes();
        const char *p = out.data();
        size_t n = out.size();
        while (n > 0) {
            const ssize_t k = ::write(fds[1], p, n);
            if (k <= 0) break;
            p += k;
            n -= static_cast<size_t>(k);
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::string bytes;
    char chunk[65536];
    for (ssize_t k; (k = ::read(fds[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(k));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    if (bytes.size() >= 8) {
        uint64_t code = 0;
        std::memcpy(&code, bytes.data(), 8);
        r.code = static_cast<int>(code);
        r.events = parse(bytes.substr(8));
    }
    r.err = cli_test::slurp(err_file);
    ::unlink(err_file.c_str());
    return r;
}

// ---------------------------------------------------------------------------
// The states a power cut can leave
// ---------------------------------------------------------------------------
using State = std::map<std::string, std::string>;  // name -> bytes

struct Model {
    std::vector<Event> events;
    std::vector<std::string> start;           // per model file: its bytes at the start
    std::vector<std::vector<size_t>> changes;  // per model file: its writes and set-lengths
    std::vector<std::vector<size_t>> syncs;
    std::vector<int> file_of;                  // per event: its model file, or -1
    std::map<std::string, int> start_names;
    std::vector<size_t> folder_changes, folder_syncs;
};

Model build_model(const fs::path &dir, const std::vector<Event> &events) {
    Model m;
    m.events = events;
    std::map<uint64_t, int> current;
    auto add = [&m](const std::string &bytes) {
        m.start.push_back(bytes);
        m.changes.emplace_back();
        m.syncs.emplace_back();
        return static_cast<int>(m.start.size() - 1);
    };
    for (const auto &e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        const int f = add(cli_test::slurp(e.path().string()));
        current[static_cast<uint64_t>(st.st_ino)] = f;
        m.start_names[e.path().filename().string()] = f;
    }
    m.file_of.assign(events.size(), -1);
    for (size_t i = 0; i < events.size(); ++i) {
        const Event &e = events[i];
        switch (e.kind) {
        case PL_EVENT_CREATE:
            current[e.inode] = add("");
            m.file_of[i] = current[e.inode];
            m.folder_changes.push_back(i);
            break;
        case PL_EVENT_WRITE:
        case PL_EVENT_SET_LENGTH:
        case PL_EVENT_SYNC:
            if (!current.count(e.inode)) break;
            m.file_of[i] = current[e.inode];
            (e.kind == PL_EVENT_SYNC ? m.syncs : m.changes)[static_cast<size_t>(m.file_of[i])].push_back(i);
            break;
        case PL_EVENT_RENAME:
        case PL_EVENT_DELETE: m.folder_changes.push_back(i); break;
        case PL_EVENT_SYNC_FOLDER: m.folder_syncs.push_back(i); break;
        default: break;
        }
    }
    return m;
}

void apply(std::string &bytes, const Event &e) {
    if (e.kind == PL_EVENT_SET_LENGTH) {
        bytes.resize(static_cast<size_t>(e.offset), '\0');
        return;
    }
    const size_t end = static_cast<size_t>(e.offset) + e.data.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(e.offset), e.data.size(), e.data);
}

long last_below(const std::vector<size_t> &v, size_t point) {
    long found = -1;
    for (size_t i : v)
        if (i < point) found = static_cast<long>(i);
    return found;
}

// The names of the folder and the model files they lead to, at a point,
// with which of the unsynced folder changes applied.
std::map<std::string, int> names_at(const Model &m, size_t point, const std::vector<bool> &taken) {
    std::map<std::string, int> names = m.start_names;
    const long synced = last_below(m.folder_syncs, point);
    size_t pending = 0;
    for (size_t i : m.folder_changes) {
        if (i >= point) break;
        bool take = static_cast<long>(i) < synced;
        if (!take) take = pending < taken.size() && taken[pending++];
        if (!take) continue;
        const Event &e = m.events[i];
        if (e.kind == PL_EVENT_CREATE) {
            names[e.name] = m.file_of[i];
        } else if (e.kind == PL_EVENT_RENAME) {
            auto it = names.find(e.name);
            if (it == names.end()) continue;
            const int f = it->second;
            names.erase(it);
            names[e.name2] = f;
        } else {
            names.erase(e.name);
        }
    }
    return names;
}

// A file's bytes at a point: its synced changes, and of the later ones
// those whose bit is set in mask.
std::string bytes_at(const Model &m, int f, size_t point, uint64_t mask) {
    std::string bytes = m.start[static_cast<size_t>(f)];
    const long synced = last_below(m.syncs[static_cast<size_t>(f)], point);
    size_t k = 0;
    for (size_t i : m.changes[static_cast<size_t>(f)]) {
        if (i >= point) break;
        if (static_cast<long>(i) < synced) {
            apply(bytes, m.events[i]);
        } else {
            if (k >= 64 || ((mask >> k) & 1u)) apply(bytes, m.events[i]);
            ++k;
        }
    }
    return bytes;
}

size_t unsynced(const std::vector<size_t> &changes, const std::vector<size_t> &syncs, size_t point) {
    const long synced = last_below(syncs, point);
    size_t n = 0;
    for (size_t i : changes)
        if (i < point && static_cast<long>(i) >= synced) ++n;
    return n;
}

// Any subset of n changes when there are few, else each prefix.
std::vector<uint64_t> choices(size_t n) {
    std::vector<uint64_t> out;
    if (n <= 6) {
        for (uint64_t mask = 0; mask < (1ull << n); ++mask) out.push_back(mask);
    } else {
        for (size_t k = 0; k <= n; ++k) out.push_back(k >= 64 ? ~0ull : (1ull << k) - 1);
    }
    return out;
}

// The states of the watched names a power cut at any point could leave
// (each distinct state once).
std::set<State> power_cut_states(const Model &m, const std::set<std::string> &watched) {
    std::set<State> out;
    for (size_t point = 0; point <= m.events.size(); ++point) {
        const size_t folder = unsynced(m.folder_changes, m.folder_syncs, point);
        for (uint64_t folder_mask : choices(folder)) {
            std::vector<bool> taken(folder);
            for (size_t b = 0; b < folder; ++b) taken[b] = b >= 64 || ((folder_mask >> b) & 1u);
            const std::map<std::string, int> names = names_at(m, point, taken);
            // Each watched file with any choice of its unsynced writes, the
            // others with none or all of theirs.
            std::map<std::string, std::vector<uint64_t>> file_choices;
            for (const std::string &w : watched) {
                auto it = names.find(w);
                if (it == names.end()) continue;
                const size_t f = static_cast<size_t>(it->second);
                file_choices[w] = choices(unsynced(m.changes[f], m.syncs[f], point));
            }
            for (uint64_t others : {0ull, ~0ull}) {
                State base;
                for (const auto &[w, c] : file_choices) base[w] = bytes_at(m, names.at(w), point, others);
                out.insert(base);
                for (const auto &[w, c] : file_choices) {
                    for (uint64_t mask : c) {
                        State s = base;
                        s[w] = bytes_at(m, names.at(w), point, mask);
                        out.insert(s);
                    }
                }
            }
        }
    }
    return out;
}

// The whole versions of each watched name: its bytes at the start, the
// bytes of each file renamed onto it as they were then, and its bytes at
// the end (every write applied).
std::map<std::string, std::vector<std::string>> whole_versions(const Model &m, const std::set<std::string> &watched) {
    std::map<std::string, std::vector<std::string>> versions;
    auto full = [&m](int f, size_t point) { return bytes_at(m, f, point, ~0ull); };
    const std::vector<bool> every(m.folder_changes.size(), true);
    for (size_t i = 0; i < m.events.size(); ++i) {
        const Event &e = m.events[i];
        if (e.kind != PL_EVENT_RENAME || !watched.count(e.name2)) continue;
        const std::map<std::string, int> names = names_at(m, i, every);
        if (names.count(e.name)) versions[e.name2].push_back(full(names.at(e.name), i));
    }
    const std::map<std::string, int> end = names_at(m, m.events.size(), every);
    for (const std::string &w : watched)
        if (end.count(w)) versions[w].push_back(full(end.at(w), m.events.size()));
    return versions;
}

std::string describe(const State &s, const std::map<std::string, std::string> &old,
                     const std::map<std::string, std::string> &final_bytes) {
    std::string out;
    for (const auto &[name, bytes] : s) {
        out += name + " (" + std::to_string(bytes.size()) + " bytes, ";
        out += old.count(name) && old.at(name) == bytes ? "old" : final_bytes.at(name) == bytes ? "new" : "between";
        out += ") ";
    }
    return out;
}

class CliPowerCut : public TempDirTest, public ::testing::WithParamInterface<int16_t> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory("work");
        fs::current_path("work");
        cli_test::make_people();
        cli_test::make_index("PEOPLE.NDX", "NAME");
        write_file("OUT.csv", "the old export\r\n");
        write_file("in.csv", "NAME,NOTES\r\nZed,\"A new text, long enough to need blocks of its own.\"\r\nYan,\r\n");
        fs::current_path("..");
    }

    // Runs the command on the files of work/ with the recorder on, then
    // checks every state a power cut could leave on the watched names:
    // each holds its old bytes or a whole new version; old and new side by
    // side must make `quorix check` report a problem (exit 1).
    void check_states(const std::vector<std::string> &args, const std::set<std::string> &watched,
                      const std::vector<std::string> &check_args) {
        std::map<std::string, std::string> old;
        for (const std::string &w : watched)
            if (fs::exists("work/" + w)) old[w] = read_file("work/" + w);
        fs::copy("work", "before", fs::copy_options::recursive);
        fs::current_path("work");
        const Ran ran = run_in_child(args, GetParam(), true);
        fs::current_path("..");
        ASSERT_EQ(ran.code, 0) << ran.err;
        const Model m = build_model("before", ran.events);
        const auto versions = whole_versions(m, watched);
        std::map<std::string, std::string> final_bytes;
        for (const std::string &w : watched) {
            ASSERT_TRUE(versions.count(w)) << w << " was not replaced";
            final_bytes[w] = versions.at(w).back();
            EXPECT_EQ(final_bytes[w], read_file("work/" + w)) << "the model's end differs from the files: " << w;
        }
        const std::set<State> states = power_cut_states(m, watched);
        bool seen_old = false, seen_new = false;
        for (const State &s : states) {
            bool all_old = true, all_new = true, whole = true;
            for (const std::string &w : watched) {
                auto it = s.find(w);
                if (it == s.end()) {
                    all_new = false;
                    if (old.count(w)) whole = false;
                    continue;
                }
                const std::vector<std::string> &v = versions.at(w);
                const bool is_old = old.count(w) && old.at(w) == it->second;
                whole = whole && (is_old || std::find(v.begin(), v.end(), it->second) != v.end());
                all_old = all_old && is_old;
                all_new = all_new && it->second == final_bytes.at(w);
            }
            EXPECT_TRUE(whole) << "a name holds neither its old file nor a whole new one: " << describe(s, old, final_bytes);
            seen_old = seen_old || all_old;
            seen_new = seen_new || all_new;
            if (!whole || all_old || all_new) continue;
            fs::remove_all("state");
            fs::create_directory("state");
            for (const auto &[name, bytes] : s) write_file("state/" + name, bytes);
            const cli_test::Run checked = quorix(check_args);
            EXPECT_EQ(checked.code, 1) << "old and new side by side pass the check: " << describe(s, old, final_bytes)
                                       << checked.out << checked.err;
        }
        EXPECT_TRUE(seen_old);
        EXPECT_TRUE(seen_new);
        if (check_args.empty()) return;
        // The end itself passes the check.
        fs::remove_all("state");
        fs::create_directory("state");
        for (const std::string &w : watched) write_file("state/" + w, final_bytes.at(w));
        const cli_test::Run checked = quorix(check_args);
        EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    }
};

TEST_P(CliPowerCut, AnImportThatReplacesLeavesTheOldFilesOrTheNewOnes) {
    check_states({"import", "in.csv", "--into", "PEOPLE.DBF", "--fields", "NAME C 20, NOTES M", "--index",
                  "NAME:PEOPLE.NDX", "--replace", "--quiet"},
                 {"PEOPLE.DBF", "PEOPLE.DBT", "PEOPLE.NDX"}, {"check", "state/PEOPLE.DBF", "state/PEOPLE.NDX"});
}

TEST_P(CliPowerCut, AnExportOverAFileLeavesTheOldOneOrTheNewOne) {
    check_states({"export", "PEOPLE.DBF", "--output", "OUT.csv", "--quiet"}, {"OUT.csv"}, {});
}

INSTANTIATE_TEST_SUITE_P(SyncModes, CliPowerCut, ::testing::Values(UZ_SYNC_NORMAL, UZ_SYNC_FULL),
                         [](const ::testing::TestParamInfo<int16_t> &info) {
                             return std::string(uzsync_name(info.param));
                         });

// A sync that fails before the renames leaves the old files byte for byte
// and no file of the command's own; a folder sync that fails after a
// rename leaves the new files in place, and says that a power cut may
// still undo them (exit 2, never success).
class CliSyncFault : public TempDirTest {};

TEST_F(CliSyncFault, ImportAndExportLeaveTheOldFilesOrSayTheNewOnesMayNotLast) {
    struct Case {
        std::vector<std::string> args;
        int fault;
        bool in_place;
    };
    const std::vector<std::string> import_args = {"import", "in.csv", "--into", "PEOPLE.DBF", "--fields",
                                                  "NAME C 20, NOTES M", "--index", "NAME:PEOPLE.NDX", "--replace",
                                                  "--quiet"};
    const std::vector<std::string> export_args = {"export", "PEOPLE.DBF", "--output", "OUT.csv", "--quiet"};
    const Case cases[] = {
        {import_args, PL_FAULT_SYNC, false},
        {import_args, PL_FAULT_SYNC_FOLDER, true},
        {export_args, PL_FAULT_SYNC, false},
        {export_args, PL_FAULT_SYNC_FOLDER, true},
    };
    const std::vector<std::string> names = {"PEOPLE.DBF", "PEOPLE.DBT", "PEOPLE.NDX", "OUT.csv"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.fault == PL_FAULT_SYNC ? ", a file's sync" : ", a folder's sync"));
        fs::remove_all("work");
        fs::create_directory("work");
        fs::current_path("work");
        cli_test::make_people();
        cli_test::make_index("PEOPLE.NDX", "NAME");
        write_file("OUT.csv", "the old export\r\n");
        write_file("in.csv", "NAME,NOTES\r\nZed,A new text.\r\n");
        std::map<std::string, std::string> old;
        for (const std::string &n : names) old[n] = read_file(n);
        const Ran ran = run_in_child(c.args, UZ_SYNC_NORMAL, false, c.fault, 1);
        EXPECT_EQ(ran.code, 2) << ran.err;
        const bool says = ran.err.find("a power cut may still undo it (its folder was not synced): Input/output error") !=
                          std::string::npos;
        EXPECT_EQ(says, c.in_place) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        const bool exported = c.args[0] == "export";
        for (const std::string &n : names) {
            const bool target = exported ? n == "OUT.csv" : n != "OUT.csv";
            EXPECT_EQ(read_file(n) != old[n], c.in_place && target) << n;
        }
        for (const auto &e : fs::directory_iterator(".")) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(n.rfind(".qx", 0) != 0 && n.rfind("QXIMP", 0) != 0) << n << " left behind";
        }
        if (c.in_place && !exported) {
            const cli_test::Run checked = quorix({"check", "PEOPLE.DBF", "PEOPLE.NDX"});
            EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
        }
        fs::current_path("..");
    }
}

}  // namespace
