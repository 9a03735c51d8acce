// The crash-state simulator: what a power cut can leave, checked state by
// state.
//
// A child runs one operation with the platform's recorder on; every write,
// set-length, create, rename, delete and sync it made comes back as a list
// of events, and every call that returned success as an acknowledgement in
// the same list.  For each point of that list the states a power cut could
// leave are built (the model of the published crash-consistency studies):
// every file as far as its last sync, then each file with any prefix of its
// later writes (any subset when there are at most six: a disk may write a
// file's pages in any order), and the folder with any subset of the names
// made, renamed or deleted since its last sync.  A fresh program then checks each state:
// every database opens (or gives its error and opens the next time), every
// record is one the run could have written and stands once, the records the
// mode promises are there, every memo text reads and belongs to its record,
// and every index is whole (izcheck 0) or carries the change mark (330).
//
// QX_CRASH_STATES_OFF=1 also runs mode off and prints, per operation, how
// many states it leaves broken (it makes no promise); QX_CRASH_STATES_ALL=1
// checks every point instead of a sample of the longer runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/file.h"
#include "extended/extended.h"
#include "fault/fault_util.h"
#include "memo/memo.h"
#include "ndx/ndx.h"

namespace {

namespace fs = std::filesystem;
using fault::ChildEnd;
using fault::run_child;
using fault::send;

// ---------------------------------------------------------------------------
// Records the run can write: ID and a NAME that spells the ID and a version,
// and memo texts that spell both as well, so that a record or text made of
// pieces of others, zeros or stale bytes never passes for a real one.
// ---------------------------------------------------------------------------
const FIELD_INFO kPlain[] = {{"ID", 'C', 6, 0, 0}, {"NAME", 'C', 12, 0, 0}};
const FIELD_INFO kMemo[] = {{"ID", 'C', 6, 0, 0}, {"NAME", 'C', 12, 0, 0}, {"NOTES", 'M', 10, 0, 0}};
// Records of 2,019 bytes: 32 fill the buffer of the whole-file lock, so a
// few dozen writes under it make several writes of the buffer.
const FIELD_INFO kWide[] = {{"ID", 'C', 6, 0, 0}, {"NAME", 'C', 12, 0, 0}, {"PAD", 'C', 2000, 0, 0}};

std::string name_of(int id, int version) { return "R" + std::to_string(id) + "v" + std::to_string(version); }

// A memo text of id and version, of a length that the version sets.
std::string text_of(int id, int version, int length) {
    std::string piece = "T" + std::to_string(id) + "v" + std::to_string(version) + ";";
    std::string t;
    while (static_cast<int>(t.size()) < length) t += piece;
    t.resize(static_cast<size_t>(length));
    return t;
}

// Sets the fields of the record buffer and writes record n (0 appends).
void put_record(int n, int id, int version) {
    fzreplace(fzref("ID"), std::to_string(id).c_str());
    fzreplace(fzref("NAME"), name_of(id, version).c_str());
    if (dzwrite(n) != 0) _exit(3);
}

void put_text(int n, int id, int version, int length) {
    std::string t = text_of(id, version, length);
    if (mzwrite(fzref("NOTES"), n, t.data(), static_cast<int16_t>(t.size())) != static_cast<int16_t>(t.size()))
        _exit(4);
}

// ---------------------------------------------------------------------------
// Recording (in the child that runs the operation)
// ---------------------------------------------------------------------------
constexpr int kAck = 100;

struct Event {
    int kind = 0;
    uint64_t inode = 0;
    int64_t offset = 0;
    std::string data, name, name2;
};

std::string &log_bytes() {
    static std::string s;
    return s;
}

void put_word(std::string &out, uint64_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
void put_text_field(std::string &out, const std::string &t) {
    put_word(out, t.size());
    out += t;
}

void append_event(int kind, uint64_t inode, int64_t offset, const std::string &data, const std::string &name,
                  const std::string &name2) {
    std::string &out = log_bytes();
    put_word(out, static_cast<uint64_t>(kind));
    put_word(out, inode);
    put_word(out, static_cast<uint64_t>(offset));
    put_text_field(out, data);
    put_text_field(out, name);
    put_text_field(out, name2);
}

void recorder(const PlFileEvent *e) {
    std::string data;
    if (e->kind == PL_EVENT_WRITE) data.assign(static_cast<const char *>(e->data), static_cast<size_t>(e->count));
    append_event(e->kind, e->file.inode, e->offset, data, e->name ? e->name : "", e->name2 ? e->name2 : "");
}

// What the run reports done: "have ID VERSION" (the record, at that version
// or a later one), "gone ID", "deleted ID", "text ID VERSION", "file NAME"
// (a file put in place, which every mode but off keeps).
void ack(const std::string &what) { append_event(kAck, 0, 0, what, "", ""); }

std::vector<Event> parse_events(const std::string &bytes) {
    std::vector<Event> events;
    size_t at = 0;
    auto word = [&] {
        uint64_t v = 0;
        if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    };
    auto text = [&] {
        size_t n = static_cast<size_t>(word());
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
        e.name = fs::path(text()).filename().string();
        e.name2 = fs::path(text()).filename().string();
        events.push_back(e);
    }
    return events;
}

// ---------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------
struct Operation {
    const char *name;
    std::function<void()> setup;  // makes the files (not recorded)
    std::function<void()> run;    // the operation, with its acknowledgements
    std::set<int> keep;           // IDs that every state of every mode but off holds
};

void make(const FIELD_INFO *fields, int16_t n, int records) {
    if (dzcreate("DATA", n, fields, 0) < 0) _exit(2);
    for (int id = 1; id <= records; ++id) put_record(0, id, 1);
}

void make_texts(int records, int length) {
    make(kMemo, 3, records);
    for (int id = 1; id <= records; ++id) put_text(id, id, 1, length);
}

// Three records with texts of 100 bytes and a fourth without one.
void make_texts_and_a_record() {
    make_texts(3, 100);
    dzgo(0);
    put_record(0, 4, 1);
}

// Appends record id (from a blank buffer, so that it names no text of the
// record before) and writes its text.
void put_new_record_with_text(int id, int length) {
    dzgo(0);
    put_record(0, id, 1);
    put_text(id, id, 1, length);
}

std::set<int> ids(int from, int to, std::set<int> without = {}) {
    std::set<int> s;
    for (int i = from; i <= to; ++i)
        if (!without.count(i)) s.insert(i);
    return s;
}

const std::vector<Operation> &operations() {
    static const std::vector<Operation> table = {
        {"create over an old file", [] { make_texts(3, 100); },
         [] {
             if (dzcreate("DATA", 3, kMemo, 0) < 0) _exit(5);
             ack("file DATA.DBF");
             put_record(0, 10, 1);
             ack("have 10 1");
         },
         {}},
        {"append", [] { make(kPlain, 2, 3); },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             for (int id = 4; id <= 6; ++id) {
                 put_record(0, id, 1);
                 ack("have " + std::to_string(id) + " 1");
             }
         },
         ids(1, 3)},
        {"rewrite", [] { make(kPlain, 2, 4); },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             for (int id : {2, 3}) {
                 if (dzgo(id) != 0) _exit(6);
                 put_record(id, id, 2);
                 ack("have " + std::to_string(id) + " 2");
             }
         },
         ids(1, 4)},
        {"delete", [] { make(kPlain, 2, 4); },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             for (int id : {2, 3}) {
                 if (dzdelete(id) != 0) _exit(6);
                 ack("deleted " + std::to_string(id));
             }
         },
         ids(1, 4)},
        {"pack",
         [] {
             make(kPlain, 2, 8);
             for (int id : {2, 4, 5, 7}) dzdelete(id);
         },
         [] {
             if (dzuse("DATA") < 0 || dzpack() != 0) _exit(5);
             for (int id : {2, 4, 5, 7}) ack("gone " + std::to_string(id));
         },
         {1, 3, 6, 8}},
        {"zap", [] { make(kPlain, 2, 8); },
         [] {
             if (dzuse("DATA") < 0 || dzzap(3, 5) != 0) _exit(5);
             for (int id : {3, 4, 5}) ack("gone " + std::to_string(id));
         },
         {1, 2, 6, 7, 8}},
        {"izindex over an old index",
         [] {
             make(kPlain, 2, 6);
             if (izindex("DATA", "ID", 0, 0) < 0) _exit(2);
         },
         [] {
             if (dzuse("DATA") < 0 || izindex("DATA", "NAME", 0, 0) < 0) _exit(5);
             ack("file DATA.NDX");
         },
         ids(1, 6)},
        {"key-changing rewrites with two indexes",
         [] {
             make(kPlain, 2, 6);
             if (izindex("BYID", "ID", 0, 0) < 0 || izindex("BYNAME", "NAME", 0, 0) < 0) _exit(2);
         },
         [] {
             if (dzuse("DATA") < 0 || izopen("BYID") < 0 || izopen("BYNAME") < 0) _exit(5);
             for (int id : {2, 5}) {
                 if (dzgo(id) != 0) _exit(6);
                 put_record(id, id, 2);
                 if (dzunlock(-1) != 0) _exit(7);
                 ack("have " + std::to_string(id) + " 2");
             }
             put_record(0, 7, 1);
             if (dzunlock(-1) != 0) _exit(7);
             ack("have 7 1");
         },
         ids(1, 6)},
        {"mzwrite that grows a text", [] { make_texts(3, 100); },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             put_text(2, 2, 2, 1500);
             ack("text 2 2");
         },
         ids(1, 3)},
        {"mzwrite that shrinks a text", [] { make_texts(3, 1500); },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             put_text(1, 1, 2, 40);
             ack("text 1 2");
         },
         ids(1, 3)},
        {"mzwrite at the end of the file",
         [] {
             make_texts(3, 100);
             put_text(1, 1, 2, 40);  // a free run the new text does not fit
         },
         [] {
             if (dzuse("DATA") < 0) _exit(5);
             put_text(3, 3, 2, 3000);
             ack("text 3 2");
         },
         ids(1, 3)},
        {"mzwrite under the whole-file lock", make_texts_and_a_record,
         [] {
             if (dzuse("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             put_text(2, 2, 2, 700);
             put_text(4, 4, 1, 600);  // at the end: the freed block is too small
             // A new record whose text waits with it until the lock goes.
             put_new_record_with_text(5, 600);
             if (dzunlock(-1) != 0) _exit(7);
             for (const char *a : {"text 2 2", "text 4 1", "have 5 1", "text 5 1"}) ack(a);
         },
         ids(1, 4)},
        {"mzwrite under the whole-file lock, a rewrite after waiting texts", make_texts_and_a_record,
         [] {
             if (dzuse("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             put_text(4, 4, 1, 600);
             put_new_record_with_text(5, 600);
             // Its old text goes back to the chain once record 5 and its
             // text are out.
             put_text(2, 2, 2, 700);
             if (dzunlock(-1) != 0) _exit(7);
             for (const char *a : {"text 4 1", "have 5 1", "text 5 1", "text 2 2"}) ack(a);
         },
         ids(1, 4)},
        {"mzconvert",
         [] {
             make(kMemo, 3, 2);
             dzclose();
             std::string dbt(512, '\0');
             dbt[0] = 1;
             dbt[4] = 0x1A;
             fault::write_file("DATA.DBT", dbt);
             std::string dbf = fault::read_file("DATA.DBF");
             dbf[0] = static_cast<char>(0x83);
             fault::write_file("DATA.DBF", dbf);
             if (dzuse("DATA") < 0) _exit(2);
             for (int id = 1; id <= 2; ++id) {
                 std::string t = text_of(id, 1, 600);
                 if (mtwrite(fzref("NOTES"), id, t.data(), static_cast<int16_t>(t.size())) < 0) _exit(2);
             }
         },
         [] {
             if (mzconvert("DATA") != 0) _exit(5);
             ack("converted");
         },
         ids(1, 2)},
        {"appends under the whole-file lock", [] { make(kWide, 3, 3); },
         [] {
             if (dzuse("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             for (int id = 4; id <= 75; ++id) put_record(0, id, 1);
             if (dzunlock(-1) != 0) _exit(7);
             for (int id = 4; id <= 75; ++id) ack("have " + std::to_string(id) + " 1");
         },
         ids(1, 3)},
        {"rewrites and deletes under the whole-file lock", [] { make(kWide, 3, 40); },
         [] {
             if (dzuse("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             for (int id = 2; id <= 36; ++id) {
                 if (dzgo(id) != 0) _exit(6);
                 put_record(id, id, 2);
                 if (id % 15 == 5 && dzdelete(id) != 0) _exit(6);
             }
             if (dzunlock(-1) != 0) _exit(7);
             for (int id = 2; id <= 36; ++id) {
                 ack("have " + std::to_string(id) + " 2");
                 if (id % 15 == 5) ack("deleted " + std::to_string(id));
             }
         },
         ids(1, 40)},
        {"indexed appends and rewrites under the whole-file lock",
         [] {
             make(kWide, 3, 3);
             if (izindex("DATA", "NAME", 0, 0) < 0) _exit(2);
         },
         [] {
             if (dzuse("DATA") < 0 || izopen("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             for (int id = 4; id <= 40; ++id) put_record(0, id, 1);
             for (int id : {2, 38}) {
                 if (dzgo(id) != 0) _exit(6);
                 put_record(id, id, 2);
             }
             if (dzunlock(-1) != 0) _exit(7);
             for (int id = 4; id <= 40; ++id) ack("have " + std::to_string(id) + " 1");
             for (int id : {2, 38}) ack("have " + std::to_string(id) + " 2");
         },
         ids(1, 3)},
        {"mzwrite under the whole-file lock, beside rewrites waiting in the block", [] { make_texts(3, 100); },
         [] {
             if (dzuse("DATA") < 0 || dzlock(-1, 1) != 0) _exit(5);
             if (dzgo(1) != 0) _exit(6);
             put_record(1, 1, 2);  // waits in the block
             put_text(2, 2, 2, 1500);
             put_text(3, 3, 2, 40);
             if (dzunlock(-1) != 0) _exit(7);
             ack("have 1 2");
             ack("text 2 2");
             ack("text 3 2");
         },
         ids(1, 3)},
        {"xzinsert",
         [] {
             make(kPlain, 2, 6);
             if (izindex("DATA", "ID", 0, 0) < 0) _exit(2);
         },
         [] {
             if (dzuse("DATA") < 0 || izopen("DATA") < 0) _exit(5);
             fzreplace(fzref("ID"), "50");
             fzreplace(fzref("NAME"), name_of(50, 1).c_str());
             if (xzinsert(3) != 0) _exit(6);
             ack("have 50 1");
         },
         ids(1, 6)},
    };
    return table;
}

// ---------------------------------------------------------------------------
// Building the states
// ---------------------------------------------------------------------------
// A file of the model: its bytes at the start and the events that changed
// it.  An inode made anew (a create) is a new file of the model.
struct ModelFile {
    std::string start;
    std::vector<size_t> changes;  // indexes of its write and set-length events
    std::vector<size_t> syncs;
};

struct Model {
    std::vector<Event> events;
    std::vector<ModelFile> files;
    std::vector<int> file_of;  // per event: the model file it touches, -1
    std::map<std::string, int> start_names;
    std::vector<size_t> folder_changes;  // create, rename, delete events
    std::vector<size_t> folder_syncs;
};

struct StartFile {
    std::string name;
    uint64_t inode;
    std::string bytes;
};

// The files of a folder with their inodes (which the run's events name).
std::vector<StartFile> read_start(const fs::path &dir) {
    std::vector<StartFile> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        files.push_back({e.path().filename().string(), static_cast<uint64_t>(st.st_ino), fault::read_file(e.path())});
    }
    return files;
}

Model build_model(const std::vector<StartFile> &start, std::vector<Event> events) {
    Model m;
    m.events = std::move(events);
    std::map<uint64_t, int> current;
    for (const StartFile &f : start) {
        m.files.push_back({f.bytes, {}, {}});
        current[f.inode] = static_cast<int>(m.files.size() - 1);
        m.start_names[f.name] = static_cast<int>(m.files.size() - 1);
    }
    m.file_of.assign(m.events.size(), -1);
    for (size_t i = 0; i < m.events.size(); ++i) {
        const Event &e = m.events[i];
        switch (e.kind) {
            case PL_EVENT_CREATE:
                m.files.push_back({});
                current[e.inode] = static_cast<int>(m.files.size() - 1);
                m.file_of[i] = current[e.inode];
                m.folder_changes.push_back(i);
                break;
            case PL_EVENT_WRITE:
            case PL_EVENT_SET_LENGTH:
            case PL_EVENT_SYNC:
                if (!current.count(e.inode)) break;  // a file outside the folder's model (sort runs)
                m.file_of[i] = current[e.inode];
                (e.kind == PL_EVENT_SYNC ? m.files[static_cast<size_t>(m.file_of[i])].syncs
                                         : m.files[static_cast<size_t>(m.file_of[i])].changes)
                    .push_back(i);
                break;
            case PL_EVENT_RENAME:
            case PL_EVENT_DELETE: m.folder_changes.push_back(i); break;
            case PL_EVENT_SYNC_FOLDER: m.folder_syncs.push_back(i); break;
            default: break;
        }
    }
    return m;
}

void apply_change(std::string &bytes, const Event &e) {
    if (e.kind == PL_EVENT_SET_LENGTH) {
        bytes.resize(static_cast<size_t>(e.offset), '\0');
        return;
    }
    const size_t end = static_cast<size_t>(e.offset) + e.data.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(e.offset), e.data.size(), e.data);
}

// The last index in v below point, or -1.
long last_below(const std::vector<size_t> &v, size_t point) {
    long found = -1;
    for (size_t i : v)
        if (i < point) found = static_cast<long>(i);
    return found;
}

using State = std::map<std::string, std::string>;  // name -> bytes

// One state at a point: for each model file, how many of its unsynced
// changes are applied (missing: none); which unsynced folder changes are.
State make_state(const Model &m, size_t point, const std::map<int, uint64_t> &applied,
                 const std::vector<bool> &folder_applied) {
    std::map<std::string, int> names = m.start_names;
    const long synced_folder = last_below(m.folder_syncs, point);
    size_t pending = 0;
    for (size_t i : m.folder_changes) {
        if (i >= point) break;
        bool take = static_cast<long>(i) < synced_folder;
        if (!take) take = pending < folder_applied.size() && folder_applied[pending++];
        if (!take) continue;
        const Event &e = m.events[i];
        if (e.kind == PL_EVENT_CREATE) {
            names[e.name] = m.file_of[i];
        } else if (e.kind == PL_EVENT_RENAME) {
            auto it = names.find(e.name);
            if (it == names.end()) continue;
            int f = it->second;
            names.erase(it);
            names[e.name2] = f;
        } else {
            names.erase(e.name);
        }
    }
    State s;
    for (const auto &[name, f] : names) {
        const ModelFile &file = m.files[static_cast<size_t>(f)];
        const long synced = last_below(file.syncs, point);
        std::string bytes = file.start;
        // Bit k of the mask: the file's k-th unsynced change is applied.
        const uint64_t mask = applied.count(f) ? applied.at(f) : 0;
        size_t k = 0;
        for (size_t i : file.changes) {
            if (i >= point) break;
            if (static_cast<long>(i) < synced) {
                apply_change(bytes, m.events[i]);
            } else {
                if (k >= 64 || ((mask >> k) & 1u)) apply_change(bytes, m.events[i]);
                ++k;
            }
        }
        s[name] = bytes;
    }
    return s;
}

// The unsynced changes of each file and of the folder at a point.
std::map<int, size_t> unsynced_changes(const Model &m, size_t point) {
    std::map<int, size_t> n;
    for (size_t f = 0; f < m.files.size(); ++f) {
        const long synced = last_below(m.files[f].syncs, point);
        for (size_t i : m.files[f].changes)
            if (i < point && static_cast<long>(i) >= synced) ++n[static_cast<int>(f)];
    }
    return n;
}
size_t unsynced_folder_changes(const Model &m, size_t point) {
    const long synced = last_below(m.folder_syncs, point);
    size_t n = 0;
    for (size_t i : m.folder_changes)
        if (i < point && static_cast<long>(i) >= synced) ++n;
    return n;
}

// Every state a power cut at the point could leave (see the top).
std::vector<State> states_at(const Model &m, size_t point) {
    std::vector<State> out;
    const std::map<int, size_t> pending = unsynced_changes(m, point);
    const size_t folder = unsynced_folder_changes(m, point);
    const std::vector<bool> no_folder(folder, false), all_folder(folder, true);
    std::map<int, uint64_t> all;
    for (const auto &[f, n] : pending) all[f] = ~0ull;
    // The folder: any subset of its unsynced changes (up to 2^6), with the
    // files as synced and as written.
    std::vector<std::vector<bool>> subsets;
    if (folder <= 6) {
        for (unsigned mask = 0; mask < (1u << folder); ++mask) {
            std::vector<bool> v(folder);
            for (size_t b = 0; b < folder; ++b) v[b] = (mask >> b) & 1u;
            subsets.push_back(v);
        }
    } else {
        for (size_t k = 0; k <= folder; ++k) {
            std::vector<bool> v(folder, false);
            for (size_t b = 0; b < k; ++b) v[b] = true;
            subsets.push_back(v);
        }
    }
    for (const auto &v : subsets) {
        out.push_back(make_state(m, point, {}, v));
        out.push_back(make_state(m, point, all, v));
    }
    // Each file with any prefix of its unsynced writes (and, when there are
    // few, any subset: the disk may write a file's pages in any order), the
    // others as synced and as written.
    for (const auto &[f, n] : pending) {
        std::vector<uint64_t> masks;
        if (n <= 6) {
            for (uint64_t mask = 1; mask + 1 < (1ull << n); ++mask) masks.push_back(mask);
        } else {
            for (size_t k = 1; k < n; ++k) masks.push_back((1ull << k) - 1);
        }
        for (uint64_t mask : masks) {
            for (const auto &others : {std::map<int, uint64_t>{}, all}) {
                std::map<int, uint64_t> applied = others;
                applied[f] = mask;
                out.push_back(make_state(m, point, applied, no_folder));
                out.push_back(make_state(m, point, applied, all_folder));
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Checking one state
// ---------------------------------------------------------------------------
struct Found {
    std::string problem;  // the checker's own findings (opening, reading)
    struct Record {
        char flag;
        std::string id, name, text;
        bool has_text = false;
    };
    std::map<std::string, std::vector<Record>> records;  // database -> records
    std::map<std::string, std::pair<long, long>> indexes;  // name -> izcheck, lock error
};

std::string field_text(int32_t field) {
    const char *t = fzstr(field);
    std::string s = t ? t : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// In the checker child: one line per finding.
void check_in_child() {
    pl_start_script("Enter*200");
    std::vector<std::string> dbfs, ndxs;
    for (const auto &e : fs::directory_iterator(".")) {
        const std::string n = e.path().filename().string();
        if (fault::is_dbf_name(n)) dbfs.push_back(n);
        if (fault::is_ndx_name(n)) ndxs.push_back(n);
    }
    for (const std::string &name : dbfs) {
        uzset_last_error(0);
        int16_t ref = dzuse(name.c_str());
        if (ref < 0) {
            const long first = uzlast_error();
            uzset_last_error(0);
            ref = dzuse(name.c_str());
            if (ref < 0) {
                send("P " + name + " does not open: error " + std::to_string(first) + ", then " +
                     std::to_string(uzlast_error()) + "\n");
                continue;
            }
        }
        const int32_t notes = fzref("NOTES");
        const bool dbase3 = dzcurrent()->header[0] == 0x83;
        for (int32_t i = 1; i <= dzreccount(); ++i) {
            if (dzgo(i) != 0) {
                send("P " + name + " record " + std::to_string(i) + " does not read\n");
                break;
            }
            std::string line = "R " + name + " " + std::string(1, dzcurrent()->buffer[0]) + " " +
                               field_text(fzref("ID")) + " " + field_text(fzref("NAME"));
            if (notes >= 0) {
                static char text[8192];
                uzset_last_error(0);
                int16_t n = dbase3 ? mtread(notes, i, text, sizeof text) : mzread(notes, i, text, sizeof text);
                line += n < 0 ? " !error" + std::to_string(uzlast_error()) : " =" + std::string(text, static_cast<size_t>(n));
            }
            send(line + "\n");
        }
        for (const std::string &index : ndxs) {
            uzset_last_error(0);
            int16_t ix = izopen(index.c_str());
            if (ix < 0) {
                send("P " + index + " does not open: error " + std::to_string(uzlast_error()) + "\n");
                continue;
            }
            uzset_last_error(0);
            long lock_error = 0;
            if (izlock(ix, 1) == 0) {
                lock_error = uzlast_error();
                izunlock(ix);
            }
            uzset_last_error(0);
            long r = izcheck(ix);
            send("I " + index + " " + std::to_string(r) + " " + std::to_string(lock_error) + "\n");
            izclose(ix);
        }
        dzclose();
    }
}

Found check_state(const fs::path &dir, const State &s) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto &[name, bytes] : s) fault::write_file(dir / name, bytes);
    ChildEnd end = run_child(dir, check_in_child, 30);
    Found f;
    if (!end.exited || end.code != 0) f.problem = "the checker ended: " + end.describe() + " ";
    size_t at = 0;
    while (at < end.data.size()) {
        size_t nl = end.data.find('\n', at);
        if (nl == std::string::npos) nl = end.data.size();
        const std::string line = end.data.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("P ", 0) == 0) f.problem += line.substr(2) + "; ";
        if (line.rfind("I ", 0) == 0) {
            char name[300] = {};
            long r = 0, e = 0;
            if (std::sscanf(line.c_str() + 2, "%299s %ld %ld", name, &r, &e) == 3) f.indexes[name] = {r, e};
        }
        if (line.rfind("R ", 0) == 0) {
            // R NAME FLAG ID NAME [=TEXT | !errorN]
            size_t p1 = line.find(' ', 2), p2 = p1 + 2;
            Found::Record r;
            r.flag = line[p1 + 1];
            size_t p3 = line.find(' ', p2 + 1), p4 = p3 == std::string::npos ? p3 : line.find(' ', p3 + 1);
            r.id = line.substr(p2 + 1, p3 - p2 - 1);
            r.name = p3 == std::string::npos ? "" : line.substr(p3 + 1, p4 == std::string::npos ? std::string::npos : p4 - p3 - 1);
            if (p4 != std::string::npos) {
                r.has_text = true;
                r.text = line.substr(p4 + 1);
            }
            f.records[line.substr(2, p1 - 2)].push_back(r);
        }
    }
    return f;
}

// What is wrong with a state, for the mode's promise and the acknowledged
// facts (empty: nothing).
std::string judge(const Operation &op, const Found &f, const std::vector<std::string> &acks, int16_t mode,
                  const State &s) {
    std::string out = f.problem;
    // Facts, from the acknowledgements so far (the mode full keeps all of
    // them; normal the files put in place).
    std::map<int, int> have;
    std::set<int> gone, deleted;
    std::map<int, int> text_version;
    bool converted = false;
    for (const std::string &a : acks) {
        int id = 0, v = 0;
        char file[64] = {};
        if (std::sscanf(a.c_str(), "have %d %d", &id, &v) == 2) have[id] = v;
        else if (std::sscanf(a.c_str(), "gone %d", &id) == 1) gone.insert(id);
        else if (std::sscanf(a.c_str(), "deleted %d", &id) == 1) deleted.insert(id);
        else if (std::sscanf(a.c_str(), "text %d %d", &id, &v) == 2) text_version[id] = v;
        else if (a == "converted") converted = true;
        else if (std::sscanf(a.c_str(), "file %63s", file) == 1 && !s.count(file)) out += std::string(file) + " acknowledged but missing; ";
    }
    const auto it = f.records.find("DATA.DBF");
    std::map<int, const Found::Record *> by_id;
    if (it != f.records.end()) {
        for (const Found::Record &r : it->second) {
            // What opening adds for an append whose count reached the disk
            // without its record: blanks, marked deleted.
            if (r.flag == '*' && r.id.empty() && r.name.empty() && (!r.has_text || r.text == "=")) continue;
            int id = 0, v = 0;
            if (std::sscanf(r.id.c_str(), "%d", &id) != 1 || std::sscanf(r.name.c_str(), ("R" + r.id + "v%d").c_str(), &v) != 1 ||
                r.name != name_of(id, v) || (r.flag != ' ' && r.flag != '*')) {
                out += "garbage record [" + r.id + "|" + r.name + "]; ";
                continue;
            }
            if (by_id.count(id)) out += "record " + r.id + " twice; ";
            by_id[id] = &r;
            if (r.has_text && r.text.rfind("=", 0) != 0) {
                out += "record " + r.id + ": its text does not read (" + r.text + "); ";
            } else if (r.has_text && r.text.size() > 1) {
                const std::string t = r.text.substr(1);
                int tid = 0, tv = 0;
                if (std::sscanf(t.c_str(), "T%dv%d;", &tid, &tv) != 2 || tid != id ||
                    t != text_of(tid, tv, static_cast<int>(t.size())))
                    out += "record " + r.id + ": its text is not its own; ";
                else if (mode == UZ_SYNC_FULL && text_version.count(id) && tv < text_version[id])
                    out += "record " + r.id + ": acknowledged text lost; ";
            } else if (r.has_text && mode != UZ_SYNC_OFF && !text_version.count(id) && !converted) {
                // Every record of the start had a text; none is ever emptied.
                if (std::string(op.name).rfind("create", 0) != 0 && id <= 3) out += "record " + r.id + ": its text is gone; ";
            }
        }
    }
    for (int id : op.keep)
        if (!by_id.count(id)) out += "record " + std::to_string(id) + " lost; ";
    if (mode == UZ_SYNC_FULL) {
        for (const auto &[id, v] : have) {
            int got = 0;
            if (!by_id.count(id) || std::sscanf(by_id[id]->name.c_str(), ("R" + std::to_string(id) + "v%d").c_str(), &got) != 1 || got < v)
                out += "acknowledged record " + std::to_string(id) + " version " + std::to_string(v) + " lost; ";
        }
        for (int id : gone)
            if (by_id.count(id)) out += "record " + std::to_string(id) + " acknowledged removed but there; ";
        for (int id : deleted)
            if (by_id.count(id) && by_id[id]->flag != '*') out += "record " + std::to_string(id) + " acknowledged deleted but not; ";
    }
    for (const auto &[name, r] : f.indexes)
        if (r.first != 0 && r.second != ERR_INDEX_MISSING_KEY)
            out += name + ": izcheck " + std::to_string(r.first) + " without the change mark; ";
    return out;
}

std::string describe_state(const State &s) {
    std::string out;
    for (const auto &[name, bytes] : s) out += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out;
}

std::string describe_event(const Event &e) {
    static const char *kinds[] = {"create", "write", "set-length", "rename", "delete", "sync", "sync-folder"};
    if (e.kind == kAck) return "acknowledged " + e.data;
    std::string out = e.kind >= 0 && e.kind <= 6 ? kinds[e.kind] : "?";
    if (!e.name.empty()) out += " " + e.name;
    if (!e.name2.empty()) out += " -> " + e.name2;
    if (e.kind == PL_EVENT_WRITE) out += " at " + std::to_string(e.offset) + ", " + std::to_string(e.data.size()) + " bytes";
    if (e.kind == PL_EVENT_SET_LENGTH) out += " to " + std::to_string(e.offset);
    return out;
}

struct Tally {
    size_t points = 0, states = 0, broken = 0, peer_read = 0;
    std::vector<std::string> failures;
};

// The peer: python3-dbfread reads the databases of the states the library
// accepted (as the library's opening left them) and must find the same
// records.  One run for all of them; skipped where the peer is missing
// (outside CI).
bool peer_present() {
    static const int present = [] {
        int status = std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1");
        return status == 0 ? 1 : 0;
    }();
    return present == 1;
}

struct PeerCase {
    std::string file;      // the copy the peer reads
    std::string records;   // what the library read: sorted "flag ID NAME" lines
    std::string where;     // for the failure message
};

std::string sorted_lines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

void run_peer(const std::vector<PeerCase> &cases, Tally &t) {
    if (cases.empty()) return;
    std::string command = "/usr/bin/python3 " QX_SOURCE_DIR "/tests/fault/crash_state_peer.py";
    for (const PeerCase &c : cases) command += " " + c.file;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        t.failures.push_back("the peer did not start");
        return;
    }
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
    std::map<std::string, std::vector<std::string>> read;
    std::string current;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("F ", 0) == 0) {
            current = line.substr(2);
            read[current];
        } else if (!current.empty()) {
            read[current].push_back(line.rfind("R ", 0) == 0 ? line.substr(2) : line);
        }
    }
    for (const PeerCase &c : cases) {
        if (read.count(c.file)) ++t.peer_read;
        const std::string got = sorted_lines(read[c.file]);
        if (got != c.records) {
            ++t.broken;
            if (t.failures.size() < 5)
                t.failures.push_back(c.where + ": python3-dbfread reads\n" + got + "the library\n" + c.records);
        }
    }
}

Tally simulate(const Operation &op, int16_t mode) {
    Tally t;
    fault::Folder work("crash_states_run"), check("crash_states_check");
    ChildEnd made = run_child(work.path, [&] {
        pl_start_script("");
        uzsync_mode(mode);
        op.setup();
        while (dzselected() >= 0) dzclose();
    });
    if (!made.exited || made.code != 0) {
        t.failures.push_back(std::string(op.name) + ": the set-up failed: " + made.describe());
        return t;
    }
    // The start is on the disk.
    ::sync();
    const std::vector<StartFile> start = read_start(work.path);
    ChildEnd ran = run_child(work.path, [&] {
        pl_start_script("");
        uzsync_mode(mode);
        pl_set_file_recorder(recorder);
        op.run();
        while (dzselected() >= 0) dzclose();
        pl_set_file_recorder(nullptr);
        send(log_bytes());
    });
    if (!ran.exited || ran.code != 0) {
        t.failures.push_back(std::string(op.name) + ": the run failed: " + ran.describe());
        return t;
    }
    Model m = build_model(start, parse_events(ran.data));
    std::map<std::string, std::string> seen;  // state bytes -> problem
    fault::Folder peer_folder("crash_states_peer");
    std::vector<PeerCase> peer_cases;
    const bool peer = peer_present();
    if (!peer && std::getenv("CI") != nullptr) t.failures.push_back("python3-dbfread is missing in CI");
    std::vector<std::string> acks;
    const size_t all_points = m.events.size() + 1;
    const bool every = fault::env_number("QX_CRASH_STATES_ALL", 0) != 0;
    for (size_t point = 0; point < all_points; ++point) {
        if (point > 0 && m.events[point - 1].kind == kAck) acks.push_back(m.events[point - 1].data);
        if (!every && all_points > 120 && point % (all_points / 60) != 0 && point + 1 != all_points) continue;
        ++t.points;
        for (const State &s : states_at(m, point)) {
            std::string key;
            for (const auto &[name, bytes] : s) key += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
            key += '\1';
            for (const std::string &a : acks) key += a + '\0';
            if (seen.count(key)) continue;
            std::string problem;
            ++t.states;
            const Found found = check_state(check.path, s);
            problem = judge(op, found, acks, mode, s);
            seen[key] = problem;
            const std::string where = std::string(op.name) + ", mode " + uzsync_name(mode) + ", " +
                                      (point == 0 ? "before the first event"
                                                  : "after event " + std::to_string(point - 1) + " (" +
                                                        describe_event(m.events[point - 1]) + ")") +
                                      ", files " + describe_state(s);
            if (problem.empty()) {
                if (peer && found.records.count("DATA.DBF") && fs::exists(check.path / "DATA.DBF")) {
                    PeerCase c;
                    c.file = (peer_folder.path / ("s" + std::to_string(peer_cases.size()) + ".dbf")).string();
                    fs::copy_file(check.path / "DATA.DBF", c.file);
                    std::vector<std::string> lines;
                    for (const Found::Record &r : found.records.at("DATA.DBF"))
                        lines.push_back(std::string(1, r.flag) + " " + r.id + " " + r.name);
                    c.records = sorted_lines(lines);
                    c.where = where;
                    peer_cases.push_back(c);
                }
                continue;
            }
            ++t.broken;
            if (t.failures.size() < 5) t.failures.push_back(where + ": " + problem);
        }
    }
    run_peer(peer_cases, t);
    return t;
}

class CrashStates : public ::testing::TestWithParam<size_t> {};

TEST_P(CrashStates, EveryStateAPowerCutLeavesOpensAndKeepsWhatTheModePromises) {
    const Operation &op = operations()[GetParam()];
    for (int16_t mode : {UZ_SYNC_NORMAL, UZ_SYNC_FULL}) {
        Tally t = simulate(op, mode);
        EXPECT_GT(t.states, 0u) << op.name;
        for (const std::string &f : t.failures) ADD_FAILURE() << f;
        std::printf("%s, %s: %zu points, %zu states checked, %zu broken, %zu read by python3-dbfread too\n", op.name,
                    uzsync_name(mode), t.points, t.states, t.broken, t.peer_read);
    }
    if (fault::env_number("QX_CRASH_STATES_OFF", 0) != 0) {
        Tally t = simulate(op, UZ_SYNC_OFF);
        std::printf("%s, off: %zu points, %zu states checked, %zu broken%s%s\n", op.name, t.points, t.states, t.broken,
                    t.failures.empty() ? "" : "; first: ", t.failures.empty() ? "" : t.failures[0].c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashStates, ::testing::Range<size_t>(0, operations().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string n = operations()[info.param].name;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
