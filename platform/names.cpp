// DOS-like names on a case-sensitive file system: name resolution and the
// directory search.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/internal.h"
#include "platform/namematch.h"
#include "platform/platform.h"

namespace {

bool exists_exactly(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of the directory whose name equals the component ignoring case;
// the smallest such name when there are several, so the answer is stable.
bool find_in_dir(const std::string &dir, const std::string &component, std::string *found) {
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent *e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (!pl_same_name_nocase(name, component)) continue;
        if (!any || name < *found) *found = std::string(name);
        any = true;
    }
    ::closedir(d);
    return any;
}

std::string folded(std::string_view name) {
    std::string f(name);
    for (char &c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
}

// A case-folded listing of a folder read recently.  Before each use one
// stat of the folder checks that it is still the same folder, unchanged
// (device, inode, change and modification times).  A folder changed shortly
// before its reading may change again without its times moving (they are
// kept to the file system's clock tick), so such a listing serves the
// look-up it was read for and is read again the next time.  "Shortly" is
// kSettleFine on file systems that keep times finer than a second (the
// tick is a few milliseconds) and kSettleCoarse where both times are whole
// seconds (FAT keeps modification times to two seconds).
struct Listing {
    std::string dir;  // as the walk names it: "" for the current folder, else ending in '/'
    dev_t device;
    ino_t inode;
    timespec changed, modified;
    bool settled;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::string> smallest;  // folded name -> smallest name that folds to it
    uint64_t used;
};

constexpr size_t kListings = 8;              // folders kept
constexpr size_t kListingEntries = 50000;    // larger folders are read each time
constexpr int64_t kSettleFine = 100000000;     // nanoseconds
constexpr int64_t kSettleCoarse = 3000000000;  // nanoseconds

// The directory search in progress: the matching names and the next one.
struct FindList {
    std::vector<std::string> names;
    size_t next;
};

struct NamesState {
    std::vector<Listing> listings;
    uint64_t clock;
    FindList find;
};
NamesState g_names;

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True when t lies more than settle nanoseconds before now.
bool settled_before(const timespec &t, const timespec &now, int64_t settle) {
    const int64_t ns = (static_cast<int64_t>(now.tv_sec) - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec);
    return ns > settle;
}

// The listing of dir, read or re-read as needed; null when the folder
// cannot be read (the caller then asks the file system name by name).
const Listing *listing_of(const std::string &dir) {
    const char *path = dir.empty() ? "." : dir.c_str();
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    Listing *slot = nullptr;
    for (Listing &l : g_names.listings)
        if (l.dir == dir) slot = &l;
    if (slot && slot->settled && slot->device == st.st_dev && slot->inode == st.st_ino &&
        same_time(slot->changed, st.st_ctim) && same_time(slot->modified, st.st_mtim)) {
        slot->used = ++g_names.clock;
        return slot;
    }

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    DIR *d = ::opendir(path);
    if (!d) return nullptr;
    Listing fresh{dir, st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, false, {}, {}, ++g_names.clock};
    while (dirent *e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        fresh.names.emplace(name);
        auto [it, added] = fresh.smallest.try_emplace(folded(name), name);
        if (!added && name < it->second) it->second = std::string(name);
    }
    ::closedir(d);
    const int64_t settle = (st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0) ? kSettleCoarse : kSettleFine;
    fresh.settled = settled_before(st.st_ctim, now, settle) && settled_before(st.st_mtim, now, settle) &&
                    fresh.names.size() <= kListingEntries;

    if (!slot) {
        if (g_names.listings.size() < kListings) {
            slot = &g_names.listings.emplace_back();
        } else {
            slot = &g_names.listings.front();
            for (Listing &l : g_names.listings)
                if (l.used < slot->used) slot = &l;
        }
    }
    *slot = std::move(fresh);
    return slot;
}

std::string mend_separators(const char *typed) {
    std::string s(typed);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

FindList &find_state() { return g_names.find; }

}  // namespace

// Walks the components: each one that does not exist exactly is replaced by
// the directory entry that matches it ignoring case.  Once a component
// matches nothing, the rest stays as typed.
std::string pl_resolve(const char *typed, bool typed_missing) {
    if (!typed) return std::string();
    const std::string path = mend_separators(typed);
    if (path.empty() || (!typed_missing && exists_exactly(path))) return path;
    std::string out;
    size_t i = 0;
    if (path[0] == '/') {
        out = "/";
        i = 1;
    }
    bool matching = true;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string component = path.substr(i, j - i);
        const bool last = j >= path.size();
        if (!component.empty()) {
            std::string candidate = out + component;
            if (matching && component != "." && component != "..") {
                if (const Listing *l = listing_of(out)) {
                    if (l->names.count(component) == 0) {
                        auto it = l->smallest.find(folded(component));
                        if (it != l->smallest.end())
                            candidate = out + it->second;
                        else
                            matching = false;
                    }
                } else if (!exists_exactly(candidate)) {
                    std::string found;
                    if (find_in_dir(out, component, &found))
                        candidate = out + found;
                    else
                        matching = false;
                }
            }
            out = candidate;
        }
        if (!last) out += '/';
        i = j + 1;
    }
    return out;
}

int pl_resolve_name(const char *typed, char *out, size_t out_size) {
    if (!typed || !out || out_size == 0) return -1;
    const std::string name = pl_resolve(typed);
    if (name.size() + 1 > out_size) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

namespace {

// Lists the ordinary files that match pattern, names of up to longest
// characters, sorted; false when the folder cannot be read.
bool find_list(const char *pattern, size_t longest) {
    FindList &fs = find_state();
    fs.names.clear();
    fs.next = 0;
    if (!pattern) return false;
    const std::string mended = mend_separators(pattern);
    const size_t slash = mended.rfind('/');
    std::string dir, mask;
    if (slash == std::string::npos) {
        mask = mended;
    } else {
        dir = mended.substr(0, slash + 1);
        mask = mended.substr(slash + 1);
        dir = pl_resolve(dir.c_str());
    }
    if (mask.empty()) return false;
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent *e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry.size() > longest) continue;
        if (entry[0] == '.' && mask[0] != '.') continue;  // hidden files
        if (!pl_wildcard_match(mask, entry)) continue;
        struct stat st {};
        if (::stat((dir + std::string(entry)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        fs.names.emplace_back(entry);
    }
    ::closedir(d);
    std::sort(fs.names.begin(), fs.names.end(), [](const std::string &a, const std::string &b) {
        return pl_less_nocase(a, b);
    });
    return true;
}

}  // namespace

int pl_find_first(const char *pattern, char name[13]) {
    if (!name || !find_list(pattern, 12)) return -1;
    return pl_find_next(name);
}

int pl_find_all_first(const char *pattern, char *name, size_t size) {
    if (!name || size == 0 || !find_list(pattern, size - 1)) return -1;
    return pl_find_all_next(name, size);
}

int pl_find_all_next(char *name, size_t size) {
    FindList &fs = find_state();
    if (!name || fs.next >= fs.names.size()) return -1;
    const std::string &n = fs.names[fs.next++];
    if (n.size() + 1 > size) return -1;
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

int pl_find_next(char name[13]) {
    FindList &fs = find_state();
    if (!name || fs.next >= fs.names.size()) return -1;
    const std::string &n = fs.names[fs.next++];
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}
