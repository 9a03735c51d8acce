#include "platform/namematch.h"

#include <vector>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Table match: ok[i][j] tells whether pattern[i..] matches name[j..].  As
// in DOS, a '?' in a run of them that ends the name or its base (the run is
// followed by '.' or the end of the pattern) may also match nothing, so
// "????????.DBF" matches "ORDERS.DBF".
bool glob(std::string_view p, std::string_view n) {
    const size_t P = p.size(), N = n.size();
    std::vector<char> ok((P + 1) * (N + 1), 0);
    auto at = [&](size_t i, size_t j) -> char & { return ok[i * (N + 1) + j]; };
    at(P, N) = 1;
    bool optional_q = true;  // for position i: the '?' run from i ends at '.' or the end
    for (size_t i = P; i-- > 0;) {
        const char c = p[i];
        if (c != '?') optional_q = (c == '.');
        for (size_t j = N + 1; j-- > 0;) {
            const bool more = j < N;
            if (c == '*')
                at(i, j) = at(i + 1, j) || (more && at(i, j + 1));
            else if (c == '?')
                at(i, j) = (more && at(i + 1, j + 1)) || (optional_q && at(i + 1, j));
            else
                at(i, j) = more && lower(c) == lower(n[j]) && at(i + 1, j + 1);
        }
        if (c != '?' && c != '.') optional_q = false;
    }
    return at(0, 0);
}

}  // namespace

bool pl_same_name_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool pl_less_nocase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]), y = lower(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

bool pl_wildcard_match(std::string_view pattern, std::string_view name) {
    if (glob(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return glob(pattern.substr(0, pattern.size() - 2), name);
    return false;
}
