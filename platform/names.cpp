// DOS-like names on a case-sensitive file system: name resolution and the
// directory search.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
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

std::string mend_separators(const char *typed) {
    std::string s(typed);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

struct FindState {
    std::vector<std::string> names;
    size_t next;
};

FindState &find_state() {
    static FindState s;
    return s;
}

}  // namespace

// Walks the components: each one that does not exist exactly is replaced by
// the directory entry that matches it ignoring case.  Once a component
// matches nothing, the rest stays as typed.
std::string pl_resolve(const char *typed) {
    if (!typed) return std::string();
    const std::string path = mend_separators(typed);
    if (path.empty() || exists_exactly(path)) return path;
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
            if (matching && component != "." && component != ".." && !exists_exactly(candidate)) {
                std::string found;
                if (find_in_dir(out, component, &found))
                    candidate = out + found;
                else
                    matching = false;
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

int pl_find_first(const char *pattern, char name[13]) {
    FindState &fs = find_state();
    fs.names.clear();
    fs.next = 0;
    if (!pattern || !name) return -1;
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
    if (mask.empty()) return -1;
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return -1;
    while (dirent *e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (entry.size() > 12) continue;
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
    return pl_find_next(name);
}

int pl_find_next(char name[13]) {
    FindState &fs = find_state();
    if (!name || fs.next >= fs.names.size()) return -1;
    const std::string &n = fs.names[fs.next++];
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}
